/*
 * Checks the JSON lines that an event stream writes, from the helpers that turn strings, numbers
 * and times into text up to whole runs. The stream tests open an EventStream on a scratch path,
 * report events to it, call Finish and read the file back. A fixed clock makes the time stamps
 * exact, so most lines can be compared as whole text. The elapsed time of the run's end is really
 * measured, so those lines are compared only in part.
 */
#include "runner/listeners/event_stream.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/core/events.h"
#include "runner/core/output.h"
#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
using testing_support::CaseLabel;

struct JsonCase {
  std::string text;
  std::string json;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the parameter with it,
// which matters for texts that hold control characters or bytes that are not UTF-8.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << CaseLabel(c.text); }

class JsonStringCase : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringCase, EscapesWhatJsonCannotHoldAndKeepsValidText) {
  EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

// The raw strings show the escapes just as they appear in the output. A byte that is not valid
// UTF-8 becomes 0xDC00 plus its value, so 0x80 gives U+DC80 and the byte can still be told from
// the text. DEL (0x7f) and the slash need no escape in JSON and stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringCase,
    testing::Values(
        JsonCase{"", R"("")"}, JsonCase{"plain text", R"("plain text")"},
        JsonCase{"say \"hi\" \\ /", R"("say \"hi\" \\ /")"},
        JsonCase{"\t\n\r\b\f", R"("\t\n\r\b\f")"},
        JsonCase{std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                                   "\x7f\""},
        // Valid UTF-8 of two, three and four bytes, the edges of each form included.
        JsonCase{"\xc2\x80 \xc3\xa9 \xdf\xbf", "\"\xc2\x80 \xc3\xa9 \xdf\xbf\""},
        JsonCase{"\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xef\xbf\xbf",
                 "\"\xe0\xa0\x80 \xe2\x82\xac \xed\x9f\xbf \xef\xbf\xbf\""},
        JsonCase{"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", "\"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\""},
        // Each byte of what is not UTF-8 as a lone low surrogate: a stray continuation byte,
        // bytes that never lead, a sequence cut by its end or by a byte that does not continue
        // it, overlong forms, an encoded surrogate, a code point above U+10FFFF.
        JsonCase{"\x80", R"("\udc80")"},
        JsonCase{"\xc0\xc1\xf5\xff", R"("\udcc0\udcc1\udcf5\udcff")"},
        JsonCase{"a\xc3", R"("a\udcc3")"}, JsonCase{"\xe2\x82z", R"("\udce2\udc82z")"},
        JsonCase{"\xc0\x80", R"("\udcc0\udc80")"},
        JsonCase{"\xe0\x9f\xbf", R"("\udce0\udc9f\udcbf")"},
        JsonCase{"\xf0\x8f\xbf\xbf", R"("\udcf0\udc8f\udcbf\udcbf")"},
        JsonCase{"\xed\xa0\x80", R"("\udced\udca0\udc80")"},
        JsonCase{"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        // A valid sequence right after an invalid byte is kept.
        JsonCase{"\xff\xc3\xa9", "\"\\udcff\xc3\xa9\""}));

TEST(JsonNumber, IsTheShortestTextOfTheDoubleAndNullWhenNotFinite) {
  EXPECT_EQ(JsonNumber(0), "0");
  EXPECT_EQ(JsonNumber(3), "3");
  // 0.1 has no exact binary form; the text is the shortest that reads back as the same double, not
  // the long decimal expansion.
  EXPECT_EQ(JsonNumber(0.1), "0.1");
  EXPECT_EQ(JsonNumber(-2.5e-7), "-2.5e-07");
  // JSON has no number for NaN or the infinities, so writing them as such would make the line
  // invalid.
  EXPECT_EQ(JsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(JsonNumber(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(JsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

// Digits below a microsecond are cut, not rounded: 123456789 ns gives .123456.
TEST(EventTime, IsRfc3339InUtcWithMicroseconds) {
  using std::chrono::system_clock;
  EXPECT_EQ(EventTime(system_clock::time_point()), "1970-01-01T00:00:00.000000Z");
  // 2026-12-24T13:14:15Z is 1798118055 seconds after the epoch.
  EXPECT_EQ(EventTime(system_clock::time_point(1798118055s + 123456789ns)),
            "2026-12-24T13:14:15.123456Z");
  // A time before the epoch belongs to the second below it. Rounding toward zero would give second
  // 0 and a negative fraction, so the split has to round down.
  EXPECT_EQ(EventTime(system_clock::time_point(-1us)), "1969-12-31T23:59:59.999999Z");
  // The calendar's edges: a leap day, the turn of a century that leaps and of one that does
  // not, a time before the epoch's century.
  const std::pair<std::int64_t, std::string_view> times[] = {
      {1709251199999999, "2024-02-29T23:59:59.999999Z"},
      {951868800000000, "2000-03-01T00:00:00.000000Z"},
      {946684799500000, "1999-12-31T23:59:59.500000Z"},
      {4107499200000000, "2100-02-28T12:00:00.000000Z"},
      {-2208988800000000, "1900-01-01T00:00:00.000000Z"},
  };
  for (const auto& [micros, text] : times) {
    EXPECT_EQ(EventTime(system_clock::time_point(std::chrono::microseconds(micros))), text);
  }
}

// A stream file under TMPDIR, read back after the events.
class StreamFile : public testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, since it would otherwise put the file in the root folder.
    // The process id keeps test processes that run at the same time off each other's file.
    path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
            "/event_stream_test." + std::to_string(getpid()) + ".jsonl";
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Opens the file anew on each call and gives its lines without their line ends. The tests call
  // it after Finish, so that the events they check have been written.
  std::vector<std::string> Lines() const {
    std::ifstream file(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // The 5 us show that the fraction is padded to six digits, as .000005.
  static std::chrono::system_clock::time_point FixedTime() {
    return std::chrono::system_clock::time_point(1798118055s + 5us);
  }

  std::string path_;
};

TEST_F(StreamFile, HoldsAnObjectForEachEventAndTheReportsTextBesideThem) {
  OutputStream errors(STDERR_FILENO, "standard error");
  EventStream stream(path_, /*verbose=*/true, "example.com/x", errors, &FixedTime);
  ASSERT_TRUE(stream.Start());
  stream.TaskStarted(TaskKind::kTest, "TestA");
  // The 1500ms become "1.50s" in the report's text and 1.5, in seconds, in the event's elapsed
  // field.
  stream.TaskEnded({TaskKind::kTest, "TestA", true, 1500ms, "\tx.cc:3: got \"1\"\n"});
  stream.TaskStarted(TaskKind::kTest, "TestB");
  stream.TaskEnded({TaskKind::kTest, "TestB", false, 250ms, "", /*skipped=*/true});
  // This call writes no line of its own. Its 2ms come back as "elapsed":0.002 in the fail event
  // that the next call causes, so the order of the two matters.
  stream.BenchmarkCallEnded({"BenchmarkC", 1, 2ms, {}});
  stream.BenchmarkFirstCallFailed({"BenchmarkC", "\tx.cc:9: no\n"});
  // This call and the next one together give a single line, the output event with os, arch and
  // pkg. The run event comes only with the pass, under the pass's name.
  stream.BenchmarksStarted(12);
  stream.BenchmarkSeriesStarted("BenchmarkD");
  stream.BenchmarkPassStarted("BenchmarkD-2");
  const BenchmarkMetric metrics[] = {{"keys", 12.5}, {"hits/op", 3}};
  // Values per operation are totals divided by the 1000 iterations: 2500 / 1000 = 2.5 ns, 16000 /
  // 1000 = 16 bytes and 2000 / 1000 = 2 allocations. At 100 bytes an iteration, 100000 bytes in
  // 2500 ns make 40000 MB/s.
  stream.BenchmarkPassEnded(
      {"BenchmarkD-2", false, 1000, 2500ns, MemoryFigures{16000, 2000}, "", 100, metrics});
  stream.RunEnded(false);
  ASSERT_TRUE(stream.Finish());

  const std::string at = R"({"time":"2026-12-24T13:14:15.000005Z",)";
  // Report text comes as output events between the run event and the result, so TestA gives run,
  // output, output and fail, in that order.
  const std::vector<std::string> want = {
      at + R"("action":"start"})",
      at + R"("action":"run","test":"TestA"})",
      at + R"("action":"output","test":"TestA","output":"=== RUN   TestA\n"})",
      at +
          R"("action":"output","test":"TestA","output":"--- FAIL: TestA (1.50s)\n\tx.cc:3: got \"1\"\n"})",
      at + R"("action":"fail","test":"TestA","elapsed":1.5})",
      at + R"("action":"run","test":"TestB"})",
      at + R"("action":"output","test":"TestB","output":"=== RUN   TestB\n"})",
      at + R"("action":"output","test":"TestB","output":"--- SKIP: TestB (0.25s)\n"})",
      at + R"("action":"skip","test":"TestB","elapsed":0.25})",
      at +
          R"("action":"output","test":"BenchmarkC","output":"--- FAIL: BenchmarkC\n\tx.cc:9: no\n"})",
      at + R"("action":"fail","test":"BenchmarkC","elapsed":0.002})",
      at + R"("action":"output","output":"os: linux\narch: amd64\npkg: example.com/x\n"})",
      at + R"("action":"run","test":"BenchmarkD-2"})",
      at + R"("action":"output","test":"BenchmarkD-2","output":"BenchmarkD-2\t"})",
      at +
          R"("action":"output","test":"BenchmarkD-2","output":"    1000\t         2.50 ns/op\t40000.00 MB/s\t      16 B/op\t       2 allocs/op\t   12.50 keys\t    3.00 hits/op\n"})",
      at + R"("action":"bench","test":"BenchmarkD-2","elapsed":2.5e-06,"n":1000,"ns_per_op":2.5,)"
           R"("mb_per_s":40000,"bytes_per_op":16,"allocs_per_op":2,)"
           R"("metrics":[{"value":12.5,"unit":"keys"},{"value":3,"unit":"hits/op"}]})",
      at + R"("action":"output","output":"FAIL\n"})",
  };
  const std::vector<std::string> lines = Lines();
  // The extra line is the run's end. A wrong size must stop the test here, because the loop below
  // indexes lines by the size of want.
  ASSERT_EQ(lines.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << "line " << i;
  // The run's own time is the only one the stream measures itself.
  EXPECT_TRUE(lines.back().starts_with(at + R"("action":"end","status":"fail","elapsed":)"))
      << lines.back();
}

// A run that stops early still closes with an end event, which has the status and the message
// before the elapsed time. That time is real, so the searched text ends before its value.
TEST_F(StreamFile, EndsABrokenRunAndATimedOutOneWithWhatStoppedThem) {
  OutputStream errors(STDERR_FILENO, "standard error");
  {
    // The inner scope destroys this stream before the next one opens the same path.
    EventStream stream(path_, false, "", errors, &FixedTime);
    ASSERT_TRUE(stream.Start());
    stream.RunBroken("testing: invalid regexp");
    ASSERT_TRUE(stream.Finish());
    const std::vector<std::string> lines = Lines();
    // No task ran, so the start and end events are the only lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].find(R"("action":"end","status":"broken",)"
                              R"("message":"testing: invalid regexp","elapsed":)") !=
                std::string::npos)
        << lines[1];
  }
  {
    // The file is emptied when a stream starts.
    EventStream stream(path_, false, "", errors, &FixedTime);
    ASSERT_TRUE(stream.Start());
    stream.TaskStarted(TaskKind::kTest, "TestSleeps");
    stream.RunAborted({"test timed out after 1s", "TestSleeps", 1s, "\tx.cc:1: so far\n"});
    ASSERT_TRUE(stream.Finish());
    const std::vector<std::string> lines = Lines();
    // These are start, run and end. With verbose off, the test's start adds no "=== RUN" output,
    // and the text it had written so far gets no output event of its own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].find(R"("action":"end","status":"timeout",)"
                              R"("message":"test timed out after 1s","test":"TestSleeps",)") !=
                std::string::npos)
        << lines[2];
  }
}

}  // namespace
}  // namespace plist::runner
