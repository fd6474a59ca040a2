#include <plist/runner/runner.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "runner/command_line/duration.h"
#include "runner/command_line/options.h"
#include "runner/command_line/pattern.h"
#include "runner/command_line/processor_list.h"
#include "runner/command_line/protocol_environment.h"
#include "runner/core/allocation_counter.h"
#include "runner/core/benchmark_loop.h"
#include "runner/core/captured_output.h"
#include "runner/core/events.h"
#include "runner/core/inbox.h"
#include "runner/core/message_log.h"
#include "runner/core/output.h"
#include "runner/core/processors.h"
#include "runner/core/test_run.h"
#include "runner/crash/failure.h"
#include "runner/crash/supervisor.h"
#include "runner/listeners/diagnostic_paths.h"
#include "runner/listeners/diagnostics.h"
#include "runner/listeners/event_stream.h"
#include "runner/listeners/junit_file.h"
#include "runner/listeners/protocol_files.h"
#include "runner/listeners/report.h"

namespace plist::runner {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsageStatus = 2;
// A diagnostic file or the report that could not be written.
constexpr int kOutputFailedStatus = 2;

// A run that ends before its last line: the message for standard error and the status.
struct EarlyEnd {
  std::string message;
  int status = kFailed;
};

// What one task measured.
struct TaskFigures {
  nanoseconds elapsed{0};
  AllocationTotals allocated;
};

// Runs `body` on the calling thread, marked as the running task `name` for the failure handlers
// (RunningTask), and measures it.
TaskFigures runMarked(std::string_view name, const MessageLog* messages,
                      const std::function<void()>& body) {
  TaskFigures figures;
  const Clock::time_point start = Clock::now();
  RunningTask running(name, messages, start);
  const AllocationTotals before = CurrentAllocationTotals();
  body();
  figures.elapsed = Clock::now() - start;
  const AllocationTotals after = CurrentAllocationTotals();
  figures.allocated = {after.allocations - before.allocations, after.bytes - before.bytes};
  return figures;
}

// The white space that an example's output is trimmed of at both ends.
std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::string();
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  lines.push_back(text.substr(begin));
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool outputMatches(const ExampleRow& row, const std::string& got) {
  std::string want = trimmed(row.output);
  return row.unordered ? sortedLines(got) == sortedLines(want) : got == want;
}

template <class Rows>
std::size_t countSelected(const Rows& rows, const Selector& selector) {
  return std::count_if(rows.begin(), rows.end(),
                       [&selector](const auto& row) { return selector.Selects(row.name); });
}

// The loop of a run: decides what runs, runs each task through one path, and tells the
// listeners what happened; it writes nothing itself.
class RunLoop {
 public:
  RunLoop(const Suite& suite, const Options& options, Shard shard, Listener& listeners)
      : suite_(suite),
        options_(options),
        shard_(shard),
        listeners_(listeners),
        tree_(inbox_, treeHooks(),
              {options.shortMode, options.failfast, static_cast<std::int64_t>(options.parallel)}) {}

  // Runs the tests of every processor count and repetition, then the examples; false when one
  // failed.
  Expected<bool> RunTestsAndExamples(const std::vector<std::int64_t>& processors) {
    for (std::int64_t count : processors) {
      SetProcessorCount(count);
      for (std::uint64_t i = 0; i < options_.count && !failFastTripped(); ++i) {
        Expected<Selector> selector = Selector::Compile(options_.run, "-test.run");
        if (!selector.ok()) return Expected<bool>::Failure(selector.error());
        countTasks(selector.value());
        selector_ = &selector.value();
        std::size_t position = 0;
        for (const TestRow& row : suite_.tests) {
          if (failFastTripped()) break;
          if (selector.value().Selects(row.name) && owns(position++)) runTest(row);
        }
        // The repetition's parallel tests.
        if (!tree_.FinishGroup(listeners_)) endForTimeLimit();
        if (tree_.AnyFailed()) testFailed_ = true;
        selector_ = nullptr;
      }
    }
    if (!suite_.examples.empty()) {
      Expected<Selector> selector = Selector::Compile(options_.run, "-test.run");
      if (!selector.ok()) return Expected<bool>::Failure(selector.error());
      countTasks(selector.value());
      std::size_t position = countSelected(suite_.tests, selector.value());
      for (const ExampleRow& row : suite_.examples) {
        if (failFastTripped()) break;
        if (selector.value().Selects(row.name) && owns(position++)) runExample(row);
      }
    }
    if (captureBroken_) return Expected<bool>::Failure(captureBroken_->message);
    return !testFailed_;
  }

