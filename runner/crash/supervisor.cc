#include "runner/crash/supervisor.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/rseq.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "runner/core/output.h"
#include "runner/core/signal_safe_output.h"
#include "runner/crash/crash_signals.h"
#include "runner/crash/symbols.h"
#include "runner/listeners/junit_file.h"
#include "runner/listeners/report.h"

// Whether the supervisor may share the program's memory rather than copy it: on x86-64 (the
// start below is written for it), and not under a sanitizer, whose per-thread state the parent
// would share with the program's first thread.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PLIST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLIST_SANITIZED 1
#endif
#if defined(__x86_64__) && !defined(PLIST_SANITIZED)
#define PLIST_SHARED_SUPERVISOR 1
#else
#define PLIST_SHARED_SUPERVISOR 0
#endif

namespace plist::runner {
namespace {

constexpr int kUnhandledStatus = 2;
constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

CrashState* sharedState = nullptr;
int sharedJUnitDocument = -1;

[[noreturn]] void endBy(int signal, bool coreDumped) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  // The child left its core already, if any: the parent's would only mislead.
  if (!coreDumped) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// The signals the parent waits for: the child's end and those it passes on. They stay blocked
// in the parent and are taken with sigtimedwait, so no handler runs there: nothing can come
// between a signal and its passing on, under a sanitizer that defers handlers either.
sigset_t awaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (int signal : kForwardedSignals) sigaddset(&set, signal);
  return set;
}

std::int64_t steadyNanoseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The running task's failure line and the description of the end.
void describe(int waitStatus, const TaskRecord::View* task, std::chrono::nanoseconds elapsed) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  if (task != nullptr && task->messages != nullptr) {
    char line[TaskRecord::kNameCapacity + 64];
    const std::size_t length = WriteReportLine(line, sizeof line, "FAIL", task->Name(), elapsed);
    WriteFully(STDOUT_FILENO, std::string_view(line, std::min(length, sizeof line)));
  }
  char text[TaskRecord::kNameCapacity + 128];
  const std::size_t length = WriteSupervisorDescription(
      text, sizeof text, task != nullptr ? task->Name() : std::string_view(), waitStatus);
  WriteFully(STDERR_FILENO, std::string_view(text, length));
}

// Once the child has ended (a zombie still): how the parent ends. `shared` tells that the parent
// shares the child's memory: the heap that the JUnit file's writing takes may then have been
// left broken or locked by the death, and a fault or a hang there must still end the parent with
// the status it chose.
[[noreturn]] void finish(pid_t child, CrashState& state, int document, bool shared);

[[noreturn]] void supervise(pid_t child, CrashState& state) {
  const sigset_t awaited = awaitedSignals();
  siginfo_t ended{};
  for (;;) {
    // WNOWAIT: the child stays a zombie until the end has been read, so its id is not reused.
    ended.si_pid = 0;
    const int waited = waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && ended.si_pid == child) break;
    if (waited < 0 && errno != EINTR) _exit(kUnhandledStatus);
    // The timeout is a second line of defence only: the child's end comes as SIGCHLD.
    siginfo_t info;
    const timespec patience{1, 0};
    const int signal = sigtimedwait(&awaited, &info, &patience);
    if (signal > 0 && signal != SIGCHLD) kill(child, signal);
  }
  finish(child, state, sharedJUnitDocument, false);
}

int guardedStatus = kUnhandledStatus;

void endGuarded(int) { _exit(guardedStatus); }

// Ends the parent with `status` if what follows faults or does not end in time.
void guardTheEnd(int status) {
  constexpr int kGuarded[] = {SIGALRM, SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};
  constexpr unsigned kPatienceSeconds = 10;
  guardedStatus = status;
  struct sigaction guard {};
  guard.sa_handler = endGuarded;
  sigemptyset(&guard.sa_mask);
  sigset_t guarded;
  sigemptyset(&guarded);
  for (int signal : kGuarded) {
    sigaction(signal, &guard, nullptr);
    sigaddset(&guarded, signal);
  }
  sigprocmask(SIG_UNBLOCK, &guarded, nullptr);
  alarm(kPatienceSeconds);
}

