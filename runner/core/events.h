// The events of a run, and the listeners that render them.
//
// The runner's loop decides what runs and emits one event for each thing that happens; what a
// user sees is made by listeners: the report on standard output, the diagnostic files, the JUnit
// file. A listener renders, it never decides: the verdicts, times and names come with the event.
//
// Events come from the runner's own thread, one at a time, in the order they happen: what other
// threads have to tell (a test's threads that waited for its context's lock, the sub-tests and
// parallel tests on threads of their own, the time limit) is handed to the runner's thread, which
// delivers it. A listener therefore needs no lock of its
// own, however many threads a test runs. Every event has an empty default, so a listener
// overrides only what it renders.
//
// Every line that a run writes about itself comes from a listener, the listing and the warnings
// too; only the checks of the command line and the environment, before any listener exists, and
// the crash path write on their own. A run's listeners see, in this order: Start, then either
// NamesListed alone (-test.list) or the run's events, RunEnded, RunBroken or RunAborted last,
// then Finish.
#ifndef PLIST_RUNNER_CORE_EVENTS_H_
#define PLIST_RUNNER_CORE_EVENTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <plist/runner/context.h>

#include "runner/core/allocation_counter.h"
#include "runner/core/bench_math.h"

namespace plist::runner {

// Observes waits on the runner's locks, for the blocking and contention profiles. Called on the
// thread that waited, so an implementation is thread-safe; the runner's hands the waits on to
// the listeners (Listener::LockWaited) on its own thread.
class LockObserver {
 public:
  virtual ~LockObserver() = default;
  // A thread waited `waited` for the lock named `lock`; `contended` when it was held by another.
  virtual void LockWaited(std::string_view lock, std::chrono::nanoseconds waited,
                          bool contended) = 0;
};

// What a task runs: a test function, an example, or one call of a benchmark function.
enum class TaskKind { kTest, kExample, kBenchmark };

// A test or an example has ended.
struct TaskEnd {
  TaskKind kind = TaskKind::kTest;
  std::string_view name;
  bool failed = false;
  std::chrono::nanoseconds elapsed{0};
  // The decorated messages of a test; for a failed example, the "got:"/"want:" text.
  std::string_view messages;
  // A test that skipped itself and did not fail: no failure, and no pass either.
  bool skipped = false;
  // A sub-test's: the full name of the test that ran it (empty for a top-level one), and how
  // far its parent's messages had come when it ended, in bytes: its block goes there among them.
  std::string_view parent{};
  std::size_t parentOffset = 0;
};

// One call of a benchmark function has ended.
struct CallEnd {
  std::string_view name;  // the table name; a sub-benchmark's full name ("BenchmarkA/small")
  std::int64_t n = 1;
  // The whole call's time and allocations, its set-up with the timer stopped included; the
  // result line's figures are the timer's.
  std::chrono::nanoseconds elapsed{0};
  AllocationTotals allocated;
};

// A benchmark's only call has ended: under a -test.bench pattern of several elements a
// benchmark that the first element selects is called once, with N = 1, and no series follows.
struct ProbeEnd {
  std::string_view name;  // the table name, or a sub-benchmark's full name
  bool failed = false;
  std::string_view messages;
};

// A benchmark's first call, with N = 1, has failed: no series follows.
struct FirstCallFailure {
  std::string_view name;  // the table name, or a sub-benchmark's full name
  std::string_view messages;
};

// A benchmark that ran sub-benchmarks (BenchmarkContext::Run) in its only call, with N = 1, has
// ended: its own verdict and messages. Its sub-benchmarks, which ran inside that call, told of
// their own calls and passes between its BenchmarkCallStarted and BenchmarkCallEnded.
struct ParentEnd {
  std::string_view name;  // the table name, or a sub-benchmark's full name
  bool failed = false;    // its own failure (Error in its body), not its sub-benchmarks'
  std::string_view messages;
};

// A task that runs while the run is being stopped: its name, its time so far and its decorated
// messages so far.
struct RunningTaskState {
  std::string_view name;
  std::chrono::nanoseconds elapsed{0};
  std::string_view messages;
};

// The run is being stopped before its end, by the time limit.
struct RunAbort {
  std::string_view description;  // the failure text
  // The task that was running (empty for none; the first of them to start), its time so far and
  // its decorated messages so far.
  std::string_view running;
  std::chrono::nanoseconds elapsed{0};
  std::string_view messages;
  // The others that were running too, in the order they started: the sub-tests of `running`,
  // and the parallel tests beside it.
  std::span<const RunningTaskState> more{};
};

// A pass of a benchmark (one processor count, one repetition) has ended.
struct PassEnd {
  std::string_view name;  // the name for the pass's processor count
  bool failed = false;
  std::int64_t n = 1;                          // the last call's N
  std::chrono::nanoseconds elapsed{0};         // the last call's time, as its timer measured it
  std::optional<MemoryFigures> memory;         // with -test.benchmem or ReportAllocs
  std::string_view messages;                   // every message of the pass, untrimmed
  std::int64_t bytesPerIteration = 0;          // the last call's SetBytes; 0 for none
  std::span<const BenchmarkMetric> metrics{};  // the last call's own figures
};

class Listener {
 public:
  virtual ~Listener() = default;

