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
//
// `Push` is the only operation. The package's own code reads a queue through its fields.
// Nothing is ever removed: the queue, its map, its buckets and their nodes live until the queue
// is destroyed. A queue is movable and not copyable, and it is not locked: use it from one thread
// at a time.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_H_

#include <cstdint>

// A sibling by its bare name, the map by its folder: installed, container/ sits beside this header
// in plist/; in the source tree the root is on the include path.
#include "container/avl_map.h"
#include "priority_list.h"

namespace plist {

// A comparison of two values: positive when the first orders after the second, negative when
// before, zero when they are equal.
using Comparator = int (*)(Value, Value);

// 1 when a > b, -1 when a < b, else 0. Signed comparisons only, so the extremes of the 64-bit
// range compare correctly against each other.
int compareInts(Value a, Value b);

class PriorityQueue {
 public:
  using Map = container::AvlMap<Value, PriorityList, Comparator>;

  // Files `value` into its bucket (see the file comment), opening a bucket when no key is
  // less than or equal to it. Allocates one node, plus one bucket entry when it opens one.
  void Push(Value value);

  Map avl;                      // key -> bucket, ordered by `comparator`
  std::int64_t size = 0;        // the number of Push calls
  Comparator comparator;        // the ordering of `avl`'s keys
  std::int64_t splitlimit = 0;  // reserved; nothing reads or changes it

 private:
  friend PriorityQueue NewWithIntComparator();
  explicit PriorityQueue(Comparator compare) : avl(compare), comparator(compare) {}
};

// A new, empty queue ordered by `compareInts`.
PriorityQueue NewWithIntComparator();

}  // namespace plist

#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_H_
