// A ring buffer: a first-in, first-out queue of at most `Capacity()` values in one fixed array.
//
//   ring::RingBuffer<int> buffer(3);
//   for (int v : {1, 2, 3, 4}) buffer.Push(v);   // full at 3: pushing 4 drops the oldest, 1
//   buffer.Values();                             // {2, 3, 4}, oldest first
//   buffer.Pop();                                // 2; an empty optional once the buffer is empty
//
// Push and Pop take constant time and never allocate: the array is allocated once, by the
// constructor. A buffer is movable and copyable like the vector it keeps, and not locked: use it
// from one thread at a time.
#ifndef RING_BUFFER_RING_BUFFER_H_
#define RING_BUFFER_RING_BUFFER_H_

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ring {

template <class T>
class RingBuffer {
 public:
  // Throws std::invalid_argument for a capacity of 0: such a buffer could hold nothing.
  explicit RingBuffer(std::size_t capacity) : slots_(checked(capacity)) {}

  // Appends `value` as the newest; when the buffer is full, the oldest value is dropped first.
  void Push(T value) {
    slots_[(first_ + size_) % slots_.size()] = std::move(value);
    if (size_ == slots_.size()) {
      first_ = (first_ + 1) % slots_.size();
    } else {
      ++size_;
    }
  }

  // Removes and returns the oldest value; an empty optional when there is none.
  std::optional<T> Pop() {
    if (size_ == 0) return std::nullopt;
    std::optional<T> oldest(std::move(slots_[first_]));
    first_ = (first_ + 1) % slots_.size();
    --size_;
    return oldest;
  }

  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return slots_.size(); }

  // The values held, oldest first.
  std::vector<T> Values() const {
    std::vector<T> values;
    values.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) values.push_back(slots_[(first_ + i) % slots_.size()]);
    return values;
  }

 private:
  static std::size_t checked(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("ring::RingBuffer: capacity 0");
    return capacity;
  }

  std::vector<T> slots_;
  std::size_t first_ = 0;  // the slot of the oldest value
  std::size_t size_ = 0;
};

}  // namespace ring

#endif  // RING_BUFFER_RING_BUFFER_H_
