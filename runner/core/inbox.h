// The runner's inbox: what reaches the runner's thread from the others.
//
// The runner's thread waits here for the end of the running task or the passing of the time
// limit, and meanwhile delivers to the listeners, itself and in the order they came, the lock
// waits that a test's threads report through its context and the events of the sub-tasks that a
// task runs on its own threads (Relay). So every event comes from that one thread, however many
// threads the tasks run (events.h).
#ifndef PLIST_RUNNER_CORE_INBOX_H_
#define PLIST_RUNNER_CORE_INBOX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "runner/core/events.h"

namespace plist::runner {

class Inbox final : public LockObserver {
 public:
  enum class Wake { kTaskEnded, kLimitPassed };

  // Any thread: queues the wait for delivery, and returns at once.
  void LockWaited(std::string_view lock, std::chrono::nanoseconds waited, bool contended) override;
  // Any thread but the runner's, while the runner's thread awaits a task: hands `event` to the
  // runner's thread and returns once it has been delivered, so that what the caller does next
  // comes after it.
  void Relay(std::function<void(Listener&)> event);
  // The task's thread, as the last thing it does.
  void TaskEnded();
  // The limit's thread.
  void LimitPassed();

  // The runner's thread, before it starts a task.
  void TaskStarts();
  bool LimitHasPassed();
  // Delivers what comes to `listener` until the task has ended or the limit has passed, and says
  // which; the limit first, when both.
  Wake Await(Listener& listener);
  // Delivers what came meanwhile.
  void Deliver(Listener& listener);

 private:
  struct Event {
    std::function<void(Listener&)> deliver;
    // What Relay waits for; 0 when nobody waits.
    std::uint64_t ticket;
  };

  // Delivers outside the lock, so that a thread that waited on a lock is not kept waiting by a
  // listener; then releases the relays that were delivered.
  void deliver(std::unique_lock<std::mutex>& guard, Listener& listener);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable delivered_;
  std::vector<Event> events_;
  std::uint64_t lastTicket_ = 0;
  std::uint64_t deliveredTicket_ = 0;
  bool taskEnded_ = false;
  bool limitPassed_ = false;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_INBOX_H_
