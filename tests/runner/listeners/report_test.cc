/*
 * Checks the text of a test report, byte for byte, both from the functions that format single
 * lines and from a Report fed with events. For the event tests, Rendered puts a Report between two
 * pipes, lets the test's callback send events in the order a run would, and hands back what came
 * out for standard output and standard error. The nesting cases drive that same path from tables
 * of steps and compare a plain and a verbose run of one event list. The line formatters are called
 * directly, and the timing line is also held against snprintf as a reference.
 */
#include "runner/listeners/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/core/events.h"
#include "runner/core/output.h"
#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// What a pipe holds once its writing end is closed.
std::string drained(int ends[2]) {
  // The writing end has to go first: read reports the end of a pipe once no writer is left, so
  // with this descriptor still open the loop below would wait forever.
  close(ends[1]);
  std::string text;
  char buffer[4096];
  // Both the end of the pipe (0) and an error (-1) stop the loop, and the text read so far is
  // returned. Appending by count keeps zero bytes, should there be some.
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(ends[0]);
  return text;
}

// What a report writes for the events that `emit` gives it, read back from a pipe; what it
// writes for standard error goes to `errors` when given.
std::string Rendered(bool verbose, std::string_view importPath,
                     const std::function<void(Report&)>& emit, std::string* errors = nullptr) {
  // Nothing is read until all events have been emitted, so a test's output has to fit into what a
  // pipe holds; a blocking write to a full pipe would have no reader to free it.
  int ends[2];
  int errorEnds[2];
  // The failure travels as the returned text, so the caller's comparison fails and shows the
  // reason.
  if (pipe(ends) != 0) return "pipe failed";
  if (pipe(errorEnds) != 0) return "pipe failed";
  {
    // The scope ends the report and its streams before the pipes are drained and their descriptors
    // closed. The report is declared last and so destroyed first, while both streams still exist.
    OutputStream out(ends[1], "the report");
    OutputStream errorStream(errorEnds[1], "standard error");
    Report report(out, errorStream, verbose, importPath);
    emit(report);
  }
  // Drained even when the caller passed no string, because draining is also what closes both ends
  // of this pipe.
  std::string written = drained(errorEnds);
  // Assigned, not appended, so one string can serve several calls in a row and holds the last
  // call's text.
  if (errors != nullptr) *errors = written;
  return drained(ends);
}

TEST(ReportLines, Formats) {
  EXPECT_EQ(RunLine("TestX"), "=== RUN   TestX\n");
  // The messages go in as they are, with their own tab and newline; the block adds just its head
  // line.
  EXPECT_EQ(BenchmarkBlock("BENCH", "BenchmarkX-8", "\tx.cc:1: 1\n"),
            "--- BENCH: BenchmarkX-8\n\tx.cc:1: 1\n");
  // An empty import path leaves out the whole pkg line rather than writing it with no value.
  EXPECT_EQ(BenchmarkHeader(""), "os: linux\narch: amd64\n");
  EXPECT_EQ(BenchmarkHeader("example.com/p"), "os: linux\narch: amd64\npkg: example.com/p\n");
  // The name has 13 characters and the width is 19, so six blanks come before the tab.
  EXPECT_EQ(NameColumn("BenchmarkPQ-8", 19), "BenchmarkPQ-8      \t");
  // A name beyond the width is neither cut nor padded; the tab still separates it from the
  // figures.
  EXPECT_EQ(NameColumn("BenchmarkLongerThanWidth", 4), "BenchmarkLongerThanWidth\t");
  EXPECT_EQ(ExampleMismatch("nope", "yes"), "got:\nnope\nwant:\nyes\n");
}