  bool RanSomething() const { return ranSomething_; }
  // The shard left out a selected row: a share with nothing to run is no warning.
  bool ShardLeftOut() const { return shardLeftOut_; }

  // Runs the selected benchmarks and their sub-benchmarks; false when one failed.
  Expected<bool> RunBenchmarks(const std::vector<std::int64_t>& processors) {
    if (options_.bench.empty()) return true;
    Expected<Selector> compiled = Selector::Compile(options_.bench, "-test.bench");
    if (!compiled.ok()) return Expected<bool>::Failure(compiled.error());
    const Selector& selector = compiled.value();
    std::vector<const BenchmarkRow*> selected;
    // Benchmarks are numbered for the shards after the tests and examples.
    std::size_t position = tasksBeforeBenchmarks_;
    for (const BenchmarkRow& row : suite_.benchmarks) {
      if (selector.Selects(row.name) && owns(position++)) selected.push_back(&row);
    }
    BenchmarkSettings settings{.benchtime = options_.benchtime,
                               .count = options_.count,
                               .benchmem = options_.benchmem,
                               .processors = processors,
                               .elements = selector.ElementCount(),
                               .locks = &inbox_};
    BenchmarkLoop loop(std::move(settings), benchmarkHooks(selector), listeners_);
    return loop.Run(selected);
  }

  // Starts the time limit of the tests and examples; StopTimeLimit stops it.
  void StartTimeLimit(nanoseconds timeout) {
    limit_.emplace(timeout, FormatDuration(timeout), [this] { inbox_.LimitPassed(); });
  }
  // Stops the time limit; when it has passed meanwhile, ends the program for it.
  void StopTimeLimit() {
    if (!limit_) return;
    limit_->Disarm();
    checkTimeLimit();
    limit_.reset();
  }

  // Delivers what other threads had to tell since the last task.
  void DeliverPending() { inbox_.Deliver(listeners_); }

  // A failure to capture an example's output that leaves the report without its stream.
  const std::optional<EarlyEnd>& CaptureBroken() const { return captureBroken_; }

 private:
  bool failFastTripped() const { return options_.failfast && (testFailed_ || tree_.AnyFailed()); }

  // What the tree of tests needs of the run: sub-tests' names and their selection by the
  // -test.run pattern of the repetition, and the crash path's record of a running test.
  TestTreeHooks treeHooks() {
    return {
        [](std::string_view name) { return ReplaceWhiteSpace(name); },
        [this](std::size_t level, std::string_view element) {
          return selector_ == nullptr || selector_->MatchesLevel(level, element);
        },
        [](std::string_view name, const MessageLog* messages, Clock::time_point start,
           const std::function<void()>& body) {
          RunningTask running(name, messages, start);
          body();
        },
    };
  }

  // Whether the selected row numbered `position` is this shard's (protocol_environment.h).
  bool owns(std::size_t position) {
    if (shard_.Owns(position)) return true;
    shardLeftOut_ = true;
    return false;
  }

  // The same whenever it is counted: the -test.run pattern is the same in every repetition.
  void countTasks(const Selector& selector) {
    tasksBeforeBenchmarks_ =
        countSelected(suite_.tests, selector) + countSelected(suite_.examples, selector);
  }

