/*
 * Drives a Diagnostics object with hand-written run events and compares the files it leaves with
 * the lines those events should give. A test names the files in an Options, constructs Diagnostics
 * with it and an in-memory error stream, sends the events, and reads the files back after Finish
 * or after the destructor. Elapsed and waited times are passed in as constants, so most expected
 * lines are exact text; times that are measured are checked only by form, bounds or order. The
 * fixture's script supplies one shared run, so the figures expected in several tests come from its
 * calls. The threaded tests send events from several threads at once, one of them while another
 * thread finishes the files.
 */
#include "runner/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/allocation_counter.h"
#include "runner/options.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The empty asm takes the pointer as input and clobbers memory, so the compiler must assume that
// the object is used. Without it, a new and delete pair with no other use may be removed, and the
// allocation counts would fall short.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

// Makes exactly `count` separate allocations of sizeof(int) bytes and frees each at once. The
// profile counts allocations made, not memory still held, so 10 calls show as 10 allocations
// although nothing stays live.
void allocateInts(int count) {
  for (int i = 0; i < count; ++i) {
    int* p = new int;
    escape(p);
    delete p;
  }
}

// A file that is missing or cannot be opened gives an empty vector, the same as an empty file, so
// callers notice it by the line count or by comparing the lines.
std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps empty fields: a line with n tabs gives n + 1 fields, so "a\t\tb" becomes "a", "" and "b".
// The field counts checked by the tests therefore catch an extra or a lost tab.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Digits only and at least one of them: "-", "-5" and "" are refused.
bool isCount(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A fresh directory for the files, and an error stream that the test can read.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    // The process id keeps test processes that run at the same time apart, and the serial keeps
    // the tests within one process apart.
    dir_ = fs::temp_directory_path() /
           ("diagnostics_test." + std::to_string(getpid()) + "." + std::to_string(serial++));
    fs::create_directories(dir_);
    // The stream sets errorText_ and errorSize_ only on a flush or close, and may move the buffer
    // as it grows.
    errors_ = open_memstream(&errorText_, &errorSize_);
    ASSERT_NE(errors_, nullptr);
  }
  // Closing comes before freeing, because fclose still flushes into the buffer and the buffer is
  // the caller's to free afterwards. A Diagnostics local to a test body is destroyed before this
  // runs, so its destructor still finds the stream open.
  void TearDown() override {
    std::fclose(errors_);
    std::free(errorText_);
    fs::remove_all(dir_);
  }

  // The flush brings the pointer and the size up to date before they are read. The result is all
  // the text since SetUp, so a test that wants only the new part must cut off the earlier length
  // itself.
  std::string errors() {
    std::fflush(errors_);
    return std::string(errorText_, errorSize_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The events of a short run: two tests, an example, two calls of one benchmark, the waits of
  // the runner and of the test threads on its locks.
  static void script(Diagnostics& d) {
    // The tests rely on these exact figures: TestA allocates 10 ints, TestB none and ExampleC 3.
    // Changing an event here changes the expected lines of the memory profile and the test log,
    // which has 8 lines for this script.
    d.TaskStarted(TaskKind::kTest, "TestA");
    allocateInts(10);
    d.TaskEnded({TaskKind::kTest, "TestA", false, 12ms, ""});
    d.TaskStarted(TaskKind::kTest, "TestB");
    d.TaskEnded({TaskKind::kTest, "TestB", true, 1500ms, ""});
    d.TaskStarted(TaskKind::kExample, "ExampleC");
    allocateInts(3);
    d.TaskEnded({TaskKind::kExample, "ExampleC", false, 1ms, ""});
    d.BenchmarkCallStarted("BenchmarkD", 1);
    // The last pair is the call's allocations and bytes, handed in rather than measured. The
    // profile adds up the calls of one name: 5 + 500 = 505 allocations and 20 + 2000 = 2020 bytes.
    d.BenchmarkCallEnded({"BenchmarkD", 1, 1000ns, {5, 20}});
    d.BenchmarkCallStarted("BenchmarkD", 100);
    d.BenchmarkCallEnded({"BenchmarkD", 100, 200us, {500, 2000}});
    d.TaskAwaited("TestA", 5000ns);
    d.LockWaited("context", 300ns, true);
    d.LockWaited("context", 100ns, false);
    d.LockWaited("report", 50ns, true);
    d.LockWaited("report", 60ns, true);
  }

  fs::path dir_;
  std::FILE* errors_ = nullptr;
  char* errorText_ = nullptr;
  std::size_t errorSize_ = 0;
};

TEST_F(DiagnosticsTest, CpuProfileMeasuresEachTaskAndBenchmarkCall) {
  Options options;
  options.cpuprofile = path("cpu.txt");
  Diagnostics d(options, errors_);
  d.TaskStarted(TaskKind::kTest, "TestBusy");
  // Spins instead of sleeping, so that the task uses processor time and its user and system
  // columns cannot both stay at zero.
  const auto until = std::chrono::steady_clock::now() + 20ms;
  while (std::chrono::steady_clock::now() < until) {
  }
  d.TaskEnded({TaskKind::kTest, "TestBusy", false, 20ms, ""});
  d.TaskStarted(TaskKind::kExample, "ExampleQuick");
  d.TaskEnded({TaskKind::kExample, "ExampleQuick", false, 0ns, ""});
  d.BenchmarkCallStarted("BenchmarkSleep", 7);
  // Sleeping passes wall time with hardly any processor time, so only the wall column of this row
  // gets a lower bound.
  std::this_thread::sleep_for(5ms);
  d.BenchmarkCallEnded({"BenchmarkSleep", 7, 5ms, {}});
  ASSERT_TRUE(d.Finish());

  const std::vector<std::string> lines = readLines(options.cpuprofile);
  // The header and one row for each finished task or call; the start events add no rows of their
  // own.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "# kind\tname\tn\tuser_ns\tsystem_ns\twall_ns");
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    rows.push_back(splitTabs(lines[i]));
    ASSERT_EQ(rows.back().size(), 6u) << lines[i];
    for (int f = 3; f < 6; ++f) EXPECT_TRUE(isCount(rows.back()[f])) << lines[i];
  }
  EXPECT_EQ(std::vector(rows[0].begin(), rows[0].begin() + 3),
            (std::vector<std::string>{"test", "TestBusy", "-"}));
  EXPECT_EQ(std::vector(rows[1].begin(), rows[1].begin() + 3),
            (std::vector<std::string>{"example", "ExampleQuick", "-"}));
  EXPECT_EQ(std::vector(rows[2].begin(), rows[2].begin() + 3),
            (std::vector<std::string>{"bench", "BenchmarkSleep", "7"}));
  // The sum is tested because the system may charge the spinning to either column.
  EXPECT_GT(std::stoll(rows[0][3]) + std::stoll(rows[0][4]), 0);
  EXPECT_GE(std::stoll(rows[0][5]), 20'000'000);
  EXPECT_GE(std::stoll(rows[2][5]), 5'000'000);
  EXPECT_EQ(errors(), "");
}