TEST(ReportStreams, PlainRunShowsOnlyFailures) {
  EXPECT_EQ(Rendered(false, "",
                     [](Report& report) {
                       // The start events leave no trace in a plain run, and TestA's messages
                       // vanish together with its pass.
                       report.TaskStarted(TaskKind::kTest, "TestA");
                       report.TaskEnded({TaskKind::kTest, "TestA", false, 0ns, "\ta.cc:1: x\n"});
                       report.TaskStarted(TaskKind::kTest, "TestB");
                       report.TaskEnded({TaskKind::kTest, "TestB", true, 10ms, "\tb.cc:2: y\n"});
                       report.TaskStarted(TaskKind::kExample, "ExampleC");
                       // The mismatch text takes the place of messages and comes out unindented,
                       // as the example's block adds nothing to the lines it is given.
                       report.TaskEnded(
                           {TaskKind::kExample, "ExampleC", true, 0ns, ExampleMismatch("a", "b")});
                       report.RunEnded(false);
                     }),
            "--- FAIL: TestB (0.01s)\n\tb.cc:2: y\n"
            "--- FAIL: ExampleC (0.00s)\ngot:\na\nwant:\nb\n"
            "FAIL\n");
}

TEST(ReportStreams, VerboseRunShowsRunAndPassLinesWithMessages) {
  EXPECT_EQ(Rendered(true, "",
                     [](Report& report) {
                       // The run line appears at the start event and the verdict with its messages
                       // at the end event, so a passed test's log is visible here although a plain
                       // run drops it.
                       report.TaskStarted(TaskKind::kTest, "TestA");
                       report.TaskEnded({TaskKind::kTest, "TestA", false, 0ns, "\ta.cc:1: x\n"});
                       report.RunEnded(true);
                     }),
            "=== RUN   TestA\n--- PASS: TestA (0.00s)\n\ta.cc:1: x\nPASS\n");
}

// A skip shows under -test.v alone, in the shape of a pass; one that failed first is a failure.
TEST(ReportStreams, SkipsShowInVerboseRunsAlone) {
  // One callback serves both modes, so the two expectations differ by the verbose flag alone.
  const auto skips = [](Report& report) {
    report.TaskStarted(TaskKind::kTest, "TestA");
    // The last value marks the skip. The failed flag is false as in a pass, so this flag is all
    // that tells SKIP from PASS; TestB below has the two the other way round.
    report.TaskEnded({TaskKind::kTest, "TestA", false, 0ns, "\ta.cc:1: not today\n", true});
    report.TaskStarted(TaskKind::kTest, "TestB");
    report.TaskEnded({TaskKind::kTest, "TestB", true, 0ns, "\tb.cc:1: x\n", false});
    report.RunEnded(false);
  };
  EXPECT_EQ(Rendered(false, "", skips), "--- FAIL: TestB (0.00s)\n\tb.cc:1: x\nFAIL\n");
  EXPECT_EQ(Rendered(true, "", skips),
            "=== RUN   TestA\n--- SKIP: TestA (0.00s)\n\ta.cc:1: not today\n"
            "=== RUN   TestB\n--- FAIL: TestB (0.00s)\n\tb.cc:1: x\nFAIL\n");
}

// One event of a test for the nesting cases.
struct Step {
  enum Kind { kStart, kEnd, kPause, kResume } kind;
  std::string name;
  // The test turns this letter into two flags: 'F' sets failed, 'S' sets skipped, and 'P' leaves
  // both false.
  char verdict = 'P';  // 'P'ass, 'F'ail or 'S'kip
  std::string messages{};
  // Empty for a test at the top level; otherwise the full name of the enclosing test, such as
  // "P/a" for "P/a/x".
  std::string parent{};
  // Byte offset into the parent's messages at which this block is inserted. With 16 and the
  // messages "\tp.cc:1: before\n\tp.cc:9: after\n", the block lands between the two lines; blocks
  // with equal offsets keep the order in which they ended.
  std::size_t at = 0;
};
Step Start(std::string name) { return {Step::kStart, std::move(name)}; }
Step Pause(std::string name) { return {Step::kPause, std::move(name)}; }
Step Resume(std::string name) { return {Step::kResume, std::move(name)}; }
// The defaults describe a top-level test, for which the offset has no parent text to point into.
Step End(std::string name, char verdict, std::string messages, std::string parent = "",
         std::size_t at = 0) {
  return {Step::kEnd, std::move(name), verdict, std::move(messages), std::move(parent), at};
}

