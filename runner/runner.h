// The unit-test and benchmark runner.
//
// A test program hands the runner its tables and the command line; the runner selects and runs
// the tests, then the examples, then, when every test passed and benchmarks are selected, the
// benchmarks, writes the report on standard output and its warnings and errors on standard
// error, and returns the exit status:
//
//   0  every selected test and benchmark passed (also when nothing was selected); a listing
//   1  a test or benchmark failed; an invalid pattern; an invalid processor list
//   2  a command-line error or -h; -test.parallel below 1; -test.coverprofile; shard variables
//      that cannot be honoured, or a shard status or premature-exit file that cannot be made;
//      an unhandled failure or the time limit; a diagnostic file, the JUnit file or the event
//      stream that cannot be written
//
// Under a tool that runs test programs (Bazel and the CI servers that follow it), the runner
// also reads the tool's environment variables: TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (run only
// this shard's share), TEST_SHARD_STATUS_FILE, XML_OUTPUT_FILE (a JUnit XML report),
// TESTBRIDGE_TEST_ONLY (the -test.run pattern when the command line gives none),
// TEST_PREMATURE_EXIT_FILE and TEST_UNDECLARED_OUTPUTS_DIR (the default -test.outputdir). With
// PLIST_TEST_EVENTS, its own, it also writes the run's events to that file as JSON Lines, from
// which the report can be rebuilt byte for byte (docs/report.md).
//
//   const plist::runner::TestRow kTests[] = {{"TestThing", TestThing}};
//   int main(int argc, char** argv) {
//     plist::runner::RunAndExit({.tests = kTests, .importPath = "example.com/thing"}, argc, argv);
//   }
//
// Each test, and each call of a benchmark, runs on a thread of its own that the runner starts
// and joins, one at a time.
#ifndef PLIST_RUNNER_RUNNER_H_
#define PLIST_RUNNER_RUNNER_H_

#if __cplusplus < 202002L
#error "<plist/runner/runner.h> needs C++20 or later: compile with -std=c++20"
#else

#include <span>
#include <string_view>

#include <plist/runner/context.h>

namespace plist::runner {

struct TestRow {
  std::string_view name;
  void (*function)(TestContext&);
};

struct BenchmarkRow {
  std::string_view name;
  void (*function)(BenchmarkContext&);
};

// An example prints to standard output; it passes when what it printed, with white space trimmed
// at both ends, equals `output` (line by line in any order when `unordered`).
struct ExampleRow {
  std::string_view name;
  void (*function)();
  std::string_view output;
  bool unordered = false;
};

// Every field may be left out of a designated initializer: a table left out is empty.
struct Suite {
  std::span<const TestRow> tests = {};
  std::span<const BenchmarkRow> benchmarks = {};
  std::span<const ExampleRow> examples = {};
  // Shown in the benchmark header; left out when empty.
  std::string_view importPath = {};
};

// Runs `suite` as the command line asks and returns the exit status (see the file comment), for
// a caller that has more to do before the program ends.
int Run(const Suite& suite, int argc, const char* const* argv);

// Runs `suite` as Run does and ends the program with the status: standard output and standard
// error are flushed, then the program exits with _Exit, so that nothing of it runs after the
// report, no static destructor or exit handler either. The ending of every test program.
[[noreturn]] void RunAndExit(const Suite& suite, int argc, const char* const* argv);

}  // namespace plist::runner

#endif  // C++20
#endif  // PLIST_RUNNER_RUNNER_H_
