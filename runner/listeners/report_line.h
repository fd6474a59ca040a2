// The report line of a test or an example: "--- VERDICT: NAME (X.XXs)\n".
//
//   plist::runner::ReportLine("FAIL", "TestPList", 12'345'678ns)
//       // "--- FAIL: TestPList (0.01s)\n"
//
// The seconds are the elapsed time as a double, written as "%.2f" writes it: the exact binary
// value rounded to two decimals, a tie to the even neighbour. WriteReportLine makes the same
// bytes without the heap, for the crash path, which writes the running test's failure line from
// inside a signal handler.
#ifndef PLIST_RUNNER_LISTENERS_REPORT_LINE_H_
#define PLIST_RUNNER_LISTENERS_REPORT_LINE_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace plist::runner {

// The longest text the seconds of a report line take, "-9223372036.85s" (the seconds and "s").
inline constexpr std::size_t kMaxSecondsLength = 15;

// Writes the line for `verdict` ("PASS" or "FAIL"), `name` and `elapsed` into out[0, capacity)
// and returns the length of the whole line, which is more than `capacity` when the line was cut
// short. Writes no terminating zero. Async-signal-safe: no heap, no locks, no locale.
std::size_t WriteReportLine(char* out, std::size_t capacity, std::string_view verdict,
                            std::string_view name, std::chrono::nanoseconds elapsed) noexcept;

// The same line as a string.
std::string ReportLine(std::string_view verdict, std::string_view name,
                       std::chrono::nanoseconds elapsed);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_REPORT_LINE_H_
