// The event stream end to end (PLIST_TEST_EVENTS): the report rebuilt from it byte for byte, on
// the suite and the fixture program, its first and last objects, and the stream that cannot be
// made or written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "bench/event_reader.h"
#include "e2e/program.h"

namespace {

using e2e::ProgramResult;
using plist::bench::EventStreamRead;
using plist::bench::StreamEvent;

// A file for a stream, under TMPDIR, removed at the end of the case.
class StreamFile {
 public:
  // Only picks the name; the program under test makes the file when it runs. The process id keeps
  // test processes that run side by side apart, but two objects alive in one process would share
  // the same path, so a case holds one at a time.
  StreamFile() {
    // TMPDIR set to an empty string counts as unset: without that check the path would start at
    // the root folder.
    const char* folder = std::getenv("TMPDIR");
    path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
            "/e2e_event_stream." + std::to_string(getpid()) + ".jsonl";
  }
  // Removing a path that does not exist is no error, so a case whose program never made the file
  // ends normally.
  ~StreamFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }
  // Reads the file afresh on each call, so it must come after the program has ended. A file that
  // cannot be opened gives an empty string, which the callers' later checks then have to catch.
  // Binary mode keeps the bytes as written.
  std::string Text() const {
    std::ifstream file(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::string path_;
};

// One run of a program and how it must end. The label becomes the last part of the test's name, so
// it has to be unique in the list and made of letters, digits and underscores.
struct RebuildCase {
  std::string label;
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string end;  // the status of the last object
};

// GoogleTest finds this by argument lookup and prints the label for a failed case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.label; }

class ReportFromTheStream : public testing::TestWithParam<RebuildCase> {};

TEST_P(ReportFromTheStream, IsStandardOutputByteForByte) {
  const RebuildCase& c = GetParam();
  StreamFile stream;
  const ProgramResult result = e2e::RunProgram(c.program, c.args, e2e::kDefaultTimeLimit,
                                               {{"PLIST_TEST_EVENTS", stream.Path()}});
  ASSERT_EQ(result.status, c.status) << result.err;
  const EventStreamRead read = plist::bench::ReadEventStream(stream.Text());
  // Stops here on a stream that does not parse, since the events read from it would make every
  // later comparison meaningless.
  ASSERT_EQ(read.error, "") << stream.Text();
  EXPECT_EQ(plist::bench::RebuiltReport(read.events), result.out);
  // Guards front() and back(), which are undefined on an empty vector, and makes sure that the
  // first and the last object are two different ones.
  ASSERT_GE(read.events.size(), 2u);
  EXPECT_EQ(read.events.front().action, "start");
  const StreamEvent& last = read.events.back();
  EXPECT_EQ(last.action, "end");
  EXPECT_TRUE(last.elapsed.has_value());
  // The first place with the expected status must also be the last place with any status key. So
  // the stream's final status is the expected one, and no earlier object carries the same value.
  EXPECT_EQ(stream.Text().find("\"status\":\"" + c.end + "\""), stream.Text().rfind("\"status\""))
      << stream.Text();
  // Needed beside the check above: if the stream had no status at all, both searches would give
  // npos and compare equal.
  EXPECT_NE(stream.Text().find("\"status\":\"" + c.end + "\""), std::string::npos);
  // Every object of a test or a benchmark but the output of the header and the last line names
  // it, and each end says how long it took.
  for (const StreamEvent& event : read.events) {
    if (event.action == "pass" || event.action == "fail" || event.action == "skip" ||
        event.action == "bench") {
      EXPECT_NE(event.test, "") << event.action;
      EXPECT_TRUE(event.elapsed.has_value()) << event.action << " " << event.test;
    }
    if (event.action == "run") {
      EXPECT_NE(event.test, "");
    }
  }
}

// The fixture's tests that end without stopping the program, its examples, and its benchmarks
// that do not throw.
const std::string kFixtureTests =
    "-test.run=^(TestPasses|TestMessages|TestErrorFromAnotherThread|TestSkips|TestStopsEarly|"
    "TestCleansUp|TestFailsThenSkips|TestCompares|TestLogsTextThatIsNotUtf8|Example.*)$";
// The pattern is anchored at both ends, so each name has to be listed in full: Fails alone does
// not select FailsLater.
const std::string kFixtureBenchmarks =
    "-test.bench=^Benchmark(Fails|FailsLater|TwelveLines|Quiet|Allocates|PausedSetUp|"
    "ReportsAllocs|Sizes|ReportsMetrics)$";

const std::string kSubtests = "-test.run=^(TestSubtests|TestParallelA|TestParallelB)$";

// The exit status alone does not tell the endings apart: 1 goes with both "fail" and "broken", so
// each row gives the two values. A new row needs the status and the word that its run really ends
// with.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReportFromTheStream,
    testing::Values(
        RebuildCase{"SuitePlain", TEST_PROGRAM, {}, 1, "fail"},
        RebuildCase{"SuiteVerbose", TEST_PROGRAM, {"-test.v"}, 1, "fail"},
        RebuildCase{"SuiteCountedTwice", TEST_PROGRAM, {"-test.count=2", "-test.v"}, 1, "fail"},
        RebuildCase{"SuiteBenchmarks",
                    TEST_PROGRAM,
                    {"-test.run=TestPQ", "-test.bench=.", "-test.benchtime=1ms", "-test.benchmem",
                     "-test.cpu=1,2"},
                    0,
                    "pass"},
        RebuildCase{"SuiteBenchmarksVerbose",
                    TEST_PROGRAM,
                    {"-test.run=TestPQ", "-test.bench=.", "-test.benchtime=1ms", "-test.v"},
                    0,
                    "pass"},
        RebuildCase{"SuiteNothingToRun", TEST_PROGRAM, {"-test.run=Nothing"}, 0, "pass"},
        RebuildCase{"FixturePlain", FIXTURE_PROGRAM, {kFixtureTests}, 1, "fail"},
        RebuildCase{"FixtureVerbose", FIXTURE_PROGRAM, {kFixtureTests, "-test.v"}, 1, "fail"},
        RebuildCase{"FixtureBenchmarks",
                    FIXTURE_PROGRAM,
                    {"-test.run=^$", kFixtureBenchmarks, "-test.benchtime=1ms", "-test.cpu=1,2"},
                    1,
                    "fail"},
        RebuildCase{"FixtureProbes",
                    FIXTURE_PROGRAM,
                    {"-test.run=^$", "-test.bench=Fails|TwelveLines/x", "-test.v"},
                    1,
                    "fail"},
        RebuildCase{"FixtureBrokenPattern",
                    FIXTURE_PROGRAM,
                    {"-test.run=TestPasses", "-test.bench=(", "-test.v"},
                    1,
                    "broken"},
        // Nested blocks, and the pause and resume lines of parallel tests, come from events
        // that the stream has no objects of its own for but pause and cont.
        RebuildCase{"FixtureSubtestsPlain", FIXTURE_PROGRAM, {kSubtests}, 1, "fail"},
        RebuildCase{"FixtureSubtestsVerbose", FIXTURE_PROGRAM, {kSubtests, "-test.v"}, 1, "fail"},
        RebuildCase{"FixtureSubBenchmarkSelected",
                    FIXTURE_PROGRAM,
                    {"-test.run=^$", "-test.bench=Sizes/small", "-test.benchtime=1ms", "-test.v"},
                    0,
                    "pass"},
        RebuildCase{"FixtureTimeLimit",
                    FIXTURE_PROGRAM,
                    {"-test.run=^(TestPasses|TestSleeps)$", "-test.timeout=300ms", "-test.v"},
                    2,
                    "timeout"}),
    [](const testing::TestParamInfo<RebuildCase>& info) { return info.param.label; });

// Runs a passing test and then one that crashes, and checks that the stream holds the whole
// sequence up to an end object that names the crashed test.
TEST(EventStream, KeepsWhatWasWrittenBeforeACrashAndEndsWithIt) {
  struct Crash {
    std::string test;
    // Searched for as it stands in the JSON text, so it must hold no character that JSON would
    // escape.
    std::string message;
  };
  for (const Crash& crash : {
           Crash{"TestThrows", "exception std::runtime_error: boom"},
           Crash{"TestDereferencesNull", "signal SIGSEGV (segmentation fault) at address 0x0"},
       }) {
    // Made anew for each crash: both rounds use the same path, and the destructor clears the first
    // stream away before the second run.
    StreamFile stream;
    const ProgramResult result =
        e2e::RunProgram(FIXTURE_PROGRAM, {"-test.run=^(TestPasses|" + crash.test + ")$", "-test.v"},
                        e2e::kDefaultTimeLimit, {{"PLIST_TEST_EVENTS", stream.Path()}});
    ASSERT_EQ(result.status, 2);
    const EventStreamRead read = plist::bench::ReadEventStream(stream.Text());
    ASSERT_EQ(read.error, "") << stream.Text();
    std::vector<std::string> actions;
    // An event without a test leaves a trailing space, which is why the first expected entry is
    // "start ".
    for (const StreamEvent& event : read.events) actions.push_back(event.action + " " + event.test);
    EXPECT_EQ(actions, (std::vector<std::string>{"start ", "run TestPasses", "output TestPasses",
                                                 "output TestPasses", "pass TestPasses",
                                                 "run " + crash.test, "output " + crash.test,
                                                 "fail " + crash.test, "end " + crash.test}));
    // The raw string ends with the quote that opens the message and the last piece closes it, so
    // the message has to match in full and not just as a prefix.
    EXPECT_NE(stream.Text().find(R"("status":"crash","message":")" + crash.message + "\""),
              std::string::npos)
        << stream.Text();
    // The failure block that the crash path writes follows on standard output alone.
    const std::string rebuilt = plist::bench::RebuiltReport(read.events);
    // The rebuilt report must be an exact prefix, so that cutting the output at its length lands
    // on the first byte of the failure block.
    EXPECT_TRUE(result.out.starts_with(rebuilt)) << result.out;
    EXPECT_TRUE(result.out.substr(rebuilt.size()).starts_with("--- FAIL: " + crash.test + " ("))
        << result.out;
  }
}

