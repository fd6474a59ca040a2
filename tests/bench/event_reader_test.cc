// Reading an event stream: its texts back byte for byte from what the runner writes, the
// benchmarks' results, and the comparison of two streams.
#include "bench/event_reader.h"

#include <locale.h>

#include <clocale>
#include <cstddef>
#include <cwchar>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bench/comparison.h"
#include "bench/samples.h"
#include "runner/listeners/event_stream.h"

namespace plist::bench {
namespace {

// Whether `json` is valid UTF-8 without a raw control character, as JSON text must be, by the C
// library's own UTF-8 decoder, which refuses overlong forms, surrogates and code points above
// U+10FFFF.
bool IsUtf8WithoutControls(const std::string& json) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return false;
  const locale_t previous = uselocale(utf8);
  std::mbstate_t state{};
  bool valid = true;
  for (std::size_t i = 0; valid && i < json.size();) {
    wchar_t c = 0;
    const std::size_t length = std::mbrtowc(&c, json.data() + i, json.size() - i, &state);
    valid = length != 0 && length <= json.size() - i && c >= 0x20;
    i += valid ? length : 0;
  }
  uselocale(previous);
  freelocale(utf8);
  return valid;
}

// The "output" of a one-line stream whose output is `json`, or the reader's error.
std::string OutputOf(const std::string& json) {
  const EventStreamRead read = ReadEventStream(R"({"action":"output","output":)" + json + "}\n");
  if (!read.error.empty()) return "error: " + read.error;
  return read.events.at(0).output;
}

TEST(EventStreamTexts, ReadBackExactlyWhatTheRunnerWrote) {
  std::vector<std::string> texts;
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  texts.push_back(everyByte);
  // Short texts of random bytes, drawn from the bytes that make UTF-8 and JSON hard, so that
  // valid sequences, cut ones and escapes meet in every order.
  const std::string hard =
      "a\"\\\n\x01\x1f\x7f\x80\xbf\xc0\xc2\xc3\xa9\xe0\xa0\xed\x9f\xef\xf0\x90\xf4\x8f\xf5\xff";
  std::mt19937 random(20261224);
  for (int i = 0; i < 5000; ++i) {
    std::string text(random() % 9, ' ');
    for (char& c : text) c = hard[random() % hard.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::string json = runner::JsonString(text);
    ASSERT_TRUE(IsUtf8WithoutControls(json)) << json;
    ASSERT_EQ(OutputOf(json), text) << json;
  }
}

TEST(EventStreamTexts, ReadTheEscapesOfOtherWriters) {
  EXPECT_EQ(OutputOf(R"("caf\u00e9 \u20ac")"), "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(OutputOf(R"("\ud83d\ude00")"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(OutputOf(R"("a\/b")"), "a/b");
  EXPECT_EQ(OutputOf(R"("\uDCFF")"), "\xff");
}

TEST(ReadEventStream, NamesTheLineOfWhatIsNotAnEventStream) {
  struct Case {
    std::string stream;
    std::string error;  // the start of the error
  };
  const std::vector<Case> cases = {
      {"PASS\n", "line 1: not a value"},
      {"{\"action\":\"start\"}\n\n{\"action\":\"run\"} x\n", "line 3: text after the value"},
      {"[1]\n", "line 1: not an object"},
      {"{\"test\":\"TestA\"}\n", "line 1: no text \"action\""},
      {"{\"action\":7}\n", "line 1: no text \"action\""},
      {"{\"action\":\"output\",\"output\":3}\n", "line 1: \"test\" or \"output\" is not a text"},
      {"{\"action\":\"output\",\"output\":\"\\ud800\"}\n", "line 1: a lone high surrogate"},
      {"{\"action\":\"output\",\"output\":\"\\udc00\"}\n", "line 1: a lone low surrogate"},
      {"{\"action\":\"output\",\"output\":\"a\tb\"}\n", "line 1: a control character in a text"},
      {"{\"action\":\"output\",\"output\":\"cut\n", "line 1: '\"' missing"},
      {"{\"action\":\"bench\",\"test\":\"BenchmarkA\",\"ns_per_op\":2}\n",
       "line 1: a \"bench\" object without its N"},
      {"{\"action\":\"bench\",\"test\":\"BenchmarkA\",\"n\":1.5,\"ns_per_op\":2}\n",
       "line 1: a \"bench\" object without its N"},
      {"{\"action\":\"start\",\"elapsed\":01}\n", "line 1: not a value"},
      {std::string(40, '[') + "\n", "line 1: nested too deep"},
  };
  for (const Case& c : cases) {
    const EventStreamRead read = ReadEventStream(c.stream);
    EXPECT_TRUE(read.error.starts_with(c.error)) << c.stream << " gave: " << read.error;
    EXPECT_TRUE(read.events.empty()) << c.stream;
  }
}

// The lines of a stream of `benchmark`'s passes, one a time per iteration in `nsPerOp`, with a
// run's other objects around them.
std::string Stream(const std::string& benchmark, const std::vector<std::string>& nsPerOp) {
  std::string stream = R"({"time":"2026-12-24T13:14:15.000000Z","action":"start"})"
                       "\n";
  for (const std::string& time : nsPerOp) {
    stream += R"({"action":"run","test":")" + benchmark + "\"}\n";
    stream += R"({"action":"output","test":")" + benchmark +
              R"(","output":"x\t"})"
              "\n";
    stream += R"({"action":"bench","test":")" + benchmark +
              R"(","elapsed":0.5,"n":1000,"ns_per_op":)" + time +
              R"(,"bytes_per_op":16,"allocs_per_op":1,"metrics":[{"value":3,"unit":"hits/op"}]})"
              "\n";
  }
  return stream + R"({"action":"end","status":"pass","elapsed":1})"
                  "\n";
}

