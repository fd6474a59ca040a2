// Unhandled failures: crash signals, exceptions that escape a test, and the time limit.
//
// A test or benchmark function that stops with an unhandled failure ends the whole program:
// the test's failure block on standard output (none for a benchmark or an example), then a
// description of the failure and the call stack on standard error, and exit status 2. The
// handlers cover the signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS on any
// thread, and exceptions that no code catches. The time limit ends the program the same way
// with "test timed out after <limit>", the name of the running test and its stack.
//
// A test that ends the process itself, with exit or quick_exit, stopped with an unhandled failure
// too: "unhandled failure in TestX: exit(0) called", its stack, status 2. A run is no success
// because a test ended it early.
//
// The crash path is async-signal-safe: it runs in the signal handler, on the thread's alternate
// signal stack (see signal_stack.h), and reads only what was made ready before: the running
// task's record, kept here in static storage; the task's messages, a MessageLog. It writes with
// write(2) on descriptors 1 and 2, past anything buffered in stdio, allocates nothing and takes
// no lock; the function names of the stack come from another process (symbols.h). Only the
// first failure of the process is described; a failure on another thread meanwhile waits for
// the end.
//
// The handlers speak only for the process that installed them. In any other, a test's fork
// that crashes, aborts or exits, they touch nothing and the signal takes its default action, as
// it would without the runner.
//
// A supervising parent process (see supervisor.h) covers what no handler can: a crash that
// kills the program before its description is out, or an _exit inside a test.
#ifndef PLIST_RUNNER_CRASH_FAILURE_H_
#define PLIST_RUNNER_CRASH_FAILURE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "runner/core/task_record.h"

namespace plist::runner {

class MessageLog;

// The exit status of a program ended by an unhandled failure or the time limit.
inline constexpr int kUnhandledFailureStatus = 2;

// Makes the calling process the program that the handlers speak for, gives the calling thread
// an alternate signal stack, and installs the signal, exception and exit handlers. Called once,
// at the start of the run.
void InstallFailureHandlers();

// Lets SIGTERM, SIGINT and SIGHUP, where they are at their default action, run the last gasps
// (AddLastGasp) before they end the program as they would have: a tool that stops the program
// at its own time limit still gets a well-formed JUnit file. Called by the listener that needs
// it, after InstallFailureHandlers.
void CatchStopSignals();

// While it lives, the crash path writes the running task's failure block to `fd`: an example's
// standard output is captured while it runs, and its block belongs in the report.
class ReportTo {
 public:
  explicit ReportTo(int fd);
  ~ReportTo();
  ReportTo(const ReportTo&) = delete;
  ReportTo& operator=(const ReportTo&) = delete;
};

// Marks the calling thread as the one running the task `name`, which started at `start`, for
// as long as the object lives. On an unhandled failure the crash path writes the task's failure
// block, "--- FAIL: NAME (X.XXs)" and the messages in `messages`, first; a null `messages` means
// no block (benchmarks, examples). `messages` must outlive the object, which is made and
// destroyed on the task's own thread. Tasks may run at once (a test and its sub-tests, parallel
// tests): a failure names the innermost task of the thread that failed, or, on a thread that
// runs none (one a test started itself), the task that started last; the time limit lists them
// all; the supervisor's record names the one that started last; the JUnit file's crash document
// has the other tests running as error cases too. A task that ends while an unhandled failure
// ends the program waits there for the end, so that its messages stay for the crash path. Also
// gives the thread an alternate signal stack if it has none.
class RunningTask {
 public:
  RunningTask(std::string_view name, const MessageLog* messages,
              std::chrono::steady_clock::time_point start);
  ~RunningTask();
  RunningTask(const RunningTask&) = delete;
  RunningTask& operator=(const RunningTask&) = delete;

 private:
  void endTask() noexcept;

  std::uint64_t generation_;
};

// Writes the calling thread's call stack to the file descriptor, one frame a line, with function
// names where the binary has symbols.
void WriteCallStack(int fd);

// Functions that the crash path calls, with the StoppedTask (task_record.h), after it wrote the
// description, just before the program ends with kUnhandledFailureStatus: a listener that must
// leave a well-formed file behind (a JUnit file) closes it here. Each is given the stopped task, or
// null when the failure struck outside a task. They run inside a signal handler, in the order they
// were added, and must be async-signal-safe. At most 8; later ones are ignored. The time limit does
// not call them: its End finishes the listeners.
using LastGasp = void (*)(const StoppedTask* task) noexcept;
void AddLastGasp(LastGasp gasp);

// The time limit of a run: a timer on a thread of its own. When `limit` passes before Disarm, the
// timer calls `wake` there, once: `wake` must only wake the thread that runs the tasks (the
// runner's), which then ends the program with End. So the runner's thread alone tells the
// listeners of the end, whatever the running task is doing. Should that thread not come to End
// within a few seconds (stuck in a write itself), the timer ends the program on its own thread,
// with the limit's message and kUnhandledFailureStatus, and leaves the listeners alone.
class TimeLimit {
 public:
  TimeLimit(std::chrono::nanoseconds limit, std::string limitText, std::function<void()> wake);
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  // Stops the timer. The limit may have passed, and `wake` been called, before.
  void Disarm();

  // "test timed out after <limitText>".
  std::string Description() const;

  // Ends the program for the limit, on the runner's thread, after the limit passed: holds the
  // running tasks (a task that ends meanwhile waits in ~RunningTask), runs `beforeExit` (records
  // the abort and finishes the listeners; it must not wait for the task), writes "unhandled
  // failure: test timed out after <limitText>", a line "running test: NAME" for each running
  // test in the order they started, and the stack of the one that started last on standard
  // error, and ends the program with kUnhandledFailureStatus. The stack is asked of the task's
  // thread with a signal whose handler is put back first, whatever the test did with it. When an
  // unhandled failure is ending the program already, waits for that end instead.
  [[noreturn]] void End(const std::function<void()>& beforeExit);

 private:
  void watch(std::chrono::nanoseconds limit);

  std::string limitText_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool armed_ = true;
  std::thread watcher_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CRASH_FAILURE_H_
