// The JUnit XML report: the results of a run in the form that CI servers and Bazel read.
//
// One `testsuite` for the program, inside a `testsuites` root; one `testcase` for each test,
// example and benchmark pass that ended, in the order they ran, with its time in seconds. A
// failed one holds a `failure` element whose text is its decorated messages, as the report shows
// them; a test that skipped itself holds a `skipped` element of the same shape (its `message` the
// reason's headline, else "skipped"; its `type` "skipped"); a task that stopped the program (an
// unhandled failure, the time limit) holds an `error` element instead, whose text is the
// description of what stopped it and then, on lines of their own, the messages it logged before.
// The element's `message` attribute, the line that CI pages headline, is the first line of the
// task's first message without its decoration ("failed", "unhandled failure" or the time limit's
// description for a task without one). The counts and the total time (the sum of the cases' times)
// stand on both the suite and the root, `skipped` on the suite alone, as the JUnit schema that CI
// servers check against wants it:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <testsuites name="example.com/p" tests="2" failures="1" errors="0" time="0.012">
//     <testsuite name="example.com/p" tests="2" failures="1" errors="0" skipped="0" time="0.012">
//       <testcase name="TestA" classname="example.com/p" time="0.002"/>
//       <testcase name="TestB" classname="example.com/p" time="0.010">
//         <failure message="got 2" type="failed">	b_test.cc:7: got 2
//   </failure>
//       </testcase>
//     </testsuite>
//   </testsuites>
//
// Every text is escaped for XML 1.0, and what XML 1.0 cannot hold at all (control characters
// other than tab, newline and carriage return; U+FFFE and U+FFFF; bytes that are not UTF-8)
// reads as U+FFFD, so a test's messages, whatever bytes they carry, never break the document.
//
// This file renders; junit_file.h writes the file.
#ifndef PLIST_RUNNER_LISTENERS_JUNIT_H_
#define PLIST_RUNNER_LISTENERS_JUNIT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/core/events.h"
#include "runner/core/signal_safe_output.h"
#include "runner/core/task_record.h"

namespace plist::runner {

class MessageLog;

struct JUnitCase {
  enum class Outcome { kPassed, kFailed, kError, kSkipped };
  std::string name;
  std::chrono::nanoseconds elapsed{0};
  Outcome outcome = Outcome::kPassed;
  // For a failure, an error or a skip: its element's `message` and `type` attributes and its
  // text.
  std::string message;
  std::string type;
  std::string text;
};

// `text` as XML character data: "&", "<" and ">" escaped, carriage returns as "&#13;" (a parser
// would read them as newlines), and what XML cannot hold as U+FFFD.
std::string XmlText(std::string_view text);
// `text` as the value of an attribute in double quotes: XmlText's escapes, and `"`, tab and
// newline as references, since a parser turns a literal tab or newline there into a blank.
std::string XmlAttribute(std::string_view text);
// A time in seconds with three decimals: "0.250".
std::string JUnitSeconds(std::chrono::nanoseconds elapsed);

// The async-signal-safe forms of the two above, for the crash path: no heap, no lock, no
// locale, the same bytes. XmlText's text goes to `out`; JUnitSeconds' to `out`, which has room
// for kMaxJUnitSecondsLength bytes, and its length is returned (a time below zero reads as 0.000).
inline constexpr std::size_t kMaxJUnitSecondsLength = 32;
void WriteXmlText(SignalSafeWriter& out, std::string_view text) noexcept;
void WriteXmlAttribute(SignalSafeWriter& out, std::string_view text) noexcept;

// The first line of the first message in `messages` (decorated messages, as the report shows
// them), without its decoration: "got 2" for "\tb_test.cc:7: got 2\n...". Empty when there is
// none, or when `messages` do not begin with a decorated message (an example's "got:" text).
// Async-signal-safe.
std::string_view MessageHeadline(std::string_view messages) noexcept;
std::size_t FormatJUnitSeconds(char* out, std::chrono::nanoseconds elapsed) noexcept;

// The counts of a suite.
struct JUnitTotals {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t skipped = 0;
  std::chrono::nanoseconds time{0};

