#include "e2e/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace e2e {
namespace {

// Options appended to what the environment already sets (later options win).
constexpr std::string_view kAddressSanitizerOptions =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
    "allow_user_segv_handler=1:exitcode=86";
constexpr std::string_view kUndefinedSanitizerOptions = "print_stacktrace=1:exitcode=86";
// ThreadSanitizer reports each call in a signal handler that is not async-signal-safe: the crash
// path must make none. A data race, or such a call, ends the program at once with status 86.
// atexit_sleep_ms=0: no pause at every exit, which the many short runs would add up.
constexpr std::string_view kThreadSanitizerOptions =
    "halt_on_error=1:exitcode=86:atexit_sleep_ms=0";

// The variables by which a test tool such as Bazel tells a test program to shard, where to write
// its XML report or its event stream, and the like. When the tool runs these cases, the programs
// under test must not see this process's values: they run as from a shell, and must not write this
// test's files.
constexpr std::array<std::string_view, 8> kTestToolVariables = {
    "TEST_TOTAL_SHARDS=",           "TEST_SHARD_INDEX=",
    "TEST_SHARD_STATUS_FILE=",      "XML_OUTPUT_FILE=",
    "TESTBRIDGE_TEST_ONLY=",        "TEST_PREMATURE_EXIT_FILE=",
    "TEST_UNDECLARED_OUTPUTS_DIR=", "PLIST_TEST_EVENTS=",
};

bool isTestToolVariable(std::string_view variable) {
  for (std::string_view prefix : kTestToolVariables) {
    if (variable.starts_with(prefix)) return true;
  }
  return false;
}

// This process's environment with the sanitizer options extended and the test tool's variables
// left out, then `extra`.
std::vector<std::string> childEnvironment(const Environment& extra) {
  std::string asan = "ASAN_OPTIONS=";
  std::string ubsan = "UBSAN_OPTIONS=";
  std::string tsan = "TSAN_OPTIONS=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable = *entry;
    if (variable.starts_with(asan)) {
      asan = std::string(variable) + ":";
    } else if (variable.starts_with(ubsan)) {
      ubsan = std::string(variable) + ":";
    } else if (variable.starts_with(tsan)) {
      tsan = std::string(variable) + ":";
    } else if (!isTestToolVariable(variable)) {
      variables.emplace_back(variable);
    }
  }
  variables.push_back(asan.append(kAddressSanitizerOptions));
  variables.push_back(ubsan.append(kUndefinedSanitizerOptions));
  variables.push_back(tsan.append(kThreadSanitizerOptions));
  for (const auto& [name, value] : extra) variables.push_back(name + "=" + value);
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const Environment& extra) {
  return childEnvironment(extra);
}

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit, const Environment& environment) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> argvTexts = {path};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<std::string> variables = childEnvironment(environment);
  std::vector<char*> envp = pointers(variables);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + path);
  }

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace e2e
