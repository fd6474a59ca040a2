// The test tool's protocol end to end: sharding, the JUnit file, the test filter, the
// premature-exit file and the outputs folder, each set through the environment as Bazel sets it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

#include "e2e/program.h"
#include "e2e/sanitizer.h"
#include "e2e/xml_reader.h"

namespace {

using e2e::Environment;
using e2e::ProgramResult;
using e2e::XmlElement;
namespace fs = std::filesystem;

constexpr std::string_view kSuite = "example.com/tarn/structure/priority_queue";
constexpr std::string_view kFixtureSuite = "example.com/tarn/fixture";

ProgramResult RunWith(const std::string& program, const std::vector<std::string>& args,
                      const Environment& environment) {
  return e2e::RunProgram(program, args, e2e::kDefaultTimeLimit, environment);
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The failure blocks of a report: each failed test's name and the messages beneath its line.
std::vector<std::pair<std::string, std::string>> failureBlocks(const std::string& report) {
  static const std::regex kLine(R"(--- FAIL: (\S+) \(\d+\.\d\ds\)\n)");
  std::vector<std::pair<std::string, std::string>> blocks;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    std::string withNewline = line + "\n";
    if (std::regex_match(withNewline, match, kLine)) {
      blocks.emplace_back(match[1], "");
    } else if (!blocks.empty() && line.starts_with("\t")) {
      blocks.back().second += withNewline;
    }
  }
  return blocks;
}

// The JUnit schema that CI servers check reports against (Jenkins' junit-10.xsd), read where
// the build's setting says (JUNIT_SCHEMA, from PLIST_JUNIT_SCHEMA), and xmllint, which checks
// against it (XMLLINT); PLIST_JUNIT_SCHEMA and PLIST_XMLLINT in the environment override both.
struct SchemaCheck {
  std::string schema;
  std::string xmllint;
  std::string missing;  // why the check cannot run; empty when it can
};

std::string setting(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : built;
}

#ifndef JUNIT_SCHEMA
#define JUNIT_SCHEMA ""
#endif
#ifndef XMLLINT
#define XMLLINT "/usr/bin/xmllint"
#endif

const SchemaCheck& schemaCheck() {
  static const SchemaCheck check = [] {
    SchemaCheck c{setting("PLIST_JUNIT_SCHEMA", JUNIT_SCHEMA), setting("PLIST_XMLLINT", XMLLINT),
                  ""};
    if (c.schema.empty() || !fs::is_regular_file(c.schema)) {
      c.missing = "the JUnit schema \"" + c.schema +
                  "\" is not there; set PLIST_JUNIT_SCHEMA (CMake or the environment) to "
                  "junit-10.xsd";
    } else if (access(c.xmllint.c_str(), X_OK) != 0) {
      c.missing = "xmllint \"" + c.xmllint + "\" is not there (Debian's libxml2-utils)";
    }
    return c;
  }();
  return check;
}

// Under CI the schema check must run: a schema or xmllint that is not there fails there.
bool underCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// The schema check of the JUnit file at `path`: a failure when xmllint rejects it, or when the
// check cannot run under CI; elsewhere a check that cannot run is a note on standard error.
void expectValidJUnit(const fs::path& path) {
  const SchemaCheck& check = schemaCheck();
  if (!check.missing.empty()) {
    if (underCI()) {
      ADD_FAILURE() << check.missing;
    } else {
      static const bool noted =
          (std::cerr << "note: no schema check: " << check.missing << "\n", true);
      (void)noted;
    }
    return;
  }
  ProgramResult result =
      e2e::RunProgram(check.xmllint, {"--noout", "--schema", check.schema, path.string()});
  EXPECT_EQ(result.status, 0) << path.string() << " fails " << check.schema << ":\n" << result.err;
}

// Shows in every run whether the schema check runs: skipped outside CI when it cannot.
TEST(JUnitSchema, IsThereToCheckTheFilesAgainst) {
  if (schemaCheck().missing.empty()) return;
  if (underCI()) FAIL() << schemaCheck().missing;
  GTEST_SKIP() << schemaCheck().missing;
}

// A folder of each case's own for the files the programs write.
class ProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bazel_protocol_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const std::string& name) const { return folder_ / name; }

  // The JUnit file at `path`, read strictly: a well-formed document with one suite in the root,
  // valid against the JUnit schema.
  static XmlElement junitSuite(const fs::path& path) {
    expectValidJUnit(path);
    std::string error;
    std::optional<XmlElement> root = e2e::ReadXml(contents(path), &error);
    EXPECT_TRUE(root.has_value()) << error << "\n" << contents(path);
    if (!root) return {};
    EXPECT_EQ(root->name, "testsuites");
    std::vector<const XmlElement*> suites = root->Children("testsuite");
    EXPECT_EQ(suites.size(), 1u);
    if (suites.size() != 1) return {};
    // The root repeats the suite's counts, all but `skipped`, which the schema puts on the suite.
    for (const char* count : {"tests", "failures", "errors", "time"}) {
      EXPECT_EQ(root->Attribute(count), suites[0]->Attribute(count)) << count;
    }
    EXPECT_FALSE(root->Attribute("skipped").has_value());
    return *suites[0];
  }

  static std::vector<std::string> caseNames(const XmlElement& suite) {
    std::vector<std::string> names;
    for (const XmlElement* testCase : suite.Children("testcase")) {
      names.push_back(testCase->Attribute("name").value_or("?"));
    }
    return names;
  }

  fs::path folder_;
};

// Tests, examples and benchmarks of the fixture that pass, so that the benchmarks run.
const std::vector<std::string> kMixedRun = {
    "-test.run=^(TestPasses|ExampleHello|ExampleUnordered)$",
    "-test.bench=^Benchmark(TwelveLines|Quiet|Allocates)$", "-test.benchtime=1ms", "-test.cpu=1",
    "-test.v"};

