/*
 * Builds a run's JUnit XML document in two ways: as strings in normal operation, and as direct
 * writes after a crash. JUnitRecord turns run events into cases, adding each ended one to the
 * totals and, already rendered, to the body; beside them it keeps what is running now, with a
 * stack of benchmarks that wait while a sub-benchmark runs. Document puts a head made from the
 * totals before that body. CrashPieces prepares escaped fragments of the same state ahead of time,
 * and WriteJUnitCrash joins them with the stopped cases. Both ways share one escaping and must
 * keep the same layout.
 */
#include "runner/listeners/junit.h"

#include <cstdint>
#include <cstdio>

#include "runner/command_line/quote.h"
#include "runner/core/message_log.h"

namespace plist::runner {
namespace {

// Stands in for what XML 1.0 cannot carry even as a character reference: control characters below
// 0x20 other than tab, newline and carriage return, U+FFFE and U+FFFF, and bytes that are not
// UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Hands `text`, escaped, to `emit` piece by piece: the one escaping of both the renderer and the
// crash path, which must not allocate.
template <typename Emit>
void escapeInto(std::string_view text, bool attribute, Emit&& emit) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      // The index moves on before the switch, so the default case finds its character at i - 1. A
      // `continue` in the switch goes on with the for loop.
      ++i;
      switch (c) {
        case '&':
          emit("&amp;");
          continue;
        case '<':
          emit("&lt;");
          continue;
        // XML forbids "]]>" in character data, so a text that holds it would not be well-formed
        // with a bare '>'.
        case '>':
          emit("&gt;");
          continue;
        // A parser reads a bare carriage return as a newline, in texts and attributes alike, so it
        // goes out as a reference in both.
        case '\r':
          emit("&#13;");
          continue;
        case '"':
          emit(attribute ? "&quot;" : "\"");
          continue;
        // A parser turns bare tabs and newlines in an attribute value into spaces; as references
        // they survive. In a text they can stand as they are.
        case '\t':
          emit(attribute ? "&#9;" : "\t");
          continue;
        case '\n':
          emit(attribute ? "&#10;" : "\n");
          continue;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            emit(kReplacement);
          } else {
            emit(text.substr(i - 1, 1));
          }
          continue;
      }
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), codePoint);
    // A length of 0 means that the bytes at i do not decode: one byte is replaced and reading
    // resumes at the next, so the loop always advances. U+FFFE and U+FFFF do decode, and their
    // whole sequence becomes one replacement.
    if (length == 0 || codePoint == 0xFFFE || codePoint == 0xFFFF) {
      emit(kReplacement);
      i += length == 0 ? 1 : length;
    } else {
      emit(text.substr(i, length));
      i += length;
    }
  }
}

std::string escaped(std::string_view text, bool attribute) {
  std::string out;
  // A lower bound, since no escape is shorter than what it replaces; the string may still grow.
  out.reserve(text.size());
  escapeInto(text, attribute, [&out](std::string_view piece) { out += piece; });
  return out;
}

// The headline of `messages`, or `fallback` when they have none.
std::string_view headlineOr(std::string_view messages, std::string_view fallback) noexcept {
  const std::string_view headline = MessageHeadline(messages);
  return headline.empty() ? fallback : headline;
}

// A case that ended by itself, passed, failed or skipped.
JUnitCase endedCase(std::string_view name, std::chrono::nanoseconds elapsed, bool failed,
                    std::string_view messages, bool skipped = false) {
  // Failure wins over skipping: a test that is both falls through to the failed case below.
  if (!failed && skipped) {
    return {std::string(name),
            elapsed,
            JUnitCase::Outcome::kSkipped,
            std::string(headlineOr(messages, "skipped")),
            "skipped",
            std::string(messages)};
  }
  if (!failed) return {std::string(name), elapsed, JUnitCase::Outcome::kPassed, {}, {}, {}};
  return {std::string(name),
          elapsed,
          JUnitCase::Outcome::kFailed,
          std::string(headlineOr(messages, "failed")),
          "failed",
          std::string(messages)};
}