// One list of events with the two reports it must give. A sub-test's end comes before its
// parent's, and the parent's messages are known only with its own end, so the expected blocks
// appear in a different order from the events.
struct NestingCase {
  const char* label;
  std::vector<Step> steps;
  std::string plain;    // the report without -test.v, before its last line
  std::string verbose;  // with it
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would print the raw bytes of the struct.
void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.label; }

class ReportNesting : public testing::TestWithParam<NestingCase> {};

// A sub-test's block stands inside its parent's, four blanks further in for each level, where
// it ended among the parent's messages; a plain run keeps the failed ones alone.
TEST_P(ReportNesting, PutsEachSubtestsBlockInItsParentsWhereItEnded) {
  const NestingCase& c = GetParam();
  // Each mode gets a fresh Report from Rendered, so nothing kept from the plain run can reach the
  // verbose one.
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-test.v" : "plain");
    const std::string out = Rendered(verbose, "", [&c](Report& report) {
      for (const Step& step : c.steps) {
        switch (step.kind) {
          case Step::kStart:
            report.TaskStarted(TaskKind::kTest, step.name);
            break;
          case Step::kPause:
            report.TaskPaused(step.name);
            break;
          case Step::kResume:
            report.TaskResumed(step.name);
            break;
          case Step::kEnd:
            // The time is fixed at 0ns, which is why all expected verdict lines read 0.00s.
            report.TaskEnded({TaskKind::kTest, step.name, step.verdict == 'F', 0ns, step.messages,
                              step.verdict == 'S', step.parent, step.at});
            break;
        }
      }
    });
    // No step sends RunEnded, so the expected texts stop before a closing PASS or FAIL.
    EXPECT_EQ(out, verbose ? c.verbose : c.plain);
  }
}

