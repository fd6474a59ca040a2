// The benchmark loop: the calls, series and passes of the selected benchmarks and of their
// sub-benchmarks, told to the listeners as events. What it needs of the run (the pattern, the
// tasks, the relay of events to the runner's thread) comes in as hooks, so that it can run on a
// fake clock with inline tasks:
//
//   plist::runner::BenchmarkLoop loop(settings, hooks, listeners);
//   bool passed = loop.Run(rows);  // the rows that -test.bench's first element selects
//
// A benchmark is called first with N = 1. One that called BenchmarkContext::Run in that call is a
// parent: its sub-benchmarks ran inside it, each like a benchmark of the table (a first call, then
// a series and a pass per processor count and repetition, or sub-benchmarks of its own), and it
// ends there, with BenchmarkParentEnded, no series and no result line. Element L of -test.bench
// selects the sub-benchmarks of level L (the table's rows are level 0); a benchmark above the
// pattern's last level is called only once, with N = 1, and gets no series (BenchmarkProbed)
// unless it is a parent. Sub-benchmarks run on the thread of their parent's call, so their events
// go to the runner's thread through the relay hook; the top level's come from the runner's thread.
#ifndef PLIST_RUNNER_CORE_BENCHMARK_LOOP_H_
#define PLIST_RUNNER_CORE_BENCHMARK_LOOP_H_

#include <plist/runner/context.h>
#include <plist/runner/runner.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/core/allocation_counter.h"
#include "runner/core/events.h"

namespace plist::runner {

// What runs the sub-benchmarks of one call of a benchmark (BenchmarkContext::Run).
class SubBenchmarkHost {
 public:
  // Runs `function` as the sub-benchmark `name` of the call's benchmark; whether it passed.
  virtual bool Run(std::string_view name, std::function<void(BenchmarkContext&)> function) = 0;

 protected:
  ~SubBenchmarkHost() = default;
};

// The whole call's time and allocations, set-up included, as the task that ran it measured them.
struct CallFigures {
  std::chrono::nanoseconds elapsed{0};
  AllocationTotals allocated;
};

struct BenchmarkSettings {
  std::chrono::nanoseconds benchtime{std::chrono::seconds(1)};  // the budget of a series
  std::uint64_t count = 1;                                      // passes per processor count
  bool benchmem = false;
  std::vector<std::int64_t> processors = {1};  // -test.cpu's list, never empty
  std::size_t elements = 1;  // the elements of the -test.bench pattern, at least 1
  // The contexts' timer (BenchmarkContext::Clock); null for the steady clock.
  BenchmarkContext::Clock clock = nullptr;
  // Hears of the waits for the contexts' locks; null for none.
  LockObserver* locks = nullptr;
};

struct BenchmarkHooks {
  using Task = std::function<CallFigures(std::string_view name, const std::function<void()>& body)>;
  // Whether element `level` of the pattern selects a sub-benchmark's own `element` of its name.
  std::function<bool(std::size_t level, std::string_view element)> selects;
  // The element that a name given to Run makes (white space as "_").
  std::function<std::string(std::string_view name)> element;
  // Runs `body`, one call of the benchmark `name`, as a task and returns once it has ended: a
  // top-level benchmark's from the runner's thread, a sub-benchmark's from its parent's.
  Task runCall;
  Task runSubCall;
  // From a task's thread: hands `event` to the runner's thread, and returns once it has been
  // delivered to the listeners.
  std::function<void(std::function<void(Listener&)> event)> relay;
};

class BenchmarkLoop {
 public:
  BenchmarkLoop(BenchmarkSettings settings, BenchmarkHooks hooks, Listener& listeners);

  // Runs `rows`, in order, from the runner's thread; false when one of them, or one of their
  // sub-benchmarks, failed. With a one-element pattern the column starts as wide as the rows'
  // names need (BenchmarksStarted); a longer sub-benchmark's name widens it when it comes.
  bool Run(std::span<const BenchmarkRow* const> rows);

 private:
  struct Node;
  class Children;

  // Runs a benchmark or a sub-benchmark as its level in the pattern asks.
  bool runNode(const Node& node);
  // Calls once; a parent's sub-benchmarks run inside.
  bool probe(const Node& node);
  // Calls once, then the series of every pass; a parent's sub-benchmarks instead.
  bool runBenchmark(const Node& node);
  bool parentEnded(const Node& node, BenchmarkContext& context, const Children& children);
  // One call with N = n. The listeners hear of the whole call, set-up included (the JUnit file's
  // time, the diagnostic files); the series and the result line go on what the context's timer
  // measured, which this returns. `children` hosts the call's Run, if any.
  CallFigures call(const Node& node, BenchmarkContext& context, std::int64_t n,
                   SubBenchmarkHost* children);
  void widen(const Node& node);
  // Delivers `event`: at once on the runner's thread, through the relay from a task's.
  void emit(const Node& node, const std::function<void(Listener&)>& event);

  const BenchmarkSettings settings_;
  const BenchmarkHooks hooks_;
  Listener& listeners_;
  std::int64_t topCount_ = 1;
  std::size_t width_ = 0;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_BENCHMARK_LOOP_H_