// The leading space lets the result be joined straight after an element's name or another
// attribute.
std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + XmlAttribute(value) + "\"";
}

// Where the counts stand: `skipped` only on the suite, since the JUnit schema that CI servers
// check against allows it there and not on the root.
enum class Counted { kRoot, kSuite };

// The counts of `totals` as attributes, up to the opening quote of the time's value.
std::string countsBeforeTime(const JUnitTotals& totals, Counted on) {
  // addCounts writes the same attributes in the same order for the crash path; a change here has
  // to be made there too.
  return attribute("tests", std::to_string(totals.tests)) +
         attribute("failures", std::to_string(totals.failures)) +
         attribute("errors", std::to_string(totals.errors)) +
         (on == Counted::kSuite ? attribute("skipped", std::to_string(totals.skipped)) : "") +
         " time=\"";
}

std::string countsAttributes(const JUnitTotals& totals, Counted on) {
  return countsBeforeTime(totals, on) + XmlAttribute(JUnitSeconds(totals.time)) + "\"";
}

// Both the type of a crash's error elements and the headline of the stopped test when its first
// message yields none.
constexpr std::string_view kCrashMessage = "unhandled failure";
// The headline of a test that another's unhandled failure stopped.
constexpr std::string_view kStoppedBesideMessage = "stopped by another test";

void addSeconds(SignalSafeWriter& out, std::chrono::nanoseconds elapsed) noexcept {
  char seconds[kMaxJUnitSecondsLength];
  out.Add(std::string_view(seconds, FormatJUnitSeconds(seconds, elapsed)));
}

}  // namespace

std::string XmlText(std::string_view text) { return escaped(text, false); }

std::string XmlAttribute(std::string_view text) { return escaped(text, true); }

std::string JUnitSeconds(std::chrono::nanoseconds elapsed) {
  // Room for any value: the largest 64-bit count of nanoseconds is about 9.2 billion seconds, ten
  // digits before the point.
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.3f", std::chrono::duration<double>(elapsed).count());
  return seconds;
}

// Writes no terminating NUL: the returned length alone tells where the text ends.
std::size_t FormatJUnitSeconds(char* out, std::chrono::nanoseconds elapsed) noexcept {
  // The value that JUnitSeconds prints, rounded the way printf rounds it.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Whole milliseconds let the digits be written without printf: 1234567890 ns gives 1235, so "1",
  // "." and "235". A zero or negative time gives 0.000.
  const std::uint64_t millis = elapsed.count() <= 0 ? 0 : RoundedScaled(seconds, 1000);
  std::size_t length = FormatDecimal(out, millis / 1000);
  out[length++] = '.';
  const std::uint64_t fraction = millis % 1000;
  // Three separate digits keep the leading zeros: a fraction of 7 is written 007.
  out[length++] = static_cast<char>('0' + fraction / 100);
  out[length++] = static_cast<char>('0' + fraction / 10 % 10);
  out[length++] = static_cast<char>('0' + fraction % 10);
  return length;
}

void WriteXmlText(SignalSafeWriter& out, std::string_view text) noexcept {
  escapeInto(text, false, [&out](std::string_view piece) { out.Add(piece); });
}

void WriteXmlAttribute(SignalSafeWriter& out, std::string_view text) noexcept {
  escapeInto(text, true, [&out](std::string_view piece) { out.Add(piece); });
}

// Returns a view into `messages`, cut at the end of the first line: "\tpq.cc:12: want 3\nmore"
// gives "want 3". Empty when the first line is not decorated, which makes headlineOr use its
// fallback.
std::string_view MessageHeadline(std::string_view messages) noexcept {
  // A decorated message: a tab, "name:line: ", the text; the name has no "/" and may hold
  // anything else, so the decoration ends at the first ":digits: ".
  if (!messages.starts_with('\t')) return {};
  // Without a newline, find gives npos, and npos - 1 is still longer than any text, so substr
  // takes all that follows the tab.
  const std::string_view line = messages.substr(1, messages.find('\n') - 1);
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    // At least one digit and then ": " must follow the colon. In "a:b:7: x" the first colon is
    // followed by "b" and is passed over; the second fits, and "x" is returned.
    if (end > colon + 1 && line.substr(end).starts_with(": ")) return line.substr(end + 2);
  }
  return {};
}