  // Makes what the listener keeps for the run (a file, a recording), before any other event.
  // False, after a message on standard error, when it could not: the run goes on without this
  // listener, which gets no further event, Finish neither.
  virtual bool Start() { return true; }

  // -test.list: the names that match its pattern, in the listing's order. No other event but
  // Start and Finish comes in a listing.
  virtual void NamesListed(const std::vector<std::string_view>& /*names*/) {}

  // A test or example starts; a sub-test too, under its full name ("TestA/first").
  virtual void TaskStarted(TaskKind, std::string_view /*name*/) {}
  virtual void TaskEnded(const TaskEnd&) {}
  // A parallel test pauses until the sequential part of its group has ended, and resumes.
  virtual void TaskPaused(std::string_view /*name*/) {}
  virtual void TaskResumed(std::string_view /*name*/) {}

  virtual void BenchmarkCallStarted(std::string_view /*name*/, std::int64_t /*n*/) {}
  virtual void BenchmarkCallEnded(const CallEnd&) {}
  // A benchmark ended after one call: its only call (a probe), or a first call that failed.
  virtual void BenchmarkProbed(const ProbeEnd&) {}
  virtual void BenchmarkFirstCallFailed(const FirstCallFailure&) {}
  // A benchmark that ran sub-benchmarks has ended.
  virtual void BenchmarkParentEnded(const ParentEnd&) {}
  // A benchmark's first call passed: its passes follow, the first of them continuing from it.
  virtual void BenchmarkSeriesStarted(std::string_view /*name*/) {}
  // The benchmarks' passes begin; names are written in a column this wide.
  virtual void BenchmarksStarted(std::size_t /*columnWidth*/) {}
  // A sub-benchmark whose name is longer than the column is about to run its passes: from now on
  // names are written in a column this wide. (Under a -test.bench pattern of several elements
  // the column starts at 0, without BenchmarksStarted.)
  virtual void BenchmarkColumnWidened(std::size_t /*columnWidth*/) {}
  virtual void BenchmarkPassStarted(std::string_view /*name*/) {}
  virtual void BenchmarkPassEnded(const PassEnd&) {}

  // The runner waited `waited` for the task that runs `name` to end.
  virtual void TaskAwaited(std::string_view /*name*/, std::chrono::nanoseconds /*waited*/) {}
  // A thread of the running task waited `waited` for the lock named `lock`; `contended` when it
  // was held by another.
  virtual void LockWaited(std::string_view /*lock*/, std::chrono::nanoseconds /*waited*/,
                          bool /*contended*/) {}

  // The tests and examples are over and none of them ran (nor did the shard leave one out), and
  // no benchmark is asked for: the run selected nothing.
  virtual void NothingToRun() {}
  // The loop cannot go on (a pattern that does not compile, an example's output that could not
  // be captured): `message` says why, for standard error. The waits still pending (TaskAwaited,
  // LockWaited) may follow, then Finish; RunEnded does not.
  virtual void RunBroken(std::string_view /*message*/) {}
  // The run has ended with every task run: `passed` decides the report's last line.
  virtual void RunEnded(bool /*passed*/) {}
  // The run is being stopped before its end, by the time limit. Finish follows.
  virtual void RunAborted(const RunAbort&) {}

