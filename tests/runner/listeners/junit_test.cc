/*
 * Checks the JUnit XML report along its two routes: strings built in normal operation, and the
 * same text written through a SignalSafeWriter when the program dies. Listener events go into a
 * JUnitRecord, whose Document() is compared with literal XML, while its CrashPieces() and Body()
 * feed WriteJUnitCrash, which adds the running task as an error case. Escaping and seconds are
 * implemented once for each route, so the tests run both on the same input and demand equal bytes.
 * The fixture at the end drives JUnitFile on a real folder: Start makes a temporary file, the
 * events follow, and either Finish or the crash path turns it into the named one.
 */
#include "runner/listeners/junit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runner/core/events.h"
#include "runner/core/message_log.h"
#include "runner/core/output.h"
#include "runner/core/signal_safe_output.h"
#include "runner/listeners/junit_file.h"
#include "tests/runner/case_label.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;

// U+FFFD in UTF-8. It is the expected output for a forbidden character, however many bytes that
// has, and for each single byte that is not part of well-formed UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// One raw input and its expected escaping in the two places it can stand. The two results differ
// only for double quotes, tabs and newlines, which text may hold literally and attributes may not.
struct EscapeCase {
  std::string in;
  std::string text;       // XmlText
  std::string attribute;  // XmlAttribute
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of EscapeCase.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.in); }

