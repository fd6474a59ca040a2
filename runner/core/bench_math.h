// The decisions of the benchmark loop, apart from the code that runs and times benchmarks:
// how many iterations to try next, when a series of tries ends, and what a pass is called. How
// a result reads is the report's (report.h).
//
//   std::int64_t n = 1;
//   while (/* run n iterations, timing them as `elapsed` */
//          plist::runner::ContinueSeries(failed, n, elapsed, budget)) {
//     n = plist::runner::NextIterations(budget, n, elapsed);
//   }
//   listeners.BenchmarkPassEnded({plist::runner::BenchmarkName(name, procs), ...});
#ifndef PLIST_RUNNER_CORE_BENCH_MATH_H_
#define PLIST_RUNNER_CORE_BENCH_MATH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plist::runner {

// A series stops once an iteration count reaches this many.
inline constexpr std::int64_t kMaxIterations = 1'000'000'000;

// Memory use of the last call of a benchmark: totals over all its iterations.
struct MemoryFigures {
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
};

// The smallest number of the form 1, 2, 3 or 5 times a power of ten that is at least `n`
// (1 for n below 1; the int64 maximum when no such number fits).
std::int64_t RoundUpIterations(std::int64_t n);

// The next iteration count after `lastN` iterations took `lastTime`: the count the budget
// allows at the last time per iteration, plus a fifth, at most 100 times `lastN`, at least
// `lastN` + 1, rounded up by RoundUpIterations. Never overflows.
std::int64_t NextIterations(std::chrono::nanoseconds budget, std::int64_t lastN,
                            std::chrono::nanoseconds lastTime);

// Whether to try again: the benchmark has not failed, the last try took less than the budget,
// and its count is below kMaxIterations.
bool ContinueSeries(bool failed, std::int64_t lastN, std::chrono::nanoseconds lastTime,
                    std::chrono::nanoseconds budget);

// The reported name of a benchmark run with `processors` processors: the name alone for 1,
// else "name-P" with P as given, also beyond the processors there are.
std::string BenchmarkName(std::string_view name, std::int64_t processors);

// The width of the name column for the selected benchmarks when the largest processor count
// is `topCount` (taken as at least 1); 0 when no benchmark is selected.
std::size_t ColumnWidth(std::span<const std::string_view> selectedNames, std::int64_t topCount);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_BENCH_MATH_H_
