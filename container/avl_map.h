// An ordered map kept as an AVL tree, with floor and ceiling lookups.
//
//   plist::container::AvlMap<int, std::string, decltype(compare)> map(compare);
//   map.Insert(9, "nine");
//   map.Insert(2, "two");
//   auto [entry, found] = map.Floor(5);   // entry->key == 2, found
//   for (auto it = map.Begin(); it.Next();) Use(it.Key(), it.Value());
//   for (auto& [key, value] : map) Use(key, value);   // the same, as a range
//
// How it differs from std::map:
//   - The order comes from a three-way comparison `int compare(const K&, const K&)`: negative
//     when the first key orders before the second, zero when they are equal, positive after.
//     `Floor` and `Ceiling` call it with the probe first and the stored key second, so an
//     asymmetric comparison (one that accepts a probe of a looser kind) reads naturally. It is
//     called as a const object; a functor's call inlines, a function pointer's is indirect.
//   - Inserting a key equal to a stored one replaces the stored key and value; nothing is added.
//   - There is no erase: entries live until the map is destroyed.
//   - Lookups answer with a pair (entry pointer, found) rather than an iterator.
//   - Iteration is by an explicit cursor, `Begin()` then `Next()`, in ascending key order, or by
//     standard forward iterators (`begin()`, `end()`) over the entries, which have public
//     `key` and `value` fields, so a range-for can bind them by name.
//   - Entries come from `Alloc` (std::allocator by default), rebound to the map's node type; an
//     allocator whose deallocate does nothing (the queue's arena allocator) lets a whole map go
//     at the cost of one walk and no call to free. Over an allocator whose pieces have 32-bit
//     names (`internal::NamedPieceAllocator`: the queue's arena allocator) the links between
//     entries are those names, and a node is its entry and 8 bytes (32 bytes for the queue's
//     buckets); otherwise two pointers and a byte. Either way a node keeps which of its
//     subtrees is the taller, not its height.
//
// Guarantees:
//   - Ordering: after every `Insert` the tree is AVL-balanced, so its height stays within
//     1.44 * log2(n + 2) and each operation visits O(log n) nodes. `Insert` and the lookups do
//     not recurse; `Values` recurses only as deep as the tree is high, and destruction not at all.
//   - Iteration costs: `begin()` and a cursor's first step walk down the left edge (O(log n));
//     each further step is O(1) amortised, O(log n) at worst; a whole pass is O(n). An
//     iterator carries its path from the root (8 bytes per level, copied with it) and never
//     allocates. `First` and `Last` are O(log n). `InsertLeast` right after `InsertLeast` walks
//     nothing: the map object keeps the links of its left edge (8 bytes for each of the 91 levels
//     an AVL tree can have), and only the rebalancing costs, O(1) amortised.
//   - Invalidation: entries are never moved once inserted, so an `Entry*` from a lookup stays
//     valid, pointing at the same entry, until the map that owns it is destroyed; moving a map
//     hands its entries over where they stand, and a replacing `Insert` makes that entry again,
//     with the new key and value, in place. Keys are const wherever an entry is reached. An
//     `Insert` invalidates every cursor and iterator of the map; lookups do not.
//   - Ownership: the map owns its entries and each entry owns its key and value. Mapped values
//     need only be movable (the queue's buckets are move-only), so the map is movable and not
//     copyable.
//   - Thread safety: none of its own. Const operations may run concurrently with each other;
//     anything that runs alongside an `Insert` on the same map must be synchronised by the
//     caller.
#ifndef PLIST_CONTAINER_AVL_MAP_H_
#define PLIST_CONTAINER_AVL_MAP_H_

#if __cplusplus < 202002L
#error "<plist/container/avl_map.h> needs C++20 or later: compile with -std=c++20"
#else

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <plist/text/text_form.h>

