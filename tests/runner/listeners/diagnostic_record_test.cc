/*
 * Feeds scripted process samples and waits to a DiagnosticRecord and checks what it keeps: memory
 * lines, test log, blocking and contention. A task goes through Started, then MarkStart with a
 * sample, then Ended or CallEnded with a later sample, which returns the CPU figures; parallel
 * tests add Paused, Resumed and MarkResume in between. The plan given to the constructor decides
 * what is kept. Since the samples are made up, the expected figures can be worked out exactly by
 * subtraction.
 */
#include "runner/listeners/diagnostic_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
using Action = TestLogEntry::Action;

// The process at `ms` milliseconds, having spent `cpuMs` of user and half that of system time,
// with `allocations` of 8 bytes each so far.
ProcessSample at(int ms, int cpuMs, std::uint64_t allocations) {
  // at(12, 10, 110) is 12 ms of wall time, 10 ms of user time, 10 * 500 us = 5 ms of system time,
  // 110 allocations and 880 bytes. These are running totals, so the tests count on differences
  // between two samples.
  return {std::chrono::milliseconds(ms),
          std::chrono::milliseconds(cpuMs),
          std::chrono::microseconds(cpuMs * 500),
          {allocations, allocations * 8}};
}

const RecordPlan kEverything{
    .memory = true, .testLog = true, .blockRate = 1, .contentionFraction = 1};

// Two tests, an example, two calls of one benchmark and a second run of the first test.
void runScript(DiagnosticRecord& record, std::vector<CpuFigures>* spent = nullptr) {
  // Tests that look only at the record pass no vector, and the returned figures are dropped.
  auto keep = [spent](CpuFigures f) {
    if (spent != nullptr) spent->push_back(f);
  };
  record.Started(TaskKind::kTest, "TestA");
  record.MarkStart(at(0, 0, 100));
  keep(record.Ended({TaskKind::kTest, "TestA", false, 12ms, ""}, at(12, 10, 110)));
  record.Started(TaskKind::kTest, "TestB");
  record.MarkStart(at(20, 10, 120));
  // CPU time and allocations are the same as at the mark, so this failing test spends zero of both
  // in its 1500 ms.
  keep(record.Ended({TaskKind::kTest, "TestB", true, 1500ms, ""}, at(1520, 10, 120)));
  record.Started(TaskKind::kExample, "ExampleC");
  record.MarkStart(at(1600, 20, 130));
  keep(record.Ended({TaskKind::kExample, "ExampleC", false, 1ms, ""}, at(1601, 21, 133)));
  record.Started(TaskKind::kBenchmark, "BenchmarkD");
  record.MarkStart(at(1700, 30, 140));
  // A call's allocations are the benchmark function's own, not the process's.
  keep(record.CallEnded({"BenchmarkD", 1, 1000ns, {5, 40}}, at(1701, 31, 150)));
  record.Started(TaskKind::kBenchmark, "BenchmarkD");
  record.MarkStart(at(1800, 40, 160));
  // The process total rises by 740 here (160 to 900), but only the 500 allocations given with the
  // call may be counted.
  keep(record.CallEnded({"BenchmarkD", 100, 200us, {500, 4000}}, at(1801, 41, 900)));
  record.Started(TaskKind::kTest, "TestA");
  record.MarkStart(at(1900, 50, 1000));
  keep(record.Ended({TaskKind::kTest, "TestA", false, 3ms, ""}, at(1903, 53, 1003)));
}

// The second run of TestA adds to its first line instead of making a new one: 10 + 3 = 13
// allocations, 104 bytes, 2 runs. BenchmarkD sums its calls' own counts, 5 + 500 = 505.
TEST(DiagnosticRecord, SumsTheAllocationsOfEachKindAndNameInTheOrderTheyFirstRan) {
  DiagnosticRecord record(kEverything);
  runScript(record);
  const std::vector<MemoryLine> memory(record.Memory().begin(), record.Memory().end());
  EXPECT_EQ(memory, (std::vector<MemoryLine>{
                        {TaskKind::kTest, "TestA", 2, 13, 104},
                        {TaskKind::kTest, "TestB", 1, 0, 0},
                        {TaskKind::kExample, "ExampleC", 1, 3, 24},
                        {TaskKind::kBenchmark, "BenchmarkD", 2, 505, 4040},
                    }));
}

