// The report: the listener that writes what a user reads on standard output, and the run's
// warnings and errors on standard error.
//
// Each line format is a pure function below, so that the report's bytes can be checked case by
// case; Report only decides which of them an event writes. A test's block (its report line and
// its messages) is written in one piece, so blocks never interleave.
#ifndef PLIST_RUNNER_LISTENERS_REPORT_H_
#define PLIST_RUNNER_LISTENERS_REPORT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runner/core/events.h"
#include "runner/core/output.h"
#include "runner/listeners/report_line.h"  // ReportLine: the verdict line of a test or an example

namespace plist::runner {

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
