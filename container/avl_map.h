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
//     at the cost of one walk and no call to free.
//
// Guarantees:
//   - Ordering: after every `Insert` the tree is AVL-balanced, so its height stays within
//     1.44 * log2(n + 2) and each operation visits O(log n) nodes. `Insert` and the lookups do
//     not recurse; `Values` recurses only as deep as the tree is high, and destruction only when
//     a full stack of its own makes it (no deeper than that either).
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
  struct Node {
    Entry entry;
    Node* left = nullptr;
    Node* right = nullptr;
    std::int8_t height = 1;  // of the subtree rooted here; kMaxAvlHeight fits
  };

  using NodeAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Node>;
  using NodeTraits = std::allocator_traits<NodeAlloc>;

  // The path of an in-order walk: the entry it stands on and the entries still to visit.
  class Path {
   public:
    Path() = default;
    explicit Path(Node* root) : descend_(root) {}
    // Copies only the levels in use.
    Path(const Path& other) { *this = other; }
    Path& operator=(const Path& other) {
      current_ = other.current_;
      descend_ = other.descend_;
      depth_ = other.depth_;
      for (int i = 0; i < depth_; ++i) ancestors_[i] = other.ancestors_[i];
      return *this;
    }

    // Moves to the next greater key; false, and no entry, once past the greatest.
    bool Next() {
      for (Node* node = descend_; node != nullptr; node = node->left) {
        ancestors_[depth_++] = node;
      }
      if (depth_ == 0) {
        current_ = nullptr;
        descend_ = nullptr;
        return false;
      }
      current_ = ancestors_[--depth_];
      descend_ = current_->right;
      return true;
    }

    Node* current() const { return current_; }

   private:
    Node* current_ = nullptr;
    Node* descend_ = nullptr;  // the subtree whose leftmost path is walked by the next step
    int depth_ = 0;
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
    explicit Iterator(Node* root) : path_(root) {}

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
  // (the map keeps that edge's links from the last one; any other change of the map drops
  // them). Otherwise as `Insert`.
  Entry* InsertLeast(K key, M&& value) {
    if (edgeDepth_ == 0) {
      for (Node** link = &root_; *link != nullptr; link = &(*link)->left) {
        leftEdge_[edgeDepth_++] = link;
      }
    }
    Node** link = edgeDepth_ == 0 ? &root_ : &(*leftEdge_[edgeDepth_ - 1])->left;
    Node* node = makeNode(std::move(key), std::move(value));
    *link = node;
    ++size_;
    const int depth = edgeDepth_;
    leftEdge_[depth] = link;
    // Above the highest rotation the edge is as it was; below it, it is walked again.
    int level = rebalanceUp(leftEdge_, depth);
    for (Node** below = leftEdge_[level]; *below != nullptr; below = &(*below)->left) {
      leftEdge_[level++] = below;
    }
    edgeDepth_ = level;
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
    Node* node = root_;
    Node* floor = nullptr;
    Node* above = nullptr;
    while (node != nullptr) {
      int order = compare_(probe, node->entry.key);
      if (order == 0) {
        floor = node;
        for (node = node->right; node != nullptr; node = node->left) above = node;
        break;
      }
      if (order < 0) {
        above = node;
        node = node->left;
      } else {
        floor = node;
        node = node->right;
      }
    }
    return {floor == nullptr ? nullptr : &floor->entry, above == nullptr ? nullptr : &above->entry};
  }

  // The entry with the smallest key and true, or {nullptr, false} when the map is empty.
  std::pair<Entry*, bool> First() { return edge(&Node::left); }
  std::pair<const Entry*, bool> First() const { return edge(&Node::left); }
  // The entry with the greatest key and true, or {nullptr, false} when the map is empty.
  std::pair<Entry*, bool> Last() { return edge(&Node::right); }
  std::pair<const Entry*, bool> Last() const { return edge(&Node::right); }

  // The entry with the least key not less than `probe`, and true; {nullptr, false} when every
  // key is less. An equal key is the answer. Calls the comparison with `probe` first.
  std::pair<Entry*, bool> Ceiling(const K& probe) { return ceiling(root_, probe); }
  std::pair<const Entry*, bool> Ceiling(const K& probe) const { return ceiling(root_, probe); }

  // A new vector of every mapped value, copied, in ascending key order.
  std::vector<M> Values() const requires std::copy_constructible<M> {
    std::vector<M> values;
    values.reserve(static_cast<std::size_t>(size_));
    appendValues(root_, values);
    return values;
  }

  // The number of entries.
  std::int64_t Size() const { return size_; }

  // A new cursor over this map, standing before its smallest key.
  Iterator Begin() { return Iterator(root_); }

  // Standard iterators: the entry with the smallest key, and one past the greatest.
  iterator begin() { return iterator(firstPath()); }
  iterator end() { return iterator(); }
  const_iterator begin() const { return const_iterator(firstPath()); }
  const_iterator end() const { return const_iterator(); }

  // The height of the tree: 0 when empty, 1 for a single entry. For balance checks.
  int Height() const { return heightOf(root_); }

 private:
  template <class V>
  Entry* insert(K&& key, V&& value) {
    edgeDepth_ = 0;
    Node** path[internal::kMaxAvlHeight];  // the links followed from the root, root's first
    int depth = 0;
    Node** link = &root_;
    while (*link != nullptr) {
      Node* node = *link;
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
      path[depth++] = link;
      link = order < 0 ? &node->left : &node->right;
    }
    Node* node = makeNode(std::move(key), std::forward<V>(value));
    *link = node;
    ++size_;
    rebalanceUp(path, depth);
    return &node->entry;
  }

  // A new node from the allocator; when the allocation throws, nothing has been moved.
  template <class V>
  Node* makeNode(K&& key, V&& value) {
    Node* node = NodeTraits::allocate(alloc_, 1);
    try {
      NodeTraits::construct(alloc_, node, Node{Entry{std::move(key), std::forward<V>(value)}});
    } catch (...) {
      NodeTraits::deallocate(alloc_, node, 1);
      throw;
    }
    return node;
  }

  // Backs up the path of an insertion; once a subtree keeps its height, nothing above changes.
  // Returns the level of the highest link that now leads to another node (a rotation there), or
  // `depth` when there was none.
  static int rebalanceUp(Node** path[], int depth) {
    int rotated = depth;
    while (depth > 0) {
      Node** above = path[--depth];
      Node* before = *above;
      const std::int8_t height = before->height;
      *above = rebalance(before);
      if (*above != before) rotated = depth;
      if ((*above)->height == height) break;
    }
    return rotated;
  }

  std::pair<Entry*, bool> edge(Node* Node::*side) const {
    Node* node = root_;
    if (node == nullptr) return {nullptr, false};
    while (node->*side != nullptr) node = node->*side;
    return {&node->entry, true};
  }

  Path firstPath() const {
    Path path(root_);
    path.Next();
    return path;
  }

  static int heightOf(const Node* node) { return node == nullptr ? 0 : node->height; }

  static void updateHeight(Node* node) {
    int left = heightOf(node->left);
    int right = heightOf(node->right);
    node->height = static_cast<std::int8_t>(1 + (left > right ? left : right));
  }

  static Node* rotateRight(Node* node) {
    Node* top = node->left;
    node->left = top->right;
    top->right = node;
    updateHeight(node);
    updateHeight(top);
    return top;
  }

  static Node* rotateLeft(Node* node) {
    Node* top = node->right;
    node->right = top->left;
    top->left = node;
    updateHeight(node);
    updateHeight(top);
    return top;
  }

  // Restores the AVL balance at `node`, whose subtrees are balanced and differ in height by at
  // most two, and returns the subtree's new root.
  static Node* rebalance(Node* node) {
    int balance = heightOf(node->left) - heightOf(node->right);
    if (balance > 1) {
      if (heightOf(node->left->left) < heightOf(node->left->right)) {
        node->left = rotateLeft(node->left);
      }
      return rotateRight(node);
    }
    if (balance < -1) {
      if (heightOf(node->right->right) < heightOf(node->right->left)) {
        node->right = rotateRight(node->right);
      }
      return rotateLeft(node);
    }
    updateHeight(node);
    return node;
  }

  std::pair<Entry*, bool> floor(Node* node, const K& probe) const {
    Node* best = nullptr;
    while (node != nullptr) {
      int order = compare_(probe, node->entry.key);
      if (order == 0) return {&node->entry, true};
      if (order < 0) {
        node = node->left;
      } else {
        best = node;
        node = node->right;
      }
    }
    if (best == nullptr) return {nullptr, false};
    return {&best->entry, true};
  }

  std::pair<Entry*, bool> ceiling(Node* node, const K& probe) const {
    Node* best = nullptr;
    while (node != nullptr) {
      int order = compare_(probe, node->entry.key);
      if (order == 0) return {&node->entry, true};
      if (order > 0) {
        node = node->right;
      } else {
        best = node;
        node = node->left;
      }
    }
    if (best == nullptr) return {nullptr, false};
    return {&best->entry, true};
  }

  static void appendValues(const Node* node, std::vector<M>& values) {
    while (node != nullptr) {
      appendValues(node->left, values);
      values.push_back(node->entry.value);
      node = node->right;
    }
  }

  // Destroys every node under `root`, in no particular order: a node is fetched some steps
  // before it is read, so that the walk keeps several cache misses in flight rather than
  // waiting on each link in turn. Recurses only when its fixed stack is full, and then no
  // deeper than the tree is high.
  void destroy(Node* root) noexcept {
    constexpr int kAhead = 32;  // nodes fetched and waiting to be read
    constexpr int kStack = 2 * internal::kMaxAvlHeight;
    Node* ahead[kAhead];
    int first = 0;
    int waiting = 0;
    Node* stack[kStack];
    int depth = 0;
    if (root != nullptr) stack[depth++] = root;
    while (depth > 0 || waiting > 0) {
      while (waiting < kAhead && depth > 0) {
        Node* next = stack[--depth];
        __builtin_prefetch(next);
        __builtin_prefetch(reinterpret_cast<const char*>(next + 1) - 1);
        ahead[(first + waiting++) % kAhead] = next;
      }
      Node* node = ahead[first];
      first = (first + 1) % kAhead;
      --waiting;
      for (Node* child : {node->left, node->right}) {
        if (child == nullptr) continue;
        if (depth < kStack) {
          stack[depth++] = child;
        } else {
          destroy(child);
        }
      }
      NodeTraits::destroy(alloc_, node);
      NodeTraits::deallocate(alloc_, node, 1);
    }
  }

  Node* root_ = nullptr;
  std::int64_t size_ = 0;
  // The links down the left edge from &root_ as the last InsertLeast left them, when
  // edgeDepth_ is not 0: leftEdge_[i + 1] == &(*leftEdge_[i])->left.
  int edgeDepth_ = 0;
  Node** leftEdge_[internal::kMaxAvlHeight + 1];
  [[no_unique_address]] Compare compare_;
  [[no_unique_address]] NodeAlloc alloc_;
};

}  // namespace plist::container

#endif  // C++20
#endif  // PLIST_CONTAINER_AVL_MAP_H_