void JUnitTotals::Add(const JUnitCase& testCase) {
  ++tests;
  if (testCase.outcome == JUnitCase::Outcome::kFailed) ++failures;
  if (testCase.outcome == JUnitCase::Outcome::kError) ++errors;
  if (testCase.outcome == JUnitCase::Outcome::kSkipped) ++skipped;
  // Summed in nanoseconds, so the total is rounded once and can differ in its last digit from the
  // sum of the printed case times.
  time += testCase.elapsed;
}

std::string JUnitCaseElement(const JUnitCase& testCase, std::string_view classname) {
  std::string out = "    <testcase" + attribute("name", testCase.name) +
                    attribute("classname", classname) +
                    attribute("time", JUnitSeconds(testCase.elapsed));
  if (testCase.outcome == JUnitCase::Outcome::kPassed) return out + "/>\n";
  const char* element = testCase.outcome == JUnitCase::Outcome::kFailed    ? "failure"
                        : testCase.outcome == JUnitCase::Outcome::kSkipped ? "skipped"
                                                                           : "error";
  out += ">\n      <";
  out += element;
  out += attribute("message", testCase.message) + attribute("type", testCase.type) + ">" +
         XmlText(testCase.text) + "</" + element + ">\n    </testcase>\n";
  return out;
}

std::string JUnitHead(std::string_view suite, const JUnitTotals& totals) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attribute("name", suite) +
         countsAttributes(totals, Counted::kRoot) + ">\n  <testsuite" + attribute("name", suite) +
         countsAttributes(totals, Counted::kSuite) + ">\n";
}

std::string_view JUnitTail() { return "  </testsuite>\n</testsuites>\n"; }

// Makes `name` the only running task, overwriting running_ and its time. A benchmark that is to
// come back must be put on the waiting stack by suspend first.
void JUnitRecord::open(std::string_view name, std::chrono::nanoseconds timeSoFar) {
  running_.assign(1, std::string(name));
  runningTime_ = timeSoFar;
  changed();
}

// Settles a case, whether it ended or was stopped: counts, body and running lists change together,
// so the head's counts match the cases written under it.
void JUnitRecord::add(JUnitCase testCase) {
  totals_.Add(testCase);
  body_ += JUnitCaseElement(testCase, suite_);
  std::erase(running_, testCase.name);
  std::erase_if(runningTests_,
                [&testCase](const CrashBeside& test) { return test.name == testCase.name; });
  changed();
}

// Called once the fields that CrashPieces reads are up to date, so that Changed() finds them
// consistent, with the new count.
void JUnitRecord::changed() {
  ++changes_;
  Changed();
}

void JUnitRecord::TaskStarted(TaskKind kind, std::string_view name) {
  running_.emplace_back(name);
  // The start is kept as a steady-clock reading rather than a duration because the test is still
  // running when CrashPieces hands it on; its elapsed time must be taken against the same clock.
  if (kind == TaskKind::kTest) {
    runningTests_.push_back(
        {std::string(name), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count()});
  }
  runningTime_ = std::chrono::nanoseconds(0);
  changed();
}

void JUnitRecord::TaskEnded(const TaskEnd& end) {
  add(endedCase(end.name, end.elapsed, end.failed, end.messages, end.skipped));
}

void JUnitRecord::BenchmarkCallStarted(std::string_view name, std::int64_t) {
  // Outside a pass, a call is a benchmark's first; inside a parent's call, a sub-benchmark's,
  // and the parent waits.
  if (!running_.empty() && runningBenchmark_ == name) return;
  // suspend copies the parent's name and time, which open then overwrites, so the order matters.
  suspend();
  open(name);
  runningBenchmark_ = std::string(name);
}

