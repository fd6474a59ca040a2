#include "runner/command_line/options.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
using Outcome = CommandLine::Outcome;

constexpr std::int64_t kProcessors = 15;

CommandLine parse(const std::vector<std::string_view>& args) {
  return ParseCommandLine(args, DefaultOptions(kProcessors));
}

TEST(DefaultOptionsTest, TakesTheTableDefaultsAndTheProcessorCount) {
  const Options options = DefaultOptions(kProcessors);
  EXPECT_EQ(options.parallel, kProcessors);
  EXPECT_EQ(options.count, 1u);
  EXPECT_EQ(options.benchtime, 1s);
  EXPECT_EQ(options.timeout, 0s);
  EXPECT_EQ(options.memprofilerate, 0);
  EXPECT_EQ(options.blockprofilerate, 1);
  EXPECT_EQ(options.mutexprofilefraction, 1);
  EXPECT_FALSE(options.verbose);
  EXPECT_EQ(options.run, "");
  // The defaults written into the struct agree with the table's.
  EXPECT_EQ(DefaultOptions(1), Options{});
}

struct SyntaxCase {
  std::string name;
  std::vector<std::string_view> args;
  std::function<void(Options&)> expect;  // what the arguments change in the defaults
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.name); }

class ParseSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ParseSyntaxTest, SetsTheOptions) {
  const CommandLine line = parse(GetParam().args);
  ASSERT_EQ(line.outcome, Outcome::kRun) << line.error;
  EXPECT_EQ(line.error, "");
  Options expected = DefaultOptions(kProcessors);
  GetParam().expect(expected);
  EXPECT_EQ(line.options, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSyntaxTest,
    testing::Values(
        SyntaxCase{"Nothing", {}, [](Options&) {}},
        SyntaxCase{"BoolAlone", {"-test.v"}, [](Options& o) { o.verbose = true; }},
        SyntaxCase{"BoolTwoDashes", {"--test.v"}, [](Options& o) { o.verbose = true; }},
        SyntaxCase{"BoolEqualsTrue", {"-test.short=true"}, [](Options& o) { o.shortMode = true; }},
        SyntaxCase{"BoolLastWins", {"-test.v", "--test.v=false"}, [](Options&) {}},
        SyntaxCase{"BoolNeverTakesNext",
                   {"-test.v", "false", "-test.short"},
                   [](Options& o) { o.verbose = true; }},
        SyntaxCase{"TextEquals", {"-test.run=PQ"}, [](Options& o) { o.run = "PQ"; }},
        SyntaxCase{"TextNext", {"-test.run", "PQ"}, [](Options& o) { o.run = "PQ"; }},
        SyntaxCase{"TextTwoDashesEquals", {"--test.bench=."}, [](Options& o) { o.bench = "."; }},
        SyntaxCase{"TextTwoDashesNext", {"--test.list", "x"}, [](Options& o) { o.list = "x"; }},
        SyntaxCase{"TextEmpty", {"-test.run=", "-test.v"}, [](Options& o) { o.verbose = true; }},
        SyntaxCase{"TextKeepsLaterEquals", {"-test.run=a=b"}, [](Options& o) { o.run = "a=b"; }},
        SyntaxCase{"NextArgumentIsTheValueWhateverItIs",
                   {"-test.run", "-test.v", "-test.cpu", "--"},
                   [](Options& o) {
                     o.run = "-test.v";
                     o.cpu = "--";
                   }},
        SyntaxCase{
            "TextLastWins", {"-test.run=a", "-test.run", "b"}, [](Options& o) { o.run = "b"; }},
        SyntaxCase{"Unsigned", {"-test.count=3"}, [](Options& o) { o.count = 3; }},
        SyntaxCase{"UnsignedPlusNext", {"-test.count", "+3"}, [](Options& o) { o.count = 3; }},
        SyntaxCase{"UnsignedMinusZero", {"-test.count=-0"}, [](Options& o) { o.count = 0; }},
        SyntaxCase{"UnsignedMax",
                   {"-test.count=18446744073709551615"},
                   [](Options& o) { o.count = std::numeric_limits<std::uint64_t>::max(); }},
        SyntaxCase{"Signed", {"-test.parallel=-4"}, [](Options& o) { o.parallel = -4; }},
        SyntaxCase{"SignedMin",
                   {"-test.parallel", "-9223372036854775808"},
                   [](Options& o) { o.parallel = std::numeric_limits<std::int64_t>::min(); }},
        SyntaxCase{"Durations",
                   {"-test.benchtime=1m30s", "-test.timeout", "2h"},
                   [](Options& o) {
                     o.benchtime = 90s;
                     o.timeout = 2h;
                   }},
        SyntaxCase{"NonOptionEnds",
                   {"-test.v", "rest", "-test.short"},
                   [](Options& o) { o.verbose = true; }},
        SyntaxCase{"EmptyArgumentEnds", {"", "-test.v"}, [](Options&) {}},
        SyntaxCase{"LoneDashEnds", {"-", "-test.v"}, [](Options&) {}},
        SyntaxCase{"DoubleDashEnds",
                   {"-test.v", "--", "-bogus", "-h"},
                   [](Options& o) { o.verbose = true; }},
        SyntaxCase{"EveryOption",
                   {"-test.bench=b", "-test.list=l", "-test.cpu=1,2", "-test.benchmem",
                    "-test.failfast", "-test.coverprofile=c", "-test.outputdir=d",
                    "-test.memprofile=m", "-test.memprofilerate=512", "-test.cpuprofile=p",
                    "-test.blockprofile=bp", "-test.blockprofilerate=7", "-test.mutexprofile=mp",
                    "-test.mutexprofilefraction=0", "-test.trace=t", "-test.testlogfile=log"},
                   [](Options& o) {
                     o.bench = "b";
                     o.list = "l";
                     o.cpu = "1,2";
                     o.benchmem = true;
                     o.failfast = true;
                     o.coverprofile = "c";
                     o.outputdir = "d";
                     o.memprofile = "m";
                     o.memprofilerate = 512;
                     o.cpuprofile = "p";
                     o.blockprofile = "bp";
                     o.blockprofilerate = 7;
                     o.mutexprofile = "mp";
                     o.mutexprofilefraction = 0;
                     o.trace = "t";
                     o.testlogfile = "log";
                   }}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; });

TEST(ParseBoolTest, AcceptsEverySpelling) {
  for (std::string_view spelling : {"1", "t", "T", "true", "TRUE", "True"}) {
    const std::string arg = "-test.v=" + std::string(spelling);
    const CommandLine line = parse({arg});
    ASSERT_EQ(line.outcome, Outcome::kRun) << arg;
    EXPECT_TRUE(line.options.verbose) << arg;
  }
  for (std::string_view spelling : {"0", "f", "F", "false", "FALSE", "False"}) {
    const std::string arg = "-test.v=" + std::string(spelling);
    const CommandLine line = parse({"-test.v", arg});
    ASSERT_EQ(line.outcome, Outcome::kRun) << arg;
    EXPECT_FALSE(line.options.verbose) << arg;
  }
}

TEST(ParseHelpTest, EveryFormAsksForHelp) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"-h"},
      {"-help"},
      {"--h"},
      {"--help"},
      {"-h=1"},
      {"-help=false"},
      {"-test.v", "-h", "-bogus"},
  };
  for (const auto& args : cases) {
    const CommandLine line = parse(args);
    EXPECT_EQ(line.outcome, Outcome::kHelp) << args.back();
    EXPECT_EQ(line.error, "");
  }
  EXPECT_EQ(parse({"x", "-h"}).outcome, Outcome::kRun);
  EXPECT_EQ(parse({"-bogus", "-h"}).outcome, Outcome::kError);
  EXPECT_EQ(parse({"-test.run", "-h"}).outcome, Outcome::kRun);
}

