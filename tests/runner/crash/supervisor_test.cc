#include "runner/crash/supervisor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/rseq.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace plist::runner {
namespace {

// Wait statuses as waitpid gives them.
int Exited(int status) { return status << 8; }
int Killed(int signal, bool core = false) { return signal | (core ? 0x80 : 0); }

TEST(SupervisorTest, IsOnUnlessTurnedOffTracedOrThreadsRunAlready) {
  EXPECT_TRUE(WantsSupervisor(nullptr, false, 1));
  EXPECT_TRUE(WantsSupervisor("1", false, 1));
  EXPECT_TRUE(WantsSupervisor("", false, 1));
  EXPECT_FALSE(WantsSupervisor("0", false, 1));
  EXPECT_FALSE(WantsSupervisor(nullptr, true, 1));
  // A fork keeps only the calling thread; an unknown count is no promise either.
  EXPECT_FALSE(WantsSupervisor(nullptr, false, 2));
  EXPECT_FALSE(WantsSupervisor(nullptr, false, 0));
}

// A sanitizer may start a thread of its own with the first one of the program: "more".
TEST(SupervisorTest, CountsTheThreadsOfTheProcess) {
  const int before = ReadProcessStatus().threads;
  EXPECT_GE(before, 1);
  std::thread other([before] { EXPECT_GT(ReadProcessStatus().threads, before); });
  other.join();
}

TEST(SupervisorTest, EndsAsTheProgramDidUnlessAnEndWentUndescribed) {
  constexpr int kRunning = CrashState::kRunning;
  constexpr int kDescribed = CrashState::kDescribed;
  struct Case {
    int waitStatus;
    int stage;
    bool armed;
    bool taskRan;
    SupervisorEnding want;
  };
  const std::vector<Case> cases = {
      {Exited(0), kRunning, true, false, {0, 0, false}},
      {Exited(1), kRunning, true, false, {1, 0, false}},
      {Exited(2), kDescribed, true, true, {2, 0, false}},
      {Exited(139), kRunning, true, false, {139, 0, false}},
      // _exit inside a task, and one that the crash path did not get to describe.
      {Exited(0), kRunning, true, true, {2, 0, true}},
      {Exited(2), CrashState::kDescribing, true, true, {2, 0, true}},
      {Killed(SIGSEGV), kRunning, true, true, {2, 0, true}},
      {Killed(SIGSEGV, true), CrashState::kDescribing, true, false, {2, 0, true}},
      {Killed(SIGABRT), kDescribed, true, true, {2, 0, false}},
      {Killed(SIGBUS), kRunning, true, false, {2, 0, true}},
      {Killed(SIGTERM), kRunning, true, true, {0, SIGTERM, false}},
      {Killed(SIGINT), kDescribed, true, false, {0, SIGINT, false}},
      {Killed(SIGKILL), kRunning, true, true, {0, SIGKILL, false}},
      {Killed(SIGPIPE), kRunning, true, false, {0, SIGPIPE, false}},
      // A program that never ran the runner is mirrored, whatever the page says.
      {Exited(0), kRunning, false, true, {0, 0, false}},
      {Killed(SIGSEGV), kRunning, false, true, {0, SIGSEGV, false}},
      {Killed(SIGABRT), kDescribed, false, false, {0, SIGABRT, false}},
  };
  for (const Case& c : cases) {
    const SupervisorEnding got = DecideEnding(c.waitStatus, c.stage, c.armed, c.taskRan);
    const std::string label = std::to_string(c.waitStatus) + " at stage " +
                              std::to_string(c.stage) + (c.armed ? " armed" : "") +
                              (c.taskRan ? " in a task" : "");
    EXPECT_EQ(got.exitStatus, c.want.exitStatus) << label;
    EXPECT_EQ(got.raiseSignal, c.want.raiseSignal) << label;
    EXPECT_EQ(got.describe, c.want.describe) << label;
  }
}

TEST(SupervisorTest, DescribesTheEndAndTheRunningTask) {
  char text[200];
  std::size_t length = WriteSupervisorDescription(text, sizeof text, "TestX", Killed(SIGSEGV));
  EXPECT_EQ(std::string(text, length),
            "unhandled failure in TestX: signal SIGSEGV (segmentation fault)\n");
  length = WriteSupervisorDescription(text, sizeof text, "", Killed(SIGILL));
  EXPECT_EQ(std::string(text, length), "unhandled failure: signal SIGILL (illegal instruction)\n");
  length = WriteSupervisorDescription(text, sizeof text, "TestX", Exited(3));
  EXPECT_EQ(std::string(text, length), "unhandled failure in TestX: _exit(3) called\n");
  length = WriteSupervisorDescription(text, 10, "TestX", Killed(SIGSEGV));
  EXPECT_EQ(std::string(text, length), "unhandled ");
}

// This program runs under the supervisor too. Its first thread (the one that runs this test) is
// the program's own to the C library and to the kernel: another thread reaches it by its
// pthread_t, the kernel keeps its restartable-sequence area, and a second of the parent's
// waiting leaves its errno as it was.
TEST(SupervisorTest, TheProgramKeepsItsFirstThread) {
  if (SupervisedState() == nullptr) GTEST_SKIP() << "not supervised (traced, or turned off)";
  ASSERT_EQ(getpid(), gettid()) << "not on the first thread";
  errno = 0;
  const pthread_t first = pthread_self();
  int sent = -1;
  std::thread other([&] { sent = pthread_kill(first, 0); });
  other.join();
  EXPECT_EQ(sent, 0) << "the first thread's id, as the C library keeps it, is not this process's";
  if (__rseq_size != 0) {
    const auto* area = reinterpret_cast<const volatile struct rseq*>(
        static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
    // RSEQ_CPU_ID_UNINITIALIZED, had no registration followed this process.
    EXPECT_NE(static_cast<int>(area->cpu_id), -1);
  }
  // The parent wakes at least once a second while it waits.
  usleep(1'100'000);
  EXPECT_EQ(errno, 0);
}

// The processors that the program was allowed, as a list: "0,3".
std::string AllowedProcessors(pid_t process) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(process, sizeof allowed, &allowed) != 0) return "unknown";
  std::string list;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (!CPU_ISSET(processor, &allowed)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(processor);
  }
  return list;
}

