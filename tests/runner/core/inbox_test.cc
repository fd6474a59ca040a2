/*
 * Checks how an inbox carries events from the threads of a task to the one thread that awaits it.
 * TaskStarts comes first; then the task's threads relay calls on a listener, which Await runs on
 * its own thread until the task ends or its limit passes. Deliver then hands over what is still
 * waiting.
 */
#include "runner/core/inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace plist::runner {
namespace {

using namespace std::chrono_literals;

// Notes each event with the thread it came on.
class Recorder final : public Listener {
 public:
  void TaskStarted(TaskKind, std::string_view name) override { note(std::string(name)); }
  void LockWaited(std::string_view lock, std::chrono::nanoseconds, bool) override {
    note("wait " + std::string(lock));
  }

  std::vector<std::string> events;
  std::vector<std::thread::id> threads;

 private:
  // Takes no lock: the wait inside Relay keeps the tests' reads apart from these writes.
  void note(std::string event) {
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
  }
};

TEST(InboxTest, RelayedEventsAreDeliveredOnTheAwaitingThreadInOrderBeforeRelayReturns) {
  Inbox inbox;
  Recorder recorder;
  std::vector<std::size_t> seenAfterRelay;
  inbox.TaskStarts();
  std::thread task([&] {
    for (const char* name : {"a", "b", "c"}) {
      inbox.Relay([name](Listener& l) { l.TaskStarted(TaskKind::kTest, name); });
      // Relay returned: its event has been delivered. The recorder is read only by this thread
      // now, since the awaiting thread delivers nothing more until the next Relay.
      seenAfterRelay.push_back(recorder.events.size());
    }
    // The test does not count on Await to hand this over before it returns: Deliver, after the
    // join, takes what is left.
    inbox.LockWaited("lock", 1ms, true);
    inbox.TaskEnded();
  });
  EXPECT_EQ(inbox.Await(recorder), Inbox::Wake::kTaskEnded);
  task.join();
  inbox.Deliver(recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"a", "b", "c", "wait lock"}));
  EXPECT_EQ(seenAfterRelay, (std::vector<std::size_t>{1, 2, 3}));
  for (std::thread::id id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(InboxTest, RelaysFromManyThreadsAllArriveAndAllReturn) {
  Inbox inbox;
  Recorder recorder;
  inbox.TaskStarts();
  std::thread task([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&inbox, t] {
        for (int i = 0; i < 50; ++i) {
          inbox.Relay([t, i](Listener& l) {
            l.TaskStarted(TaskKind::kTest, std::to_string(t) + "/" + std::to_string(i));
          });
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    inbox.TaskEnded();
  });
  // Eight threads of 50 relays make 400 events; a relay that never returned would hold up the
  // join, and with it the task's end.
  EXPECT_EQ(inbox.Await(recorder), Inbox::Wake::kTaskEnded);
  task.join();
  EXPECT_EQ(recorder.events.size(), 400u);
}

TEST(InboxTest, TheLimitWinsOverAnEndedTask) {
  Inbox inbox;
  Recorder recorder;
  inbox.TaskStarts();
  // Both wakes are set before Await is called, so precedence decides and not timing.
  inbox.TaskEnded();
  inbox.LimitPassed();
  EXPECT_EQ(inbox.Await(recorder), Inbox::Wake::kLimitPassed);
  EXPECT_TRUE(inbox.LimitHasPassed());
}

}  // namespace
}  // namespace plist::runner