TEST(BenchResults, AreTheFiguresOfTheBenchObjectsInTheResultLinesOrder) {
  const EventStreamRead read =
      ReadEventStream(Stream("BenchmarkA-8", {"2.5"}) + R"({"action":"fail","test":"BenchmarkB"})"
                                                        "\n");
  ASSERT_EQ(read.error, "");
  const BenchRun run = BenchResults(read.events);
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(
      run.results[0],
      (Result{
          "BenchmarkA-8", 1000, {{2.5, "ns/op"}, {16, "B/op"}, {1, "allocs/op"}, {3, "hits/op"}}}));
  EXPECT_EQ(RebuiltReport(read.events), "x\t");
}

TEST(ReadSavedRun, TellsAStreamFromAReportByWhatItHolds) {
  EXPECT_TRUE(IsEventStream("{\"action\":\"start\"}\n"));
  EXPECT_TRUE(IsEventStream("\n  {\"action\":\"start\"}\n"));
  EXPECT_FALSE(IsEventStream("os: linux\nBenchmarkPQ\t10\t1 ns/op\n"));
  EXPECT_FALSE(IsEventStream(""));
  const Result want{"BenchmarkA", 1000, {{2.5, "ns/op"}}};
  const SavedRun report =
      ReadSavedRun("os: linux\nBenchmarkA   \t    1000\t         2.50 ns/op\nPASS\n");
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.run.results, std::vector<Result>{want});
  const SavedRun stream =
      ReadSavedRun(R"({"action":"bench","test":"BenchmarkA","n":1000,"ns_per_op":2.5})"
                   "\n");
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(stream.run.results, std::vector<Result>{want});
  // A stream that does not read is no report with no results.
  const SavedRun broken = ReadSavedRun("{\"action\":\"start\"}\n{\"action\":\n");
  EXPECT_TRUE(broken.error.starts_with("line 2: ")) << broken.error;
  EXPECT_TRUE(broken.run.results.empty());
}

TEST(CompareStreams, GivesEachBenchmarksChangeWithItsSignificance) {
  const EventStreamRead before =
      ReadEventStream(Stream("BenchmarkA", {"10", "11", "10.5", "10.2", "10.8"}) +
                      Stream("BenchmarkB", {"5", "5.1", "4.9"}));
  const EventStreamRead after =
      ReadEventStream(Stream("BenchmarkA", {"20", "21", "20.5", "20.2", "20.8"}) +
                      Stream("BenchmarkB", {"5", "4.9", "5.1"}));
  ASSERT_EQ(before.error, "");
  ASSERT_EQ(after.error, "");
  const Comparison comparison =
      Compare(BenchResults(before.events), BenchResults(after.events), "ns/op");
  ASSERT_EQ(comparison.rows.size(), 2u);
  const Row& a = comparison.rows[0];
  EXPECT_EQ(a.name, "BenchmarkA");
  EXPECT_EQ(a.before.count, 5u);
  EXPECT_DOUBLE_EQ(a.before.median, 10.5);
  EXPECT_DOUBLE_EQ(a.after.median, 20.5);
  EXPECT_NEAR(a.change, 20.5 / 10.5 - 1, 1e-12);
  EXPECT_TRUE(a.significant);
  const Row& b = comparison.rows[1];
  EXPECT_EQ(b.name, "BenchmarkB");
  EXPECT_FALSE(b.significant);
  EXPECT_DOUBLE_EQ(b.change, 0);
  // The figures of the benchmarks' own unit compare as well.
  EXPECT_EQ(Compare(BenchResults(before.events), BenchResults(after.events), "hits/op").rows.size(),
            2u);
}

}  // namespace
}  // namespace plist::bench
