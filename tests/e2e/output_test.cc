// The report under hostile output: a full disk, a closed standard output, a non-blocking pipe
// with a slow reader, few free descriptors. A report that cannot be written never counts as
// success, and one that can be written arrives whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/sanitizer.h"

namespace {

using e2e::ProgramResult;

// Runs `program` with `args` through the shell, after the shell's `redirect` (a ulimit, a
// redirection of standard output), so the program starts with the descriptors as a user's
// shell would give them.
ProgramResult RunRedirected(const std::string& program, const std::string& redirect,
                            const std::vector<std::string>& args) {
  std::vector<std::string> shellArgs = {"-c", redirect + "; exec \"$0\" \"$@\"", program};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return e2e::RunProgram("/bin/sh", shellArgs);
}

// A fresh folder of the case's own under the test tool's temporary folder, removed at the end:
// the same case may run at once in another build or another checkout on the machine, and a
// shared name would let one run's program write into the other's file.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = testing::TempDir() + "output_test.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string LastLine(const std::string& text) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end - (begin == std::string::npos ? 0 : begin + 1));
}

struct UnwritableCase {
  const char* label;
  const char* redirect;
  const char* reason;
};

class UnwritableReport : public testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableReport, EndsWithStatusTwoAndSaysWhy) {
  const UnwritableCase& c = GetParam();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-test.run=TestPQ"}, std::vector<std::string>{},
        std::vector<std::string>{"-test.list=."}}) {
    ProgramResult r = RunRedirected(TEST_PROGRAM, c.redirect, args);
    EXPECT_EQ(r.status, 2) << c.label << " " << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err, std::string("testing: cannot write the report to standard output: ") +
                         c.reason + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableReport,
    testing::Values(UnwritableCase{"FullDisk", "exec >/dev/full", "No space left on device"},
                    UnwritableCase{"ClosedOutput", "exec >&-", "Bad file descriptor"}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return info.param.label; });

TEST(ClosedDescriptors, NoDiagnosticFileTakesTheirPlace) {
  const ScratchFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  std::string profile = (dir.Path() / "cpu.tsv").string();
  ProgramResult r =
      RunRedirected(TEST_PROGRAM, "exec >&- 2>&-", {"-test.v", "-test.cpuprofile=" + profile});
  EXPECT_EQ(r.status, 2);
  std::ifstream in(profile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("=== RUN"), std::string::npos) << text;
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
}

// An example whose output cannot be captured fails with the reason, and the report goes on to
// its last line on standard output.
TEST(FewDescriptors, ExampleCaptureFailsOpenlyAndTheReportStaysWhole) {
  if (e2e::kAddressSanitizer || e2e::kThreadSanitizer) {
    // The sanitizers' own start-up needs descriptors that a limit of four leaves no room for.
    GTEST_SKIP() << "needs more descriptors under a sanitizer than the case leaves";
  }
  ProgramResult r =
      RunRedirected(FIXTURE_PROGRAM, "exec 3>&-; ulimit -n 4", {"-test.run=ExampleHello"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("--- FAIL: ExampleHello ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tcannot capture standard output: Too many open files\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(LastLine(r.out), "FAIL");
}

// The reader's side has set the pipe non-blocking and reads slowly: every block arrives.
TEST(NonBlockingPipe, SlowReaderGetsTheWholeReport) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  // O_NONBLOCK belongs to the open file, which the program's standard output shares.
  fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string program = TEST_PROGRAM;
  std::vector<std::string> texts = {program, "-test.v", "-test.count=3000", "-test.run=TestPQ"};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::vector<std::string> variables = e2e::ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) continue;
    out.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::size_t runs = 0;
  std::size_t passes = 0;
  for (std::size_t at = 0; (at = out.find("=== RUN   TestPQ\n", at)) != std::string::npos; ++at) {
    ++runs;
  }
  for (std::size_t at = 0; (at = out.find("--- PASS: TestPQ (", at)) != std::string::npos; ++at) {
    ++passes;
  }
  EXPECT_EQ(runs, 3000u);
  EXPECT_EQ(passes, 3000u);
  EXPECT_EQ(LastLine(out), "PASS");
}

// An early end (an invalid benchmark pattern after the tests) still writes the test log.
TEST(EarlyEnd, StillWritesTheDiagnosticFiles) {
  const ScratchFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::filesystem::path log = dir.Path() / "test_log.txt";
  ProgramResult r = e2e::RunProgram(
      TEST_PROGRAM, {"-test.run=TestPQ", "-test.bench=[", "-test.testlogfile=" + log.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::exists(log));
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("TestPQ"), std::string::npos) << text;
}

}  // namespace
