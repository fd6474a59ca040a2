// The statistics of the comparison of two runs: each side's median and spread, and whether the
// two sides differ by more than chance, by a two-sided Mann–Whitney U test.
//
// The test asks whether a value of one side tends to be larger than a value of the other,
// without assuming any distribution of the times; it looks only at the ranks of the values among
// both sides. Up to kExactLimit values in all its p-value is exact: the share of all ways to
// split the ranks into the two sides' sizes whose rank sum is at least as far out as the one
// observed, ties given their mean rank. Beyond, it uses the normal approximation of U, with the
// variance corrected for ties and a continuity correction of one half.
#ifndef PLIST_BENCH_SIGNIFICANCE_H_
#define PLIST_BENCH_SIGNIFICANCE_H_

#include <cstddef>
#include <span>

namespace plist::bench {

// A p-value below this is a significant change.
inline constexpr double kSignificanceLevel = 0.05;

// Up to this many values on both sides together, p-values are exact.
inline constexpr std::size_t kExactLimit = 50;

// The median of `values`; requires at least one.
double Median(std::span<const double> values);

// The largest distance of a value from `center`, as a fraction of `center` (0.031 for 3.1%);
// 0 for no values, and for a center of 0.
double LargestDeviation(std::span<const double> values, double center);

struct UTest {
  double u = 0;  // the U statistic of the first side: pairs (a, b) with a > b, ties counted half
  double p = 1;  // the two-sided p-value
  bool exact = false;
};

// The Mann–Whitney U test of `a` against `b`. With either side empty, p is 1.
UTest MannWhitneyU(std::span<const double> a, std::span<const double> b);

// The smallest two-sided p-value that samples of these sizes can reach (all of one side below
// all of the other): 2 / C(n1 + n2, n1), at most 1. When it is not below kSignificanceLevel, no
// result of such runs can be significant.
double SmallestPValue(std::size_t n1, std::size_t n2);

}  // namespace plist::bench

#endif  // PLIST_BENCH_SIGNIFICANCE_H_
