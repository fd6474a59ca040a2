/*
 * Pins down how Quote renders text: wrapped in double quotes, with an escape for whatever would
 * not show plainly. A table of input and expected pairs drives one parameterized test with exact
 * results. A second test runs through the 256 one-byte strings and checks only the form of the
 * result: length, enclosing quotes and printable ASCII.
 */
#include "runner/command_line/quote.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <string_view>

#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view input;
  std::string_view quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.input); }

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(Quote(GetParam().input), GetParam().quoted);
}

// Some inputs are split into two literals because a hex escape takes every hex digit after it:
// "\x82a" would be read as one escape. The input that starts with a zero byte needs the sv suffix,
// or its view would be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::Values(
        QuoteCase{"", R"("")"}, QuoteCase{"plain text", R"("plain text")"},
        QuoteCase{R"(a"b\c)", R"("a\"b\\c")"}, QuoteCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        QuoteCase{"\0\x01\x1b\x1f\x7f"sv, R"("\x00\x01\x1b\x1f\x7f")"},
        // Valid UTF-8 that prints stays as it is, no-break space included.
        QuoteCase{"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80 \xc2\xa0",
                  "\"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80 \xc2\xa0\""},
        // Bytes outside valid sequences: each on its own.
        QuoteCase{"\xff\xfe", R"("\xff\xfe")"}, QuoteCase{"\xc3", R"("\xc3")"},
        QuoteCase{"\xc3(", R"("\xc3(")"},
        QuoteCase{"\xe2\x82"
                  "a",
                  R"("\xe2\x82a")"},
        QuoteCase{"\x80", R"("\x80")"}, QuoteCase{"\xc0\xaf", R"("\xc0\xaf")"},  // overlong "/"
        QuoteCase{"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
        QuoteCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
        QuoteCase{"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
        // Valid but invisible or layout-changing code points.
        QuoteCase{"\xc2\x85", R"("\u0085")"},
        QuoteCase{"a\xe2\x80\xa8"
                  "b",
                  R"("a\u2028b")"},
        QuoteCase{"\xe2\x80\xa9", R"("\u2029")"}, QuoteCase{"\xef\xbb\xbf", R"("\ufeff")"},
        QuoteCase{"\xe2\x80\x8b", R"("\u200b")"}, QuoteCase{"\xe2\x80\xae", R"("\u202e")"},
        QuoteCase{"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        QuoteCase{"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"}));

TEST(QuoteTest, EverySingleByteQuotesToPrintableAscii) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string quoted = Quote(std::string(1, static_cast<char>(byte)));
    SCOPED_TRACE(quoted);
    // The longest form is one byte as \xNN, four characters, plus the two quotes: 0x80 gives
    // "\x80" in quotes, 6 in all.
    EXPECT_LE(quoted.size(), 6u);
    EXPECT_EQ(quoted.front(), '"');
    EXPECT_EQ(quoted.back(), '"');
    // A raw byte from 0x80 up fails whether char is signed (negative, so below 0x20) or unsigned
    // (not below 0x7f).
    for (char c : quoted) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
  }
}

}  // namespace
}  // namespace plist::runner