  void Add(const JUnitCase& testCase);
};

// The `testcase` element of `testCase`, with `classname` (lines of its own, indented).
std::string JUnitCaseElement(const JUnitCase& testCase, std::string_view classname);
// The document up to the first case: the declaration and the opening tags of the root and the
// suite named `suite`, with `totals`.
std::string JUnitHead(std::string_view suite, const JUnitTotals& totals);
// The document after the last case.
std::string_view JUnitTail();

// The document that a crash leaves, made ready before it in all but what only the crash path
// knows: how long the running tasks ran, what stopped them and what they logged. See
// WriteJUnitCrash.
struct JUnitCrashPieces {
  // The declaration and the root's tag up to its counts; the rest of the root's tag and the
  // suite's up to its counts. The counts and the time are the crash path's to write.
  std::string rootHead;
  std::string suiteHead;
  // The cases that ended.
  JUnitTotals ended;
  // The running task, if any: its testcase tag up to its time's value; its error's text, escaped,
  // for a crash whose description the crash path does not know; the time of its benchmark calls
  // that ended.
  bool running = false;
  std::string caseHead;
  std::string caseText;
  std::chrono::nanoseconds runningTime{0};
  // The tests running beside it (ParseCrashBeside reads them): for a death that no handler saw,
  // whose crash path cannot tell.
  std::string beside;
};

// A test running beside the running case, as JUnitCrashPieces::beside holds it.
struct CrashBeside {
  std::string name;
  std::int64_t startNanoseconds = 0;  // on the steady clock, when the record heard of its start
};
std::vector<CrashBeside> ParseCrashBeside(std::string_view beside);

// Writes the crash document of `pieces` and `body` (JUnitRecord::Body) to `out`. The running
// task, if any, is the first case after those that ended: its time is its calls' that ended and
// `taskElapsed`, added to the totals as well; its error's `message` is the headline of its first
// message (in `messages`, null for none), and its text is `description` (the pieces' own text
// when empty) and, on a line of their own, the texts in `messages`, escaped one by one. Its name
// is `runningName` when given (the test that crashed, which may be another than the one that
// started last, for which the pieces were made), else the pieces' own. The `besideCount` tests
// at `beside` that were running too follow it, each an error case with its time so far and its
// messages, whose text says that the running task's failure stopped the program (their
// descriptions are not read). With no task running, the rest is left out and the document is
// JUnitRecord::Document(). Async-signal-safe.
void WriteJUnitCrash(SignalSafeWriter& out, const JUnitCrashPieces& pieces, std::string_view body,
                     std::chrono::nanoseconds taskElapsed, const MessageLog* messages,
                     std::string_view description = {}, std::string_view runningName = {},
                     const StoppedTask* beside = nullptr, std::size_t besideCount = 0) noexcept;

// Collects the cases of a run from its events and renders the document. Renders only: writing
// the file is JUnitFile's (junit_file.h).
//
// A test or example is one case, named as in its table; a sub-test is one case under its full
// name ("TestA/first"), in the order the cases ended. A benchmark pass is one case under the
// name of the pass ("BenchmarkPQ-8"), its time the sum of its calls' times (the first pass
// counts the first call, which it reuses); a benchmark whose first call failed, or whose only
// call ran (a pattern of several elements), is one case under its table name. A sub-benchmark's
// are the same under its full name ("BenchmarkA/small-8"); the benchmark that ran it has a case
// only when it failed itself, and while its sub-benchmarks run, they are the running case. Each
// task still running when the run is stopped (RunAborted) is an error case named by the event,
// with its time so far, and the failure text and its messages so far as its text. The crash
// document's running case is the task that started last of those running: the innermost
// sub-test; the other tests running then follow it, as error cases too.
//
// JUnitFile extends the record with the file: it hears of each change through Changed(), so an
// event is declared and handled here alone.
class JUnitRecord : public Listener {
 public:
  // `suite` names the suite and is every case's classname.
  explicit JUnitRecord(std::string suite) : suite_(std::move(suite)) {}

  void TaskStarted(TaskKind kind, std::string_view name) override;
  void TaskEnded(const TaskEnd& end) override;
  void BenchmarkCallStarted(std::string_view name, std::int64_t n) override;
  void BenchmarkCallEnded(const CallEnd& end) override;
  void BenchmarkProbed(const ProbeEnd& end) override;
  void BenchmarkFirstCallFailed(const FirstCallFailure& failure) override;
  void BenchmarkParentEnded(const ParentEnd& end) override;
  void BenchmarkSeriesStarted(std::string_view name) override;
  void BenchmarkPassStarted(std::string_view name) override;
  void BenchmarkPassEnded(const PassEnd& end) override;
  void RunAborted(const RunAbort& abort) override;

  // The whole document of the cases so far.
  std::string Document() const;

  // The crash document's pieces: JUnitCrashPieces for the cases so far and the running task, as
  // an error; the cases that ended, Body(), which only ever grows, so that a copy of it can be
  // kept up to date by appending.
  JUnitCrashPieces CrashPieces() const;
  std::string_view Body() const { return body_; }
  // Counts the changes to the crash document's pieces: equal counts, equal pieces.
  std::uint64_t Changes() const { return changes_; }

  // The text of a crashed task's error element, for `name`.
  static std::string CrashText(std::string_view name);

 protected:
  // Called after each event that changed the crash document's pieces (Changes() has grown).
  virtual void Changed() {}

 private:
  void add(JUnitCase testCase);
  // `name` runs now, `timeSoFar` counted already.
  void open(std::string_view name, std::chrono::nanoseconds timeSoFar = {});
  // Counts a change and tells Changed().
  void changed();
  // A sub-benchmark starts in its parent's call: the parent waits as the running case; and, when
  // nothing runs, the case that waited runs again.
  void suspend();
  void resume();

  const std::string suite_;
  JUnitTotals totals_;
  std::string body_;
  // The tasks running now, in the order they started (a test and its sub-tests, parallel
  // tests), and the time the benchmark calls of the task have taken so far.
  std::vector<std::string> running_;
  // The tests among them, with the time the record heard of their start.
  std::vector<CrashBeside> runningTests_;
  std::chrono::nanoseconds runningTime_{0};
  // The first call of a benchmark, which its first pass reuses.
  std::chrono::nanoseconds firstCallTime_{0};
  // The benchmark whose call or pass is the running case, the one whose passes follow, and the
  // cases of the parents that wait for their sub-benchmarks, the innermost last.
  std::string runningBenchmark_;
  std::string seriesBenchmark_;
  struct Waiting {
    std::string name;
    std::string benchmark;
    std::chrono::nanoseconds time{0};
  };
  std::vector<Waiting> waiting_;
  std::uint64_t changes_ = 0;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_JUNIT_H_
