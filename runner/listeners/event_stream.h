// The event stream that PLIST_TEST_EVENTS asks for (protocol_environment.h): the run as JSON
// Lines, one object a line for each thing that happens, for tools that follow or read a run.
//
//   {"time":"2026-12-24T13:29:55.087111Z","action":"start"}
//   {"time":"2026-12-24T13:29:55.087805Z","action":"run","test":"TestPQ"}
//   {"time":"2026-12-24T13:29:55.087805Z","action":"output","test":"TestPQ","output":"=== RUN   TestPQ\n"}
//   {"time":"2026-12-24T13:29:55.088020Z","action":"output","test":"TestPQ","output":"--- PASS: TestPQ (0.00s)\n"}
//   {"time":"2026-12-24T13:29:55.088020Z","action":"pass","test":"TestPQ","elapsed":2.944e-06}
//   {"time":"2026-12-24T13:29:55.088036Z","action":"output","output":"PASS\n"}
//   {"time":"2026-12-24T13:29:55.088036Z","action":"end","status":"pass","elapsed":0.000926684}
//
// The fields, each left out where the event has none:
//
//   time      when the stream heard of the event: RFC 3339, UTC, in microseconds; the lines
//             of one event share it
//   action    start, run, pause, cont, output, pass, fail, skip, bench, end
//   test      the full name of the test, example or benchmark pass the event is about (a
//             benchmark's name for its processor count, "BenchmarkPQ-8")
//   elapsed   seconds, on the ends: of a test, of a benchmark's last call, of the run
//   output    text of the report, on "output" objects alone
//   n, ns_per_op, mb_per_s, bytes_per_op, allocs_per_op, metrics
//             a benchmark pass's result ("bench"), the figures of its result line: the last
//             call's N and time per iteration, the throughput when it declared its bytes, the
//             memory figures when they are shown, and its own figures as [{"value":12.5,
//             "unit":"keys"}]; a value that is not finite is null
//   status    on "end": pass or fail (the report's last line), broken (a pattern that does not
//             compile: the run ended early), timeout (the time limit), crash (an unhandled
//             failure, or a stop signal from outside)
//   message   on "end": what broke or stopped the run, the time limit's text
//
// The "output" texts, joined in order, are the report on standard output byte for byte: the
// stream renders it through the report's own formats (report.h), into memory, and tags each
// piece with the test whose event wrote it. Only what a test's function itself writes to
// standard output, and the crash path's lines, are not in it. A sub-test's events name it by
// its full name as the report does, so the stream knows sub-tests through the report's
// rendering.
//
// The stream is written as the run goes, each event's lines in one write, so that a tool can
// follow the file while the run goes on and a crash loses nothing already written. An unhandled
// failure ends it through WriteEventsOnCrash, which the run registers with the failure path as
// a last gasp: the stopped test's "fail" and an "end" whose status is "crash"; a death that no
// handler sees (SIGKILL, _exit) leaves the stream without its end. The file is made or emptied
// at the start; one that cannot be made is reported
// on standard error and the run goes on without the stream. A write that fails (a full disk) is
// remembered, the stream stops, and Finish reports it: the run then ends with status 2.
#ifndef PLIST_RUNNER_LISTENERS_EVENT_STREAM_H_
#define PLIST_RUNNER_LISTENERS_EVENT_STREAM_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/core/events.h"
#include "runner/core/output.h"
#include "runner/core/task_record.h"
#include "runner/listeners/report.h"

namespace plist::runner {

// `text` as a JSON string, in double quotes, always valid JSON: `"` and `\` escaped, the
// control characters below U+0020 as \b, \t, \n, \f, \r or \u00XX, valid UTF-8 as it is, and
// each byte of a sequence that is not valid UTF-8 (a stray continuation byte, a cut sequence,
// an overlong form, a surrogate, a code point above U+10FFFF) as \uDCXX, a lone low surrogate
// that holds the byte (0xDC00 + XX), as Python's "surrogateescape" decodes it. A reader that
// turns \uDC80 to \uDCFF back into bytes 0x80 to 0xFF gets `text` back exactly; no valid text
// ever holds those escapes, since they stand for no character.
std::string JsonString(std::string_view text);

// `value` as a JSON number, in the fewest digits that read back as the same double; null
// when it is not finite.
std::string JsonNumber(double value);

// `time` in RFC 3339, UTC, with six decimals of a second: "2026-12-24T13:14:15.123456Z".
std::string EventTime(std::chrono::system_clock::time_point time);

// The stream is a Report that renders into its own lines (Report::Emit) rather than a stream:
// every piece of the report comes out as an "output" object, whatever event drew it, and an
// event that has objects of its own (a test's start and end, a benchmark's result, the run's
// end) adds them here.
class EventStream final : public Report {
 public:
  // The stream at `path` for a report that is `verbose` with `importPath` (as the run's report
  // is); messages go to `errors`. `clock` gives the time of each event (the system clock unless
  // given, for tests).
  using WallClock = std::chrono::system_clock::time_point (*)();
  EventStream(std::string path, bool verbose, std::string_view importPath, OutputStream& errors,
              WallClock clock = &std::chrono::system_clock::now);
  ~EventStream() override;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Makes or empties the file, writes "start" and arms the crash path for this stream; one
  // EventStream is armed at a time. False, after a message on `errors`, when the file cannot be
  // made.
  bool Start() override;

  void TaskStarted(TaskKind kind, std::string_view name) override;
  void TaskEnded(const TaskEnd& end) override;
  void TaskPaused(std::string_view name) override;
  void TaskResumed(std::string_view name) override;
  void BenchmarkCallEnded(const CallEnd& end) override;
  void BenchmarkProbed(const ProbeEnd& end) override;
  void BenchmarkFirstCallFailed(const FirstCallFailure& failure) override;
  void BenchmarkParentEnded(const ParentEnd& end) override;
  void BenchmarkPassStarted(std::string_view name) override;
  void BenchmarkPassEnded(const PassEnd& end) override;
  void RunBroken(std::string_view message) override;
  void RunEnded(bool passed) override;
  void RunAborted(const RunAbort& abort) override;

  // Disarms the crash path and closes the file. False, after a message on `errors`, when a
  // write failed.
  bool Finish() override;

 private:
  class Line;
  class Batch;
  // A piece of the report, as an "output" object tagged with `test` (none when empty): into the
  // event's batch, or written at once for an event that has no objects of its own.
  void Emit(std::string_view text, std::string_view test) override;
  // Starts an object of `action` at the time of the event being handled.
  Line line(std::string_view action);
  // Writes the lines of the event being handled, in one write.
  void write(const std::string& lines);
  // Leaves the crash path without this stream, if it is the armed one.
  void disarm();

  const std::string path_;
  OutputStream& errors_;
  const WallClock clock_;
  std::unique_ptr<OutputStream> file_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::string eventTime_;
  // The lines of the event being handled, while a Batch gathers them.
  std::string* batch_ = nullptr;
  // The last benchmark call's whole time: the elapsed time of a probe or a failed first call.
  std::chrono::nanoseconds lastCall_{0};
};

// Ends the armed EventStream's file after an unhandled failure: for the stopped `task` (null
// for none) a "fail" with its time, then an "end" whose status is "crash", with what stopped
// it as the message; does nothing when no stream is armed. The failure block that the crash
// path writes to the report is not in the stream. Async-signal-safe: it allocates nothing and
// takes no lock.
void WriteEventsOnCrash(const StoppedTask* task) noexcept;

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_EVENT_STREAM_H_