namespace plist::container {

namespace internal {

// The greatest height of an AVL tree whose node count fits in 64 bits. The fewest nodes of an
// AVL tree of height h are N(h) = N(h-1) + N(h-2) + 1; this is the last h before N(h)
// overflows. It bounds the cursor's fixed stack and the insertion path.
constexpr int MaxAvlHeight() {
  std::uint64_t shorter = 0;  // N(h - 1)
  std::uint64_t fewest = 1;   // N(h)
  int height = 1;
  while (fewest <= std::numeric_limits<std::uint64_t>::max() - shorter - 1) {
    std::uint64_t next = fewest + shorter + 1;
    shorter = fewest;
    fewest = next;
    ++height;
  }
  return height;
}

inline constexpr int kMaxAvlHeight = MaxAvlHeight();

// Allocators whose pieces have 32-bit names (the queue's arena allocator): `PieceNames()` gives a
// trivially copyable object that turns a piece into its name (never 0) and back. A map over such
// an allocator links its entries by names, half a pointer each.
template <class A>
concept NamedPieceAllocator = requires(const A& alloc, const void* piece, std::uint32_t name) {
  { alloc.PieceNames().NameOf(piece) } -> std::same_as<std::uint32_t>;
  { alloc.PieceNames().PieceOf(name) } -> std::same_as<void*>;
};

// The names of `A`'s pieces when it has them, else an empty type.
struct NoPieceNames {};
template <class A, bool = NamedPieceAllocator<A>>
struct PieceNamesOf {
  using Type = NoPieceNames;
};
template <class A>
struct PieceNamesOf<A, true> {
  using Type = decltype(std::declval<const A&>().PieceNames());
};

}  // namespace internal

template <class K, class M, class Compare, class Alloc = std::allocator<std::pair<const K, M>>>
class AvlMap {
 public:
  using KeyType = K;
  using MappedType = M;

  // One key and the value it maps to. The key is const: the entry's place in the tree depends
  // on it.
  struct Entry {
    const K key;
    M value;

    // An entry's text form is its key's.
    std::string String() const { return plist::text::Format(key); }
  };

 private:
  static constexpr bool kNamed = internal::NamedPieceAllocator<Alloc>;
  struct Node;

  // The links of a node and its balance: which of its two subtrees is the taller, if either.
  // Full pointers and a byte; or, over an allocator with named pieces, two 32-bit names whose
  // top bits say which side is the taller.
  struct PointerLinks {
    Node* child[2] = {nullptr, nullptr};
    std::int8_t taller = -1;  // 0: the left subtree, 1: the right one, -1: neither
  };
  // One word, read and written whole, so that a write of a link and a read of the balance
  // after it meet in the same store (halves written apart and read together would not).
  struct NamedLinks {
    std::uint64_t word = 0;  // the left name in the low half, the right in the high half
  };
  static constexpr std::uint64_t kNameBits = (std::uint64_t{1} << 31) - 1;
  // The top bit of a half: the subtree on its side is the taller.
  static constexpr std::uint64_t kTallerBit[2] = {std::uint64_t{1} << 31, std::uint64_t{1} << 63};

  struct Node {
    Entry entry;
    std::conditional_t<kNamed, NamedLinks, PointerLinks> links;
  };

  using NodeAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Node>;
  using NodeTraits = std::allocator_traits<NodeAlloc>;

  // What turns a link into a node: nothing for pointers, the allocator's names otherwise.
  using Names = typename internal::PieceNamesOf<Alloc>::Type;

  static Node* childOf(const Node* node, int side, [[maybe_unused]] const Names& names) {
    if constexpr (kNamed) {
      const auto name = static_cast<std::uint32_t>(node->links.word >> (32 * side) & kNameBits);
      return name == 0 ? nullptr : static_cast<Node*>(names.PieceOf(name));
    } else {
      return node->links.child[side];
    }
  }

  // The path of an in-order walk: the entry it stands on and the entries still to visit.
  class Path {
   public:
    Path() = default;
    Path(Node* root, const Names& names) : descend_(root), names_(names) {}
    // Copies only the levels in use.
    Path(const Path& other) { *this = other; }
    Path& operator=(const Path& other) {
      current_ = other.current_;
      descend_ = other.descend_;
      depth_ = other.depth_;
      names_ = other.names_;
      for (int i = 0; i < depth_; ++i) ancestors_[i] = other.ancestors_[i];
      return *this;
    }

    // Moves to the next greater key; false, and no entry, once past the greatest.
    bool Next() {
      for (Node* node = descend_; node != nullptr; node = childOf(node, 0, names_)) {
        ancestors_[depth_++] = node;
      }
      if (depth_ == 0) {
        current_ = nullptr;
        descend_ = nullptr;
        return false;
      }
      current_ = ancestors_[--depth_];
      descend_ = childOf(current_, 1, names_);
      return true;
    }

    Node* current() const { return current_; }

