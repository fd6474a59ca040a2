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
//
// `size` counts what the queue files into a bucket; `nodeInsert` leaves it alone.
//
// Ownership: a list owns its chain of nodes and releases it when it is destroyed, iteratively, so
// a chain of any length is released on a small stack. Nothing removes a single node. Released
// nodes go to a small per-thread stock (at most 64 nodes) that the thread's next lists take from
// before they ask the allocator, so short-lived lists cost no allocation after the first. Lists
// are movable and not copyable. A list is not locked: use it from one thread at a time.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_LIST_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_LIST_H_

#include <cstdint>
#include <new>
#include <string>
#include <tuple>
#include <utility>

namespace plist {

// Every value that the package stores or compares is a signed 64-bit integer.
using Value = std::int64_t;

// One element of a bucket list. The value is set when the node is made and never changes.
struct Node {
  Node* next = nullptr;  // the following node, null at the tail; owned by the list
  Value value = 0;
};

// The fields of a node in declaration order, for the default text form of a record.
inline auto TextFields(const Node& node) { return std::tie(node.next, node.value); }

namespace internal {

// The nodes that a thread's lists released, kept for that thread's next lists up to a small
// bound: a list that is made and dropped over and over takes its nodes from here, not from the
// allocator. Nodes past the bound, and the stock when the thread ends, go back to the allocator.
class NodeStock {
 public:
  static constexpr int kCapacity = 64;

  NodeStock() = default;
  NodeStock(const NodeStock&) = delete;
  NodeStock& operator=(const NodeStock&) = delete;
  ~NodeStock() {
    while (top_ != nullptr) delete std::exchange(top_, top_->next);
    count_ = kCapacity;  // a list released after this goes straight to the allocator
  }

  // A new node holding `value` and linked to `next`.
  Node* Make(Node* next, Value value) {
    if (top_ == nullptr) return new Node{next, value};
    Node* node = std::exchange(top_, top_->next);
    --count_;
    return new (node) Node{next, value};
  }

  void Release(Node* node) noexcept {
    if (count_ == kCapacity) {
      delete node;
      return;
    }
    node->next = std::exchange(top_, node);
    ++count_;
  }

 private:
  Node* top_ = nullptr;
  int count_ = 0;
};

inline thread_local NodeStock nodeStock;

}  // namespace internal

class PriorityList {
 public:
  PriorityList() = default;
  PriorityList(PriorityList&& other) noexcept
      : size(std::exchange(other.size, 0)), head(std::exchange(other.head, nullptr)) {}
  PriorityList& operator=(PriorityList&& other) noexcept;
  // A list owns its nodes; copying would share them.
  PriorityList(const PriorityList&) = delete;
  PriorityList& operator=(const PriorityList&) = delete;
  ~PriorityList() { release(); }

  // Adds one node holding `value`: as the new head when `cur` is null, else directly after `cur`.
  // Constant work: `cur` is not checked to belong to this list. Leaves `size` unchanged.
  void nodeInsert(Node* cur, Value value) {
    if (cur == nullptr) {
      head = internal::nodeStock.Make(head, value);
    } else {
      cur->next = internal::nodeStock.Make(cur->next, value);
    }
  }

  // The values from head to tail in decimal, joined by "-"; empty text for an empty list.
  std::string String() const;

  // The `size` field: the number of values that the queue filed into this list.
  std::int64_t Size() const { return size; }

  std::int64_t size = 0;
  Node* head = nullptr;

 private:
  // A loop, not a recursion through the nodes: a bucket can hold a benchmark's whole run.
  void release() noexcept {
    internal::NodeStock& stock = internal::nodeStock;
    for (Node* node = head; node != nullptr;) stock.Release(std::exchange(node, node->next));
    head = nullptr;
  }
};

}  // namespace plist

#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_LIST_H_
