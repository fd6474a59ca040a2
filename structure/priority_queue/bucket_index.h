// The index of one bucket: where a value goes in a long bucket, in logarithmic time.
//
// A bucket's chain is non-increasing, and `Push` links a value v that is not greater than the
// head directly after the last node whose value is greater than v (after the head itself when
// v equals the head's value). So the place depends only on the distinct values: it is after the
// last node of the smallest value greater than v. The index keeps, for every distinct value of
// the chain, the last node (from the head) that holds it, in a B+ tree ordered by the queue's
// comparison, and answers with that node, so a push into a bucket of any length costs a walk
// down the tree (O(log distinct values)) and one link, and leaves the chain exactly as the walk
// from the head would have.
//
// Memory: tree nodes of 240 bytes (14 values and their nodes in a leaf, 15 children inside)
// from the queue's arena, released with it. About 17 bytes per distinct value when built from
// a chain, up to about 27 after random insertions, which fill leaves to about 70%; a bucket of
// many equal values costs almost nothing.
//
// An index is a cache: it is valid for the chain it was last brought up to date with, recorded
// as the chain's head, the bucket's size and the edit count of the chain's arena (which grows
// with every `nodeInsert`). Any change it did not see (a push that did not use it, a bucket
// moved out or assigned to, a node inserted by hand) shows in that stamp, and the index is
// forgotten and built anew from the chain when it is needed next. Internal to the queue.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_BUCKET_INDEX_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_BUCKET_INDEX_H_

#include <cstdint>
#include <type_traits>

#include <plist/node_arena.h>
#include <plist/priority_list.h>
#include <plist/value_order.h>

namespace plist::internal {

class BucketIndex {
 public:
  static constexpr int kLeafValues = 14;
  static constexpr int kInnerKeys = 14;
  // Deep enough for any tree of 2^63 values: inner nodes split into halves of 7 or more.
  static constexpr int kMaxHeight = 24;

  struct Leaf;
  struct Inner;

  // Where a value goes, found by `Locate`: its leaf and position, whether the value is already
  // indexed, the node to link a new node after, and the path from the root for a split.
  struct Spot {
    Leaf* leaf = nullptr;
    int position = 0;       // of the value, or of the first greater value, in `leaf`
    bool exists = false;    // the value is indexed, at `position`
    Node* after = nullptr;  // the last node of the smallest greater value; null when none
    int depth = 0;          // inner nodes on the path
    Inner* path[kMaxHeight];
    int child[kMaxHeight];  // the child taken at each inner node
  };

  BucketIndex() = default;

  // Builds the index of `bucket`'s chain, replacing what there was, with tree nodes from
  // `arena`. False, and no index, when the chain is not non-increasing under `order`. Throws
  // std::bad_alloc (no index then).
  bool Build(const PriorityList& bucket, ValueOrder order, NodeArena& arena);

  // Whether the index is up to date with `bucket` (see the file comment).
  bool Matches(const PriorityList& bucket) const {
    return root_ != nullptr && bucket.head == stampHead_ && bucket.size == stampSize_ &&
           NodeArena::Of(bucket.head)->Edits() == stampEdits_;
  }
  bool Empty() const { return root_ == nullptr; }
  // Drops the index; `Build` makes it again.
  void Forget() { root_ = nullptr; }

  // Where `value` goes. Read-only.
  void Locate(Value value, ValueOrder order, Spot& spot) const;

  // Takes from `arena` now whatever `Record` of a value new to the index at `spot` will need, so
  // that `Record` cannot fail. Throws std::bad_alloc.
  void Reserve(const Spot& spot, NodeArena& arena);

  // Records `node`, just linked for `value` at `spot` (after `spot.after`, or after `oldHead`,
  // or as the new head), then stamps the index with `bucket` as it now is.
  void Record(Spot& spot, Value value, Node* node, const Node* oldHead, const PriorityList& bucket);

  // The number of distinct values indexed.
  std::int64_t Values() const { return values_; }

 private:
  void stamp(const PriorityList& bucket) {
    stampHead_ = bucket.head;
    stampSize_ = bucket.size;
    stampEdits_ = NodeArena::Of(bucket.head)->Edits();
  }
  void* takeSpare();
  void insertAt(Spot& spot, Value value, Node* node);

  void* root_ = nullptr;    // a Leaf when height_ is 0, else an Inner
  int height_ = 0;          // inner levels above the leaves
  void* spares_ = nullptr;  // tree nodes taken by Reserve, linked through their first word
  int spareCount_ = 0;
  std::int64_t values_ = 0;
  const Node* stampHead_ = nullptr;
  std::int64_t stampSize_ = 0;
  std::uint64_t stampEdits_ = 0;
};
static_assert(std::is_trivially_destructible_v<BucketIndex>, "released with the arena, unwalked");

}  // namespace plist::internal

#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_BUCKET_INDEX_H_