TEST_F(DiagnosticsTest, TraceWritesEachEventAsItHappens) {
  Options options;
  options.trace = path("trace.txt");
  Diagnostics d(options, errors_);
  d.TaskStarted(TaskKind::kTest, "TestA");
  // Already on disk while the run goes on.
  EXPECT_EQ(readLines(options.trace).size(), 2u);
  d.TaskEnded({TaskKind::kTest, "TestA", false, 12ms, ""});
  d.TaskStarted(TaskKind::kExample, "ExampleB");
  d.TaskEnded({TaskKind::kExample, "ExampleB", true, 1500ms, "got:\n"});
  d.BenchmarkCallStarted("BenchmarkC", 100);
  d.BenchmarkCallEnded({"BenchmarkC", 100, 200us, {}});
  d.TaskAwaited("TestA", 5000ns);
  // This wait is passed with false and must not appear in the trace; the next one, with true,
  // gives the only lock-wait line.
  d.LockWaited("context", 100ns, false);
  d.LockWaited("context", 300ns, true);
  d.TaskStarted(TaskKind::kTest, "TestSleeps");
  // TestSleeps gets no end event: the abort line is the last one about it, and Finish then adds
  // the "end" line.
  d.RunAborted({"test timed out after 1s", "TestSleeps", 0ns, ""});
  ASSERT_TRUE(d.Finish());

  const std::vector<std::string> lines = readLines(options.trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "# ns\tevent\tname\tdetails");
  // The fields after the time stamp, which differs from run to run and is checked on its own
  // below. The output "got:\n" of ExampleB is not part of its line.
  const std::vector<std::vector<std::string>> expected = {
      {"test-start", "TestA", "-"},
      {"test-end", "TestA", "pass elapsed_ns=12000000"},
      {"example-start", "ExampleB", "-"},
      {"example-end", "ExampleB", "fail elapsed_ns=1500000000"},
      {"bench-start", "BenchmarkC", "n=100"},
      {"bench-end", "BenchmarkC", "n=100 elapsed_ns=200000"},
      {"await", "TestA", "waited_ns=5000"},
      {"lock-wait", "context", "waited_ns=300"},
      {"test-start", "TestSleeps", "-"},
      {"abort", "TestSleeps", "test timed out after 1s"},
      {"end", "-", "-"},
  };
  ASSERT_EQ(lines.size(), expected.size() + 1);
  long long previous = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::vector<std::string> fields = splitTabs(lines[i + 1]);
    ASSERT_EQ(fields.size(), 4u) << lines[i + 1];
    ASSERT_TRUE(isCount(fields[0])) << lines[i + 1];
    // Equal stamps are allowed, since two events may fall on the same clock reading; going
    // backwards is not.
    EXPECT_GE(std::stoll(fields[0]), previous) << lines[i + 1];
    previous = std::stoll(fields[0]);
    EXPECT_EQ(std::vector(fields.begin() + 1, fields.end()), expected[i]) << lines[i + 1];
  }
}

