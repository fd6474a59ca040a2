#include <plist/priority_queue.h>

#include <new>
#include <utility>

#include "structure/priority_queue/bucket_index.h"

namespace plist {
namespace {

// A walk from the head up to this many steps costs less than an index; a bucket whose walk
// goes further gets one.
constexpr int kShortWalk = 32;

}  // namespace

PriorityQueue NewWithIntComparator() { return PriorityQueue(compareInts); }

PriorityQueue::PriorityQueue(PriorityQueue&& other) noexcept
    : avl(std::move(other.avl)),
      size(std::exchange(other.size, 0)),
      comparator(other.comparator),
      splitlimit(std::exchange(other.splitlimit, 0)),
      arena_(std::move(other.arena_)),
      nodes_(std::exchange(other.nodes_, {})),
      last_(std::exchange(other.last_, {})),
      lowest_(other.lowest_),
      greatest_(other.greatest_),
      indexes_(std::move(other.indexes_)) {}

PriorityQueue& PriorityQueue::operator=(PriorityQueue&& other) noexcept {
  if (this != &other) {
    avl = std::move(other.avl);
    size = std::exchange(other.size, 0);
    comparator = other.comparator;
    splitlimit = std::exchange(other.splitlimit, 0);
    arena_ = std::move(other.arena_);
    nodes_ = std::exchange(other.nodes_, {});
    last_ = std::exchange(other.last_, {});
    lowest_ = other.lowest_;
    greatest_ = other.greatest_;
    indexes_ = std::move(other.indexes_);
  }
  return *this;
}

// The members go in reverse: the index map, then the queue's own hold, then the map, whose
// buckets each drop their hold and whose allocator drops the last.
PriorityQueue::~PriorityQueue() = default;

void PriorityQueue::ensureArena() {
  if (arena_) [[likely]]
    return;
  // A new or moved-from queue: its maps are empty and have no arena to take entries from.
  arena_ = ArenaRef::Adopt(NodeArena::Create());
  avl = Map(ValueOrder{comparator}, ArenaAllocator<PriorityList>(arena_));
  indexes_ = IndexMap(AddressOrder{}, ArenaAllocator<internal::BucketIndex*>(arena_));
  nodes_ = {};
  last_ = {};
}

void* PriorityQueue::roomIn(NodeArena* chainArena) {
  // A chain moved in from elsewhere: its own arena's cursor. Not an edit: the bucket's index
  // sees the push in the bucket's size.
  if (chainArena != arena_.get()) return chainArena->NodeRoom();
  if (nodes_.free == nodes_.end) arena_->Refill(nodes_);
  return std::exchange(nodes_.free, nodes_.free + sizeof(Node));
}

void PriorityQueue::pushSlow(Value value) {
  const ValueOrder order{comparator};
  // The inline pushes since the last slow one raised last_.top alone: the greatest of them.
  if (last_.top != last_.slowTop && order(last_.top, greatest_) > 0) greatest_ = last_.top;
  if (avl.Size() != 0 && order(value, lowest_) < 0 && arena_) {
    // Below every key (falling values): a new bucket, as `place` would open, and the greatest
    // value stays.
    openBucket(value);
  } else {
    place(value);
    if (size == 1 || order(value, greatest_) > 0) greatest_ = value;
  }
  last_.slowTop = last_.top;
  noteBelow();
}

void PriorityQueue::noteBelow() {
  last_.below = !last_.linkHeads ? std::numeric_limits<Value>::min()
                : last_.bounded  ? last_.high
                                 : std::numeric_limits<Value>::max();
}

[[gnu::always_inline]] inline void PriorityQueue::place(Value value) {
  ensureArena();
  const ValueOrder order{comparator};
  if (last_.bucket == nullptr || order(value, last_.low) < 0 ||
      (last_.bounded && order(value, last_.high) >= 0)) {
    // Below every key: one comparison, no lookup that would miss.
    if (avl.Size() == 0 || order(value, lowest_) < 0) {
      openBucket(value);
      return;
    }
    auto [floor, above] = avl.FloorAndAbove(value);
    if (floor == nullptr) {
      openBucket(value);
      return;
    }
    last_ =
        LastBucket{&floor->value, floor->key, above != nullptr ? above->key : 0, above != nullptr};
  }
  fileInto(*last_.bucket, value);
}

// Inline, with the map's insertion: for falling values this is the whole push.
[[gnu::always_inline]] inline void PriorityQueue::openBucket(Value value) {
  // From the arena's own cursor, from which the map takes the entry next: the bucket's first
  // node and its entry side by side, 48 bytes, so that falling values fill one stream of fresh
  // memory and a region holds 85 pairs with no room left over.
  Node* node = ::new (arena_->NodeRoom()) Node{nullptr, value};
  PriorityList bucket;
  arena_->Hold();  // the bucket's; dropped by `bucket` if the entry cannot be made
  bucket.head = node;
  bucket.size = 1;
  const bool first = avl.Size() == 0;
  // The key is the value the new head holds, smaller than every key there is.
  Map::Entry* entry =
      first ? avl.Insert(value, std::move(bucket)) : avl.InsertLeast(value, std::move(bucket));
  last_ = LastBucket{&entry->value, value, lowest_, !first, true, value};
  lowest_ = value;
  ++size;
}

void PriorityQueue::fileInto(PriorityList& bucket, Value value) {
  if (bucket.head == nullptr) {
    restartBucket(bucket, value);
    return;
  }
  internal::BucketIndex* index = bucket.size > kShortWalk ? knownIndex(bucket) : nullptr;
  if (index != nullptr && index->Refresh(bucket, ValueOrder{comparator}, *arena_)) {
    fileIndexed(bucket, *index, value);
    return;
  }
  fileByWalk(bucket, index, value);
}

void PriorityQueue::fileByWalk(PriorityList& bucket, internal::BucketIndex* index, Value value) {
  // A short walk, or the whole of a chain out of order (which has an index that says so).
  const ValueOrder order{comparator};
  Node* cur = nullptr;  // the node to link after; null for a new head
  if (order(value, bucket.head->value) <= 0) {
    cur = walkFrom(bucket.head, value, index == nullptr ? kShortWalk : -1);
    if (cur == nullptr) {  // too far: the bucket gets an index
      index = makeIndex(bucket);
      if (index->Refresh(bucket, order, *arena_)) {
        fileIndexed(bucket, *index, value);
        return;
      }
      cur = walkFrom(bucket.head, value, -1);
    }
  }
  NodeArena* const chainArena = NodeArena::Of(bucket.head);
  void* room = roomIn(chainArena);
  if (cur == nullptr) {
    bucket.head = ::new (room) Node{bucket.head, value};
  } else {
    cur->next = ::new (room) Node{cur->next, value};
  }
  ++bucket.size;
  ++size;
  if (index != nullptr) index->Stamp(bucket);  // still out of order
  last_.linkHeads = chainArena == arena_.get() && index == nullptr;
  last_.top = bucket.head->value;
}

Node* PriorityQueue::walkFrom(Node* head, Value value, std::int64_t steps) const {
  // Before the first node behind the head that is less than or equal to the value, so the
  // newest of equal values comes first; at the tail when there is none.
  const ValueOrder order{comparator};
  Node* cur = head;
  for (; cur->next != nullptr && order(value, cur->next->value) < 0; --steps) {
    if (steps == 0) return nullptr;
    cur = cur->next;
  }
  return cur;
}

void PriorityQueue::restartBucket(PriorityList& bucket, Value value) {
  // The bucket was moved out of its entry, which starts again.
  Node* node = ::new (roomIn(arena_.get())) Node{nullptr, value};
  arena_->Hold();
  bucket.head = node;
  ++bucket.size;
  ++size;
  last_.linkHeads = true;
  last_.top = value;
}

void PriorityQueue::fileIndexed(PriorityList& bucket, internal::BucketIndex& index, Value value) {
  const ValueOrder order{comparator};
  Node* const head = bucket.head;
  internal::BucketIndex::Spot spot;
  index.Locate(value, order, spot);
  void* room = roomIn(NodeArena::Of(head));
  const internal::BucketIndex::NodeName name = index.Name(room);
  if (name == 0) {  // past the blocks that have names: the index gave its tree up
    fileByWalk(bucket, &index, value);
    return;
  }
  if (!spot.exists) index.Reserve(spot, *arena_);
  Node* node;
  if (order(value, head->value) > 0) {
    node = ::new (room) Node{head, value};
    bucket.head = node;
  } else if (spot.after != nullptr) {
    // The index knows what follows `after`: the node is linked without reading it.
    node = ::new (room) Node{spot.follower, value};
    spot.after->next = node;
  } else {
    node = ::new (room) Node{head->next, value};
    head->next = node;
  }
  ++bucket.size;
  index.Record(spot, value, node, name, head, bucket);
  ++size;
  last_.linkHeads = false;  // a new head must reach the index too
}

[[gnu::always_inline]] inline internal::BucketIndex* PriorityQueue::knownIndex(
    PriorityList& bucket) {
  if (!last_.indexKnown) {
    auto [entry, found] = indexes_.Floor(&bucket);
    last_.index = found && entry->key == &bucket ? entry->value : nullptr;
    last_.indexKnown = true;
  }
  return last_.index;
}

internal::BucketIndex* PriorityQueue::makeIndex(PriorityList& bucket) {
  internal::BucketIndex* index = knownIndex(bucket);
  if (index == nullptr) {
    index = ::new (arena_->Allocate(sizeof(internal::BucketIndex))) internal::BucketIndex();
    indexes_.Insert(&bucket, index);
    last_.index = index;
  }
  return index;
}

std::int64_t PriorityQueue::indexBuilds() const {
  std::int64_t builds = 0;
  for (const auto& entry : indexes_) builds += entry.value->Builds();
  return builds;
}

}  // namespace plist