// Calls add up: calls of 10 ms and 990 ms make a case of 1 s, on top of the time it was opened
// with.
void JUnitRecord::BenchmarkCallEnded(const CallEnd& end) { runningTime_ += end.elapsed; }

void JUnitRecord::BenchmarkProbed(const ProbeEnd& end) {
  add(endedCase(end.name, runningTime_, end.failed, end.messages));
  resume();
}

void JUnitRecord::BenchmarkFirstCallFailed(const FirstCallFailure& failure) {
  add(endedCase(failure.name, runningTime_, true, failure.messages));
  resume();
}

void JUnitRecord::BenchmarkParentEnded(const ParentEnd& end) {
  if (end.failed) {
    add(endedCase(end.name, runningTime_, true, end.messages));
  } else {
    // A parent that did not fail adds no case, so it is taken off here, as add would do; left in
    // running_, it would keep resume from bringing back an outer benchmark.
    running_.clear();
    changed();
  }
  resume();
}

void JUnitRecord::BenchmarkSeriesStarted(std::string_view name) {
  // The first call makes no case here: its time is set aside for the first pass. Emptying running_
  // then lets a waiting parent come back until that pass starts.
  firstCallTime_ = runningTime_;
  seriesBenchmark_ = std::string(name);
  running_.clear();
  changed();
  resume();
}

void JUnitRecord::BenchmarkPassStarted(std::string_view name) {
  // Taken and zeroed, so that only the first pass includes it: after a first call of 2 ms, two
  // passes of 1 s each are reported as 1.002 s and 1.000 s.
  const std::chrono::nanoseconds firstCall = firstCallTime_;
  firstCallTime_ = std::chrono::nanoseconds(0);
  suspend();
  open(name, firstCall);
  // A pass has a name of its own, such as BenchmarkPQ-8, while its calls may come under the
  // benchmark's name. With that name kept here, BenchmarkCallStarted recognises them and leaves
  // the pass open.
  runningBenchmark_ = seriesBenchmark_;
}

void JUnitRecord::BenchmarkPassEnded(const PassEnd& end) {
  add(endedCase(end.name, runningTime_, end.failed, end.messages));
  resume();
}

void JUnitRecord::suspend() {
  if (!running_.empty()) waiting_.push_back({running_.back(), runningBenchmark_, runningTime_});
}

void JUnitRecord::resume() {
  // The innermost waiting benchmark returns only when nothing runs; otherwise the running task
  // would be overwritten.
  if (!running_.empty() || waiting_.empty()) return;
  running_.assign(1, std::move(waiting_.back().name));
  runningBenchmark_ = std::move(waiting_.back().benchmark);
  runningTime_ = waiting_.back().time;
  // Last, because the lines above still read the entry.
  waiting_.pop_back();
  changed();
}

void JUnitRecord::RunAborted(const RunAbort& abort) {
  if (abort.running.empty()) {
    running_.clear();
    runningTests_.clear();
    changed();
    return;
  }
  const auto stopped = [&abort](std::string_view name, std::chrono::nanoseconds elapsed,
                                std::string_view messages) {
    std::string text(abort.description);
    if (!messages.empty()) text += "\n" + std::string(messages);
    return JUnitCase{std::string(name),
                     elapsed,
                     JUnitCase::Outcome::kError,
                     std::string(headlineOr(messages, abort.description)),
                     "time limit",
                     std::move(text)};
  };
  // The time of calls already ended is added to the abort's own: 3 s and 2 s give 5 s. The tasks
  // in `more` bring their whole time themselves.
  add(stopped(abort.running, runningTime_ + abort.elapsed, abort.messages));
  for (const RunningTaskState& task : abort.more) {
    add(stopped(task.name, task.elapsed, task.messages));
  }
}

std::string JUnitRecord::Document() const {
  return JUnitHead(suite_, totals_) + body_ + std::string(JUnitTail());
}