// The allocation counters measured between a test's or an example's start and end, and the
// allocations that come with a benchmark call.
TEST_F(DiagnosticsTest, MemoryProfileCountsTheTasksOwnAllocationsAndSampledSizes) {
  struct Case {
    std::int64_t rate;
    std::string histogramHeader;
  };
  // Rate 0 turns off only the sampled sizes: the rows for tasks and benchmarks must be the same
  // under both rates.
  const Case cases[] = {
      {0, "# sampled allocation sizes: off (memprofilerate 0)"},
      {1, "# sampled allocation sizes, one in 1: up_to_bytes\tcount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("memprofilerate " + std::to_string(c.rate));
    Options options;
    options.memprofile = path("mem" + std::to_string(c.rate) + ".txt");
    options.memprofilerate = c.rate;
    Diagnostics d(options, errors_);
    script(d);
    ASSERT_TRUE(d.Finish());

    const std::vector<std::string> lines = readLines(options.memprofile);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "# memory profile: kind\tname\tcalls\tallocations\tbytes");
    EXPECT_EQ(lines[1], "test\tTestA\t1\t10\t" + std::to_string(10 * sizeof(int)));
    EXPECT_EQ(lines[2], "test\tTestB\t1\t0\t0");
    EXPECT_EQ(lines[3], "example\tExampleC\t1\t3\t" + std::to_string(3 * sizeof(int)));
    // The calls column counts the two calls, not their n of 1 and 100.
    EXPECT_EQ(lines[4], "bench\tBenchmarkD\t2\t505\t2020");
    EXPECT_EQ(lines[5], c.histogramHeader);
    if (c.rate == 0) {
      // One header, four rows and the line saying that sampling is off make six, with nothing
      // after them.
      EXPECT_EQ(lines.size(), 6u);
      continue;
    }
    // At least the script's own ints, in the class of sizes 3 and 4; no empty class listed.
    std::uint64_t intsClass = 0;
    for (std::size_t i = 6; i < lines.size(); ++i) {
      const std::vector<std::string> fields = splitTabs(lines[i]);
      ASSERT_EQ(fields.size(), 2u) << lines[i];
      ASSERT_TRUE(isCount(fields[0]) && isCount(fields[1])) << lines[i];
      EXPECT_GT(std::stoull(fields[1]), 0u) << lines[i];
      if (fields[0] == "4") intsClass = std::stoull(fields[1]);
    }
    // 10 ints from TestA and 3 from ExampleC. It is a lower bound because other allocations of
    // that size may be sampled too.
    EXPECT_GE(intsClass, 13u);
    // Finish stops the sampling that the profile started.
    const std::vector<SizeClassCount> before = SampledAllocationSizes();
    // At one in 1, these ten allocations would raise the count of their class if sampling were
    // still on, so equal counts before and after show that it has stopped.
    allocateInts(10);
    const std::vector<SizeClassCount> after = SampledAllocationSizes();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].count, after[i].count);
  }
}

