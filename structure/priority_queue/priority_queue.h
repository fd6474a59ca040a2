// The priority queue: values filed into ordered buckets.
//
// A `PriorityQueue` keeps an ordered map, balanced as an AVL tree, from a key to a bucket, a
// `PriorityList` whose values stay in non-increasing order, largest first. A pushed value goes
// into the bucket whose key is the greatest key not greater than the value; a value smaller than
// every key, and the very first value, opens a new bucket keyed by the value itself. The map
// therefore holds one entry per bucket, not one per value.
//
//   plist::PriorityQueue queue = plist::NewWithIntComparator();
//   for (plist::Value v : {5, 3, 7, 5, 1}) queue.Push(v);
//   // buckets in key order: 1 -> "1", 3 -> "3", 5 -> "7-5-5"; queue.size == 5
//   for (auto& [key, bucket] : queue.avl) Use(key, bucket.String());
//   for (plist::Value v : queue.avl.begin()->value) Use(v);  // the first bucket, head first
//   queue.Min();  // {1, true}: the smallest value pushed, the first bucket's key
//   queue.Max();  // {7, true}: the greatest value pushed
//
// `Push` files values; `Min` and `Max` read the ends. The package's own code reads a queue
// through its fields, and anyone through the map's and the lists' iterators. Nothing is ever
// removed: the queue, its map, its buckets and their nodes live until the queue is destroyed.
//
// The queue's figures are of the values pushed into it: `size` counts the pushes, `Min` is the
// smallest value pushed (the first bucket's key) and `Max` the greatest. A bucket moved out of
// its entry takes its values along but not the figures, and a list moved in adds none; so with
// buckets moved, the figures still agree with each other and with every push, and the map may
// hold fewer values, or others.
// A queue is movable (a moved-from queue is empty: no buckets, `size` 0, and files values as a
// new one does) and not copyable.
//
// Costs of `Push`:
//   - Into the bucket that took the last value, as its new head (rising values): a few
//     comparisons and one node from the queue's own cursor, inline, with no map lookup.
//   - Below every key (falling values): one comparison with the smallest key, then a new entry
//     at the left edge of the map, whose links the map keeps from the last such push: no walk
//     and no comparison, only the rebalancing (O(1) amortised).
//   - Elsewhere: one floor lookup (O(log buckets)), then the place in the bucket: a walk from
//     the head while it is short (at most 32 steps), and once a bucket's walks grow longer an
//     index over the bucket's distinct values (bucket_index.h), O(log distinct values), which
//     gives exactly the node order of the walk.
//
// Memory: everything a queue makes comes from its `NodeArena` (node_arena.h) and is released with
// it, in one walk of the map and whole blocks, never node by node: 16 bytes per value, plus 32 per
// bucket (a map entry, whose links are 32-bit names of arena pieces), plus for each indexed bucket
// about 17 to 27 bytes per distinct value, plus about 0.4% for region headers, and the newest
// block's room not used yet: up to half of what the queue holds while that is under 8 MiB (nearly
// as much again from 2.25 to 4.25 MiB, where the first huge page comes), a quarter from there on.
// So rising values take about 16 bytes each, falling ones (a bucket each) about 48, random ones
// about 43, and a queue of any size reserves at most about twice that. Each bucket holds the arena
// once, like a list on its own (priority_list.h): a bucket moved out of the queue keeps the arena,
// the queue's blocks with it, and goes on working after the queue is gone; the queue's entry is
// left with an empty bucket, which the next value filed there starts again.
//
// Failure: a push that cannot get memory (the arena refuses a block that would outgrow the
// machine, see node_arena.h; or a bucket opened once the arena has 256 blocks, 14 GiB or so,
// past the pieces that have names) throws std::bad_alloc and leaves the queue as it was: `size`,
// the buckets and the map are unchanged, and the next push works. (So `size` counts the pushes that
// completed: it is raised once a value is filed, which is the same as raising it first for
// every push that returns.)
//
// Thread safety: none. A queue, its buckets and the lists moved out of them share one arena:
// use them from one thread at a time.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_H_

#if __cplusplus < 202002L
#error "<plist/priority_queue.h> needs C++20 or later: compile with -std=c++20"
#else

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include <plist/container/avl_map.h>
#include <plist/node_arena.h>
#include <plist/priority_list.h>
#include <plist/value_order.h>

namespace plist {

namespace internal {
class BucketIndex;
}  // namespace internal

class PriorityQueue {
 public:
  using Map = container::AvlMap<Value, PriorityList, ValueOrder, ArenaAllocator<PriorityList>>;

  // Takes over `other`'s buckets; `other` is left an empty queue with the same comparator.
  PriorityQueue(PriorityQueue&& other) noexcept;
  // Releases this queue's hold on its buckets and takes over `other`'s, as the constructor.
  PriorityQueue& operator=(PriorityQueue&& other) noexcept;
  // The buckets own their chains; a copy would have to copy every node.
  PriorityQueue(const PriorityQueue&) = delete;
  PriorityQueue& operator=(const PriorityQueue&) = delete;
  ~PriorityQueue();

  // Files `value` into its bucket (see the file comment), opening a bucket when no key is less
  // than or equal to it. Throws std::bad_alloc when memory runs out, with the queue unchanged.
  // Inline for a new head of the bucket that took the last value; the rest is out of line.
  void Push(Value value);

  // The smallest value pushed, which is the smallest key, and true; {0, false} for a queue
  // that no value was pushed into. O(log buckets).
  std::pair<Value, bool> Min() const {
    auto [first, found] = avl.First();
    if (size == 0 || !found) return {0, false};
    return {first->key, true};
  }

