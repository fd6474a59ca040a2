#include "runner/listeners/report.h"

#include "runner/core/bench_math.h"

namespace plist::runner {

std::string RunLine(std::string_view name) { return "=== RUN   " + std::string(name) + "\n"; }

std::string BenchmarkBlock(std::string_view verdict, std::string_view name,
                           std::string_view messages) {
  return "--- " + std::string(verdict) + ": " + std::string(name) + "\n" + std::string(messages);
}

std::string BenchmarkHeader(std::string_view importPath) {
  std::string header = "os: linux\narch: amd64\n";
  if (!importPath.empty()) header += "pkg: " + std::string(importPath) + "\n";
  return header;
}

std::string NameColumn(std::string_view name, std::size_t width) {
  return std::string(name) + std::string(width > name.size() ? width - name.size() : 0, ' ') + "\t";
}

std::string ExampleMismatch(std::string_view got, std::string_view want) {
  return "got:\n" + std::string(got) + "\nwant:\n" + std::string(want) + "\n";
}

void Report::NamesListed(const std::vector<std::string_view>& names) {
  std::string listing;
  for (std::string_view name : names) listing.append(name).push_back('\n');
  out_.Write(listing);
}

void Report::TaskStarted(TaskKind, std::string_view name) {
  if (verbose_) out_.Write(RunLine(name));
}

void Report::TaskEnded(const TaskEnd& end) {
  if (end.failed) {
    out_.Write(ReportLine("FAIL", end.name, end.elapsed) + std::string(end.messages));
  } else if (verbose_) {
    out_.Write(ReportLine("PASS", end.name, end.elapsed) + std::string(end.messages));
  }
}

void Report::BenchmarkProbed(const ProbeEnd& end) {
  if (end.failed) {
    out_.Write(BenchmarkBlock("FAIL", end.name, end.messages));
  } else if (end.onlyCall) {
    if (verbose_ && !end.messages.empty()) {
      out_.Write(BenchmarkBlock("BENCH", end.name, TrimMessages(end.messages)));
    }
  } else if (!headerWritten_) {
    // Once per process, before the first benchmark that gets past its first call.
    headerWritten_ = true;
    out_.Write(BenchmarkHeader(importPath_));
  }
}

void Report::BenchmarkPassStarted(std::string_view name) { out_.Write(NameColumn(name, width_)); }

void Report::BenchmarkPassEnded(const PassEnd& end) {
  if (end.failed) {
    out_.Write(BenchmarkBlock("FAIL", end.name, end.messages));
    return;
  }
  std::string text = ResultLine(end.n, end.elapsed, end.memory) + "\n";
  if (!end.messages.empty()) text += BenchmarkBlock("BENCH", end.name, TrimMessages(end.messages));
  out_.Write(text);
}

void Report::RunBroken(std::string_view message) { errors_.Write(std::string(message) + "\n"); }

void Report::RunEnded(bool passed) { out_.Write(passed ? "PASS\n" : "FAIL\n"); }

}  // namespace plist::runner