// A benchmark's case takes the whole time of its calls: the set-up that its timer leaves out
// of the result line, 20 ms a call over at least two calls, is in it.
TEST_F(ProtocolTest, BenchmarkCaseTimeHoldsItsPausedSetUp) {
  ProgramResult result =
      RunWith(FIXTURE_PROGRAM,
              {"-test.run=^$", "-test.bench=PausedSetUp", "-test.benchtime=1ms", "-test.cpu=1"},
              {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 0) << result.err;
  XmlElement suite = junitSuite(file("test.xml"));
  ASSERT_EQ(caseNames(suite), (std::vector<std::string>{"BenchmarkPausedSetUp"}));
  const std::string time = suite.Children("testcase")[0]->Attribute("time").value_or("");
  ASSERT_TRUE(std::regex_match(time, std::regex(R"([0-9]+\.[0-9]{3})"))) << time;
  EXPECT_GE(std::stod(time), 0.040);
}

// A sub-benchmark's passes are cases named like their result lines; the benchmark that ran them
// has none of its own, also when the pattern leaves all of them out.
TEST_F(ProtocolTest, SubBenchmarkPassesAreCasesUnderTheirFullNames) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Sizes",
       {"BenchmarkSizes/small", "BenchmarkSizes/small-2", "BenchmarkSizes/large",
        "BenchmarkSizes/large-2"}},
      {"Sizes/large", {"BenchmarkSizes/large", "BenchmarkSizes/large-2"}},
      {"Sizes/none", {}},
  };
  for (const auto& [pattern, names] : cases) {
    ProgramResult result =
        RunWith(FIXTURE_PROGRAM,
                {"-test.run=^$", "-test.bench=" + pattern, "-test.benchtime=1ms", "-test.cpu=1,2"},
                {{"XML_OUTPUT_FILE", file("test.xml")}});
    ASSERT_EQ(result.status, 0) << pattern << result.err;
    XmlElement suite = junitSuite(file("test.xml"));
    EXPECT_EQ(caseNames(suite), names) << pattern;
    EXPECT_EQ(suite.Attribute("tests"), std::to_string(names.size())) << pattern;
    EXPECT_EQ(suite.Attribute("failures"), "0") << pattern;
  }
}

TEST_F(ProtocolTest, ThreeShardsAreDisjointAndTogetherTheWholeRun) {
  ProgramResult whole =
      RunWith(FIXTURE_PROGRAM, kMixedRun, {{"XML_OUTPUT_FILE", file("whole.xml")}});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> all = caseNames(junitSuite(file("whole.xml")));
  ASSERT_EQ(all, (std::vector<std::string>{"TestPasses", "ExampleHello", "ExampleUnordered",
                                           "BenchmarkTwelveLines", "BenchmarkQuiet",
                                           "BenchmarkAllocates"}));

  // One status file was there before the run, with an old time: the shard updates it.
  const fs::path oldStatus = file("status1");
  { std::ofstream(oldStatus) << ""; }
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(oldStatus, longAgo);

  std::multiset<std::string> union_;
  for (int index = 0; index < 3; ++index) {
    const std::string i = std::to_string(index);
    const fs::path xml = file("shard" + i + ".xml");
    const fs::path status = file("status" + i);
    ProgramResult shard = RunWith(FIXTURE_PROGRAM, kMixedRun,
                                  {{"TEST_TOTAL_SHARDS", "3"},
                                   {"TEST_SHARD_INDEX", i},
                                   {"TEST_SHARD_STATUS_FILE", status},
                                   {"XML_OUTPUT_FILE", xml}});
    EXPECT_EQ(shard.status, 0) << shard.err;
    EXPECT_EQ(shard.err, "");
    EXPECT_TRUE(shard.out.ends_with("PASS\n")) << shard.out;
    ASSERT_TRUE(fs::exists(status)) << "shard " << i;
    if (index == 1) {
      EXPECT_GT(fs::last_write_time(status), longAgo);
    }
    // Round robin over the selected rows: this shard's are the rows i, i + 3.
    const std::vector<std::string> names = caseNames(junitSuite(xml));
    EXPECT_EQ(names, (std::vector<std::string>{all[index], all[index + 3]}));
    // The report agrees with the file: it shows this shard's rows and none of the others.
    for (const std::string& name : all) {
      const bool mine = std::find(names.begin(), names.end(), name) != names.end();
      EXPECT_EQ(shard.out.find(name) != std::string::npos, mine) << name << "\n" << shard.out;
    }
    union_.insert(names.begin(), names.end());
  }
  EXPECT_EQ(union_, std::multiset<std::string>(all.begin(), all.end()));
}

struct ShardCase {
  std::string shardIndex;
  int status;
  std::vector<std::string> failed;  // the failure blocks, in order
  std::string out;                  // when no test failed: the whole of standard output
};

void PrintTo(const ShardCase& c, std::ostream* os) { *os << "shard " << c.shardIndex; }

class PlainRunShards : public testing::TestWithParam<ShardCase> {};

