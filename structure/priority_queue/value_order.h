// The order of values: the comparison function a queue is made with, and the ordering object
// that its map, its buckets and their indexes share.
//
//   plist::compareInts(3, 5);                     // -1
//   plist::ValueOrder{plist::compareInts}(5, 3);  // 1, with the comparison inlined
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_VALUE_ORDER_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_VALUE_ORDER_H_

#if __cplusplus < 202002L
#error "<plist/value_order.h> needs C++20 or later: compile with -std=c++20"
#else

#include <plist/priority_list.h>

namespace plist {

// A comparison of two values: positive when the first orders after the second, negative when
// before, zero when they are equal.
using Comparator = int (*)(Value, Value);

// 1 when a > b, -1 when a < b, else 0. Signed comparisons only, so the extremes of the 64-bit
// range compare correctly against each other.
inline int compareInts(Value a, Value b) {
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

// A comparison function as an ordering object: calls `function`, except that `compareInts` is
// recognised and inlined, so the map's lookups and the bucket walks make no indirect call for
// the queues of NewWithIntComparator.
struct ValueOrder {
  Comparator function;

  int operator()(Value a, Value b) const {
    if (function == &compareInts) [[likely]] {
      return compareInts(a, b);
    }
    return function(a, b);
  }
};

}  // namespace plist

#endif  // C++20
#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_VALUE_ORDER_H_