// "\tp.cc:1: before\n" is 16 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportNesting,
    testing::Values(
        NestingCase{"a failed and a passed sub-test between the parent's messages",
                    {Start("P"), Start("P/a"), End("P/a", 'P', "", "P", 16), Start("P/b"),
                     End("P/b", 'F', "\tp.cc:5: b\n", "P", 16),
                     End("P", 'F', "\tp.cc:1: before\n\tp.cc:9: after\n")},
                    "--- FAIL: P (0.00s)\n\tp.cc:1: before\n"
                    "    --- FAIL: P/b (0.00s)\n    \tp.cc:5: b\n"
                    "\tp.cc:9: after\n",
                    "=== RUN   P\n=== RUN   P/a\n=== RUN   P/b\n"
                    "--- FAIL: P (0.00s)\n\tp.cc:1: before\n"
                    "    --- PASS: P/a (0.00s)\n"
                    "    --- FAIL: P/b (0.00s)\n    \tp.cc:5: b\n"
                    "\tp.cc:9: after\n"},
        NestingCase{"a skipped sub-test of a passed parent",
                    {Start("P"), Start("P/s"), End("P/s", 'S', "\tp.cc:3: why\n", "P", 0),
                     End("P", 'P', "\tp.cc:4: log\n")},
                    "",
                    "=== RUN   P\n=== RUN   P/s\n--- PASS: P (0.00s)\n"
                    "    --- SKIP: P/s (0.00s)\n    \tp.cc:3: why\n"
                    "\tp.cc:4: log\n"},
        NestingCase{"a failure two levels down, before its parent's message of two lines",
                    {Start("P"), Start("P/a"), Start("P/a/x"),
                     End("P/a/x", 'F', "\tp.cc:7: deep\n", "P/a", 0),
                     End("P/a", 'F', "\tp.cc:6: one\n\t\ttwo\n", "P", 0), End("P", 'F', "")},
                    "--- FAIL: P (0.00s)\n"
                    "    --- FAIL: P/a (0.00s)\n"
                    "        --- FAIL: P/a/x (0.00s)\n        \tp.cc:7: deep\n"
                    "    \tp.cc:6: one\n    \t\ttwo\n",
                    "=== RUN   P\n=== RUN   P/a\n=== RUN   P/a/x\n"
                    "--- FAIL: P (0.00s)\n"
                    "    --- FAIL: P/a (0.00s)\n"
                    "        --- FAIL: P/a/x (0.00s)\n        \tp.cc:7: deep\n"
                    "    \tp.cc:6: one\n    \t\ttwo\n"},
        NestingCase{"a pass and a skip two levels down",
                    {Start("P"), Start("P/a"), Start("P/a/x"), End("P/a/x", 'P', "", "P/a", 0),
                     Start("P/a/y"), End("P/a/y", 'S', "", "P/a", 0), End("P/a", 'P', "", "P", 0),
                     End("P", 'P', "")},
                    "",
                    "=== RUN   P\n=== RUN   P/a\n=== RUN   P/a/x\n=== RUN   P/a/y\n"
                    "--- PASS: P (0.00s)\n"
                    "    --- PASS: P/a (0.00s)\n"
                    "        --- PASS: P/a/x (0.00s)\n"
                    "        --- SKIP: P/a/y (0.00s)\n"},
        NestingCase{"parallel sub-tests after the parent's messages, in the order they ended",
                    {Start("P"), Start("P/a"), Pause("P/a"), Start("P/b"), Pause("P/b"),
                     Resume("P/b"), Resume("P/a"), End("P/b", 'F', "\tp.cc:8: b\n", "P", 16),
                     End("P/a", 'P', "", "P", 16), End("P", 'F', "\tp.cc:1: before\n")},
                    "--- FAIL: P (0.00s)\n\tp.cc:1: before\n"
                    "    --- FAIL: P/b (0.00s)\n    \tp.cc:8: b\n",
                    "=== RUN   P\n=== RUN   P/a\n=== PAUSE P/a\n=== RUN   P/b\n=== PAUSE P/b\n"
                    "=== CONT  P/b\n=== CONT  P/a\n"
                    "--- FAIL: P (0.00s)\n\tp.cc:1: before\n"
                    "    --- FAIL: P/b (0.00s)\n    \tp.cc:8: b\n"
                    "    --- PASS: P/a (0.00s)\n"},
        NestingCase{"a test run again keeps none of the sub-tests of its last run",
                    {Start("P"), Start("P/a"), End("P/a", 'F', "\tp.cc:2: x\n", "P", 0),
                     End("P", 'F', ""), Start("P"), End("P", 'P', "")},
                    "--- FAIL: P (0.00s)\n    --- FAIL: P/a (0.00s)\n    \tp.cc:2: x\n",
                    "=== RUN   P\n=== RUN   P/a\n--- FAIL: P (0.00s)\n"
                    "    --- FAIL: P/a (0.00s)\n    \tp.cc:2: x\n"
                    "=== RUN   P\n--- PASS: P (0.00s)\n"}),
    [](const testing::TestParamInfo<NestingCase>& info) {
      // Test names may hold only letters, digits and underscores, and the labels contain blanks
      // and commas, so the index names the case, as in Case0.
      return "Case" + std::to_string(info.index);
    });