TEST_F(DiagnosticsTest, LockWaitsFromManyThreadsAreAllRecorded) {
  Options options;
  options.blockprofile = path("block.txt");
  options.mutexprofile = path("mutex.txt");
  Diagnostics d(options, errors_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&d] {
      for (int i = 0; i < 1000; ++i) d.LockWaited("context", 10ns, true);
    });
  }
  // Joining first makes sure that every wait was reported before Finish writes the totals.
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(d.Finish());
  // 8 threads with 1000 waits of 10 ns each give 8000 waits and 80000 ns, the longest 10. An
  // update lost between threads would lower the count or the sum.
  EXPECT_EQ(readLines(options.blockprofile),
            (std::vector<std::string>{
                "# blocking profile, waits of at least 1 ns: kind\twhat\tcount\ttotal_ns\t"
                "longest_ns",
                "lock\tcontext\t8000\t80000\t10"}));
  EXPECT_EQ(readLines(options.mutexprofile),
            (std::vector<std::string>{
                "# contention profile, one in 1 contended acquisitions: lock\tcount\ttotal_ns",
                "context\t8000\t80000"}));
}

// The time limit finishes the files from its own thread while the runner waits for the test,
// whose threads may still be waiting for locks: Finish and the events stay ordered, and what
// comes after Finish is left out of the closed files.
TEST_F(DiagnosticsTest, FinishFromAnotherThreadWhileEventsComeIsOrdered) {
  Options options;
  options.trace = path("trace.txt");
  options.blockprofile = path("block.txt");
  // The helpers' short waits are below the rate: whether to record them is decided on the
  // trace alone, the decision that must not look at a file that Finish closes.
  options.blockprofilerate = 1000;
  options.testlogfile = path("log.txt");
  Diagnostics d(options, errors_);
  d.TaskStarted(TaskKind::kTest, "TestSleeps");
  d.TaskAwaited("TestEarlier", 5000ns);
  std::atomic<bool> stop{false};
  // Counts the waits already reported, so that the abort starts only after 100 of them, with the
  // helpers running.
  std::atomic<int> waits{0};
  std::vector<std::thread> helpers;
  for (int t = 0; t < 4; ++t) {
    helpers.emplace_back([&] {
      while (!stop) {
        d.LockWaited("context", 10ns, true);
        ++waits;
      }
    });
  }
  while (waits < 100) std::this_thread::yield();
  bool results[2] = {false, false};
  std::thread limit([&] {
    d.RunAborted({"test timed out after 1ms", "TestSleeps", 0ns, ""});
    results[0] = d.Finish();
  });
  // The join also orders the write of results[0] before the read below; the array itself is not
  // atomic.
  limit.join();
  results[1] = d.Finish();  // the runner's own exit, later
  // Comes after Finish, so no "fail TestSleeps" may show up in the log, which is expected to hold
  // the run line alone.
  d.TaskEnded({TaskKind::kTest, "TestSleeps", true, 1ms, ""});
  // The helpers go on reporting waits after Finish until this is set. They hold a reference to d
  // and must be joined before it is destroyed.
  stop = true;
  for (std::thread& t : helpers) t.join();

  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  // The start, the helpers' waits with the abort among them, and the end last: whole lines.
  const std::vector<std::string> trace = readLines(options.trace);
  // At the least the header, the start, the await and the end.
  ASSERT_GE(trace.size(), 4u);
  EXPECT_NE(trace[1].find("\ttest-start\tTestSleeps\t-"), std::string::npos) << trace[1];
  EXPECT_NE(trace[2].find("\tawait\tTestEarlier\t"), std::string::npos) << trace[2];
  EXPECT_NE(trace.back().find("\tend\t-\t-"), std::string::npos) << trace.back();
  int aborts = 0;
  for (std::size_t i = 3; i + 1 < trace.size(); ++i) {
    if (trace[i].find("\tabort\tTestSleeps\ttest timed out after 1ms") != std::string::npos) {
      ++aborts;
    } else {
      EXPECT_NE(trace[i].find("\tlock-wait\tcontext\twaited_ns=10"), std::string::npos) << trace[i];
    }
  }
  EXPECT_EQ(aborts, 1);
  EXPECT_EQ(readLines(options.testlogfile), std::vector<std::string>{"run TestSleeps"});
  const std::vector<std::string> block = readLines(options.blockprofile);
  ASSERT_EQ(block.size(), 2u);
  // Only the 5000 ns wait reaches the rate of 1000; the helpers' waits of 10 ns are in the trace
  // but not here.
  EXPECT_EQ(block[1], "task\tTestEarlier\t1\t5000\t5000");
  EXPECT_EQ(errors(), "");
}

