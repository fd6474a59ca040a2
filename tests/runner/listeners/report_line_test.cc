#include "runner/listeners/report_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace plist::runner {
namespace {

using std::chrono::nanoseconds;

// What the report wrote before the line had a formatter of its own.
std::string Printed(std::string_view verdict, std::string_view name, nanoseconds elapsed) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.2fs", std::chrono::duration<double>(elapsed).count());
  return "--- " + std::string(verdict) + ": " + std::string(name) + " (" + seconds + ")\n";
}

TEST(ReportLineTest, WritesVerdictNameAndSeconds) {
  EXPECT_EQ(ReportLine("FAIL", "TestPList", nanoseconds(12'345'678)),
            "--- FAIL: TestPList (0.01s)\n");
  EXPECT_EQ(ReportLine("PASS", "TestPQ", nanoseconds(0)), "--- PASS: TestPQ (0.00s)\n");
  EXPECT_EQ(ReportLine("FAIL", "", std::chrono::minutes(2)), "--- FAIL:  (120.00s)\n");
}

// Ties exist only where the double is exact: eighths of a second are, and go to the even
// hundredth as printf takes them; 5 ms is a little above its double's tie and rounds up.
TEST(ReportLineTest, RoundsAsPrintfDoes) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1, "0.00s"},
      {4'999'999, "0.00s"},
      {5'000'000, "0.01s"},
      {125'000'000, "0.12s"},
      {375'000'000, "0.38s"},
      {625'000'000, "0.62s"},
      {875'000'000, "0.88s"},
      {994'999'999, "0.99s"},
      {995'000'000, "0.99s"},
      {995'000'001, "1.00s"},
      {1'000'000'000, "1.00s"},
      {2'125'000'000, "2.12s"},
      {-1, "-0.00s"},
      {-125'000'000, "-0.12s"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.85s"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036.85s"},
  };
  for (const auto& [count, seconds] : cases) {
    EXPECT_EQ(ReportLine("PASS", "T", nanoseconds(count)), "--- PASS: T (" + seconds + ")\n")
        << count;
    EXPECT_EQ(ReportLine("PASS", "T", nanoseconds(count)), Printed("PASS", "T", nanoseconds(count)))
        << count;
  }
}

// Around every multiple of 5 ms up to a minute, and at random magnitudes up to the largest
// count, the bytes are printf's.
TEST(ReportLineTest, MatchesPrintfOverManyValues) {
  std::vector<std::int64_t> counts;
  for (std::int64_t tie = 0; tie <= 60'000'000'000; tie += 5'000'000) {
    for (std::int64_t step : {-1, 0, 1}) counts.push_back(tie + step);
  }
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 200'000; ++i) {
    const int bits = static_cast<int>(random() % 63);
    counts.push_back(static_cast<std::int64_t>(random() >> (64 - bits - 1) >> 1));
  }
  int mismatches = 0;
  for (std::int64_t count : counts) {
    for (std::int64_t signedCount : {count, -count}) {
      const nanoseconds elapsed(signedCount);
      if (ReportLine("FAIL", "TestX", elapsed) != Printed("FAIL", "TestX", elapsed) &&
          ++mismatches <= 10) {
        ADD_FAILURE() << signedCount << ": " << ReportLine("FAIL", "TestX", elapsed) << " vs "
                      << Printed("FAIL", "TestX", elapsed);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A short buffer gets the start of the line and the length of all of it.
TEST(ReportLineTest, CutsTheLineToTheCapacityAndReturnsItsLength) {
  const std::string whole = ReportLine("FAIL", "TestPList", nanoseconds(0));
  for (std::size_t capacity :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, whole.size(), whole.size() + 5}) {
    std::string buffer(capacity, '#');
    EXPECT_EQ(WriteReportLine(buffer.data(), capacity, "FAIL", "TestPList", nanoseconds(0)),
              whole.size());
    EXPECT_EQ(buffer.substr(0, std::min(capacity, whole.size())),
              whole.substr(0, std::min(capacity, whole.size())));
    EXPECT_EQ(buffer.substr(std::min(capacity, whole.size())),
              std::string(capacity - std::min(capacity, whole.size()), '#'));
  }
}

}  // namespace
}  // namespace plist::runner
