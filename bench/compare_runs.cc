// compare_runs: the change of each benchmark between two saved runs of a test program, with its
// spread and its significance, so that a change can be told from noise.
//
//   compare_runs BEFORE AFTER [UNIT]
//
// BEFORE and AFTER are files holding the report of a benchmark run, best with -test.count=5 or
// more (priority_queue_test -test.run=TestPQ -test.bench=. -test.count=10 >before.txt), or its
// event stream (PLIST_TEST_EVENTS=before.jsonl), each told by what it holds; UNIT is the figure
// compared, "ns/op" unless given ("B/op", "allocs/op", "MB/s", a unit of the benchmarks' own).
// Prints comparison.h's table on standard output and exits 0; exits 1 after a message on
// standard error when a file cannot be read, is an event stream that does not read, or holds no
// result with that unit, and 2 after the usage line for other arguments.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "bench/comparison.h"
#include "bench/event_reader.h"

namespace {

constexpr const char kUsage[] = "usage: compare_runs BEFORE AFTER [UNIT]\n";

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::move(text).str();
}

// The run that `path` holds: an event stream or a report, chosen by what the text starts with.
std::optional<plist::bench::BenchRun> ReadRun(const char* path, std::string_view unit) {
  const std::optional<std::string> text = ReadFile(path);
  if (!text) {
    std::cerr << "compare_runs: cannot read " << path << "\n";
    return std::nullopt;
  }
  plist::bench::SavedRun saved = plist::bench::ReadSavedRun(*text);
  if (!saved.error.empty()) {
    std::cerr << "compare_runs: " << path << ": " << saved.error << "\n";
    return std::nullopt;
  }
  plist::bench::BenchRun run = std::move(saved.run);
  if (plist::bench::Collect(run, unit).empty()) {
    std::cerr << "compare_runs: " << path << " holds no benchmark result with " << unit << "\n";
    return std::nullopt;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]).empty())) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string_view unit = argc == 4 ? argv[3] : "ns/op";
  const std::optional<plist::bench::BenchRun> before = ReadRun(argv[1], unit);
  const std::optional<plist::bench::BenchRun> after = ReadRun(argv[2], unit);
  if (!before || !after) return 1;
  const std::string table =
      plist::bench::FormatComparison(plist::bench::Compare(*before, *after, unit), unit);
  std::cout << table << std::flush;
  return std::cout ? 0 : 1;
}
