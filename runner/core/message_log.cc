/*
 * Keeps each text in one heap block behind its chunk header, linked through atomic pointers.
 * Append writes at the tail while readers walk from the head; only emptying the log frees blocks.
 */
#include "runner/core/message_log.h"

#include <cstring>
#include <new>

namespace plist::runner {

MessageLog::~MessageLog() { clear(); }

void MessageLog::Append(std::string_view text) {
  if (text.empty()) return;
  // The text goes right behind its chunk; operator new's alignment suits the chunk.
  void* memory = ::operator new(sizeof(Chunk) + text.size());
  Chunk* chunk = new (memory) Chunk(text.size());
  std::memcpy(static_cast<char*>(memory) + sizeof(Chunk), text.data(), text.size());
  if (tail_ == nullptr) {
    head_.store(chunk, std::memory_order_release);
  } else {
    // Linking comes after the copy, so a reader that sees the chunk sees its bytes.
    tail_->next_.store(chunk, std::memory_order_release);
  }
  tail_ = chunk;
}

std::string MessageLog::Text() const {
  std::size_t size = 0;
  for (const Chunk* chunk = First(); chunk != nullptr; chunk = chunk->Next()) {
    size += chunk->Text().size();
  }
  std::string text;
  // With chunks of 5 and 7 bytes the copy stops at 12, within the reserved space, even if a third
  // arrives meanwhile.
  text.reserve(size);
  // Chunks published since the count are left for the next reader.
  for (const Chunk* chunk = First(); chunk != nullptr && text.size() < size;
       chunk = chunk->Next()) {
    text.append(chunk->Text());
  }
  return text;
}

std::string MessageLog::Take() {
  std::string text = Text();
  clear();
  return text;
}

void MessageLog::clear() noexcept {
  Chunk* chunk = head_.exchange(nullptr, std::memory_order_acq_rel);
  tail_ = nullptr;
  while (chunk != nullptr) {
    // Read before the block that holds it is freed.
    Chunk* next = chunk->next_.load(std::memory_order_relaxed);
    chunk->~Chunk();
    ::operator delete(chunk);
    chunk = next;
  }
}

}  // namespace plist::runner
