#include "structure/priority_queue/bucket_index.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "structure/priority_queue/memory_check.h"

namespace plist::internal {

// Under either kind of node, the key slots past the count hold the greatest value, so that the
// search under `compareInts` reads whole runs of slots with no test of the count for each.
struct BucketIndex::Leaf {
  Value keys[kLeafValues];  // ascending; the greatest value past the count
  std::int32_t count;
  Leaf* next;               // the leaf of the next greater values, null for the last
  Link links[kLeafValues];  // the last node (from the head) that holds keys[i], and its follower
};

struct BucketIndex::Inner {
  Value keys[kInnerKeys];  // keys[i]: the smallest value under child[i + 1]; see Leaf
  std::int32_t count;      // keys in use; count + 1 children
  void* child[kInnerKeys + 1];
};

static_assert(sizeof(BucketIndex::Leaf) == 240 && sizeof(BucketIndex::Inner) == 240);
static_assert(sizeof(BucketIndex) % 16 == 0, "taken whole from an arena");

namespace {

constexpr std::size_t kTreeNodeBytes = 240;  // either kind: 17 of them fill a region

// The key slots of a node from `count` on get the greatest value (see Leaf).
void ClearKeysFrom(Value* keys, int count, int slots) {
  std::fill(keys + count, keys + slots, std::numeric_limits<Value>::max());
}

// The keys of `keys` less than `value` (or not greater, for `kOrEqual`), read in runs of half a
// node's slots, each run's comparisons independent and summed as a tree: one run for a node at
// most half full, both for the rest, so the one branch changes only when a node passes half, not
// with every key as a loop to the count does. The slots past the count hold the greatest value,
// never less than `value`; it can equal it, so a caller of `kOrEqual` takes at most `count`.
template <bool kOrEqual>
[[gnu::always_inline]] inline int CountBelow(const Value* keys, int count, Value value) {
  static_assert(BucketIndex::kLeafValues == 14 && BucketIndex::kInnerKeys == 14);
  const auto below = [value](Value key) -> int { return kOrEqual ? key <= value : key < value; };
  // Not one after the other: the next level's load waits for the sum.
  const auto run = [&below](const Value* k) {
    return ((below(k[0]) + below(k[1])) + (below(k[2]) + below(k[3]))) +
           ((below(k[4]) + below(k[5])) + below(k[6]));
  };
  const int first = run(keys);
  return count <= 7 ? first : first + run(keys + 7);
}

// Asks for the lines of `array`, a tree node's children or links: at most 128 bytes, so three
// lines at most, whichever way they fall.
template <class Array>
[[gnu::always_inline]] inline void Prefetch(const Array& array) {
  static_assert(sizeof(Array) <= 128);
  const auto* at = reinterpret_cast<const char*>(&array);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  __builtin_prefetch(at + sizeof(Array) - 1);
}

// The blocks of an arena whose nodes an index names: the arena's own limit but in tests.
std::atomic<std::int64_t> namedBlocks{NodeArena::kNamedBlocks};
static_assert(NodeArena::kNamedBlocks <= INT16_MAX, "an index keeps the count in 16 bits");

}  // namespace

void LimitNamedBlocksForTesting(std::int64_t blocks) {
  namedBlocks.store(
      blocks < 0 || blocks > NodeArena::kNamedBlocks ? NodeArena::kNamedBlocks : blocks,
      std::memory_order_relaxed);
}

void BucketIndex::giveUp() {
  recycle();
  disordered_ = true;
  namedRegion_ = 0;
}

BucketIndex::NodeName BucketIndex::nameInNewRegion(const void* node) {
  // Every block, not only the node's: the cursors of an arena hand out rooms from different
  // blocks, so the node's block can be older than that of a node already in the chain.
  if (!nameAll()) return 0;
  namedRegion_ = reinterpret_cast<std::uintptr_t>(node) & ~(std::uintptr_t{kRegionBytes} - 1);
  regionName_ = chain_->NameOf(reinterpret_cast<const void*>(namedRegion_));
  return chain_->NameOf(node);
}

bool BucketIndex::refresh(const PriorityList& bucket, ValueOrder order, NodeArena& arena) {
  const NodeArena& chainArena = *NodeArena::Of(bucket.head);
  const std::uint64_t edits = chainArena.Edits();
  if (current_ && bucket.head == stampHead_ && bucket.size == stampSize_) {
    if (edits == stampEdits_) return !disordered_;
    // Insertions by hand into a chain out of order leave it so.
    if (disordered_ || catchUp(chainArena, edits, order, arena)) {
      stampEdits_ = edits;
      return !disordered_;
    }
  }
  rebuild(bucket, order, arena);
  return !disordered_;
}

bool BucketIndex::catchUp(const NodeArena& chainArena, std::uint64_t edits, ValueOrder order,
                          NodeArena& arena) {
  try {
    if (!nameAll()) return true;  // new nodes past the named blocks
  } catch (...) {
    current_ = false;
    throw;
  }
  // The values whose last node, or what follows it, an edit may have changed. Their followers
  // are read from the chain once the whole log is in: a later edit can link a node directly
  // after an earlier edit's node.
  Value touched[2 * NodeArena::kEditLog];
  int touchedCount = 0;
  for (std::uint64_t n = stampEdits_; n < edits; ++n) {
    const NodeArena::Edit* edit = chainArena.EditAt(n);
    if (edit == nullptr) return false;
    const auto* after = static_cast<const Node*>(edit->after);
    auto* node = static_cast<Node*>(const_cast<void*>(edit->node));
    Spot spot;
    Locate(node->value, order, spot);
    if (order(node->value, after->value) == 0) {
      // A copy of the value after a node that holds it. The last node of its value in this
      // chain: the new node is the last now. Any other node: in this chain it stands among
      // nodes of its value, which keeps the order and every answer; in another, it is not ours.
      if (spot.exists && nodeOf(spot.leaf->links[spot.position].last) == after) {
        spot.leaf->links[spot.position].last = nameOf(node);
        touched[touchedCount++] = node->value;
      }
      continue;
    }
    const Owner owner = ownerOf(after, chainArena, order);
    if (owner == Owner::kUnknown) return false;
    if (owner == Owner::kOther) continue;
    // `node` went in after `after` in this chain. Checked against its neighbours as they are
    // now, every new pair of neighbours is checked once the log has been read.
    if (order(node->value, after->value) > 0 ||
        (node->next != nullptr && order(node->next->value, node->value) > 0)) {
      giveUp();
      return true;
    }
    // In order, and a value smaller than `after`'s: either new to the chain, or the first of
    // the nodes of its value, which changes no answer. Either way it may follow the last node
    // of `after`'s value.
    touched[touchedCount++] = after->value;
    if (spot.exists) continue;
    try {
      Reserve(spot, arena);
    } catch (...) {
      current_ = false;  // part of the log taken in: the next call rebuilds
      throw;
    }
    insertAt(spot, node->value, Link{nameOf(node), 0});
    touched[touchedCount++] = node->value;
  }
  for (int i = 0; i < touchedCount; ++i) {
    Spot spot;
    Locate(touched[i], order, spot);
    if (!spot.exists) continue;
    Link& link = spot.leaf->links[spot.position];
    link.follower = nameOf(nodeOf(link.last)->next);
  }
  return true;
}

BucketIndex::Owner BucketIndex::ownerOf(const Node* node, const NodeArena& chainArena,
                                        ValueOrder order) const {
  // In this chain, `node` lies in the run of its value, which ends at the last node that the
  // tree names for the value; only nodes linked by hand since the stamp can stand between them
  // with other values. Another chain never reaches that node.
  Spot spot;
  Locate(node->value, order, spot);
  if (!spot.exists) return Owner::kOther;
  const Node* last = nodeOf(spot.leaf->links[spot.position].last);
  auto linkedSince = [&](const Node* n) {
    for (std::uint64_t e = stampEdits_; e < chainArena.Edits(); ++e) {
      if (const NodeArena::Edit* edit = chainArena.EditAt(e); edit != nullptr && edit->node == n) {
        return true;
      }
    }
    return false;
  };
  constexpr int kLongestRunWalk = 32;
  for (int steps = 0; steps < kLongestRunWalk; ++steps) {
    if (node == last) return Owner::kThisChain;
    const Node* next = node->next;
    if (next == nullptr) return Owner::kOther;
    if (order(next->value, last->value) != 0 && !linkedSince(next)) return Owner::kOther;
    node = next;
  }
  return Owner::kUnknown;
}

void BucketIndex::rebuild(const PriorityList& bucket, ValueOrder order, NodeArena& arena) {
  recycle();
  current_ = false;
  disordered_ = false;
  chain_ = NodeArena::Of(bucket.head);
  namedRegion_ = 0;
  namedBlocks_ = static_cast<std::int16_t>(namedBlocks.load(std::memory_order_relaxed));
  ++builds_;
  // First the distinct values and the order, so that a chain out of order takes nothing.
  std::int64_t values = 0;
  for (const Node* node = bucket.head; node != nullptr; node = node->next) {
    if (const Node* next = node->next; next != nullptr) {
      const int step = order(next->value, node->value);
      if (step > 0) {
        disordered_ = true;
        current_ = true;
        stamp(bucket);
        return;
      }
      if (step == 0) continue;  // not the last node of its value
    }
    ++values;
  }
  if (!nameAll()) {
    current_ = true;
    stamp(bucket);
    return;
  }
  // Then every tree node the tree will need, from the spares first.
  const std::int64_t leaves = (values + kLeafValues - 1) / kLeafValues;
  std::int64_t needed = leaves;
  for (std::int64_t level = leaves; level > 1;) {
    level = (level + kInnerKeys) / (kInnerKeys + 1);
    needed += level;
  }
  std::vector<std::pair<void*, Value>> level;  // a node and the smallest value under it
  level.reserve(static_cast<std::size_t>(leaves));
  while (spareCount_ < needed) giveSpare(arena.Allocate(kTreeNodeBytes));

  // The chain runs from the greatest value down, so leaves are filled from their last slot and
  // made from the greatest values first; `level` gathers them, then each level above in place.
  Leaf* leaf = nullptr;
  int fill = 0;
  for (const Node* node = bucket.head; node != nullptr; node = node->next) {
    if (const Node* next = node->next; next != nullptr && order(next->value, node->value) == 0) {
      continue;
    }
    if (fill == 0) {
      leaf = ::new (takeSpare()) Leaf{{}, kLeafValues, leaf, {}};
      fill = kLeafValues;
      level.push_back({leaf, 0});
    }
    --fill;
    leaf->keys[fill] = node->value;
    leaf->links[fill] = Link{nameOf(node), nameOf(node->next)};
  }
  if (fill > 0) {  // the leaf of the smallest values is short: its values move to the front
    leaf->count = kLeafValues - fill;
    std::copy(leaf->keys + fill, leaf->keys + kLeafValues, leaf->keys);
    std::copy(leaf->links + fill, leaf->links + kLeafValues, leaf->links);
    ClearKeysFrom(leaf->keys, leaf->count, kLeafValues);
  }
  std::reverse(level.begin(), level.end());
  for (auto& [made, smallest] : level) smallest = static_cast<Leaf*>(made)->keys[0];

  int height = 0;
  while (level.size() > 1) {
    std::size_t above = 0;
    for (std::size_t first = 0; first < level.size(); first += kInnerKeys + 1, ++above) {
      const std::size_t end = std::min(first + kInnerKeys + 1, level.size());
      auto* inner = ::new (takeSpare()) Inner{};
      inner->count = static_cast<std::int32_t>(end - first - 1);
      for (std::size_t i = first; i < end; ++i) {
        inner->child[i - first] = level[i].first;
        if (i > first) inner->keys[i - first - 1] = level[i].second;
      }
      ClearKeysFrom(inner->keys, inner->count, kInnerKeys);
      level[above] = {inner, level[first].second};  // above <= first: read before written
    }
    level.resize(above);
    ++height;
  }
  root_ = level.front().first;
  height_ = height;
  values_ = values;
  current_ = true;
  stamp(bucket);
}

void BucketIndex::recycle() {
  if (root_ != nullptr) recycleFrom(root_, height_);
  root_ = nullptr;
  height_ = 0;
  values_ = 0;
}

void BucketIndex::recycleFrom(void* node, int height) {
  if (height > 0) {
    auto* inner = static_cast<Inner*>(node);
    for (int i = 0; i <= inner->count; ++i) recycleFrom(inner->child[i], height - 1);
  }
  giveSpare(node);
}

void BucketIndex::giveSpare(void* node) {
  *static_cast<void**>(node) = spares_;
  spares_ = node;
  ++spareCount_;
}

void BucketIndex::Locate(Value value, ValueOrder order, Spot& spot) const {
  void* node = root_;
  // The integers' own order compared inline, not through the comparison for each key.
  const bool ints = order.function == &compareInts;
  // Each node's children (a leaf's links) are asked for as its keys are read, so that their
  // lines arrive while the keys are compared: in a tree out of the processor's caches the load of
  // the child would otherwise wait for the keys' lines first.
  spot.depth = 0;
  for (int level = height_; level > 0; --level) {
    auto* inner = static_cast<Inner*>(node);
    Prefetch(inner->child);
    int child = 0;
    if (ints) [[likely]] {
      child = std::min(CountBelow<true>(inner->keys, inner->count, value), inner->count);
    } else {
      for (int i = 0; i < inner->count; ++i) child += order(inner->keys[i], value) <= 0;
    }
    spot.path[spot.depth] = inner;
    spot.child[spot.depth] = child;
    ++spot.depth;
    node = inner->child[child];
  }
  auto* leaf = static_cast<Leaf*>(node);
  Prefetch(leaf->links);
  int position = 0;
  if (ints) [[likely]] {
    position = CountBelow<false>(leaf->keys, leaf->count, value);
  } else {
    for (int i = 0; i < leaf->count; ++i) position += order(leaf->keys[i], value) < 0;
  }
  spot.leaf = leaf;
  spot.position = position;
  spot.exists = position < leaf->count && order(leaf->keys[position], value) == 0;
  const int greater = spot.exists ? position + 1 : position;
  Link* link = greater < leaf->count   ? &leaf->links[greater]
               : leaf->next != nullptr ? &leaf->next->links[0]
                                       : nullptr;
  spot.link = link;
  if (link != nullptr) {
    spot.after = nodeOf(link->last);
    spot.follower = nodeOf(link->follower);
  } else {
    spot.after = nullptr;
    spot.follower = nullptr;
  }
}

void BucketIndex::Reserve(const Spot& spot, NodeArena& arena) {
  int needed = 0;
  if (spot.leaf->count == kLeafValues) {
    needed = 1;
    int d = spot.depth - 1;
    while (d >= 0 && spot.path[d]->count == kInnerKeys) {
      ++needed;
      --d;
    }
    if (d < 0) ++needed;  // a new root
  }
  while (spareCount_ < needed) giveSpare(arena.Allocate(kTreeNodeBytes));
}

void* BucketIndex::takeSpare() {
  void* spare = spares_;
  spares_ = *static_cast<void**>(spare);
  --spareCount_;
  return spare;
}

void BucketIndex::Record(Spot& spot, Value value, Node* node, NodeName name, const Node* oldHead,
                         const PriorityList& bucket) {
  if (spot.after != nullptr) {
    // Linked directly after the last node of the smallest greater value: it follows that node
    // now, and is the last of its value when the value is new.
    const NodeName follower = spot.link->follower;
    spot.link->follower = name;
    if (!spot.exists) insertAt(spot, value, Link{name, follower});
  } else if (!spot.exists) {
    insertAt(spot, value, Link{name, nameOf(node->next)});  // a new head
  } else if (Link& link = spot.leaf->links[spot.position]; nodeOf(link.last) == oldHead) {
    link.last = name;  // a value equal to the head's, which had no other
  }
  stamp(bucket);
}

void BucketIndex::insertAt(Spot& spot, Value value, Link link) {
  ++values_;
  Leaf* leaf = spot.leaf;
  const int at = spot.position;
  if (leaf->count < kLeafValues) {
    std::copy_backward(leaf->keys + at, leaf->keys + leaf->count, leaf->keys + leaf->count + 1);
    std::copy_backward(leaf->links + at, leaf->links + leaf->count, leaf->links + leaf->count + 1);
    leaf->keys[at] = value;
    leaf->links[at] = link;
    ++leaf->count;
    return;
  }

  // Split the leaf. Appending past the greatest value keeps the left leaf full, so that rising
  // values fill leaves completely; elsewhere the halves are even.
  bool rightEdge = leaf->next == nullptr && at == leaf->count;
  Value keys[kLeafValues + 1];
  Link links[kLeafValues + 1];
  std::copy(leaf->keys, leaf->keys + at, keys);
  std::copy(leaf->links, leaf->links + at, links);
  keys[at] = value;
  links[at] = link;
  std::copy(leaf->keys + at, leaf->keys + kLeafValues, keys + at + 1);
  std::copy(leaf->links + at, leaf->links + kLeafValues, links + at + 1);
  const int left = rightEdge ? kLeafValues : (kLeafValues + 2) / 2;
  auto* right = ::new (takeSpare()) Leaf{{}, kLeafValues + 1 - left, leaf->next, {}};
  std::copy(keys, keys + left, leaf->keys);
  std::copy(links, links + left, leaf->links);
  std::copy(keys + left, keys + kLeafValues + 1, right->keys);
  std::copy(links + left, links + kLeafValues + 1, right->links);
  ClearKeysFrom(right->keys, right->count, kLeafValues);
  leaf->count = left;
  ClearKeysFrom(leaf->keys, left, kLeafValues);
  leaf->next = right;

  Value separator = right->keys[0];
  void* made = right;
  for (int d = spot.depth - 1; d >= 0; --d) {
    Inner* inner = spot.path[d];
    const int child = spot.child[d];  // the new child goes right of it, its key at `child`
    rightEdge = rightEdge && child == inner->count;
    if (inner->count < kInnerKeys) {
      std::copy_backward(inner->keys + child, inner->keys + inner->count,
                         inner->keys + inner->count + 1);
      std::copy_backward(inner->child + child + 1, inner->child + inner->count + 1,
                         inner->child + inner->count + 2);
      inner->keys[child] = separator;
      inner->child[child + 1] = made;
      ++inner->count;
      return;
    }
    Value allKeys[kInnerKeys + 1];
    void* children[kInnerKeys + 2];
    std::copy(inner->keys, inner->keys + child, allKeys);
    allKeys[child] = separator;
    std::copy(inner->keys + child, inner->keys + kInnerKeys, allKeys + child + 1);
    std::copy(inner->child, inner->child + child + 1, children);
    children[child + 1] = made;
    std::copy(inner->child + child + 1, inner->child + kInnerKeys + 1, children + child + 2);
    // `leftChildren` stay; the key between the halves goes up.
    const int leftChildren = rightEdge ? kInnerKeys + 1 : (kInnerKeys + 2) / 2;
    auto* sibling = ::new (takeSpare()) Inner{};
    inner->count = leftChildren - 1;
    std::copy(allKeys, allKeys + leftChildren - 1, inner->keys);
    std::copy(children, children + leftChildren, inner->child);
    sibling->count = kInnerKeys - leftChildren + 1;
    std::copy(allKeys + leftChildren, allKeys + kInnerKeys + 1, sibling->keys);
    std::copy(children + leftChildren, children + kInnerKeys + 2, sibling->child);
    ClearKeysFrom(inner->keys, inner->count, kInnerKeys);
    ClearKeysFrom(sibling->keys, sibling->count, kInnerKeys);
    separator = allKeys[leftChildren - 1];
    made = sibling;
  }
  auto* root = ::new (takeSpare()) Inner{};
  root->count = 1;
  root->keys[0] = separator;
  ClearKeysFrom(root->keys, 1, kInnerKeys);
  root->child[0] = root_;
  root->child[1] = made;
  root_ = root;
  ++height_;
}

}  // namespace plist::internal
