/*
 * Picks the benchmark results out of a report, line by line. ParseResultLine eats its line from
 * the front, field by field through NextField, and gives up at the first field that does not fit.
 * ReadReport keeps the lines that pass and drops the others without a message.
 */
#include "bench/report_reader.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

namespace plist::bench {
namespace {

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Splits off the text before the next tab, or all of it; `rest` keeps what follows the tab.
std::string_view NextField(std::string_view& rest, bool& more) {
  // The flag tells an empty last field from the end of the line: after "a" and a tab it is true,
  // and the next call returns an empty field, which ParseFigure refuses.
  const std::size_t tab = rest.find('\t');
  more = tab != std::string_view::npos;
  const std::string_view field = rest.substr(0, tab);
  rest = more ? rest.substr(tab + 1) : std::string_view();
  return field;
}

// from_chars stops at the first character it cannot use, so 24.4x converts but ends short of the
// text and is refused.
template <class Number>
bool ParseWhole(std::string_view text, Number& number) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<Figure> ParseFigure(std::string_view field) {
  field = Trim(field);
  const std::size_t blank = field.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view unit = field.substr(blank + 1);
  Figure figure;
  // The finite check is needed because from_chars reads inf and nan. Two blanks before the unit
  // leave one in it, so that field is refused.
  if (!ParseWhole(field.substr(0, blank), figure.value) || !std::isfinite(figure.value) ||
      unit.empty() || unit.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  figure.unit = std::string(unit);
  return figure;
}

}  // namespace

std::optional<Result> ParseResultLine(std::string_view line) {
  bool more = false;
  const std::string_view nameField = NextField(line, more);
  const std::string_view name = Trim(nameField);
  // The test for an empty name comes first, as front() needs a field with a character in it.
  if (!more || name.empty() || nameField.front() == ' ') return std::nullopt;
  Result result;
  result.name = std::string(name);
  if (!ParseWhole(Trim(NextField(line, more)), result.iterations) || result.iterations < 1) {
    return std::nullopt;
  }
  while (more) {
    std::optional<Figure> figure = ParseFigure(NextField(line, more));
    if (!figure) return std::nullopt;
    result.figures.push_back(std::move(*figure));
  }
  if (result.figures.empty()) return std::nullopt;
  return result;
}

BenchRun ReadReport(std::string_view report) {
  BenchRun run;
  while (!report.empty()) {
    const std::size_t newline = report.find('\n');
    std::string_view line = report.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a report saved with CRLF line ends
    std::optional<Result> result = ParseResultLine(line);
    if (result) run.results.push_back(std::move(*result));
    report = newline == std::string_view::npos ? std::string_view() : report.substr(newline + 1);
  }
  return run;
}

}  // namespace plist::bench
