#include "runner/crash/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
  if (armed) WriteJUnitAfterDeath(sharedJUnitDocument, running ? &task : nullptr, elapsed);
  if (ending.raiseSignal != 0) endBy(ending.raiseSignal, WCOREDUMP(status));
  _exit(ending.exitStatus);
}

// Forks. Returns in the child, which goes on to run the program; the parent supervises it and
// never returns. False, without a child, when fork fails.
bool startSupervisor(CrashState& state) {
  // Blocked before the fork, so that no end of the child comes before the parent waits for it;
  // and a SIGCHLD that the environment ignores would have the child reaped unseen.
  const sigset_t awaited = awaitedSignals();
  sigset_t programMask;
  sigprocmask(SIG_BLOCK, &awaited, &programMask);
  struct sigaction programChildAction {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGCHLD, &byDefault, &programChildAction);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child > 0) supervise(child, state);
  sigaction(SIGCHLD, &programChildAction, nullptr);
  sigprocmask(SIG_SETMASK, &programMask, nullptr);
  if (child < 0) return false;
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
  const ProcessStatus status = ReadProcessStatus();
  if (!WantsSupervisor(std::getenv("PLIST_RUNNER_SUPERVISE"), status.traced, status.threads)) {
    return;
  }
  void* page =
      mmap(nullptr, sizeof(CrashState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  auto* state = new (page) CrashState;
  const char* junit = std::getenv("XML_OUTPUT_FILE");
  const int document = junit != nullptr && *junit != '\0' ? OpenSharedJUnitDocument() : -1;
  // Set before the fork: the parent supervises with them.
  sharedState = state;
  sharedJUnitDocument = document;
  if (!startSupervisor(*state)) {
    sharedState = nullptr;
    sharedJUnitDocument = -1;
    if (document >= 0) close(document);
    munmap(page, sizeof(CrashState));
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
