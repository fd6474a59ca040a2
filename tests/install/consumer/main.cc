// Uses the installed package as a user does: the public headers under plist/, one queue, one list.
#include <plist/priority_list.h>
#include <plist/priority_queue.h>

#include <cstdio>

int main() {
  plist::PriorityQueue queue = plist::NewWithIntComparator();
  for (plist::Value v : {5, 3, 7, 5, 1, -9, 4}) queue.Push(v);
  for (auto it = queue.avl.Begin(); it.Next();) {
    std::printf("%lld -> %s (%lld)\n", static_cast<long long>(it.Key()),
                it.Value().String().c_str(), static_cast<long long>(it.Value().Size()));
  }
  std::printf("size %lld\n", static_cast<long long>(queue.size));

  plist::PriorityList list;
  list.nodeInsert(nullptr, 1);
  list.nodeInsert(nullptr, 2);
  list.nodeInsert(list.head, 9);
  std::printf("list %s\n", list.String().c_str());
}