  // The time limit has passed: the runner's thread records the abort, finishes the listeners and
  // ends the program (TimeLimit::End), whatever the running task is doing.
  [[noreturn]] void endForTimeLimit() {
    tree_.LetGo();
    limit_->End([this] {
      inbox_.Deliver(listeners_);
      const std::string description = limit_->Description();
      if (!running_.empty()) {
        const std::string messages = runningMessages_ != nullptr ? runningMessages_->Text() : "";
        listeners_.RunAborted({description, running_, Clock::now() - runningStart_, messages, {}});
      } else {
        // The tests that run: a top-level test, its sub-tests, the parallel tests beside it.
        const std::vector<TestTree::Running> tests = tree_.RunningTests();
        std::vector<RunningTaskState> more;
        for (std::size_t i = 1; i < tests.size(); ++i) {
          more.push_back({tests[i].name, tests[i].elapsed, tests[i].messages});
        }
        if (tests.empty()) {
          listeners_.RunAborted({description, {}, nanoseconds(0), {}, {}});
        } else {
          listeners_.RunAborted(
              {description, tests[0].name, tests[0].elapsed, tests[0].messages, more});
        }
      }
      listeners_.Finish();
    });
  }

  // Ends the program when the time limit has passed; called between tasks.
  void checkTimeLimit() {
    if (limit_ && inbox_.LimitHasPassed()) endForTimeLimit();
  }

  // The one path of an example or a benchmark call (tests, with their sub-tests, go through the
  // tree, test_run.h, which does the same for each): it runs `body` on a thread of its own,
  // marked as the running task for the failure handlers and the time limit. The
  // runner's thread waits until the task has ended, delivering what the task's threads report
  // meanwhile, or until the time limit passes, which ends the program from here: a task that
  // never ends is reported all the same. `messages` are the ones the failure block shows when
  // the task stops with an unhandled failure (null for no block).
  TaskFigures runTask(std::string_view name, const MessageLog* messages,
                      const std::function<void()>& body) {
    running_ = name;
    runningMessages_ = messages;
    runningStart_ = Clock::now();
    inbox_.TaskStarts();
    TaskFigures figures;
    std::thread task([&] {
      figures = runMarked(name, messages, body);
      inbox_.TaskEnded();
    });
    Clock::time_point waitStart = Clock::now();
    if (inbox_.Await(listeners_) == Inbox::Wake::kLimitPassed) {
      // Never joined: the program ends with the task wherever it is.
      task.detach();
      endForTimeLimit();
    }
    task.join();
    listeners_.TaskAwaited(name, Clock::now() - waitStart);
    running_.clear();
    runningMessages_ = nullptr;
    return figures;
  }

  // A top-level test, on a thread of its own, with its sub-tests; one that pauses (Parallel)
  // ends with the repetition's group.
  void runTest(const TestRow& row) {
    checkTimeLimit();
    ranSomething_ = true;
    listeners_.TaskStarted(TaskKind::kTest, row.name);
    if (!tree_.RunTop(row.name, row.function, listeners_)) endForTimeLimit();
    if (tree_.AnyFailed()) testFailed_ = true;
  }

  void runExample(const ExampleRow& row) {
    if (captureBroken_) return;
    checkTimeLimit();
    ranSomething_ = true;
    listeners_.TaskStarted(TaskKind::kExample, row.name);
    std::string got;
    std::string problem;
    TaskFigures figures;
    // The example's standard output goes to a temporary file for the comparison: a capture that
    // cannot start fails the example, and one whose standard output cannot be given back ends
    // the run, since the report has nowhere to go.
    {
      CapturedOutput captured;
      problem = captured.Problem();
      if (problem.empty()) {
        // A crash writes the example's failure line, with no messages, to the report.
        const MessageLog noMessages;
        const ReportTo reportTo(captured.Saved());
        figures = runTask(row.name, &noMessages, [&] {
          row.function();
          std::fflush(stdout);
        });
        if (std::optional<std::string> reason = captured.Restore()) {
          captureBroken_ = EarlyEnd{std::string("testing: cannot restore standard output after ") +
                                        std::string(row.name) + ": " + *reason,
                                    kOutputFailedStatus};
        }
      }
      got = captured.Text();
    }
    if (captureBroken_) return;
    got = trimmed(got);
    bool passed = problem.empty() && outputMatches(row, got);
    std::string messages;
    if (!problem.empty()) {
      messages = "\t" + problem + "\n";
    } else if (!passed) {
      messages = ExampleMismatch(got, trimmed(row.output));
    }
    if (!passed) testFailed_ = true;
    listeners_.TaskEnded({TaskKind::kExample, row.name, !passed, figures.elapsed, messages});
  }

