// The bucket list: a singly linked list of integer values.
//
// A `PriorityList` is the bucket of a `PriorityQueue` (see priority_queue.h), and it can be used
// on its own: `nodeInsert` adds a value at the head or directly after a given node, `String`
// renders the values head first joined by "-", and `Size` returns the stored element count.
//
//   plist::PriorityList list;             // the zero value is an empty list
//   list.nodeInsert(nullptr, 1);          // 1
//   list.nodeInsert(nullptr, 2);          // 2-1
//   list.nodeInsert(list.head, 9);        // 2-9-1
//   list.String();                        // "2-9-1"; list.Size() is still 0
//   for (plist::Value v : list) Use(v);   // 2, 9, 1
//
// `size` counts what the queue files into a bucket; `nodeInsert` leaves it alone.
//
// Ownership: a list owns its chain, and every node is released with the chain that holds it.
// Nodes live in a `NodeArena` (node_arena.h), and a list whose chain is not empty holds the
// arena of its chain once; the arena releases its blocks whole when its last holder goes. So
// releasing a list costs one count whatever its length, on any stack, from any thread that
// owns it, during static and thread-local destruction too. Where a node comes from:
//   - `nodeInsert(nullptr, v)` on an empty list makes a new arena for the list: a block with
//     room for 25 nodes at least (a request of 4592 bytes: 512 for the block, the way to a page
//     boundary, and the rest of that page where the way is short), the thread's spare one when
//     it has one (node_arena.h), so a list made and released in a loop allocates only the first
//     time; the arena grows in blocks from there;
//   - `nodeInsert(nullptr, v)` on a list takes the node from the arena of its head;
//   - `nodeInsert(cur, v)` takes it from the arena of `cur`, whichever list `cur` belongs to,
//     so the node joins that chain and is released with it;
//   - a queue's `Push` takes the nodes of its buckets from the queue's arena.
// So a chain lives in one arena. A list moved out of a queue's bucket keeps the queue's arena,
// and with it the queue's blocks, until it is released. Lists are movable (a move hands the
// chain and its hold over; the source is left empty and usable) and not copyable.
//
// Thread safety: none of its own. Lists whose chains share an arena (the buckets of one queue,
// and lists moved out of them) must be used and released by one thread at a time, as one
// structure; see node_arena.h.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_LIST_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_LIST_H_

#if __cplusplus < 202002L
#error "<plist/priority_list.h> needs C++20 or later: compile with -std=c++20"
#else

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include <plist/node_arena.h>

namespace plist {

// Every value that the package stores or compares is a signed 64-bit integer.
using Value = std::int64_t;

// One element of a bucket list. The value is set when the node is made and never changes.
struct Node {
  Node* next = nullptr;  // the following node, null at the tail; owned by the list
  Value value = 0;
};
static_assert(sizeof(Node) == kNodeBytes && alignof(Node) <= 16);

// The fields of a node in declaration order, for the default text form of a record.
inline auto TextFields(const Node& node) { return std::tie(node.next, node.value); }

class PriorityList {
 public:
  // A forward iterator over the values from head to tail. Values never change, so it reads
  // them only. Valid while the node it stands on exists; insertions do not invalidate it.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;

    Iterator() = default;
    explicit Iterator(const Node* node) : node_(node) {}

    reference operator*() const { return node_->value; }
    pointer operator->() const { return &node_->value; }
    Iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      node_ = node_->next;
      return before;
    }
    bool operator==(const Iterator&) const = default;

    // The node under the iterator.
    const Node* node() const { return node_; }

   private:
    const Node* node_ = nullptr;
  };

  PriorityList() = default;
  PriorityList(PriorityList&& other) noexcept
      : size(std::exchange(other.size, 0)), head(std::exchange(other.head, nullptr)) {}
  PriorityList& operator=(PriorityList&& other) noexcept {
    if (this != &other) {
      release();
      size = std::exchange(other.size, 0);
      head = std::exchange(other.head, nullptr);
    }
    return *this;
  }
  // A list owns its chain; copying would share it.
  PriorityList(const PriorityList&) = delete;
  PriorityList& operator=(const PriorityList&) = delete;
  // Reads the list and writes nothing: a map of buckets released whole dirties no line of it.
  ~PriorityList() {
    if (head != nullptr) NodeArena::Of(head)->Drop();
  }

  // Adds one node holding `value`: as the new head when `cur` is null, else directly after `cur`.
  // Constant work: `cur` is not checked to belong to this list. The node comes from the arena
  // of `cur`, or of the head when `cur` is null (a new arena for an empty list), so it is
  // released with the chain it joins. Leaves `size` unchanged. Throws std::bad_alloc when no
  // memory can be had; nothing changes then.
  void nodeInsert(Node* cur, Value value) {
    if (cur != nullptr) {
      cur->next = ::new (NodeArena::Of(cur)->NodeRoomAfter(cur)) Node{cur->next, value};
    } else if (head != nullptr) {
      head = ::new (NodeArena::Of(head)->NodeRoom()) Node{head, value};
    } else {
      startChain(value);
    }
  }

  // The values from head to tail in decimal, joined by "-"; empty text for an empty list.
  std::string String() const;

  // The `size` field: the number of values that the queue filed into this list.
  std::int64_t Size() const { return size; }

  // The values from head to tail. Each step follows one link; end() is past the tail.
  Iterator begin() const { return Iterator(head); }
  Iterator end() const { return Iterator(); }

  std::int64_t size = 0;
  Node* head = nullptr;

 private:
  // The first node of an empty list, in a new arena that the list holds.
  void startChain(Value value);

  // One count off the chain's arena: the chain goes with the arena's last holder.
  void release() noexcept {
    if (head != nullptr) NodeArena::Of(std::exchange(head, nullptr))->Drop();
  }
};

}  // namespace plist

#endif  // C++20
#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_LIST_H_