   private:
    Node* current_ = nullptr;
    Node* descend_ = nullptr;  // the subtree whose leftmost path is walked by the next step
    int depth_ = 0;
    [[no_unique_address]] Names names_{};
    Node* ancestors_[internal::kMaxAvlHeight];  // entries still to visit, nearest last
  };

 public:
  // An in-order cursor. A new cursor stands before the first entry, on none; each `Next` moves it
  // to the entry with the next greater key. It keeps the path from the root on a fixed-size stack
  // inside itself (sized for the highest possible AVL tree), so nodes carry no parent links and
  // stepping never allocates. Any `Insert` into the map invalidates it.
  class Iterator {
   public:
    // Moves to the next greater key; the first call lands on the smallest key. Returns whether
    // the cursor now stands on an entry; once it returns false it keeps returning false.
    bool Next() { return path_.Next(); }

    // The entry, key and value under the cursor. Require that the last `Next` returned true.
    Entry& entry() const { return path_.current()->entry; }
    const K& Key() const { return path_.current()->entry.key; }
    M& Value() const { return path_.current()->entry.value; }

   private:
    friend class AvlMap;
    explicit Iterator(Path path) : path_(path) {}

    Path path_;
  };

  // A standard forward iterator over the entries in ascending key order; `kConst` gives
  // const access. Any `Insert` into the map invalidates it.
  template <bool kConst>
  class BasicIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const Entry*, Entry*>;
    using reference = std::conditional_t<kConst, const Entry&, Entry&>;

    BasicIterator() = default;
    // A mutable iterator converts to a const one.
    template <bool kOther>
    requires(kConst && !kOther) BasicIterator(const BasicIterator<kOther>& other)
        : path_(other.path_) {}

    reference operator*() const { return path_.current()->entry; }
    pointer operator->() const { return &path_.current()->entry; }
    BasicIterator& operator++() {
      path_.Next();
      return *this;
    }
    BasicIterator operator++(int) {
      BasicIterator before = *this;
      path_.Next();
      return before;
    }
    friend bool operator==(const BasicIterator& a, const BasicIterator& b) {
      return a.path_.current() == b.path_.current();
    }

   private:
    friend class AvlMap;
    template <bool>
    friend class BasicIterator;
    explicit BasicIterator(Path path) : path_(path) {}

    Path path_;
  };
  using iterator = BasicIterator<false>;
  using const_iterator = BasicIterator<true>;

  // An empty map ordered by `compare`, whose entries come from `alloc`.
  explicit AvlMap(Compare compare, const Alloc& alloc = Alloc())
      : compare_(std::move(compare)), alloc_(alloc) {}