  // What the benchmark loop needs of the run: the pattern, the tasks and the relay.
  BenchmarkHooks benchmarkHooks(const Selector& selector) {
    return {
        [&selector](std::size_t level, std::string_view element) {
          return selector.MatchesLevel(level, element);
        },
        [](std::string_view name) { return ReplaceWhiteSpace(name); },
        // A benchmark's call, and the crash report's failure block for none.
        [this](std::string_view name, const std::function<void()>& body) {
          const TaskFigures figures = runTask(name, nullptr, body);
          return CallFigures{figures.elapsed, figures.allocated};
        },
        runSubBenchmarkCall,
        [this](std::function<void(Listener&)> event) { inbox_.Relay(std::move(event)); },
    };
  }

  // One call of a sub-benchmark, from its parent's thread: on a thread of its own, marked as the
  // running task for the crash path, as runTask runs a benchmark's.
  static CallFigures runSubBenchmarkCall(std::string_view name, const std::function<void()>& body) {
    TaskFigures figures;
    std::thread task([&] { figures = runMarked(name, nullptr, body); });
    task.join();
    return {figures.elapsed, figures.allocated};
  }

  const Suite& suite_;
  const Options& options_;
  const Shard shard_;
  Listener& listeners_;
  bool testFailed_ = false;
  bool ranSomething_ = false;
  bool shardLeftOut_ = false;
  // The selected tests and examples, which the benchmarks' numbers for the shards follow.
  std::size_t tasksBeforeBenchmarks_ = 0;
  std::optional<EarlyEnd> captureBroken_;
  // The running task, for the time limit's abort.
  std::string running_;
  const MessageLog* runningMessages_ = nullptr;
  Clock::time_point runningStart_;
  // Before the limit, whose thread wakes it: the limit goes first.
  Inbox inbox_;
  std::optional<TimeLimit> limit_;
  // The -test.run pattern of the repetition that runs, for the sub-tests.
  const Selector* selector_ = nullptr;
  TestTree tree_;
};

// The listing of -test.list: matching tests, then benchmarks, then examples, in table order.
// The names, or the pattern's error.
Expected<std::vector<std::string_view>> listedNames(const Suite& suite,
                                                    const std::string& pattern) {
  Expected<Selector> selector = Selector::CompileList(pattern);
  if (!selector.ok()) return Expected<std::vector<std::string_view>>::Failure(selector.error());
  std::vector<std::string_view> names;
  auto list = [&](auto rows) {
    for (const auto& row : rows) {
      if (selector.value().Selects(row.name)) names.push_back(row.name);
    }
  };
  list(suite.tests);
  list(suite.benchmarks);
  list(suite.examples);
  return names;
}

// What the JUnit file calls the program's suite: the import path, else the program's base name.
std::string suiteName(const Suite& suite, std::string_view program) {
  if (!suite.importPath.empty()) return std::string(suite.importPath);
  return std::string(program.substr(program.find_last_of('/') + 1));
}

// `status`, unless the report could not be written: a run whose output failed is no success,
// and ends with the failure's message and status 2.
int checkedReport(int status, const OutputStream& report, OutputStream& errors) {
  if (report.Error() == 0) return status;
  errors.Write(report.FailureMessage() + "\n");
  return kOutputFailedStatus;
}

// The one exit of a run that got as far as its recordings: the listeners finish their files,
// then the premature-exit file goes, and a file that could not be written, like the report, ends
// the run with status 2.
int finish(int status, Listener& listeners, ProtocolFiles& files, const OutputStream& report,
           OutputStream& errors) {
  if (!FinishRun(listeners, files)) status = kOutputFailedStatus;
  return checkedReport(status, report, errors);
}

// The two streams of a run: the report on standard output, its messages on standard error.
struct Streams {
  OutputStream report{STDOUT_FILENO, "the report to standard output"};
  OutputStream errors{STDERR_FILENO, "standard error"};
};

// What the checks let run: the tool's environment, the options with what it sets, and the
// processor counts of -test.cpu.
struct Plan {
  ProtocolEnvironment protocol;
  Options options;
  std::vector<std::int64_t> processors;
};

// The checks of the command line alone: the status to end with, after the message and the usage
// listing, when it asks for no run (-h, an error, -test.parallel below 1).
std::optional<int> checkCommandLine(const CommandLine& line, std::string_view program,
                                    const Options& defaults, OutputStream& errors) {
  if (line.outcome != CommandLine::Outcome::kRun) {
    if (line.outcome == CommandLine::Outcome::kError) errors.Write(line.error + "\n");
    errors.Write(UsageListing(program, defaults));
    return kUsageStatus;
  }
  if (line.options.parallel < 1) {
    errors.Write("testing: -parallel can only be given a positive integer\n");
    errors.Write(UsageListing(program, defaults));
    return kUsageStatus;
  }
  return std::nullopt;
}

// -test.list: the names that match, through the report; no environment is read.
int listNames(const Suite& suite, const Options& options, Streams& streams) {
  Expected<std::vector<std::string_view>> names = listedNames(suite, options.list);
  if (!names.ok()) {
    streams.errors.Write(names.error() + "\n");
    return checkedReport(kFailed, streams.report, streams.errors);
  }
  Report report(streams.report, streams.errors, options.verbose, suite.importPath);
  report.Start();
  report.NamesListed(names.value());
  const int status = report.Finish() ? kPassed : kOutputFailedStatus;
  return checkedReport(status, streams.report, streams.errors);
}

// The checks of the tool's environment and of what the options ask with it: the plan of the
// run, or the status to end with, its message written.
std::variant<Plan, int> checkRun(const CommandLine& line, Streams& streams) {
  Expected<ProtocolEnvironment> protocol = ReadProtocolEnvironment(ProcessEnvironment());
  if (!protocol.ok()) {
    streams.errors.Write(protocol.error() + "\n");
    return checkedReport(kUsageStatus, streams.report, streams.errors);
  }
  Options options = WithProtocolEnvironment(line, protocol.value());
  Expected<std::vector<std::int64_t>> processors =
      ParseProcessorList(options.cpu, ProcessorCount());
  if (!processors.ok()) {
    streams.errors.Write(processors.error() + "\n");
    return kFailed;
  }
  if (!options.coverprofile.empty()) {
    streams.errors.Write(
        "testing: cannot use -test.coverprofile because test binary was not built with coverage "
        "enabled\n");
    return kUsageStatus;
  }
  if (std::optional<std::string> clash = DiagnosticPathClash(options)) {
    streams.errors.Write(*clash + "\n");
    return checkedReport(kUsageStatus, streams.report, streams.errors);
  }
  return Plan{std::move(protocol.value()), std::move(options), std::move(processors.value())};
}

// The listeners of a run, assembled and started as its plan asks: the report, the diagnostic
// files, when the tool asks for them the JUnit file, which the crash path finishes too, and the
// event stream.
class Assembly {
 public:
  Assembly(const Suite& suite, std::string_view program, const Plan& plan, Streams& streams)
      : report_(streams.report, streams.errors, plan.options.verbose, suite.importPath),
        diagnostics_(plan.options, stderr) {
    listeners_.Add(&report_);
    listeners_.Add(&diagnostics_);
    if (!plan.protocol.xmlOutputFile.empty()) {
      // Registered once per process; it does nothing while no file is armed.
      static const bool registered = (AddLastGasp(&WriteJUnitOnCrash), true);
      (void)registered;
      junit_.emplace(plan.protocol.xmlOutputFile, suiteName(suite, program), streams.errors,
                     SharedJUnitDocument());
      listeners_.Add(&*junit_);
    }
    if (!plan.protocol.eventsFile.empty()) {
      static const bool registered = (AddLastGasp(&WriteEventsOnCrash), true);
      (void)registered;
      events_.emplace(plan.protocol.eventsFile, plan.options.verbose, suite.importPath,
                      streams.errors);
      listeners_.Add(&*events_);
    }
    listeners_.Start();
    // A stop from outside (SIGTERM from a tool at its own time limit) leaves the JUnit file, too.
    if (junit_ && junit_->Started()) CatchStopSignals();
  }
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  Listeners& All() { return listeners_; }

