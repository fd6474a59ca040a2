#include "runner/listeners/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runner/core/events.h"
#include "runner/core/output.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;

// What a pipe holds once its writing end is closed.
std::string drained(int ends[2]) {
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(ends[0]);
  return text;
}

// What a report writes for the events that `emit` gives it, read back from a pipe; what it
// writes for standard error goes to `errors` when given.
std::string Rendered(bool verbose, std::string_view importPath,
                     const std::function<void(Report&)>& emit, std::string* errors = nullptr) {
  int ends[2];
  int errorEnds[2];
  if (pipe(ends) != 0) return "pipe failed";
  if (pipe(errorEnds) != 0) return "pipe failed";
  {
    OutputStream out(ends[1], "the report");
    OutputStream errorStream(errorEnds[1], "standard error");
    Report report(out, errorStream, verbose, importPath);
    emit(report);
  }
  std::string written = drained(errorEnds);
  if (errors != nullptr) *errors = written;
  return drained(ends);
}

TEST(ReportLines, Formats) {
  EXPECT_EQ(RunLine("TestX"), "=== RUN   TestX\n");
  EXPECT_EQ(BenchmarkBlock("BENCH", "BenchmarkX-8", "\tx.cc:1: 1\n"),
            "--- BENCH: BenchmarkX-8\n\tx.cc:1: 1\n");
  EXPECT_EQ(BenchmarkHeader(""), "os: linux\narch: amd64\n");
  EXPECT_EQ(BenchmarkHeader("example.com/p"), "os: linux\narch: amd64\npkg: example.com/p\n");
  EXPECT_EQ(NameColumn("BenchmarkPQ-8", 19), "BenchmarkPQ-8      \t");
  EXPECT_EQ(NameColumn("BenchmarkLongerThanWidth", 4), "BenchmarkLongerThanWidth\t");
  EXPECT_EQ(ExampleMismatch("nope", "yes"), "got:\nnope\nwant:\nyes\n");
}

TEST(ReportStreams, PlainRunShowsOnlyFailures) {
  EXPECT_EQ(Rendered(false, "",
                     [](Report& report) {
                       report.TaskStarted(TaskKind::kTest, "TestA");
                       report.TaskEnded({TaskKind::kTest, "TestA", false, 0ns, "\ta.cc:1: x\n"});
                       report.TaskStarted(TaskKind::kTest, "TestB");
                       report.TaskEnded({TaskKind::kTest, "TestB", true, 10ms, "\tb.cc:2: y\n"});
                       report.TaskStarted(TaskKind::kExample, "ExampleC");
                       report.TaskEnded(
                           {TaskKind::kExample, "ExampleC", true, 0ns, ExampleMismatch("a", "b")});
                       report.RunEnded(false);
                     }),
            "--- FAIL: TestB (0.01s)\n\tb.cc:2: y\n"
            "--- FAIL: ExampleC (0.00s)\ngot:\na\nwant:\nb\n"
            "FAIL\n");
}

TEST(ReportStreams, VerboseRunShowsRunAndPassLinesWithMessages) {
  EXPECT_EQ(Rendered(true, "",
                     [](Report& report) {
                       report.TaskStarted(TaskKind::kTest, "TestA");
                       report.TaskEnded({TaskKind::kTest, "TestA", false, 0ns, "\ta.cc:1: x\n"});
                       report.RunEnded(true);
                     }),
            "=== RUN   TestA\n--- PASS: TestA (0.00s)\n\ta.cc:1: x\nPASS\n");
}

// The benchmark events of a run with a first call, two passes and a probe of a second
// benchmark, in a verbose run.
TEST(ReportStreams, BenchmarksWriteHeaderOnceColumnsResultsAndBlocks) {
  EXPECT_EQ(Rendered(true, "example.com/p",
                     [](Report& report) {
                       report.BenchmarksStarted(15);
                       report.BenchmarkProbed({"BenchmarkA", false, false, "\ta.cc:1: 1\n"});
                       report.BenchmarkPassStarted("BenchmarkA");
                       report.BenchmarkPassEnded(
                           {"BenchmarkA", false, 100, 5000ns, std::nullopt, "\ta.cc:1: 1\n"});
                       report.BenchmarkProbed({"BenchmarkA", false, false, ""});
                       report.BenchmarkPassStarted("BenchmarkA-2");
                       report.BenchmarkPassEnded(
                           {"BenchmarkA-2", true, 1, 0ns, std::nullopt, "\ta.cc:2: no\n"});
                       report.BenchmarkProbed({"BenchmarkB", true, false, "\tb.cc:3: first\n"});
                       report.BenchmarkProbed({"BenchmarkC", false, true, "\tc.cc:4: probe\n"});
                       report.BenchmarkProbed({"BenchmarkD", false, true, ""});
                       report.RunEnded(true);
                     }),
            "os: linux\narch: amd64\npkg: example.com/p\n"
            "BenchmarkA     \t     100\t        50.0 ns/op\n"
            "--- BENCH: BenchmarkA\n\ta.cc:1: 1\n"
            "BenchmarkA-2   \t--- FAIL: BenchmarkA-2\n\ta.cc:2: no\n"
            "--- FAIL: BenchmarkB\n\tb.cc:3: first\n"
            "--- BENCH: BenchmarkC\n\tc.cc:4: probe\n"
            "PASS\n");
}

// The listing on standard output in one piece; the warning and a broken run's message on
// standard error, never in the report.
TEST(ReportStreams, ListingOnOutputWarningsAndBreaksOnErrors) {
  std::string errors;
  EXPECT_EQ(Rendered(
                false, "",
                [](Report& report) {
                  report.NamesListed({"TestA", "BenchmarkB", "ExampleC"});
                  report.NamesListed({});
                },
                &errors),
            "TestA\nBenchmarkB\nExampleC\n");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Rendered(
                true, "",
                [](Report& report) {
                  report.NothingToRun();
                  report.RunBroken("testing: cannot capture the output of ExampleA");
                },
                &errors),
            "");
  EXPECT_EQ(errors,
            "testing: warning: no tests to run\n"
            "testing: cannot capture the output of ExampleA\n");
}

}  // namespace
}  // namespace plist::runner