// The benchmark events of a run with a first call, two passes and a probe of a second
// benchmark, in a verbose run.
TEST(ReportStreams, BenchmarksWriteHeaderOnceColumnsResultsAndBlocks) {
  EXPECT_EQ(Rendered(true, "example.com/p",
                     [](Report& report) {
                       // The width of the name column: "BenchmarkA" has 10 characters and gets
                       // five blanks, "BenchmarkA-2" has 12 and gets three.
                       report.BenchmarksStarted(15);
                       report.BenchmarkSeriesStarted("BenchmarkA");
                       report.BenchmarkPassStarted("BenchmarkA");
                       // 100 iterations in 5000 ns give 50.0 ns/op. The pass has messages too, so
                       // a BENCH block follows its result line.
                       report.BenchmarkPassEnded(
                           {"BenchmarkA", false, 100, 5000ns, std::nullopt, "\ta.cc:1: 1\n"});
                       // A second series of the same benchmark, here for the name with "-2"; the
                       // header must not be written again.
                       report.BenchmarkSeriesStarted("BenchmarkA");
                       report.BenchmarkPassStarted("BenchmarkA-2");
                       // A failed pass gets no figures. Its name column is already on the line, so
                       // the FAIL head follows directly after the tab instead of on a line of its
                       // own.
                       report.BenchmarkPassEnded(
                           {"BenchmarkA-2", true, 1, 0ns, std::nullopt, "\ta.cc:2: no\n"});
                       // No pass was started for this benchmark, so there is no name column and
                       // the block begins at the start of a line.
                       report.BenchmarkFirstCallFailed({"BenchmarkB", "\tb.cc:3: first\n"});
                       report.BenchmarkProbed({"BenchmarkC", false, "\tc.cc:4: probe\n"});
                       // A probe that passed without messages leaves nothing in the report; C
                       // shows up for its messages and E for its failure.
                       report.BenchmarkProbed({"BenchmarkD", false, ""});
                       report.BenchmarkProbed({"BenchmarkE", true, "\te.cc:5: no\n"});
                       // The closing word follows this argument and not the blocks before it:
                       // failures were reported above, yet true gives PASS.
                       report.RunEnded(true);
                     }),
            "os: linux\narch: amd64\npkg: example.com/p\n"
            "BenchmarkA     \t     100\t        50.0 ns/op\n"
            "--- BENCH: BenchmarkA\n\ta.cc:1: 1\n"
            "BenchmarkA-2   \t--- FAIL: BenchmarkA-2\n\ta.cc:2: no\n"
            "--- FAIL: BenchmarkB\n\tb.cc:3: first\n"
            "--- BENCH: BenchmarkC\n\tc.cc:4: probe\n"
            "--- FAIL: BenchmarkE\n\te.cc:5: no\n"
            "PASS\n");
}

// Sub-benchmarks: a longer name widens the column from its first pass on; the parent has no
// line of its own, only its failure block or its messages' block.
TEST(ReportStreams, SubBenchmarksWidenTheColumnAndTheirParentShowsItsOwnBlockAlone) {
  EXPECT_EQ(
      Rendered(
          false, "",
          [](Report& report) {
            report.BenchmarksStarted(11);
            report.BenchmarkSeriesStarted("BenchmarkP/small");
            // The widening arrives between the start of the series and its first pass, so the very
            // first result line must already use 17 rather than 11. "BenchmarkP/small" has 16
            // characters and gets one blank.
            report.BenchmarkColumnWidened(17);
            report.BenchmarkPassStarted("BenchmarkP/small");
            report.BenchmarkPassEnded({"BenchmarkP/small", false, 100, 5000ns, std::nullopt, ""});
            // The wider column outlasts the series that caused it: "BenchmarkP/x" has 12
            // characters and is padded with five blanks to 17.
            report.BenchmarkSeriesStarted("BenchmarkP/x");
            report.BenchmarkPassStarted("BenchmarkP/x");
            report.BenchmarkPassEnded(
                {"BenchmarkP/x", false, 100, 5000ns, std::nullopt, "\tp.cc:1: x\n"});
            // The parent events go through the three outcomes in turn: messages without failure
            // give a BENCH block, neither gives nothing, and a failure gives a FAIL block.
            report.BenchmarkParentEnded({"BenchmarkP", false, "\tp.cc:2: parent\n"});
            report.BenchmarkParentEnded({"BenchmarkQ", false, ""});
            report.BenchmarkParentEnded({"BenchmarkR", true, "\tr.cc:3: no\n"});
            report.RunEnded(false);
          }),
      "os: linux\narch: amd64\n"
      "BenchmarkP/small \t     100\t        50.0 ns/op\n"
      "BenchmarkP/x     \t     100\t        50.0 ns/op\n"
      "--- BENCH: BenchmarkP/x\n\tp.cc:1: x\n"
      "--- BENCH: BenchmarkP\n\tp.cc:2: parent\n"
      "--- FAIL: BenchmarkR\n\tr.cc:3: no\n"
      "FAIL\n");
}

