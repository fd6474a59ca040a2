// The comparison of two runs: reading the report's result lines, the statistics, and the table.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bench/comparison.h"
#include "bench/report_reader.h"
#include "bench/samples.h"
#include "bench/significance.h"

namespace plist::bench {
namespace {

TEST(ParseResultLine, ReadsTheReportsResultLines) {
  struct Case {
    std::string_view line;
    Result want;
  };
  const std::vector<Case> cases = {
      {"BenchmarkPQ-15       \t100000000\t        24.4 ns/op\t      16 B/op\t       0 allocs/op",
       {"BenchmarkPQ-15", 100000000, {{24.4, "ns/op"}, {16, "B/op"}, {0, "allocs/op"}}}},
      {"BenchmarkPList\t 5000000\t       120 ns/op", {"BenchmarkPList", 5000000, {{120, "ns/op"}}}},
      {"BenchmarkSizes/small-8\t    1000\t      7.25 ns/op\t  80.00 MB/s",
       {"BenchmarkSizes/small-8", 1000, {{7.25, "ns/op"}, {80, "MB/s"}}}},
  };
  for (const Case& c : cases) {
    const std::optional<Result> got = ParseResultLine(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(ParseResultLine, PassesOverEveryOtherLine) {
  for (std::string_view line : {
           "",
           "PASS",
           "os: linux",
           "pkg: example.com/tarn/structure/priority_queue",
           "--- BENCH: BenchmarkPQ-15",
           "\tpriority_queue_test.cc:45: 1 1 1 &{<nil> 0}",
           "BenchmarkPQ-15       \t--- FAIL: BenchmarkPQ-15",  // a failed series after its name
           "\tCommand being timed: \"priority_queue_test\"",   // /usr/bin/time -v
           " BenchmarkPQ\t10\t1 ns/op",                        // indented: a message
           "BenchmarkPQ\t10",                                  // no figure
           "BenchmarkPQ\t0\t1 ns/op",                          // no iteration
           "BenchmarkPQ\t1e3\t1 ns/op",
           "BenchmarkPQ\t10\t1.5ns/op",
           "BenchmarkPQ\t10\tfast ns/op",
           "BenchmarkPQ\t10\tnan ns/op",
           "BenchmarkPQ\t10\tinf ns/op",
           "BenchmarkPQ\t10\t1.5 ns per op",
           "BenchmarkPQ\t10\t1.5 ns/op\t",  // an empty last field
           "\t10\t1.5 ns/op",
       }) {
    EXPECT_FALSE(ParseResultLine(line).has_value()) << '"' << line << '"';
  }
}

// A run with -test.count=2 as the test program writes it, messages and all.
constexpr std::string_view kReport =
    "os: linux\n"
    "arch: amd64\n"
    "pkg: example.com/tarn/structure/priority_queue\n"
    "BenchmarkPQ-15       \t 5000000\t        23.0 ns/op\t      19 B/op\t       0 allocs/op\n"
    "--- BENCH: BenchmarkPQ-15\n"
    "\tpriority_queue_test.cc:45: 1 1 1 &{<nil> 0}\n"
    "BenchmarkPQ-15       \t100000000\t        33.2 ns/op\t      16 B/op\t       0 allocs/op\n"
    "--- BENCH: BenchmarkPQ-15\n"
    "\tpriority_queue_test.cc:45: 1 1 1 &{<nil> 0}\n"
    "BenchmarkPList-15    \t10000000\t        12.9 ns/op\t       0 B/op\t       0 allocs/op\n"
    "BenchmarkPList-15    \t10000000\t        12.7 ns/op\t       0 B/op\t       0 allocs/op\n"
    "PASS";  // no newline at the end

TEST(ReadReport, CollectsEachBenchmarksSamplesInRunOrder) {
  const BenchRun run = ReadReport(kReport);
  ASSERT_EQ(run.results.size(), 4u);
  EXPECT_EQ(run.results[1].iterations, 100000000);
  EXPECT_EQ(Collect(run, "ns/op"), (std::vector<Samples>{{"BenchmarkPQ-15", {23.0, 33.2}},
                                                         {"BenchmarkPList-15", {12.9, 12.7}}}));
  EXPECT_EQ(Collect(run, "B/op"),
            (std::vector<Samples>{{"BenchmarkPQ-15", {19, 16}}, {"BenchmarkPList-15", {0, 0}}}));
  EXPECT_TRUE(Collect(run, "MB/s").empty());

  const BenchRun saved = ReadReport("BenchmarkA\t10\t1.5 ns/op\r\nPASS\r\n");
  EXPECT_EQ(Collect(saved, "ns/op"), (std::vector<Samples>{{"BenchmarkA", {1.5}}}));
}

TEST(Median, MiddleValueOrMeanOfTheTwo) {
  EXPECT_EQ(Median(std::vector<double>{7}), 7);
  EXPECT_EQ(Median(std::vector<double>{9, 1, 5}), 5);
  EXPECT_EQ(Median(std::vector<double>{4, 1, 3, 2}), 2.5);
}

TEST(LargestDeviation, FarthestValueAsAFractionOfTheCenter) {
  EXPECT_DOUBLE_EQ(LargestDeviation(std::vector<double>{90, 100, 104}, 100), 0.10);
  EXPECT_DOUBLE_EQ(LargestDeviation(std::vector<double>{100, 100}, 100), 0);
  EXPECT_EQ(LargestDeviation(std::vector<double>{1, 2}, 0), 0);
}

// The two-sided p-value by brute force: U counted pair by pair for every way to split the pooled
// values into sides of the same sizes.
double EnumeratedP(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> pooled = a;
  pooled.insert(pooled.end(), b.begin(), b.end());
  const auto u = [](const std::vector<double>& x, const std::vector<double>& y) {
    double count = 0;
    for (double p : x) {
      for (double q : y) count += p > q ? 1 : p == q ? 0.5 : 0;
    }
    return count;
  };
  const double observed = u(a, b);
  std::vector<bool> pick(pooled.size(), false);
  std::fill(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(a.size()), true);
  double all = 0, below = 0, above = 0;
  do {
    std::vector<double> x, y;
    for (std::size_t i = 0; i < pooled.size(); ++i) (pick[i] ? x : y).push_back(pooled[i]);
    const double value = u(x, y);
    ++all;
    below += value <= observed + 1e-9;
    above += value >= observed - 1e-9;
  } while (std::prev_permutation(pick.begin(), pick.end()));
  return std::min(1.0, 2 * std::min(below, above) / all);
}

TEST(MannWhitneyU, SmallSamplesGetTheExactPValueTiesIncluded) {
  struct Case {
    std::vector<double> a, b;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {4, 5, 6}},                                     // apart: 2 / C(6, 3) = 0.1
      {{1, 2, 3, 4}, {5, 6, 7, 8}},                               // apart: 2 / 70
      {{1, 3, 5, 7, 9}, {2, 4, 6, 8, 10}},                        // interleaved
      {{10.1, 10.4, 9.8, 10.0}, {11.2, 10.9, 10.4, 11.5, 12.0}},  // a tie across the sides
      {{5, 5, 6, 6, 7}, {5, 6, 7, 7, 7, 8}},                      // ties everywhere
      {{3}, {1, 2, 4, 5}},
      {{2, 2, 2}, {2, 2}},  // all equal
  };
  for (const Case& c : cases) {
    const UTest test = MannWhitneyU(c.a, c.b);
    EXPECT_TRUE(test.exact);
    EXPECT_NEAR(test.p, EnumeratedP(c.a, c.b), 1e-12) << ::testing::PrintToString(c.a);
    const UTest swapped = MannWhitneyU(c.b, c.a);
    EXPECT_NEAR(swapped.p, test.p, 1e-12);
    EXPECT_DOUBLE_EQ(test.u + swapped.u, static_cast<double>(c.a.size() * c.b.size()));
  }
  EXPECT_NEAR(MannWhitneyU(cases[0].a, cases[0].b).p, 0.1, 1e-12);
  EXPECT_NEAR(MannWhitneyU(cases[1].a, cases[1].b).p, 2.0 / 70, 1e-12);
  EXPECT_EQ(MannWhitneyU(cases[6].a, cases[6].b).p, 1);
}

TEST(MannWhitneyU, LargeSamplesUseTheNormalApproximationWithTieCorrection) {
  // 1..30 against 21..50: ten values on both sides, U = 50; the p-value worked out by hand.
  std::vector<double> a, b;
  for (int i = 1; i <= 30; ++i) a.push_back(i);
  for (int i = 21; i <= 50; ++i) b.push_back(i);
  const UTest test = MannWhitneyU(a, b);
  EXPECT_FALSE(test.exact);
  EXPECT_DOUBLE_EQ(test.u, 50);
  EXPECT_NEAR(test.p / 3.479739872462869e-09, 1, 1e-9);
  EXPECT_NEAR(MannWhitneyU(b, a).p, test.p, 1e-18);

  // The same values on both sides: the middle, p = 1; one value everywhere: no variance, p = 1.
  EXPECT_NEAR(MannWhitneyU(a, a).p, 1, 1e-12);
  const std::vector<double> same(40, 3.0);
  EXPECT_EQ(MannWhitneyU(same, same).p, 1);
}

TEST(MannWhitneyU, AnEmptySideIsNoEvidence) {
  EXPECT_EQ(MannWhitneyU({}, std::vector<double>{1, 2}).p, 1);
  EXPECT_EQ(MannWhitneyU(std::vector<double>{1, 2}, {}).p, 1);
}

TEST(SmallestPValue, TwoOverTheWaysToSplit) {
  struct Case {
    std::size_t n1, n2;
    double want;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 1},
                                         {2, 2, 1.0 / 3},
                                         {3, 3, 0.1},
                                         {3, 4, 2.0 / 35},
                                         {4, 4, 2.0 / 70},
                                         {1, 39, 0.05},
                                         {10, 10, 2.0 / 184756}}) {
    EXPECT_NEAR(SmallestPValue(c.n1, c.n2), c.want, 1e-15) << c.n1 << ", " << c.n2;
  }
}

BenchRun RunOf(const std::vector<Samples>& all) {
  BenchRun run;
  for (const Samples& s : all) {
    for (double v : s.values) run.results.push_back({s.name, 1000, {{v, "ns/op"}, {0, "B/op"}}});
  }
  return run;
}

TEST(FormatComparison, RowsForTheCommonBenchmarksAndListsForTheRest) {
  const BenchRun before = RunOf({{"BenchmarkPQ-8", {24.1, 24.4, 25.0, 23.9, 24.6}},
                                 {"BenchmarkGone", {1}},
                                 {"BenchmarkPList-8", {58.0, 58.5, 59.1, 57.9, 58.2}},
                                 {"BenchmarkFew", {150, 152}}});
  const BenchRun after = RunOf({{"BenchmarkFew", {120, 121}},
                                {"BenchmarkPList-8", {58.1, 58.6, 57.8, 59.0, 58.4}},
                                {"BenchmarkNew", {2}},
                                {"BenchmarkPQ-8", {18.7, 18.2, 19.1, 18.9, 18.5}}});
  const Comparison comparison = Compare(before, after, "ns/op");
  ASSERT_EQ(comparison.rows.size(), 3u);
  EXPECT_TRUE(comparison.rows[0].significant);
  EXPECT_NEAR(comparison.rows[0].change, 18.7 / 24.4 - 1, 1e-12);
  EXPECT_FALSE(comparison.rows[1].significant);
  EXPECT_TRUE(comparison.rows[2].tooFew);
  EXPECT_EQ(FormatComparison(comparison, "ns/op"),
            "| benchmark | runs | before ns/op | ± | after ns/op | ± | change | p | |\n"
            "|---|---:|---:|---:|---:|---:|---:|---:|---|\n"
            "| BenchmarkPQ-8 | 5, 5 | 24.4 | 2.5% | 18.7 | 2.7% | -23.36% | 0.008 | |\n"
            "| BenchmarkPList-8 | 5, 5 | 58.2 | 1.5% | 58.4 | 1.0% | +0.34% | 1.000 | ~ |\n"
            "| BenchmarkFew | 2, 2 | 151 | 0.7% | 120 | 0.4% | -20.20% | 0.333 | ~ too few runs "
            "for p < 0.05 |\n"
            "\n"
            "ns/op: the median of each side's runs; ±: the largest deviation from it; p: two-sided "
            "Mann–Whitney U test; ~: no significant change (p ≥ 0.05)\n"
            "\n"
            "only before: BenchmarkGone\n"
            "\n"
            "only after: BenchmarkNew\n");
}

TEST(FormatComparison, SaysSoWhenNothingIsInCommon) {
  const Comparison comparison =
      Compare(RunOf({{"BenchmarkA", {1, 2}}}), RunOf({{"BenchmarkB", {1, 2}}}), "ns/op");
  EXPECT_EQ(FormatComparison(comparison, "ns/op"),
            "no benchmark with ns/op in both runs\n"
            "\n"
            "only before: BenchmarkA\n"
            "\n"
            "only after: BenchmarkB\n");
}

TEST(FigureText, AsTheReportWritesTimes) {
  struct Case {
    double value;
    std::string_view want;
  };
  for (const Case& c :
       std::vector<Case>{{7.254, "7.25"}, {42.5, "42.5"}, {120.4, "120"}, {0, "0.00"}}) {
    EXPECT_EQ(FigureText(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace plist::bench
