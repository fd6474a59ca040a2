// The test program's command line end to end: status, standard output and standard error.
#include <gtest/gtest.h>
#include <sched.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "runner/command_line/options.h"

namespace {

using e2e::ProgramResult;
using e2e::RunProgram;

ProgramResult RunSuite(const std::vector<std::string>& args) {
  return RunProgram(TEST_PROGRAM, args);
}

int AvailableProcessors() {
  cpu_set_t mask;
  sched_getaffinity(0, sizeof mask, &mask);
  return CPU_COUNT(&mask);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

const std::string kDuration = R"(\(\d+\.\d\ds\))";
const std::string kFile = "priority_queue_test.cc";

// The failure blocks of the three reporting tests, as one pattern.
std::string FailureBlocks() {
  return "--- FAIL: TestPList " + kDuration + "\n" +        //
         "\t" + kFile + ":20: (\\d-){9}\\d\n" +             //
         "\t" + kFile + ":28: (\\d-){6}11(-\\d){4}\n" +     //
         "--- FAIL: TestAvl " + kDuration + "\n" +          //
         "\t" + kFile + ":81: \\[1 2 3 4 5 6 8 9\\] 1\n" +  //
         "\t" + kFile + ":85: Floor 9\n" +                  //
         "--- FAIL: TestHeap " + kDuration + "\n" +         //
         "\t" + kFile + ":101: \\d{1,3} true\n" +           //
         "\t" + kFile + ":102: \\[\\d{1,3}( \\d{1,3}){9}\\]\n";
}

void ExpectMatches(const std::string& text, const std::string& pattern) {
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << "text:\n"
                                                           << text << "\npattern:\n"
                                                           << pattern;
}

TEST(SuiteRun, PlainRunReportsTheThreeReportingTestsAndFails) {
  ProgramResult result = RunSuite({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  ExpectMatches(result.out, FailureBlocks() + "FAIL\n");
}

TEST(SuiteRun, MessagesHoldWhatTheTestsBuilt) {
  std::vector<std::string> lines = Lines(RunSuite({}).out);
  ASSERT_EQ(lines.size(), 10u);
  // The second list is the first with 11 after its sixth value.
  std::string first = lines[1].substr(lines[1].find(": ") + 2);
  std::string second = lines[2].substr(lines[2].find(": ") + 2);
  EXPECT_EQ(second, first.substr(0, 11) + "-11" + first.substr(11));

  // The heap's array keeps every value at least its parent, and its top is the smallest.
  std::string top = lines[7].substr(lines[7].find(": ") + 2);
  std::string array = lines[8].substr(lines[8].find(": [") + 3);
  std::vector<int> heap;
  std::istringstream values(array);
  for (int value; values >> value;) heap.push_back(value);
  ASSERT_EQ(heap.size(), 10u);
  for (std::size_t i = 1; i < heap.size(); ++i) EXPECT_GE(heap[i], heap[(i - 1) / 2]) << array;
  EXPECT_EQ(top, std::to_string(heap[0]) + " true");
}

TEST(SuiteRun, VerboseRunAddsRunAndPassLines) {
  ProgramResult result = RunSuite({"-test.v"});
  EXPECT_EQ(result.status, 1);
  std::string blocks = FailureBlocks();
  std::string pattern =
      "=== RUN   TestPList\n" + blocks.substr(0, blocks.find("--- FAIL: TestAvl")) +
      "=== RUN   TestPQ\n--- PASS: TestPQ " + kDuration + "\n" + "=== RUN   TestAvl\n" +
      blocks.substr(blocks.find("--- FAIL: TestAvl"),
                    blocks.find("--- FAIL: TestHeap") - blocks.find("--- FAIL: TestAvl")) +
      "=== RUN   TestHeap\n" + blocks.substr(blocks.find("--- FAIL: TestHeap")) + "FAIL\n";
  ExpectMatches(result.out, pattern);
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;  // a pattern for the whole of standard output
  std::string err;  // a pattern for the whole of standard error
};

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, GivesItsStatusAndOutput) {
  const Case& c = GetParam();
  ProgramResult result = RunSuite(c.args);
  EXPECT_EQ(result.status, c.status);
  ExpectMatches(result.out, c.out);
  ExpectMatches(result.err, c.err);
}

const std::string kUsage =
    R"(Usage of [^\n]*priority_queue_test:\n(  -[^\n]*\n    \t[^\n]*\n){23})";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        Case{"OnlyThePassingTest", {"-test.run=TestPQ"}, 0, "PASS\n", ""},
        Case{"OnlyThePassingTestVerbose",
             {"-test.run=TestPQ", "-test.v"},
             0,
             "=== RUN   TestPQ\n--- PASS: TestPQ " + kDuration + "\nPASS\n",
             ""},
        Case{"ValueAsNextArgumentAndDoubleDash",
             {"--test.run", "TestPQ", "--test.v=true"},
             0,
             "=== RUN   TestPQ\n--- PASS: TestPQ " + kDuration + "\nPASS\n",
             ""},
        Case{"NonOptionEndsTheOptions", {"-test.run=TestPQ", "extra", "-test.v"}, 0, "PASS\n", ""},
        Case{"NoTestMatches",
             {"-test.run=Nothing"},
             0,
             "PASS\n",
             "testing: warning: no tests to run\n"},
        Case{"BenchmarksWaitForPassingTests", {"-test.bench=."}, 1, FailureBlocks() + "FAIL\n", ""},
        Case{"CountRepeatsTheTests",
             {"-test.count=2"},
             1,
             FailureBlocks() + FailureBlocks() + "FAIL\n",
             ""},
        Case{"FailFastStopsAfterTheFirstFailure",
             {"-test.failfast"},
             1,
             FailureBlocks().substr(0, FailureBlocks().find("--- FAIL: TestAvl")) + "FAIL\n",
             ""},
        Case{"ListEverything",
             {"-test.list=."},
             0,
             "TestPList\nTestPQ\nTestAvl\nTestHeap\nBenchmarkPQ\nBenchmarkPList\n",
             ""},
        Case{"ListByPattern", {"-test.list=Heap"}, 0, "TestHeap\n", ""},
        Case{"ListWithInvalidPattern",
             {"-test.list=("},
             1,
             "",
             R"(testing: invalid regexp in -test\.list \("\("\): missing \): \(\n)"},
        Case{"ParallelMustBePositive",
             {"-test.parallel=0"},
             2,
             "",
             "testing: -parallel can only be given a positive integer\n" + kUsage},
        Case{"CpuZero", {"-test.cpu=0"}, 1, "", "testing: invalid value \"0\" for -test.cpu\n"},
        Case{"CpuNotANumber",
             {"-test.cpu=1,x"},
             1,
             "",
             "testing: invalid value \"x\" for -test.cpu\n"},
        Case{"CpuListSkipsEmptyPieces",
             {"-test.cpu=1,,2", "-test.run=TestPQ", "-test.v"},
             0,
             "(=== RUN   TestPQ\n--- PASS: TestPQ " + kDuration + "\n){2}PASS\n",
             ""},
        Case{"UnknownOption", {"-x"}, 2, "", "flag provided but not defined: -x\n" + kUsage},
        Case{"MissingValue", {"-test.run"}, 2, "", "flag needs an argument: -test.run\n" + kUsage},
        Case{"InvalidCount",
             {"-test.count=-1"},
             2,
             "",
             "invalid value \"-1\" for flag -test.count: [^\n]+\n" + kUsage},
        Case{"InvalidDuration",
             {"-test.benchtime=5"},
             2,
             "",
             "invalid value \"5\" for flag -test.benchtime: [^\n]+\n" + kUsage},
        Case{"InvalidBoolean",
             {"-test.v=maybe"},
             2,
             "",
             "invalid boolean value \"maybe\" for -test.v: [^\n]+\n" + kUsage},
        Case{"BadSyntax", {"---test.v"}, 2, "", "bad flag syntax: ---test.v\n" + kUsage},
        Case{"Help", {"-h"}, 2, "", kUsage}, Case{"LongHelp", {"-help"}, 2, "", kUsage},
        Case{"InvalidRunPattern",
             {"-test.run=["},
             1,
             "",
             R"(testing: invalid regexp for element 0 of -test\.run \("\["\): missing \]: \[\n)"},
        Case{"InvalidSecondElement",
             {"-test.run=TestPQ/("},
             1,
             "",
             R"(testing: invalid regexp for element 1 of -test\.run \("\("\): [^\n]+\n)"},
        Case{"InvalidBenchPatternAfterFailedTestsIsNeverCompiled",
             {"-test.bench=["},
             1,
             FailureBlocks() + "FAIL\n",
             ""},
        Case{"InvalidBenchPatternAfterPassingTests",
             {"-test.run=TestPQ", "-test.bench=["},
             1,
             "",
             R"(testing: invalid regexp for element 0 of -test\.bench \("\["\): missing \]: \[\n)"},
        Case{"CoverProfileIsRefused",
             {"-test.coverprofile=cover.out"},
             2,
             "",
             "testing: cannot use -test.coverprofile because test binary was not built with "
             "coverage enabled\n"},
        Case{"BenchPatternSelectingNothing",
             {"-test.run=TestPQ", "-test.bench=Nothing"},
             0,
             "PASS\n",
             ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Usage, IsTheListingWithThisMachinesProcessorCount) {
  ProgramResult result = RunSuite({"-h"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // The listing's text itself is pinned line by line in the option parser's tests.
  EXPECT_EQ(result.err, plist::runner::UsageListing(
                            TEST_PROGRAM, plist::runner::DefaultOptions(AvailableProcessors())));
  EXPECT_NE(result.err.find("(default " + std::to_string(AvailableProcessors()) + ")\n"),
            std::string::npos);
}

// The benchmark report of -test.run=TestPQ -test.bench=. with the given extra options.
ProgramResult RunBenchmarks(std::vector<std::string> extra) {
  std::vector<std::string> args = {"-test.run=TestPQ", "-test.bench=.", "-test.benchtime=20ms"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunSuite(args);
}

const std::string kHeader =
    "os: linux\narch: amd64\npkg: example\\.com/tarn/structure/priority_queue\n";
// N in eight columns, a tab, and the time per iteration in one of its three forms. The
// fractional forms are chosen by the whole quotient and printed from the exact one, so
// 99.96 ns shows as "100.0" and 9.996 ns as "10.00".
const std::string kResult =
    R"((?: {7}\d| {6}\d\d| {5}\d{3}| {4}\d{4}| {3}\d{5}|  \d{6}| \d{7}|\d{8,}))"
    R"(\t(?:(?: {7}\d{3}| {6}\d{4}| {5}\d{5}| {4}\d{6}| {3}\d{7}|  \d{8}| \d{9}|\d{10,}) ns/op)"
    R"(| {8}\d\d\.\d ns/op| {7}100\.0 ns/op| {9}\d\.\d\d ns/op| {8}10\.00 ns/op))";
// One message of BenchmarkPQ: N, one bucket, N in it, and its head holding N-1.
const std::string kQueueMessage =
    R"(\tpriority_queue_test\.cc:45: \d+ 1 \d+ &\{(?:<nil>|0x[0-9a-f]+) \d+\}\n)";

// The message block of a pass: one line per call, the first for N = 1, ten at most.
std::string MessageBlock(const std::string& name) {
  return "--- BENCH: " + name +
         "\n\tpriority_queue_test\\.cc:45: 1 1 1 &\\{<nil> 0\\}\n(?:" + kQueueMessage +
         "){0,9}(?:\t\\.\\.\\. \\[output truncated\\]\n)?";
}

TEST(SuiteBenchmarks, OneProcessorWritesHeaderResultLinesAndTheQueueBlock) {
  ProgramResult result = RunBenchmarks({"-test.cpu=1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ExpectMatches(result.out, kHeader + "BenchmarkPQ    \t" + kResult + "\n" +
                                MessageBlock("BenchmarkPQ") + "BenchmarkPList \t" + kResult +
                                "\nPASS\n");
}

TEST(SuiteBenchmarks, EachMessageShowsTheQueueShapeForItsN) {
  ProgramResult result = RunBenchmarks({"-test.cpu=1"});
  std::regex head(R"(: (\d+) 1 (\d+) &\{(?:<nil>|0x[0-9a-f]+) (\d+)\})");
  int messages = 0;
  for (const std::string& line : Lines(result.out)) {
    std::smatch match;
    if (!std::regex_search(line, match, head)) continue;
    ++messages;
    EXPECT_EQ(match[2], match[1]) << line;
    EXPECT_EQ(std::stoll(match[3]), std::stoll(match[1]) - 1) << line;
    EXPECT_EQ(line.find("<nil>") != std::string::npos, match[1] == "1") << line;
  }
  EXPECT_GE(messages, 2);
}

TEST(SuiteBenchmarks, ProcessorListAndCountGivePassesWithFreshBlocks) {
  ProgramResult result = RunBenchmarks({"-test.cpu=1,2", "-test.count=2"});
  EXPECT_EQ(result.status, 0);
  std::string pattern = kHeader;
  for (std::string suffix : {"", "", "-2", "-2"}) {
    std::string name = "BenchmarkPQ" + suffix;
    pattern +=
        name + std::string(19 - name.size(), ' ') + "\t" + kResult + "\n" + MessageBlock(name);
  }
  for (std::string suffix : {"", "", "-2", "-2"}) {
    std::string name = "BenchmarkPList" + suffix;
    pattern += name + std::string(19 - name.size(), ' ') + "\t" + kResult + "\n";
  }
  ExpectMatches(result.out, pattern + "PASS\n");
}

// A count beyond the processors there are runs on all of them and shows in the names as given,
// in a column that fits it.
TEST(SuiteBenchmarks, CountBeyond32BitsNamesThePassesAsGiven) {
  ProgramResult result = RunBenchmarks({"-test.cpu=99999999999", "-test.benchtime=1ms"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string pq = "BenchmarkPQ-99999999999";
  const std::string list = "BenchmarkPList-99999999999";
  ExpectMatches(result.out, kHeader + pq + std::string(39 - pq.size(), ' ') + "\t" + kResult +
                                "\n" + MessageBlock(pq) + list +
                                std::string(39 - list.size(), ' ') + "\t" + kResult + "\nPASS\n");
}

TEST(SuiteBenchmarks, MemoryFiguresFollowTheTime) {
  ProgramResult result = RunBenchmarks({"-test.cpu=1", "-test.benchmem"});
  EXPECT_EQ(result.status, 0);
  // A queue takes sixteen bytes a value plus its blocks' spare room, in a few large blocks; a
  // list takes the nodes that the list before it released.
  const std::string queueMemory = R"(\t      (?:1[6-9]|2\d) B/op\t       0 allocs/op)";
  const std::string listMemory = R"(\t       0 B/op\t       0 allocs/op)";
  ExpectMatches(result.out, kHeader + "BenchmarkPQ    \t" + kResult + queueMemory + "\n" +
                                MessageBlock("BenchmarkPQ") + "BenchmarkPList \t" + kResult +
                                listMemory + "\nPASS\n");
}

TEST(SuiteBenchmarks, TwoElementPatternCallsOnceWithoutHeader) {
  EXPECT_EQ(RunSuite({"-test.run=TestPQ", "-test.bench=PQ/x"}).out, "PASS\n");
  ExpectMatches(
      RunSuite({"-test.run=TestPQ", "-test.bench=PQ/x", "-test.v"}).out,
      "=== RUN   TestPQ\n--- PASS: TestPQ " + kDuration +
          "\n--- BENCH: BenchmarkPQ\n\tpriority_queue_test\\.cc:45: 1 1 1 &\\{<nil> 0\\}\n"
          "PASS\n");
}

}  // namespace
