#include "runner/core/signal_safe_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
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

}  // namespace
}  // namespace plist::runner