TEST(DiagnosticRecord, EndsGiveWhatTheTaskSpentSinceItsMark) {
  // With an empty plan the record keeps nothing, yet the figures are still returned.
  DiagnosticRecord record(RecordPlan{});
  std::vector<CpuFigures> spent;
  runScript(record, &spent);
  // An entry is user, system and wall time in nanoseconds. The first TestA goes from at(0, 0, 100)
  // to at(12, 10, 110), which gives 10, 5 and 12 ms.
  EXPECT_EQ(spent, (std::vector<CpuFigures>{
                       {10'000'000, 5'000'000, 12'000'000},
                       {0, 0, 1'500'000'000},
                       {1'000'000, 500'000, 1'000'000},
                       {1'000'000, 500'000, 1'000'000},
                       {1'000'000, 500'000, 1'000'000},
                       {3'000'000, 1'500'000, 3'000'000},
                   }));
}

// A parallel test's figures leave out its pauses, while another test beside it counts the same
// time; the test log has each pause and resume where it happened.
TEST(DiagnosticRecord, AParallelTestsFiguresLeaveOutItsPauses) {
  DiagnosticRecord record(kEverything);
  record.Started(TaskKind::kTest, "TestP");
  record.MarkStart(at(0, 0, 100));
  record.Paused("TestP", at(2, 1, 101));
  record.Started(TaskKind::kTest, "TestQ");
  record.MarkStart(at(3, 1, 102));
  // MarkResume takes no name, so its sample belongs to the test named by the Resumed call just
  // before it.
  record.Resumed("TestP");
  record.MarkResume(at(10, 5, 150));
  // Paused twice: each pause is left out. A resume of a test that never paused moves nothing.
  record.Paused("TestP", at(11, 6, 151));
  record.Resumed("TestP");
  record.MarkResume(at(21, 16, 171));
  // TestQ has not paused, so its mark stays at 3 ms, but the log still gets a resume entry.
  record.Resumed("TestQ");
  record.MarkResume(at(22, 17, 172));
  // The 5ms given here goes to the log as it is, while the wall figure comes from the samples: 2 +
  // 1 + 3 = 6 ms.
  const CpuFigures p = record.Ended({TaskKind::kTest, "TestP", false, 5ms, ""}, at(24, 18, 180));
  const CpuFigures q = record.Ended({TaskKind::kTest, "TestQ", false, 21ms, ""}, at(24, 18, 180));
  // TestP ran 0-2, 10-11 and 21-24 ms; TestQ 3-24.
  EXPECT_EQ(p, (CpuFigures{4'000'000, 2'000'000, 6'000'000}));
  // TestQ counts from its own mark to its end: 18 - 1 = 17 ms of user time and 24 - 3 = 21 ms of
  // wall time.
  EXPECT_EQ(q, (CpuFigures{17'000'000, 8'500'000, 21'000'000}));
  const std::vector<MemoryLine> memory(record.Memory().begin(), record.Memory().end());
  // TestP's stretches add 1 + 1 + 9 = 11 allocations, TestQ's single one 180 - 102 = 78.
  // Allocations made while both ran are counted for both.
  EXPECT_EQ(memory, (std::vector<MemoryLine>{{TaskKind::kTest, "TestP", 1, 11, 88},
                                             {TaskKind::kTest, "TestQ", 1, 78, 624}}));
  const std::vector<TestLogEntry> log(record.TestLogEntries().begin(),
                                      record.TestLogEntries().end());
  EXPECT_EQ(log, (std::vector<TestLogEntry>{
                     {Action::kRun, "TestP"},
                     {Action::kPause, "TestP"},
                     {Action::kRun, "TestQ"},
                     {Action::kResume, "TestP"},
                     {Action::kPause, "TestP"},
                     {Action::kResume, "TestP"},
                     {Action::kResume, "TestQ"},
                     {Action::kPass, "TestP", 5ms},
                     {Action::kPass, "TestQ", 21ms},
                 }));
}

TEST(DiagnosticRecord, TestLogHasTestsAndExamplesAndEachBenchmarkCall) {
  DiagnosticRecord record(kEverything);
  runScript(record);
  const std::vector<TestLogEntry> log(record.TestLogEntries().begin(),
                                      record.TestLogEntries().end());
  // A benchmark call has one entry with its time and iteration count, and no run entry before it.
  // The second run of TestA is logged again, where the memory lines merge it.
  EXPECT_EQ(log, (std::vector<TestLogEntry>{
                     {Action::kRun, "TestA"},
                     {Action::kPass, "TestA", 12ms},
                     {Action::kRun, "TestB"},
                     {Action::kFail, "TestB", 1500ms},
                     {Action::kRun, "ExampleC"},
                     {Action::kPass, "ExampleC", 1ms},
                     {Action::kBench, "BenchmarkD", 1000ns, 1},
                     {Action::kBench, "BenchmarkD", 200us, 100},
                     {Action::kRun, "TestA"},
                     {Action::kPass, "TestA", 3ms},
                 }));
}

TEST(DiagnosticRecord, KeepsOnlyWhatThePlanAsksFor) {
  DiagnosticRecord record(RecordPlan{});
  runScript(record);
  // The script has no waits of its own; without these two calls the wait checks below would have
  // nothing to leave out.
  record.Awaited("TestA", 5000ns);
  record.LockWaited("context", 300ns, true);
  EXPECT_TRUE(record.Memory().empty());
  EXPECT_TRUE(record.TestLogEntries().empty());
  EXPECT_TRUE(record.Blocking().empty());
  EXPECT_TRUE(record.Contention().empty());
}

// The runner's waits for tasks and the test threads' waits for locks: context 300 and 100
// (uncontended), report 50 and 60.
void waitScript(DiagnosticRecord& record) {
  record.Awaited("TestA", 5000ns);
  record.LockWaited("context", 300ns, true);
  record.LockWaited("context", 100ns, false);
  record.LockWaited("report", 50ns, true);
  record.LockWaited("report", 60ns, true);
}

// The figures are count, total and longest wait. Uncontended lock waits count too, so "context"
// has 300 + 100 = 400 over 2. The bound is inclusive: at rate 60 the report wait of 60 stays and
// the one of 50 goes. A rate of zero or below keeps nothing.
TEST(DiagnosticRecord, BlockingKeepsWaitsOfAtLeastTheRate) {
  const struct {
    std::int64_t rate;
    BlockingWaits waits;
  } cases[] = {
      {1,
       {{{WaitKind::kTask, "TestA"}, {1, 5000, 5000}},
        {{WaitKind::kLock, "context"}, {2, 400, 300}},
        {{WaitKind::kLock, "report"}, {2, 110, 60}}}},
      {60,
       {{{WaitKind::kTask, "TestA"}, {1, 5000, 5000}},
        {{WaitKind::kLock, "context"}, {2, 400, 300}},
        {{WaitKind::kLock, "report"}, {1, 60, 60}}}},
      {5000, {{{WaitKind::kTask, "TestA"}, {1, 5000, 5000}}}},
      {5001, {}},
      {0, {}},
      {-3, {}},
  };
  for (const auto& c : cases) {
    DiagnosticRecord record(RecordPlan{.blockRate = c.rate});
    waitScript(record);
    EXPECT_EQ(record.Blocking(), c.waits) << "blockprofilerate " << c.rate;
    EXPECT_TRUE(record.Contention().empty());
  }
}

// The count runs over all locks together and starts by keeping one: a fraction of 2 keeps the
// first and third contended acquisitions, 300 and 60, and 3 keeps only the first. The uncontended
// 100 is not counted, and a fraction of zero or below keeps nothing.
TEST(DiagnosticRecord, ContentionKeepsOneInFractionContendedAcquisitions) {
  // The contended acquisitions in order: context 300, report 50, report 60.
  const struct {
    std::int64_t fraction;
    ContentionWaits waits;
  } cases[] = {
      {1, {{"context", {1, 300, 300}}, {"report", {2, 110, 60}}}},
      {2, {{"context", {1, 300, 300}}, {"report", {1, 60, 60}}}},
      {3, {{"context", {1, 300, 300}}}},
      {0, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    DiagnosticRecord record(RecordPlan{.contentionFraction = c.fraction});
    waitScript(record);
    EXPECT_EQ(record.Contention(), c.waits) << "mutexprofilefraction " << c.fraction;
    EXPECT_TRUE(record.Blocking().empty());
  }
}

// A size class missing from the earlier counts is taken whole, as 1 and 64 are. A class without
// change stays in the result with 0, as 16 does.
TEST(DiagnosticRecord, SampledSinceSubtractsTheCountsBefore) {
  const std::vector<SizeClassCount> before = {{4, 10}, {16, 2}};
  const std::vector<SizeClassCount> after = {{1, 3}, {4, 15}, {16, 2}, {64, 1}};
  std::vector<std::pair<std::size_t, std::uint64_t>> since;
  for (const SizeClassCount& c : SampledSince(before, after)) since.emplace_back(c.upTo, c.count);
  EXPECT_EQ(since,
            (std::vector<std::pair<std::size_t, std::uint64_t>>{{1, 3}, {4, 5}, {16, 0}, {64, 1}}));
}

}  // namespace
}  // namespace plist::runner