std::string JUnitRecord::CrashText(std::string_view name) {
  return std::string(name) +
         " stopped the program with an unhandled failure: the description and the stack are on "
         "standard error";
}

// Does the work that needs allocation before any crash. caseHead stops after the opening quote of
// the time's value, since that time is known only at the crash.
JUnitCrashPieces JUnitRecord::CrashPieces() const {
  JUnitCrashPieces pieces;
  if (!running_.empty()) {
    const std::string& innermost = running_.back();
    pieces.running = true;
    pieces.runningTime = runningTime_;
    pieces.caseHead = "    <testcase" + attribute("name", innermost) +
                      attribute("classname", suite_) + " time=\"";
    pieces.caseText = XmlText(CrashText(innermost));
    for (const CrashBeside& test : runningTests_) {
      if (test.name == innermost) continue;
      // The length ahead of the name lets ParseCrashBeside read names that hold spaces or
      // newlines.
      pieces.beside += std::to_string(test.startNanoseconds) + " " +
                       std::to_string(test.name.size()) + " " + test.name + "\n";
    }
  }
  pieces.ended = totals_;
  pieces.rootHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attribute("name", suite_);
  // Begins by closing the root's tag, because WriteJUnitCrash writes the root's counts just before
  // it.
  pieces.suiteHead = ">\n  <testsuite" + attribute("name", suite_);
  return pieces;
}

std::vector<CrashBeside> ParseCrashBeside(std::string_view beside) {
  std::vector<CrashBeside> tests;
  // Entries of "START LENGTH NAME\n"; reading stops at the first that is not one.
  const auto number = [&beside](std::uint64_t& value) {
    const std::size_t space = beside.find(' ');
    // 20 digits is the length of the largest unsigned 64-bit value; an empty number is refused
    // too.
    if (space == 0 || space == std::string_view::npos || space > 20) return false;
    value = 0;
    for (char c : beside.substr(0, space)) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    beside.remove_prefix(space + 1);
    return true;
  };
  while (!beside.empty()) {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    // Each call of number consumes its field, so the order counts. "1500 6 TestPQ\n" leaves 7
    // bytes, and the one at index 6 must be the newline; the bound is checked before that byte is
    // read.
    if (!number(start) || !number(length) || length >= beside.size() || beside[length] != '\n') {
      break;
    }
    tests.push_back({std::string(beside.substr(0, length)), static_cast<std::int64_t>(start)});
    beside.remove_prefix(length + 1);
  }
  return tests;
}

namespace {

// The counts and the time as attributes, with the tag's end.
void addCounts(SignalSafeWriter& out, const JUnitTotals& totals, Counted on) noexcept {
  out.Add(" tests=\"");
  out.AddDecimal(totals.tests);
  out.Add("\" failures=\"");
  out.AddDecimal(totals.failures);
  out.Add("\" errors=\"");
  out.AddDecimal(totals.errors);
  if (on == Counted::kSuite) {
    out.Add("\" skipped=\"");
    out.AddDecimal(totals.skipped);
  }
  out.Add("\" time=\"");
  addSeconds(out, totals.time);
  out.Add("\"");
}

// An error case that the crash stopped: `head` up to its time's value, its time, and its error,
// whose text is `text` (escaped already) and the messages.
void addStoppedCase(SignalSafeWriter& out, std::string_view head, std::chrono::nanoseconds time,
                    const MessageLog* messages, std::string_view headlineFallback,
                    const auto& addText) noexcept {
  // Null both without a log and with an empty one: the fallback headline is used then and no
  // messages follow the text.
  const MessageLog::Chunk* first = messages == nullptr ? nullptr : messages->First();
  out.Add(head);
  addSeconds(out, time);
  out.Add("\">\n      <error message=\"");
  // A chunk is one whole message.
  WriteXmlAttribute(out, headlineOr(first == nullptr ? "" : first->Text(), headlineFallback));
  out.Add("\" type=\"");
  out.Add(kCrashMessage);
  out.Add("\">");
  addText();
  if (first != nullptr) out.Add("\n");
  for (const MessageLog::Chunk* chunk = first; chunk != nullptr; chunk = chunk->Next()) {
    WriteXmlText(out, chunk->Text());
  }
  out.Add("</error>\n    </testcase>\n");
}

}  // namespace

