// The comparison of two runs of the same benchmarks (before and after a change), and the table
// that compare_runs prints for it.
//
//   | benchmark | runs | before ns/op | ± | after ns/op | ± | change | p | |
//   |---|---:|---:|---:|---:|---:|---:|---:|---|
//   | BenchmarkPQ-15 | 5, 5 | 24.4 | 3.1% | 18.7 | 4.8% | -23.36% | 0.008 | |
//   | BenchmarkPList-15 | 5, 5 | 58.5 | 1.0% | 58.1 | 2.0% | -0.68% | 0.690 | ~ |
//
//   ns/op: the median of each side's runs; ±: the largest deviation from it; p: two-sided
//   Mann–Whitney U test; ~: no significant change (p ≥ 0.05)
//
// A row for each benchmark with results in both runs, in the order of the first: how many
// results each side has, each side's median and its largest deviation from it, the change of
// the medians, and the p-value of significance.h's test; "~" marks no significant change
// (p ≥ 0.05), and a note says when the sides have too few results for any p below 0.05.
// A legend follows the table; benchmarks of one run only are listed below it.
#ifndef PLIST_BENCH_COMPARISON_H_
#define PLIST_BENCH_COMPARISON_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bench/samples.h"
#include "bench/significance.h"

namespace plist::bench {

// One side of a row.
struct Side {
  std::size_t count = 0;
  double median = 0;
  double deviation = 0;  // the largest distance from the median, as a fraction of it
};

struct Row {
  std::string name;
  Side before;
  Side after;
  double change = 0;  // after's median over before's, less 1 (-0.2336 for -23.36%); 0 from 0
  UTest test;
  bool significant = false;  // p below kSignificanceLevel
  bool tooFew = false;       // no results of these counts could be significant
};

struct Comparison {
  std::vector<Row> rows;
  std::vector<std::string> onlyBefore;
  std::vector<std::string> onlyAfter;
};

// The rows for the figures of `unit` ("ns/op") of the two runs.
Comparison Compare(const BenchRun& before, const BenchRun& after, std::string_view unit);

// A figure as the report writes times: no decimals from 100 on, one from 10, two below.
std::string FigureText(double value);

// The table, its legend and the lists below it, as Markdown, each line ending in a newline; a
// line saying so in place of the table when the runs have no benchmark in common.
std::string FormatComparison(const Comparison& comparison, std::string_view unit);

}  // namespace plist::bench

#endif  // PLIST_BENCH_COMPARISON_H_
