#include "bench/significance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace plist::bench {
namespace {

// The values of both sides with their side, in ascending order, and each value's rank doubled
// (so that the mean rank of a tie, a half at times, stays whole).
struct Ranked {
  std::vector<std::int64_t> doubledRanks;  // in ascending order of the values
  std::vector<bool> first;                 // whether the value at the same place is a's
  double tieTerm = 0;                      // the sum over ties of t^3 - t, t the tie's size
};

Ranked Rank(std::span<const double> a, std::span<const double> b) {
  std::vector<std::pair<double, bool>> all;
  all.reserve(a.size() + b.size());
  for (double x : a) all.emplace_back(x, true);
  for (double x : b) all.emplace_back(x, false);
  std::sort(all.begin(), all.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  Ranked ranked;
  ranked.doubledRanks.resize(all.size());
  ranked.first.resize(all.size());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j + 1 < all.size() && all[j + 1].first == all[i].first) ++j;
    // Places i..j (from 0) hold ranks i+1..j+1, whose mean doubled is i + j + 2.
    for (std::size_t k = i; k <= j; ++k) {
      ranked.doubledRanks[k] = static_cast<std::int64_t>(i + j + 2);
      ranked.first[k] = all[k].second;
    }
    const double t = static_cast<double>(j - i + 1);
    ranked.tieTerm += t * t * t - t;
    i = j + 1;
  }
  return ranked;
}

// The exact two-sided p-value of the first side's doubled rank sum `observed`: counts, for each
// sum, the ways to choose n1 of the ranks (doubles hold these counts exactly up to kExactLimit
// values: C(50, 25) < 2^53).
double ExactP(const std::vector<std::int64_t>& doubledRanks, std::size_t n1,
              std::int64_t observed) {
  std::int64_t total = 0;
  for (std::int64_t r : doubledRanks) total += r;
  // ways[k][s]: the ways to choose k of the ranks seen so far with doubled sum s.
  std::vector<std::vector<double>> ways(n1 + 1, std::vector<double>(total + 1, 0));
  ways[0][0] = 1;
  std::size_t seen = 0;
  for (std::int64_t r : doubledRanks) {
    ++seen;
    for (std::size_t k = std::min(n1, seen); k >= 1; --k) {
      for (std::int64_t s = total; s >= r; --s) ways[k][s] += ways[k - 1][s - r];
    }
  }
  double below = 0, above = 0, all = 0;
  for (std::int64_t s = 0; s <= total; ++s) {
    const double w = ways[n1][s];
    all += w;
    if (s <= observed) below += w;
    if (s >= observed) above += w;
  }
  return std::min(1.0, 2 * std::min(below, above) / all);
}

}  // namespace

double Median(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  return m % 2 == 1 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
}

double LargestDeviation(std::span<const double> values, double center) {
  if (center == 0) return 0;
  double largest = 0;
  for (double x : values) largest = std::max(largest, std::abs(x - center));
  return largest / std::abs(center);
}

UTest MannWhitneyU(std::span<const double> a, std::span<const double> b) {
  UTest test;
  if (a.empty() || b.empty()) return test;
  const Ranked ranked = Rank(a, b);
  std::int64_t doubledSum = 0;
  for (std::size_t k = 0; k < ranked.doubledRanks.size(); ++k) {
    if (ranked.first[k]) doubledSum += ranked.doubledRanks[k];
  }
  const double n1 = static_cast<double>(a.size());
  const double n2 = static_cast<double>(b.size());
  test.u = static_cast<double>(doubledSum) / 2 - n1 * (n1 + 1) / 2;
  if (a.size() + b.size() <= kExactLimit) {
    test.exact = true;
    test.p = ExactP(ranked.doubledRanks, a.size(), doubledSum);
    return test;
  }
  const double n = n1 + n2;
  const double variance = n1 * n2 / 12 * ((n + 1) - ranked.tieTerm / (n * (n - 1)));
  if (variance <= 0) return test;  // every value the same: no evidence either way
  const double distance = std::max(0.0, std::abs(test.u - n1 * n2 / 2) - 0.5);
  test.p = std::min(1.0, std::erfc(distance / std::sqrt(2 * variance)));
  return test;
}

double SmallestPValue(std::size_t n1, std::size_t n2) {
  // C(n1 + n2, n1), built up so that it stays exact while it matters (it only has to pass 40).
  double choose = 1;
  for (std::size_t k = 1; k <= n1; ++k) {
    choose = choose * static_cast<double>(n2 + k) / static_cast<double>(k);
  }
  return std::min(1.0, 2 / choose);
}

}  // namespace plist::bench