  // The greatest value pushed, and true; {0, false} for a queue that no value was pushed into.
  // O(1).
  std::pair<Value, bool> Max() const {
    if (size == 0) return {0, false};
    if (last_.top != last_.slowTop && ValueOrder{comparator}(last_.top, greatest_) > 0) {
      return {last_.top, true};
    }
    return {greatest_, true};
  }

  // The number of buckets whose walks grew long enough to be given an index (bucket_index.h).
  std::int64_t indexCount() const { return indexes_.Size(); }
  // How many times the indexes were built from their chains, for the first time or after a
  // change that they could not follow. O(indexes).
  std::int64_t indexBuilds() const;

  Map avl;                      // key -> bucket, ordered by `comparator`
  std::int64_t size = 0;        // the number of Push calls that completed
  Comparator comparator;        // the ordering of `avl`'s keys
  std::int64_t splitlimit = 0;  // reserved; nothing reads or changes it

 private:
  friend PriorityQueue NewWithIntComparator();
  explicit PriorityQueue(Comparator compare) : avl(ValueOrder{compare}), comparator(compare) {}

  // The bucket that took the last value and the keys it covers, so that the next value there
  // needs no map lookup.
  struct LastBucket {
    PriorityList* bucket = nullptr;  // null: none
    Value low = 0;                   // its key
    Value high = 0;                  // the next greater key, when `bounded`
    bool bounded = false;
    // Whether a new head may be linked inline: the chain is in this queue's arena and the bucket
    // has no index to keep. It is linked inline while the bucket's head is the node that the
    // queue's cursor handed out last, so a head linked elsewhere, or a bucket moved out, goes out
    // of line.
    bool linkHeads = false;
    Value top = 0;                           // the head's value, as the last push left it
    internal::BucketIndex* index = nullptr;  // the bucket's index, when `indexKnown`
    bool indexKnown = false;
    Value slowTop = 0;  // `top` as the last push out of line left it; inline pushes raise `top`
    // With compareInts, a value above `top` and below this may be linked inline. As the last push
    // out of line left it: `high` while `bounded`, else the greatest value (which goes out of
    // line); the least value while not `linkHeads`. One comparison in place of three tests.
    Value below = std::numeric_limits<Value>::min();
  };

  struct AddressOrder {
    int operator()(const PriorityList* a, const PriorityList* b) const {
      if (std::less<>{}(a, b)) return -1;
      return std::less<>{}(b, a) ? 1 : 0;
    }
  };
  using IndexMap = container::AvlMap<const PriorityList*, internal::BucketIndex*, AddressOrder,
                                     ArenaAllocator<internal::BucketIndex*>>;

  // A push out of line: `place`, and the greatest value pushed kept up to date.
  void pushSlow(Value value);
  // Sets `last_.below` from what the push left.
  void noteBelow();
  void place(Value value);
  void openBucket(Value value);
  // Files `value` into `bucket`: through its index when it has one that can place values, else
  // by a walk from the head, which gives a bucket whose walk grows long an index.
  void fileInto(PriorityList& bucket, Value value);
  void fileIndexed(PriorityList& bucket, internal::BucketIndex& index, Value value);
  // A walk from the head; `index` is the bucket's, null or out of order.
  void fileByWalk(PriorityList& bucket, internal::BucketIndex* index, Value value);
  void restartBucket(PriorityList& bucket, Value value);
  // The node after which `value` goes in the chain from `head`, which is not less than it;
  // null when that takes more than `steps` steps (never for a negative count).
  Node* walkFrom(Node* head, Value value, std::int64_t steps) const;
  // The bucket's index, or null when it has none yet; makeIndex makes one.
  internal::BucketIndex* knownIndex(PriorityList& bucket);
  internal::BucketIndex* makeIndex(PriorityList& bucket);
  // Room for a node of a chain that lives in `chainArena`.
  void* roomIn(NodeArena* chainArena);
  void ensureArena();

  ArenaRef arena_;    // the map's entries, the indexes and the buckets' nodes
  NodeCursor nodes_;  // this queue's own cursor in arena_, for bucket nodes
  LastBucket last_;
  Value lowest_ = 0;    // the smallest key, when the map has entries
  Value greatest_ = 0;  // the greatest value pushed, but for inline pushes since the last slow one
  IndexMap indexes_{AddressOrder{}};  // bucket -> its index, for buckets whose walks grew long
};

// A new, empty queue ordered by `compareInts`. It allocates nothing until the first push.
PriorityQueue NewWithIntComparator();

[[gnu::always_inline]] inline void PriorityQueue::Push(Value value) {
  LastBucket& last = last_;
  const bool above = comparator == &compareInts
                         ? value > last.top && value < last.below
                         : last.linkHeads && comparator(value, last.top) > 0 &&
                               (!last.bounded || comparator(value, last.high) < 0);
  if (above && nodes_.free != nodes_.end) [[likely]] {
    PriorityList& bucket = *last.bucket;
    Node* const head = bucket.head;
    if (reinterpret_cast<std::uintptr_t>(head) + sizeof(Node) ==
        reinterpret_cast<std::uintptr_t>(nodes_.free)) [[likely]] {
      Node* node = ::new (static_cast<void*>(nodes_.free)) Node{head, value};
      nodes_.free += sizeof(Node);
      bucket.head = node;
      ++bucket.size;
      last.top = value;
      ++size;
      return;
    }
  }
  pushSlow(value);
}

}  // namespace plist

#endif  // C++20
#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_H_
