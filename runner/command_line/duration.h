// Durations as text: the form of the duration options and of times in the report.
//
//   plist::runner::ParseDuration("1m30s")                         // 90 s
//   plist::runner::ParseDuration("1.5us")                         // 1500 ns
//   plist::runner::FormatDuration(std::chrono::seconds(90))       // "1m30s"
//   plist::runner::FormatDuration(std::chrono::milliseconds(50))  // "50ms"
//
// A duration is a signed count of nanoseconds in 64 bits. Every value FormatDuration prints
// parses back to the same value.
#ifndef PLIST_RUNNER_COMMAND_LINE_DURATION_H_
#define PLIST_RUNNER_COMMAND_LINE_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "runner/command_line/expected.h"

namespace plist::runner {

// Parses an optional sign ("+" or "-") then one or more decimal numbers, each with an optional
// fraction ("1.5", ".5", "1.") and a unit out of ns, us, ms, s, m, h: "1h2m3.5s". "0" alone needs
// no unit. Fractions are exact to the nanosecond (digits below it are cut off). Fails with a
// short reason that does not repeat the text: "invalid duration", "missing unit in duration",
// "unknown unit \"x\" in duration" or "duration out of range".
Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The canonical text of `duration`: "0s"; below one second in the largest of ns, us, ms that
// keeps the number at least 1 ("1.5us", "50ms"); else hours, minutes and seconds, larger units
// only when nonzero, minutes always after hours ("1h0m0.5s", "1m30s", "10s"). Fractions have no
// trailing zeros; a negative value starts with "-".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_DURATION_H_
