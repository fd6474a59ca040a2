/*
 * Works out a benchmark's iteration counts and names without keeping any state. NextIterations
 * turns the last timing into a larger count and RoundUpIterations evens it, with sums and products
 * that clamp at the int64 maximum instead of overflowing; ContinueSeries decides whether that
 * count is tried.
 */
#include "runner/core/bench_math.h"

#include <algorithm>
#include <limits>

namespace plist::runner {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Growth limits of NextIterations.
constexpr std::int64_t kMaxGrowthFactor = 100;
constexpr std::int64_t kHeadroomDivisor = 5;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {  // requires a, b >= 0
  return a > kInt64Max - b ? kInt64Max : a + b;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {  // requires a >= 0, b > 0
  return a > kInt64Max / b ? kInt64Max : a * b;
}

}  // namespace

std::int64_t RoundUpIterations(std::int64_t n) {
  if (n <= 1) return 1;
  std::int64_t base = 1;
  while (base <= n / 10) base *= 10;  // the largest power of ten not above n
  // For n = 70 the base is 10, and since 70 exceeds 5 * 10 the result is 100.
  for (const std::int64_t multiple : {1, 2, 3, 5}) {
    if (n <= multiple * base) return multiple * base;
  }
  return saturatingMultiply(base, 10);
}

std::int64_t NextIterations(std::chrono::nanoseconds budget, std::int64_t lastN,
                            std::chrono::nanoseconds lastTime) {
  lastN = std::max<std::int64_t>(lastN, 1);
  std::int64_t n = std::max<std::int64_t>(budget.count(), 0);
  // A try quicker than one nanosecond per iteration divides to 0; the budget's nanosecond count
  // then stands as n, and the cap below bounds it.
  if (const std::int64_t perIteration = lastTime.count() / lastN; perIteration > 0) {
    n /= perIteration;
  }
  n = saturatingAdd(n, n / kHeadroomDivisor);
  n = std::min(n, saturatingMultiply(lastN, kMaxGrowthFactor));
  // The floor follows the cap so that a slow try still raises the count: 0 after lastN = 3 becomes
  // 4, rounded up to 5.
  n = std::max(n, saturatingAdd(lastN, 1));
  return RoundUpIterations(n);
}

bool ContinueSeries(bool failed, std::int64_t lastN, std::chrono::nanoseconds lastTime,
                    std::chrono::nanoseconds budget) {
  return !failed && lastTime < budget && lastN < kMaxIterations;
}

std::string BenchmarkName(std::string_view name, std::int64_t processors) {
  if (processors == 1) return std::string(name);
  return std::string(name) + "-" + std::to_string(processors);
}

std::size_t ColumnWidth(std::span<const std::string_view> selectedNames, std::int64_t topCount) {
  topCount = std::max<std::int64_t>(topCount, 1);
  const std::size_t suffixLength = topCount == 1 ? 0 : 1 + std::to_string(topCount).size();
  std::size_t width = 0;
  for (const std::string_view name : selectedNames) {
    width = std::max(width, BenchmarkName(name, topCount).size() + suffixLength + 1);
  }
  return width;
}

}  // namespace plist::runner