 private:
  Report report_;
  Diagnostics diagnostics_;
  std::optional<JUnitFile> junit_;
  std::optional<EventStream> events_;
  Listeners listeners_;
};

// The run itself: the tests and examples, then, when they passed, the benchmarks; then the end,
// through `finish`.
int runPlan(const Suite& suite, const Plan& plan, Listeners& listeners, ProtocolFiles& files,
            Streams& streams) {
  RunLoop loop(suite, plan.options, plan.protocol.shard, listeners);
  if (plan.options.timeout > nanoseconds(0)) loop.StartTimeLimit(plan.options.timeout);
  Expected<bool> passed = loop.RunTestsAndExamples(plan.processors);
  loop.StopTimeLimit();
  if (!passed.ok()) {
    int status = loop.CaptureBroken() ? loop.CaptureBroken()->status : kFailed;
    listeners.RunBroken(passed.error());
    loop.DeliverPending();
    return finish(status, listeners, files, streams.report, streams.errors);
  }
  if (!loop.RanSomething() && plan.options.bench.empty() && !loop.ShardLeftOut()) {
    listeners.NothingToRun();
  }
  if (passed.value()) {
    passed = loop.RunBenchmarks(plan.processors);
    if (!passed.ok()) {
      listeners.RunBroken(passed.error());
      loop.DeliverPending();
      return finish(kFailed, listeners, files, streams.report, streams.errors);
    }
  }
  loop.DeliverPending();
  listeners.RunEnded(passed.value());
  return finish(passed.value() ? kPassed : kFailed, listeners, files, streams.report,
                streams.errors);
}

}  // namespace