// What `write` writes with a SignalSafeWriter, read back from a file.
std::string writtenBy(const std::function<void(SignalSafeWriter&)>& write) {
  // The file has no name to clean up: it disappears when it is closed.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // EXPECT_NE records the failure but does not return, and the ASSERT forms cannot be used in a
  // function that returns a value, so the null file needs this exit of its own before fileno.
  if (file == nullptr) return "";
  {
    // The inner block ends the writer's life before the file is read, so anything it writes as
    // late as its destruction is included in the result.
    SignalSafeWriter out(fileno(file));
    write(out);
  }
  std::string text;
  char buffer[4096];
  // pread takes an absolute offset, here the number of bytes collected so far, so the descriptor's
  // position, left at the end by the writes, does not matter and no seek is needed. The loop ends
  // on 0 at the end of the file, or on -1.
  for (ssize_t n; (n = pread(fileno(file), buffer, sizeof buffer, text.size())) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

class XmlEscapeTest : public testing::TestWithParam<EscapeCase> {};

// Each case is checked four times: text and attribute, each by the string function and by its
// signal-safe counterpart. A change to one escaper that is not made in the other fails here.
TEST_P(XmlEscapeTest, KeepsTheTextAndNeverBreaksTheDocument) {
  EXPECT_EQ(XmlText(GetParam().in), GetParam().text);
  EXPECT_EQ(XmlAttribute(GetParam().in), GetParam().attribute);
  // The crash path's escaping is the same.
  EXPECT_EQ(writtenBy([](SignalSafeWriter& out) { WriteXmlText(out, GetParam().in); }),
            GetParam().text);
  // The lambda can do without a capture because GetParam() is a static member function.
  EXPECT_EQ(writtenBy([](SignalSafeWriter& out) { WriteXmlAttribute(out, GetParam().in); }),
            GetParam().attribute);
}

// Inputs with bytes outside ASCII need care when edited. A hex escape takes in all hex digits that
// follow, so the literals are split after \xFF and \x80 to keep the letters a and b apart, and the
// input with a NUL passes its length because a plain literal would end there. The malformed cases
// count bytes: the truncated "\xE2\x82<" gives two replacements and then an ordinary "&lt;", since
// the sequence that breaks off must not swallow the markup character.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTest,
    testing::Values(
        EscapeCase{"", "", ""}, EscapeCase{"plain text 42", "plain text 42", "plain text 42"},
        EscapeCase{"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
        EscapeCase{"\"q\" 'a'", "\"q\" 'a'", "&quot;q&quot; 'a'"},
        // Tab and newline are kept in text, referenced in attributes; a carriage return is
        // referenced in both, since a parser reads a literal one as a newline.
        EscapeCase{"\t1\n2\r\n", "\t1\n2&#13;\n", "&#9;1&#10;2&#13;&#10;"},
        // Control characters that XML 1.0 forbids, even as references; DEL is allowed.
        EscapeCase{std::string("a\0b", 3), "a" + kReplacement + "b", "a" + kReplacement + "b"},
        EscapeCase{"\x01\x08\x0b\x0c\x0e\x1b[31m\x1f\x7f",
                   kReplacement + kReplacement + kReplacement + kReplacement + kReplacement +
                       kReplacement + "[31m" + kReplacement + "\x7f",
                   kReplacement + kReplacement + kReplacement + kReplacement + kReplacement +
                       kReplacement + "[31m" + kReplacement + "\x7f"},
        // Well-formed UTF-8 stays, U+FFFD included; the noncharacters U+FFFE and U+FFFF go.
        EscapeCase{"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82 \xEF\xBF\xBD \xF4\x8F\xBF\xBF",
                   "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82 \xEF\xBF\xBD \xF4\x8F\xBF\xBF",
                   "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82 \xEF\xBF\xBD \xF4\x8F\xBF\xBF"},
        EscapeCase{"\xEF\xBF\xBE\xEF\xBF\xBF", kReplacement + kReplacement,
                   kReplacement + kReplacement},
        // Bytes that are not UTF-8: each bad byte reads as one replacement, and what follows
        // a truncated sequence is read afresh.
        EscapeCase{"\xFF"
                   "a\x80"
                   "b",
                   kReplacement + "a" + kReplacement + "b",
                   kReplacement + "a" + kReplacement + "b"},
        EscapeCase{"\xC0\x80", kReplacement + kReplacement, kReplacement + kReplacement},
        EscapeCase{"\xED\xA0\x80", kReplacement + kReplacement + kReplacement,
                   kReplacement + kReplacement + kReplacement},
        EscapeCase{"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement,
                   kReplacement + kReplacement + kReplacement + kReplacement},
        EscapeCase{"\xE2\x82<", kReplacement + kReplacement + "&lt;",
                   kReplacement + kReplacement + "&lt;"},
        EscapeCase{"end\xF0\x9F\x99", "end" + kReplacement + kReplacement + kReplacement,
                   "end" + kReplacement + kReplacement + kReplacement}));

// The headline is the text of the first line of the first message; the decoration is a tab, a
// base name that may hold colons and blanks itself, the line and ": ".
TEST(MessageHeadlineTest, IsTheFirstLineOfTheFirstMessageUndecorated) {
  // Each pair is the messages and the expected headline. The decoration ends at the first colon,
  // digits, colon and blank, so "od:d na:me.cc:12: text" gives "text", and "7: a: 1: b" keeps "a:
  // 1: b". Input without such a decoration, as an example's "got:" or a name followed by "::",
  // gives an empty headline, for which the document puts in a general word.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\tb_test.cc:7: got 2\n", "got 2"},
      {"\tb_test.cc:7: first\n\t\tsecond\n\tb_test.cc:8: next\n", "first"},
      {"\tb_test.cc:7: a: 1: b\n", "a: 1: b"},
      {"\tod:d na:me.cc:12: text\n", "text"},
      {"\tb_test.cc:7: no newline", "no newline"},
      {"\tb_test.cc:7: \n\tb_test.cc:8: later\n", ""},
      {"", ""},
      {"got:\nnope\nwant:\nyes\n", ""},
      {"\tcannot capture standard output: Bad file descriptor\n", ""},
      {"\tb_test.cc:: x\n", ""},
  };
  for (const auto& [messages, headline] : cases) {
    // PrintToString shows the tabs and newlines of the failing input as escapes, which would
    // otherwise be invisible in the output.
    EXPECT_EQ(MessageHeadline(messages), headline) << testing::PrintToString(messages);
  }
}

TEST(JUnitSecondsTest, ShowsMillisecondsRounded) {
  // The values lie on both sides of half a millisecond: 0.499 ms goes down to 0.000 and 0.500001
  // ms up to 0.001, while 1234.56789 ms becomes 1.235. Long times stay in seconds, with no minutes
  // or hours.
  EXPECT_EQ(JUnitSeconds(0ns), "0.000");
  EXPECT_EQ(JUnitSeconds(1234567890ns), "1.235");
  EXPECT_EQ(JUnitSeconds(499us), "0.000");
  EXPECT_EQ(JUnitSeconds(500001ns), "0.001");
  EXPECT_EQ(JUnitSeconds(3725s), "3725.000");
}

std::string signalSafeSeconds(std::chrono::nanoseconds elapsed) {
  // The buffer gets no terminator that this code relies on: FormatJUnitSeconds returns the length,
  // and the string takes exactly that many characters.
  char seconds[kMaxJUnitSecondsLength];
  return std::string(seconds, FormatJUnitSeconds(seconds, elapsed));
}

// The crash path's form prints what JUnitSeconds prints, ties included: halves of a millisecond
// whose double lies just above or below the half, or on it (0.0625 s is exact, and goes to the
// even 0.062).
TEST(JUnitSecondsTest, TheSignalSafeFormPrintsTheSame) {
  EXPECT_EQ(signalSafeSeconds(62'500'000ns), "0.062");
  // A negative time is shown as zero. This is pinned for the signal-safe form alone, which is why
  // the loop below skips negative values instead of comparing them.
  EXPECT_EQ(signalSafeSeconds(-5ms), "0.000");
  // The largest duration, about 9223372036.855 s, needs the most characters and leaves no headroom
  // for adding a rounding half in 64 bits, so it tests both the buffer's size and the arithmetic.
  EXPECT_EQ(signalSafeSeconds(std::chrono::nanoseconds::max()),
            JUnitSeconds(std::chrono::nanoseconds::max()));
  // Each whole millisecond is tried with offsets just beside it and around its half. For example,
  // 1234 ms plus 500'000 ns is 1.2345 s, a tie in decimal that a double cannot hold exactly, so
  // the rounding depends on which side the double falls.
  for (std::int64_t millis :
       {0LL, 1LL, 2LL, 62LL, 999LL, 1000LL, 1234LL, 86'399'999LL, 3'000'000'000LL}) {
    for (std::int64_t offset : {-1LL, 0LL, 1LL, 499'999LL, 500'000LL, 500'001LL, 999'999LL}) {
      const std::chrono::nanoseconds elapsed(millis * 1'000'000 + offset);
      // Only 0 ms with the offset -1 gets here as a negative time.
      if (elapsed < 0ns) continue;
      EXPECT_EQ(signalSafeSeconds(elapsed), JUnitSeconds(elapsed)) << elapsed.count();
    }
  }
  // A fixed start makes the sequence the same in each run, so a failure can be repeated. The
  // unsigned arithmetic wraps around by definition.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 100'000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The shift goes from 20 to 59 and round again, so the values range from below 2^44 ns, nearly
    // five hours, down to below 32 ns. At least 20 bits are shifted out, so the cast never gives a
    // negative time.
    const std::chrono::nanoseconds elapsed(static_cast<std::int64_t>(state >> (20 + i % 40)));
    // ASSERT stops at the first difference, where EXPECT could report up to a hundred thousand of
    // them.
    ASSERT_EQ(signalSafeSeconds(elapsed), JUnitSeconds(elapsed)) << elapsed.count();
  }
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The opening tags of a suite "s" with these counts; `skipped` stands on the suite alone.
std::string head(int tests, int failures, int errors, const std::string& time, int skipped = 0) {
  // The three counts and the time are the same on both opening tags, as the document has a single
  // suite, so they are built once and used twice.
  std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
  std::string end = " time=\"" + time + "\">\n";
  return kDeclaration + "<testsuites name=\"s\"" + counts + end + "  <testsuite name=\"s\"" +
         counts + " skipped=\"" + std::to_string(skipped) + "\"" + end;
}

const std::string kTail = "  </testsuite>\n</testsuites>\n";

// A sequence of events and the whole document expected of it. The events go through the Listener
// interface, just as a run would deliver them.
struct RecordCase {
  std::string name;
  std::function<void(Listener&)> events;
  std::string document;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << testing_support::CaseLabel(c.name); }

// The crash document of `record`, with the running task's time and messages as the crash path
// gives them.
std::string crashDocument(const JUnitRecord& record, std::chrono::nanoseconds taskElapsed,
                          const MessageLog* messages) {
  // The description, the name and the tests beside are left at their defaults here. Tests that
  // need them call WriteJUnitCrash themselves.
  return writtenBy([&](SignalSafeWriter& out) {
    WriteJUnitCrash(out, record.CrashPieces(), record.Body(), taskElapsed, messages);
  });
}

class JUnitRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(JUnitRecordTest, RendersTheCasesOfTheEvents) {
  JUnitRecord record("s");
  // The record goes in as a Listener, so a case can only use the events of that interface.
  GetParam().events(record);
  EXPECT_EQ(record.Document(), GetParam().document);
  // With no task running, the crash document is the same document, whatever the crash path
  // says of the task.
  MessageLog messages;
  // This message and the 5 ms must leave no trace in the document. For the cases with a time limit
  // it also shows that RunAborted leaves no task running, since otherwise one more error case
  // would appear.
  messages.Append("\tstray\n");
  EXPECT_EQ(crashDocument(record, 5ms, &messages), GetParam().document);
}

// Each expected document is compared byte for byte, indentation included. The time given to head()
// is the sum of the times of the cases listed below it, so a changed duration in the events has to
// be changed in two places.
INSTANTIATE_TEST_SUITE_P(
    Cases, JUnitRecordTest,
    testing::Values(
        RecordCase{"nothing ran", [](Listener& l) { l.RunEnded(true); },
                   head(0, 0, 0, "0.000") + kTail},
        RecordCase{
            "tests and an example",
            [](Listener& l) {
              l.TaskStarted(TaskKind::kTest, "TestA");
              // The messages of a test that passed are dropped: its case is a single closed tag
              // with no log line.
              l.TaskEnded({TaskKind::kTest, "TestA", false, 2ms, "\ta.cc:1: a log line\n"});
              l.TaskStarted(TaskKind::kTest, "TestB");
              // The headline becomes the message attribute, where quotes are escaped, while the
              // element holds all messages, where they stay literal. The suite's time is 2 + 10 +
              // 0 = 12 ms.
              l.TaskEnded({TaskKind::kTest, "TestB", true, 10ms,
                           "\tb.cc:2: x < y & \"z\"\n\tb.cc:3: two\n\t\tlines\n"});
              l.TaskStarted(TaskKind::kExample, "ExampleC");
              // An example's messages have no file and line, so the headline is empty and the
              // attribute reads "failed".
              l.TaskEnded({TaskKind::kExample, "ExampleC", true, 0ns, "got:\na\nwant:\nb\n"});
              l.RunEnded(false);
            },
            head(3, 2, 0, "0.012") +
                "    <testcase name=\"TestA\" classname=\"s\" time=\"0.002\"/>\n"
                "    <testcase name=\"TestB\" classname=\"s\" time=\"0.010\">\n"
                "      <failure message=\"x &lt; y &amp; &quot;z&quot;\" type=\"failed\">"
                "\tb.cc:2: x &lt; y &amp; \"z\"\n"
                "\tb.cc:3: two\n\t\tlines\n</failure>\n"
                "    </testcase>\n"
                "    <testcase name=\"ExampleC\" classname=\"s\" time=\"0.000\">\n"
                "      <failure message=\"failed\" type=\"failed\">got:\na\nwant:\nb\n</failure>\n"
                "    </testcase>\n" +
                kTail},
        // A skip is its own element, counted on the suite; one that failed first is a failure.
        RecordCase{
            "skips",
            [](Listener& l) {
              l.TaskStarted(TaskKind::kTest, "TestA");
              // The last field marks the skip. Skipped tests still count among the tests, so the
              // suite has tests 3, failures 1 and skipped 2.
              l.TaskEnded({TaskKind::kTest, "TestA", false, 1ms, "\ta.cc:1: not <today>\n", true});
              l.TaskStarted(TaskKind::kTest, "TestB");
              // A skip without messages still gets its element, with "skipped" as the message and
              // an empty body.
              l.TaskEnded({TaskKind::kTest, "TestB", false, 0ns, "", true});
              l.TaskStarted(TaskKind::kTest, "TestC");
              l.TaskEnded({TaskKind::kTest, "TestC", true, 0ns, "\tc.cc:1: x\n", false});
              l.RunEnded(false);
            },
            head(3, 1, 0, "0.001", 2) +
                "    <testcase name=\"TestA\" classname=\"s\" time=\"0.001\">\n"
                "      <skipped message=\"not &lt;today&gt;\" type=\"skipped\">"
                "\ta.cc:1: not &lt;today&gt;\n</skipped>\n"
                "    </testcase>\n"
                "    <testcase name=\"TestB\" classname=\"s\" time=\"0.000\">\n"
                "      <skipped message=\"skipped\" type=\"skipped\"></skipped>\n"
                "    </testcase>\n"
                "    <testcase name=\"TestC\" classname=\"s\" time=\"0.000\">\n"
                "      <failure message=\"x\" type=\"failed\">\tc.cc:1: x\n</failure>\n"
                "    </testcase>\n" +
                kTail},
        RecordCase{
            "benchmark passes, a failed first call, an only call",
            [](Listener& l) {
              l.BenchmarksStarted(20);
              l.BenchmarkCallStarted("BenchmarkA", 1);
              // This 1 ms is kept until the first pass ends, whose case then shows 1 + 100 = 101
              // ms.
              l.BenchmarkCallEnded({"BenchmarkA", 1, 1ms, {}});
              l.BenchmarkSeriesStarted("BenchmarkA");
              // The first pass reuses the first call.
              l.BenchmarkPassStarted("BenchmarkA-8");
              l.BenchmarkCallStarted("BenchmarkA", 100);
              l.BenchmarkCallEnded({"BenchmarkA", 100, 100ms, {}});
              l.BenchmarkPassEnded({"BenchmarkA-8", false, 100, 100ms, std::nullopt, "\tlog\n"});
              l.BenchmarkPassStarted("BenchmarkA-8");
              // The second pass makes a first call of its own, so its time is 2 + 50 = 52 ms and
              // nothing carries over from the first pass. Each pass is a case, even when two have
              // the same name.
              l.BenchmarkCallStarted("BenchmarkA", 1);
              l.BenchmarkCallEnded({"BenchmarkA", 1, 2ms, {}});
              l.BenchmarkCallStarted("BenchmarkA", 50);
              l.BenchmarkCallEnded({"BenchmarkA", 50, 50ms, {}});
              l.BenchmarkPassEnded(
                  {"BenchmarkA-8", true, 50, 50ms, std::nullopt, "\ta.cc:3: bad\n"});
              l.BenchmarkCallStarted("BenchmarkB", 1);
              l.BenchmarkCallEnded({"BenchmarkB", 1, 3ms, {}});
              // A first call that fails gives a case at once, with the time of that call, although
              // no series or pass ever started.
              l.BenchmarkFirstCallFailed({"BenchmarkB", "\tb.cc:4: no\n"});
              l.BenchmarkCallStarted("BenchmarkC", 1);
              l.BenchmarkCallEnded({"BenchmarkC", 1, 4ms, {}});
              // A benchmark that ran just once without failing is a passed case. Its message is
              // dropped as a test's would be, and the total comes to 101 + 52 + 3 + 4 = 160 ms.
              l.BenchmarkProbed({"BenchmarkC", false, "\tc.cc:5: once\n"});
              l.RunEnded(false);
            },
            head(4, 2, 0, "0.160") +
                "    <testcase name=\"BenchmarkA-8\" classname=\"s\" time=\"0.101\"/>\n"
                "    <testcase name=\"BenchmarkA-8\" classname=\"s\" time=\"0.052\">\n"
                "      <failure message=\"bad\" type=\"failed\">\ta.cc:3: bad\n</failure>\n"
                "    </testcase>\n"
                "    <testcase name=\"BenchmarkB\" classname=\"s\" time=\"0.003\">\n"
                "      <failure message=\"no\" type=\"failed\">\tb.cc:4: no\n</failure>\n"
                "    </testcase>\n"
                "    <testcase name=\"BenchmarkC\" classname=\"s\" time=\"0.004\"/>\n" +
                kTail},
        // A parent has a case of its own only when it failed itself; its sub-benchmarks' are
        // those of benchmarks, under their full names.
        RecordCase{
            "sub-benchmarks and their parents",
            [](Listener& l) {
              l.BenchmarksStarted(20);
              l.BenchmarkCallStarted("BenchmarkP", 1);
              // The sub-benchmark's first call starts while the parent's call is still open, so
              // the times of the two have to be kept apart.
              l.BenchmarkCallStarted("BenchmarkP/small", 1);
              l.BenchmarkCallEnded({"BenchmarkP/small", 1, 1ms, {}});
              l.BenchmarkSeriesStarted("BenchmarkP/small");
              l.BenchmarkPassStarted("BenchmarkP/small");
              l.BenchmarkCallStarted("BenchmarkP/small", 100);
              l.BenchmarkCallEnded({"BenchmarkP/small", 100, 10ms, {}});
              // The pass shows 1 ms for the first call plus 10 ms for its own, 0.011.
              l.BenchmarkPassEnded({"BenchmarkP/small", false, 100, 10ms, std::nullopt, ""});
              l.BenchmarkPassStarted("BenchmarkP/small-8");
              l.BenchmarkCallStarted("BenchmarkP/small", 1);
              l.BenchmarkCallEnded({"BenchmarkP/small", 1, 2ms, {}});
              l.BenchmarkPassEnded({"BenchmarkP/small-8", false, 1, 2ms, std::nullopt, ""});
              l.BenchmarkCallStarted("BenchmarkP/bad", 1);
              l.BenchmarkCallEnded({"BenchmarkP/bad", 1, 3ms, {}});
              l.BenchmarkFirstCallFailed({"BenchmarkP/bad", "\tb.cc:1: no\n"});
              // The parent's 20 ms do not count, because it did not fail itself and gets no case.
              // The suite's 0.020 is the sum of the four cases, 11 + 2 + 3 + 4 ms, and equals the
              // parent's time only by coincidence.
              l.BenchmarkCallEnded({"BenchmarkP", 1, 20ms, {}});
              l.BenchmarkParentEnded({"BenchmarkP", false, "\tp.cc:1: logged\n"});
              l.BenchmarkCallStarted("BenchmarkR", 1);
              l.BenchmarkCallEnded({"BenchmarkR", 1, 4ms, {}});
              // This parent failed by its own message, so it does get a case, with the 4 ms of its
              // call.
              l.BenchmarkParentEnded({"BenchmarkR", true, "\tr.cc:2: own\n"});
              l.RunEnded(false);
            },
            head(4, 2, 0, "0.020") +
                "    <testcase name=\"BenchmarkP/small\" classname=\"s\" time=\"0.011\"/>\n"
                "    <testcase name=\"BenchmarkP/small-8\" classname=\"s\" time=\"0.002\"/>\n"
                "    <testcase name=\"BenchmarkP/bad\" classname=\"s\" time=\"0.003\">\n"
                "      <failure message=\"no\" type=\"failed\">\tb.cc:1: no\n</failure>\n"
                "    </testcase>\n"
                "    <testcase name=\"BenchmarkR\" classname=\"s\" time=\"0.004\">\n"
                "      <failure message=\"own\" type=\"failed\">\tr.cc:2: own\n</failure>\n"
                "    </testcase>\n" +
                kTail},
        RecordCase{"the time limit names the running test, with its time and messages so far",
                   [](Listener& l) {
                     l.TaskStarted(TaskKind::kTest, "TestA");
                     l.TaskEnded({TaskKind::kTest, "TestA", false, 1ms, ""});
                     l.TaskStarted(TaskKind::kTest, "TestSlow");
                     // The body starts with the limit's text and then, on a new line, the messages
                     // so far, while the attribute prefers the headline of the first message. The
                     // total is 1 + 999 ms = 1.000.
                     l.RunAborted({"test timed out after 1s", "TestSlow", 999ms,
                                   "\ts.cc:9: still <going>\n\t\ton\n\ts.cc:10: more\n"});
                   },
                   head(2, 0, 1, "1.000") +
                       "    <testcase name=\"TestA\" classname=\"s\" time=\"0.001\"/>\n"
                       "    <testcase name=\"TestSlow\" classname=\"s\" time=\"0.999\">\n"
                       "      <error message=\"still &lt;going&gt;\" type=\"time limit\">test "
                       "timed out after 1s\n\ts.cc:9: still &lt;going&gt;\n\t\ton\n"
                       "\ts.cc:10: more\n</error>\n"
                       "    </testcase>\n" +
                       kTail},
        RecordCase{"the time limit stops a test that logged nothing",
                   [](Listener& l) {
                     l.TaskStarted(TaskKind::kTest, "TestSlow");
                     // Without messages the limit's text serves as both attribute and body, and no
                     // newline follows it in the body.
                     l.RunAborted({"test timed out after 1s", "TestSlow", 2ms, ""});
                   },
                   head(1, 0, 1, "0.002") +
                       "    <testcase name=\"TestSlow\" classname=\"s\" time=\"0.002\">\n"
                       "      <error message=\"test timed out after 1s\" type=\"time limit\">test "
                       "timed out after 1s</error>\n"
                       "    </testcase>\n" +
                       kTail},
        RecordCase{"the time limit between tasks",
                   [](Listener& l) {
                     l.TaskStarted(TaskKind::kTest, "TestA");
                     l.TaskEnded({TaskKind::kTest, "TestA", false, 1ms, ""});
                     // An empty name means that no task was running: no case is added and the
                     // error count stays 0, even though the run was aborted.
                     l.RunAborted({"test timed out after 1s", "", 0ns, ""});
                   },
                   head(1, 0, 0, "0.001") +
                       "    <testcase name=\"TestA\" classname=\"s\" time=\"0.001\"/>\n" + kTail},
        RecordCase{
            "sub-tests as cases of their own, in the order they ended",
            [](Listener& l) {
              l.TaskStarted(TaskKind::kTest, "TestA");
              l.TaskStarted(TaskKind::kTest, "TestA/first");
              // The trailing fields name the parent. Sub-tests end before their parent, so their
              // cases come before its own.
              l.TaskEnded({TaskKind::kTest, "TestA/first", false, 1ms, "", false, "TestA", 0});
              l.TaskStarted(TaskKind::kTest, "TestA/second");
              l.TaskEnded({TaskKind::kTest, "TestA/second", true, 1ms, "\ta.cc:2: no\n", false,
                           "TestA", 0});
              // No RunEnded follows, and the document is complete all the same. The parent's 3 ms
              // are added in full to those of its sub-tests, 1 + 1 + 3 = 5 ms. Having failed
              // without a message, it shows "failed" and an empty body.
              l.TaskEnded({TaskKind::kTest, "TestA", true, 3ms, ""});
            },
            head(3, 2, 0, "0.005") +
                "    <testcase name=\"TestA/first\" classname=\"s\" time=\"0.001\"/>\n"
                "    <testcase name=\"TestA/second\" classname=\"s\" time=\"0.001\">\n"
                "      <failure message=\"no\" type=\"failed\">\ta.cc:2: no\n</failure>\n"
                "    </testcase>\n"
                "    <testcase name=\"TestA\" classname=\"s\" time=\"0.003\">\n"
                "      <failure message=\"failed\" type=\"failed\"></failure>\n"
                "    </testcase>\n" +
                kTail},
        RecordCase{"the time limit with a sub-test and a parallel test running",
                   [](Listener& l) {
                     l.TaskStarted(TaskKind::kTest, "TestP");
                     l.TaskStarted(TaskKind::kTest, "TestA");
                     l.TaskStarted(TaskKind::kTest, "TestA/sub");
                     // Static storage keeps the array alive after the lambda returns, so nothing
                     // that still refers to it can dangle.
                     static const RunningTaskState more[] = {{"TestA", 2ms, "\ta.cc:1: a\n"},
                                                             {"TestA/sub", 1ms, ""}};
                     // The event's own fields describe the first stopped test and the list the
                     // others, and the cases follow in that order. Each of the three counts as an
                     // error, and 3 + 2 + 1 ms make 0.006.
                     l.RunAborted({"test timed out after 1s", "TestP", 3ms, "", more});
                   },
                   head(3, 0, 3, "0.006") +
                       "    <testcase name=\"TestP\" classname=\"s\" time=\"0.003\">\n"
                       "      <error message=\"test timed out after 1s\" type=\"time limit\">test "
                       "timed out after 1s</error>\n"
                       "    </testcase>\n"
                       "    <testcase name=\"TestA\" classname=\"s\" time=\"0.002\">\n"
                       "      <error message=\"a\" type=\"time limit\">test timed out after 1s\n"
                       "\ta.cc:1: a\n</error>\n"
                       "    </testcase>\n"
                       "    <testcase name=\"TestA/sub\" classname=\"s\" time=\"0.001\">\n"
                       "      <error message=\"test timed out after 1s\" type=\"time limit\">test "
                       "timed out after 1s</error>\n"
                       "    </testcase>\n" +
                       kTail},
        RecordCase{"odd bytes in names and messages",
                   [](Listener& l) {
                     l.TaskStarted(TaskKind::kTest, "Test<\x01\">");
                     // The "]]>" in the message has to have its ">" escaped, as XML does not allow
                     // that sequence in plain text. With no file and line to strip, the headline
                     // falls back to "failed".
                     l.TaskEnded({TaskKind::kTest, "Test<\x01\">", true, 0ns, "\t\xFF]]>\r\n"});
                   },
                   head(1, 1, 0, "0.000") + "    <testcase name=\"Test&lt;" + kReplacement +
                       "&quot;&gt;\" classname=\"s\" time=\"0.000\">\n"
                       "      <failure message=\"failed\" type=\"failed\">\t" +
                       kReplacement + "]]&gt;&#13;\n</failure>\n    </testcase>\n" + kTail}));

// With a test and its sub-test running, the crash document's running case is the sub-test, the
// one that started last.
TEST(JUnitRecordCrash, TheRunningCaseIsTheTestThatStartedLast) {
  JUnitRecord record("s");
  record.TaskStarted(TaskKind::kTest, "TestA");
  record.TaskStarted(TaskKind::kTest, "TestA/sub");
  EXPECT_TRUE(record.CrashPieces().caseHead.starts_with("    <testcase name=\"TestA/sub\""));
  // When the sub-test ends, its parent is the running case again, so the record has to remember
  // all tests still open, not just the latest.
  record.TaskEnded({TaskKind::kTest, "TestA/sub", false, 1ms, "", false, "TestA", 0});
  EXPECT_TRUE(record.CrashPieces().caseHead.starts_with("    <testcase name=\"TestA\""));
  record.TaskEnded({TaskKind::kTest, "TestA", false, 1ms, ""});
  EXPECT_FALSE(record.CrashPieces().running);
}

TEST(JUnitRecordCrash, TheRunningTaskIsTheLastCaseAnErrorWithItsTimeAndMessages) {
  JUnitRecord record("s");
  record.TaskStarted(TaskKind::kTest, "TestA");
  record.TaskEnded({TaskKind::kTest, "TestA", true, 5ms, "\ta.cc:1: x\n"});
  // Changes() lets a caller see whether the crash pieces need to be made anew: it must differ
  // after an event that alters them and may stay the same after one that does not.
  const std::uint64_t afterA = record.Changes();
  record.TaskStarted(TaskKind::kTest, "TestCrash");
  EXPECT_NE(record.Changes(), afterA);
  const std::string body =
      "    <testcase name=\"TestA\" classname=\"s\" time=\"0.005\">\n"
      "      <failure message=\"x\" type=\"failed\">\ta.cc:1: x\n"
      "</failure>\n    </testcase>\n";
  // The 7 ms come from the crash path, not from the record, which cannot know when the crash
  // happens.
  const std::string crashCase =
      "    <testcase name=\"TestCrash\" classname=\"s\" time=\"0.007\">\n      <error message=\"";
  const std::string crashType = "\" type=\"unhandled failure\">";
  const std::string crashTail = "</error>\n    </testcase>\n" + kTail;
  // The headline of its first message is the error's message; its messages, each escaped on its
  // own, follow the description on a line of their own.
  MessageLog messages;
  messages.Append("\tc.cc:2: <first>\n\t\tline\n");
  messages.Append("\tc.cc:3: \xFF\x01\r\n");
  const std::string logged =
      "\n\tc.cc:2: &lt;first&gt;\n\t\tline\n\tc.cc:3: " + kReplacement + kReplacement + "&#13;\n";
  // The counts already include the running task: two tests, one failure from TestA and one error
  // from the crash, with 5 + 7 = 12 ms in all.
  EXPECT_EQ(crashDocument(record, 7ms, &messages),
            head(2, 1, 1, "0.012") + body + crashCase + "&lt;first&gt;" + crashType +
                JUnitRecord::CrashText("TestCrash") + logged + crashTail);
  // The crash's description, when the crash path gives it, in place of the general text.
  EXPECT_EQ(writtenBy([&](SignalSafeWriter& out) {
              WriteJUnitCrash(out, record.CrashPieces(), record.Body(), 7ms, &messages,
                              "signal SIGSEGV (segmentation fault) at address 0x0");
            }),
            head(2, 1, 1, "0.012") + body + crashCase + "&lt;first&gt;" + crashType +
                "signal SIGSEGV (segmentation fault) at address 0x0" + logged + crashTail);
  // A crash on the thread of another running test than the one that started last names that one.
  EXPECT_EQ(writtenBy([&](SignalSafeWriter& out) {
              // The name arrives raw and is escaped on the way out, since it does not come from
              // the head that the record has prepared.
              WriteJUnitCrash(out, record.CrashPieces(), record.Body(), 7ms, &messages,
                              "signal SIGSEGV (segmentation fault) at address 0x0", "TestA/<b>");
            }),
            head(2, 1, 1, "0.012") + body +
                "    <testcase name=\"TestA/&lt;b&gt;\" classname=\"s\" time=\"0.007\">\n"
                "      <error message=\"" +
                "&lt;first&gt;" + crashType + "signal SIGSEGV (segmentation fault) at address 0x0" +
                logged + crashTail);
  // A task that logged nothing has the description alone, and the general message.
  MessageLog none;
  const std::string unlogged = head(2, 1, 1, "0.012") + body + crashCase + "unhandled failure" +
                               crashType + JUnitRecord::CrashText("TestCrash") + crashTail;
  EXPECT_EQ(crashDocument(record, 7ms, &none), unlogged);
  // A null log and an empty one must give the same document, with no newline between the
  // description and the closing tag.
  EXPECT_EQ(crashDocument(record, 7ms, nullptr), unlogged);
  // The normal document leaves the running task out.
  EXPECT_EQ(record.Document(), head(1, 1, 0, "0.005") + body + kTail);

  // A benchmark's first call and its passes are running tasks too, a pass's time its calls'
  // that ended and the one running; call ends change nothing.
  JUnitRecord benchmarks("s");
  benchmarks.BenchmarkCallStarted("BenchmarkX", 1);
  EXPECT_NE(crashDocument(benchmarks, 0ns, nullptr).find("<testcase name=\"BenchmarkX\""),
            std::string::npos);
  const std::uint64_t started = benchmarks.Changes();
  // The record keeps the 1 ms for the next pass, but nothing that is ready for a crash depends on
  // it yet, so the number of changes stays the same.
  benchmarks.BenchmarkCallEnded({"BenchmarkX", 1, 1ms, {}});
  EXPECT_EQ(benchmarks.Changes(), started);
  benchmarks.BenchmarkSeriesStarted("BenchmarkX");
  // Between the first call and the first pass nothing is running, so a crash there adds no case.
  EXPECT_EQ(crashDocument(benchmarks, 0ns, nullptr), benchmarks.Document());
  benchmarks.BenchmarkPassStarted("BenchmarkX-4");
  // The pass takes over the 1 ms of the first call and adds the 2 ms elapsed, hence 0.003.
  EXPECT_NE(crashDocument(benchmarks, 2ms, nullptr)
                .find("<testcase name=\"BenchmarkX-4\" classname=\"s\" time=\"0.003\">"),
            std::string::npos);
}

// The tests running beside the stopped one follow it as error cases, with their times and
// messages so far, their text naming the test whose failure ended the program; the record keeps
// them, tests alone, for a death that no crash path saw.
TEST(JUnitRecordCrash, TestsRunningBesideTheStoppedOneFollowItAsErrorCases) {
  JUnitRecord record("s");
  record.TaskStarted(TaskKind::kTest, "TestA");
  record.TaskEnded({TaskKind::kTest, "TestA", false, 5ms, ""});
  record.TaskStarted(TaskKind::kTest, "TestP");
  record.TaskStarted(TaskKind::kTest, "TestP/<a>");
  record.TaskStarted(TaskKind::kTest, "TestP/b");
  // Reads the record's list of the other running tests back into names, in the order in which they
  // started.
  const auto besideNames = [&record] {
    std::vector<std::string> names;
    for (const CrashBeside& test : ParseCrashBeside(record.CrashPieces().beside)) {
      names.push_back(test.name);
    }
    return names;
  };
  // The running case, the one that started last, is not among them.
  EXPECT_EQ(besideNames(), (std::vector<std::string>{"TestP", "TestP/<a>"}));

  MessageLog parentLog;
  parentLog.Append("\tp.cc:4: waits & sees\n");
  MessageLog crashedLog;
  crashedLog.Append("\tc.cc:2: last words\n");
  // The crash struck TestP/<a>: TestP and TestP/b ran beside it.
  const StoppedTask beside[] = {{"TestP", &parentLog, 9ms, {}}, {"TestP/b", nullptr, 2ms, {}}};
  const std::string stopped =
      "stopped by another test: the unhandled failure of TestP/&lt;a&gt; ended the program while "
      "this test ran";
  // The crash path's arguments decide who crashed and who ran beside it, not the record, for which
  // TestP/b is the running case. One ended test, the crashed one and two beside it make 4 tests
  // with 3 errors, and 5 + 7 + 9 + 2 = 23 ms.
  EXPECT_EQ(writtenBy([&](SignalSafeWriter& out) {
              WriteJUnitCrash(out, record.CrashPieces(), record.Body(), 7ms, &crashedLog,
                              "signal SIGSEGV", "TestP/<a>", beside, 2);
            }),
            head(4, 0, 3, "0.023") +
                "    <testcase name=\"TestA\" classname=\"s\" time=\"0.005\"/>\n"
                "    <testcase name=\"TestP/&lt;a&gt;\" classname=\"s\" time=\"0.007\">\n"
                "      <error message=\"last words\" type=\"unhandled failure\">signal SIGSEGV\n"
                "\tc.cc:2: last words\n</error>\n    </testcase>\n"
                "    <testcase name=\"TestP\" classname=\"s\" time=\"0.009\">\n"
                "      <error message=\"waits &amp; sees\" type=\"unhandled failure\">" +
                stopped +
                "\n\tp.cc:4: waits &amp; sees\n</error>\n    </testcase>\n"
                "    <testcase name=\"TestP/b\" classname=\"s\" time=\"0.002\">\n"
                "      <error message=\"stopped by another test\" type=\"unhandled failure\">" +
                stopped + "</error>\n    </testcase>\n" + kTail);
  // Without a name from the crash path, the text names the running case of the pieces.
  const std::string unnamed = writtenBy([&](SignalSafeWriter& out) {
    // A count of 1 takes only TestP from the array. With the running case at 0 ms that makes three
    // tests, two errors and 5 + 0 + 9 = 14 ms.
    WriteJUnitCrash(out, record.CrashPieces(), record.Body(), 0ns, nullptr, {}, {}, beside, 1);
  });
  EXPECT_NE(unnamed.find("the unhandled failure of TestP/b ended"), std::string::npos) << unnamed;
  EXPECT_NE(unnamed.find(head(3, 0, 2, "0.014")), std::string::npos) << unnamed;

  // A test that ended leaves them; an example or a benchmark never is one.
  record.TaskEnded({TaskKind::kTest, "TestP/<a>", false, 1ms, "", false, "TestP", 0});
  // The example becomes the running case, which moves TestP/b, until now the running one, into the
  // list beside it.
  record.TaskStarted(TaskKind::kExample, "ExampleX");
  EXPECT_EQ(besideNames(), (std::vector<std::string>{"TestP", "TestP/b"}));
  // Names that hold blanks, digits and newlines read back whole.
  JUnitRecord odd("s");
  odd.TaskStarted(TaskKind::kTest, "Test 12 3\nx");
  // An empty name is still an entry and must not be taken for the end of the list.
  odd.TaskStarted(TaskKind::kTest, "");
  // This one is the running case and so stays out of the list, which leaves the two odd names to
  // be read.
  odd.TaskStarted(TaskKind::kTest, "TestLast");
  const std::vector<CrashBeside> read = ParseCrashBeside(odd.CrashPieces().beside);
  // ASSERT, because the lines below index into the vector.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "Test 12 3\nx");
  EXPECT_EQ(read[1].name, "");
  // Entries come in the order of their starts. Equality is allowed, since two starts this close
  // can read the same time from the clock.
  EXPECT_LE(read[0].startNanoseconds, read[1].startNanoseconds);
  // What is not an entry ends the reading.
  EXPECT_TRUE(ParseCrashBeside("12 9 short\n").empty());
  EXPECT_TRUE(ParseCrashBeside("x 1 a\n").empty());
}

// While a sub-benchmark runs, it is the running case; between its passes and after it, the
// parent that waits for it is, with the time of its own call.
TEST(JUnitRecordCrash, TheRunningSubBenchmarkIsTheCaseAndItsParentAfterIt) {
  JUnitRecord record("s");
  // Takes the last opening case tag of the crash document without its ">", as the running case is
  // written after all ended ones. The result is empty if there is no case.
  const auto runningCase = [&record](std::chrono::nanoseconds elapsed) {
    const std::string document = crashDocument(record, elapsed, nullptr);
    const std::size_t at = document.rfind("<testcase name=\"");
    return at == std::string::npos ? std::string()
                                   : document.substr(at, document.find('>', at) - at);
  };
  record.BenchmarkCallStarted("BenchmarkP", 1);
  record.BenchmarkCallStarted("BenchmarkP/small", 1);
  EXPECT_EQ(runningCase(1ms), "<testcase name=\"BenchmarkP/small\" classname=\"s\" time=\"0.001\"");
  record.BenchmarkCallEnded({"BenchmarkP/small", 1, 1ms, {}});
  record.BenchmarkSeriesStarted("BenchmarkP/small");
  // The parent shows just the 2 ms given for it. The sub-benchmark's 1 ms is held back for its
  // pass and does not leak into the parent's time.
  EXPECT_EQ(runningCase(2ms), "<testcase name=\"BenchmarkP\" classname=\"s\" time=\"0.002\"");
  record.BenchmarkPassStarted("BenchmarkP/small");
  // The first call's 1 ms plus the 2 ms elapsed.
  EXPECT_EQ(runningCase(2ms), "<testcase name=\"BenchmarkP/small\" classname=\"s\" time=\"0.003\"");
  record.BenchmarkPassEnded({"BenchmarkP/small", false, 1, 1ms, std::nullopt, ""});
  EXPECT_EQ(runningCase(5ms), "<testcase name=\"BenchmarkP\" classname=\"s\" time=\"0.005\"");
  record.BenchmarkCallEnded({"BenchmarkP", 1, 9ms, {}});
  record.BenchmarkParentEnded({"BenchmarkP", false, ""});
  // The parent ended without failing, so it leaves neither a running case nor one of its own.
  EXPECT_EQ(crashDocument(record, 5ms, nullptr), record.Document());
}

// The file's effects, in a folder of the test's own.
class JUnitFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the generated name over
    // the X's.
    char pattern[] = "/tmp/junit_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ / "test.xml";
    ASSERT_EQ(pipe(errorPipe_), 0);
    // The write end stays open during the test, so a blocking read of an empty pipe would wait
    // forever. Non-blocking, it returns -1 and errorsWritten() can report that nothing was
    // written.
    fcntl(errorPipe_[0], F_SETFL, O_NONBLOCK);
    errors_ = std::make_unique<OutputStream>(errorPipe_[1], "standard error");
  }
  void TearDown() override {
    // The stream goes before the descriptor it writes to is closed. Files under test hold a
    // reference to it, but they are locals of the test bodies and are gone by the time TearDown
    // runs.
    errors_.reset();
    close(errorPipe_[0]);
    close(errorPipe_[1]);
    std::filesystem::remove_all(folder_);
  }

  // Returns what was written since the last call: reading drains the pipe, so a second call does
  // not see the same text again.
  std::string errorsWritten() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(errorPipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

  // A missing file reads as an empty string, so tests that must tell the two apart check for
  // existence as well.
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
  // googletest runs TearDown even after a fatal failure in SetUp. With -1 the closes then fail
  // instead of closing a descriptor that belongs to something else.
  int errorPipe_[2] = {-1, -1};
  std::unique_ptr<OutputStream> errors_;
};

TEST_F(JUnitFileTest, AppearsWholeUnderItsNameOnlyAtTheEnd) {
  JUnitFile file(path_, "s", *errors_);
  ASSERT_TRUE(file.Start());
  // The suffix is added to the whole name, giving "test.xml.tmp" in the same folder, so moving it
  // to its final name stays within one file system.
  const std::filesystem::path temporary = path_.string() + ".tmp";
  EXPECT_TRUE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(path_));
  file.TaskStarted(TaskKind::kTest, "TestA");
  file.TaskEnded({TaskKind::kTest, "TestA", false, 1ms, ""});
  EXPECT_FALSE(std::filesystem::exists(path_));
  ASSERT_TRUE(file.Finish());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(contents(path_), head(1, 0, 0, "0.001") +
                                 "    <testcase name=\"TestA\" classname=\"s\" time=\"0.001\"/>\n" +
                                 kTail);
  // Finished: the crash path leaves the file alone.
  WriteJUnitOnCrash(nullptr);
  // The crash path is not told which file to write, so that is shared state which Finish must have
  // cleared. The word looked for is part of the type that each crash case carries.
  EXPECT_EQ(contents(path_).find("unhandled"), std::string::npos);
  EXPECT_EQ(errorsWritten(), "");
}

