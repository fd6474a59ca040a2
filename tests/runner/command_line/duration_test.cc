#include "runner/command_line/duration.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSecond = 1'000'000'000;

struct ParseCase {
  std::string input;
  std::int64_t nanos;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.input); }

class ParseDurationTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDurationTest, ReadsTheValue) {
  const auto parsed = ParseDuration(GetParam().input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().count(), GetParam().nanos);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseDurationTest,
    testing::Values(
        ParseCase{"0", 0}, ParseCase{"+0", 0}, ParseCase{"-0", 0}, ParseCase{"0s", 0},
        ParseCase{"1ns", 1}, ParseCase{"1us", 1'000}, ParseCase{"2.5ms", 2'500'000},
        ParseCase{"5s", 5 * kSecond}, ParseCase{"500ms", kSecond / 2},
        ParseCase{"1.5s", 3 * kSecond / 2}, ParseCase{".5s", kSecond / 2},
        ParseCase{"1.s", kSecond}, ParseCase{"+10s", 10 * kSecond},
        ParseCase{"1m30s", 90 * kSecond}, ParseCase{"1h2m3.5s", 3723 * kSecond + kSecond / 2},
        ParseCase{"-1.5h", -5400 * kSecond}, ParseCase{"1s500ms", 3 * kSecond / 2},
        ParseCase{"1h1h", 7200 * kSecond}, ParseCase{"0.5m0.5h", 1830 * kSecond},
        // Fractions are exact to the nanosecond, and digits below it are cut off.
        ParseCase{"1.000000001s", 1'000'000'001}, ParseCase{"0.0000000019s", 1},
        ParseCase{"0.00000000000000000000001s", 0},
        ParseCase{"1.0000000000000000000001h", 3600 * kSecond},
        ParseCase{"0.16666666666666666666667m", 10 * kSecond},
        ParseCase{"0.1666666666666666666666m", 10 * kSecond - 1},
        ParseCase{"0.00027777777777777777778h", kSecond},
        ParseCase{"0.000277777777777777777h", kSecond - 1},
        ParseCase{"000000000000000000000000001ns", 1},
        // The ends of the range.
        ParseCase{"9223372036854775807ns", kMax}, ParseCase{"2562047h47m16.854775807s", kMax},
        ParseCase{"-9223372036854775808ns", kMin}, ParseCase{"-2562047h47m16.854775808s", kMin}));

struct ParseErrorCase {
  std::string input;
  std::string reason;
};

void PrintTo(const ParseErrorCase& c, std::ostream* os) {
  *os << testing_support::CaseLabel(c.input);
}

class ParseDurationErrorTest : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(ParseDurationErrorTest, SaysWhy) {
  const auto parsed = ParseDuration(GetParam().input);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseDurationErrorTest,
    testing::Values(
        ParseErrorCase{"", "invalid duration"}, ParseErrorCase{"+", "invalid duration"},
        ParseErrorCase{"-", "invalid duration"}, ParseErrorCase{".", "invalid duration"},
        ParseErrorCase{".s", "invalid duration"}, ParseErrorCase{"s", "invalid duration"},
        ParseErrorCase{"--1s", "invalid duration"}, ParseErrorCase{"1s.", "invalid duration"},
        ParseErrorCase{"1", "missing unit in duration"},
        ParseErrorCase{"00", "missing unit in duration"},
        ParseErrorCase{"1.5", "missing unit in duration"},
        ParseErrorCase{"1s2", "missing unit in duration"},
        ParseErrorCase{"1.5.5s", "missing unit in duration"},
        ParseErrorCase{"1x", "unknown unit \"x\" in duration"},
        ParseErrorCase{"1sec", "unknown unit \"sec\" in duration"},
        ParseErrorCase{"1 s", "unknown unit \" s\" in duration"},
        ParseErrorCase{"1S", "unknown unit \"S\" in duration"},
        ParseErrorCase{"1\xc2\xb5s", "unknown unit \"\xc2\xb5s\" in duration"},
        ParseErrorCase{"1\xffs", "unknown unit \"\\xffs\" in duration"},
        ParseErrorCase{"9223372036854775808ns", "duration out of range"},
        ParseErrorCase{"2562047h47m16.854775808s", "duration out of range"},
        ParseErrorCase{"-9223372036854775809ns", "duration out of range"},
        ParseErrorCase{"-2562047h47m16.854775809s", "duration out of range"},
        ParseErrorCase{"9223372036854775807ns1ns", "duration out of range"},
        ParseErrorCase{"2562048h", "duration out of range"},
        ParseErrorCase{"99999999999999999999999999h", "duration out of range"},
        ParseErrorCase{"1" + std::string(10'000, '0') + "s", "duration out of range"},
        // A reason about the syntax outranks the size of the number.
        ParseErrorCase{"99999999999999999999999999", "missing unit in duration"}));

struct FormatCase {
  std::int64_t nanos;
  std::string text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << testing_support::CaseLabel(std::to_string(c.nanos));
}

class FormatDurationTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDurationTest, WritesTheCanonicalForm) {
  EXPECT_EQ(FormatDuration(nanoseconds(GetParam().nanos)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatDurationTest,
    testing::Values(
        FormatCase{0, "0s"}, FormatCase{1, "1ns"}, FormatCase{999, "999ns"},
        FormatCase{1'000, "1us"}, FormatCase{1'500, "1.5us"}, FormatCase{1'001, "1.001us"},
        FormatCase{50'000'000, "50ms"}, FormatCase{999'999'999, "999.999999ms"},
        FormatCase{kSecond, "1s"}, FormatCase{3 * kSecond / 2, "1.5s"},
        FormatCase{1'000'000'001, "1.000000001s"}, FormatCase{10 * kSecond, "10s"},
        FormatCase{59 * kSecond, "59s"}, FormatCase{60 * kSecond, "1m0s"},
        FormatCase{90 * kSecond, "1m30s"}, FormatCase{3600 * kSecond, "1h0m0s"},
        FormatCase{3600 * kSecond + kSecond / 2, "1h0m0.5s"}, FormatCase{3661 * kSecond, "1h1m1s"},
        FormatCase{kMax, "2562047h47m16.854775807s"}, FormatCase{-1, "-1ns"},
        FormatCase{-3 * kSecond / 2, "-1.5s"}, FormatCase{kMin, "-2562047h47m16.854775808s"}));

TEST(DurationRoundTripTest, FormattedValuesParseBack) {
  std::vector<std::int64_t> values = {0, kMax, kMin, kMax - 1, kMin + 1};
  for (int bit = 0; bit < 63; ++bit) {
    const std::int64_t power = std::int64_t{1} << bit;
    for (std::int64_t v : {power, power - 1, power + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  std::int64_t power = 1;
  for (int exponent = 0; exponent <= 18; ++exponent) {
    for (std::int64_t v : {power, power - 1, power + 1, 3 * power / 2, 36 * (power / 10)}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (exponent < 18) power *= 10;
  }
  std::uint64_t state = 0x9e3779b97f4a7c15u;  // a fixed sequence of scattered values
  for (int i = 0; i < 20'000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    values.push_back(static_cast<std::int64_t>(state >> (i % 40)));
  }
  for (std::int64_t v : values) {
    const std::string text = FormatDuration(nanoseconds(v));
    const auto parsed = ParseDuration(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    ASSERT_EQ(parsed.value().count(), v) << text;
  }
}

}  // namespace
}  // namespace plist::runner