// The listing on standard output in one piece; the warning and a broken run's message on
// standard error, never in the report.
TEST(ReportStreams, ListingOnOutputWarningsAndBreaksOnErrors) {
  std::string errors;
  EXPECT_EQ(Rendered(
                false, "",
                [](Report& report) {
                  report.NamesListed({"TestA", "BenchmarkB", "ExampleC"});
                  // An empty list adds nothing, not even an empty line.
                  report.NamesListed({});
                },
                &errors),
            "TestA\nBenchmarkB\nExampleC\n");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Rendered(
                true, "",
                [](Report& report) {
                  // Both messages go to the error stream, each ending in a newline, and the
                  // expected report stays empty because no RunEnded is sent.
                  report.NothingToRun();
                  report.RunBroken("testing: cannot capture the output of ExampleA");
                },
                &errors),
            "");
  EXPECT_EQ(errors,
            "testing: warning: no tests to run\n"
            "testing: cannot capture the output of ExampleA\n");
}

// What the report wrote before the line had a formatter of its own.
std::string Printed(std::string_view verdict, std::string_view name, nanoseconds elapsed) {
  // Ample room: the longest text a nanosecond count can give, "-9223372036.85s", takes 15
  // characters and the terminator.
  char seconds[64];
  // The count is turned into a double of seconds first, and printf rounds that double. ReportLine
  // has to match this result, including the places where the double lies beside the decimal value.
  std::snprintf(seconds, sizeof seconds, "%.2fs", std::chrono::duration<double>(elapsed).count());
  return "--- " + std::string(verdict) + ": " + std::string(name) + " (" + seconds + ")\n";
}

TEST(ReportLineTest, WritesVerdictNameAndSeconds) {
  // 12'345'678 ns are 0.012345678 s, hence 0.01.
  EXPECT_EQ(ReportLine("FAIL", "TestPList", nanoseconds(12'345'678)),
            "--- FAIL: TestPList (0.01s)\n");
  EXPECT_EQ(ReportLine("PASS", "TestPQ", nanoseconds(0)), "--- PASS: TestPQ (0.00s)\n");
  // Minutes convert implicitly to nanoseconds. An empty name leaves its two surrounding blanks
  // side by side.
  EXPECT_EQ(ReportLine("FAIL", "", std::chrono::minutes(2)), "--- FAIL:  (120.00s)\n");
}

