/*
 * Pairs the benchmarks of two runs by name and turns the pairs into a Markdown table. Compare
 * collects each run's samples for one unit, summarises both sides of a shared name, tests them
 * against each other and sets aside the names found in one run only. FormatComparison then renders
 * that result without computing any statistics, so a figure's value is settled in the first step
 * and its rounding in the second.
 */
#include "bench/comparison.h"

#include <algorithm>
#include <cstdio>

namespace plist::bench {
namespace {

// The deviation is measured from the median, so the median has to be set first.
Side Summarise(const std::vector<double>& values) {
  Side side;
  side.count = values.size();
  side.median = Median(values);
  side.deviation = LargestDeviation(values, side.median);
  return side;
}

// The pointer leads into `all`, so it holds only while that vector lives unchanged; null means the
// name is absent.
const Samples* Find(const std::vector<Samples>& all, const std::string& name) {
  const auto found =
      std::find_if(all.begin(), all.end(), [&name](const Samples& s) { return s.name == name; });
  return found == all.end() ? nullptr : &*found;
}

// `format` must take exactly one double; text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string PercentText(double fraction) { return Format("%.1f%%", fraction * 100); }

std::string ChangeText(double fraction) { return Format("%+.2f%%", fraction * 100); }

// Three decimals would show 0.0004 as 0.000, hence the bound instead.
std::string PText(double p) { return p < 0.001 ? "< 0.001" : Format("%.3f", p); }

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

Comparison Compare(const BenchRun& before, const BenchRun& after, std::string_view unit) {
  const std::vector<Samples> old = Collect(before, unit);
  const std::vector<Samples> now = Collect(after, unit);
  Comparison comparison;
  for (const Samples& b : old) {
    const Samples* a = Find(now, b.name);
    if (a == nullptr) {
      comparison.onlyBefore.push_back(b.name);
      continue;
    }
    Row row;
    row.name = b.name;
    row.before = Summarise(b.values);
    row.after = Summarise(a->values);
    // Medians of 200 and then 150 give 150 / 200 - 1 = -0.25, printed as -25.00%. A zero median
    // before would divide by zero, so the row keeps its initial change.
    if (row.before.median != 0) row.change = row.after.median / row.before.median - 1;
    row.test = MannWhitneyU(b.values, a->values);
    row.significant = row.test.p < kSignificanceLevel;
    // Depends on the run counts alone, not on the figures measured.
    row.tooFew = SmallestPValue(b.values.size(), a->values.size()) >= kSignificanceLevel;
    comparison.rows.push_back(std::move(row));
  }
  for (const Samples& a : now) {
    if (Find(old, a.name) == nullptr) comparison.onlyAfter.push_back(a.name);
  }
  return comparison;
}

std::string FigureText(double value) {
  const double size = value < 0 ? -value : value;
  return Format(size >= 100 ? "%.0f" : size >= 10 ? "%.1f" : "%.2f", value);
}

std::string FormatComparison(const Comparison& comparison, std::string_view unit) {
  std::string text;
  if (comparison.rows.empty()) {
    text += "no benchmark with " + std::string(unit) + " in both runs\n";
  } else {
    const std::string u(unit);
    text += "| benchmark | runs | before " + u + " | ± | after " + u + " | ± | change | p | |\n";
    text += "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Row& row : comparison.rows) {
      std::string mark = row.significant ? "" : "~";
      // The 0.05 is spelled out here and in the legend below, so a new kSignificanceLevel means
      // editing both.
      if (row.tooFew) mark += std::string(mark.empty() ? "" : " ") + "too few runs for p < 0.05";
      text += "| " + row.name + " | " + std::to_string(row.before.count) + ", " +
              std::to_string(row.after.count) + " | " + FigureText(row.before.median) + " | " +
              PercentText(row.before.deviation) + " | " + FigureText(row.after.median) + " | " +
              PercentText(row.after.deviation) + " | " + ChangeText(row.change) + " | " +
              PText(row.test.p) + (mark.empty() ? " | |\n" : " | " + mark + " |\n");
    }
    text += "\n" + u +
            ": the median of each side's runs; ±: the largest deviation from it; p: two-sided "
            "Mann–Whitney U test; ~: no significant change (p ≥ 0.05)\n";
  }
  if (!comparison.onlyBefore.empty()) {
    text += "\nonly before: " + NameList(comparison.onlyBefore) + "\n";
  }
  if (!comparison.onlyAfter.empty()) {
    text += "\nonly after: " + NameList(comparison.onlyAfter) + "\n";
  }
  return text;
}

}  // namespace plist::bench
