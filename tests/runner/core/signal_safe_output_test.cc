#include "runner/core/signal_safe_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace plist::runner {
namespace {

TEST(SignalSafeOutputTest, FormatsNumbers) {
  const std::vector<std::pair<std::uint64_t, std::string>> decimal = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}};
  for (const auto& [value, text] : decimal) {
    char out[kMaxNumberLength];
    EXPECT_EQ(std::string(out, FormatDecimal(out, value)), text);
  }
  const std::vector<std::pair<std::uint64_t, std::string>> hex = {
      {0, "0x0"},
      {0xa, "0xa"},
      {0x7f00, "0x7f00"},
      {std::numeric_limits<std::uint64_t>::max(), "0xffffffffffffffff"}};
  for (const auto& [value, text] : hex) {
    char out[kMaxNumberLength];
    EXPECT_EQ(std::string(out, FormatHex(out, value)), text);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

TEST(SignalSafeOutputTest, ReportsAWriteThatFails) {
  SignalSafeWriter writer(-1);
  writer.Add("text");
  EXPECT_FALSE(writer.Flush());
  EXPECT_TRUE(writer.Flush());  // nothing since
}

// Texts longer than the writer's buffer go through whole and in order.
TEST(SignalSafeOutputTest, WriterGathersAndPassesLongTextsOn) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string longText(5000, 'x');
  {
    SignalSafeWriter writer(ends[1]);
    writer.Add("  #");
    writer.AddDecimal(12);
    writer.Add(" ");
    writer.AddHex(0xbeef);
    writer.Add(longText);
    writer.Add("\n");
  }
  close(ends[1]);
  EXPECT_EQ(ReadAll(ends[0]), "  #12 0xbeef" + longText + "\n");
  close(ends[0]);
}

// Cut where the buffer is full, counted whole: what a caller needs to size a second try.
TEST(SignalSafeOutputTest, FixedTextCutsWhatDoesNotFitAndCountsIt) {
  char bytes[8];
  FixedText text(bytes, sizeof bytes);
  text.Add("abc");
  text.AddDecimal(1234);
  EXPECT_EQ(text.View(), "abc1234");
  EXPECT_EQ(text.Room(), 1u);
  text.AddHex(0xff);
  EXPECT_EQ(text.View(), "abc12340");
  EXPECT_EQ(text.Length(), 11u);
  EXPECT_EQ(text.Room(), 0u);
  text.Clear();
  text.Add("z");
  EXPECT_EQ(text.View(), "z");
  FixedText none(nullptr, 0);
  none.Add("gone");
  EXPECT_EQ(none.Length(), 4u);
  EXPECT_EQ(none.View(), "");
}

// printf's rounding of the exact binary value, at both of the scales that are written: ties go
// to the even neighbour, values just past a tie go up, and the smallest values round to 0.
TEST(SignalSafeOutputTest, RoundsAsPrintfDoes) {
  struct Case {
    double value;
    std::uint64_t scale;
    std::uint64_t rounded;
  };
  const Case cases[] = {
      {0.0, 100, 0},
      {0.125, 100, 12},  // 12.5 exactly: to the even 12
      {0.375, 100, 38},
      {0.0625, 1000, 62},  // 62.5 exactly: to the even 62
      {0.0635, 1000, 64},  // the double is just above: up
      {2.5, 1, 2},
      {3.5, 1, 4},
      {5e-324, 1000, 0},
      {0.005, 100, 1},  // just above 0.005 as a double
      {123456.789, 1000, 123456789},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedScaled(c.value, c.scale), c.rounded) << c.value << " x " << c.scale;
    char printed[64];
    const int decimals = c.scale == 1000 ? 3 : c.scale == 100 ? 2 : 0;
    std::snprintf(printed, sizeof printed, "%.*f", decimals, c.value);
    std::string digits(printed);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    EXPECT_EQ(std::to_string(c.rounded), std::to_string(std::stoull(digits))) << c.value;
  }
}

}  // namespace
}  // namespace plist::runner
