/*
 * Passes events between threads as closures queued under one mutex, which the runner's thread
 * swaps out in batches and runs unlocked. Tickets tie a blocked Relay to the batch that held its
 * event. TaskStarts must precede the task's thread, or it could erase that task's end.
 */
#include "runner/core/inbox.h"

#include <algorithm>
#include <string>
#include <utility>

namespace plist::runner {

void Inbox::LockWaited(std::string_view lock, std::chrono::nanoseconds waited, bool contended) {
  {
    std::lock_guard guard(mutex_);
    // The name is copied because the caller's view may be gone by the time the closure runs.
    events_.push_back({[lock = std::string(lock), waited, contended](Listener& listener) {
                         listener.LockWaited(lock, waited, contended);
                       },
                       0});
  }
  changed_.notify_all();
}

void Inbox::Relay(std::function<void(Listener&)> event) {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = ++lastTicket_;
  events_.push_back({std::move(event), ticket});
  changed_.notify_all();
  delivered_.wait(guard, [&] { return deliveredTicket_ >= ticket; });
}

void Inbox::TaskEnded() {
  {
    std::lock_guard guard(mutex_);
    taskEnded_ = true;
  }
  changed_.notify_all();
}

void Inbox::LimitPassed() {
  {
    std::lock_guard guard(mutex_);
    limitPassed_ = true;
  }
  changed_.notify_all();
}

void Inbox::TaskStarts() {
  std::lock_guard guard(mutex_);
  // The limit's flag is left alone: once passed, it ends each later Await too.
  taskEnded_ = false;
}

bool Inbox::LimitHasPassed() {
  std::lock_guard guard(mutex_);
  return limitPassed_;
}

Inbox::Wake Inbox::Await(Listener& listener) {
  std::unique_lock guard(mutex_);
  for (;;) {
    changed_.wait(guard, [this] { return taskEnded_ || limitPassed_ || !events_.empty(); });
    // Queued events go first, so a task's last events reach the listener before its end is
    // reported.
    if (!events_.empty()) {
      deliver(guard, listener);
      continue;
    }
    return limitPassed_ ? Wake::kLimitPassed : Wake::kTaskEnded;
  }
}

void Inbox::Deliver(Listener& listener) {
  std::unique_lock guard(mutex_);
  deliver(guard, listener);
}

void Inbox::deliver(std::unique_lock<std::mutex>& guard, Listener& listener) {
  while (!events_.empty()) {
    std::vector<Event> events;
    events.swap(events_);
    guard.unlock();
    for (Event& event : events) event.deliver(listener);
    guard.lock();
    // Ticket 0 changes nothing: a batch of 0, 4, 0 after 3 gives 4.
    for (const Event& event : events) deliveredTicket_ = std::max(deliveredTicket_, event.ticket);
    delivered_.notify_all();
  }
}

}  // namespace plist::runner
