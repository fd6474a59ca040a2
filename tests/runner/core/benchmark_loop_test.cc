#include "runner/core/benchmark_loop.h"

#include <plist/runner/context.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/command_line/pattern.h"
#include "runner/core/inbox.h"
#include "runner/core/processors.h"

namespace plist::runner {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The fake clock of the contexts' timers: the benchmarks below move it by hand.
TimerReading fakeNow;
TimerReading readFakeClock() { return fakeNow; }

// Each iteration costs 500 ns on the fake clock, and nothing else does.
void costly(BenchmarkContext& b) { fakeNow.time += 500ns * b.N(); }

// Notes the events of the kinds it keeps as lines, "~" before one that came through the relay.
class Recorder final : public Listener {
 public:
  explicit Recorder(std::set<std::string> kinds) : kinds_(std::move(kinds)) {}

  void BenchmarksStarted(std::size_t width) override { note("width", std::to_string(width)); }
  void BenchmarkColumnWidened(std::size_t width) override { note("widen", std::to_string(width)); }
  void BenchmarkCallStarted(std::string_view name, std::int64_t n) override {
    note("call", std::string(name) + " " + std::to_string(n));
  }
  void BenchmarkProbed(const ProbeEnd& end) override {
    note("probe", std::string(end.name) + verdict(end.failed));
  }
  void BenchmarkFirstCallFailed(const FirstCallFailure& failure) override {
    note("first", std::string(failure.name) + " failed");
  }
  void BenchmarkParentEnded(const ParentEnd& end) override {
    note("parent", std::string(end.name) + verdict(end.failed) + messages(end.messages));
  }
  void BenchmarkSeriesStarted(std::string_view name) override { note("series", std::string(name)); }
  void BenchmarkPassStarted(std::string_view name) override { note("pass", std::string(name)); }
  void BenchmarkPassEnded(const PassEnd& end) override {
    note("end", std::string(end.name) + verdict(end.failed) + messages(end.messages));
  }

  bool relayed = false;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;

 private:
  static std::string verdict(bool failed) { return failed ? " failed" : ""; }
  // The messages' texts, without their decoration: "[one|two]".
  static std::string messages(std::string_view decorated) {
    if (decorated.empty()) return "";
    std::string texts;
    for (std::size_t begin = 0; begin < decorated.size();) {
      const std::size_t end = decorated.find('\n', begin);
      const std::string_view line = decorated.substr(begin, end - begin);
      texts += (texts.empty() ? "" : "|") + std::string(line.substr(line.find(": ") + 2));
      begin = end == std::string_view::npos ? decorated.size() : end + 1;
    }
    return " [" + texts + "]";
  }
  void note(const std::string& kind, const std::string& what) {
    threads.push_back(std::this_thread::get_id());
    if (kinds_.contains(kind)) events.push_back((relayed ? "~" : "") + kind + " " + what);
  }