void WriteJUnitCrash(SignalSafeWriter& out, const JUnitCrashPieces& pieces, std::string_view body,
                     std::chrono::nanoseconds taskElapsed, const MessageLog* messages,
                     std::string_view description, std::string_view runningName,
                     const StoppedTask* beside, std::size_t besideCount) noexcept {
  // Without a running task there is no case to carry these, so the document holds just the ended
  // cases.
  if (!pieces.running) {
    taskElapsed = std::chrono::nanoseconds(0);
    messages = nullptr;
    besideCount = 0;
  }
  if (beside == nullptr) besideCount = 0;
  const std::chrono::nanoseconds caseTime = pieces.runningTime + taskElapsed;
  // The counts stand ahead of the cases in the document, so the stopped ones are added to a copy
  // before anything is written. With 5 ended tests and 2 beside the stopped one, it says 8 tests,
  // 3 of them new errors.
  JUnitTotals totals = pieces.ended;
  if (pieces.running) {
    totals.tests += 1 + besideCount;
    totals.errors += 1 + besideCount;
    totals.time += caseTime;
    for (std::size_t i = 0; i < besideCount; ++i) totals.time += beside[i].elapsed;
  }
  out.Add(pieces.rootHead);
  addCounts(out, totals, Counted::kRoot);
  out.Add(pieces.suiteHead);
  addCounts(out, totals, Counted::kSuite);
  out.Add(">\n");
  out.Add(body);
  if (pieces.running) {
    // The head's name attribute ends at its first quote, since the name's own are escaped.
    constexpr std::string_view kNameStart = "    <testcase name=\"";
    const std::string_view head = pieces.caseHead;
    const std::size_t nameEnd =
        head.starts_with(kNameStart) ? head.find('"', kNameStart.size()) : std::string_view::npos;
    const bool renamed = !runningName.empty() && nameEnd != std::string_view::npos;
    // The stopped task's name, escaped: an attribute's escapes read the same in a text.
    const auto addRunningName = [&] {
      if (renamed) {
        WriteXmlAttribute(out, runningName);
      } else if (nameEnd != std::string_view::npos) {
        // Already escaped in the head, so it is copied as it is; a second escaping would turn
        // "&amp;" into "&amp;amp;".
        out.Add(head.substr(kNameStart.size(), nameEnd - kNameStart.size()));
      }
    };
    std::string_view headAfterName = head;
    if (renamed) {
      out.Add(kNameStart);
      WriteXmlAttribute(out, runningName);
      // Goes on from the name's closing quote, keeping the classname and the opening of the time.
      headAfterName = head.substr(nameEnd);
    }
    addStoppedCase(out, headAfterName, caseTime, messages, kCrashMessage, [&] {
      // caseText was escaped by CrashPieces, while `description` comes raw and is escaped here.
      if (description.empty()) {
        out.Add(pieces.caseText);
      } else {
        WriteXmlText(out, description);
      }
    });
    for (std::size_t i = 0; i < besideCount && nameEnd != std::string_view::npos; ++i) {
      out.Add(kNameStart);
      WriteXmlAttribute(out, beside[i].name);
      // The part of the head after the name serves these cases as well, so they get the same
      // classname.
      addStoppedCase(out, head.substr(nameEnd), beside[i].elapsed, beside[i].messages,
                     kStoppedBesideMessage, [&] {
                       out.Add(kStoppedBesideMessage);
                       out.Add(": the unhandled failure of ");
                       addRunningName();
                       out.Add(" ended the program while this test ran");
                     });
    }
  }
  out.Add(JUnitTail());
}

}  // namespace plist::runner