// Ties exist only where the double is exact: eighths of a second are, and go to the even
// hundredth as printf takes them; 5 ms is a little above its double's tie and rounds up.
TEST(ReportLineTest, RoundsAsPrintfDoes) {
  // 0.125 lies exactly between 0.12 and 0.13 and takes the even 0.12, while 0.375 takes 0.38. The
  // double for 0.995 lies just below it and gives 0.99, and one nanosecond more gives 1.00. A
  // negative time keeps its sign even when it rounds to zero.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1, "0.00s"},
      {4'999'999, "0.00s"},
      {5'000'000, "0.01s"},
      {125'000'000, "0.12s"},
      {375'000'000, "0.38s"},
      {625'000'000, "0.62s"},
      {875'000'000, "0.88s"},
      {994'999'999, "0.99s"},
      {995'000'000, "0.99s"},
      {995'000'001, "1.00s"},
      {1'000'000'000, "1.00s"},
      {2'125'000'000, "2.12s"},
      {-1, "-0.00s"},
      {-125'000'000, "-0.12s"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.85s"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036.85s"},
  };
  // Comparing with Printed as well checks the table itself against the printf of the platform.
  for (const auto& [count, seconds] : cases) {
    EXPECT_EQ(ReportLine("PASS", "T", nanoseconds(count)), "--- PASS: T (" + seconds + ")\n")
        << count;
    EXPECT_EQ(ReportLine("PASS", "T", nanoseconds(count)), Printed("PASS", "T", nanoseconds(count)))
        << count;
  }
}

// Around every multiple of 5 ms up to a minute, and at random magnitudes up to the largest
// count, the bytes are printf's.
TEST(ReportLineTest, MatchesPrintfOverManyValues) {
  std::vector<std::int64_t> counts;
  for (std::int64_t tie = 0; tie <= 60'000'000'000; tie += 5'000'000) {
    // One nanosecond to either side of a boundary is where a wrong rounding rule would first show.
    // The loop gives 12'001 multiples and so 36'003 counts.
    for (std::int64_t step : {-1, 0, 1}) counts.push_back(tie + step);
  }
  // The fixed seed makes each run test the same values, so a mismatch can be repeated.
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 200'000; ++i) {
    // Choosing the bit length first, from 0 to 62, spreads the values over all magnitudes; plain
    // 64-bit numbers would nearly all be huge.
    const int bits = static_cast<int>(random() % 63);
    // Shifts right by 64 - bits in two steps, because for bits == 0 a single shift by 64 would be
    // undefined. With bits == 3 the shifts are 60 and 1, leaving a value from 0 to 7.
    counts.push_back(static_cast<std::int64_t>(random() >> (64 - bits - 1) >> 1));
  }
  int mismatches = 0;
  for (std::int64_t count : counts) {
    // The counts run from -1 to below 2^62, so the negation cannot overflow.
    for (std::int64_t signedCount : {count, -count}) {
      const nanoseconds elapsed(signedCount);
      // The counter goes up only when the texts differ, thanks to the short circuit; the first ten
      // mismatches are printed and later ones are just counted.
      if (ReportLine("FAIL", "TestX", elapsed) != Printed("FAIL", "TestX", elapsed) &&
          ++mismatches <= 10) {
        ADD_FAILURE() << signedCount << ": " << ReportLine("FAIL", "TestX", elapsed) << " vs "
                      << Printed("FAIL", "TestX", elapsed);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A short buffer gets the start of the line and the length of all of it.
TEST(ReportLineTest, CutsTheLineToTheCapacityAndReturnsItsLength) {
  // This line is 28 bytes long, so the capacities below are 0, 1, 10, 28 and 33: nothing, a cut
  // line, an exact fit and room to spare.
  const std::string whole = ReportLine("FAIL", "TestPList", nanoseconds(0));
  for (std::size_t capacity :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, whole.size(), whole.size() + 5}) {
    // The filler shows which bytes were left untouched.
    std::string buffer(capacity, '#');
    // The result is 28 for all capacities, even 0, so a caller can recognise a cut line by a
    // result larger than its buffer.
    EXPECT_EQ(WriteReportLine(buffer.data(), capacity, "FAIL", "TestPList", nanoseconds(0)),
              whole.size());
    // With capacity 10 the buffer holds exactly "--- FAIL: ".
    EXPECT_EQ(buffer.substr(0, std::min(capacity, whole.size())),
              whole.substr(0, std::min(capacity, whole.size())));
    // At capacity 33 the last five bytes must still be '#', so no terminator is written after the
    // line. For the smaller capacities both sides are empty, as substr accepts a position equal to
    // the size.
    EXPECT_EQ(buffer.substr(std::min(capacity, whole.size())),
              std::string(capacity - std::min(capacity, whole.size()), '#'));
  }
}

struct LineCase {
  std::int64_t n;
  // The time of all n iterations together: 4'250 ns over 100 iterations read as 42.5 ns/op.
  nanoseconds time;
  // Totals for all iterations, bytes first, then allocations. Both are divided by n as integers,
  // so 3'500 allocations over 1'000 iterations show as 3. Without a value the two columns are left
  // out, whereas zero totals are printed as 0.
  std::optional<MemoryFigures> memory;
  std::string line;
  // One megabyte counts as 10^6 bytes: 3 iterations of 1 byte in 1'000 ns make 3.00 MB/s. Zero or
  // a negative number leaves the column out.
  std::int64_t bytesPerIteration = 0;
  // Unit and value, written in the given order with two decimals. The values are not divided by n:
  // 0.5 stays 0.50 with 1'000 iterations.
  std::vector<BenchmarkMetric> metrics{};
};

// Several cases share both n and time, such as 10 with 1'200 ns, so this text alone does not
// identify a case; the index in the test's name does.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << testing_support::CaseLabel(std::to_string(c.n) + " " + std::to_string(c.time.count()));
}

class ResultLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ResultLineTest, AlignsTheFigures) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ResultLine(c.n, c.time, c.memory, c.bytesPerIteration, c.metrics), c.line);
}

