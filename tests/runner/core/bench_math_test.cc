/*
 * Checks the arithmetic that drives a benchmark: rounding iteration counts, predicting the next
 * count, deciding when a series ends, and laying out names. It also checks the timer and metrics
 * of BenchmarkContext. Time does not really pass in the timer tests: Spend advances the shared
 * fakeNow, and contexts read it through ReadFakeClock. The series tests loop as a runner would,
 * measuring a call, asking ContinueSeries, then taking the next count from NextIterations. The
 * clock is not reset between tests, so they rely on differences alone.
 */
#include "runner/core/bench_math.h"

#include <plist/runner/context.h>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(RoundUpIterationsTest, RaisesToOneTwoThreeOrFiveTimesAPowerOfTen) {
  // Counts below 1 become 1. The last step that fits in 64 bits is 5 * 10^18, as 10^19 does not,
  // so anything above it becomes the largest int64.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {-5, 1},
      {0, 1},
      {1, 1},
      {2, 2},
      {3, 3},
      {4, 5},
      {5, 5},
      {6, 10},
      {10, 10},
      {11, 20},
      {21, 30},
      {31, 50},
      {51, 100},
      {99, 100},
      {101, 200},
      {2'400'000, 3'000'000},
      {1'000'000'000'000'000'000, 1'000'000'000'000'000'000},
      {3'000'000'000'000'000'001, 5'000'000'000'000'000'000},
      {5'000'000'000'000'000'000, 5'000'000'000'000'000'000},
      {5'000'000'000'000'000'001, kMax},
      {kMax, kMax},
  };
  for (const auto& [n, rounded] : cases) EXPECT_EQ(RoundUpIterations(n), rounded) << n;
}

TEST(RoundUpIterationsTest, GivesTheNextStepOfTheLadder) {
  std::vector<std::int64_t> ladder;
  std::int64_t power = 1;
  for (int exponent = 0; exponent <= 18; ++exponent) {
    for (std::int64_t multiple : {1, 2, 3, 5}) ladder.push_back(multiple * power);
    // Stops at 10^18, since one more multiplication would overflow.
    if (exponent < 18) power *= 10;
  }
  std::vector<std::int64_t> probes;
  for (std::int64_t n = 1; n <= 2'000; ++n) probes.push_back(n);
  for (std::int64_t step : ladder) {
    // Probes both sides of each step, where an off-by-one would show. The first step yields 0, for
    // which 1 is expected.
    for (std::int64_t n : {step - 1, step, step + 1}) probes.push_back(n);
  }
  for (std::int64_t n : probes) {
    std::int64_t expected = kMax;
    // The ladder is in ascending order, because 5 * 10^k is below 10^(k+1), so the first step not
    // below n is the smallest one.
    for (std::int64_t step : ladder) {
      if (step >= n) {
        expected = step;
        break;
      }
    }
    ASSERT_EQ(RoundUpIterations(n), expected) << n;
  }
}

// One prediction: after lastN iterations took lastTime, next is the count expected for reaching
// budget.
struct NextCase {
  std::string name;
  nanoseconds budget;
  std::int64_t lastN;
  nanoseconds lastTime;
  std::int64_t next;
};

void PrintTo(const NextCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.name); }

class NextIterationsTest : public testing::TestWithParam<NextCase> {};

TEST_P(NextIterationsTest, PredictsTheNextCount) {
  const NextCase& c = GetParam();
  EXPECT_EQ(NextIterations(c.budget, c.lastN, c.lastTime), c.next);
}