TEST_F(JUnitFileTest, TheCrashPathWritesTheDocumentMadeReadyAtTheLastStart) {
  JUnitFile file(path_, "s", *errors_);
  ASSERT_TRUE(file.Start());
  file.TaskStarted(TaskKind::kTest, "TestA");
  file.TaskEnded({TaskKind::kTest, "TestA", true, 1ms, "\ta.cc:1: x\n"});
  // Enough cases that the body outgrows its first block and moves.
  for (int i = 0; i < 2000; ++i) {
    std::string name = "TestMany" + std::to_string(i);
    file.TaskStarted(TaskKind::kTest, name);
    file.TaskEnded({TaskKind::kTest, name, false, 0ns, ""});
  }
  file.TaskStarted(TaskKind::kTest, "TestCrash");
  MessageLog messages;
  messages.Append("\tc.cc:2: last words\n");
  const StoppedTask task{"TestCrash", &messages, 1500ms, "signal SIGABRT (aborted)"};
  // No Finish is called: this one call has to complete the document and put it under its final
  // name, which the missing temporary file and the contents of path_ confirm.
  WriteJUnitOnCrash(&task);
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".tmp"));
  std::string written = contents(path_);
  // TestA, the 2000 short tests and the crashed one make 2002, and 1 ms + 1500 ms give 1.501. Only
  // the beginning is printed on failure, as the document is very long.
  EXPECT_TRUE(written.starts_with(head(2002, 1, 1, "1.501"))) << written.substr(0, 300);
  // The last test to end before the crash must be there, which would not hold if the crash path
  // still used the body as it was before it moved.
  EXPECT_NE(written.find("<testcase name=\"TestMany1999\""), std::string::npos);
  EXPECT_TRUE(
      written.ends_with("    <testcase name=\"TestCrash\" classname=\"s\" time=\"1.500\">\n"
                        "      <error message=\"last words\" type=\"unhandled failure\">"
                        "signal SIGABRT (aborted)\n\tc.cc:2: last words\n</error>\n"
                        "    </testcase>\n" +
                        kTail))
      << written.substr(written.size() - 400);
}

