// The runner's paths that the real suite never takes, on the fixture program: messages with
// newlines, failures that escape a test, the time limit, examples, benchmarks that fail, log a
// lot or throw, and the diagnostic files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/program.h"
#include "e2e/sanitizer.h"

namespace {

using e2e::ProgramResult;

ProgramResult Fixture(const std::vector<std::string>& args) {
  return e2e::RunProgram(FIXTURE_PROGRAM, args);
}

const std::string kDuration = R"(\(\d+\.\d\ds\))";

bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool Contains(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST(FixtureMessages, AreDecoratedLineByLine) {
  ProgramResult result = Fixture({"-test.run=TestMessages"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Matches(result.out, "--- FAIL: TestMessages " + kDuration + "\n" +
                                      "\tfixture_main.cc:19: first line\n\t\tsecond line\n"
                                      "\tfixture_main.cc:20: \n"
                                      "\tfixture_main.cc:21: ends with a newline\n\t\t\n"
                                      "\tfixture_main.cc:22: text 5 true \\[1 2 3\\] \\[\\] <nil>\n"
                                      "FAIL\n"))
      << result.out;
}

TEST(FixtureMessages, FromAnotherThreadOfTheTestCount) {
  ProgramResult result = Fixture({"-test.run=TestErrorFromAnotherThread"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Matches(result.out, "--- FAIL: TestErrorFromAnotherThread " + kDuration +
                                      "\n\tfixture_main.cc:26: from a helper thread\nFAIL\n"))
      << result.out;
}

TEST(FixtureMessages, OfAPassingTestShowOnlyInVerboseRuns) {
  EXPECT_EQ(Fixture({"-test.run=TestPasses"}).out, "PASS\n");
  ProgramResult verbose = Fixture({"-test.run=TestPasses", "-test.v"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_TRUE(Matches(verbose.out, "=== RUN   TestPasses\n--- PASS: TestPasses " + kDuration +
                                       "\n\tfixture_main.cc:16: a log line of a passing test\n"
                                       "PASS\n"))
      << verbose.out;
}

struct Fault {
  std::string test;
  std::string out;          // the whole of standard output
  std::string description;  // searched in standard error
};

class UnhandledFailure : public testing::TestWithParam<Fault> {};

TEST_P(UnhandledFailure, ReportsTheBlockTheDescriptionAndTheStack) {
  const Fault& fault = GetParam();
  ProgramResult result = Fixture({"-test.run=^" + fault.test + "$"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Matches(result.out, fault.out)) << result.out;
  EXPECT_TRUE(Contains(result.err, "unhandled failure in " + fault.test + ": " + fault.description))
      << result.err;
  // The stack names the test function: the binary exports its symbols.
  EXPECT_TRUE(Contains(result.err, "stack of " + fault.test + ":\n  #0 0x[0-9a-f]+")) << result.err;
  EXPECT_TRUE(Contains(result.err, "fixture::" + fault.test + "\\(plist::runner::TestContext&\\)"))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnhandledFailure,
    testing::Values(
        Fault{"TestThrows",
              "--- FAIL: TestThrows " + kDuration + "\n\tfixture_main.cc:31: before the throw\n",
              "exception std::runtime_error: boom"},
        Fault{"TestDereferencesNull", "--- FAIL: TestDereferencesNull " + kDuration + "\n",
              "signal SIGSEGV \\(segmentation fault\\) at address 0x0"},
        Fault{"TestAborts", "--- FAIL: TestAborts " + kDuration + "\n",
              "signal SIGABRT \\(aborted\\)"},
        Fault{"TestThrowsOddity", "--- FAIL: TestThrowsOddity " + kDuration + "\n",
              "exception fixture::Oddity\n"},
        // The helper's exception ends the program as the test's own would; its stack is the
        // helper's, whose function is named after the test.
        Fault{"TestThrowsOnAHelperThread",
              "--- FAIL: TestThrowsOnAHelperThread " + kDuration +
                  "\n\tfixture_main.cc:79: before the helper\n",
              "exception std::runtime_error: helper gave up"},
        // The trap is the first instruction of the test function: the frame it stopped must
        // be named after that function, not after the one laid out before it.
        Fault{"TestTraps", "--- FAIL: TestTraps " + kDuration + "\n",
              "signal SIGILL \\(illegal instruction\\)"}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.test; });

// The overflow hits the guard page of the test's stack; the handler runs on the alternate stack
// that the runner gives each test thread.
TEST(UnhandledFailure, StackOverflowIsReportedFromTheAlternateStack) {
  ProgramResult result = Fixture({"-test.run=^TestOverflowsStack$"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Matches(result.out, "--- FAIL: TestOverflowsStack " + kDuration + "\n"))
      << result.out;
  EXPECT_TRUE(Contains(result.err,
                       "unhandled failure in TestOverflowsStack: signal SIGSEGV \\(segmentation "
                       "fault\\) at address 0x[0-9a-f]+\n\nstack of TestOverflowsStack:\n"))
      << result.err;
  EXPECT_TRUE(Contains(result.err, "(  #\\d+ 0x[0-9a-f]+ fixture::Recurse\\(int\\)[^\n]*\n){16}"))
      << result.err.substr(0, 4096);
}

// The fixture through the shell, after `setup` (shell commands: a stack limit, a variable).
// Bash, because it passes on a signal that the setup ignores (trap '' CHLD), as dash does not.
ProgramResult FixtureAfter(const std::string& setup, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c", setup + "; exec \"$0\" \"$@\"", FIXTURE_PROGRAM};
  shell.insert(shell.end(), args.begin(), args.end());
  return e2e::RunProgram("/bin/bash", shell);
}

std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

struct ThreadFault {
  std::string test;
  std::string out;          // the whole of standard output
  std::string description;  // after "unhandled failure in TEST: "
  std::string frame;        // a function that the stack shows
};

void PrintTo(const ThreadFault& fault, std::ostream* os) { *os << fault.test; }

enum class Stack { kDefault, kSmall };

void PrintTo(Stack stack, std::ostream* os) {
  *os << (stack == Stack::kSmall ? "small" : "default");
}

class FaultOnItsOwnThread : public testing::TestWithParam<std::tuple<ThreadFault, Stack>> {};

// A thread that the test starts itself has an alternate signal stack too, so even a stack
// overflow there, or any fault on a stack of 32 KiB, is described, never a silent 139.
TEST_P(FaultOnItsOwnThread, IsDescribedWithStatusTwo) {
  const auto& [fault, stack] = GetParam();
  if (stack == Stack::kSmall && e2e::kAddressSanitizer) {
    // The program's own start (the command line's parsing) overflows 32 KiB there, now and then.
    GTEST_SKIP() << "AddressSanitizer's frames and allocator need more than a small stack";
  }
  const std::vector<std::string> args = {"-test.run=^" + fault.test + "$"};
  const ProgramResult result =
      stack == Stack::kSmall ? FixtureAfter("ulimit -s 32", args) : Fixture(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Matches(result.out, fault.out)) << result.out;
  EXPECT_TRUE(Contains(result.err, "^unhandled failure in " + fault.test + ": " +
                                       fault.description + "\n\nstack of " + fault.test +
                                       ":\n  #0 0x[0-9a-f]+ "))
      << result.err.substr(0, 4096);
  EXPECT_TRUE(Contains(result.err, fault.frame)) << result.err.substr(0, 4096);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultOnItsOwnThread,
    testing::Combine(
        testing::Values(
            ThreadFault{"TestOverflowsStackOnItsOwnThread",
                        "--- FAIL: TestOverflowsStackOnItsOwnThread " + kDuration +
                            "\n\tfixture_main.cc:186: before the helper\n",
                        "signal SIGSEGV \\(segmentation fault\\) at address 0x[0-9a-f]+",
                        "(  #\\d+ 0x[0-9a-f]+ fixture::Recurse\\(int\\)[^\n]*\n){16}"},
            ThreadFault{"TestDereferencesNullOnItsOwnThread",
                        "--- FAIL: TestDereferencesNullOnItsOwnThread " + kDuration + "\n",
                        "signal SIGSEGV \\(segmentation fault\\) at address 0x0",
                        Escaped("fixture::TestDereferencesNullOnItsOwnThread("
                                "plist::runner::TestContext&)::{lambda()#1}")},
            ThreadFault{"TestThrowsOnAHelperThread",
                        "--- FAIL: TestThrowsOnAHelperThread " + kDuration +
                            "\n\tfixture_main.cc:79: before the helper\n",
                        "exception std::runtime_error: helper gave up",
                        Escaped("fixture::TestThrowsOnAHelperThread(plist::runner::TestContext&)::"
                                "{lambda()#1}")}),
        testing::Values(Stack::kDefault, Stack::kSmall)),
    [](const testing::TestParamInfo<std::tuple<ThreadFault, Stack>>& info) {
      return std::get<0>(info.param).test +
             (std::get<1>(info.param) == Stack::kSmall ? "OnASmallStack" : "");
    });

// The functions added with AddLastGasp run after the description, before the end.
TEST(UnhandledFailure, EndsWithTheLastGasps) {
  const ProgramResult result =
      FixtureAfter("export FIXTURE_LAST_GASP=1", {"-test.run=^TestDereferencesNull$"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Contains(result.err, "^unhandled failure in TestDereferencesNull: "));
  EXPECT_TRUE(Contains(result.err, "\\(runner_fixture\\)\n(  #[^\n]*\n)*last gasp\n$"))
      << result.err;
}

// What no handler in the program can catch, the supervising parent process reports; with the
// supervisor off the program dies of the signal, as a debugger wants to see it. Signals that are
// no crash end the program as they would without a supervisor.
struct SignalEnding {
  std::string name;
  std::string setup;  // shell commands before the fixture starts
  std::string test;
  int status;
  std::string out;  // the whole of standard output, a pattern
  std::string err;  // the whole of standard error
};

void PrintTo(const SignalEnding& ending, std::ostream* os) { *os << ending.name; }

class Supervisor : public testing::TestWithParam<SignalEnding> {};

TEST_P(Supervisor, EndsAsTheProgramDidOrDescribesTheCrash) {
  const SignalEnding& c = GetParam();
  const ProgramResult result = FixtureAfter(c.setup, {"-test.run=^" + c.test + "$"});
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(Matches(result.out, c.out)) << result.out;
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Supervisor,
    testing::Values(
        // The supervisor finishes what the death interrupted: the test's failure line, too.
        SignalEnding{"CrashThatNoHandlerSees", ":", "TestDiesOfAnUnhandledSignal", 2,
                     "--- FAIL: TestDiesOfAnUnhandledSignal " + kDuration + "\n",
                     "unhandled failure in TestDiesOfAnUnhandledSignal: signal SIGSEGV "
                     "(segmentation fault)\n"},
        SignalEnding{"CrashWithTheSupervisorOff", "export PLIST_RUNNER_SUPERVISE=0",
                     "TestDiesOfAnUnhandledSignal", 128 + SIGSEGV, "", ""},
        SignalEnding{"Termination", ":", "TestIsTerminated", 128 + SIGTERM, "", ""},
        // Children that nobody waits for are reaped by the system: not the supervisor's.
        SignalEnding{"TerminationWithChildSignalsIgnored", "trap '' CHLD", "TestIsTerminated",
                     128 + SIGTERM, "", ""},
        SignalEnding{"TerminationWithTheSupervisorOff", "export PLIST_RUNNER_SUPERVISE=0",
                     "TestIsTerminated", 128 + SIGTERM, "", ""},
        // Past every handler of the program: only the supervisor sees that a test ended it.
        SignalEnding{"UnderscoreExitInATest", ":", "TestCallsUnderscoreExit", 2,
                     "--- FAIL: TestCallsUnderscoreExit " + kDuration + "\n",
                     "unhandled failure in TestCallsUnderscoreExit: _exit(0) called\n"}),
    [](const testing::TestParamInfo<SignalEnding>& info) { return info.param.name; });

// How a test, or what it starts, may end or fork the process, and what the run makes of it:
// a fork is the test's own business; a test that ends the process is no success.
struct ProcessCase {
  std::string name;
  std::string setup;  // shell commands before the fixture starts
  std::string run;    // the -test.run pattern
  int status;
  std::string out;  // the whole of standard output, a pattern
  std::string err;  // the start of standard error, a pattern
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class ProcessOfATest : public testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessOfATest, EndsTheRunAsItShould) {
  const ProcessCase& c = GetParam();
  const ProgramResult result = FixtureAfter(c.setup, {"-test.run=" + c.run});
  EXPECT_EQ(result.status, c.status) << result.err.substr(0, 4096);
  EXPECT_TRUE(Matches(result.out, c.out)) << result.out;
  EXPECT_TRUE(Contains(result.err, "^" + c.err)) << result.err.substr(0, 4096);
}

const std::string kExitStack =
    "\n\nstack of TestCallsExit:\n(  #\\d+ [^\n]*\n)*  #\\d+ 0x[0-9a-f]+ "
    "fixture::TestCallsExit\\(plist::runner::TestContext&\\)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessOfATest,
    testing::Values(
        ProcessCase{"ChildThatAborts", ":", "^TestForksAChildThatAborts$", 0, "PASS\n", "$"},
        ProcessCase{"ChildThatAbortsUnsupervised", "export PLIST_RUNNER_SUPERVISE=0",
                    "^TestForksAChildThatAborts$", 0, "PASS\n", "$"},
        // The child's abort leaves nothing behind that would silence a later crash.
        ProcessCase{"ChildThatAbortsThenACrashNoHandlerSees", ":",
                    "^(TestForksAChildThatAborts|TestDiesOfAnUnhandledSignal)$", 2,
                    "--- FAIL: TestDiesOfAnUnhandledSignal " + kDuration + "\n",
                    "unhandled failure in TestDiesOfAnUnhandledSignal: signal SIGSEGV "
                    "\\(segmentation fault\\)\n$"},
        ProcessCase{"WorkerStartedBeforeTheRun", ":", "^TestUsesAStartupWorker$", 0, "PASS\n", "$"},
        // A thread that ran before the runner's earliest initialisation: no supervisor, whose
        // child would not have it.
        ProcessCase{"WorkerStartedBeforeTheRunner", "export PLIST_FIXTURE_EARLY_WORKER=1",
                    "^TestUsesAnEarlyWorker$", 0, "PASS\n", "$"},
        ProcessCase{
            "Exit", ":", "^TestCallsExit$", 2,
            "--- FAIL: TestCallsExit " + kDuration + "\n\tfixture_main.cc:\\d+: before the exit\n",
            "unhandled failure in TestCallsExit: exit\\(0\\) called" + kExitStack},
        ProcessCase{
            "ExitUnsupervised", "export PLIST_RUNNER_SUPERVISE=0", "^TestCallsExit$", 2,
            "--- FAIL: TestCallsExit " + kDuration + "\n\tfixture_main.cc:\\d+: before the exit\n",
            "unhandled failure in TestCallsExit: exit\\(0\\) called" + kExitStack},
        ProcessCase{"QuickExit", ":", "^TestCallsQuickExit$", 2,
                    "--- FAIL: TestCallsQuickExit " + kDuration + "\n",
                    "unhandled failure in TestCallsQuickExit: quick_exit called\n\nstack of "
                    "TestCallsQuickExit:\n"},
        // The example's failure line goes to the report, not to its captured output.
        ProcessCase{"CrashInAnExample", ":", "^CrashesMidOutput$", 2,
                    "--- FAIL: CrashesMidOutput " + kDuration + "\n",
                    "unhandled failure in CrashesMidOutput: signal SIGSEGV \\(segmentation "
                    "fault\\) at address 0x0\n\nstack of CrashesMidOutput:\n  #0 0x[0-9a-f]+ "
                    "fixture::CrashesMidOutput\\(\\)"},
        // A signal that a process sent has a sender and no faulting address.
        ProcessCase{"SignalRaisedByTheTest", ":", "^TestAborts$", 2,
                    "--- FAIL: TestAborts " + kDuration + "\n",
                    "unhandled failure in TestAborts: signal SIGABRT \\(aborted\\) sent by "
                    "the program itself\n"},
        ProcessCase{"SegmentationFaultRaisedByTheTest", ":", "^TestRaisesASegmentationFault$", 2,
                    "--- FAIL: TestRaisesASegmentationFault " + kDuration + "\n",
                    "unhandled failure in TestRaisesASegmentationFault: signal SIGSEGV "
                    "\\(segmentation fault\\) sent by the program itself\n"}),
    [](const testing::TestParamInfo<ProcessCase>& info) { return info.param.name; });

// The runner reserves no large block of address space: a program that fits in a small one runs
// the same supervised (64 MiB once reserved for the symbols left no room for a test's thread).
TEST(ProcessOfATest, RunsInASmallAddressSpace) {
  if (e2e::kAddressSanitizer || e2e::kThreadSanitizer) {
    GTEST_SKIP() << "the sanitizers' shadow memory needs terabytes of address space";
  }
  const ProgramResult result = FixtureAfter("ulimit -v 80000", {"-test.run=^TestPasses$"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "PASS\n");
}

// A signal from another process names the process that sent it.
TEST(ProcessOfATest, SignalFromAnotherProcessNamesItsSender) {
  const ProgramResult result = e2e::RunProgram(
      "/bin/sh",
      {"-c",
       "PLIST_RUNNER_SUPERVISE=0 \"$0\" -test.run=^TestSleeps$ & sleep 0.5; kill -SEGV $!; "
       "wait $!; echo \"sender $$\"",
       FIXTURE_PROGRAM},
      std::chrono::seconds(20));
  EXPECT_FALSE(result.timedOut);
  const std::string sender = result.out.substr(result.out.rfind("sender ") + 7);
  EXPECT_TRUE(Contains(result.err,
                       "^unhandled failure in TestSleeps: signal SIGSEGV "
                       "\\(segmentation fault\\) sent by process " +
                           sender.substr(0, sender.find('\n')) + "\n"))
      << result.err.substr(0, 4096) << result.out;
}

// A signal sent to the program from outside reaches the supervisor, which ends as the program
// does; killed itself, it takes the program with it (the 30-second test would hold the
// program's output open).
TEST(Supervisor, SignalsFromOutsideEndTheWholeProgram) {
  for (const auto& [signal, status] : {std::pair{"TERM", 128 + SIGTERM}, {"KILL", 128 + SIGKILL}}) {
    const ProgramResult result = e2e::RunProgram(
        "/bin/sh",
        {"-c",
         std::string("\"$0\" -test.run=^TestSleeps$ & sleep 0.5; kill -") + signal + " $!; wait $!",
         FIXTURE_PROGRAM},
        std::chrono::seconds(20));
    EXPECT_FALSE(result.timedOut) << signal;
    EXPECT_EQ(result.status, status) << signal;
  }
}

class TimeLimitOfATest : public testing::TestWithParam<std::string> {};

// A test that outlasts the limit is named and its stack shown, also when it took the signal
// that asks for the stack back to its default disposition, which would end the program.
TEST_P(TimeLimitOfATest, EndsTheProgramWithTheRunningTestAndItsStack) {
  const std::string& test = GetParam();
  ProgramResult result = Fixture({"-test.run=^(TestPasses|" + test + ")$", "-test.timeout=300ms"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.substr(0, result.err.find("\n\n") + 2),
            "unhandled failure: test timed out after 300ms\nrunning test: " + test + "\n\n")
      << result.err;
  EXPECT_TRUE(Contains(result.err, "stack of " + test + ":\n(  #\\d+ [^\n]*\n)+")) << result.err;
  EXPECT_TRUE(Contains(result.err, "fixture::" + test)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Tests, TimeLimitOfATest,
                         testing::Values("TestSleeps", "TestResetsStackSignal"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// The limit ends a run at any point of it: every run ends at once with the limit's text and
// status 2, never in a stall, silence or a lost line. (The runs' time is no part of the check:
// a stalled run would take the whole time limit of the helper. Under ThreadSanitizer the stack
// request may wait out its patience of 10 s, which the helper's limit leaves room for, as
// TinyTimeLimit's does.)
TEST(TimeLimit, OfAFewMicrosecondsEndsEveryRunWithItsText) {
  const auto helperLimit = std::chrono::seconds(e2e::kThreadSanitizer ? 30 : 10);
  for (int run = 0; run < e2e::RepeatedRuns(150); ++run) {
    const ProgramResult result = e2e::RunProgram(
        FIXTURE_PROGRAM, {"-test.run=TestPasses|TestMessages|TestSleeps", "-test.timeout=5us"},
        helperLimit);
    ASSERT_FALSE(result.timedOut) << "run " << run;
    ASSERT_EQ(result.status, 2) << "run " << run << ":\n" << result.out << result.err;
    ASSERT_TRUE(result.err.starts_with("unhandled failure: test timed out after 5us\n"))
        << "run " << run << ":\n"
        << result.err;
  }
}

// The runner's thread, which ends the program for the limit, may be stuck itself, here writing the
// report to a pipe that nobody reads: the limit then ends the program from its own thread, a few
// seconds later, and says so.
TEST(TimeLimit, EndsTheProgramWhenTheRunnerIsStuckInTheReport) {
  char folder[] = "/tmp/e2e_stuck_report.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/report";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open for reading too, so that writes block when the pipe is full, and never read; filled up
  // before the program starts, so that its first line of the report blocks.
  const ProgramResult result = e2e::RunProgram(
      "/bin/bash",
      {"-c",
       "exec 3<>\"$1\"; dd if=/dev/zero of=\"$1\" oflag=nonblock bs=4096 count=4096 2>/dev/null; "
       "exec \"$0\" -test.run=^TestPasses$ -test.v -test.timeout=300ms >\"$1\"",
       FIXTURE_PROGRAM, fifo},
      std::chrono::seconds(60));
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "unhandled failure: test timed out after 300ms (the runner did not answer: no files "
            "were finished)\n");
}

// The limit covers the tests and examples only: benchmarks run as long as they need.
TEST(TimeLimit, DoesNotCoverBenchmarks) {
  // The limit leaves room for a slow start (a loaded machine, a sanitizer); the benchmark runs
  // three times as long.
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=Quiet", "-test.cpu=1",
                                  "-test.benchtime=1500ms", "-test.timeout=500ms"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Matches(result.out,
                      "os: linux\narch: amd64\npkg: example.com/tarn/fixture\n"
                      "BenchmarkQuiet \t *\\d+\t *[0-9.]+ ns/op\nPASS\n"))
      << result.out;
}

TEST(TimeLimit, IsNotReachedByQuickTests) {
  ProgramResult result = Fixture({"-test.run=TestPasses", "-test.timeout=1m30s"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "PASS\n");
}

TEST(Examples, CompareWhatTheyPrint) {
  ProgramResult result = Fixture({"-test.run=Example", "-test.v"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Matches(result.out, "=== RUN   ExampleHello\n--- PASS: ExampleHello " + kDuration +
                                      "\n=== RUN   ExampleUnordered\n--- PASS: ExampleUnordered " +
                                      kDuration +
                                      "\n=== RUN   ExampleWrong\n--- FAIL: ExampleWrong " +
                                      kDuration + "\ngot:\nnope\nwant:\nyes\nFAIL\n"))
      << result.out;
  EXPECT_EQ(Fixture({"-test.run=ExampleHello"}).out, "PASS\n");
}

const std::string kHeader = "os: linux\narch: amd64\npkg: example.com/tarn/fixture\n";

TEST(FixtureBenchmarks, FailingFirstCallGetsAFailBlockAndNoHeader) {
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=BenchmarkFails$"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "--- FAIL: BenchmarkFails\n\tfixture_main.cc:44: failed at N 1\nFAIL\n");
}

TEST(FixtureBenchmarks, FailingSeriesGetsAFailBlockAfterTheNameColumn) {
  ProgramResult result =
      Fixture({"-test.run=^$", "-test.bench=FailsLater", "-test.cpu=1", "-test.benchtime=10ms"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Matches(result.out,
                      kHeader + "BenchmarkFailsLater \t--- FAIL: BenchmarkFailsLater\n"
                                "\tfixture_main.cc:47: failed at N (?:[2-9]|[1-9]\\d+)\nFAIL\n"))
      << result.out;
}

// The first ten of BenchmarkTwelveLines' messages, as its block shows them.
std::string FirstTenLoggedLines() {
  std::string lines;
  for (int line = 1; line <= 10; ++line) {
    lines += "\tfixture_main.cc:52: line " + std::to_string(line) + "\n";
  }
  return lines;
}

TEST(FixtureBenchmarks, TwelveMessageLinesAreTruncatedToTen) {
  ProgramResult result =
      Fixture({"-test.run=^$", "-test.bench=TwelveLines", "-test.cpu=1", "-test.benchtime=1ms"});
  EXPECT_EQ(result.status, 0);
  const std::string lines = FirstTenLoggedLines();
  EXPECT_TRUE(Matches(result.out, kHeader + "BenchmarkTwelveLines \t *\\d+\t *[0-9.]+ ns/op\n" +
                                      "--- BENCH: BenchmarkTwelveLines\n" + lines +
                                      "\t\\.\\.\\. \\[output truncated\\]\nPASS\n"))
      << result.out;
}

TEST(FixtureBenchmarks, ThrowingBenchmarkEndsTheProgramWithoutAResultLine) {
  ProgramResult result =
      Fixture({"-test.run=^$", "-test.bench=Throws", "-test.cpu=1", "-test.benchtime=10ms"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kHeader + "BenchmarkThrows \t");
  EXPECT_TRUE(Contains(result.err,
                       "unhandled failure in BenchmarkThrows: exception std::logic_error: "
                       "benchmark gave up\n\nstack of BenchmarkThrows:\n"))
      << result.err;
  EXPECT_TRUE(
      Contains(result.err, "fixture::BenchmarkThrows\\(plist::runner::BenchmarkContext&\\)"))
      << result.err;
}

TEST(FixtureBenchmarks, MemoryFiguresAreTheLastCallsPerIteration) {
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=Allocates", "-test.cpu=1",
                                  "-test.benchtime=10ms", "-test.benchmem"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(Matches(result.out, kHeader + "BenchmarkAllocates \t *\\d+\t *[0-9.]+ ns/op"
                                            "\t      16 B/op\t       1 allocs/op\nPASS\n"))
      << result.out;
}

// A call costs 20 ms of set-up, twice the budget, with the timer stopped: measured, the set-up
// would end the series at N = 1, and its allocations would show.
TEST(FixtureBenchmarks, PausedSetUpIsNeitherTimedNorCounted) {
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=PausedSetUp", "-test.cpu=1",
                                  "-test.benchtime=10ms", "-test.benchmem"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(Matches(result.out, kHeader + "BenchmarkPausedSetUp \t *[1-9]\\d{2,}\t *[0-9.]+ ns/op"
                                            "\t       0 B/op\t       0 allocs/op\nPASS\n"))
      << result.out;
}

// Without -test.benchmem, the benchmark that asks for them alone shows allocation figures.
TEST(FixtureBenchmarks, ReportAllocsShowsThatBenchmarksFiguresAlone) {
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=Allocates$|ReportsAllocs",
                                  "-test.cpu=1,2", "-test.benchtime=1ms"});
  EXPECT_EQ(result.status, 0);
  const std::string line = " +\t *\\d+\t *[0-9.]+ ns/op";
  const std::string figures = "\t      24 B/op\t       1 allocs/op\n";
  EXPECT_TRUE(Matches(result.out, kHeader + "BenchmarkAllocates" + line + "\n" +
                                      "BenchmarkAllocates-2" + line + "\n" +
                                      "BenchmarkReportsAllocs" + line + figures +
                                      "BenchmarkReportsAllocs-2" + line + figures + "PASS\n"))
      << result.out;
}

// The throughput after the time, the memory figures after it and the benchmark's own figures
// last, in the order of their first reports.
TEST(FixtureBenchmarks, DeclaredBytesAndMetricsFollowTheTime) {
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=Sizes|ReportsMetrics", "-test.cpu=1",
                                  "-test.benchtime=1ms", "-test.benchmem"});
  EXPECT_EQ(result.status, 0);
  const std::string sized =
      " +\t *\\d+\t *[0-9.]+ ns/op\t *[0-9.]+ MB/s\t       0 B/op\t       0 allocs/op\n";
  EXPECT_TRUE(Matches(result.out, kHeader + "BenchmarkSizes/small" + sized +
                                      "BenchmarkSizes/large" + sized +
                                      "BenchmarkReportsMetrics \t *\\d+\t *[0-9.]+ ns/op"
                                      "\t       0 B/op\t       0 allocs/op"
                                      "\t   12.50 keys\t    3.00 hits/op\nPASS\n"))
      << result.out;
}

struct SubBenchmarkCase {
  std::string pattern;
  std::string processors;  // -test.cpu
  std::string out;         // the whole of standard output, a pattern
};

void PrintTo(const SubBenchmarkCase& c, std::ostream* os) {
  *os << c.pattern << " on " << c.processors;
}

class SubBenchmarks : public testing::TestWithParam<SubBenchmarkCase> {};

// BenchmarkSizes runs small and large, each with its result line and its throughput; further
// elements of the pattern select among them. The column, 15 wide for the row's own name, widens
// for the first sub-benchmark's, the processor suffix after the full name.
TEST_P(SubBenchmarks, HaveResultLinesOfTheirOwnUnderTheFullName) {
  const SubBenchmarkCase& c = GetParam();
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=" + c.pattern,
                                  "-test.cpu=" + c.processors, "-test.benchtime=1ms"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Matches(result.out, c.out)) << result.out;
}

const std::string kSized = "\t *\\d+\t *[0-9.]+ ns/op\t *[0-9.]+ MB/s\n";

INSTANTIATE_TEST_SUITE_P(
    Patterns, SubBenchmarks,
    testing::Values(
        SubBenchmarkCase{"Sizes", "1",
                         kHeader + "BenchmarkSizes/small " + kSized + "BenchmarkSizes/large " +
                             kSized + "PASS\n"},
        SubBenchmarkCase{"Sizes", "1,2",
                         kHeader + "BenchmarkSizes/small     " + kSized +
                             "BenchmarkSizes/small-2   " + kSized + "BenchmarkSizes/large     " +
                             kSized + "BenchmarkSizes/large-2   " + kSized + "PASS\n"},
        SubBenchmarkCase{"Sizes/small", "1", kHeader + "BenchmarkSizes/small " + kSized + "PASS\n"},
        SubBenchmarkCase{"Sizes/none", "1", "PASS\n"},
        // A sub-benchmark above the pattern's last level is called once, with no line.
        SubBenchmarkCase{"Sizes/small/x", "1", "PASS\n"}));

// A sub-benchmark that fails, or stops the program, is named by its full name.
TEST(FixtureBenchmarks, AFaultInASubBenchmarkNamesIt) {
  ProgramResult thrown = FixtureAfter("export FIXTURE_SUB_BENCHMARK_FAULT=throw",
                                      {"-test.run=^$", "-test.bench=Sizes/large", "-test.cpu=1"});
  EXPECT_EQ(thrown.status, 2);
  EXPECT_EQ(thrown.out, kHeader + "BenchmarkSizes/large \t");
  EXPECT_TRUE(Contains(thrown.err,
                       "unhandled failure in BenchmarkSizes/large: exception std::logic_error: "
                       "sub-benchmark gave up\n\nstack of BenchmarkSizes/large:\n"))
      << thrown.err;
  // Past every handler of the program: the supervisor's record names it.
  ProgramResult exited = FixtureAfter("export FIXTURE_SUB_BENCHMARK_FAULT=exit",
                                      {"-test.run=^$", "-test.bench=Sizes/large", "-test.cpu=1"});
  EXPECT_EQ(exited.status, 2);
  EXPECT_EQ(exited.err, "unhandled failure in BenchmarkSizes/large: _exit(0) called\n");
}

TEST(FixtureBenchmarks, ProbeWithTwoElementsCallsOnceWithoutResultLines) {
  ProgramResult result = Fixture({"-test.run=^$", "-test.bench=TwelveLines/x", "-test.v"});
  EXPECT_EQ(result.status, 0);
  const std::string lines = FirstTenLoggedLines();
  EXPECT_EQ(result.out,
            "--- BENCH: BenchmarkTwelveLines\n" + lines + "\t... [output truncated]\nPASS\n");
}

// The diagnostic files, in a fresh directory of their own for each case.
class DiagnosticFiles : public testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("e2e_diagnostics." + std::to_string(getpid()) + "." + std::to_string(serial++));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string OutputDir() const { return "-test.outputdir=" + dir_.string(); }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};

TEST_F(DiagnosticFiles, ExamplesAppearInTheTestLogAndTheTraceAsTestsDo) {
  ProgramResult result = Fixture({"-test.run=TestPasses|ExampleHello|ExampleWrong", OutputDir(),
                                  "-test.testlogfile=log.txt", "-test.trace=trace.tsv"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Matches(Read("log.txt"),
                      "run TestPasses\npass TestPasses \\d+\\.\\d\\ds\n"
                      "run ExampleHello\npass ExampleHello \\d+\\.\\d\\ds\n"
                      "run ExampleWrong\nfail ExampleWrong \\d+\\.\\d\\ds\n"))
      << Read("log.txt");
  const std::string trace = Read("trace.tsv");
  EXPECT_TRUE(Contains(trace,
                       "\n\\d+\texample-start\tExampleHello\t-\n"
                       "\\d+\tawait\tExampleHello\twaited_ns=\\d+\n"
                       "\\d+\texample-end\tExampleHello\tpass elapsed_ns=\\d+\n"))
      << trace;
  EXPECT_TRUE(Contains(trace, "\n\\d+\texample-end\tExampleWrong\tfail elapsed_ns=\\d+\n"))
      << trace;
}

TEST_F(DiagnosticFiles, TwoOptionsNamingOneFileAreRefusedBeforeAnythingRuns) {
  ProgramResult result =
      Fixture({"-test.v", OutputDir(), "-test.cpuprofile=same", "-test.trace=./same"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "testing: -test.cpuprofile and -test.trace name the same file \"" +
                            (dir_ / "same").string() + "\"\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// Files still to be made are compared by their folders' real paths: a linked folder is no
// folder of its own.
TEST_F(DiagnosticFiles, TwoOptionsNamingOneFileThroughALinkedFolderAreRefused) {
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::create_directory_symlink("real", dir_ / "linked");
  ProgramResult result =
      Fixture({"-test.v", OutputDir(), "-test.cpuprofile=linked/cpu", "-test.trace=real/cpu"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "testing: -test.cpuprofile and -test.trace name the same file \"" +
                            (dir_ / "linked/cpu").string() + "\"\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "real"));
}

// The run goes on without a file that cannot be made; its message quotes the path, so the
// terminal sees no control sequence of it.
TEST_F(DiagnosticFiles, OneThatCannotBeMadeIsNamedQuotedAndTheRunGoesOn) {
  ProgramResult result = Fixture({"-test.run=TestPasses", OutputDir(),
                                  "-test.trace=missing/\x1b]0;title\x07", "-test.testlogfile=log"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "PASS\n");
  EXPECT_EQ(result.err, "testing: cannot create trace \"" + dir_.string() +
                            "/missing/\\x1b]0;title\\a\": No such file or directory\n");
  EXPECT_TRUE(Matches(Read("log"), "run TestPasses\npass TestPasses \\d+\\.\\d\\ds\n"));
}

TEST_F(DiagnosticFiles, TheTimeLimitWritesThemBeforeTheProgramEnds) {
  ProgramResult result =
      Fixture({"-test.run=TestPasses|TestSleeps", "-test.timeout=300ms", OutputDir(),
               "-test.testlogfile=log.txt", "-test.trace=trace.tsv"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Matches(Read("log.txt"),
                      "run TestPasses\npass TestPasses \\d+\\.\\d\\ds\n"
                      "run TestSleeps\n"))
      << Read("log.txt");
  // The trace ends with the test that was stopped, the failure and the end of the recordings.
  EXPECT_TRUE(Contains(Read("trace.tsv"),
                       "\\d+\ttest-start\tTestSleeps\t-\n"
                       "\\d+\tabort\tTestSleeps\ttest timed out after 300ms\n"
                       "\\d+\tend\t-\t-\n$"))
      << Read("trace.tsv");
}

}  // namespace

// Stopping, skipping and cleaning up, through the report: each row's whole standard output, in
// a plain run and under -test.v, and its status.
struct StopCase {
  std::string test;
  int status;
  std::string plain;    // the whole of standard output without -test.v
  std::string verbose;  // with it, after the RUN line; empty for the same as without
};

class Stops : public testing::TestWithParam<StopCase> {};

TEST_P(Stops, ShowInTheReport) {
  const StopCase& c = GetParam();
  ProgramResult plain = Fixture({"-test.run=^" + c.test + "$"});
  EXPECT_EQ(plain.status, c.status);
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(Matches(plain.out, c.plain)) << plain.out;
  ProgramResult verbose = Fixture({"-test.run=^" + c.test + "$", "-test.v"});
  EXPECT_EQ(verbose.status, c.status);
  EXPECT_TRUE(Matches(verbose.out,
                      "=== RUN   " + c.test + "\n" + (c.verbose.empty() ? c.plain : c.verbose)))
      << verbose.out;
}

const std::string kSkipsBlock =
    "\tfixture_main.cc:380: before the skip\n"
    "\tfixture_main.cc:381: not today\n";
const std::string kStopsBlock = "\tfixture_main.cc:386: stopped\n";
// The start of the messages of a parent's stop called in its sub-test's function.
const std::string kStopsTheParent =
    "TestStopsItsParentInASubtest/sub called a stop \\(Fatal, FailNow, Skip, SkipNow or a Must "
    "check\\) of TestStopsItsParentInASubtest: a test's stops belong to its own function's "
    "thread, so ";
const std::string kStopsTheParentBlock =
    "--- FAIL: TestStopsItsParentInASubtest " + kDuration +
    "\n\tfixture_main.cc:662: meant for the sub-test\n"
    "\tfixture_main.cc:662: " +
    kStopsTheParent +
    "TestStopsItsParentInASubtest fails and TestStopsItsParentInASubtest/sub stops instead\n"
    "    --- FAIL: TestStopsItsParentInASubtest/sub " +
    kDuration + "\n    \tfixture_main.cc:662: " + kStopsTheParent +
    "TestStopsItsParentInASubtest/sub stops here and fails\n"
    "\tfixture_main.cc:665: the parent goes on\nFAIL\n";

INSTANTIATE_TEST_SUITE_P(
    Fixture, Stops,
    testing::Values(
        // A skip is no failure, and a plain run shows nothing of it.
        StopCase{"TestSkips", 0, "PASS\n",
                 "--- SKIP: TestSkips " + kDuration + "\n" + kSkipsBlock + "PASS\n"},
        // The line after the stop never runs.
        StopCase{"TestStopsEarly", 1,
                 "--- FAIL: TestStopsEarly " + kDuration + "\n" + kStopsBlock + "FAIL\n", ""},
        StopCase{"TestCleansUp", 0, "PASS\n",
                 "--- PASS: TestCleansUp " + kDuration +
                     "\n\tfixture_main.cc:392: the test's own line\n"
                     "\tfixture_main.cc:391: cleaned\nPASS\n"},
        // A failure before a skip keeps the test failed.
        StopCase{"TestFailsThenSkips", 1,
                 "--- FAIL: TestFailsThenSkips " + kDuration +
                     "\n\tfixture_main.cc:397: failed first\n"
                     "\tfixture_main.cc:398: then skipped\nFAIL\n",
                 ""},
        // A stop swallowed by the test's catch (...) is a failure at the stop's line.
        StopCase{"TestSwallowsItsStop", 1,
                 "--- FAIL: TestSwallowsItsStop " + kDuration +
                     "\n\tfixture_main.cc:407: went on\n"
                     "\tfixture_main.cc:404: the test caught its own stop and went on: a catch "
                     "\\(\\.\\.\\.\\) must rethrow\nFAIL\n",
                 ""},
        // A stop in a helper ends the test; the clean-ups run last first, each although one
        // before it stopped.
        StopCase{"TestStopsInAHelperAndItsCleanUps", 1,
                 "--- FAIL: TestStopsInAHelperAndItsCleanUps " + kDuration +
                     "\n\tfixture_main.cc:412: stopped deep down\n"
                     "\tfixture_main.cc:417: last registered, first run\n"
                     "\tfixture_main.cc:416: a clean-up stops\n"
                     "\tfixture_main.cc:415: first registered, last run\nFAIL\n",
                 ""},
        // Each comparison with both sides; the helper's message at its caller's line; the
        // stopping form ends the function.
        StopCase{"TestCompares", 1,
                 "--- FAIL: TestCompares " + kDuration +
                     "\n\tfixture_main.cc:449: got \\[2 1\\], want \\[1 2\\]\n"
                     "\tfixture_main.cc:450: got 7, want anything but 7\n"
                     "\tfixture_main.cc:451: got 2, want less than 2\n"
                     "\tfixture_main.cc:452: not sorted: \\[2 1\\]\n"
                     "\tfixture_main.cc:453: got 2, want 3\nFAIL\n",
                 ""},
        // The parent's Fatal called in its sub-test's function ends the sub-test's function, and
        // both fail; the parent's function goes on.
        StopCase{"TestStopsItsParentInASubtest", 1, kStopsTheParentBlock,
                 "=== RUN   TestStopsItsParentInASubtest/sub\n" + kStopsTheParentBlock}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.test; });

// The rest of the run goes on after a stop, and a run of nothing but skips passes.
TEST(Stops, LeaveTheRestOfTheRunToGoOn) {
  ProgramResult result = Fixture({"-test.run=^(TestStopsEarly|TestCleansUp)$", "-test.v"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.out, "--- FAIL: TestStopsEarly " + kDuration + "\n" + kStopsBlock +
                                       "=== RUN   TestCleansUp\n--- PASS: TestCleansUp "))
      << result.out;
  EXPECT_EQ(Fixture({"-test.run=^TestSkips$", "-test.count=2"}).out, "PASS\n");
  // The listing is the table's, skips and all.
  EXPECT_EQ(Fixture({"-test.list=^TestSkips$"}).out, "TestSkips\n");
}

// -test.short reaches the test; the variable that a test sets and its folder are gone after it.
TEST(Stops, ShortTheEnvironmentAndTheFolderOfOneTest) {
  for (const bool isShort : {false, true}) {
    std::vector<std::string> args = {
        "-test.run=^(TestUsesTheEnvironment|TestFindsTheEnvironmentRestored)$", "-test.v"};
    if (isShort) args.push_back("-test.short");
    ProgramResult result = Fixture(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(
        Contains(result.out, std::string("short: ") + (isShort ? "true" : "false") +
                                 "\n\t[^\n]*variable: inside\n\t[^\n]*folder there: true\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "variable: unset\n\t[^\n]*folder there: false\n"))
        << result.out;
  }
}

TEST_F(DiagnosticFiles, TheTestLogAndTheTraceKnowASkip) {
  ProgramResult result = Fixture({"-test.run=^(TestSkips|TestStopsEarly)$", OutputDir(),
                                  "-test.testlogfile=log.txt", "-test.trace=trace.tsv"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Matches(Read("log.txt"),
                      "run TestSkips\nskip TestSkips \\d+\\.\\d\\ds\n"
                      "run TestStopsEarly\nfail TestStopsEarly \\d+\\.\\d\\ds\n"))
      << Read("log.txt");
  EXPECT_TRUE(Contains(Read("trace.tsv"), "\\d+\ttest-end\tTestSkips\tskip elapsed_ns=\\d+\n"))
      << Read("trace.tsv");
}

namespace {

// Sub-tests through the report: each run's whole standard output and its status.
struct SubtestCase {
  std::string label;
  std::vector<std::string> args;
  int status;
  std::string out;  // a pattern of the whole of standard output
};

void PrintTo(const SubtestCase& c, std::ostream* os) { *os << c.label; }

class Subtests : public testing::TestWithParam<SubtestCase> {};

TEST_P(Subtests, NestInTheirParentsBlock) {
  const SubtestCase& c = GetParam();
  ProgramResult result = Fixture(c.args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Matches(result.out, c.out)) << result.out;
}

const std::string kSecondFailed = "    --- FAIL: TestSubtests/second " + kDuration +
                                  "\n    \tfixture_main.cc:524: second failed\n";

INSTANTIATE_TEST_SUITE_P(
    Fixture, Subtests,
    testing::Values(
        // A plain run drops the sub-test that passed.
        SubtestCase{"Plain",
                    {"-test.run=^TestSubtests$"},
                    1,
                    "--- FAIL: TestSubtests " + kDuration + "\n" + kSecondFailed + "FAIL\n"},
        SubtestCase{"Verbose",
                    {"-test.run=^TestSubtests$", "-test.v"},
                    1,
                    "=== RUN   TestSubtests\n=== RUN   TestSubtests/first\n"
                    "=== RUN   TestSubtests/second\n--- FAIL: TestSubtests " +
                        kDuration + "\n    --- PASS: TestSubtests/first " + kDuration + "\n" +
                        kSecondFailed + "FAIL\n"},
        // The second element selects among the sub-tests: the parent passes with the one left.
        SubtestCase{"SelectedByTheSecondElement",
                    {"-test.run=TestSubtests/first", "-test.v"},
                    0,
                    "=== RUN   TestSubtests\n=== RUN   TestSubtests/first\n"
                    "--- PASS: TestSubtests " +
                        kDuration + "\n    --- PASS: TestSubtests/first " + kDuration + "\nPASS\n"},
        SubtestCase{"NoneSelected", {"-test.run=TestSubtests/none"}, 0, "PASS\n"},
        // -test.count repeats the top-level row with its sub-tests.
        SubtestCase{"Repeated",
                    {"-test.run=^TestSubtests$", "-test.count=2"},
                    1,
                    "--- FAIL: TestSubtests " + kDuration + "\n" + kSecondFailed +
                        "--- FAIL: TestSubtests " + kDuration + "\n" + kSecondFailed + "FAIL\n"},
        // After the failed sub-test no other test starts.
        SubtestCase{"FailFast",
                    {"-test.run=^(TestSubtests|TestParallelA)$", "-test.failfast", "-test.v"},
                    1,
                    "=== RUN   TestSubtests\n=== RUN   TestSubtests/first\n"
                    "=== RUN   TestSubtests/second\n--- FAIL: TestSubtests " +
                        kDuration + "\n    --- PASS: TestSubtests/first " + kDuration + "\n" +
                        kSecondFailed + "FAIL\n"}),
    [](const testing::TestParamInfo<SubtestCase>& info) { return info.param.label; });

// The two parallel rows pause while the table runs; with two places both resume before either
// ends, with one each ends before the other resumes. Each block is whole.
TEST(ParallelTests, RunTogetherUpToTheirPlaces) {
  const std::string pause =
      "=== RUN   TestParallelA\n=== PAUSE TestParallelA\n"
      "=== RUN   TestParallelB\n=== PAUSE TestParallelB\n";
  const std::string pass = "--- PASS: TestParallel[AB] " + kDuration + "\n";
  ProgramResult two = Fixture({"-test.run=^TestParallel[AB]$", "-test.v", "-test.parallel=2"});
  EXPECT_EQ(two.status, 0);
  EXPECT_TRUE(Matches(two.out, pause + "(=== CONT  TestParallel[AB]\n){2}(" + pass + "){2}PASS\n"))
      << two.out;
  ProgramResult one = Fixture({"-test.run=^TestParallel[AB]$", "-test.v", "-test.parallel=1"});
  EXPECT_EQ(one.status, 0);
  EXPECT_TRUE(Matches(one.out, pause + "(=== CONT  (TestParallel[AB])\n--- PASS: \\2 " + kDuration +
                                   "\n){2}PASS\n"))
      << one.out;
  // Each resumes once.
  for (const std::string& out : {two.out, one.out}) {
    EXPECT_TRUE(Contains(out, "CONT  TestParallelA\n")) << out;
    EXPECT_TRUE(Contains(out, "CONT  TestParallelB\n")) << out;
  }
  // A plain run shows nothing of them.
  EXPECT_EQ(Fixture({"-test.run=^TestParallel[AB]$"}).out, "PASS\n");
}

// The time limit names every running test, the parent and its sub-test, and shows the stack of
// the innermost.
TEST(TimeLimit, NamesTheRunningSubtestAndItsParent) {
  ProgramResult result = Fixture({"-test.run=^TestSubtestSleeps$", "-test.timeout=300ms"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(
      result.err.starts_with("unhandled failure: test timed out after 300ms\n"
                             "running test: TestSubtestSleeps\n"
                             "running test: TestSubtestSleeps/sleeps\n\n"
                             "stack of TestSubtestSleeps/sleeps:\n"))
      << result.err;
}

// A crash in a sub-test is that sub-test's: its block and its name on standard error.
TEST(UnhandledFailure, InASubtestNamesTheSubtest) {
  ProgramResult result = Fixture({"-test.run=^TestSubtestCrashes$"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Matches(result.out, "--- FAIL: TestSubtestCrashes/crashes " + kDuration +
                                      "\n\tfixture_main.cc:549: before the crash\n"))
      << result.out;
  EXPECT_TRUE(
      result.err.starts_with("unhandled failure in TestSubtestCrashes/crashes: signal "
                             "SIGSEGV (segmentation fault) at address 0x0\n"))
      << result.err;
}

// Beside a test that started later, a crash is still the crashed test's.
TEST(UnhandledFailure, BesideAParallelTestNamesTheTestThatCrashed) {
  ProgramResult result = Fixture({"-test.run=^TestCrashesBesideAnother$", "-test.parallel=2"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Matches(result.out, "--- FAIL: TestCrashesBesideAnother/crashes " + kDuration + "\n"))
      << result.out;
  EXPECT_TRUE(result.err.starts_with("unhandled failure in TestCrashesBesideAnother/crashes: "))
      << result.err;
}

TEST_F(DiagnosticFiles, TheTestLogKnowsSubtests) {
  ProgramResult result =
      Fixture({"-test.run=^TestSubtests$", OutputDir(), "-test.testlogfile=log.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Matches(Read("log.txt"),
                      "run TestSubtests\n"
                      "run TestSubtests/first\npass TestSubtests/first \\d+\\.\\d\\ds\n"
                      "run TestSubtests/second\nfail TestSubtests/second \\d+\\.\\d\\ds\n"
                      "fail TestSubtests \\d+\\.\\d\\ds\n"))
      << Read("log.txt");
}

// Parallel tests pause and resume: the trace and the test log know it. Two places, so that both
// resume before either ends on a machine of any processor count (one place by default on one).
TEST_F(DiagnosticFiles, TheTraceAndTheTestLogKnowPausesOfParallelTests) {
  ProgramResult result = Fixture({"-test.run=^TestParallel[AB]$", "-test.parallel=2", OutputDir(),
                                  "-test.testlogfile=log.txt", "-test.trace=trace.tsv"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Each test's lines in its order; the two tests' lines interleave as they ran.
  std::map<std::string, std::vector<std::string>> traced;
  std::istringstream trace(Read("trace.tsv"));
  for (std::string line; std::getline(trace, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() == 4 && fields[1].starts_with("test-"))
      traced[fields[2]].push_back(fields[1]);
  }
  const std::vector<std::string> span = {"test-start", "test-pause", "test-resume", "test-end"};
  EXPECT_EQ(traced["TestParallelA"], span) << Read("trace.tsv");
  EXPECT_EQ(traced["TestParallelB"], span) << Read("trace.tsv");
  EXPECT_TRUE(Matches(Read("log.txt"),
                      "run TestParallelA\npause TestParallelA\nrun TestParallelB\n"
                      "pause TestParallelB\n(resume TestParallel[AB]\n){2}"
                      "(pass TestParallel[AB] 0\\.3\\ds\n){2}"))
      << Read("log.txt");
}

}  // namespace