TEST_F(DiagnosticsTest, TestLogListsEachActionInOrder) {
  Options options;
  options.testlogfile = path("log.txt");
  {
    // The inner scope destroys d before the log is read.
    Diagnostics d(options, errors_);
    script(d);
    // Not finished: the destructor writes what is due.
  }
  // Tests and examples give seconds with two decimals, so 12ms reads 0.01s and 1ms reads 0.00s; a
  // benchmark call gives its n and whole nanoseconds, 200us being 200000. Benchmark starts and
  // waits leave no line.
  EXPECT_EQ(readLines(options.testlogfile),
            (std::vector<std::string>{"run TestA", "pass TestA 0.01s", "run TestB",
                                      "fail TestB 1.50s", "run ExampleC", "pass ExampleC 0.00s",
                                      "bench BenchmarkD 1 1000", "bench BenchmarkD 100 200000"}));
}

TEST_F(DiagnosticsTest, RelativeNamesGoToTheOutputDirectoryAndAbsoluteNamesStay) {
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "elsewhere");
  Options options;
  options.outputdir = path("out");
  options.cpuprofile = "cpu.txt";
  options.trace = path("elsewhere/trace.txt");
  options.memprofile = "mem.txt";
  options.blockprofile = path("elsewhere/block.txt");
  options.mutexprofile = "mutex.txt";
  options.testlogfile = "log.txt";
  Diagnostics d(options, errors_);
  script(d);
  ASSERT_TRUE(d.Finish());
  for (const char* name : {"cpu.txt", "mem.txt", "mutex.txt", "log.txt"}) {
    EXPECT_TRUE(fs::exists(dir_ / "out" / name)) << name;
    // A bare name is looked up in the working directory, where a file that ignored outputdir would
    // have landed.
    EXPECT_FALSE(fs::exists(name)) << name;
  }
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "trace.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "block.txt"));
  EXPECT_EQ(errors(), "");
}

TEST_F(DiagnosticsTest, OutputDirectoryHoldsOnlyTheFilesAskedFor) {
  Options options;
  options.outputdir = dir_.string();
  options.cpuprofile = "cpu.txt";
  Diagnostics d(options, errors_);
  script(d);
  EXPECT_TRUE(d.Finish());
  EXPECT_EQ(errors(), "");
  std::vector<std::string> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    written.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"cpu.txt"});
}