[[noreturn]] void finish(pid_t child, CrashState& state, int document, bool shared) {
  const std::int64_t endedAt = steadyNanoseconds();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool armed = state.program.load() == child;
  TaskRecord::View task;
  const bool running = armed && state.task.Read(task, 100);
  const SupervisorEnding ending = DecideEnding(status, state.stage.load(), armed, running);
  const std::chrono::nanoseconds elapsed(running ? endedAt - task.startNanoseconds : 0);
  if (ending.describe) describe(status, running ? &task : nullptr, elapsed);
  if (armed) {
    if (shared && document >= 0)
      guardTheEnd(ending.raiseSignal != 0 ? 128 + ending.raiseSignal : ending.exitStatus);
    WriteJUnitAfterDeath(document, running ? &task : nullptr, elapsed);
  }
  if (ending.raiseSignal != 0) endBy(ending.raiseSignal, WCOREDUMP(status));
  _exit(ending.exitStatus);
}

#if PLIST_SHARED_SUPERVISOR
// The supervisor that shares the program's memory. A fork copies the page tables of everything
// mapped at the start, and then each page that either process writes; the program paid for that
// on every start. Here the child is made with CLONE_VM instead: it goes on as the program on the
// stack, the thread area and the heap that the process had, and the parent leaves them at once
// for a stack of its own. Until the child has ended the parent touches nothing of the program:
// its system calls are made directly (the C library's wrappers would write errno in the
// program's thread area), every signal stays blocked, and it takes its signals with
// rt_sigtimedwait. Once the child has ended, the memory is the parent's alone.

// A system call without the C library: the result, or minus the error.
// Every argument register is set, the unused ones to 0: the kernel reads as many as the call
// takes (waitid takes five), whatever the caller passed.
long rawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) noexcept {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = 0;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}

// The signature that the C library registered its restartable-sequence area with.
constexpr long kRseqSignature = 0x53053053;

// The parent's stack. Static rather than mapped: a page is touched only when used, and making
// no mapping costs nothing at the start.
alignas(64) char parentStack[128 * 1024];

// The state shared with the program: all of its memory is.
constinit CrashState stateInSharedMemory;

// Where the parent waits: on another of the program's processors than the one it starts on. The
// child goes on where the process ran, its caches warm; a task that sleeps leaves its load on its
// processor for a while, and the scheduler sends a new thread away from a processor that looks
// busy, to one whose caches hold nothing of the program: with the parent asleep beside it, the
// program's first test thread ran three times as long. So the parent moves before it sleeps, to
// the processor before the program's, which is the last that the scheduler tries when it seeks an
// idle one after it for a thread of the program that wakes; then it takes back the processors it
// was allowed, which the child has as they were.
struct WaitingPlace {
  cpu_set_t allowed;
  cpu_set_t elsewhere;
  bool moves = false;  // false with a single processor allowed, or none known
};

// The allowed processor before `current`, round the end, or -1 when there is none.
int previousAllowedProcessor(const cpu_set_t& allowed, int current) noexcept {
  if (current < 0 || current >= CPU_SETSIZE) return -1;
  for (int step = 1; step < CPU_SETSIZE; ++step) {
    const int processor = (current + CPU_SETSIZE - step) % CPU_SETSIZE;
    if (CPU_ISSET(processor, &allowed)) return processor;
  }
  return -1;
}

WaitingPlace placeToWait() noexcept {
  WaitingPlace place;
  CPU_ZERO(&place.allowed);
  CPU_ZERO(&place.elsewhere);
  if (sched_getaffinity(0, sizeof place.allowed, &place.allowed) != 0) return place;
  const int other = previousAllowedProcessor(place.allowed, sched_getcpu());
  if (other < 0) return place;
  CPU_SET(other, &place.elsewhere);
  place.moves = true;
  return place;
}

// What the parent needs, handed over in static storage: the child takes the stack it was made on.
struct SharedStart {
  CrashState* state;
  int document;
  WaitingPlace place;
};
constinit SharedStart sharedStart{};

[[noreturn]] void superviseShared(long child) {
  CrashState* const state = sharedStart.state;
  const int document = sharedStart.document;
  // The processor sets stay where they are: a copy might be a call to the C library's memcpy.
  const WaitingPlace& place = sharedStart.place;
  if (place.moves && rawSyscall(SYS_sched_setaffinity, 0, sizeof(cpu_set_t),
                                reinterpret_cast<long>(&place.elsewhere)) == 0) {
    rawSyscall(SYS_sched_setaffinity, 0, sizeof(cpu_set_t), reinterpret_cast<long>(&place.allowed));
  }
  std::uint64_t awaited = std::uint64_t{1} << (SIGCHLD - 1);
  for (int signal : kForwardedSignals) awaited |= std::uint64_t{1} << (signal - 1);
  for (;;) {
    siginfo_t ended{};
    const long waited = rawSyscall(SYS_waitid, P_PID, child, reinterpret_cast<long>(&ended),
                                   WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && ended.si_pid == child) break;
    if (waited < 0 && waited != -EINTR) rawSyscall(SYS_exit_group, kUnhandledStatus);
    siginfo_t info;
    const timespec patience{1, 0};
    const long signal = rawSyscall(SYS_rt_sigtimedwait, reinterpret_cast<long>(&awaited),
                                   reinterpret_cast<long>(&info), reinterpret_cast<long>(&patience),
                                   sizeof awaited);
    if (signal > 0 && signal != SIGCHLD) rawSyscall(SYS_kill, child, signal);
  }
  finish(static_cast<pid_t>(child), *state, document, true);
}