TEST_F(JUnitFileTest, ThatCannotBeMadeIsReportedAtTheStart) {
  JUnitFile file(folder_ / "missing" / "test.xml", "s", *errors_);
  EXPECT_FALSE(file.Start());
  EXPECT_EQ(errorsWritten(), "testing: cannot create JUnit file \"" +
                                 (folder_ / "missing" / "test.xml").string() +
                                 "\": No such file or directory\n");
}

TEST_F(JUnitFileTest, ThatCannotBeRenamedAtTheEndFailsTheFinish) {
  // A folder takes the file's place during the run: the rename must not replace it.
  JUnitFile file(path_, "s", *errors_);
  ASSERT_TRUE(file.Start());
  std::filesystem::create_directory(path_);
  // The entry makes the folder non-empty, and finding it again at the end shows that the failed
  // rename neither removed nor emptied the folder.
  std::filesystem::create_directory(path_ / "inside");
  EXPECT_FALSE(file.Finish());
  // Only the beginning is compared, as the system's reason after the colon is not part of what is
  // tested.
  EXPECT_TRUE(
      errorsWritten().starts_with("testing: cannot write JUnit file \"" + path_.string() + "\": "));
  // A failed Finish must not leave its temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(path_ / "inside"));
}

}  // namespace
}  // namespace plist::runner