TEST_F(DiagnosticsTest, FileThatCannotBeMadeAtStartIsReportedAndTheRunGoesOn) {
  Options options;
  options.cpuprofile = path("missing/cpu.txt");
  // The message quotes the path, so its control characters stay inert.
  options.trace = path("missing/\x1b[2Jtrace.txt");
  options.testlogfile = path("log.txt");
  Diagnostics d(options, errors_);
  // Checked before any event is sent: the cpu profile and the trace are opened by the constructor,
  // which reports the failure at once.
  EXPECT_EQ(errors(), "testing: cannot create cpu profile \"" + options.cpuprofile +
                          "\": No such file or directory\n"
                          "testing: cannot create trace \"" +
                          path("missing/") + "\\x1b[2Jtrace.txt\": No such file or directory\n");
  script(d);
  // Finish still succeeds, because the two files that failed at the start were already reported
  // and are no longer due.
  EXPECT_TRUE(d.Finish());
  EXPECT_EQ(readLines(options.testlogfile).size(), 8u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(DiagnosticsTest, FileThatCannotBeWrittenIsReportedAndFinishFails) {
  struct Case {
    std::string label;
    // A pointer to member lets one loop set a different file name of Options in each case.
    std::string Options::*field;
    std::string path;  // relative names are made absolute in the test's directory
    std::string message;
  };
  // A missing directory makes opening fail, while /dev/full opens normally and fails on writing
  // with ENOSPC. The cpu profile and the trace appear only with /dev/full, since for them a
  // missing directory is reported as "cannot create" at the start.
  const Case cases[] = {
      {"memory profile", &Options::memprofile, "missing/mem.txt", "No such file or directory"},
      {"blocking profile", &Options::blockprofile, "missing/block.txt",
       "No such file or directory"},
      {"contention profile", &Options::mutexprofile, "missing/mutex.txt",
       "No such file or directory"},
      {"test log", &Options::testlogfile, "missing/log.txt", "No such file or directory"},
      {"memory profile", &Options::memprofile, "/dev/full", "No space left on device"},
      {"test log", &Options::testlogfile, "/dev/full", "No space left on device"},
      {"cpu profile", &Options::cpuprofile, "/dev/full", "No space left on device"},
      {"trace", &Options::trace, "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " at " + c.path);
    const std::string resolved = c.path.starts_with('/') ? c.path : path(c.path);
    Options options;
    options.*c.field = resolved;
    // Every case also asks for a test log, unless the log is the file under test, to show that one
    // failure does not stop the other file.
    options.testlogfile = options.testlogfile.empty() ? path("log.txt") : options.testlogfile;
    // The error stream is shared by all the cases, so the length so far marks where this case's
    // message begins.
    const std::size_t errorsBefore = errors().size();
    Diagnostics d(options, errors_);
    script(d);
    EXPECT_FALSE(d.Finish());
    EXPECT_EQ(errors().substr(errorsBefore),
              "testing: cannot write " + c.label + " \"" + resolved + "\": " + c.message + "\n");
    // The files that could be written still are.
    if (c.field != &Options::testlogfile) {
      // The cases reuse the same log.txt, so 8 lines each time also show that a new run replaces
      // the file instead of appending to it.
      EXPECT_EQ(readLines(path("log.txt")).size(), 8u);
    }
    // A later Finish, the runner's after the time limit's, say, gives the same answer and no
    // second message.
    const std::size_t errorsAfter = errors().size();
    EXPECT_FALSE(d.Finish());
    EXPECT_EQ(errors().size(), errorsAfter);
  }
}

TEST_F(DiagnosticsTest, NothingAskedForCreatesNothing) {
  Options options;
  options.outputdir = dir_.string();
  // A sampling rate without a memprofile name must not cause a file to be written.
  options.memprofilerate = 1;
  Diagnostics d(options, errors_);
  script(d);
  EXPECT_TRUE(d.Finish());
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(errors(), "");
}

}  // namespace
}  // namespace plist::runner