constexpr const char* kExpectedProcessors = "PLIST_TEST_EXPECTED_PROCESSORS";

// Run by the next test in a fresh copy of this program, started on two processors: the supervisor
// waits elsewhere than the program, and both keep the processors that the program was started on.
TEST(SupervisorTest, HelperKeepsTheProcessorsItWasStartedOn) {
  const char* expected = std::getenv(kExpectedProcessors);
  if (expected == nullptr) GTEST_SKIP() << "run by the next test";
  ASSERT_NE(SupervisedState(), nullptr);
  EXPECT_EQ(AllowedProcessors(0), expected);
  // The parent moves and takes its processors back as soon as the child is made; a second is
  // patience enough for a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (AllowedProcessors(getppid()) != expected && std::chrono::steady_clock::now() < deadline) {
    usleep(1000);
  }
  EXPECT_EQ(AllowedProcessors(getppid()), expected) << "the supervisor's processors";
}

TEST(SupervisorTest, TheProgramAndItsSupervisorKeepTheProcessorsAllowed) {
  if (SupervisedState() == nullptr) GTEST_SKIP() << "not supervised (traced, or turned off)";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  std::string list;
  for (int processor = 0; processor < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++processor) {
    if (!CPU_ISSET(processor, &allowed)) continue;
    CPU_SET(processor, &two);
    list += (list.empty() ? "" : ",") + std::to_string(processor);
  }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "one processor: the supervisor has nowhere to move";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sched_setaffinity(0, sizeof two, &two);
    setenv(kExpectedProcessors, list.c_str(), 1);
    unsetenv("PLIST_RUNNER_SUPERVISE");
    execl("/proc/self/exe", "supervisor_test",
          "--gtest_filter=SupervisorTest.HelperKeepsTheProcessorsItWasStartedOn", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the helper's report is above";
}

}  // namespace
}  // namespace plist::runner