  // Takes over `other`'s entries and allocator; `other` is left empty, ordered as before, with
  // its allocator moved from (usable for std::allocator).
  AvlMap(AvlMap&& other) noexcept
      : root_(std::exchange(other.root_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        compare_(other.compare_),
        alloc_(std::move(other.alloc_)) {
    other.edgeDepth_ = 0;
  }

  // Releases this map's entries and takes over `other`'s, and its allocator; `other` is left as
  // by the move constructor.
  AvlMap& operator=(AvlMap&& other) noexcept {
    if (this != &other) {
      destroy(std::exchange(root_, std::exchange(other.root_, nullptr)));
      size_ = std::exchange(other.size_, 0);
      compare_ = other.compare_;
      alloc_ = std::move(other.alloc_);
      edgeDepth_ = 0;
      other.edgeDepth_ = 0;
    }
    return *this;
  }

  // Entries own their values, and those may be move-only (the queue's buckets own node chains).
  AvlMap(const AvlMap&) = delete;
  AvlMap& operator=(const AvlMap&) = delete;

  ~AvlMap() { destroy(root_); }

  // The allocator the entries come from, rebound to the map's node type; convertible to
  // `Alloc`. A reference, so that const calls from several threads at once touch nothing: a copy
  // of an allocator that counts its holders (the queue's arena allocator) would change a count.
  const NodeAlloc& get_allocator() const { return alloc_; }

  // Adds an entry for `key`, keeping the tree AVL-balanced, and returns it. When a stored key
  // compares equal to `key`, that entry's key and value are replaced instead and nothing is
  // added. The comparison is called with `key` first. The value is taken by reference and moved
  // (or copied) into the entry only once the key is in hand and the entry's memory allocated,
  // so a key read out of the value being moved is safe, and when the allocation throws, the
  // map and the value are as they were.
  Entry* Insert(K key, M&& value) { return insert(std::move(key), std::move(value)); }
  Entry* Insert(K key, const M& value) requires std::copy_constructible<M> {
    return insert(std::move(key), value);
  }

  // Adds an entry for `key`, which must order before every stored key, and returns it: no
  // comparison, and no walk down the left edge either while InsertLeast calls follow each other
  // (the map keeps that edge from the last one; any other change of the map drops it).
  // Otherwise as `Insert`.
  [[gnu::always_inline]] Entry* InsertLeast(K key, M&& value) {
    const Names names = pieceNames();
    if (edgeDepth_ == 0) {
      for (Node* node = root_; node != nullptr; node = childOf(node, 0, names)) {
        leftEdge_[edgeDepth_++] = node;
      }
    }
    Node* node = makeNode(std::move(key), std::move(value));
    const int depth = edgeDepth_;
    if (depth == 0) {
      root_ = node;
    } else {
      setChild(leftEdge_[depth - 1], 0, node, names);
    }
    ++size_;
    leftEdge_[depth] = node;
    edgeDepth_ = depth + 1;
    // Back up the edge, whose left subtree grew at each level, as rebalanceUp does for a path
    // that goes left all the way, with the nodes in hand rather than looked up by their links.
    for (int level = depth - 1; level >= 0; --level) {
      Node* grown = leftEdge_[level];
      const int was = taller(grown);
      if (was == -1) {  // even before: now taller on the left, and one level higher
        setTaller(grown, 0);
        continue;
      }
      if (was == 1) {  // taller on the right before: even now, no higher
        setTaller(grown, -1);
        break;
      }
      // Two levels taller on the left, and its left child taller on the left too (the growth
      // came up that side): one rotation to the right. The child takes its place, and the edge
      // below moves up one level as it is.
      Node* child = leftEdge_[level + 1];
      const Link grownLink = level == 0 ? linkTo(grown, names) : linkOf(leftEdge_[level - 1], 0);
      const Link childLink = linkOf(grown, 0);
      rotateToTheRight(grown, child, grownLink);
      if (level == 0) {
        root_ = child;
      } else {
        setLink(leftEdge_[level - 1], 0, childLink);
      }
      for (int below = level; below < depth; ++below) leftEdge_[below] = leftEdge_[below + 1];
      edgeDepth_ = depth;
      break;
    }
    return &node->entry;
  }

  // The entry with the greatest key not greater than `probe`, and true; {nullptr, false} when
  // every key is greater. An equal key is the answer. Calls the comparison with `probe` first.
  std::pair<Entry*, bool> Floor(const K& probe) { return floor(root_, probe); }
  std::pair<const Entry*, bool> Floor(const K& probe) const { return floor(root_, probe); }

  // The floor entry of `probe` (as `Floor`, or null) and the entry with the least key greater
  // than `probe` (or null), from one walk down the tree. Together they bound the keys that have
  // the same floor as `probe`.
  std::pair<Entry*, Entry*> FloorAndAbove(const K& probe) {
    const Names names = pieceNames();
    Node* node = root_;
    Node* floor = nullptr;
    Node* above = nullptr;
    while (node != nullptr) {
      int order = compare_(probe, node->entry.key);
      if (order == 0) {
        floor = node;
        for (node = childOf(node, 1, names); node != nullptr; node = childOf(node, 0, names)) {
          above = node;
        }
        break;
      }
      if (order < 0) {
        above = node;
        node = childOf(node, 0, names);
      } else {
        floor = node;
        node = childOf(node, 1, names);
      }
    }
    return {floor == nullptr ? nullptr : &floor->entry, above == nullptr ? nullptr : &above->entry};
  }

  // The entry with the smallest key and true, or {nullptr, false} when the map is empty.
  std::pair<Entry*, bool> First() { return edge(0); }
  std::pair<const Entry*, bool> First() const { return edge(0); }
  // The entry with the greatest key and true, or {nullptr, false} when the map is empty.
  std::pair<Entry*, bool> Last() { return edge(1); }
  std::pair<const Entry*, bool> Last() const { return edge(1); }

  // The entry with the least key not less than `probe`, and true; {nullptr, false} when every
  // key is less. An equal key is the answer. Calls the comparison with `probe` first.
  std::pair<Entry*, bool> Ceiling(const K& probe) { return ceiling(root_, probe); }
  std::pair<const Entry*, bool> Ceiling(const K& probe) const { return ceiling(root_, probe); }

  // A new vector of every mapped value, copied, in ascending key order.
  std::vector<M> Values() const requires std::copy_constructible<M> {
    std::vector<M> values;
    values.reserve(static_cast<std::size_t>(size_));
    appendValues(root_, values, pieceNames());
    return values;
  }

  // The number of entries.
  std::int64_t Size() const { return size_; }

  // A new cursor over this map, standing before its smallest key.
  Iterator Begin() { return Iterator(Path(root_, pieceNames())); }

  // Standard iterators: the entry with the smallest key, and one past the greatest.
  iterator begin() { return iterator(firstPath()); }
  iterator end() { return iterator(); }
  const_iterator begin() const { return const_iterator(firstPath()); }
  const_iterator end() const { return const_iterator(); }

  // Whether every node's record of its taller subtree is true and its subtrees' heights differ
  // by at most one, measured from the leaves up. For tests; O(n), recursing as deep as the
  // tree is high.
  bool Balanced() const { return checkedHeight(root_, pieceNames()) >= 0; }

  // The height of the tree: 0 when empty, 1 for a single entry. For balance checks. O(log n):
  // each node knows which of its subtrees is the taller.
  int Height() const {
    const Names names = pieceNames();
    int height = 0;
    for (const Node* node = root_; node != nullptr; ++height) {
      node = childOf(node, taller(node) == 1 ? 1 : 0, names);
    }
    return height;
  }

 private:
  Names pieceNames() const {
    if constexpr (kNamed) {
      return alloc_.PieceNames();
    } else {
      return Names{};
    }
  }

  // Which subtree of `node` is the taller: 0 left, 1 right, -1 neither.
  static int taller(const Node* node) {
    if constexpr (kNamed) {
      if (node->links.word & kTallerBit[0]) return 0;
      return (node->links.word & kTallerBit[1]) ? 1 : -1;
    } else {
      return node->links.taller;
    }
  }
  static void setTaller(Node* node, int side) {
    if constexpr (kNamed) {
      node->links.word =
          (node->links.word & ~(kTallerBit[0] | kTallerBit[1])) | (side < 0 ? 0 : kTallerBit[side]);
    } else {
      node->links.taller = static_cast<std::int8_t>(side);
    }
  }
  // A node's link on one side as it is stored, without the balance: a pointer, or a name (0 for
  // none). Rotations move links as they are, so they never look up a name.
  using Link = std::conditional_t<kNamed, std::uint32_t, Node*>;
  static Link linkOf(const Node* node, int side) {
    if constexpr (kNamed) {
      return static_cast<std::uint32_t>(node->links.word >> (32 * side) & kNameBits);
    } else {
      return node->links.child[side];
    }
  }
  static void setLink(Node* node, int side, Link link) {
    if constexpr (kNamed) {
      node->links.word =
          (node->links.word & ~(kNameBits << (32 * side))) | (std::uint64_t{link} << (32 * side));
    } else {
      node->links.child[side] = link;
    }
  }
  static Node* nodeOf(Link link, [[maybe_unused]] const Names& names) {
    if constexpr (kNamed) {
      return link == 0 ? nullptr : static_cast<Node*>(names.PieceOf(link));
    } else {
      return link;
    }
  }
  static Link linkTo(Node* node, [[maybe_unused]] const Names& names) {
    if constexpr (kNamed) {
      return node == nullptr ? 0 : names.NameOf(node);
    } else {
      return node;
    }
  }

  // Links `child` (or null) on `side` of `node`; the balance stays as it was.
  static void setChild(Node* node, int side, Node* child, [[maybe_unused]] const Names& names) {
    if constexpr (kNamed) {
      setLink(node, side, child == nullptr ? 0 : names.NameOf(child));
    } else {
      node->links.child[side] = child;
    }
  }

  // The rotation to the right at `grown`, whose left child `child` takes its place (`grownLink`
  // is the link to `grown`): child's right subtree becomes grown's left one, and grown becomes
  // child's right child; both even after. Each node's links are written once.
  static void rotateToTheRight(Node* grown, Node* child, Link grownLink) {
    if constexpr (kNamed) {
      const std::uint64_t childWord = child->links.word;
      grown->links.word = (grown->links.word & (kNameBits << 32)) | (childWord >> 32 & kNameBits);
      child->links.word = (childWord & kNameBits) | (std::uint64_t{grownLink} << 32);
    } else {
      grown->links.child[0] = child->links.child[1];
      grown->links.taller = -1;
      child->links.child[1] = grownLink;
      child->links.taller = -1;
    }
  }

  template <class V>
  Entry* insert(K&& key, V&& value) {
    edgeDepth_ = 0;
    const Names names = pieceNames();
    Node* path[internal::kMaxAvlHeight];         // the nodes passed from the root, root first
    std::int8_t sides[internal::kMaxAvlHeight];  // the side taken at each
    int depth = 0;
    for (Node* node = root_; node != nullptr;) {
      int order = compare_(key, node->entry.key);
      if (order == 0) {
        // The entry is made again where it stands, so its key stays const to everyone else. The
        // value is made first: if that throws, the map and the value are as they were.
        M fresh(std::forward<V>(value));
        static_assert(
            std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<M>,
            "an entry is remade in place");
        std::destroy_at(&node->entry);
        std::construct_at(&node->entry, Entry{std::move(key), std::move(fresh)});
        return &node->entry;
      }
      const int side = order < 0 ? 0 : 1;
      path[depth] = node;
      sides[depth] = static_cast<std::int8_t>(side);
      ++depth;
      node = childOf(node, side, names);
    }
    Node* node = makeNode(std::move(key), std::forward<V>(value));
    if (depth == 0) {
      root_ = node;
    } else {
      setChild(path[depth - 1], sides[depth - 1], node, names);
    }
    ++size_;
    rebalanceUp(path, sides, depth, names);
    return &node->entry;
  }

  // A new node from the allocator; when the allocation throws, nothing has been moved.
  template <class V>
  Node* makeNode(K&& key, V&& value) {
    Node* node = NodeTraits::allocate(alloc_, 1);
    try {
      NodeTraits::construct(alloc_, node, Node{Entry{std::move(key), std::forward<V>(value)}, {}});
    } catch (...) {
      NodeTraits::deallocate(alloc_, node, 1);
      throw;
    }
    return node;
  }

  // Backs up the path of an insertion below path[depth - 1] (sides[i]: the side taken at
  // path[i]), whose subtree grew by one level: each node on the way either takes up the growth
  // (it was taller on the other side, or, with one rotation, on this one) and nothing above
  // changes, or grows itself. Returns the level of the rotated node, whose place now holds
  // another, or `depth` when there was no rotation.
  int rebalanceUp(Node* const path[], const std::int8_t sides[], int depth, const Names& names) {
    for (int level = depth - 1; level >= 0; --level) {
      Node* node = path[level];
      const int side = sides[level];
      const int was = taller(node);
      if (was == -1) {  // even before: now taller on this side, and one level higher
        setTaller(node, side);
        continue;
      }
      if (was != side) {  // the other side was taller: even now, no higher
        setTaller(node, -1);
        return depth;
      }
      // Two levels taller on `side`: one rotation brings the subtree back to its height.
      const int other = 1 - side;
      const Link nodeLink =
          level == 0 ? linkTo(node, names) : linkOf(path[level - 1], sides[level - 1]);
      const Link childLink = linkOf(node, side);
      Node* child = nodeOf(childLink, names);
      Node* top;
      Link topLink;
      if (taller(child) == side) {
        setLink(node, side, linkOf(child, other));
        setLink(child, other, nodeLink);
        setTaller(node, -1);
        setTaller(child, -1);
        top = child;
        topLink = childLink;
      } else {
        topLink = linkOf(child, other);
        Node* grand = nodeOf(topLink, names);
        const int grandTaller = taller(grand);
        setLink(child, other, linkOf(grand, side));
        setLink(node, side, linkOf(grand, other));
        setLink(grand, side, childLink);
        setLink(grand, other, nodeLink);
        setTaller(node, grandTaller == side ? other : -1);
        setTaller(child, grandTaller == other ? side : -1);
        setTaller(grand, -1);
        top = grand;
      }
      if (level == 0) {
        root_ = top;
      } else {
        setLink(path[level - 1], sides[level - 1], topLink);
      }
      return level;
    }
    return depth;
  }

  std::pair<Entry*, bool> edge(int side) const {
    const Names names = pieceNames();
    Node* node = root_;
    if (node == nullptr) return {nullptr, false};
    for (Node* next; (next = childOf(node, side, names)) != nullptr;) node = next;
    return {&node->entry, true};
  }

  Path firstPath() const {
    Path path(root_, pieceNames());
    path.Next();
    return path;
  }

  std::pair<Entry*, bool> floor(Node* node, const K& probe) const {
    const Names names = pieceNames();
    Node* best = nullptr;
    while (node != nullptr) {
      int order = compare_(probe, node->entry.key);
      if (order == 0) return {&node->entry, true};
      if (order < 0) {
        node = childOf(node, 0, names);
      } else {
        best = node;
        node = childOf(node, 1, names);
      }
    }
    if (best == nullptr) return {nullptr, false};
    return {&best->entry, true};
  }

  std::pair<Entry*, bool> ceiling(Node* node, const K& probe) const {
    const Names names = pieceNames();
    Node* best = nullptr;
    while (node != nullptr) {
      int order = compare_(probe, node->entry.key);
      if (order == 0) return {&node->entry, true};
      if (order > 0) {
        node = childOf(node, 1, names);
      } else {
        best = node;
        node = childOf(node, 0, names);
      }
    }
    if (best == nullptr) return {nullptr, false};
    return {&best->entry, true};
  }

  // The height of the subtree at `node`, or -1 when it is not balanced as its records say.
  static int checkedHeight(const Node* node, const Names& names) {
    if (node == nullptr) return 0;
    const int left = checkedHeight(childOf(node, 0, names), names);
    const int right = checkedHeight(childOf(node, 1, names), names);
    if (left < 0 || right < 0 || left - right > 1 || right - left > 1) return -1;
    if (taller(node) != (left > right ? 0 : right > left ? 1 : -1)) return -1;
    return 1 + (left > right ? left : right);
  }

  static void appendValues(const Node* node, std::vector<M>& values, const Names& names) {
    while (node != nullptr) {
      appendValues(childOf(node, 0, names), values, names);
      values.push_back(node->entry.value);
      node = childOf(node, 1, names);
    }
  }

  // Destroys every node under `root`, in key order, with the path from the root on a stack as
  // deep as the tree is high. Two kinds of fetching ahead keep several cache misses in flight
  // rather than waiting on each link in turn: the right child of each node is fetched as the
  // node is stacked, so that it is there when the walk turns to it; and while the walk moves
  // through memory in small steps (nodes made one after the other in key order lie side by
  // side, the queue's buckets opened by falling values among them), the memory some steps
  // further that way.
  void destroy(Node* root) noexcept {
    const Names names = pieceNames();
    constexpr std::intptr_t kNearBytes = 256;
    constexpr std::intptr_t kStepsAhead = 64;
    struct Stacked {
      Node* node;
      Node* right;  // its right child, read as it was stacked
    };
    Stacked stack[internal::kMaxAvlHeight];
    int depth = 0;
    Node* node = root;
    std::uintptr_t previous = 0;
    while (true) {
      for (; node != nullptr; node = childOf(node, 0, names)) {
        Node* right = childOf(node, 1, names);
        if (right != nullptr) {
          __builtin_prefetch(right);
          __builtin_prefetch(reinterpret_cast<const char*>(right + 1) - 1);
        }
        stack[depth++] = {node, right};
      }
      if (depth == 0) break;
      const Stacked done = stack[--depth];
      node = done.right;
      // As integers: the address fetched need not be part of any object; a fetch never faults.
      const auto at = reinterpret_cast<std::uintptr_t>(done.node);
      const auto step = static_cast<std::intptr_t>(at - previous);
      if (step >= -kNearBytes && step <= kNearBytes) {
        __builtin_prefetch(
            reinterpret_cast<const void*>(at + static_cast<std::uintptr_t>(step * kStepsAhead)));
      }
      previous = at;
      NodeTraits::destroy(alloc_, done.node);
      NodeTraits::deallocate(alloc_, done.node, 1);
    }
  }

  Node* root_ = nullptr;
  std::int64_t size_ = 0;
  // The left edge from the root down as the last InsertLeast left it, when edgeDepth_ is not 0:
  // leftEdge_[0] is the root, leftEdge_[i + 1] the left child of leftEdge_[i].
  int edgeDepth_ = 0;
  Node* leftEdge_[internal::kMaxAvlHeight + 1];
  [[no_unique_address]] Compare compare_;
  [[no_unique_address]] NodeAlloc alloc_;
};

}  // namespace plist::container

#endif  // C++20
#endif  // PLIST_CONTAINER_AVL_MAP_H_
