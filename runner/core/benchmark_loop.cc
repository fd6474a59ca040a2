/*
 * Calls a benchmark once with N = 1 and decides from that call what follows. runNode picks probe
 * or runBenchmark by level; both give the call a Children host, through which a sub-benchmark
 * re-enters runNode while its parent's call is still running. Unless that host was used or the
 * call failed, runBenchmark goes on to the passes, feeding each measured time into the next count.
 * The whole tree of runs shares topCount_ and width_, and results reach the listeners through
 * emit.
 */
#include "runner/core/benchmark_loop.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "runner/core/bench_math.h"
#include "runner/core/processors.h"

namespace plist::runner {

// A benchmark of the table or a sub-benchmark.
struct BenchmarkLoop::Node {
  std::string name;  // the full name
  std::function<void(BenchmarkContext&)> function;
  std::size_t level = 0;  // 0 for the table's rows
  bool top = true;        // runs from the runner's thread
};

// The sub-benchmarks of one call: their names so far, and whether one ran or failed.
class BenchmarkLoop::Children final : public SubBenchmarkHost {
 public:
  Children(BenchmarkLoop& loop, const Node& parent) : loop_(loop), parent_(parent) {}

  bool Run(std::string_view name, std::function<void(BenchmarkContext&)> function) override {
    // Set before the pattern is asked, so a benchmark whose sub-benchmarks are all left out still
    // counts as a parent and gets no series.
    called_ = true;
    // The name is made unique before selection, so an unselected sub-benchmark also uses up its
    // name and the numbering does not shift with the pattern.
    const std::string element = unique(loop_.hooks_.element(name));
    const std::size_t level = parent_.level + 1;
    if (!loop_.hooks_.selects(level, element)) return true;
    const Node node{parent_.name + "/" + element, std::move(function), level, false};
    const bool passed = loop_.runNode(node);
    if (!passed) failed_ = true;
    return passed;
  }

  // The call made its benchmark a parent.
  bool Called() const { return called_; }
  bool Failed() const { return failed_; }

 private:
  // `element`, or the first of element#01, element#02, ... that is still free.
  std::string unique(const std::string& element) {
    // next refers into the map, so the search resumes where the last one for this element ended.
    // Names given as a#01, a, a come out as a#01, a, a#02, because a#01 is already in used_.
    for (int& next = next_[element];; ++next) {
      std::string name = element;
      if (next > 0) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "#%02d", next);
        name += suffix;
      }
      if (used_.insert(name).second) {
        ++next;
        return name;
      }
    }
  }

  BenchmarkLoop& loop_;
  const Node& parent_;
  bool called_ = false;
  bool failed_ = false;
  std::set<std::string> used_;
  std::map<std::string, int> next_;
};

BenchmarkLoop::BenchmarkLoop(BenchmarkSettings settings, BenchmarkHooks hooks, Listener& listeners)
    : settings_(std::move(settings)), hooks_(std::move(hooks)), listeners_(listeners) {}

bool BenchmarkLoop::Run(std::span<const BenchmarkRow* const> rows) {
  topCount_ = 1;
  for (std::int64_t count : settings_.processors) topCount_ = std::max(topCount_, count);
  // With more elements the table's rows run no series, so width_ stays 0 until widen meets the
  // first benchmark that does.
  if (settings_.elements <= 1) {
    std::vector<std::string_view> names;
    for (const BenchmarkRow* row : rows) names.push_back(row->name);
    width_ = ColumnWidth(names, topCount_);
    listeners_.BenchmarksStarted(width_);
  }
  bool passed = true;
  for (const BenchmarkRow* row : rows) {
    // runNode stands left of && so that a failed row does not keep the later ones from running.
    passed = runNode({std::string(row->name), row->function, 0, true}) && passed;
  }
  return passed;
}

bool BenchmarkLoop::runNode(const Node& node) {
  // With two elements, level 0 is probed (1 < 2) and level 1 runs in full (2 < 2 is false).
  return node.level + 1 < settings_.elements ? probe(node) : runBenchmark(node);
}

void BenchmarkLoop::emit(const Node& node, const std::function<void(Listener&)>& event) {
  if (node.top) {
    event(listeners_);
  } else {
    // The events capture their caller's locals by reference, which works only because relay
    // returns after delivery.
    hooks_.relay(event);
  }
}