  const std::set<std::string> kinds_;
};

const std::set<std::string> kEnds = {"probe", "first", "parent", "end"};

// The hooks of a run of `selector`'s pattern, with these tasks and this relay.
BenchmarkHooks hooksOf(const Selector& selector, BenchmarkHooks::Task call,
                       BenchmarkHooks::Task subCall,
                       std::function<void(std::function<void(Listener&)>)> relay) {
  return {[&selector](std::size_t level, std::string_view element) {
            return selector.MatchesLevel(level, element);
          },
          ReplaceWhiteSpace, std::move(call), std::move(subCall), std::move(relay)};
}

struct LoopRun {
  bool passed = false;
  std::vector<std::string> events;
};

// Runs the rows of `table` that `pattern` selects with inline tasks on the fake clock.
LoopRun runLoop(const std::vector<BenchmarkRow>& table, const std::string& pattern,
                const std::set<std::string>& kinds = kEnds,
                std::vector<std::int64_t> processors = {1}) {
  Expected<Selector> selector = Selector::Compile(pattern, "-test.bench");
  EXPECT_TRUE(selector.ok()) << pattern;
  if (!selector.ok()) return {};
  std::vector<const BenchmarkRow*> rows;
  for (const BenchmarkRow& row : table) {
    if (selector.value().Selects(row.name)) rows.push_back(&row);
  }
  Recorder recorder(kinds);
  const BenchmarkHooks::Task inlineTask = [](std::string_view, const std::function<void()>& body) {
    body();
    return CallFigures{};
  };
  BenchmarkHooks hooks = hooksOf(selector.value(), inlineTask, inlineTask, [&recorder](auto event) {
    recorder.relayed = true;
    event(recorder);
    recorder.relayed = false;
  });
  BenchmarkSettings settings{.processors = std::move(processors),
                             .elements = selector.value().ElementCount(),
                             .clock = readFakeClock};
  BenchmarkLoop loop(std::move(settings), std::move(hooks), recorder);
  LoopRun run{loop.Run(rows), recorder.events};
  SetProcessorCount(StartupProcessorCount());
  return run;
}

void BenchmarkP(BenchmarkContext& b) {
  b.Run("small", costly);
  b.Run("large", costly);
}
void BenchmarkQ(BenchmarkContext& b) { costly(b); }
void BenchmarkN(BenchmarkContext& b) {
  b.Run("outer", [](BenchmarkContext& outer) { outer.Run("inner", costly); });
}
const std::vector<BenchmarkRow> kTable = {
    {"BenchmarkP", BenchmarkP}, {"BenchmarkQ", BenchmarkQ}, {"BenchmarkN", BenchmarkN}};

struct SelectionCase {
  std::string pattern;
  std::vector<std::string> events;
};

// Element L of the pattern selects level L; a benchmark above the last level is called once
// (probe) unless it has sub-benchmarks; every sub-benchmark below the last level runs.
TEST(BenchmarkLoopTest, ThePatternSelectsLevelByLevel) {
  const std::vector<SelectionCase> cases = {
      {"P", {"~end BenchmarkP/small", "~end BenchmarkP/large", "parent BenchmarkP"}},
      {"P/small", {"~end BenchmarkP/small", "parent BenchmarkP"}},
      {"P/^l", {"~end BenchmarkP/large", "parent BenchmarkP"}},
      {"P/none", {"parent BenchmarkP"}},
      {"P/small/x", {"~probe BenchmarkP/small", "parent BenchmarkP"}},
      {"P|Q",
       {"~end BenchmarkP/small", "~end BenchmarkP/large", "parent BenchmarkP", "end BenchmarkQ"}},
      {"Q/x", {"probe BenchmarkQ"}},
      {"./large",
       {"~end BenchmarkP/large", "parent BenchmarkP", "probe BenchmarkQ", "parent BenchmarkN"}},
      {"N", {"~end BenchmarkN/outer/inner", "~parent BenchmarkN/outer", "parent BenchmarkN"}},
      {"N/outer", {"~end BenchmarkN/outer/inner", "~parent BenchmarkN/outer", "parent BenchmarkN"}},
      {"N/outer/inner",
       {"~end BenchmarkN/outer/inner", "~parent BenchmarkN/outer", "parent BenchmarkN"}},
      {"N/outer/x", {"~parent BenchmarkN/outer", "parent BenchmarkN"}},
      {"N/inner", {"parent BenchmarkN"}},
  };
  for (const SelectionCase& c : cases) {
    const LoopRun run = runLoop(kTable, c.pattern);
    EXPECT_TRUE(run.passed) << c.pattern;
    EXPECT_EQ(run.events, c.events) << c.pattern;
  }
}

// The names that BenchmarkNames gives Run, one after another.
std::vector<std::string> givenNames;
void BenchmarkNames(BenchmarkContext& b) {
  for (const std::string& name : givenNames) b.Run(name, costly);
}

TEST(BenchmarkLoopTest, NamesReplaceWhiteSpaceAndNumberARepeatedName) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"a b", "a\tb", "a_b"}, {"a_b", "a_b#01", "a_b#02"}},
      {{"x", "y", "x"}, {"x", "y", "x#01"}},
      // A name given as a repeat's is taken: the repeat gets the next free number.
      {{"x#01", "x", "x"}, {"x#01", "x", "x#02"}},
      {{"x", "x#01", "x"}, {"x", "x#01", "x#02"}},
  };
  for (const auto& [given, names] : cases) {
    givenNames = given;
    const LoopRun run = runLoop({{"BenchmarkNames", BenchmarkNames}}, "Names");
    std::vector<std::string> want;
    for (const std::string& name : names) want.push_back("~end BenchmarkNames/" + name);
    want.push_back("parent BenchmarkNames");
    EXPECT_EQ(run.events, want) << given.front();
  }
  // A repeated name is selected by its number.
  givenNames = {"x", "x"};
  EXPECT_EQ(runLoop({{"BenchmarkNames", BenchmarkNames}}, "Names/#01").events,
            (std::vector<std::string>{"~end BenchmarkNames/x#01", "parent BenchmarkNames"}));
}