  // Writes and closes what is due at the end. False, after a message on standard error, when
  // something could not be written: the run then ends with status 2. Called once, at the exit.
  virtual bool Finish() { return true; }
};

// Hands every event to each listener in turn, in the order they were added.
class Listeners final : public Listener {
 public:
  void Add(Listener* listener) { listeners_.push_back(listener); }

  // Starts every listener, in order, and keeps those that started: one that did not gets no
  // further event. True when every one started.
  bool Start() override {
    bool all = true;
    std::erase_if(listeners_, [&](Listener* l) {
      const bool started = l->Start();
      all = all && started;
      return !started;
    });
    return all;
  }
  void NamesListed(const std::vector<std::string_view>& names) override {
    for (Listener* l : listeners_) l->NamesListed(names);
  }
  void TaskStarted(TaskKind kind, std::string_view name) override {
    for (Listener* l : listeners_) l->TaskStarted(kind, name);
  }
  void TaskEnded(const TaskEnd& end) override {
    for (Listener* l : listeners_) l->TaskEnded(end);
  }
  void TaskPaused(std::string_view name) override {
    for (Listener* l : listeners_) l->TaskPaused(name);
  }
  void TaskResumed(std::string_view name) override {
    for (Listener* l : listeners_) l->TaskResumed(name);
  }
  void BenchmarkCallStarted(std::string_view name, std::int64_t n) override {
    for (Listener* l : listeners_) l->BenchmarkCallStarted(name, n);
  }
  void BenchmarkCallEnded(const CallEnd& end) override {
    for (Listener* l : listeners_) l->BenchmarkCallEnded(end);
  }
  void BenchmarkProbed(const ProbeEnd& end) override {
    for (Listener* l : listeners_) l->BenchmarkProbed(end);
  }
  void BenchmarkFirstCallFailed(const FirstCallFailure& failure) override {
    for (Listener* l : listeners_) l->BenchmarkFirstCallFailed(failure);
  }
  void BenchmarkParentEnded(const ParentEnd& end) override {
    for (Listener* l : listeners_) l->BenchmarkParentEnded(end);
  }
  void BenchmarkSeriesStarted(std::string_view name) override {
    for (Listener* l : listeners_) l->BenchmarkSeriesStarted(name);
  }
  void BenchmarksStarted(std::size_t columnWidth) override {
    for (Listener* l : listeners_) l->BenchmarksStarted(columnWidth);
  }
  void BenchmarkColumnWidened(std::size_t columnWidth) override {
    for (Listener* l : listeners_) l->BenchmarkColumnWidened(columnWidth);
  }
  void BenchmarkPassStarted(std::string_view name) override {
    for (Listener* l : listeners_) l->BenchmarkPassStarted(name);
  }
  void BenchmarkPassEnded(const PassEnd& end) override {
    for (Listener* l : listeners_) l->BenchmarkPassEnded(end);
  }
  void TaskAwaited(std::string_view name, std::chrono::nanoseconds waited) override {
    for (Listener* l : listeners_) l->TaskAwaited(name, waited);
  }
  void LockWaited(std::string_view lock, std::chrono::nanoseconds waited, bool contended) override {
    for (Listener* l : listeners_) l->LockWaited(lock, waited, contended);
  }
  void NothingToRun() override {
    for (Listener* l : listeners_) l->NothingToRun();
  }
  void RunBroken(std::string_view message) override {
    for (Listener* l : listeners_) l->RunBroken(message);
  }
  void RunEnded(bool passed) override {
    for (Listener* l : listeners_) l->RunEnded(passed);
  }
  void RunAborted(const RunAbort& abort) override {
    for (Listener* l : listeners_) l->RunAborted(abort);
  }
  // Finishes every listener, also after one has failed.
  bool Finish() override {
    bool ok = true;
    for (Listener* l : listeners_) ok = l->Finish() && ok;
    return ok;
  }

 private:
  std::vector<Listener*> listeners_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_EVENTS_H_
