#include "runner/core/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plist::runner {
namespace {

using namespace std::chrono_literals;

// Writes "<name>.<event>" into a log that several listeners share; `starts` and `finishes` say
// what its Start and Finish return.
class Recorder final : public Listener {
 public:
  Recorder(std::string name, std::vector<std::string>& log, bool starts = true,
           bool finishes = true)
      : name_(std::move(name)), log_(log), starts_(starts), finishes_(finishes) {}

  bool Start() override { return note("Start"), starts_; }
  void NamesListed(const std::vector<std::string_view>&) override { note("NamesListed"); }
  void TaskStarted(TaskKind, std::string_view) override { note("TaskStarted"); }
  void TaskEnded(const TaskEnd&) override { note("TaskEnded"); }
  void NothingToRun() override { note("NothingToRun"); }
  void RunBroken(std::string_view) override { note("RunBroken"); }
  void RunEnded(bool) override { note("RunEnded"); }
  void RunAborted(const RunAbort&) override { note("RunAborted"); }
  bool Finish() override { return note("Finish"), finishes_; }

 private:
  void note(const char* event) { log_.push_back(name_ + "." + event); }

  const std::string name_;
  std::vector<std::string>& log_;
  const bool starts_;
  const bool finishes_;
};

// Each event goes to every listener in the order they were added, before the next event.
TEST(Listeners, HandEachEventToEveryListenerInTheOrderTheyWereAdded) {
  std::vector<std::string> log;
  Recorder a("a", log), b("b", log);
  Listeners listeners;
  listeners.Add(&a);
  listeners.Add(&b);
  EXPECT_TRUE(listeners.Start());
  listeners.TaskStarted(TaskKind::kTest, "TestX");
  listeners.TaskEnded({TaskKind::kTest, "TestX", false, 1ms, ""});
  listeners.NothingToRun();
  listeners.RunEnded(true);
  EXPECT_TRUE(listeners.Finish());
  EXPECT_EQ(log, (std::vector<std::string>{"a.Start", "b.Start", "a.TaskStarted", "b.TaskStarted",
                                           "a.TaskEnded", "b.TaskEnded", "a.NothingToRun",
                                           "b.NothingToRun", "a.RunEnded", "b.RunEnded", "a.Finish",
                                           "b.Finish"}));
}

// A listener that did not start is left out of the run: no event, no Finish; the others go on.
TEST(Listeners, LeaveOutAListenerThatDidNotStart) {
  std::vector<std::string> log;
  Recorder a("a", log), b("b", log, /*starts=*/false), c("c", log);
  Listeners listeners;
  listeners.Add(&a);
  listeners.Add(&b);
  listeners.Add(&c);
  EXPECT_FALSE(listeners.Start());
  listeners.RunBroken("testing: broken");
  EXPECT_TRUE(listeners.Finish());
  EXPECT_EQ(log, (std::vector<std::string>{"a.Start", "b.Start", "c.Start", "a.RunBroken",
                                           "c.RunBroken", "a.Finish", "c.Finish"}));
}

// Every listener is finished, whichever of them fails to; the run's Finish fails with any.
TEST(Listeners, FinishEveryListenerEvenWhenOneFails) {
  for (int failing = 0; failing < 3; ++failing) {
    std::vector<std::string> log;
    Recorder a("a", log, true, failing != 0), b("b", log, true, failing != 1),
        c("c", log, true, failing != 2);
    Listeners listeners;
    listeners.Add(&a);
    listeners.Add(&b);
    listeners.Add(&c);
    ASSERT_TRUE(listeners.Start());
    log.clear();
    EXPECT_FALSE(listeners.Finish()) << failing;
    EXPECT_EQ(log, (std::vector<std::string>{"a.Finish", "b.Finish", "c.Finish"})) << failing;
  }
}

}  // namespace
}  // namespace plist::runner