struct ErrorCase {
  std::vector<std::string_view> args;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  std::string joined;
  for (std::string_view arg : c.args) joined.append(joined.empty() ? "" : " ").append(arg);
  *os << testing_support::CaseLabel(joined);
}

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, ReportsTheMessage) {
  const CommandLine line = parse(GetParam().args);
  EXPECT_EQ(line.outcome, Outcome::kError);
  EXPECT_EQ(line.error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseErrorTest,
    testing::Values(
        ErrorCase{{"-bogus"}, "flag provided but not defined: -bogus"},
        ErrorCase{{"--bogus=1"}, "flag provided but not defined: -bogus"},
        ErrorCase{{"-test.V"}, "flag provided but not defined: -test.V"},
        ErrorCase{{"-test.v", "-x=y", "-bogus"}, "flag provided but not defined: -x"},
        ErrorCase{{"-test.run"}, "flag needs an argument: -test.run"},
        ErrorCase{{"-test.v", "--test.benchtime"}, "flag needs an argument: -test.benchtime"},
        ErrorCase{{"-test.count=x"}, "invalid value \"x\" for flag -test.count: invalid syntax"},
        ErrorCase{{"-test.count=-1"},
                  "invalid value \"-1\" for flag -test.count: value out of range"},
        ErrorCase{{"-test.count", "18446744073709551616"},
                  "invalid value \"18446744073709551616\" for flag -test.count: value out of "
                  "range"},
        ErrorCase{{"-test.parallel", "9223372036854775808"},
                  "invalid value \"9223372036854775808\" for flag -test.parallel: value out of "
                  "range"},
        ErrorCase{{"-test.parallel=1.5"},
                  "invalid value \"1.5\" for flag -test.parallel: invalid syntax"},
        ErrorCase{{"-test.parallel=0x10"},
                  "invalid value \"0x10\" for flag -test.parallel: invalid syntax"},
        ErrorCase{{"-test.parallel= 1"},
                  "invalid value \" 1\" for flag -test.parallel: invalid syntax"},
        ErrorCase{{"-test.parallel=+-1"},
                  "invalid value \"+-1\" for flag -test.parallel: invalid syntax"},
        ErrorCase{{"-test.parallel=-"},
                  "invalid value \"-\" for flag -test.parallel: invalid syntax"},
        ErrorCase{{"-test.memprofilerate="},
                  "invalid value \"\" for flag -test.memprofilerate: invalid syntax"},
        ErrorCase{{"-test.benchtime=5"},
                  "invalid value \"5\" for flag -test.benchtime: missing unit in duration"},
        ErrorCase{{"-test.timeout", "1y"},
                  "invalid value \"1y\" for flag -test.timeout: unknown unit \"y\" in duration"},
        ErrorCase{{"-test.timeout=3000000h"},
                  "invalid value \"3000000h\" for flag -test.timeout: duration out of range"},
        ErrorCase{{"-test.v=yes"}, "invalid boolean value \"yes\" for -test.v: invalid syntax"},
        ErrorCase{{"--test.benchmem="},
                  "invalid boolean value \"\" for -test.benchmem: invalid syntax"},
        ErrorCase{{"-test.v=\n\xff"},
                  "invalid boolean value \"\\n\\xff\" for -test.v: invalid syntax"},
        ErrorCase{{"---x"}, "bad flag syntax: ---x"}, ErrorCase{{"-=x"}, "bad flag syntax: -=x"},
        ErrorCase{{"--=x"}, "bad flag syntax: --=x"}, ErrorCase{{"-="}, "bad flag syntax: -="},
        ErrorCase{{"---"}, "bad flag syntax: ---"}));

TEST(ParseErrorTest, KeepsTheOptionsBeforeTheError) {
  const CommandLine line = parse({"-test.run=ok", "-test.count=x", "-test.v"});
  EXPECT_EQ(line.options.run, "ok");
  EXPECT_FALSE(line.options.verbose);
}

// What the command line set, as against what it left at the default: an empty pattern given
// on purpose must win over one that the environment offers.
TEST(ParseGivenTest, NamesTheOptionsTheCommandLineSet) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string_view> given;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"-test.run="}, {"test.run"}},
      {{"-test.v=false", "--test.run", "x", "-test.v"}, {"test.v", "test.run"}},
      {{"-test.count=1", "stop", "-test.run=x"}, {"test.count"}},
      {{"-test.bench=.", "-test.count=x", "-test.run=x"}, {"test.bench"}},
      {{"-test.outputdir", "", "--", "-test.run=x"}, {"test.outputdir"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.args);
    EXPECT_EQ(line.given, c.given) << testing::PrintToString(c.args);
    EXPECT_EQ(line.Gave("test.run"),
              std::find(c.given.begin(), c.given.end(), "test.run") != c.given.end());
  }
}