// For PredictionWithAFifthMore, 500 ms over 1,000,000 iterations is 500 ns each; 1 s holds
// 2,000,000 of them, a fifth more is 2,400,000, and that rounds up to 3,000,000.
// AtLeastOneMoreThenRounded predicts 3 again, so 4 is taken and rounds to 5. Growth is capped at a
// hundred times lastN, and huge values end at kMax instead of overflowing. The names become test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextIterationsTest,
    testing::Values(NextCase{"GrowthCappedAtHundredFold", 1s, 1, 500ns, 100},
                    NextCase{"PredictionWithAFifthMore", 1s, 1'000'000, 500ms, 3'000'000},
                    NextCase{"NoTimeMeasured", 1s, 1, 0ns, 100},
                    NextCase{"PerIterationRoundsToZero", 1s, 1'000, 999ns, 100'000},
                    NextCase{"SlowerThanTheBudgetStillGrows", 1s, 1, 2s, 2},
                    NextCase{"AtLeastOneMoreThenRounded", 1s, 3, 900ms, 5},
                    NextCase{"ZeroBudget", 0s, 10, 10ns, 20},
                    NextCase{"NegativeTime", 1s, 1, -1000ns, 100},
                    NextCase{"HugeBudgetSaturates", nanoseconds(kMax), kMax / 2, 0ns, kMax},
                    NextCase{"HugeCountSaturates", 1s, kMax, 0ns, kMax},
                    NextCase{"NegativeBudget",
                             nanoseconds(std::numeric_limits<std::int64_t>::min()), 1, -1ns, 2}),
    [](const testing::TestParamInfo<NextCase>& info) { return info.param.name; });