struct ColumnCase {
  std::string pattern;
  std::vector<std::int64_t> processors;
  std::vector<std::string> events;
};

// The column starts as wide as the selected rows need and widens when a longer name is about to
// show, before its first name column: once per longer name.
TEST(BenchmarkLoopTest, TheColumnWidensForALongerSubBenchmarkName) {
  const std::set<std::string> kinds = {"width", "widen", "series", "pass"};
  const std::vector<ColumnCase> cases = {
      {"P|Q",
       {1, 8},
       {"width 15", "~series BenchmarkP/small", "~widen 21", "~pass BenchmarkP/small",
        "~pass BenchmarkP/small-8", "~series BenchmarkP/large", "~pass BenchmarkP/large",
        "~pass BenchmarkP/large-8", "series BenchmarkQ", "pass BenchmarkQ", "pass BenchmarkQ-8"}},
      // Under several elements the column starts at nothing.
      {"P/large", {1}, {"~series BenchmarkP/large", "~widen 17", "~pass BenchmarkP/large"}},
      {"N",
       {2},
       {"width 15", "~series BenchmarkN/outer/inner", "~widen 27",
        "~pass BenchmarkN/outer/inner-2"}},
  };
  for (const ColumnCase& c : cases) {
    EXPECT_EQ(runLoop(kTable, c.pattern, kinds, c.processors).events, c.events) << c.pattern;
  }
}

// A parent spends 20 ms of its own before its sub-benchmark runs; the sub-benchmark's series
// goes on its own measured time, from a call with N = 1, as a benchmark of the table does, and
// each pass after the first starts again from N = 1.
void BenchmarkSlowParent(BenchmarkContext& b) {
  fakeNow.time += 20ms;
  b.Run("sub", costly);
}

TEST(BenchmarkLoopTest, ASubBenchmarkFollowsTheSeriesRuleOnItsOwnTime) {
  const std::vector<std::string> series = {
      "~call BenchmarkSlowParent/sub 1", "~call BenchmarkSlowParent/sub 100",
      "~call BenchmarkSlowParent/sub 10000", "~call BenchmarkSlowParent/sub 1000000",
      "~call BenchmarkSlowParent/sub 3000000"};
  std::vector<std::string> want = {"call BenchmarkSlowParent 1"};
  want.insert(want.end(), series.begin(), series.end());
  want.push_back("~end BenchmarkSlowParent/sub");
  want.insert(want.end(), series.begin(), series.end());
  want.push_back("~end BenchmarkSlowParent/sub-2");
  want.push_back("parent BenchmarkSlowParent");
  EXPECT_EQ(runLoop({{"BenchmarkSlowParent", BenchmarkSlowParent}}, "SlowParent",
                    {"call", "end", "parent"}, {1, 2})
                .events,
            want);
}

