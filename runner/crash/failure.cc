#include "runner/crash/failure.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>
#include <utility>

#include "runner/core/message_log.h"
#include "runner/core/output.h"
#include "runner/core/signal_safe_output.h"
#include "runner/core/task_record.h"
#include "runner/crash/crash_signals.h"
#include "runner/crash/signal_stack.h"
#include "runner/crash/supervisor.h"
#include "runner/crash/symbols.h"
#include "runner/listeners/report.h"

namespace plist::runner {
namespace {

constexpr int kMaxFrames = 128;
constexpr int kStackDumpSignal = SIGUSR2;
// How long the limit's thread waits for the running test to write its stack, symbolizer and all.
constexpr auto kStackDumpWait = std::chrono::seconds(10);
// How long the limit's thread waits, after it woke the runner's, for that thread to end the
// program, before it ends the program itself.
constexpr auto kRunnerPatience = std::chrono::seconds(5);
// A write to a reader that never reads must not keep a dying program alive.
constexpr unsigned kDyingDeadlineSeconds = 15;
constexpr std::size_t kMaxLastGasps = 8;
constexpr std::size_t kDescriptionCapacity = 2048;
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A description of a failure, cut where it is full.
using Description = FixedTextOf<kDescriptionCapacity>;

// Tests that run at once (sub-tests, parallel tests) with a record each; past that many, a task
// has only the shared record.
constexpr std::size_t kMaxRunningTasks = 64;

// One running task and the thread that runs it.
struct RunningSlot {
  std::atomic<pid_t> thread{0};  // its kernel id; 0 for a free slot
  std::uint64_t generation = 0;
  pthread_t handle{};
  TaskRecord record;
};

// Everything the crash path keeps for the process, in one object of static storage, made
// before any code runs (constinit): what the handlers read, and what the runner's thread and the
// time limit write for them.
struct CrashPath {
  // The running task, as the crash path and the supervisor read it: in the page shared with the
  // supervisor, or in `unshared` without it.
  CrashState unshared;
  CrashState* state = &unshared;

  // The process that installed the handlers, 0 before; the only one they speak for.
  std::atomic<pid_t> programProcess{0};

  // Where the crash path writes the running task's failure block.
  std::atomic<int> reportDescriptor{STDOUT_FILENO};

  // The running task's thread, for the limit's stack request. A task's record is published and
  // cleared under this lock, so the limit, holding it, reaches a live thread. The shared record
  // names the task that started last of those running.
  std::mutex taskMutex;
  pthread_t taskThread{};
  std::uint64_t taskGeneration = 0;  // the RunningTask that the shared record names, 0 for none
  std::uint64_t lastGeneration = 0;

  // Every running task, with the thread that runs it: a crash names the innermost task of the
  // thread that crashed, and the time limit lists them all. Written under taskMutex.
  std::array<RunningSlot, kMaxRunningTasks> running{};

  // The thread that is ending the program (its kernel id), 0 while none is.
  std::atomic<pid_t> endingThread{0};
  std::atomic<bool> stackWritten{false};

  // The description of an exception, made by the terminate handler for the crash path.
  Description pendingDescription;
  std::atomic<bool> descriptionPending{false};

  // The tests running beside the stopped one, for the last gasps; only the thread that ends the
  // program writes them.
  std::array<TaskRecord::View, kMaxRunningTasks> besideViews{};
  std::array<StoppedTask, kMaxRunningTasks> beside{};