TEST(BenchmarkSeriesTest, FakeClockAtFiveHundredNanosecondsPerIteration) {
  constexpr nanoseconds kCost = 500ns;
  constexpr nanoseconds kBudget = 1s;
  std::vector<std::int64_t> series;
  std::int64_t n = 1;
  while (true) {
    series.push_back(n);
    const nanoseconds elapsed = kCost * n;
    if (!ContinueSeries(false, n, elapsed, kBudget)) break;
    n = NextIterations(kBudget, n, elapsed);
  }
  // 1, 100 and 10,000 iterations are so quick that the hundredfold cap decides the next count.
  // 1,000,000 take 500 ms and lead to 3,000,000, which take 1.5 s and end the series.
  EXPECT_EQ(series, (std::vector<std::int64_t>{1, 100, 10'000, 1'000'000, 3'000'000}));
}

// A fake clock for the benchmark's timer: the "benchmark" below moves it by hand.
TimerReading fakeNow;
TimerReading ReadFakeClock() { return fakeNow; }

// Moves the fake clock and its allocation totals together; a context sees the change at its next
// reading.
void Spend(nanoseconds time, std::uint64_t allocations = 0, std::uint64_t bytes = 0) {
  fakeNow.time += time;
  fakeNow.allocations += allocations;
  fakeNow.bytes += bytes;
}

// Each call spends 20 ms and 3 allocations of 1000 bytes on a set-up with the timer stopped,
// then 500 ns and one allocation of 16 bytes on each iteration.
void PausedSetUp(BenchmarkContext& b) {
  b.StopTimer();
  Spend(20ms, 3, 3000);
  b.StartTimer();
  for (std::int64_t i = 0; i < b.N(); ++i) Spend(500ns, 1, 16);
}

TEST(BenchmarkSeriesTest, PausedSetUpLeavesTheSeriesOfTheMeasuredTime) {
  constexpr nanoseconds kBudget = 1s;
  BenchmarkContext context("BenchmarkPausedSetUp", ReadFakeClock);
  std::vector<std::int64_t> series;
  std::int64_t n = 1;
  while (true) {
    series.push_back(n);
    // N is set before BeginCall, and Measured is read after EndCall has closed the last running
    // stretch.
    context.SetN(n);
    context.BeginCall();
    PausedSetUp(context);
    context.EndCall();
    const TimerReading measured = context.Measured();
    // The set-up's 20 ms must not leak in. With it, the call for 10,000 iterations would measure
    // 25 ms instead of 5 ms, and the next count would be 500,000 instead of 1,000,000.
    EXPECT_EQ(measured.time, 500ns * n) << n;
    EXPECT_EQ(measured.allocations, static_cast<std::uint64_t>(n)) << n;
    EXPECT_EQ(measured.bytes, 16 * static_cast<std::uint64_t>(n)) << n;
    if (!ContinueSeries(false, n, measured.time, kBudget)) break;
    n = NextIterations(kBudget, n, measured.time);
  }
  EXPECT_EQ(series, (std::vector<std::int64_t>{1, 100, 10'000, 1'000'000, 3'000'000}));
}

// A call whose steps each come after 1 us on the clock, and which ends 1 us after the last.
struct TimerCase {
  std::string name;
  std::string steps;  // s: StopTimer, t: StartTimer, r: ResetTimer, -: nothing
  nanoseconds measured;
};

TEST(BenchmarkTimerTest, StopStartAndResetMeasureOnlyTheRunningStretches) {
  // In "srt" the reset comes while the timer is stopped and must not start it: only the 1 us after
  // "t" counts. In "ts" a start while running must not drop the first stretch, so 2 us remain.
  // "st-st" runs for 1, 2 and 1 us, 4 in total.
  const std::vector<TimerCase> cases = {
      {"Nothing", "-", 2us},
      {"Stop", "s", 1us},
      {"StopTwice", "ss", 1us},
      {"StopThenStart", "st", 2us},
      {"StartWhileRunning", "ts", 2us},
      {"Reset", "r", 1us},
      {"ResetWhileStopped", "srt", 1us},
      {"ResetLate", "--rs", 1us},
      {"ThreeStretches", "st-st", 4us},
  };
  for (const TimerCase& c : cases) {
    BenchmarkContext context("BenchmarkTimer", ReadFakeClock);
    context.BeginCall();
    for (const char step : c.steps) {
      Spend(1us);
      if (step == 's') context.StopTimer();
      if (step == 't') context.StartTimer();
      if (step == 'r') context.ResetTimer();
    }
    // The stretch after the last step; it counts only if the timer is still running, which is why
    // "-" measures 2 us and "s" measures 1.
    Spend(1us);
    context.EndCall();
    EXPECT_EQ(context.Measured().time, c.measured) << c.name;
  }
}

TEST(BenchmarkTimerTest, EachCallStartsFromNothingWithTheTimerRunning) {
  BenchmarkContext context("BenchmarkTimer", ReadFakeClock);
  context.BeginCall();
  Spend(5us, 2, 64);
  context.StopTimer();  // and the call leaves it stopped
  // Spent after the stop, so none of it may appear in the figures below.
  Spend(7us, 1, 8);
  context.EndCall();
  EXPECT_EQ(context.Measured().time, 5us);
  EXPECT_EQ(context.Measured().allocations, 2u);
  EXPECT_EQ(context.Measured().bytes, 64u);
  // Reuses the same context without StartTimer: BeginCall has to clear the old figures and set the
  // stopped timer running again.
  context.BeginCall();
  Spend(3us, 1, 8);
  context.EndCall();
  EXPECT_EQ(context.Measured().time, 3us);
  EXPECT_EQ(context.Measured().allocations, 1u);
  EXPECT_EQ(context.Measured().bytes, 8u);
}

TEST(BenchmarkFiguresTest, MetricsAndBytesAreTheCallsOwn) {
  BenchmarkContext context("BenchmarkFigures");
  context.SetN(4);
  context.BeginCall();
  context.SetBytes(64);
  context.ReportMetric(1, "keys");
  // Divided by N, which is 4 here: 10 becomes 2.5, reported under the unit with "/op" added.
  context.ReportMetricPerOp(10, "hits");
  context.ReportMetric(2, "keys");  // the new value, in its old place
  context.EndCall();
  ASSERT_EQ(context.Metrics().size(), 2u);
  EXPECT_EQ(context.Metrics()[0].unit, "keys");
  EXPECT_EQ(context.Metrics()[0].value, 2);
  EXPECT_EQ(context.Metrics()[1].unit, "hits/op");
  EXPECT_EQ(context.Metrics()[1].value, 2.5);
  EXPECT_EQ(context.Bytes(), 64);
  // The next call reports nothing: nothing of the last one stays.
  context.BeginCall();
  context.EndCall();
  EXPECT_TRUE(context.Metrics().empty());
  EXPECT_EQ(context.Bytes(), 0);
  EXPECT_FALSE(context.Failed());
}

TEST(BenchmarkFiguresTest, AUnitThatIsEmptyHoldsWhiteSpaceOrIsTheRunnersFailsTheBenchmark) {
  for (const std::string unit :
       {"", "two words", "tab\tunit", "line\n", " ", "ns/op", "MB/s", "B/op", "allocs/op"}) {
    BenchmarkContext context("BenchmarkFigures");
    context.BeginCall();
    context.ReportMetric(1, unit);
    // A unit without a slash must be refused here as well, even the empty one, which would
    // otherwise turn into "/op".
    if (unit.find('/') == std::string::npos) context.ReportMetricPerOp(1, unit);
    context.EndCall();
    EXPECT_TRUE(context.Failed()) << '"' << unit << '"';
    EXPECT_TRUE(context.Metrics().empty()) << '"' << unit << '"';
    if (unit.ends_with("/op")) {  // per operation, the unit it makes is refused just the same
      // A fresh context, so that the failure can only come from this call. Cutting "/op" off
      // "ns/op" leaves "ns", which the per-operation call turns back into the refused unit.
      BenchmarkContext perOp("BenchmarkFigures");
      perOp.BeginCall();
      perOp.ReportMetricPerOp(1, unit.substr(0, unit.size() - 3));
      EXPECT_TRUE(perOp.Failed()) << unit;
      EXPECT_TRUE(perOp.Metrics().empty()) << unit;
    }
    // The message names the source file of the reporting call, which is this one, so renaming the
    // file means changing this text.
    EXPECT_NE(context.Messages().find("bench_math_test.cc:"), std::string::npos)
        << context.Messages();
  }
}

TEST(ContinueSeriesTest, StopsOnFailureBudgetOrIterationLimit) {
  EXPECT_TRUE(ContinueSeries(false, 1, 999ms, 1s));
  EXPECT_FALSE(ContinueSeries(true, 1, 0ms, 1s));
  // Reaching the budget exactly is enough to stop; the iteration limit below is inclusive in the
  // same way.
  EXPECT_FALSE(ContinueSeries(false, 1, 1s, 1s));
  EXPECT_TRUE(ContinueSeries(false, kMaxIterations - 1, 0ms, 1s));
  EXPECT_FALSE(ContinueSeries(false, kMaxIterations, 0ms, 1s));
}

TEST(BenchmarkNameTest, AddsTheProcessorCountUnlessOne) {
  EXPECT_EQ(BenchmarkName("BenchmarkPQ", 1), "BenchmarkPQ");
  EXPECT_EQ(BenchmarkName("BenchmarkPQ", 8), "BenchmarkPQ-8");
  EXPECT_EQ(BenchmarkName("BenchmarkPQ/sub", 16), "BenchmarkPQ/sub-16");
  // Counts beyond the processors there are, and beyond 32 bits, show as given.
  EXPECT_EQ(BenchmarkName("BenchmarkPQ", 99999999999), "BenchmarkPQ-99999999999");
  EXPECT_EQ(BenchmarkName("BenchmarkPQ", INT64_MAX), "BenchmarkPQ-9223372036854775807");
}

TEST(ColumnWidthTest, FitsTheLongestNameWithItsSuffix) {
  const std::vector<std::string_view> names = {"BenchmarkPQ", "BenchmarkPList"};
  // The longest name has 14 characters. The expected width is that plus twice the suffix plus one:
  // "-8" gives 14 + 4 + 1 = 19, and "-16" gives 21. Counts of 1 and 0 add no suffix, which leaves
  // 15.
  EXPECT_EQ(ColumnWidth(names, 8), 19u);
  EXPECT_EQ(ColumnWidth(names, 1), 15u);
  EXPECT_EQ(ColumnWidth(names, 0), 15u);
  EXPECT_EQ(ColumnWidth(names, 16), 21u);
  EXPECT_EQ(ColumnWidth(names, 99999999999), 39u);
  EXPECT_EQ(ColumnWidth(names, INT64_MAX), 55u);
  // Without names the width is 0, whatever the processor count.
  EXPECT_EQ(ColumnWidth({}, 8), 0u);
}

}  // namespace
}  // namespace plist::runner
