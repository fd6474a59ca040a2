// The supervisor: a small parent process that makes sure a death never ends a run in silence.
//
// A fault that the crash handlers cannot describe ends the program by the signal: a handler that
// a test replaced or a signal it blocked, an alternate stack that is too small, a stack the
// handler itself overflows, memory so broken that the handler faults; and a test may end the
// process with _exit, past every handler. Only another process can still say something then.
// So the runner makes a child process in its earliest initialisation, before any code of the
// program runs (no static initialiser of the program, no thread of its own yet): the child runs
// the program, and the parent only waits for it. On x86-64 the child shares the memory of the
// process rather than getting a fork's copy of it, which a start would pay for in copied page
// tables and pages (under a sanitizer or valgrind it is a fork all the same). The child goes on
// on the processor that the process ran on, and the parent waits on another of those the program
// is allowed, so that the program's threads start where its caches are warm; both keep the
// processors that the program was started with. A program that has other threads already then
// (started by a library) gets no child: it runs unsupervised. Once the program's failure
// handlers are installed (failure.h), the parent finishes what a death interrupted:
//
//   - A child that died of a crash signal before its crash path had written the description
//     gets the running test's failure line on standard output, "--- FAIL: TestX (1.23s)"
//     (for a test or an example), and a description on standard error, "unhandled failure in
//     TestX: signal SIGSEGV (segmentation fault)" (without " in TestX" when no task ran); the
//     status is 2.
//   - A child that ended with a status while a task ran, before its crash path had spoken
//     (_exit inside a test), gets the same, with "_exit(N) called"; the status is 2.
//   - After any death the JUnit file that the program kept (junit_file.h) is written, with the
//     running task as an error, unless the program wrote it itself.
//   - SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to the parent are passed on to the child.
//   - A child that died of any other signal makes the parent end by the same signal, so that the
//     status the shell sees is the one it would have seen without a supervisor.
//
// A program that never installed its handlers (one that links the runner and does not run it)
// is only mirrored: the parent ends as the child did. The child also dies when the parent does
// (it is killed with it). The parent writes nothing else and ends with _exit.
//
// PLIST_RUNNER_SUPERVISE=0 in the environment turns the supervisor off, for debuggers and
// tools that follow one process; so does a debugger that traces the program when it starts.
#ifndef PLIST_RUNNER_CRASH_SUPERVISOR_H_
#define PLIST_RUNNER_CRASH_SUPERVISOR_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "runner/core/task_record.h"

namespace plist::runner {

// What the program shares with its supervisor: kept in memory that both processes map, so the
// parent reads it after the child died. Everything in it speaks for the process named by
// `program`, the one that installed the failure handlers; the parent ignores it for any other.
struct CrashState {
  enum Stage : int {
    kRunning = 0,
    kDescribing = 1,  // the crash path is writing the description
    kDescribed = 2,   // the description is out; the status is 2 whatever follows
  };
  std::atomic<pid_t> program{0};
  std::atomic<int> stage{kRunning};
  TaskRecord task;
};

// The state shared with the supervisor, or null when the program runs without one.
CrashState* SupervisedState() noexcept;

// A descriptor that the supervisor reads the JUnit file's crash document from after a death
// (junit_file.h), or -1: there is one when the program is supervised and XML_OUTPUT_FILE was
// set when it started.
int SharedJUnitDocument() noexcept;

// Whether to start the supervisor: yes unless `setting` (the value of PLIST_RUNNER_SUPERVISE,
// null when unset) is "0", a debugger traces the program, or the process has more than one
// thread: the child has only the calling thread.
bool WantsSupervisor(const char* setting, bool traced, int threads) noexcept;

// How the supervisor ends once the program ended with `waitStatus` (as waitpid gives it) at
// `stage` of its crash path. `armed` tells whether the program had installed its handlers,
// `taskRan` whether a task was running when it ended.
struct SupervisorEnding {
  int exitStatus = 0;     // the status to exit with when raiseSignal is 0
  int raiseSignal = 0;    // end by this signal instead, as the program did
  bool describe = false;  // write the running task's failure line and the description first
};
SupervisorEnding DecideEnding(int waitStatus, int stage, bool armed, bool taskRan) noexcept;

// The description the supervisor writes for a program that ended with `waitStatus` while `task`
// (empty for none) ran, with its newline: "unhandled failure in TestX: signal SIGSEGV
// (segmentation fault)\n", or "...: _exit(3) called\n". Writes at most `capacity` bytes into
// `out` and returns the length written.
std::size_t WriteSupervisorDescription(char* out, std::size_t capacity, std::string_view task,
                                       int waitStatus) noexcept;

// What /proc/self/status says of the process: whether a debugger (any tracer) traces it, and
// its number of threads (0 when unknown).
struct ProcessStatus {
  bool traced = false;
  int threads = 0;
};
ProcessStatus ReadProcessStatus();

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CRASH_SUPERVISOR_H_
