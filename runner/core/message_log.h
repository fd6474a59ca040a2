// The messages of a test as a chain that a signal handler can read.
//
// A log is an append-only chain of immutable chunks, one for each appended text. Each chunk is
// published with a release store, after its text is in place, so a reader that walks the chain
// with acquire loads sees whole chunks only, in the order they were appended, and needs neither
// a lock nor the heap: that is how the crash path writes a dying test's messages.
//
//   MessageLog log;
//   log.Append("\tfile.cc:12: first\n");
//   for (const MessageLog::Chunk* c = log.First(); c != nullptr; c = c->Next()) use(c->Text());
//
// Thread safety: appends must be serialized by the caller (the context holds its lock), and
// Take must run when nothing else reads or writes the log. Text and the walk from First may run
// beside an append; they see the chunks published before it.
#ifndef PLIST_RUNNER_CORE_MESSAGE_LOG_H_
#define PLIST_RUNNER_CORE_MESSAGE_LOG_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace plist::runner {

class MessageLog {
 public:
  // One appended text; its bytes follow the chunk in the same allocation and never change.
  class Chunk {
   public:
    std::string_view Text() const noexcept {
      return {reinterpret_cast<const char*>(this + 1), size_};
    }
    // The chunk appended after this one, or null.
    const Chunk* Next() const noexcept { return next_.load(std::memory_order_acquire); }

   private:
    friend class MessageLog;
    explicit Chunk(std::size_t size) : size_(size) {}

    std::atomic<Chunk*> next_{nullptr};
    const std::size_t size_;
  };

  MessageLog() = default;
  ~MessageLog();
  // A reader may hold pointers into the chain: a log stays where it is.
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // Adds `text` at the end as one chunk (an empty text adds nothing).
  void Append(std::string_view text);

  // The first chunk, or null for an empty log. Async-signal-safe.
  const Chunk* First() const noexcept { return head_.load(std::memory_order_acquire); }

  // The texts of every chunk, in order.
  std::string Text() const;
  bool Empty() const noexcept { return First() == nullptr; }

  // Returns the texts and empties the log, freeing its chunks.
  std::string Take();

 private:
  void clear() noexcept;

  std::atomic<Chunk*> head_{nullptr};
  Chunk* tail_ = nullptr;  // the appending thread's alone
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_MESSAGE_LOG_H_
