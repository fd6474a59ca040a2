// The index of one bucket: where a value goes in a long bucket, in logarithmic time.
//
// A bucket's chain is non-increasing, and `Push` links a value v that is not greater than the
// head directly after the last node whose value is greater than v (after the head itself when
// v equals the head's value). So the place depends only on the distinct values: it is after the
// last node of the smallest value greater than v. The index keeps, for every distinct value of
// the chain, the last node (from the head) that holds it and the node that follows that one,
// in a B+ tree ordered by the queue's comparison, and answers with the two, so a push into a
// bucket of any length costs a walk down the tree (O(log distinct values)) and one link that
// writes the node it follows without reading it, and leaves the chain exactly as the walk from
// the head would have.
//
// The leaves name chain nodes by their 32-bit names in the chain's arena (NodeArena::NameOf),
// half a pointer each, so a value, its last node and that node's follower take 16 bytes. Only
// the first NodeArena::kNamedBlocks blocks of an arena have names (some 14 GiB of nodes): a
// bucket with a node past them has no tree, and its pushes walk the chain.
//
// Memory: tree nodes of 240 bytes (14 values and their nodes in a leaf, 15 children inside)
// from the queue's arena, released with it. About 17 bytes per distinct value when built from
// a chain, up to about 27 after random insertions, which fill leaves to about 70%; a bucket of
// many equal values costs almost nothing. A rebuilt index reuses the nodes of the tree it
// replaces, so an index never holds more nodes than its largest tree needed.
//
// An index is a cache: it is valid for the chain it was last brought up to date with, recorded
// as the chain's head, the bucket's size and the edit count of the chain's arena (node_arena.h),
// which grows with every node linked by hand after a node of the arena. `Refresh` brings it up
// to date: edits that the arena's log still names and that went into another chain cost a
// check each; an edit of this chain that keeps it in order is taken into the tree; any other
// change (a bucket moved out or assigned to, a new head by hand, more edits than the log keeps)
// rebuilds the tree from the chain, O(chain). A chain found out of order (a node put in by hand
// that broke the order) is remembered as such under the stamp, so its pushes walk it without
// trying again; no push or insertion can put such a chain back in order. The same holds for a
// chain with a node past the named blocks. Internal to the queue.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_BUCKET_INDEX_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_BUCKET_INDEX_H_

#include <cstdint>
#include <type_traits>

#include <plist/node_arena.h>
#include <plist/priority_list.h>
#include <plist/value_order.h>

namespace plist::internal {

class alignas(16) BucketIndex {
 public:
  static constexpr int kLeafValues = 14;
  static constexpr int kInnerKeys = 14;
  // Deep enough for any tree of 2^63 values: inner nodes split into halves of 7 or more.
  static constexpr int kMaxHeight = 24;

  struct Leaf;
  struct Inner;

  // A chain node as the leaves hold it: its name in the chain's arena; 0 for none.
  using NodeName = std::uint32_t;
  // A value's last node and the node that follows it (0 at the tail).
  struct Link {
    NodeName last;
    NodeName follower;
  };

  // Where a value goes, found by `Locate`: its leaf and position, whether the value is already
  // indexed, the node to link a new node after and the node after that, and the path from the
  // root for a split.
  struct Spot {
    Leaf* leaf = nullptr;
    int position = 0;          // of the value, or of the first greater value, in `leaf`
    bool exists = false;       // the value is indexed, at `position`
    Node* after = nullptr;     // the last node of the smallest greater value; null when none
    Node* follower = nullptr;  // what follows `after` in the chain
    Link* link = nullptr;      // the smallest greater value's, when `after` is not null
    int depth = 0;             // inner nodes on the path
    Inner* path[kMaxHeight];
    int child[kMaxHeight];  // the child taken at each inner node
  };

  BucketIndex() = default;

  // Brings the index up to date with `bucket`'s chain (see the file comment), with tree nodes
  // from `arena`. True when it can place values (`Locate`); false when the chain is out of
  // order under `order`, or has a node past the named blocks: then the push walks the chain and
  // calls `Stamp`. Throws std::bad_alloc, leaving an index that the next call rebuilds.
  bool Refresh(const PriorityList& bucket, ValueOrder order, NodeArena& arena) {
    if (current_ && bucket.head == stampHead_ && bucket.size == stampSize_ &&
        NodeArena::Of(bucket.head)->Edits() == stampEdits_) [[likely]] {
      return !disordered_;
    }
    return refresh(bucket, order, arena);
  }

  // Records `bucket` as it now is, after a push that walked its chain, which is out of order.
  void Stamp(const PriorityList& bucket) { stamp(bucket); }

