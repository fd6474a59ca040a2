#include "structure/priority_queue/priority_queue.h"

namespace plist {

int compareInts(Value a, Value b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

PriorityQueue NewWithIntComparator() { return PriorityQueue(compareInts); }

void PriorityQueue::Push(Value value) {
  ++size;
  auto [entry, found] = avl.Floor(value);
  if (!found) {
    PriorityList bucket;
    bucket.head = new Node{nullptr, value};
    bucket.size = 1;
    avl.Insert(value, std::move(bucket));  // the key is the value the new head holds
    return;
  }
  PriorityList& bucket = entry->value;
  ++bucket.size;
  Node* cur = bucket.head;
  if (comparator(value, cur->value) > 0) {
    bucket.head = new Node{cur, value};
    return;
  }
  // Before the first node behind the head that is less than or equal to the value, so the
  // newest of equal values comes first; at the tail when there is none.
  while (cur->next != nullptr && comparator(value, cur->next->value) < 0) {
    cur = cur->next;
  }
  cur->next = new Node{cur->next, value};
}

}  // namespace plist