TEST(ParseRobustnessTest, LargeAndOddArgumentsAreHandled) {
  const std::string huge(1 << 20, 'x');
  const std::string hugeRun = "-test.run=" + huge;
  CommandLine line = parse({hugeRun});
  ASSERT_EQ(line.outcome, Outcome::kRun);
  EXPECT_EQ(line.options.run, huge);

  const std::string hugeName = "-" + huge;
  line = parse({hugeName});
  EXPECT_EQ(line.error, "flag provided but not defined: " + hugeName);

  // Every argument made of up to three fragments: the parser ends with a consistent outcome.
  const std::vector<std::string> fragments = {
      "", "-", "--", "=", "h", "test.v", "test.count", "test.run", "\xff", "\xc3", "true", "1", " ",
  };
  std::vector<std::string> pieces;
  for (const auto& a : fragments) {
    for (const auto& b : fragments) {
      for (const auto& c : fragments) pieces.push_back(a + b + c);
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::vector<std::string_view> args = {pieces[i], pieces[(i * 7919) % pieces.size()]};
    line = parse(args);
    EXPECT_EQ(line.error.empty(), line.outcome != Outcome::kError) << pieces[i];
  }
}

TEST(UsageListingTest, ListsEveryOptionInNameOrder) {
  const std::string expected =
      "Usage of ./priority_queue_test:\n"
      "  -test.bench regexp\n"
      "    \trun only benchmarks matching regexp\n"
      "  -test.benchmem\n"
      "    \tprint memory allocations for benchmarks\n"
      "  -test.benchtime d\n"
      "    \trun each benchmark for duration d (default 1s)\n"
      "  -test.blockprofile file\n"
      "    \twrite a blocking profile to file\n"
      "  -test.blockprofilerate ns\n"
      "    \trecord waits of at least ns nanoseconds in the blocking profile (default 1)\n"
      "  -test.count n\n"
      "    \trun tests and benchmarks n times (default 1)\n"
      "  -test.coverprofile file\n"
      "    \twrite a coverage profile to file\n"
      "  -test.cpu list\n"
      "    \tcomma-separated list of cpu counts to run each test with\n"
      "  -test.cpuprofile file\n"
      "    \twrite a cpu time profile to file\n"
      "  -test.failfast\n"
      "    \tdo not start new tests after the first test failure\n"
      "  -test.list regexp\n"
      "    \tlist tests, examples, and benchmarks matching regexp then exit\n"
      "  -test.memprofile file\n"
      "    \twrite a memory allocation profile to file\n"
      "  -test.memprofilerate n\n"
      "    \trecord the size of every nth allocation in the memory profile (0: none)\n"
      "  -test.mutexprofile file\n"
      "    \twrite a lock contention profile to file\n"
      "  -test.mutexprofilefraction n\n"
      "    \trecord one in n contended lock acquisitions in the contention profile (0: none) "
      "(default 1)\n"
      "  -test.outputdir dir\n"
      "    \twrite diagnostic files to dir\n"
      "  -test.parallel n\n"
      "    \trun at most n tests in parallel (default 15)\n"
      "  -test.run regexp\n"
      "    \trun only tests and examples matching regexp\n"
      "  -test.short\n"
      "    \trun smaller test suite to save time\n"
      "  -test.testlogfile file\n"
      "    \twrite a log of test actions to file\n"
      "  -test.timeout d\n"
      "    \tpanic test binary after duration d (default 0, timeout disabled)\n"
      "  -test.trace file\n"
      "    \twrite an event trace to file\n"
      "  -test.v\n"
      "    \tverbose: print additional output\n";
  EXPECT_EQ(UsageListing("./priority_queue_test", DefaultOptions(kProcessors)), expected);
}

TEST(UsageListingTest, ShowsTheGivenDefaultsThatAreNotZero) {
  Options defaults = DefaultOptions(kProcessors);
  defaults.run = "a\"b";
  defaults.verbose = true;
  defaults.timeout = 90s;
  defaults.count = 0;
  defaults.benchtime = 0s;
  defaults.parallel = -2;
  const std::string listing = UsageListing("p", defaults);
  for (const std::string_view entry : {
           "  -test.run regexp\n    \trun only tests and examples matching regexp "
           "(default \"a\\\"b\")\n",
           "  -test.v\n    \tverbose: print additional output (default true)\n",
           "  -test.timeout d\n    \tpanic test binary after duration d (default 0, timeout "
           "disabled) (default 1m30s)\n",
           "  -test.count n\n    \trun tests and benchmarks n times\n",
           "  -test.benchtime d\n    \trun each benchmark for duration d\n",
           "  -test.parallel n\n    \trun at most n tests in parallel (default -2)\n",
       }) {
    EXPECT_NE(listing.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace plist::runner
