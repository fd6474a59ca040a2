// The report: the listener that writes what a user reads on standard output, and the run's
// warnings and errors on standard error.
//
// Each line format is a pure function below, so that the report's bytes can be checked case by
// case; Report only decides which of them an event writes. Every format of the report is here,
// the report line that the crash path writes too. A test's block (its report line and its
// messages, its sub-tests' blocks among them) is written in one piece, so blocks never
// interleave, parallel tests' neither.
#ifndef PLIST_RUNNER_LISTENERS_REPORT_H_
#define PLIST_RUNNER_LISTENERS_REPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
// "=== PAUSE <name>\n" and "=== CONT  <name>\n": a parallel test pauses and resumes.
std::string PauseLine(std::string_view name);
std::string ContinueLine(std::string_view name);

// A sub-test's block, to stand among its parent's messages `at` bytes into them.
struct NestedBlock {
  std::size_t at = 0;
  std::string block;
};

// The block of a test: its report line (ReportLine), then its messages with the blocks of its
// sub-tests, each where it ended among them (in the order given, which is the order they ended)
// and every line of it indented by four blanks. A sub-test's own block holds its sub-tests the
// same way, so that each level of nesting adds four blanks:
//
//   --- FAIL: TestA (0.00s)
//       --- FAIL: TestA/first (0.00s)
//       	a_test.cc:9: got 2
//   	a_test.cc:12: after the sub-test
std::string TestBlock(std::string_view verdict, std::string_view name,
                      std::chrono::nanoseconds elapsed, std::string_view messages,
                      std::span<const NestedBlock> nested = {});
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

// The report of a run. Every piece of it goes out through Emit, tagged with the test, example or
// benchmark pass it belongs to, so that a listener that needs the report's text as well (the
// event stream) derives from Report and takes it there, with no event of its own to forward.
class Report : public Listener {
 public:
  // The report goes to `out`; the warnings and the errors that break a run go to `errors`.
  Report(OutputStream& out, OutputStream& errors, bool verbose, std::string_view importPath)
      : out_(&out), errors_(&errors), verbose_(verbose), importPath_(importPath) {}

  // A name a line, written at once.
  void NamesListed(const std::vector<std::string_view>& names) override;
  void TaskStarted(TaskKind kind, std::string_view name) override;
  // A top-level test's block is written when it ends, whole; a sub-test's waits in its parent's,
  // shown when it failed, or under -test.v.
  void TaskEnded(const TaskEnd& end) override;
  void TaskPaused(std::string_view name) override;
  void TaskResumed(std::string_view name) override;
  void BenchmarkProbed(const ProbeEnd& end) override;
  void BenchmarkFirstCallFailed(const FirstCallFailure& failure) override;
  // A parent's own failure block, or, when it passed, its messages' block; nothing without any.
  void BenchmarkParentEnded(const ParentEnd& end) override;
  // Writes the benchmark header, once per process, before the first series.
  void BenchmarkSeriesStarted(std::string_view name) override;
  void BenchmarksStarted(std::size_t columnWidth) override { width_ = columnWidth; }
  void BenchmarkColumnWidened(std::size_t columnWidth) override { width_ = columnWidth; }
  void BenchmarkPassStarted(std::string_view name) override;
  void BenchmarkPassEnded(const PassEnd& end) override;
  void NothingToRun() override {
    if (errors_ != nullptr) errors_->Write(kNothingToRunWarning);
  }
  void RunBroken(std::string_view message) override;
  void RunEnded(bool passed) override;

 protected:
  // For a listener that takes the report through Emit: no stream of its own, and the warnings
  // for standard error left to the run's report.
  Report(bool verbose, std::string_view importPath) : verbose_(verbose), importPath_(importPath) {}
  // Writes `text`, a piece of the report that belongs to `test` (empty for the header, the
  // listing and the last line), to the report's stream.
  virtual void Emit(std::string_view text, std::string_view test);

 private:
  OutputStream* const out_ = nullptr;
  OutputStream* const errors_ = nullptr;
  const bool verbose_;
  const std::string_view importPath_;
  bool headerWritten_ = false;
  std::size_t width_ = 0;
  // The blocks of the sub-tests that ended, by the full name of the test that runs them.
  std::unordered_map<std::string, std::vector<NestedBlock>> nested_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_REPORT_H_