// Valgrind runs a program's forks and threads, and no other kind of child.
bool underValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Makes the child that shares the memory: returns 0 in it, or -1 when it cannot be made (the
// caller forks then). The parent supervises and never returns. Every signal is blocked.
pid_t startSharing(CrashState& state) {
  // Asked first: the C library reads the processor from the restartable-sequence area.
  const WaitingPlace place = placeToWait();
  // The child takes the first thread's place, so the thread's own id in the C library's
  // thread area must become the child's: the kernel writes it there (CLONE_CHILD_SETTID).
  int* threadId = nullptr;
  if (prctl(PR_GET_TID_ADDRESS, &threadId) != 0 || threadId == nullptr) return -1;
  long robustHead = 0;
  std::size_t robustLength = 0;
  if (rawSyscall(SYS_get_robust_list, 0, reinterpret_cast<long>(&robustHead),
                 reinterpret_cast<long>(&robustLength)) != 0) {
    return -1;
  }
  // The thread's restartable-sequence area goes with the child. The kernel would keep it up to
  // date for the parent too, and clear the program's critical section in it whenever the parent
  // is scheduled: the parent gives it up first, and the child takes it again.
  const long rseqArea =
      __rseq_size == 0
          ? 0
          : reinterpret_cast<long>(static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
  long rseqLength = 0;
  if (rseqArea != 0) {
    // The length it was registered with: the first one, or one that fits the features.
    const long rounded = (static_cast<long>(__rseq_size) + 31) / 32 * 32;
    for (long length : {32L, rounded}) {
      if (rawSyscall(SYS_rseq, rseqArea, length, RSEQ_FLAG_UNREGISTER, kRseqSignature) == 0) {
        rseqLength = length;
        break;
      }
    }
    if (rseqLength == 0) return -1;
  }
  auto takeRseq = [&] {
    if (rseqLength != 0) rawSyscall(SYS_rseq, rseqArea, rseqLength, 0, kRseqSignature);
  };
  sharedStart = {&state, sharedJUnitDocument, place};
  const long flags = CLONE_VM | CLONE_CHILD_SETTID | SIGCHLD;
  long result;
  register long childThreadId asm("r10") = reinterpret_cast<long>(threadId);
  void* top = parentStack + sizeof parentStack;
  void (*entry)(long) = superviseShared;
  // The parent leaves the shared stack before it touches it: it moves to its own, and calls
  // the supervisor with the child's id. The child, and a failed call, go on here.
  asm volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jle 1f\n\t"
      "mov %[top], %%rsp\n\t"
      "mov %%rax, %%rdi\n\t"
      "call *%[entry]\n\t"
      "ud2\n"
      "1:\n\t"
      : "=a"(result)
      : "a"(SYS_clone), "D"(flags), "S"(0L), "d"(0L),
        "r"(childThreadId), [top] "r"(top), [entry] "r"(entry)
      : "rcx", "r11", "memory");
  takeRseq();
  if (result < 0) return -1;
  // The child: the thread's robust futexes are not inherited.
  rawSyscall(SYS_set_robust_list, robustHead, static_cast<long>(robustLength));
  return 0;
}
#endif

// Forks, sharing the crash state with the child in a page that both map. Returns in the child; the
// parent supervises it and never returns. False, without a child, when fork fails.
bool forkSupervisor() {
  void* page =
      mmap(nullptr, sizeof(CrashState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  auto* state = new (page) CrashState;
  // Set before the fork: the parent supervises with it.
  sharedState = state;
  const pid_t child = fork();
  if (child > 0) supervise(child, *state);
  if (child < 0) {
    sharedState = nullptr;
    munmap(page, sizeof(CrashState));
    return false;
  }
  return true;
}

// Starts the supervisor. Returns in the child, which goes on to run the program; the parent
// supervises it and never returns. False, without a child, when no child can be made.
bool startSupervisor() {
  // Blocked before the child is made, so that no end of the child comes before the parent
  // waits for it; and a SIGCHLD that the environment ignores would have the child reaped unseen.
  const sigset_t awaited = awaitedSignals();
  sigset_t programMask;
  sigprocmask(SIG_BLOCK, &awaited, &programMask);
  struct sigaction programChildAction {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGCHLD, &byDefault, &programChildAction);
  const pid_t parent = getpid();
  bool started = false;
#if PLIST_SHARED_SUPERVISOR
  if (!underValgrind()) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    sharedState = &stateInSharedMemory;
    started = startSharing(stateInSharedMemory) == 0;
    if (!started) sharedState = nullptr;
    sigprocmask(SIG_SETMASK, &programMask, nullptr);
    if (!started) sigprocmask(SIG_BLOCK, &awaited, nullptr);
  }
#endif
  if (!started) started = forkSupervisor();
  sigaction(SIGCHLD, &programChildAction, nullptr);
  sigprocmask(SIG_SETMASK, &programMask, nullptr);
  if (!started) return false;
  // Without the parent nobody reports this process's end: it goes too.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) raise(SIGKILL);
  return true;
}

// The runner's earliest initialisation: before the static initialisers of the program (a
// constructor of the highest priority open to programs runs before every other of the
// executable in a static link, and the runner's library is initialised before the program in
// a shared one), and before any thread of the program starts.
[[gnu::constructor(101)]] void startEarly(int argc, char** argv, char**) {
  RunSymbolizerWhenAsked(argc, argv);
  const char* setting = std::getenv("PLIST_RUNNER_SUPERVISE");
  // Turned off, the process has nothing to be asked: reading its status costs a fresh process
  // tens of microseconds.
  if (!WantsSupervisor(setting, false, 1)) return;
  const ProcessStatus status = ReadProcessStatus();
  if (!WantsSupervisor(setting, status.traced, status.threads)) return;
  const char* junit = std::getenv("XML_OUTPUT_FILE");
  const int document = junit != nullptr && *junit != '\0' ? OpenSharedJUnitDocument() : -1;
  // Set before the child is made: the parent supervises with it.
  sharedJUnitDocument = document;
  if (!startSupervisor()) {
    sharedJUnitDocument = -1;
    if (document >= 0) close(document);
  }
}

}  // namespace

CrashState* SupervisedState() noexcept { return sharedState; }

int SharedJUnitDocument() noexcept { return sharedJUnitDocument; }

bool WantsSupervisor(const char* setting, bool traced, int threads) noexcept {
  if (traced || threads != 1) return false;
  return setting == nullptr || std::string_view(setting) != "0";
}

SupervisorEnding DecideEnding(int waitStatus, int stage, bool armed, bool taskRan) noexcept {
  const bool spoken = armed && stage == CrashState::kDescribed;
  if (WIFEXITED(waitStatus)) {
    if (armed && taskRan && !spoken) return {kUnhandledStatus, 0, true};
    return {WEXITSTATUS(waitStatus), 0, false};
  }
  if (!WIFSIGNALED(waitStatus)) return {kUnhandledStatus, 0, armed};
  const int signal = WTERMSIG(waitStatus);
  if (!armed || !IsCrashSignal(signal)) return {0, signal, false};
  return {kUnhandledStatus, 0, !spoken};
}

std::size_t WriteSupervisorDescription(char* out, std::size_t capacity, std::string_view task,
                                       int waitStatus) noexcept {
  FixedText text(out, capacity);
  text.Add("unhandled failure");
  if (!task.empty()) {
    text.Add(" in ");
    text.Add(task);
  }
  text.Add(": ");
  if (WIFEXITED(waitStatus)) {
    text.Add("_exit(");
    text.AddDecimal(static_cast<std::uint64_t>(WEXITSTATUS(waitStatus)));
    text.Add(") called");
  } else {
    text.Add("signal ");
    text.Add(SignalDescription(WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0));
  }
  text.Add("\n");
  return text.View().size();
}

ProcessStatus ReadProcessStatus() {
  ProcessStatus status;
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status;
  char text[8192];
  std::size_t size = 0;
  for (ssize_t n;
       size < sizeof text - 1 && (n = read(fd, text + size, sizeof text - 1 - size)) > 0;) {
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  text[size] = '\0';
  auto field = [&](const char* name) {
    const char* at = std::strstr(text, name);
    return at == nullptr ? 0 : std::atoi(at + std::strlen(name));
  };
  status.traced = field("\nTracerPid:") != 0;
  status.threads = field("\nThreads:");
  return status;
}

}  // namespace plist::runner
