// The report: the listener that writes what a user reads on standard output, and the run's
// warnings and errors on standard error.
//
// Each line format is a pure function below, so that the report's bytes can be checked case by
// case; Report only decides which of them an event writes. Every format of the report is here,
// the report line that the crash path writes too. A test's block (its report line and its
// messages) is written in one piece, so blocks never interleave.
#ifndef PLIST_RUNNER_LISTENERS_REPORT_H_
#define PLIST_RUNNER_LISTENERS_REPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/core/bench_math.h"
#include "runner/core/events.h"
#include "runner/core/output.h"

namespace plist::runner {

// The report line of a test or an example: "--- VERDICT: NAME (X.XXs)\n".
//
//   plist::runner::ReportLine("FAIL", "TestPList", 12'345'678ns)
//       // "--- FAIL: TestPList (0.01s)\n"
//
// The seconds are the elapsed time as a double, written as "%.2f" writes it: the exact binary
// value rounded to two decimals, a tie to the even neighbour. WriteReportLine makes the same
// bytes without the heap, for the crash path, which writes the running test's failure line from
// inside a signal handler.
//
// The longest text the seconds of a report line take, "-9223372036.85s" (the seconds and "s").
inline constexpr std::size_t kMaxSecondsLength = 15;

// Writes the line for `verdict` ("PASS", "FAIL" or "SKIP"), `name` and `elapsed` into out[0,
// capacity) and returns the length of the whole line, which is more than `capacity` when the line
// was cut short. Writes no terminating zero. Async-signal-safe: no heap, no locks, no locale.
std::size_t WriteReportLine(char* out, std::size_t capacity, std::string_view verdict,
                            std::string_view name, std::chrono::nanoseconds elapsed) noexcept;

// The same line as a string.
std::string ReportLine(std::string_view verdict, std::string_view name,
                       std::chrono::nanoseconds elapsed);

// The result of `n` iterations (n >= 1) that took `time`: n in 8 columns, a tab, the time per
// iteration ("%10d ns/op", or with one decimal in 12 columns below 100 ns, two in 13 below
// 10 ns); with bytes per iteration declared and a time above 0, a tab and the throughput as
// "%8.2f MB/s" (millions of bytes a second); with memory figures, a tab and
// "%8d B/op\t%8d allocs/op" per iteration; then for each metric a tab and "%8.2f %s" with its
// value and unit. No trailing newline.
std::string ResultLine(std::int64_t n, std::chrono::nanoseconds time,
                       std::optional<MemoryFigures> memory, std::int64_t bytesPerIteration = 0,
                       std::span<const BenchmarkMetric> metrics = {});

// The throughput of `n` iterations of `bytesPerIteration` bytes that took `time`, in millions
// of bytes a second, as the result line shows it; nothing without declared bytes or time.
std::optional<double> MegabytesPerSecond(std::int64_t bytesPerIteration, std::int64_t n,
                                         std::chrono::nanoseconds time);

// `messages` cut just before its tenth newline, with "\n\t... [output truncated]\n" appended;
// unchanged when it holds fewer than ten newlines.
std::string TrimMessages(std::string_view messages);

// "=== RUN   <name>\n".
std::string RunLine(std::string_view name);
// "--- <verdict>: <name>\n" then `messages`: the blocks of benchmarks, which carry no time.
std::string BenchmarkBlock(std::string_view verdict, std::string_view name,
                           std::string_view messages);
// The benchmark header: the system, the architecture and, unless empty, the import path.
std::string BenchmarkHeader(std::string_view importPath);
// `name` left-justified in `width` columns, then a tab: shown while the benchmark runs.
std::string NameColumn(std::string_view name, std::size_t width);
// What a failed example shows beneath its report line.
std::string ExampleMismatch(std::string_view got, std::string_view want);

// "testing: warning: no tests to run\n", for standard error.
inline constexpr std::string_view kNothingToRunWarning = "testing: warning: no tests to run\n";

class Report final : public Listener {
 public:
  // The report goes to `out`; the warnings and the errors that break a run go to `errors`.
  Report(OutputStream& out, OutputStream& errors, bool verbose, std::string_view importPath)
      : out_(out), errors_(errors), verbose_(verbose), importPath_(importPath) {}

  // A name a line, written at once.
  void NamesListed(const std::vector<std::string_view>& names) override;
  void TaskStarted(TaskKind kind, std::string_view name) override;
  void TaskEnded(const TaskEnd& end) override;
  void BenchmarkProbed(const ProbeEnd& end) override;
  void BenchmarkFirstCallFailed(const FirstCallFailure& failure) override;
  // Writes the benchmark header, once per process, before the first series.
  void BenchmarkSeriesStarted(std::string_view name) override;
  void BenchmarksStarted(std::size_t columnWidth) override { width_ = columnWidth; }
  void BenchmarkPassStarted(std::string_view name) override;
  void BenchmarkPassEnded(const PassEnd& end) override;
  void NothingToRun() override { errors_.Write(kNothingToRunWarning); }
  void RunBroken(std::string_view message) override;
  void RunEnded(bool passed) override;

 private:
  OutputStream& out_;
  OutputStream& errors_;
  const bool verbose_;
  const std::string_view importPath_;
  bool headerWritten_ = false;
  std::size_t width_ = 0;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_REPORT_H_
