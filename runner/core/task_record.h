// The record of the task that runs now, readable from a signal handler and from another
// process.
//
// The record is plain atomics in one block of memory, so it can live in a page shared with the
// supervising parent process and be read there after the program died. One writer at a time
// (the failure module serializes them) publishes a task or clears it under a sequence lock;
// readers copy the record and retry until they saw a settled one, without locks or heap.
#ifndef PLIST_RUNNER_CORE_TASK_RECORD_H_
#define PLIST_RUNNER_CORE_TASK_RECORD_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plist::runner {

class MessageLog;

// The task that an unhandled failure stopped, as the crash path read it for its failure block
// and hands it to the last gasps (failure.h).
struct StoppedTask {
  std::string_view name;
  // As given to RunningTask: null for a task without a failure block.
  const MessageLog* messages = nullptr;
  // From the task's start to the failure, the time that its failure block shows.
  std::chrono::nanoseconds elapsed{0};
  // What stopped it, as standard error shows it after "unhandled failure in NAME: ".
  std::string_view description;
  // The other tests that were running when it stopped (parallel tests, the parents that wait for
  // their sub-tests), in the order they started, each with its name, messages and time so far and
  // no description: `besideCount` of them at `beside`.
  const StoppedTask* beside = nullptr;
  std::size_t besideCount = 0;
};

class TaskRecord {
 public:
  // Names longer than this are cut.
  static constexpr std::size_t kNameCapacity = 256;

  // A settled copy of the record.
  struct View {
    std::array<char, kNameCapacity> nameBytes{};
    std::size_t nameLength = 0;
    std::int64_t startNanoseconds = 0;  // on the steady clock
    const MessageLog* messages = nullptr;

    std::string_view Name() const { return {nameBytes.data(), nameLength}; }
  };

  constexpr TaskRecord() = default;
  TaskRecord(const TaskRecord&) = delete;
  TaskRecord& operator=(const TaskRecord&) = delete;

  // Writers, one at a time. Async-signal-safe.
  void Publish(std::string_view name, std::int64_t startNanoseconds,
               const MessageLog* messages) noexcept;
  void Clear() noexcept;

  // Copies the running task into `out`; false when none runs, or when the record did not settle
  // within `attempts` tries, the later ones 10 us apart (a writer stopped half way, by a signal
  // on its own thread, say). Async-signal-safe.
  bool Read(View& out, int attempts = 1'000) const noexcept;

 private:
  void beginWrite() noexcept;
  void endWrite() noexcept;

  // Odd while a write is under way.
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<bool> active_{false};
  std::atomic<std::size_t> nameLength_{0};
  std::atomic<std::int64_t> start_{0};
  std::atomic<const MessageLog*> messages_{nullptr};
  std::array<std::atomic<char>, kNameCapacity> name_{};
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_TASK_RECORD_H_