// Check, assemble, run.
int Run(const Suite& suite, int argc, const char* const* argv) {
  ClosedDescriptors closed = EnsureStandardDescriptors();
  InstallFailureHandlers();
  Streams streams;
  if (closed.output) streams.report.MarkFailed(EBADF);

  const std::string_view program = argc > 0 ? argv[0] : "test";
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + std::max(argc, 1));
  const Options defaults = DefaultOptions(StartupProcessorCount());
  const CommandLine line = ParseCommandLine(args, defaults);
  if (std::optional<int> status = checkCommandLine(line, program, defaults, streams.errors)) {
    return *status;
  }
  if (!line.options.list.empty()) return listNames(suite, line.options, streams);
  std::variant<Plan, int> checked = checkRun(line, streams);
  if (const int* status = std::get_if<int>(&checked)) return *status;
  const Plan& plan = std::get<Plan>(checked);

  ProtocolFiles protocolFiles(plan.protocol, streams.errors);
  if (std::optional<std::string> problem = protocolFiles.Start()) {
    streams.errors.Write(*problem + "\n");
    return checkedReport(kUsageStatus, streams.report, streams.errors);
  }
  Assembly assembly(suite, program, plan, streams);
  return runPlan(suite, plan, assembly.All(), protocolFiles, streams);
}

void RunAndExit(const Suite& suite, int argc, const char* const* argv) {
  const int status = Run(suite, argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace plist::runner
