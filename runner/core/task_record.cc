#include "runner/core/task_record.h"

#include <time.h>

#include <algorithm>

namespace plist::runner {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<const MessageLog*>::is_always_lock_free &&
                  std::atomic<char>::is_always_lock_free,
              "the record is shared between processes and read in signal handlers");

// The fields are written with release stores and read with acquire loads, rather than plain
// accesses between fences: a reader that sees any field of a write also sees the odd sequence
// number before it, and ThreadSanitizer, which does not model fences, follows every step.
void TaskRecord::beginWrite() noexcept {
  sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void TaskRecord::endWrite() noexcept {
  sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TaskRecord::Publish(std::string_view name, std::int64_t startNanoseconds,
                         const MessageLog* messages) noexcept {
  beginWrite();
  const std::size_t length = std::min(name.size(), kNameCapacity);
  for (std::size_t i = 0; i < length; ++i) name_[i].store(name[i], std::memory_order_release);
  nameLength_.store(length, std::memory_order_release);
  start_.store(startNanoseconds, std::memory_order_release);
  messages_.store(messages, std::memory_order_release);
  active_.store(true, std::memory_order_release);
  endWrite();
}

void TaskRecord::Clear() noexcept {
  beginWrite();
  active_.store(false, std::memory_order_release);
  messages_.store(nullptr, std::memory_order_release);
  endWrite();
}

bool TaskRecord::Read(View& out, int attempts) const noexcept {
  constexpr int kSpins = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt >= kSpins) {
      // The writer may have lost its processor half way: give it time.
      timespec pause{0, 10'000};
      nanosleep(&pause, nullptr);
    }
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    const bool active = active_.load(std::memory_order_acquire);
    const std::size_t length = std::min(nameLength_.load(std::memory_order_acquire), kNameCapacity);
    for (std::size_t i = 0; i < length; ++i) {
      out.nameBytes[i] = name_[i].load(std::memory_order_acquire);
    }
    out.nameLength = length;
    out.startNanoseconds = start_.load(std::memory_order_acquire);
    out.messages = messages_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return active;
  }
  return false;
}

}  // namespace plist::runner