  // The name of `node`, a piece of the chain's arena that a push is about to link; 0 when the
  // chain's arena has blocks past the named ones: then the index has given its tree up (as for
  // a chain out of order) and the push walks. Throws std::bad_alloc, changing nothing.
  NodeName Name(const void* node) {
    // Rooms come one after the other from a cursor's region: the name of the last region named
    // gives theirs, with no look at the arena.
    const auto address = reinterpret_cast<std::uintptr_t>(node);
    const std::uintptr_t region = address & ~(std::uintptr_t{kRegionBytes} - 1);
    if (region == namedRegion_) [[likely]]
      return regionName_ + static_cast<NodeName>((address - region) >> 4);
    return nameInNewRegion(node);
  }

  // Where `value` goes. Read-only; requires a `Refresh` that returned true.
  void Locate(Value value, ValueOrder order, Spot& spot) const;

  // Takes from `arena` now whatever `Record` of a value new to the index at `spot` will need, so
  // that `Record` cannot fail. Throws std::bad_alloc.
  void Reserve(const Spot& spot, NodeArena& arena);

  // Records `node`, named `name` (by `Name`), just linked for `value` at `spot` (after
  // `spot.after`, or after `oldHead`, or as the new head), then stamps the index with `bucket`
  // as it now is. Cannot fail.
  void Record(Spot& spot, Value value, Node* node, NodeName name, const Node* oldHead,
              const PriorityList& bucket);

  // The number of distinct values indexed.
  std::int64_t Values() const { return values_; }
  // How many times the tree was built from the chain.
  std::int64_t Builds() const { return builds_; }

 private:
  enum class Owner { kThisChain, kOther, kUnknown };

  void stamp(const PriorityList& bucket) {
    stampHead_ = bucket.head;
    stampSize_ = bucket.size;
    stampEdits_ = NodeArena::Of(bucket.head)->Edits();
  }
  bool refresh(const PriorityList& bucket, ValueOrder order, NodeArena& arena);
  // Takes the edits logged since the stamp into the tree; false when it cannot tell them all.
  bool catchUp(const NodeArena& chainArena, std::uint64_t edits, ValueOrder order,
               NodeArena& arena);
  Owner ownerOf(const Node* node, const NodeArena& chainArena, ValueOrder order) const;
  void rebuild(const PriorityList& bucket, ValueOrder order, NodeArena& arena);
  // Every node of the tree to the spares; no tree.
  void recycle();
  void recycleFrom(void* node, int height);
  void giveSpare(void* node);
  void* takeSpare();
  void insertAt(Spot& spot, Value value, Link link);
  // Gives up the tree: the chain cannot be indexed (out of order, or past the named blocks).
  void giveUp();
  // `Name` for a node of a region it has not named yet, which it remembers.
  NodeName nameInNewRegion(const void* node);
  // True when every node of the chain's arena has a name; else gives the tree up.
  bool nameAll() {
    if (chain_->BlockCount() <= namedBlocks_ && chain_->NameEveryBlock()) [[likely]] {
      names_ = chain_->NameTable();
      return true;
    }
    giveUp();
    return false;
  }
  NodeName nameOf(const Node* node) const { return node == nullptr ? 0 : chain_->NameOf(node); }
  Node* nodeOf(NodeName name) const {
    return name == 0 ? nullptr : static_cast<Node*>(NodeArena::PieceIn(names_, name));
  }

  void* root_ = nullptr;     // a Leaf when height_ is 0, else an Inner; null when not in order
  int height_ = 0;           // inner levels above the leaves
  bool current_ = false;     // the stamp describes the tree (or the chain's disorder)
  bool disordered_ = false;  // the chain at the stamp cannot be indexed; there is no tree
  std::int16_t namedBlocks_ = NodeArena::kNamedBlocks;  // the blocks of chain_ with names
  NodeArena* chain_ = nullptr;  // the arena of the chain's nodes, which names them
  // The arena's table of names when a name was last given: it reads every name in the tree.
  const void* names_ = nullptr;
  std::uintptr_t namedRegion_ = 0;  // the region of chain_ that `Name` named last; 0 for none
  NodeName regionName_ = 0;         // the name of its first byte
  void* spares_ = nullptr;          // tree nodes not in use, linked through their first word
  std::int64_t spareCount_ = 0;
  std::int64_t values_ = 0;
  std::int64_t builds_ = 0;
  const Node* stampHead_ = nullptr;
  std::int64_t stampSize_ = 0;
  std::uint64_t stampEdits_ = 0;
};
static_assert(std::is_trivially_destructible_v<BucketIndex>, "released with the arena, unwalked");

}  // namespace plist::internal

#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_BUCKET_INDEX_H_
