// The text of the diagnostic files: pure functions from recorded values to lines.
//
// All files are text, one record a line. In the tab-separated files a line starting with `#` is
// a comment that names the columns or says what was not recorded, and tabs and line breaks in
// names are written as blanks (also in the test log). Times are whole nanoseconds unless said
// otherwise. KIND is `test`, `example` or `bench` (a benchmark call).
//
// CPU time profile (cpuprofile), made at start, a line as each test, example or benchmark call
// ends:
//   # kind<TAB>name<TAB>n<TAB>user_ns<TAB>system_ns<TAB>wall_ns
//   test<TAB>NAME<TAB>-<TAB>USER<TAB>SYSTEM<TAB>WALL      (also example)
//   bench<TAB>NAME<TAB>N<TAB>USER<TAB>SYSTEM<TAB>WALL
// USER and SYSTEM are the process's CPU time (every thread) between the start and the end of the
// task, WALL the steady-clock time between them, less the time a parallel test spent paused
// (from its pause to its resume), as the report's time leaves it out too. Tasks overlap only
// where tests run at once (a test and its sub-tests, parallel tests): then the process's time
// counts for each of them.
//
// Event trace (trace), made at start, a line per event, flushed as it happens:
//   # ns<TAB>event<TAB>name<TAB>details
//   NS<TAB>test-start<TAB>NAME<TAB>-                      (also example-start)
//   NS<TAB>test-end<TAB>NAME<TAB>pass elapsed_ns=E        (or fail; also example-end)
//   NS<TAB>test-pause<TAB>NAME<TAB>-                      (a parallel test waits for its group)
//   NS<TAB>test-resume<TAB>NAME<TAB>-                     (and goes on)
//   NS<TAB>bench-start<TAB>NAME<TAB>n=N
//   NS<TAB>bench-end<TAB>NAME<TAB>n=N elapsed_ns=E
//   NS<TAB>await<TAB>NAME<TAB>waited_ns=W                 (the runner waited for NAME's task)
//   NS<TAB>lock-wait<TAB>LOCK<TAB>waited_ns=W             (contended acquisitions only)
//   NS<TAB>abort<TAB>NAME<TAB>DESCRIPTION                 (the time limit stopped the run in
//                                                          NAME, or in no task: -)
//   NS<TAB>end<TAB>-<TAB>-                                (the recordings finished)
// NS counts from the moment the recordings started; E is the elapsed time the runner measured.
//
// Memory profile (memprofile), written at the end:
//   # memory profile: kind<TAB>name<TAB>calls<TAB>allocations<TAB>bytes
//   KIND<TAB>NAME<TAB>CALLS<TAB>ALLOCATIONS<TAB>BYTES     (one line per kind and name)
//   # sampled allocation sizes, one in RATE: up_to_bytes<TAB>count
//   UP_TO<TAB>COUNT
// A line sums every run of that test or example, or every call of that benchmark, in the order
// they first ran; allocations and bytes are those requested through operator new, on every
// thread: between the start and the end of a test or example, and by the benchmark function
// itself in a call, less those made while a parallel test was paused. The size histogram counts the
// sampled allocations of sizes in (UP_TO/2, UP_TO], for the classes that have any; without a sample
// rate its header line says
// `# sampled allocation sizes: off (memprofilerate R)` and no class follows.
//
// Blocking profile (blockprofile), written at the end:
//   # blocking profile, waits of at least R ns: kind<TAB>what<TAB>count<TAB>total_ns<TAB>longest_ns
//   task<TAB>NAME<TAB>COUNT<TAB>TOTAL<TAB>LONGEST          (the runner waiting for a task)
//   lock<TAB>LOCK<TAB>COUNT<TAB>TOTAL<TAB>LONGEST          (a thread waiting for a lock)
// Lines go from the most total time to the least, ties tasks first, then by name. With a rate of
// 0 or less the only line is `# blocking profile: off (blockprofilerate R), no waits recorded`.
//
// Contention profile (mutexprofile), written at the end:
//   # contention profile, one in F contended acquisitions: lock<TAB>count<TAB>total_ns
//   LOCK<TAB>COUNT<TAB>TOTAL
// COUNT is the number of recorded acquisitions and TOTAL their waits, most total time first.
// With a fraction of 0 or less the only line is
// `# contention profile: off (mutexprofilefraction F), no acquisitions recorded`.
//
// Test log (testlogfile), written at the end, a line per action in the order they happened:
//   run NAME
//   pass NAME 0.12s                                       (or fail; elapsed seconds)
//   pause NAME                                            (a parallel test waits for its group)
//   resume NAME                                           (and goes on)
//   bench NAME N ELAPSED_NS                               (one line per benchmark call)
// NAME is a test's or an example's.
#ifndef PLIST_RUNNER_LISTENERS_DIAGNOSTIC_FORMATS_H_
#define PLIST_RUNNER_LISTENERS_DIAGNOSTIC_FORMATS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "runner/core/allocation_counter.h"
#include "runner/core/events.h"