CallFigures BenchmarkLoop::call(const Node& node, BenchmarkContext& context, std::int64_t n,
                                SubBenchmarkHost* children) {
  context.SetN(n);
  context.ObserveLocks(settings_.locks);
  emit(node, [&](Listener& l) { l.BenchmarkCallStarted(node.name, n); });
  context.HostSubBenchmarks(children);
  const BenchmarkHooks::Task& task = node.top ? hooks_.runCall : hooks_.runSubCall;
  const CallFigures whole = task(node.name, [&] {
    context.BeginCall();
    node.function(context);
    context.EndCall();
  });
  // The host lives on the caller's stack, so the context must not keep it beyond the call.
  context.HostSubBenchmarks(nullptr);
  emit(node, [&](Listener& l) {
    l.BenchmarkCallEnded({node.name, n, whole.elapsed, whole.allocated});
  });
  const TimerReading measured = context.Measured();
  return {measured.time, {measured.allocations, measured.bytes}};
}

bool BenchmarkLoop::parentEnded(const Node& node, BenchmarkContext& context,
                                const Children& children) {
  const bool failed = context.Failed();
  const std::string messages = context.TakeMessages();
  emit(node, [&](Listener& l) { l.BenchmarkParentEnded({node.name, failed, messages}); });
  // The event carries the parent's own failure; a sub-benchmark's failure is added only to the
  // return value, which makes the whole run fail.
  return !failed && !children.Failed();
}

bool BenchmarkLoop::probe(const Node& node) {
  BenchmarkContext context(node.name, settings_.clock);
  Children children(*this, node);
  call(node, context, 1, &children);
  if (children.Called()) return parentEnded(node, context, children);
  const bool failed = context.Failed();
  const std::string messages = context.TakeMessages();
  emit(node, [&](Listener& l) { l.BenchmarkProbed({node.name, failed, messages}); });
  return !failed;
}

void BenchmarkLoop::widen(const Node& node) {
  const std::string_view name = node.name;
  const std::size_t width = ColumnWidth(std::span(&name, 1), topCount_);
  if (width <= width_) return;
  width_ = width;
  emit(node, [width](Listener& l) { l.BenchmarkColumnWidened(width); });
}

bool BenchmarkLoop::runBenchmark(const Node& node) {
  auto context = std::make_unique<BenchmarkContext>(node.name, settings_.clock);
  CallFigures last;
  {
    Children children(*this, node);
    last = call(node, *context, 1, &children);
    if (children.Called()) return parentEnded(node, *context, children);
  }
  if (context->Failed()) {
    const std::string messages = context->TakeMessages();
    emit(node, [&](Listener& l) { l.BenchmarkFirstCallFailed({node.name, messages}); });
    return false;
  }
  emit(node, [&](Listener& l) { l.BenchmarkSeriesStarted(node.name); });
  widen(node);
  bool passed = true;
  bool firstPass = true;
  for (std::int64_t count : settings_.processors) {
    for (std::uint64_t i = 0; i < settings_.count; ++i) {
      SetProcessorCount(count);
      const std::string name = BenchmarkName(node.name, count);
      emit(node, [&](Listener& l) { l.BenchmarkPassStarted(name); });
      // The first pass reuses the call above as its N = 1 try; later ones start with a fresh
      // context so that failures and messages do not carry over.
      if (!firstPass) {
        context = std::make_unique<BenchmarkContext>(node.name, settings_.clock);
        last = call(node, *context, 1, nullptr);
      }
      firstPass = false;
      std::int64_t n = 1;
      // At 1000 ns per iteration and a budget of 1 s, n goes 1, 100, 10000, 1000000; that last
      // call takes the full second and ends the series.
      while (ContinueSeries(context->Failed(), n, last.elapsed, settings_.benchtime)) {
        n = NextIterations(settings_.benchtime, n, last.elapsed);
        last = call(node, *context, n, nullptr);
      }
      const std::string messages = context->TakeMessages();
      const bool failed = context->Failed();
      std::optional<MemoryFigures> memory;
      if (settings_.benchmem || context->ReportsAllocs()) {
        memory = MemoryFigures{last.allocated.bytes, last.allocated.allocations};
      }
      emit(node, [&](Listener& l) {
        l.BenchmarkPassEnded({name, failed, n, last.elapsed, memory, messages, context->Bytes(),
                              context->Metrics()});
      });
      if (failed) passed = false;
    }
  }
  return passed;
}

}  // namespace plist::runner