// What each parent saw Run return.
void BenchmarkFailingSubs(BenchmarkContext& b) {
  b.Log("first", b.Run("first", [](BenchmarkContext& s) { s.Error("no"); }));
  b.Log("later", b.Run("later", [](BenchmarkContext& s) {
    if (s.N() > 1) s.Error("no");
    costly(s);
  }));
  b.Log("passes", b.Run("passes", costly));
}
void BenchmarkFailsItself(BenchmarkContext& b) {
  b.Run("passes", costly);
  b.Error("own");
}
void BenchmarkRunsLate(BenchmarkContext& b) {
  if (b.N() > 1) b.Run("late", costly);
  costly(b);
}

struct FailureCase {
  std::string name;
  BenchmarkRow row;
  std::vector<std::string> events;
};

// A sub-benchmark that fails fails the run, and Run says so to its parent, which goes on; the
// parent's own failure is its own block's.
TEST(BenchmarkLoopTest, AFailureOfASubBenchmarkOrOfItsParentFailsTheRun) {
  const std::vector<FailureCase> cases = {
      {"sub-benchmarks fail",
       {"BenchmarkFailingSubs", BenchmarkFailingSubs},
       {"~first BenchmarkFailingSubs/first failed", "~end BenchmarkFailingSubs/later failed [no]",
        "~end BenchmarkFailingSubs/passes",
        "parent BenchmarkFailingSubs [first false|later false|passes true]"}},
      {"the parent fails",
       {"BenchmarkFailsItself", BenchmarkFailsItself},
       {"~end BenchmarkFailsItself/passes", "parent BenchmarkFailsItself failed [own]"}},
      // Only the first call runs sub-benchmarks: the benchmark is no parent then.
      {"Run after the first call",
       {"BenchmarkRunsLate", BenchmarkRunsLate},
       {"end BenchmarkRunsLate failed [Run: sub-benchmarks run only in the first call of a "
        "benchmark, not \"late\"]"}},
  };
  for (const FailureCase& c : cases) {
    const LoopRun run = runLoop({c.row}, ".");
    EXPECT_FALSE(run.passed) << c.name;
    EXPECT_EQ(run.events, c.events) << c.name;
  }
}

// With the runner's threads: the parent's call on a task of its own while this thread, the
// runner's, awaits it; each sub-benchmark's call on a thread of its own. Every event comes from
// this thread.
TEST(BenchmarkLoopTest, EveryEventIsDeliveredOnTheRunnersThread) {
  Inbox inbox;
  Recorder recorder(kEnds);
  Expected<Selector> selector = Selector::Compile("N|P", "-test.bench");
  ASSERT_TRUE(selector.ok());
  const BenchmarkHooks::Task onATask = [&](std::string_view, const std::function<void()>& body) {
    inbox.TaskStarts();
    std::thread task([&] {
      body();
      inbox.TaskEnded();
    });
    inbox.Await(recorder);
    task.join();
    return CallFigures{};
  };
  const BenchmarkHooks::Task onAThread = [](std::string_view, const std::function<void()>& body) {
    std::thread call(body);
    call.join();
    return CallFigures{};
  };
  BenchmarkHooks hooks = hooksOf(selector.value(), onATask, onAThread,
                                 [&inbox](auto event) { inbox.Relay(std::move(event)); });
  BenchmarkLoop loop({.benchtime = 1ms, .clock = readFakeClock}, std::move(hooks), recorder);
  const std::vector<const BenchmarkRow*> rows = {&kTable[0], &kTable[2]};
  EXPECT_TRUE(loop.Run(rows));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"end BenchmarkP/small", "end BenchmarkP/large",
                                      "parent BenchmarkP", "end BenchmarkN/outer/inner",
                                      "parent BenchmarkN/outer", "parent BenchmarkN"}));
  for (std::thread::id id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
  SetProcessorCount(StartupProcessorCount());
}

}  // namespace
}  // namespace plist::runner