namespace plist::runner {

// The KIND column: "test", "example" or "bench".
std::string_view KindField(TaskKind kind);

// `name` as one field of a line: each tab, carriage return and line feed becomes a blank.
std::string NameField(std::string_view name);

// "testing: cannot VERB WHAT %q: REASON", the message for a diagnostic file that cannot be made
// ("create") or written ("write"), with the path quoted and the reason for `error` (an errno).
std::string DiagnosticFileMessage(std::string_view verb, std::string_view what,
                                  std::string_view path, int error);

// --- CPU time profile

inline constexpr std::string_view kCpuProfileHeader =
    "# kind\tname\tn\tuser_ns\tsystem_ns\twall_ns";

// What the process spent between the start and the end of a task.
struct CpuFigures {
  std::int64_t userNs = 0;
  std::int64_t systemNs = 0;
  std::int64_t wallNs = 0;

  bool operator==(const CpuFigures&) const = default;
};

// The line of a task: `n` is a benchmark call's N, nothing for a test or an example.
std::string CpuProfileLine(TaskKind kind, std::string_view name, std::optional<std::int64_t> n,
                           const CpuFigures& figures);

// --- Event trace; `ns` counts from the start of the recordings. No line ends in a newline.

inline constexpr std::string_view kTraceHeader = "# ns\tevent\tname\tdetails";

std::string TraceStartLine(std::int64_t ns, TaskKind kind, std::string_view name);
std::string TraceEndLine(std::int64_t ns, const TaskEnd& end);
std::string TracePauseLine(std::int64_t ns, std::string_view name);
std::string TraceResumeLine(std::int64_t ns, std::string_view name);
std::string TraceCallStartLine(std::int64_t ns, std::string_view name, std::int64_t n);
std::string TraceCallEndLine(std::int64_t ns, const CallEnd& end);
std::string TraceAwaitLine(std::int64_t ns, std::string_view name, std::chrono::nanoseconds waited);
std::string TraceLockWaitLine(std::int64_t ns, std::string_view lock,
                              std::chrono::nanoseconds waited);
// `running` is the task the run was stopped in, empty for none.
std::string TraceAbortLine(std::int64_t ns, std::string_view running, std::string_view description);
std::string TraceFinishLine(std::int64_t ns);

// --- Memory profile

// The sums of one kind and name.
struct MemoryLine {
  TaskKind kind = TaskKind::kTest;
  std::string name;
  std::uint64_t calls = 0;
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;

  bool operator==(const MemoryLine&) const = default;
};

// The whole file: the lines in their order, then the size histogram of `sampled` (the counts
// of the run alone; classes without any are left out) or, for a rate of 0 or less, its "off"
// line.
std::string MemoryProfile(std::span<const MemoryLine> lines, std::int64_t rate,
                          std::span<const SizeClassCount> sampled);

// --- Blocking and contention profiles

// The recorded waits of one task or lock.
struct WaitTotals {
  std::uint64_t count = 0;
  std::int64_t totalNs = 0;
  std::int64_t longestNs = 0;

  void Add(std::int64_t ns);
  bool operator==(const WaitTotals&) const = default;
};

// Who waited: the runner for a task, or a thread for a lock.
enum class WaitKind { kTask, kLock };
using BlockingWaits = std::map<std::pair<WaitKind, std::string>, WaitTotals>;
using ContentionWaits = std::map<std::string, WaitTotals>;

// The whole file for a rate of `rate` ns.
std::string BlockingProfile(std::int64_t rate, const BlockingWaits& waits);

// The whole file for one in `fraction` contended acquisitions.
std::string ContentionProfile(std::int64_t fraction, const ContentionWaits& waits);

// --- Test log

struct TestLogEntry {
  enum class Action { kRun, kPass, kFail, kSkip, kBench, kPause, kResume };
  Action action = Action::kRun;
  std::string name;
  std::chrono::nanoseconds elapsed{0};  // kPass, kFail, kSkip, kBench
  std::int64_t n = 0;                   // kBench

  bool operator==(const TestLogEntry&) const = default;
};

// The whole file: a line per entry.
std::string TestLog(std::span<const TestLogEntry> entries);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_DIAGNOSTIC_FORMATS_H_
