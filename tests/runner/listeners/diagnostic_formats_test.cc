/*
 * Checks the pure text side of the diagnostics: functions that turn figures, events and waits into
 * the lines of the cpu profile, trace, memory profile, wait profiles and test log, and into file
 * error messages. Nothing is opened or measured here; fixed values go in and the returned strings
 * are compared whole, so a changed column, header or order shows up directly. Names are also given
 * with tabs and line breaks, because the formats separate columns and records by them.
 */
#include "runner/listeners/diagnostic_formats.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace plist::runner {
namespace {

using namespace std::chrono_literals;

// A task without an n shows "-" in that column, while a benchmark call shows its number. A tab, a
// line feed and a carriage return each become one space, so "Test\tOdd\nName\r" keeps a trailing
// space.
TEST(DiagnosticFormats, CpuProfileLinesNameTheKindAndNOfEachTask) {
  const CpuFigures figures{3, 4, 5};
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {CpuProfileLine(TaskKind::kTest, "TestA", std::nullopt, figures), "test\tTestA\t-\t3\t4\t5"},
      {CpuProfileLine(TaskKind::kExample, "ExampleA", std::nullopt, figures),
       "example\tExampleA\t-\t3\t4\t5"},
      {CpuProfileLine(TaskKind::kBenchmark, "BenchmarkA", 1000, {0, 0, 9'000'000'000}),
       "bench\tBenchmarkA\t1000\t0\t0\t9000000000"},
      // A name cannot break the columns or the lines.
      {CpuProfileLine(TaskKind::kTest, "Test\tOdd\nName\r", std::nullopt, figures),
       "test\tTest Odd Name \t-\t3\t4\t5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
  EXPECT_EQ(kCpuProfileHeader, "# kind\tname\tn\tuser_ns\tsystem_ns\twall_ns");
}

// Each line has four columns, with "-" where the name or the details are empty. Durations are
// written in whole nanoseconds whatever unit they came in, so 1500ms gives 1500000000. The
// messages of a finished task are left out, and a line break in the reason for an abort becomes a
// space.
TEST(DiagnosticFormats, TraceLinesGiveTheTimeTheEventTheNameAndTheDetails) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {TraceStartLine(0, TaskKind::kTest, "TestA"), "0\ttest-start\tTestA\t-"},
      {TraceEndLine(12, {TaskKind::kTest, "TestA", false, 12ms, "\tmessages\n"}),
       "12\ttest-end\tTestA\tpass elapsed_ns=12000000"},
      {TraceEndLine(13, {TaskKind::kTest, "TestB", true, 1500ms, ""}),
       "13\ttest-end\tTestB\tfail elapsed_ns=1500000000"},
      {TraceStartLine(14, TaskKind::kExample, "ExampleA"), "14\texample-start\tExampleA\t-"},
      {TraceEndLine(15, {TaskKind::kExample, "ExampleA", true, 2ns, "got:\n"}),
       "15\texample-end\tExampleA\tfail elapsed_ns=2"},
      {TraceCallStartLine(16, "BenchmarkC", 100), "16\tbench-start\tBenchmarkC\tn=100"},
      {TraceCallEndLine(17, {"BenchmarkC", 100, 200us, {}}),
       "17\tbench-end\tBenchmarkC\tn=100 elapsed_ns=200000"},
      {TraceAwaitLine(18, "TestA", 5000ns), "18\tawait\tTestA\twaited_ns=5000"},
      {TraceLockWaitLine(19, "context", 300ns), "19\tlock-wait\tcontext\twaited_ns=300"},
      {TraceAbortLine(20, "TestSleeps", "test timed out after 1s"),
       "20\tabort\tTestSleeps\ttest timed out after 1s"},
      {TraceAbortLine(21, "", "line one\nline two"), "21\tabort\t-\tline one line two"},
      {TraceFinishLine(22), "22\tend\t-\t-"},
      {TraceStartLine(23, TaskKind::kTest, "Test\nTwo"), "23\ttest-start\tTest Two\t-"},
      {TracePauseLine(24, "TestP/sub\t1"), "24\ttest-pause\tTestP/sub 1\t-"},
      {TraceResumeLine(25, "TestP/sub\t1"), "25\ttest-resume\tTestP/sub 1\t-"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
  EXPECT_EQ(kTraceHeader, "# ns\tevent\tname\tdetails");
}

TEST(DiagnosticFormats, MemoryProfileListsTheLinesThenTheSampledSizes) {
  const std::vector<MemoryLine> lines = {
      {TaskKind::kTest, "TestA", 2, 10, 40},
      {TaskKind::kExample, "ExampleA", 1, 0, 0},
      {TaskKind::kBenchmark, "BenchmarkC", 3, 505, 2020},
  };
  // Pairs of a class's upper bound in bytes and its count. Classes with a count of zero are
  // skipped, which leaves 4 and 64.
  const std::vector<SizeClassCount> sampled = {{1, 0}, {2, 0}, {4, 515}, {8, 0}, {64, 7}};
  const std::string body =
      "# memory profile: kind\tname\tcalls\tallocations\tbytes\n"
      "test\tTestA\t2\t10\t40\n"
      "example\tExampleA\t1\t0\t0\n"
      "bench\tBenchmarkC\t3\t505\t2020\n";
  EXPECT_EQ(MemoryProfile(lines, 3, sampled),
            body + "# sampled allocation sizes, one in 3: up_to_bytes\tcount\n4\t515\n64\t7\n");
  // With a rate of zero or less the sampled sizes are left out even when some are passed in, and
  // the last line gives the rate as it was set.
  EXPECT_EQ(MemoryProfile(lines, 0, sampled),
            body + "# sampled allocation sizes: off (memprofilerate 0)\n");
  EXPECT_EQ(MemoryProfile({}, -1, {}),
            "# memory profile: kind\tname\tcalls\tallocations\tbytes\n"
            "# sampled allocation sizes: off (memprofilerate -1)\n");
}

TEST(DiagnosticFormats, WaitProfilesGoFromTheMostTotalTimeToTheLeast) {
  BlockingWaits blocking;
  // The three figures are count, total and longest wait in nanoseconds. The entries are added out
  // of order on purpose, so the expected order must come from sorting by total.
  blocking[{WaitKind::kLock, "report"}] = {2, 110, 60};
  blocking[{WaitKind::kTask, "TestA"}] = {1, 5000, 5000};
  blocking[{WaitKind::kLock, "context"}] = {2, 400, 300};
  // Ties: tasks first, then by name.
  blocking[{WaitKind::kLock, "a"}] = {1, 400, 400};
  // Three entries share a total of 400: TestB goes first as a task, then the locks "a" and
  // "context" by name. The longest wait plays no part, though "context" has 300 and the others
  // 400.
  blocking[{WaitKind::kTask, "TestB"}] = {1, 400, 400};
  EXPECT_EQ(BlockingProfile(1, blocking),
            "# blocking profile, waits of at least 1 ns: kind\twhat\tcount\ttotal_ns\tlongest_ns\n"
            "task\tTestA\t1\t5000\t5000\n"
            "task\tTestB\t1\t400\t400\n"
            "lock\ta\t1\t400\t400\n"
            "lock\tcontext\t2\t400\t300\n"
            "lock\treport\t2\t110\t60\n");
  // The rate only appears in the header here: the waits passed in are not filtered by it, and with
  // none of them the header stands alone.
  EXPECT_EQ(BlockingProfile(5001, {}),
            "# blocking profile, waits of at least 5001 ns: "
            "kind\twhat\tcount\ttotal_ns\tlongest_ns\n");
  EXPECT_EQ(BlockingProfile(0, blocking),
            "# blocking profile: off (blockprofilerate 0), no waits recorded\n");
  EXPECT_EQ(BlockingProfile(-3, {}),
            "# blocking profile: off (blockprofilerate -3), no waits recorded\n");

  ContentionWaits contention;
  // The longest wait, 60, is kept in the totals but has no column in this profile.
  contention["report"] = {2, 110, 60};
  contention["context"] = {1, 300, 300};
  // The fraction of 2 is named in the header, but counts and times are not scaled up by it: one
  // recorded wait of 300 ns stays 1 and 300.
  EXPECT_EQ(ContentionProfile(2, contention),
            "# contention profile, one in 2 contended acquisitions: lock\tcount\ttotal_ns\n"
            "context\t1\t300\n"
            "report\t2\t110\n");
  EXPECT_EQ(ContentionProfile(0, contention),
            "# contention profile: off (mutexprofilefraction 0), no acquisitions recorded\n");
}

TEST(DiagnosticFormats, WaitTotalsKeepCountSumAndLongest) {
  WaitTotals totals;
  // 30 + 10 + 50 + 10 = 100 over four waits. The largest comes third and a smaller one follows, so
  // keeping merely the first or the last value would fail.
  for (std::int64_t ns : {30, 10, 50, 10}) totals.Add(ns);
  EXPECT_EQ(totals, (WaitTotals{4, 100, 50}));
}

TEST(DiagnosticFormats, TestLogHasALinePerAction) {
  using Action = TestLogEntry::Action;
  // The duration and the n are given only for actions that print them: run, pause and resume lines
  // carry just the name. Pass, fail and skip add seconds with two decimals, and a benchmark adds
  // its n before the nanoseconds.
  const std::vector<TestLogEntry> entries = {
      {Action::kRun, "TestA"},
      {Action::kPass, "TestA", 12ms},
      {Action::kRun, "ExampleB"},
      {Action::kFail, "ExampleB", 1500ms},
      {Action::kBench, "BenchmarkC", 200us, 100},
      {Action::kRun, "Test Two\nLines"},
      {Action::kSkip, "Test Two\nLines", 20ms},
      {Action::kPause, "TestP\t1"},
      {Action::kResume, "TestP\t1"},
  };
  EXPECT_EQ(TestLog(entries),
            "run TestA\npass TestA 0.01s\nrun ExampleB\nfail ExampleB 1.50s\n"
            "bench BenchmarkC 100 200000\nrun Test Two Lines\nskip Test Two Lines 0.02s\n"
            "pause TestP 1\nresume TestP 1\n");
  EXPECT_EQ(TestLog({}), "");
}

// The error number becomes the system's own text, as ENOENT gives "No such file or directory". In
// the path, the escape byte is written as \x1b, a quote as \" and a line feed as \n, so the
// message stays on one line and the closing quote is unambiguous.
TEST(DiagnosticFormats, FileMessagesQuoteThePath) {
  const struct {
    std::string message;
    std::string expected;
  } cases[] = {
      {DiagnosticFileMessage("create", "cpu profile", "/tmp/cpu.tsv", ENOENT),
       "testing: cannot create cpu profile \"/tmp/cpu.tsv\": No such file or directory"},
      {DiagnosticFileMessage("write", "test log", "/dev/full", ENOSPC),
       "testing: cannot write test log \"/dev/full\": No space left on device"},
      // Nothing of the path reaches the terminal as a control sequence.
      {DiagnosticFileMessage("write", "trace", "out/\x1b[2J\"x\"\n", EACCES),
       "testing: cannot write trace \"out/\\x1b[2J\\\"x\\\"\\n\": Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

}  // namespace
}  // namespace plist::runner
