// The example package's test program (examples/ring_buffer) end to end: another package's
// tables run by the runner give the same report as the package's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program.h"

namespace {

using e2e::ProgramResult;

ProgramResult RunExample(const std::vector<std::string>& args) {
  return e2e::RunProgram(EXAMPLE_PROGRAM, args);
}

void ExpectMatches(const std::string& text, const std::string& pattern) {
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << "text:\n"
                                                           << text << "\npattern:\n"
                                                           << pattern;
}

const std::string kDuration = R"(\(\d+\.\d\ds\))";

TEST(ExampleRun, PlainRunPassesQuietly) {
  ProgramResult result = RunExample({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "PASS\n");
}

// The verbose lines of one test or example that passed.
std::string Passed(const std::string& name) {
  return "=== RUN   " + name + "\n--- PASS: " + name + " " + kDuration + "\n";
}

TEST(ExampleRun, VerboseRunShowsTestsThenExampleWithTheirLogs) {
  ProgramResult result = RunExample({"-test.v"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string log = R"(\tring_buffer_test\.cc:\d+: )";
  // The table's rows are sub-tests, each block inside the parent's.
  const std::string table = "TestFullBufferDropsOldest";
  std::string runs = "=== RUN   " + table + "\n";
  std::string blocks = "--- PASS: " + table + " " + kDuration + "\n";
  for (const auto& [row, holds] : {std::pair{"under_capacity", "1 2"},
                                   {"at_capacity", "1 2 3"},
                                   {"past_capacity", "3 4 5"},
                                   {"capacity_one", "4"}}) {
    runs += "=== RUN   " + table + "/" + row + "\n";
    blocks += "    --- PASS: " + table + "/" + row + " " + kDuration + "\n    " + log +
              "holds \\[" + holds + "\\]\n";
  }
  ExpectMatches(result.out, Passed("TestFirstInFirstOut") + log + "holds \\[1 2 3\\]\n" + runs +
                                blocks + Passed("TestAgainstDeque") + Passed("ExampleRingBuffer") +
                                "PASS\n");
}

// A row of the table runs alone under the pattern's second element.
TEST(ExampleRun, ARowOfTheTableRunsAlone) {
  ProgramResult result = RunExample({"-test.run=Oldest/past", "-test.v"});
  EXPECT_EQ(result.status, 0);
  ExpectMatches(result.out,
                "=== RUN   TestFullBufferDropsOldest\n"
                "=== RUN   TestFullBufferDropsOldest/past_capacity\n"
                "--- PASS: TestFullBufferDropsOldest " +
                    kDuration +
                    "\n"
                    "    --- PASS: TestFullBufferDropsOldest/past_capacity " +
                    kDuration + "\n    \\tring_buffer_test\\.cc:\\d+: holds \\[3 4 5\\]\nPASS\n");
}

TEST(ExampleRun, ListNamesTheTablesInOrder) {
  ProgramResult result = RunExample({"-test.list=."});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "TestFirstInFirstOut\nTestFullBufferDropsOldest\nTestAgainstDeque\n"
            "BenchmarkPushPop\nBenchmarkPushFull\nBenchmarkValues\nExampleRingBuffer\n");
}

TEST(ExampleBenchmarks, HeaderCarriesTheImportPathAndEachPassItsLine) {
  ProgramResult result = RunExample(
      {"-test.run=^$", "-test.bench=.", "-test.benchtime=10ms", "-test.benchmem", "-test.cpu=1,2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // N, the time per iteration, and no allocation: the buffer's array comes once per call.
  const std::string figures = R"( *\t *\d+\t *[0-9.]+ ns/op\t {7}0 B/op\t {7}0 allocs/op\n)";
  // The message block of a pass: the first call's line for N = 1, then at most nine more.
  const std::string messages = R"(\tring_buffer_test\.cc:\d+: N 1 sum 0\n(?:\t.*\n){0,9})";
  std::string pattern = "os: linux\narch: amd64\npkg: example\\.com/ring_buffer\n";
  for (std::string name : {"BenchmarkPushPop", "BenchmarkPushPop-2"}) {
    pattern += name + figures + "--- BENCH: " + name + "\n" + messages;
  }
  for (std::string name : {"BenchmarkPushFull", "BenchmarkPushFull-2"}) pattern += name + figures;
  // The copy of 1024 values, its 8192 bytes a throughput; the filling of the buffer, with the
  // timer stopped, is not among its allocations.
  for (std::string name : {"BenchmarkValues", "BenchmarkValues-2"}) {
    pattern +=
        name + R"( *\t *\d+\t *[0-9.]+ ns/op\t *[0-9.]+ MB/s\t {4}8192 B/op\t {7}1 allocs/op\n)";
  }
  ExpectMatches(result.out, pattern + "PASS\n");
}

// Each message of BenchmarkPushPop logs N and the sum of 0..N-1 that the loop popped back: the
// count the runner handed out is the count the benchmark ran, one call after another, growing.
TEST(ExampleBenchmarks, MessagesFollowTheIterationCounts) {
  ProgramResult result =
      RunExample({"-test.run=^$", "-test.bench=PushPop", "-test.benchtime=10ms", "-test.cpu=1"});
  std::regex message(R"(: N (\d+) sum (\d+)$)");
  std::istringstream lines(result.out);
  std::vector<std::int64_t> counts;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, message)) continue;
    std::int64_t n = std::stoll(match[1]);
    EXPECT_EQ(std::stoll(match[2]), n * (n - 1) / 2) << line;
    counts.push_back(n);
  }
  ASSERT_GE(counts.size(), 2u) << result.out;
  EXPECT_EQ(counts.front(), 1);
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]);
}

}  // namespace
