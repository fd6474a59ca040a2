/*
 * Checks how a comma-separated list of processor counts is turned into 64-bit integers, with a
 * fallback count for a list that holds none. One table covers lists that parse and compares the
 * counts in order; the other covers lists that fail and compares the exact message. A last test
 * runs megabyte-long input through both outcomes.
 */
#include "runner/command_line/processor_list.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

// No list below has 8 as an entry, so an 8 in a result can only be the fallback.
constexpr std::int64_t kCurrent = 8;

struct ListCase {
  std::string text;
  std::vector<std::int64_t> counts;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.text); }

class ParseProcessorListTest : public testing::TestWithParam<ListCase> {};

TEST_P(ParseProcessorListTest, ReadsTheCounts) {
  const auto parsed = ParseProcessorList(GetParam().text, kCurrent);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), GetParam().counts);
}

// Pieces are trimmed and empty ones skipped; if nothing remains, the result is the fallback alone.
// Order and duplicates are kept, as in "4,4,1", and leading zeros do not make a number octal. The
// largest accepted count is the maximum of a signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseProcessorListTest,
    testing::Values(ListCase{"", {kCurrent}}, ListCase{" \t", {kCurrent}},
                    ListCase{",, ,", {kCurrent}}, ListCase{"1", {1}}, ListCase{"1,2,4", {1, 2, 4}},
                    ListCase{" 1 ,\t2\n", {1, 2}}, ListCase{"1,,2", {1, 2}}, ListCase{",3,", {3}},
                    ListCase{"4,4,1", {4, 4, 1}}, ListCase{"007", {7}},
                    ListCase{"2147483647", {std::numeric_limits<int>::max()}},
                    // Beyond 32 bits and beyond the processors there are: a count as given.
                    ListCase{"1,2147483648", {1, 2147483648}},
                    ListCase{"99999999999", {99999999999}},
                    ListCase{"9223372036854775807", {std::numeric_limits<std::int64_t>::max()}}));

struct ListErrorCase {
  std::string text;
  std::string message;
};

void PrintTo(const ListErrorCase& c, std::ostream* os) {
  *os << testing_support::CaseLabel(c.text);
}

class ParseProcessorListErrorTest : public testing::TestWithParam<ListErrorCase> {};

TEST_P(ParseProcessorListErrorTest, QuotesTheTrimmedPiece) {
  const auto parsed = ParseProcessorList(GetParam().text, kCurrent);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), GetParam().message);
}

// One bad piece fails the whole list, even after good ones, as in "1,0". Only outer white space is
// trimmed, so " 2 x " is quoted as "2 x". Signs are refused, even a plus. 9223372036854775808 is
// one past the signed 64-bit maximum, and 18446744073709551617 is 2^64 + 1, which would pass as 1
// if the arithmetic were allowed to wrap.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseProcessorListErrorTest,
    testing::Values(ListErrorCase{"0", "testing: invalid value \"0\" for -test.cpu"},
                    ListErrorCase{"x", "testing: invalid value \"x\" for -test.cpu"},
                    ListErrorCase{"1, x ,2", "testing: invalid value \"x\" for -test.cpu"},
                    ListErrorCase{" 2 x ", "testing: invalid value \"2 x\" for -test.cpu"},
                    ListErrorCase{"-1", "testing: invalid value \"-1\" for -test.cpu"},
                    ListErrorCase{"+1", "testing: invalid value \"+1\" for -test.cpu"},
                    ListErrorCase{"1.5", "testing: invalid value \"1.5\" for -test.cpu"},
                    ListErrorCase{"9223372036854775808",
                                  "testing: invalid value \"9223372036854775808\" for -test.cpu"},
                    ListErrorCase{"18446744073709551617",
                                  "testing: invalid value \"18446744073709551617\" for -test.cpu"},
                    ListErrorCase{"1,0", "testing: invalid value \"0\" for -test.cpu"},
                    ListErrorCase{"\t\xff\n", "testing: invalid value \"\\xff\" for -test.cpu"}));

// A megabyte of -test.cpu, more than one argument can carry into a program: as one number it
// is out of range and quoted whole; as a list it is read to the end.
TEST(ParseProcessorListTest, MegabyteListsAreReadWhole) {
  constexpr std::size_t kMegabyte = 1 << 20;
  const std::string digits(kMegabyte, '9');
  const auto number = ParseProcessorList(digits, kCurrent);
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(), "testing: invalid value \"" + digits + "\" for -test.cpu");

  // Two bytes per entry make 524288 ones in exactly one megabyte. The trailing comma leaves an
  // empty piece, which adds no count.
  std::string ones;
  while (ones.size() < kMegabyte) ones += "1,";
  const auto list = ParseProcessorList(ones, kCurrent);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value(), std::vector<std::int64_t>(kMegabyte / 2, 1));
  // Nothing but commas is still an empty list, whatever its length, so the fallback appears once
  // and not once per piece.
  EXPECT_EQ(ParseProcessorList(std::string(kMegabyte, ','), kCurrent).value(),
            std::vector<std::int64_t>{kCurrent});
}

}  // namespace
}  // namespace plist::runner