  std::array<std::atomic<LastGasp>, kMaxLastGasps> lastGasps{};
  std::atomic<std::size_t> lastGaspsTaken{0};
};

constinit CrashPath crash;

enum class Claim { kFirst, kAgain, kOther };

// The task that the calling thread runs, innermost first; else the one that started last.
// Async-signal-safe.
bool readRunningTask(TaskRecord::View& out) noexcept {
  const pid_t self = gettid();
  for (const RunningSlot& slot : crash.running) {
    if (slot.thread.load(std::memory_order_acquire) == self && slot.record.Read(out)) return true;
  }
  return crash.state->task.Read(out);
}

std::int64_t steadyNanoseconds() noexcept;

// The stopped task of `task`, with the other tests that run beside it, read from their records
// into static storage, in the order they started. Async-signal-safe; on the ending thread only.
StoppedTask stoppedTask(const TaskRecord::View& task, std::string_view description) noexcept {
  const std::int64_t now = steadyNanoseconds();
  StoppedTask stopped{task.Name(), task.messages,
                      std::chrono::nanoseconds(now - task.startNanoseconds), description};
  std::size_t count = 0;
  for (const RunningSlot& slot : crash.running) {
    TaskRecord::View& view = crash.besideViews[count];
    // A task without messages is no test (a benchmark, an example); the stopped one is its own
    // case.
    if (slot.thread.load() == 0 || !slot.record.Read(view) || view.messages == nullptr ||
        (view.Name() == task.Name() && view.startNanoseconds == task.startNanoseconds)) {
      continue;
    }
    // Kept in the order of their starts.
    std::size_t at = count++;
    for (; at > 0 && crash.besideViews[at - 1].startNanoseconds > view.startNanoseconds; --at) {
      std::swap(crash.besideViews[at - 1], crash.besideViews[at]);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const TaskRecord::View& view = crash.besideViews[i];
    crash.beside[i] = {
        view.Name(), view.messages, std::chrono::nanoseconds(now - view.startNanoseconds), {}};
  }
  stopped.beside = crash.beside.data();
  stopped.besideCount = count;
  return stopped;
}

// True in a process other than the program: a test's fork.
bool inAnotherProcess() noexcept { return getpid() != crash.programProcess.load(); }

// Ends the process by `signal` at its default action, as it would have ended without the
// handlers; returns only if the signal does not end it.
void endByDefault(int signal) noexcept {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// Makes the calling thread the one that ends the program, if none is yet.
Claim claimEnding() noexcept {
  const pid_t self = gettid();
  pid_t expected = 0;
  if (crash.endingThread.compare_exchange_strong(expected, self)) return Claim::kFirst;
  return expected == self ? Claim::kAgain : Claim::kOther;
}

// Another thread ends the program; this one waits for it (and answers stack requests).
[[noreturn]] void waitForTheEnd() noexcept {
  for (;;) pause();
}

void onDeadline(int) {
  WriteFully(STDERR_FILENO,
             "\nunhandled failure: the program did not end in time after a failure\n");
  _exit(kUnhandledFailureStatus);
}

void armDeadline(unsigned seconds) noexcept {
  struct sigaction deadline {};
  deadline.sa_handler = onDeadline;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  alarm(seconds);
}

std::int64_t steadyNanoseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The address of the instruction that the signal with this handler context stopped.
std::uintptr_t interruptedAddress(void* context) noexcept {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

// Writes the calling thread's stack. `interrupted` is the instruction that a signal stopped (0
// for none): the frames above it are the handler's own and are left out, and it is looked up as
// it is, being no return address.
void writeStack(int fd, std::uintptr_t interrupted) noexcept {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  int first = 0;
  for (int i = 0; interrupted != 0 && i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == interrupted) {
      first = i;
      break;
    }
  }
  std::uintptr_t addresses[kMaxFrames];
  for (int i = first; i < count; ++i) {
    addresses[i - first] = reinterpret_cast<std::uintptr_t>(frames[i]);
  }
  WriteStack(fd, addresses, count - first, true);
}

void runLastGasps(const StoppedTask* task) noexcept {
  for (const std::atomic<LastGasp>& gasp : crash.lastGasps) {
    if (LastGasp function = gasp.load(std::memory_order_acquire)) function(task);
  }
}

// Ends the program: the running test's failure block on standard output, then the description
// and the stack on standard error. Only the thread that claimed the ending gets here.
[[noreturn]] void endProgram(std::string_view description, std::uintptr_t interrupted) noexcept {
  crash.state->stage.store(CrashState::kDescribing);
  armDeadline(kDyingDeadlineSeconds);
  TaskRecord::View task;
  const bool running = readRunningTask(task);
  StoppedTask stopped;
  if (running) stopped = stoppedTask(task, description);
  if (running && task.messages != nullptr) {
    char line[TaskRecord::kNameCapacity + 64];
    const std::size_t length =
        WriteReportLine(line, sizeof line, "FAIL", task.Name(), stopped.elapsed);
    const int report = crash.reportDescriptor.load();
    WriteFully(report, std::string_view(line, std::min(length, sizeof line)));
    for (const MessageLog::Chunk* chunk = task.messages->First(); chunk != nullptr;
         chunk = chunk->Next()) {
      WriteFully(report, chunk->Text());
    }
  }
  {
    SignalSafeWriter err(STDERR_FILENO);
    err.Add("unhandled failure");
    if (running) {
      err.Add(" in ");
      err.Add(task.Name());
    }
    err.Add(": ");
    err.Add(description);
    err.Add("\n\nstack");
    if (running) {
      err.Add(" of ");
      err.Add(task.Name());
    }
    err.Add(":\n");
  }
  writeStack(STDERR_FILENO, interrupted);
  crash.state->stage.store(CrashState::kDescribed);
  runLastGasps(running ? &stopped : nullptr);
  _exit(kUnhandledFailureStatus);
}

// A failure on the thread that is ending the program already: its description may be cut
// short, so this one says what happened and ends at once.
[[noreturn]] void failedWhileEnding(std::string_view what) noexcept {
  SignalSafeWriter err(STDERR_FILENO);
  err.Add("\nunhandled failure: ");
  err.Add(what);
  err.Add(" while the program was ending\n");
  err.Flush();
  crash.state->stage.store(CrashState::kDescribed);
  _exit(kUnhandledFailureStatus);
}

// Says who sent a signal that no fault raised: raise, abort, kill, tgkill or sigqueue.
void addSender(FixedText& description, const siginfo_t& info) noexcept {
  if (info.si_pid == getpid()) {
    description.Add(" sent by the program itself");
  } else {
    description.Add(" sent by process ");
    description.AddDecimal(static_cast<std::uint64_t>(info.si_pid));
  }
}

void onCrashSignal(int signal, siginfo_t* info, void* context) {
  if (inAnotherProcess()) {
    endByDefault(signal);
    return;
  }
  const std::uintptr_t interrupted = interruptedAddress(context);
  switch (claimEnding()) {
    case Claim::kOther:
      waitForTheEnd();
    case Claim::kAgain:
      // The terminate handler raised this signal to have its description written here, on
      // the alternate stack.
      if (crash.descriptionPending.exchange(false))
        endProgram(crash.pendingDescription.View(), interrupted);
      failedWhileEnding(SignalDescription(signal));
    case Claim::kFirst:
      break;
  }
  Description description;
  description.Add("signal ");
  description.Add(SignalDescription(signal));
  // A signal from a process (si_code SI_USER, SI_QUEUE, SI_TKILL and the like, all at most 0)
  // has a sender and no faulting address.
  if (info->si_code <= 0) {
    addSender(description, *info);
  } else if (signal == SIGSEGV || signal == SIGBUS) {
    description.Add(" at address ");
    description.AddHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  endProgram(description.View(), interrupted);
}

// A test, or anything while it ran, ended the process: exit and quick_exit come here, through
// the handlers that they run. The run's own end, with no task running, goes on as it would.
void endedDuringATask(std::string_view call, const int* status) noexcept {
  if (inAnotherProcess()) return;
  TaskRecord::View task;
  if (!readRunningTask(task)) return;
  switch (claimEnding()) {
    case Claim::kOther:
      waitForTheEnd();
    case Claim::kAgain:
      return;
    case Claim::kFirst:
      break;
  }
  Description description;
  description.Add(call);
  if (status != nullptr) {
    description.Add("(");
    description.AddDecimal(static_cast<std::uint64_t>(*status & 0xff));
    description.Add(")");
  }
  description.Add(" called");
  endProgram(description.View(), 0);
}

void onExit(int status, void*) { endedDuringATask("exit", &status); }

void onQuickExit() { endedDuringATask("quick_exit", nullptr); }

void onStopSignal(int signal, siginfo_t*, void*) {
  if (!inAnotherProcess()) {
    switch (claimEnding()) {
      case Claim::kOther:
        waitForTheEnd();
      case Claim::kAgain:
        break;
      case Claim::kFirst: {
        TaskRecord::View task;
        StoppedTask stopped;
        const bool running = readRunningTask(task);
        if (running) stopped = stoppedTask(task, {});
        runLastGasps(running ? &stopped : nullptr);
        break;
      }
    }
  }
  endByDefault(signal);
  _exit(128 + signal);
}

void describeCurrentException(FixedText& description) noexcept {
  try {
    std::exception_ptr current = std::current_exception();
    if (!current) {
      description.Add("std::terminate called");
      return;
    }
    description.Add("exception ");
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
      description.Add("?");
    } else {
      int status = 0;
      char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      description.Add(status == 0 && name != nullptr ? name : type->name());
      std::free(name);
    }
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      description.Add(": ");
      description.Add(e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

void onTerminate() {
  if (inAnotherProcess()) __gnu_cxx::__verbose_terminate_handler();
  switch (claimEnding()) {
    case Claim::kOther:
      waitForTheEnd();
    case Claim::kAgain:
      failedWhileEnding("std::terminate");
    case Claim::kFirst:
      break;
  }
  describeCurrentException(crash.pendingDescription);
  crash.descriptionPending.store(true);
  // The crash path runs in the handler, on the alternate stack: the stack that threw may be
  // too small for it. The handler does not come back; if another one does, go on here.
  raise(SIGABRT);
  if (crash.descriptionPending.exchange(false)) endProgram(crash.pendingDescription.View(), 0);
  _exit(kUnhandledFailureStatus);
}

void onStackDumpRequest(int signal, siginfo_t*, void* context) {
  if (inAnotherProcess()) {
    endByDefault(signal);
    return;
  }
  const int savedErrno = errno;
  writeStack(STDERR_FILENO, interruptedAddress(context));
  crash.stackWritten.store(true);
  errno = savedErrno;
}

void installHandler(int signal, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallFailureHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (CrashState* shared = SupervisedState()) crash.state = shared;
  crash.programProcess.store(getpid());
  crash.state->program.store(getpid());
  // The first backtrace loads the unwinder; do it now rather than inside a signal handler.
  void* warmUp[1];
  backtrace(warmUp, 1);
  EnsureSignalStack();
  // SA_NODEFER: a fault inside the crash path comes back to the handler, which then ends the
  // program at once.
  for (int signal : kCrashSignals) installHandler(signal, onCrashSignal, SA_NODEFER);
  installHandler(kStackDumpSignal, onStackDumpRequest, SA_RESTART);
  std::set_terminate(onTerminate);
  on_exit(onExit, nullptr);
  at_quick_exit(onQuickExit);
}

void CatchStopSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signal : kStopSignals) {
    struct sigaction current {};
    // One that the program ignores, or handles itself, stays as it is.
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    installHandler(signal, onStopSignal, SA_RESETHAND);
  }
}

ReportTo::ReportTo(int fd) { crash.reportDescriptor.store(fd); }

ReportTo::~ReportTo() { crash.reportDescriptor.store(STDOUT_FILENO); }

void AddLastGasp(LastGasp gasp) {
  const std::size_t slot = crash.lastGaspsTaken.fetch_add(1);
  if (slot < kMaxLastGasps) crash.lastGasps[slot].store(gasp, std::memory_order_release);
}

void WriteCallStack(int fd) { writeStack(fd, 0); }

namespace {

// Takes the lock of the running tasks' records for a task's thread. The time limit holds it while
// it asks that thread for its stack, by a signal: the thread waits in short sleeps rather than in
// the lock itself, so that the signal finds it where a handler runs at once (ThreadSanitizer, for
// one, holds a signal back from a thread that waits for a lock until the lock is taken).
std::unique_lock<std::mutex> lockForTask() {
  std::unique_lock lock(crash.taskMutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
    lock.try_lock();
  }
  return lock;
}

}  // namespace

RunningTask::RunningTask(std::string_view name, const MessageLog* messages,
                         std::chrono::steady_clock::time_point start) {
  EnsureSignalStack();
  const auto startNanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  const std::unique_lock lock = lockForTask();
  generation_ = ++crash.lastGeneration;
  for (RunningSlot& slot : crash.running) {
    if (slot.thread.load(std::memory_order_relaxed) != 0) continue;
    slot.generation = generation_;
    slot.handle = pthread_self();
    slot.record.Publish(name, startNanoseconds, messages);
    slot.thread.store(gettid(), std::memory_order_release);
    break;
  }
  crash.taskGeneration = generation_;
  crash.taskThread = pthread_self();
  crash.state->task.Publish(name, startNanoseconds, messages);
}

RunningTask::~RunningTask() {
  endTask();
  // A failure is ending the program, and its crash path may be reading this task's record and
  // messages as those of a test beside the one that failed: the messages must outlive it, so the
  // task goes no further. Its slot was cleared first; a crash path that claimed the end after
  // that finds the slot free (both sequentially consistent).
  const pid_t ending = crash.endingThread.load();
  if (ending != 0 && ending != gettid()) waitForTheEnd();
}

void RunningTask::endTask() noexcept {
  const std::unique_lock lock = lockForTask();
  RunningSlot* latest = nullptr;
  for (RunningSlot& slot : crash.running) {
    if (slot.thread.load(std::memory_order_relaxed) == 0) continue;
    if (slot.generation == generation_) {
      slot.thread.store(0);
      slot.record.Clear();
      slot.generation = 0;
    } else if (latest == nullptr || slot.generation > latest->generation) {
      latest = &slot;
    }
  }
  if (crash.taskGeneration != generation_) return;
  // The shared record goes back to the task that started last of those still running.
  TaskRecord::View view;
  if (latest != nullptr && latest->record.Read(view)) {
    crash.taskGeneration = latest->generation;
    crash.taskThread = latest->handle;
    crash.state->task.Publish(view.Name(), view.startNanoseconds, view.messages);
    return;
  }
  crash.taskGeneration = 0;
  crash.state->task.Clear();
}

TimeLimit::TimeLimit(std::chrono::nanoseconds limit, std::string limitText,
                     std::function<void()> wake)
    : limitText_(std::move(limitText)), wake_(std::move(wake)) {
  watcher_ = std::thread([this, limit] { watch(limit); });
}

TimeLimit::~TimeLimit() { Disarm(); }

void TimeLimit::Disarm() {
  {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  disarmed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::string TimeLimit::Description() const { return "test timed out after " + limitText_; }

void TimeLimit::watch(std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  {
    std::unique_lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    const auto disarmed = [this] { return !armed_; };
    // A limit that ends past the clock's range is no limit: now + limit would overflow and be
    // read as a time long gone.
    if (limit >= Clock::time_point::max() - now) {
      disarmed_.wait(lock, disarmed);
      return;
    }
    if (disarmed_.wait_until(lock, now + limit, disarmed)) return;
  }
  if (wake_) wake_();
  // The runner's thread answers at once, by End, which stops this one. One that is stuck itself,
  // in a write to a pipe that nobody reads, say, must not keep the limit from ending the program:
  // then it ends here, without the listeners, which belong to that thread.
  {
    std::unique_lock lock(mutex_);
    if (disarmed_.wait_for(lock, kRunnerPatience, [this] { return !armed_; })) return;
  }
  if (claimEnding() != Claim::kFirst) return;
  armDeadline(kDyingDeadlineSeconds);
  {
    SignalSafeWriter err(STDERR_FILENO);
    err.Add("unhandled failure: test timed out after ");
    err.Add(limitText_);
    err.Add(" (the runner did not answer: no files were finished)\n");
  }
  crash.state->stage.store(CrashState::kDescribed);
  _exit(kUnhandledFailureStatus);
}

void TimeLimit::End(const std::function<void()>& beforeExit) {
  using Clock = std::chrono::steady_clock;
  // The timer has woken this thread: it stops.
  Disarm();
  if (claimEnding() != Claim::kFirst) waitForTheEnd();
  armDeadline(kDyingDeadlineSeconds +
              std::chrono::duration_cast<std::chrono::seconds>(kStackDumpWait).count());
  // Held to the end: the running task stays running.
  std::unique_lock task(crash.taskMutex);
  if (beforeExit) {
    try {
      beforeExit();
    } catch (...) {
    }
  }
  TaskRecord::View running;
  const bool haveTask = crash.taskGeneration != 0 && crash.state->task.Read(running);
  {
    SignalSafeWriter err(STDERR_FILENO);
    err.Add("unhandled failure: test timed out after ");
    err.Add(limitText_);
    err.Add("\n");
    // Every task that runs, in the order they started; the stack is that of the one that
    // started last.
    bool listed = false;
    for (std::uint64_t after = 0;;) {
      const RunningSlot* next = nullptr;
      for (const RunningSlot& slot : crash.running) {
        if (slot.thread.load() != 0 && slot.generation > after &&
            (next == nullptr || slot.generation < next->generation)) {
          next = &slot;
        }
      }
      TaskRecord::View view;
      if (next == nullptr) break;
      after = next->generation;
      if (!next->record.Read(view)) continue;
      err.Add("running test: ");
      err.Add(view.Name());
      err.Add("\n");
      listed = true;
    }
    if (haveTask) {
      if (!listed) {
        err.Add("running test: ");
        err.Add(running.Name());
        err.Add("\n");
      }
      err.Add("\nstack of ");
      err.Add(running.Name());
      err.Add(":\n");
    }
  }
  // The test may have replaced the handler, or put back the signal's default, which would end
  // the program: the request goes to the handler in any case.
  if (haveTask) installHandler(kStackDumpSignal, onStackDumpRequest, SA_RESTART);
  if (haveTask && pthread_kill(crash.taskThread, kStackDumpSignal) == 0) {
    const auto deadline = Clock::now() + kStackDumpWait;
    while (!crash.stackWritten.load() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  crash.state->stage.store(CrashState::kDescribed);
  _exit(kUnhandledFailureStatus);
}

}  // namespace plist::runner