TEST(EventStream, ThatCannotBeMadeIsAMessageAndTheRunGoesOn) {
  // The parent folder is named after the process id and never made, so opening the file fails for
  // a missing folder, whatever rights the user has.
  const std::string path = std::filesystem::temp_directory_path() /
                           ("no_such_folder." + std::to_string(getpid())) / "events.jsonl";
  const ProgramResult result = e2e::RunProgram(
      TEST_PROGRAM, {"-test.run=TestPQ"}, e2e::kDefaultTimeLimit, {{"PLIST_TEST_EVENTS", path}});
  EXPECT_EQ(result.status, 0);
  // The report is the same as that of a run without a stream; the trouble shows on standard error
  // alone.
  EXPECT_EQ(result.out, "PASS\n");
  EXPECT_EQ(result.err,
            "testing: cannot create event stream \"" + path + "\": No such file or directory\n");
}

// Unlike a stream that cannot be made, /dev/full opens normally and fails on writing. The tests
// still pass and the report still says PASS, but the exit status becomes 2, so a caller can tell
// that the stream is incomplete.
TEST(EventStream, ThatCannotBeWrittenEndsTheRunWithStatus2) {
  // A full disk: /dev/full takes no byte, and is only written to.
  const ProgramResult result =
      e2e::RunProgram(TEST_PROGRAM, {"-test.run=TestPQ"}, e2e::kDefaultTimeLimit,
                      {{"PLIST_TEST_EVENTS", "/dev/full"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "PASS\n");
  // Compared in full, so the message must appear exactly once, however many writes fail.
  EXPECT_EQ(result.err,
            "testing: cannot write event stream \"/dev/full\": No space left on device\n");
}

}  // namespace
