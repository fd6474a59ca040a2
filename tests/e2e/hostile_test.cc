// Hostile command lines, end to end: very long arguments, very many arguments, bytes that are not
// UTF-8, numbers past 64 bits and deeply nested patterns. Each one gets a clear error or a
// normal run within its time limit, never a crash or a hang. A command-line error writes its
// message and the usage listing on standard error, and nothing on standard output.
//
// One argument can carry at most 128 KiB less one byte into a program (Linux's MAX_ARG_STRLEN);
// the pure pieces are tried with a megabyte in tests/runner/, and here a megabyte comes in
// eight arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "e2e/sanitizer.h"

namespace {

using e2e::ProgramResult;

constexpr std::chrono::seconds kTimeLimit{60};
constexpr std::size_t kLongestArgument = 32 * 4096 - 1;

ProgramResult RunSuite(const std::vector<std::string>& args) {
  return e2e::RunProgram(TEST_PROGRAM, args, kTimeLimit);
}

// `head` filled up with `filler` to the longest argument a program can be given.
std::string Longest(std::string head, char filler) {
  head.resize(kLongestArgument, filler);
  return head;
}

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

std::vector<std::string> Many(std::size_t count, const std::string& arg) {
  return std::vector<std::string>(count, arg);
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string& UsageListing() {
  static const std::string listing = RunSuite({"-h"}).err;
  return listing;
}

// Equality of long texts, reported by where they first differ rather than in full.
testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
         << at << ":\n  actual:   " << testing::PrintToString(actual.substr(from, 120))
         << "\n  expected: " << testing::PrintToString(expected.substr(from, 120));
}

struct Hostile {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;  // the whole of standard output
  std::string err;  // the whole of standard error; the usage listing follows for status 2
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class HostileCommandLine : public testing::TestWithParam<Hostile> {};

TEST_P(HostileCommandLine, GivesAClearErrorOrANormalRun) {
  const Hostile& c = GetParam();
  const ProgramResult result = RunSuite(c.args);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(SameText(result.out, c.out));
  const bool usageError = c.status == 2;
  EXPECT_TRUE(SameText(result.err, usageError ? c.err + UsageListing() : c.err));
}

const std::string kNoTests = "testing: warning: no tests to run\n";
const std::string kLongName = Longest("-", 'x');
const std::string kLongLiteral = Longest("-test.run=", 'a');
const std::string kLongNumber = Longest("-test.cpu=", '9');
const std::string kLongUnclosed = Longest("-test.run=", '(');
const std::string kLongDuration =
    Longest("-test.benchtime=", '7').replace(kLongestArgument - 1, 1, "s");

// A value of the named option given in full, as the messages quote it.
std::string ValueOf(const std::string& arg) { return arg.substr(arg.find('=') + 1); }

INSTANTIATE_TEST_SUITE_P(
    LongArguments, HostileCommandLine,
    testing::Values(
        Hostile{"UnknownOption",
                {kLongName},
                2,
                "",
                "flag provided but not defined: " + kLongName + "\n"},
        Hostile{"RunValueMatchingNothing", {kLongLiteral}, 0, "PASS\n", kNoTests},
        Hostile{"RunValueAsTheNextArgument",
                {"-test.run", ValueOf(kLongLiteral)},
                0,
                "PASS\n",
                kNoTests},
        Hostile{"UnclosedRunPattern",
                {kLongUnclosed},
                1,
                "",
                "testing: invalid regexp for element 0 of -test.run (\"" + ValueOf(kLongUnclosed) +
                    "\"): missing ): " + ValueOf(kLongUnclosed) + "\n"},
        Hostile{"CpuNumber",
                {kLongNumber},
                1,
                "",
                "testing: invalid value \"" + ValueOf(kLongNumber) + "\" for -test.cpu\n"},
        Hostile{
            "CpuListOfCommas", {"-test.run=TestPQ", Longest("-test.cpu=", ',')}, 0, "PASS\n", ""},
        Hostile{"Duration",
                {kLongDuration},
                2,
                "",
                "invalid value \"" + ValueOf(kLongDuration) +
                    "\" for flag -test.benchtime: duration out of range\n"},
        Hostile{"AMegabyteInEightArguments",
                Join(Many(8, Longest("-test.bench=", 'b')), {"-test.run=TestPQ"}), 0, "PASS\n",
                ""}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    ManyArguments, HostileCommandLine,
    testing::Values(
        Hostile{"TenThousandOptions", Join(Many(10'000, "-test.v=false"), {"-test.run=TestPQ"}), 0,
                "PASS\n", ""},
        Hostile{"TenThousandArgumentsAfterTheOptions",
                Join({"-test.run=TestPQ", "--"}, Many(10'000, "-no.such.option")), 0, "PASS\n", ""},
        Hostile{"UnknownOptionAfterTenThousand", Join(Many(10'000, "-test.short"), {"-nope"}), 2,
                "", "flag provided but not defined: -nope\n"},
        Hostile{"ValueMissingAfterTenThousand",
                Join(Many(10'000, "--test.count=1"), {"-test.timeout"}), 2, "",
                "flag needs an argument: -test.timeout\n"}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// Option names are shown as given; values are quoted, with bytes that are not UTF-8, control
// characters and invisible code points escaped.
INSTANTIATE_TEST_SUITE_P(
    OddBytes, HostileCommandLine,
    testing::Values(
        Hostile{"OptionName",
                {"-test.\xff\xfe"},
                2,
                "",
                "flag provided but not defined: -test.\xff\xfe\n"},
        Hostile{"CountValue",
                {"-test.count=\xff"},
                2,
                "",
                "invalid value \"\\xff\" for flag -test.count: invalid syntax\n"},
        Hostile{"BooleanValue",
                {"-test.v=\xc3"},
                2,
                "",
                "invalid boolean value \"\\xc3\" for -test.v: invalid syntax\n"},
        Hostile{
            "DurationUnit",
            {"-test.timeout=1\xe2\x80"},
            2,
            "",
            "invalid value \"1\\xe2\\x80\" for flag -test.timeout: unknown unit \"\\xe2\\x80\" in "
            "duration\n"},
        Hostile{"EscapeSequence",
                {"-test.parallel=\x1b[2J\r"},
                2,
                "",
                "invalid value \"\\x1b[2J\\r\" for flag -test.parallel: invalid syntax\n"},
        Hostile{"RunPattern",
                {"-test.run=\xff"},
                1,
                "",
                "testing: invalid regexp for element 0 of -test.run (\"\\xff\"): invalid UTF-8\n"},
        Hostile{"CpuValue",
                {"-test.cpu=\xff"},
                1,
                "",
                "testing: invalid value \"\\xff\" for -test.cpu\n"},
        Hostile{"ListPatternTurningTextAround",
                {"-test.list=\xe2\x80\xae["},
                1,
                "",
                "testing: invalid regexp in -test.list (\"\\u202e[\"): missing ]: [\n"}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    NumbersPast64Bits, HostileCommandLine,
    testing::Values(
        Hostile{
            "Count",
            {"-test.count=18446744073709551616"},
            2,
            "",
            "invalid value \"18446744073709551616\" for flag -test.count: value out of range\n"},
        Hostile{"CountOfAHundredDigits",
                {"-test.count=" + std::string(100, '9')},
                2,
                "",
                "invalid value \"" + std::string(100, '9') +
                    "\" for flag -test.count: value out of range\n"},
        Hostile{
            "ParallelAbove",
            {"-test.parallel=9223372036854775808"},
            2,
            "",
            "invalid value \"9223372036854775808\" for flag -test.parallel: value out of range\n"},
        Hostile{"ParallelBelow",
                {"-test.parallel=-9223372036854775809"},
                2,
                "",
                "invalid value \"-9223372036854775809\" for flag -test.parallel: value out of "
                "range\n"},
        Hostile{"ParallelMostNegative",
                {"-test.parallel=-9223372036854775808"},
                2,
                "",
                "testing: -parallel can only be given a positive integer\n"},
        Hostile{"Cpu",
                {"-test.cpu=18446744073709551617"},
                1,
                "",
                "testing: invalid value \"18446744073709551617\" for -test.cpu\n"},
        // Counts beyond the processors there are run on all of them.
        Hostile{"CpuPastInt", {"-test.run=TestPQ", "-test.cpu=1,2147483648"}, 0, "PASS\n", ""},
        Hostile{
            "CpuLargest", {"-test.run=TestPQ", "-test.cpu=9223372036854775807"}, 0, "PASS\n", ""},
        Hostile{"CpuPastInt64",
                {"-test.cpu=1,9223372036854775808"},
                1,
                "",
                "testing: invalid value \"9223372036854775808\" for -test.cpu\n"},
        Hostile{"TimeoutInNanoseconds",
                {"-test.timeout=9223372036854775808ns"},
                2,
                "",
                "invalid value \"9223372036854775808ns\" for flag -test.timeout: duration out of "
                "range\n"},
        Hostile{"BenchtimeInHours",
                {"-test.benchtime=2562048h"},
                2,
                "",
                "invalid value \"2562048h\" for flag -test.benchtime: duration out of range\n"},
        Hostile{
            "TimeoutSumOfParts",
            {"-test.timeout=2562047h47m16s854775808ns"},
            2,
            "",
            "invalid value \"2562047h47m16s854775808ns\" for flag -test.timeout: duration out of "
            "range\n"},
        // The largest limit ends past the clock's range: it is no limit, not one already passed.
        Hostile{"LargestTimeout",
                {"-test.run=TestPQ", "-test.timeout=2562047h47m16.854775807s"},
                0,
                "PASS\n",
                ""},
        Hostile{"MostNegativeTimeout",
                {"-test.run=TestPQ", "-test.timeout=-9223372036854775808ns"},
                0,
                "PASS\n",
                ""}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    NestedPatterns, HostileCommandLine,
    testing::Values(
        Hostile{"ParenthesesAThousandDeep",
                {"-test.run=" + std::string(1000, '(') + "TestPQ" + std::string(1000, ')')},
                0,
                "PASS\n",
                ""},
        Hostile{"GroupsAThousandDeepInTheBenchPattern",
                {"-test.run=TestPQ",
                 "-test.bench=" + Repeated("(?:", 1000) + "Nothing" + std::string(1000, ')')},
                0,
                "PASS\n",
                ""},
        Hostile{"SlashesInsideAThousandParentheses",
                {"-test.run=" + Repeated("(/", 1000) + "TestPQ" + std::string(1000, ')')},
                0,
                "PASS\n",
                kNoTests},
        Hostile{"AThousandLevels", {"-test.run=TestPQ" + Repeated("/x", 1000)}, 0, "PASS\n", ""},
        Hostile{"AThousandOpenClasses",
                {"-test.run=" + std::string(1000, '[')},
                1,
                "",
                "testing: invalid regexp for element 0 of -test.run (\"" + std::string(1000, '[') +
                    "\"): missing ]: " + std::string(1000, '[') + "\n"},
        Hostile{"RepetitionsNested",
                {"-test.run=((((a{100}){100}){100}){100})"},
                1,
                "",
                "testing: invalid regexp for element 0 of -test.run "
                "(\"((((a{100}){100}){100}){100})\"): invalid repetition size: {100}\n"}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// A limit shorter than the run stops it wherever it is; a run quick enough to finish first
// writes its whole report. Either way it ends at once: never a stall, silence or a report that
// lost its last line. (The runs' time is no part of the check: a stalled run would take the
// whole time limit of the helper. ThreadSanitizer holds a signal back until the thread that it
// is for calls into the library, which a test that only computes may never do: there the stack
// request waits out its patience, and the helper's limit leaves room for that.)
TEST(TinyTimeLimit, EndsEveryRunWithTheLimitsTextOrTheWholeReport) {
  const auto helperLimit = std::chrono::seconds(e2e::kThreadSanitizer ? 30 : 10);
  int stopped = 0;
  for (int run = 0; run < e2e::RepeatedRuns(150); ++run) {
    const ProgramResult result =
        e2e::RunProgram(TEST_PROGRAM, {"-test.timeout=100us"}, helperLimit);
    ASSERT_FALSE(result.timedOut) << "run " << run;
    if (result.status == 2) {
      ++stopped;
      ASSERT_TRUE(result.err.starts_with("unhandled failure: test timed out after 100us\n"))
          << "run " << run << ":\n"
          << result.err;
    } else {
      ASSERT_EQ(result.status, 1) << "run " << run << ":\n" << result.out << result.err;
      ASSERT_EQ(result.err, "") << "run " << run;
      ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 10) << result.out;
      ASSERT_TRUE(result.out.ends_with("\nFAIL\n")) << result.out;
    }
  }
  EXPECT_GT(stopped, 0);
}

}  // namespace