// The integer quotient selects the precision: two decimals below 10 (39 / 4 gives 9.75), one from
// 10 to 99, none from 100 on. Without decimals the quotient is cut, not rounded, so 15'000'000'000
// / 123'456'789, about 121.5, reads 121.
INSTANTIATE_TEST_SUITE_P(
    Lines, ResultLineTest,
    testing::Values(
        LineCase{1'000'000, 7'250'000ns, std::nullopt, " 1000000\t         7.25 ns/op"},
        LineCase{100, 4'250ns, std::nullopt, "     100\t        42.5 ns/op"},
        LineCase{10, 1'200ns, std::nullopt, "      10\t       120 ns/op"},
        LineCase{3, 1'000ns, std::nullopt, "       3\t       333 ns/op"},
        LineCase{1, 0ns, std::nullopt, "       1\t         0.00 ns/op"},
        LineCase{4, 39ns, std::nullopt, "       4\t         9.75 ns/op"},
        // The integer quotient picks the form, so 99.999 reads with one decimal.
        LineCase{1'000, 99'999ns, std::nullopt, "    1000\t       100.0 ns/op"},
        LineCase{123'456'789, 15'000'000'000ns, std::nullopt, "123456789\t       121 ns/op"},
        LineCase{1, 12'345'678'901ns, std::nullopt, "       1\t12345678901 ns/op"},
        LineCase{1'000, 1'000'000ns, MemoryFigures{2'048'000, 3'500},
                 "    1000\t      1000 ns/op\t    2048 B/op\t       3 allocs/op"},
        LineCase{2, 10ns, MemoryFigures{0, 0},
                 "       2\t         5.00 ns/op\t       0 B/op\t       0 allocs/op"},
        // 1000 iterations of 4096 bytes in 1 ms: 4096000 bytes a millisecond.
        LineCase{1'000, 1'000'000ns, std::nullopt, "    1000\t      1000 ns/op\t 4096.00 MB/s",
                 4'096},
        LineCase{3, 1'000ns, std::nullopt, "       3\t       333 ns/op\t    3.00 MB/s", 1},
        // Throughput goes before the memory figures, the metrics after them.
        LineCase{1'000,
                 2'000'000ns,
                 MemoryFigures{16'000, 1'000},
                 "    1000\t      2000 ns/op\t   32.00 MB/s\t      16 B/op\t"
                 "       1 allocs/op\t    0.50 hits/op\t12345.68 keys",
                 64,
                 {{"hits/op", 0.5}, {"keys", 12'345.678}}},
        // No throughput without bytes or without time.
        LineCase{1, 0ns, std::nullopt, "       1\t         0.00 ns/op", 64},
        LineCase{10, 1'200ns, std::nullopt, "      10\t       120 ns/op", -5},
        LineCase{10,
                 1'200ns,
                 std::nullopt,
                 "      10\t       120 ns/op\t   -1.25 delta\t  100.00 %",
                 0,
                 {{"delta", -1.25}, {"%", 100}}}));

// Each line ends in a newline, so the count is also the number of newlines in the text.
std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line" + std::to_string(i) + "\n";
  return text;
}

TEST(TrimMessagesTest, CutsBeforeTheTenthNewline) {
  const std::string note = "\n\t... [output truncated]\n";
  // The tenth newline is dropped here because the note begins with one of its own.
  const std::string firstTen = numberedLines(10).substr(0, numberedLines(10).size() - 1);
  // Newlines are counted, not lines: nine and a tail make ten lines and pass unchanged, while ten
  // newlines are cut even with nothing behind them. Ten bare newlines therefore leave nine and the
  // note.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"no newline", "no newline"},
      {numberedLines(9), numberedLines(9)},
      {numberedLines(9) + "tail", numberedLines(9) + "tail"},
      {numberedLines(10), firstTen + note},
      {numberedLines(30), firstTen + note},
      {std::string(10, '\n'), std::string(9, '\n') + note},
  };
  for (const auto& [input, trimmed] : cases) EXPECT_EQ(TrimMessages(input), trimmed) << input;
}

}  // namespace
}  // namespace plist::runner