// A plain run of the suite in three shards: each reports its own share and its own status.
TEST_P(PlainRunShards, ReportOnlyTheirShare) {
  ProgramResult result = RunWith(
      TEST_PROGRAM, {}, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", GetParam().shardIndex}});
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> failed;
  for (const auto& block : failureBlocks(result.out)) failed.push_back(block.first);
  EXPECT_EQ(failed, GetParam().failed) << result.out;
  if (GetParam().failed.empty()) {
    EXPECT_EQ(result.out, GetParam().out);
  } else {
    EXPECT_TRUE(result.out.ends_with("\nFAIL\n")) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainRunShards,
                         testing::Values(ShardCase{"0", 1, {"TestPList", "TestHeap"}, ""},
                                         ShardCase{"1", 0, {}, "PASS\n"},
                                         ShardCase{"2", 1, {"TestAvl"}, ""}));

// A shard whose share is empty passes quietly; a pattern that selects nothing at all still
// warns, in every shard.
// A skip is a case with a `skipped` element, counted on the suite; a stop is a failure.
TEST_F(ProtocolTest, JUnitFileHoldsSkipsAndStops) {
  ProgramResult result =
      RunWith(FIXTURE_PROGRAM, {"-test.run=^(TestPasses|TestSkips|TestStopsEarly|TestCleansUp)$"},
              {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 1);
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("tests"), "4");
  EXPECT_EQ(suite.Attribute("failures"), "1");
  EXPECT_EQ(suite.Attribute("skipped"), "1");
  ASSERT_EQ(caseNames(suite), (std::vector<std::string>{"TestPasses", "TestSkips", "TestStopsEarly",
                                                        "TestCleansUp"}));
  const std::vector<const XmlElement*> cases = suite.Children("testcase");
  std::vector<const XmlElement*> skipped = cases[1]->Children("skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(cases[1]->Children("failure").empty());
  // The first message is the headline: the reason is the text.
  EXPECT_EQ(skipped[0]->Attribute("message"), "before the skip");
  EXPECT_EQ(skipped[0]->Attribute("type"), "skipped");
  EXPECT_TRUE(skipped[0]->text.ends_with("\tfixture_main.cc:381: not today\n")) << skipped[0]->text;
  std::vector<const XmlElement*> failures = cases[2]->Children("failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]->Attribute("message"), "stopped");
  EXPECT_TRUE(cases[3]->children.empty());

  // A run whose tests all skip passes, and its file says so.
  ProgramResult skips =
      RunWith(FIXTURE_PROGRAM, {"-test.run=^TestSkips$"}, {{"XML_OUTPUT_FILE", file("skips.xml")}});
  EXPECT_EQ(skips.status, 0);
  XmlElement skipsSuite = junitSuite(file("skips.xml"));
  EXPECT_EQ(skipsSuite.Attribute("failures"), "0");
  EXPECT_EQ(skipsSuite.Attribute("skipped"), "1");
}

TEST_F(ProtocolTest, AnEmptyShareIsQuietButAnEmptySelectionWarns) {
  for (const char* index : {"1", "2", "3"}) {
    ProgramResult result = RunWith(TEST_PROGRAM, {"-test.run=TestPQ"},
                                   {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", index}});
    EXPECT_EQ(result.status, 0) << index;
    EXPECT_EQ(result.out, "PASS\n") << index;
    EXPECT_EQ(result.err, "") << index;
  }
  for (const char* index : {"0", "1"}) {
    ProgramResult result = RunWith(TEST_PROGRAM, {"-test.run=Nothing"},
                                   {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", index}});
    EXPECT_EQ(result.status, 0) << index;
    EXPECT_EQ(result.out, "PASS\n") << index;
    EXPECT_EQ(result.err, "testing: warning: no tests to run\n") << index;
  }
}

struct BadShard {
  Environment environment;
  std::string err;
};

void PrintTo(const BadShard& c, std::ostream* os) {
  for (const auto& [name, value] : c.environment) *os << name << "=" << value << " ";
}

class BadShardVariables : public testing::TestWithParam<BadShard> {};

// A shard that cannot be honoured stops the run before anything runs or any file is made.
TEST_P(BadShardVariables, EndTheRunWithStatusTwoBeforeAnythingRuns) {
  char pattern[] = "/tmp/bazel_protocol_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  Environment environment = GetParam().environment;
  environment.emplace_back("TEST_PREMATURE_EXIT_FILE", folder / "exited");
  environment.emplace_back("XML_OUTPUT_FILE", folder / "test.xml");
  environment.emplace_back("TEST_SHARD_STATUS_FILE", folder / "status");
  ProgramResult result = RunWith(TEST_PROGRAM, {}, environment);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadShardVariables,
    testing::Values(
        BadShard{{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
                 "testing: invalid value \"3\" for TEST_SHARD_INDEX: want a decimal integer from 0 "
                 "to 2\n"},
        BadShard{{{"TEST_TOTAL_SHARDS", "zero"}, {"TEST_SHARD_INDEX", "0"}},
                 "testing: invalid value \"zero\" for TEST_TOTAL_SHARDS: want a decimal integer of "
                 "at least 1\n"},
        BadShard{{{"TEST_SHARD_INDEX", "1"}},
                 "testing: TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS\n"}));

TEST_F(ProtocolTest, JUnitFileOfAPlainRunHoldsEachTestAndTheMessagesOfTheFailed) {
  ProgramResult result = RunWith(TEST_PROGRAM, {}, {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(file("test.xml.tmp")));
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("name"), kSuite);
  EXPECT_EQ(suite.Attribute("tests"), "4");
  EXPECT_EQ(suite.Attribute("failures"), "3");
  EXPECT_EQ(suite.Attribute("errors"), "0");
  EXPECT_EQ(suite.Attribute("skipped"), "0");
  ASSERT_EQ(caseNames(suite),
            (std::vector<std::string>{"TestPList", "TestPQ", "TestAvl", "TestHeap"}));

  // The failed ones carry exactly the messages that the report shows beneath their lines.
  const auto blocks = failureBlocks(result.out);
  ASSERT_EQ(blocks.size(), 3u) << result.out;
  std::size_t block = 0;
  for (const XmlElement* testCase : suite.Children("testcase")) {
    const std::string name = *testCase->Attribute("name");
    EXPECT_EQ(testCase->Attribute("classname"), kSuite);
    EXPECT_TRUE(std::regex_match(*testCase->Attribute("time"), std::regex(R"(\d+\.\d{3})")));
    EXPECT_TRUE(testCase->Children("error").empty()) << name;
    std::vector<const XmlElement*> failures = testCase->Children("failure");
    if (name == "TestPQ") {
      EXPECT_TRUE(testCase->children.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u) << name;
    // The message is the text of the first message's first line, as the block shows it.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(blocks[block].second, first,
                                  std::regex(R"(^\tpriority_queue_test\.cc:\d+: ([^\n]*)\n)")))
        << blocks[block].second;
    EXPECT_EQ(failures[0]->Attribute("message"), first[1].str()) << name;
    EXPECT_EQ(blocks[block].first, name);
    EXPECT_EQ(failures[0]->text, blocks[block].second) << name;
    ++block;
  }
}

struct Stop {
  std::vector<std::string> args;
  std::string running;      // the test that was running
  std::string message;      // its error's message
  std::string description;  // what stopped it, at the start of its error's text
  std::string passedFirst;  // the test that passed before it
  std::string logged;       // what it logged before it stopped, in its error's text
  bool timedOut = false;    // stopped by the time limit, which it outlasts: its time is past 0
  int status = 2;
  std::string supervise = "1";  // PLIST_RUNNER_SUPERVISE
};

void PrintTo(const Stop& c, std::ostream* os) {
  *os << c.running << (c.supervise == "0" ? " unsupervised" : "");
}

class JUnitFileOfAStoppedRun : public ProtocolTest, public testing::WithParamInterface<Stop> {};

// An unhandled failure or the time limit leaves a well-formed file that names the running test,
// and the premature-exit file.
TEST_P(JUnitFileOfAStoppedRun, NamesTheRunningTest) {
  const Stop& stop = GetParam();
  ProgramResult result = RunWith(FIXTURE_PROGRAM, stop.args,
                                 {{"XML_OUTPUT_FILE", file("test.xml")},
                                  {"TEST_PREMATURE_EXIT_FILE", file("exited")},
                                  {"PLIST_RUNNER_SUPERVISE", stop.supervise}});
  EXPECT_EQ(result.status, stop.status) << result.err;
  EXPECT_TRUE(fs::exists(file("exited")));
  EXPECT_FALSE(fs::exists(file("test.xml.tmp")));
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("name"), kFixtureSuite);
  EXPECT_EQ(suite.Attribute("tests"), "2");
  EXPECT_EQ(suite.Attribute("failures"), "0");
  EXPECT_EQ(suite.Attribute("errors"), "1");
  ASSERT_EQ(caseNames(suite), (std::vector<std::string>{stop.passedFirst, stop.running}));
  const XmlElement* running = suite.Children("testcase")[1];
  std::vector<const XmlElement*> errors = running->Children("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->Attribute("message"), stop.message);
  EXPECT_TRUE(errors[0]->text.starts_with(stop.description)) << errors[0]->text;
  if (!stop.logged.empty()) {
    EXPECT_NE(errors[0]->text.find("\n" + stop.logged), std::string::npos) << errors[0]->text;
  }
  // Its time is a figure like any other case's, and the suite's counts it.
  const std::regex seconds(R"([0-9]+\.[0-9]{3})");
  const std::string time = running->Attribute("time").value_or("");
  const std::string total = suite.Attribute("time").value_or("");
  ASSERT_TRUE(std::regex_match(time, seconds)) << time;
  ASSERT_TRUE(std::regex_match(total, seconds)) << total;
  EXPECT_GE(std::stod(total), std::stod(time));
  if (stop.timedOut) {
    EXPECT_GT(std::stod(time), 0.0);
  }
}

// The error's message is the headline of the test's first message, else the general word; its
// text begins with what stopped the test. The first ones the program writes itself, from its
// crash path or its time limit; the supervisor writes the file after a death that the program
// had no word in.
INSTANTIATE_TEST_SUITE_P(
    Cases, JUnitFileOfAStoppedRun,
    testing::Values(Stop{{"-test.run=^(TestPasses|TestDereferencesNull)$"},
                         "TestDereferencesNull",
                         "unhandled failure",
                         "signal SIGSEGV (segmentation fault) at address 0x0",
                         "TestPasses",
                         ""},
                    Stop{{"-test.run=^(TestPasses|TestThrows)$"},
                         "TestThrows",
                         "before the throw",
                         "exception std::runtime_error: boom",
                         "TestPasses",
                         "\tfixture_main.cc:31: before the throw\n"},
                    Stop{{"-test.run=^(TestPasses|TestSleeps)$", "-test.timeout=300ms"},
                         "TestSleeps",
                         "test timed out after 300ms",
                         "test timed out after 300ms",
                         "TestPasses",
                         "",
                         true},
                    Stop{{"-test.run=^(TestPasses|TestResetsStackSignal)$", "-test.timeout=300ms"},
                         "TestResetsStackSignal",
                         "the stack signal is at its default",
                         "test timed out after 300ms",
                         "TestPasses",
                         "\tfixture_main.cc:295: the stack signal is at its default\n",
                         true},
                    Stop{{"-test.run=^(TestPasses|TestDiesOfAnUnhandledSignal)$"},
                         "TestDiesOfAnUnhandledSignal",
                         "unhandled failure",
                         "",
                         "TestPasses",
                         ""},
                    Stop{{"-test.run=^(TestPasses|TestCallsExit)$"},
                         "TestCallsExit",
                         "before the exit",
                         "exit(0) called",
                         "TestPasses",
                         "\tfixture_main.cc:278: before the exit\n"},
                    Stop{{"-test.run=^(TestPasses|TestCallsExit)$"},
                         "TestCallsExit",
                         "before the exit",
                         "exit(0) called",
                         "TestPasses",
                         "\tfixture_main.cc:278: before the exit\n",
                         false,
                         2,
                         "0"},
                    Stop{{"-test.run=^(TestPasses|TestCallsQuickExit)$"},
                         "TestCallsQuickExit",
                         "unhandled failure",
                         "quick_exit called",
                         "TestPasses",
                         ""},
                    Stop{{"-test.run=^(TestPasses|TestCallsUnderscoreExit)$"},
                         "TestCallsUnderscoreExit",
                         "unhandled failure",
                         "",
                         "TestPasses",
                         ""},
                    // A stop from outside (CTest and Bazel send SIGTERM at their own limit): the
                    // program still ends by the signal.
                    Stop{{"-test.run=^(TestPasses|TestIsTerminated)$"},
                         "TestIsTerminated",
                         "unhandled failure",
                         "",
                         "TestPasses",
                         "",
                         false,
                         128 + SIGTERM},
                    Stop{{"-test.run=^(TestPasses|TestIsTerminated)$"},
                         "TestIsTerminated",
                         "unhandled failure",
                         "",
                         "TestPasses",
                         "",
                         false,
                         128 + SIGTERM,
                         "0"}));

// A tool that stops the program at its own time limit sends SIGTERM to the process it started:
// the program still ends by the signal, and leaves a whole file that names the running test.
TEST_F(ProtocolTest, TerminationFromOutsideLeavesAWholeFile) {
  for (const char* supervise : {"1", "0"}) {
    ProgramResult result = RunWith(
        "/bin/sh",
        {"-c", "\"$0\" -test.run='^(TestPasses|TestSleeps)$' & sleep 0.5; kill -TERM $!; wait $!",
         FIXTURE_PROGRAM},
        {{"XML_OUTPUT_FILE", file("test.xml")}, {"PLIST_RUNNER_SUPERVISE", supervise}});
    EXPECT_EQ(result.status, 128 + SIGTERM) << supervise << result.err;
    EXPECT_FALSE(fs::exists(file("test.xml.tmp"))) << supervise;
    XmlElement suite = junitSuite(file("test.xml"));
    EXPECT_EQ(caseNames(suite), (std::vector<std::string>{"TestPasses", "TestSleeps"}))
        << supervise;
    EXPECT_EQ(suite.Attribute("errors"), "1") << supervise;
  }
}

// A test's fork that dies is the test's own business: the child's handlers leave the file, and
// the run, alone.
TEST_F(ProtocolTest, ForkedChildThatAbortsLeavesTheFileToTheProgram) {
  for (const char* supervise : {"1", "0"}) {
    ProgramResult result = RunWith(FIXTURE_PROGRAM, {"-test.run=^TestForksAChildThatAborts$"},
                                   {{"XML_OUTPUT_FILE", file("test.xml")},
                                    {"TEST_PREMATURE_EXIT_FILE", file("exited")},
                                    {"PLIST_RUNNER_SUPERVISE", supervise}});
    EXPECT_EQ(result.status, 0) << supervise << result.err;
    EXPECT_EQ(result.out, "PASS\n") << supervise;
    EXPECT_FALSE(fs::exists(file("exited"))) << supervise;
    EXPECT_FALSE(fs::exists(file("test.xml.tmp"))) << supervise;
    XmlElement suite = junitSuite(file("test.xml"));
    EXPECT_EQ(suite.Attribute("tests"), "1") << supervise;
    EXPECT_EQ(suite.Attribute("errors"), "0") << supervise;
    EXPECT_EQ(caseNames(suite), std::vector<std::string>{"TestForksAChildThatAborts"});
  }
}

// The limit stops the run wherever it is, between tasks or inside one, at its very start or
// deep into its repetitions: the file is always whole and its counts are its cases'. The runs
// are spread over limits from 1 us to 100 ms; scripts/time_limit_runs.sh runs a thousand.
TEST_F(ProtocolTest, TimeLimitAtAnyPointLeavesAWholeFileWhoseCountsAreItsCases) {
  const int runs = std::max(2, e2e::RepeatedRuns(60));
  for (int run = 0; run < runs; ++run) {
    const auto limit = std::chrono::microseconds(
        static_cast<std::int64_t>(std::pow(100'000.0, static_cast<double>(run) / (runs - 1))));
    const std::string timeout = "-test.timeout=" + std::to_string(limit.count()) + "us";
    fs::remove(file("test.xml"));
    ProgramResult result =
        e2e::RunProgram(TEST_PROGRAM, {"-test.count=100000", timeout}, std::chrono::seconds(20),
                        {{"XML_OUTPUT_FILE", file("test.xml")}});
    ASSERT_FALSE(result.timedOut) << timeout;
    ASSERT_EQ(result.status, 2) << timeout << "\n" << result.err;
    ASSERT_TRUE(result.err.starts_with("unhandled failure: test timed out after ")) << result.err;
    const XmlElement suite = junitSuite(file("test.xml"));
    ASSERT_FALSE(HasFailure()) << timeout;
    std::size_t failures = 0, errors = 0;
    const std::vector<const XmlElement*> cases = suite.Children("testcase");
    for (const XmlElement* testCase : cases) {
      failures += testCase->Children("failure").size();
      errors += testCase->Children("error").size();
    }
    EXPECT_EQ(suite.Attribute("tests"), std::to_string(cases.size())) << timeout;
    EXPECT_EQ(suite.Attribute("failures"), std::to_string(failures)) << timeout;
    EXPECT_EQ(suite.Attribute("errors"), std::to_string(errors)) << timeout;
    // At most the running test is an error, and it is the last case.
    ASSERT_LE(errors, 1u) << timeout;
    if (errors == 1) {
      EXPECT_EQ(cases.back()->Children("error").size(), 1u) << timeout;
    }
  }
}

TEST_F(ProtocolTest, JUnitFileThatCannotBeMadeIsReportedAndTheRunGoesOn) {
  ProgramResult result =
      RunWith(TEST_PROGRAM, {"-test.run=TestPQ"}, {{"XML_OUTPUT_FILE", file("missing/test.xml")}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "PASS\n");
  EXPECT_EQ(result.err, "testing: cannot create JUnit file \"" + file("missing/test.xml").string() +
                            "\": No such file or directory\n");
}

// The runs whose JUnit file the cases below send elsewhere: a normal end, and a crash, whose
// document the crash path writes.
struct JUnitRun {
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string tests;  // the count of cases in the file
};
const JUnitRun kJUnitRuns[] = {
    {TEST_PROGRAM, {}, 1, "4"},
    {FIXTURE_PROGRAM, {"-test.run=^(TestPasses|TestDereferencesNull)$"}, 2, "2"},
};

// A link is followed: its target gets the file, made beside the target, and the link stays.
TEST_F(ProtocolTest, JUnitFileThroughALinkGoesToItsTarget) {
  fs::create_directory(file("elsewhere"));
  for (const JUnitRun& run : kJUnitRuns) {
    for (const bool targetExists : {false, true}) {
      SCOPED_TRACE(run.program + (targetExists ? " over a file" : " to a new file"));
      fs::remove(file("elsewhere/report.xml"));
      if (targetExists) std::ofstream(file("elsewhere/report.xml")) << "old";
      fs::create_symlink("elsewhere/report.xml", file("test.xml"));
      ProgramResult result =
          RunWith(run.program, run.args, {{"XML_OUTPUT_FILE", file("test.xml")}});
      EXPECT_EQ(result.status, run.status) << result.err;
      EXPECT_TRUE(fs::is_symlink(file("test.xml")));
      EXPECT_EQ(junitSuite(file("elsewhere/report.xml")).Attribute("tests"), run.tests);
      EXPECT_FALSE(fs::exists(file("test.xml.tmp")));
      EXPECT_FALSE(fs::exists(file("elsewhere/report.xml.tmp")));
      fs::remove(file("test.xml"));
    }
  }
}

// What is not a regular file is written straight into and stays what it was: a FIFO's reader
// gets the document.
TEST_F(ProtocolTest, JUnitFileIntoAFifoGoesToItsReader) {
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", file("tofifo"));
  // Open before the program, as a tool that reads the FIFO would be.
  const int reader = open(file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const JUnitRun& run : kJUnitRuns) {
    for (const char* name : {"fifo", "tofifo"}) {
      SCOPED_TRACE(run.program + " into " + name);
      ProgramResult result = RunWith(run.program, run.args, {{"XML_OUTPUT_FILE", file(name)}});
      EXPECT_EQ(result.status, run.status) << result.err;
      std::string document;
      char buffer[4096];
      for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) document.append(buffer, n);
      std::string error;
      std::optional<XmlElement> root = e2e::ReadXml(document, &error);
      ASSERT_TRUE(root.has_value()) << error << "\n" << document;
      ASSERT_EQ(root->Children("testsuite").size(), 1u);
      EXPECT_EQ(root->Children("testsuite")[0]->Attribute("tests"), run.tests);
      EXPECT_TRUE(fs::is_fifo(file("fifo")));
      EXPECT_TRUE(fs::is_symlink(file("tofifo")));
      EXPECT_FALSE(fs::exists(file(std::string(name) + ".tmp")));
    }
  }
  close(reader);
}

TEST_F(ProtocolTest, JUnitFileIntoADeviceLeavesTheDevice) {
  // A null device of the case's own folder, never the system's; making one needs root, outside
  // a sandbox that forbids devices.
  if (mknod(file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device: " << std::strerror(errno);
  }
  for (const JUnitRun& run : kJUnitRuns) {
    SCOPED_TRACE(run.program);
    ProgramResult result = RunWith(run.program, run.args, {{"XML_OUTPUT_FILE", file("null")}});
    EXPECT_EQ(result.status, run.status) << result.err;
    EXPECT_EQ(result.err.find("JUnit"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_character_file(file("null")));
    EXPECT_FALSE(fs::exists(file("null.tmp")));
  }
}

struct FilterCase {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> failed;  // the failure blocks
  std::string out;                  // when none failed: the whole of standard output
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << " ";
}

class TestFilter : public testing::TestWithParam<FilterCase> {};

// TESTBRIDGE_TEST_ONLY is the -test.run pattern when the command line gives none; a pattern on
// the command line wins, even an empty one.
TEST_P(TestFilter, SelectsUnlessTheCommandLineDoes) {
  ProgramResult result =
      RunWith(TEST_PROGRAM, GetParam().args, {{"TESTBRIDGE_TEST_ONLY", "TestPQ"}});
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> failed;
  for (const auto& block : failureBlocks(result.out)) failed.push_back(block.first);
  EXPECT_EQ(failed, GetParam().failed) << result.out;
  if (!GetParam().out.empty()) {
    EXPECT_TRUE(std::regex_match(result.out, std::regex(GetParam().out))) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestFilter,
    testing::Values(FilterCase{{}, 0, {}, "PASS\n"},
                    FilterCase{{"-test.v"},
                               0,
                               {},
                               R"(=== RUN   TestPQ\n--- PASS: TestPQ \(\d+\.\d\ds\)\nPASS\n)"},
                    FilterCase{{"-test.run=TestHeap"}, 1, {"TestHeap"}, ""},
                    FilterCase{{"-test.run="}, 1, {"TestPList", "TestAvl", "TestHeap"}, ""},
                    FilterCase{{"-test.run", "Avl|Heap"}, 1, {"TestAvl", "TestHeap"}, ""}));

struct ExitCase {
  std::string program;
  std::vector<std::string> args;
  int status;
  bool left;  // the premature-exit file is there after the run
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << fs::path(c.program).filename().string();
  for (const std::string& arg : c.args) *os << " " << arg;
}

class PrematureExitFile : public ProtocolTest, public testing::WithParamInterface<ExitCase> {};

// Made at the start and removed at every normal end, whatever the status; left by a crash or
// the time limit. A run that ends before it starts (a listing, a command-line error) never
// makes it.
TEST_P(PrematureExitFile, StaysOnlyWhenTheProgramDidNotFinish) {
  ProgramResult result =
      RunWith(GetParam().program, GetParam().args, {{"TEST_PREMATURE_EXIT_FILE", file("exited")}});
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(fs::exists(file("exited")), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrematureExitFile,
    testing::Values(
        ExitCase{TEST_PROGRAM, {}, 1, false},
        ExitCase{TEST_PROGRAM, {"-test.run=TestPQ"}, 0, false},
        ExitCase{TEST_PROGRAM, {"-test.run=TestPQ", "-test.bench=["}, 1, false},
        ExitCase{TEST_PROGRAM, {"-test.list=."}, 0, false},
        ExitCase{TEST_PROGRAM, {"-test.nothing"}, 2, false},
        ExitCase{FIXTURE_PROGRAM, {"-test.run=^TestAborts$"}, 2, true},
        ExitCase{FIXTURE_PROGRAM, {"-test.run=^TestSleeps$", "-test.timeout=100ms"}, 2, true}));

// Something already at the premature-exit file's name was made by someone else: a normal end
// leaves it as it was, whatever it is, and the run neither waits on a FIFO nor writes into it.
TEST_F(ProtocolTest, PrematureExitFileThatWasThereStays) {
  std::ofstream(file("file")) << "the tool's";
  std::ofstream(file("target")) << "a link's";
  fs::create_symlink("target", file("link"));
  fs::create_symlink("missing", file("dangling"));
  ASSERT_EQ(mkfifo(file("fifo").c_str(), 0644), 0);
  std::vector<std::string> names = {"file", "link", "dangling", "fifo"};
  const bool device = mknod(file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (device) names.push_back("null");
  for (const std::string& name : names) {
    ProgramResult result = RunWith(TEST_PROGRAM, {}, {{"TEST_PREMATURE_EXIT_FILE", file(name)}});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.err, "") << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(file(name)))) << name;
  }
  EXPECT_EQ(contents(file("file")), "the tool's");
  EXPECT_EQ(contents(file("link")), "a link's");
  EXPECT_TRUE(fs::is_symlink(file("link")));
  EXPECT_FALSE(fs::exists(file("missing")));
  EXPECT_TRUE(fs::is_fifo(file("fifo")));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(file("null")));
  }
}

TEST_F(ProtocolTest, UndeclaredOutputsFolderTakesRelativeDiagnosticFiles) {
  const fs::path outputs = file("outputs");
  fs::create_directory(outputs);
  ProgramResult result = RunWith(TEST_PROGRAM, {"-test.run=TestPQ", "-test.testlogfile=log.txt"},
                                 {{"TEST_UNDECLARED_OUTPUTS_DIR", outputs}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists(outputs / "log.txt"));

  // -test.outputdir on the command line wins.
  const fs::path given = file("given");
  fs::create_directory(given);
  result = RunWith(
      TEST_PROGRAM,
      {"-test.run=TestPQ", "-test.testlogfile=other.txt", "-test.outputdir=" + given.string()},
      {{"TEST_UNDECLARED_OUTPUTS_DIR", outputs}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists(given / "other.txt"));
  EXPECT_FALSE(fs::exists(outputs / "other.txt"));
}

// The reader that the cases above trust to say "well-formed" rejects what is not.
TEST(XmlReaderTest, RejectsWhatIsNotWellFormed) {
  std::string error;
  std::optional<XmlElement> good = e2e::ReadXml(
      "<?xml version=\"1.0\"?>\n<a x=\"1&amp;&#9;\">t&lt;<b/>u&#x1F642;</a>\n", &error);
  ASSERT_TRUE(good.has_value()) << error;
  EXPECT_EQ(good->Attribute("x"), "1&\t");
  EXPECT_EQ(good->text, "t<u\xF0\x9F\x99\x82");
  EXPECT_EQ(good->Children("b").size(), 1u);
  for (const std::string& bad : std::vector<std::string>{
           "<a>",
           "<a></b>",
           "<a x=1/>",
           "<a x=\"1\" x=\"2\"/>",
           "<a>&nbsp;</a>",
           "<a>&#1;</a>",
           "<a>x < y</a>",
           "<a>]]></a>",
           "<a/><b/>",
           "<a>\x01</a>",
           "<a>\xFF</a>",
           "<a>\xED\xA0\x80</a>",
           "<a><!-- c --></a>",
           "<a x=\"<\"/>",
           "<a>&amp</a>",
           "",
       }) {
    EXPECT_FALSE(e2e::ReadXml(bad, &error).has_value()) << bad;
  }
}

// A sub-test is a case of its own under its full name, in the order the cases ended: the
// parent after its sub-tests. The counts know them.
TEST_F(ProtocolTest, JUnitFileHoldsEachSubtestAsACase) {
  ProgramResult result = RunWith(FIXTURE_PROGRAM, {"-test.run=^TestSubtests$"},
                                 {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 1);
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("tests"), "3");
  EXPECT_EQ(suite.Attribute("failures"), "2");
  ASSERT_EQ(caseNames(suite), (std::vector<std::string>{"TestSubtests/first", "TestSubtests/second",
                                                        "TestSubtests"}));
  const std::vector<const XmlElement*> cases = suite.Children("testcase");
  EXPECT_TRUE(cases[0]->children.empty());
  std::vector<const XmlElement*> failures = cases[1]->Children("failure");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]->Attribute("message"), "second failed");
  EXPECT_EQ(failures[0]->text, "\tfixture_main.cc:524: second failed\n");
  EXPECT_EQ(cases[2]->Children("failure").size(), 1u);
}

// The time limit makes every running test an error case with its messages so far: the parent
// and its sub-test, and the parallel tests that wait beside them.
TEST_F(ProtocolTest, TimeLimitMakesEachRunningTestAnErrorCase) {
  ProgramResult result = RunWith(
      FIXTURE_PROGRAM, {"-test.run=^(TestParallelA|TestSubtestSleeps)$", "-test.timeout=300ms"},
      {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 2);
  EXPECT_TRUE(
      result.err.starts_with("unhandled failure: test timed out after 300ms\n"
                             "running test: TestParallelA\n"
                             "running test: TestSubtestSleeps\n"
                             "running test: TestSubtestSleeps/sleeps\n\n"))
      << result.err;
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("errors"), "3");
  ASSERT_EQ(caseNames(suite), (std::vector<std::string>{"TestParallelA", "TestSubtestSleeps",
                                                        "TestSubtestSleeps/sleeps"}));
  const std::vector<const XmlElement*> cases = suite.Children("testcase");
  std::vector<const XmlElement*> errors = cases[2]->Children("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->Attribute("message"), "the sub-test's line");
  EXPECT_EQ(errors[0]->text,
            "test timed out after 300ms\n\tfixture_main.cc:542: the sub-test's line\n");
  errors = cases[1]->Children("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->Attribute("message"), "the parent's line");
}

// A crash beside a parallel test that started later: the JUnit file's first error case is the
// test that crashed, with its description; each other test that was running then (the parent
// that waits, the test beside it) follows as an error case with its time and messages so far.
TEST_F(ProtocolTest, CrashBesideAParallelTestIsThatTestsErrorCase) {
  ProgramResult result =
      RunWith(FIXTURE_PROGRAM, {"-test.run=^TestCrashesBesideAnother$", "-test.parallel=2"},
              {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 2);
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("tests"), "3");
  EXPECT_EQ(suite.Attribute("errors"), "3");
  ASSERT_EQ(caseNames(suite), (std::vector<std::string>{"TestCrashesBesideAnother/crashes",
                                                        "TestCrashesBesideAnother",
                                                        "TestCrashesBesideAnother/sleeps"}));
  const std::vector<const XmlElement*> cases = suite.Children("testcase");
  std::vector<const XmlElement*> errors = cases[0]->Children("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->text, "signal SIGSEGV (segmentation fault) at address 0x0");
  const std::string stopped =
      "stopped by another test: the unhandled failure of TestCrashesBesideAnother/crashes ended "
      "the program while this test ran";
  errors = cases[1]->Children("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->Attribute("message"), "stopped by another test");
  EXPECT_EQ(errors[0]->text, stopped);
  errors = cases[2]->Children("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->Attribute("message"), "sleeps beside the crash");
  EXPECT_TRUE(errors[0]->text.starts_with(stopped + "\n\tfixture_main.cc:") &&
              errors[0]->text.ends_with(": sleeps beside the crash\n"))
      << errors[0]->text;
  // Their times are those they ran: the one beside started before the crash.
  double sum = 0;
  for (const XmlElement* testCase : cases) sum += std::stod(*testCase->Attribute("time"));
  EXPECT_NEAR(std::stod(*suite.Attribute("time")), sum, 0.0025);
}

// After a death that no handler saw (_exit), the supervisor's file has the tests that were
// running beside the one it names, by name and time.
TEST_F(ProtocolTest, DeathBesideAParallelTestLeavesEachRunningTestAnErrorCase) {
  ProgramResult result =
      RunWith(FIXTURE_PROGRAM, {"-test.run=^TestDiesBesideAnother$", "-test.parallel=2"},
              {{"XML_OUTPUT_FILE", file("test.xml")}});
  ASSERT_EQ(result.status, 2) << result.err;
  XmlElement suite = junitSuite(file("test.xml"));
  EXPECT_EQ(suite.Attribute("tests"), "3");
  EXPECT_EQ(suite.Attribute("errors"), "3");
  ASSERT_EQ(caseNames(suite),
            (std::vector<std::string>{"TestDiesBesideAnother/dies", "TestDiesBesideAnother",
                                      "TestDiesBesideAnother/sleeps"}));
  const std::vector<const XmlElement*> cases = suite.Children("testcase");
  for (std::size_t i = 1; i < cases.size(); ++i) {
    const std::vector<const XmlElement*> errors = cases[i]->Children("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->text,
              "stopped by another test: the unhandled failure of TestDiesBesideAnother/dies ended "
              "the program while this test ran");
  }
  // The parent and the test beside it ran from before the one that died began to wait for it.
  EXPECT_GE(std::stod(*cases[1]->Attribute("time")), std::stod(*cases[0]->Attribute("time")));
  EXPECT_GE(std::stod(*cases[2]->Attribute("time")), std::stod(*cases[0]->Attribute("time")));
}

// Shards divide the top-level rows: a row's sub-tests run in the shard that owns it.
TEST_F(ProtocolTest, ShardsDivideTopLevelRowsAndKeepTheirSubtests) {
  const std::vector<std::string> owned[] = {
      {"TestSubtests/first", "TestSubtests/second", "TestSubtests"}, {"TestParallelA"}};
  for (int index = 0; index < 2; ++index) {
    const std::string xml = "shard" + std::to_string(index) + ".xml";
    RunWith(FIXTURE_PROGRAM, {"-test.run=^(TestSubtests|TestParallelA)$"},
            {{"TEST_TOTAL_SHARDS", "2"},
             {"TEST_SHARD_INDEX", std::to_string(index)},
             {"XML_OUTPUT_FILE", file(xml)}});
    EXPECT_EQ(caseNames(junitSuite(file(xml))), owned[index]) << "shard " << index;
  }
}

}  // namespace
