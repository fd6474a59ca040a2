// The node arena: where nodes live, in blocks that are released whole.
//
// Every node of every list lives in a `NodeArena`. An arena hands nodes out one after the other
// from large blocks and is shared by the lists whose chains live in it: each such list holds
// the arena once, and the arena releases all its blocks when the last holder lets go. So a
// chain is released with its list at the cost of one count, never node by node, and a list
// moved out of a queue keeps its nodes alive after the queue is gone.
//
//   plist::NodeArena* arena = plist::NodeArena::Create();   // held once, by the caller
//   void* room = arena->NodeRoom();                         // 16 bytes for a node
//   plist::NodeArena::Of(room) == arena;                    // any node finds its arena
//   arena->Drop();                                          // the last holder: all is released
//
// The lists (priority_list.h) and the queue (priority_queue.h) do this for their users: a list
// makes an arena with its first node and holds it while its chain is not empty.
//
// Blocks and regions:
//   - A block is split into regions of kRegionBytes (4 KiB), each aligned to its size; a block
//     smaller than that is one short region. The first 16 bytes of every region name the arena
//     (`Of`) and the block's number, so a node knows its owner without a field of its own: that
//     is how `nodeInsert` on any node takes the new node from the arena that will release it.
//   - Pieces can have 32-bit names (`AllocateNamed`, `NameOf`, `PieceOf`): a block's number
//     and the piece's place in it, read through a table of the first 256 blocks that the arena
//     keeps once a name is asked for (256 bytes, doubling as blocks come, 2 KiB at most). The
//     queue's map links its entries by them, half a pointer each.
//   - Every block comes from the global operator new and goes back through the matching
//     operator delete, so whatever counts allocations there sees all the memory an arena takes.
//     One exception keeps short-lived lists cheap: the first block of the last arena a thread
//     released waits, one per thread, for the next arena that thread makes, so a list made and
//     released in a loop allocates once. That spare is a plain pointer that is never
//     destroyed, so releases work the same during static and thread-local destruction; it is
//     freed when its thread ends (the main thread's stays reachable until the process ends).
//   - Blocks below 2 MiB are plain requests, not aligned ones: a block starts at the first
//     region boundary in operator new's piece and has the rest of it. An aligned request would
//     leave the heap's header of each block (16 bytes in glibc) in a page of its own before the
//     block, a page touched for that header alone; instead each request reaches from where the
//     heap puts a piece that follows the last block's to a page boundary, `ArenaBlockBytes`
//     bytes past it, less the tail where the heap writes its next header, so that with a heap
//     that hands out consecutive pieces one after the other (glibc's does, while nothing else
//     takes memory in between) the blocks lie on consecutive pages with nothing between them.
//     A block that the heap puts elsewhere is up to a page short of its size, and the next one
//     asks for its size alone (so does every block in the sanitizer builds, whose heaps keep
//     room between pieces); the first block asks for 512 bytes and the longest way to a
//     boundary (4592 bytes), and has at least 512.
//   - Block sizes grow with what the arena holds (see `ArenaBlockBytes`): 512 bytes first, then
//     two regions (8 KiB, so that a block that starts late in its piece keeps a whole region),
//     then half the total (a third of the new total) up to 8 MiB, then a quarter (a fifth), at
//     most 64 MiB; whole regions, and whole 2 MiB pages once the arena holds 2.25 MiB (each
//     small page costs a fault of its own), to the nearest whole number of them; a block that
//     would carry the arena past 2.25 MiB on small pages only tops it up to that. (The first huge
//     page is backed whole at its first touch: from 2.25 MiB on, 16-byte nodes fill at least half
//     of what the arena has touched.) So the room not yet used is at most a third of what an
//     arena holds from 16 KiB on while it is small (just under half with its first huge block,
//     from 2.25 to 4.25 MiB), and a fifth once it is large; the requests add up to a page a block
//     below 2 MiB. The first block also holds the
//     arena itself. A large arena takes 16 bytes per node plus 16 in 4096 for the region headers.
//   - Blocks from 2 MiB up are aligned to 2 MiB and marked for transparent huge pages (madvise
//     MADV_HUGEPAGE), so the kernel backs them with one page fault per 2 MiB. Before it asks for
//     one, the arena checks it against the memory that the system, or the memory control group
//     the process runs in, still has available, less a reserve: a structure that would outgrow
//     the machine or its group fails with std::bad_alloc instead of being killed by the kernel.
//     A reading of those figures stands for 10 ms on its thread, less the blocks granted since
//     (a block that does not fit by it gets a fresh one), so a queue that fills reads them once
//     every few blocks rather than for each. When neither /proc/meminfo nor sysinfo(2) gives the
//     machine's memory, no check runs.
//   - Handing out is done by cursors: a cursor owns one region at a time and bumps a pointer
//     through it. The arena has one cursor of its own (`NodeRoom`, `Allocate`); a queue keeps
//     another inline (`Refill`), so that its pushes touch nothing but the queue.
//
// Nothing is moved: a node stays valid while its arena is held.
//
// Thread safety: none. An arena's count and cursors are plain fields, so every list and queue
// whose nodes share an arena (a queue, its buckets, and the buckets moved out of it) is one
// structure for threads: use and release them from one thread at a time. Lists with arenas of
// their own (every list that was filled only by its own `nodeInsert` calls) are independent.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_NODE_ARENA_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_NODE_ARENA_H_

#if __cplusplus < 202002L
#error "<plist/node_arena.h> needs C++20 or later: compile with -std=c++20"
#else

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace plist {

// Blocks of at least this many bytes are aligned to it and marked for huge pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// A region: the unit a cursor takes, aligned to its size and headed by its arena's address.
inline constexpr std::size_t kRegionBytes = 4096;
// The most that `Allocate` hands out at once: a region less its header.
inline constexpr std::size_t kLargestPieceBytes = kRegionBytes - 16;
// The room of one node: a link and a 64-bit value.
inline constexpr std::size_t kNodeBytes = 16;

// The room of the next block of an arena whose blocks' rooms so far add up to `reserved` bytes:
// 512 bytes for the first, then 8 KiB while the arena holds less than 16 KiB, then half of what
// it holds while that is under 8 MiB, then a quarter, at most 64 MiB. A multiple of kRegionBytes
// but for the first, and of kHugePageBytes (at least one, the nearest number) once the arena
// holds 2.25 MiB; below that, a block that would take it past 2.25 MiB tops it up to that (at
// least two regions). A block below 2 MiB asks operator new for up to a page more (see above).
std::size_t ArenaBlockBytes(std::size_t reserved);

// A position in a region: the next free byte and one past the region's last.
struct NodeCursor {
  std::byte* free = nullptr;
  std::byte* end = nullptr;
};

class NodeArena {
 public:
  // A new arena in a first block of its own, held once by the caller; its own cursor has room
  // for at least 20 nodes (25 in all with the arena's header). Throws std::bad_alloc.
  static NodeArena* Create();

  // The arena whose block holds `node`, which must come from an arena (`NodeRoom`, `Allocate`
  // or a refilled cursor).
  static NodeArena* Of(const void* node) {
    auto address = reinterpret_cast<std::uintptr_t>(node) & ~(std::uintptr_t{kRegionBytes} - 1);
    return reinterpret_cast<const RegionHeader*>(address)->arena;
  }

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // One more holder; every Hold is matched by a Drop.
  void Hold() noexcept { ++holders_; }
  // One holder less; the last releases every block, and the arena with them.
  void Drop() noexcept {
    if (--holders_ == 0) release();
  }

  // Room for one node (16 bytes, aligned to 16) from the arena's own cursor, for a new head.
  // Throws std::bad_alloc when a new block is needed and none can be had; the arena is unchanged
  // then.
  void* NodeRoom() { return Allocate(kNodeBytes); }

  // Room for a node that `nodeInsert` links directly after `after`, a node of this arena, as
  // `NodeRoom`; counts as an edit (`Edits`), which the edit log keeps. Throws as `NodeRoom`.
  void* NodeRoomAfter(const void* after) {
    if (log_ == nullptr) [[unlikely]]
      log_ = static_cast<Edit*>(Allocate(sizeof(Edit) * kEditLog));
    void* room = Allocate(kNodeBytes);
    log_[edits_ % kEditLog] = {after, room};
    ++edits_;
    return room;
  }

  // `bytes` (a multiple of 16, at most kLargestPieceBytes) from the arena's own cursor, aligned
  // to 16 and released with the arena. Throws std::bad_alloc as `NodeRoom` does.
  void* Allocate(std::size_t bytes) {
    if (static_cast<std::size_t>(own_.end - own_.free) < bytes) [[unlikely]]
      refillOwn(bytes);
    return std::exchange(own_.free, own_.free + bytes);
  }

  // Gives `cursor` a fresh region of this arena; what was left of its old one is not used
  // again. Throws std::bad_alloc when a new block is needed and none can be had (the cursor is
  // unchanged then).
  void Refill(NodeCursor& cursor);

  // An insertion by hand into the middle of a chain: the node it followed and the new node.
  struct Edit {
    const void* after;
    const void* node;
  };
  static constexpr int kEditLog = 4;

  // How many rooms `NodeRoomAfter` has handed out: a chain of this arena can have changed behind
  // its owner's back (a node linked after one of its nodes) only when this has grown. A new head
  // is not counted: the chain's owner sees it as a new `head`.
  std::uint64_t Edits() const { return edits_; }
  // Edit number `n` (from 0), while it is among the last kEditLog; null when it is older (or not
  // made yet). So an owner that saw `Edits()` at k can tell, while the count is at most k +
  // kEditLog, which nodes were linked since and after which nodes.
  const Edit* EditAt(std::uint64_t n) const {
    return n < edits_ && edits_ - n <= kEditLog ? &log_[n % kEditLog] : nullptr;
  }

  // Short names for pieces: a piece of a block among the first kNamedBlocks has a 32-bit name
  // below 2^30, never 0, so that links between pieces (the entries of a queue's map) can be
  // half a pointer. `AllocateNamed` hands out such pieces; `NameOf` gives a piece's name (0 for
  // a piece that has none) and `PieceOf` the piece of a name, in a few instructions each.
  static constexpr int kNamedBlocks = 256;
  static constexpr int kNameOffsetBits = 22;  // 16-byte steps in a block of at most 64 MiB

  // `bytes` as `Allocate`, from a block that has names; throws std::bad_alloc, as `Allocate`
  // does, and when the arena already has kNamedBlocks blocks (a map's entries then address at
  // most the first 14 GiB or so of an arena).
  void* AllocateNamed(std::size_t bytes) {
    void* piece = Allocate(bytes);
    // Every block so far has a name while the table has room for them all.
    if (names_ == nullptr || static_cast<std::uintptr_t>(blocks_) >
                                 reinterpret_cast<std::uintptr_t>(names_[0])) [[unlikely]] {
      nameBlocks(piece);
    }
    return piece;
  }
  // Gives every block so far a name, as `AllocateNamed` does, so that `NameOf` names any piece
  // of the arena until it takes another block; false, with nothing changed, when the arena has
  // more than kNamedBlocks blocks. Throws std::bad_alloc when a larger table cannot be had.
  bool NameEveryBlock() {
    if (names_ == nullptr || static_cast<std::uintptr_t>(blocks_) >
                                 reinterpret_cast<std::uintptr_t>(names_[0])) [[unlikely]] {
      if (blocks_ > kNamedBlocks) return false;
      growNames();
    }
    return true;
  }
  std::uint32_t NameOf(const void* piece) const {
    const auto* region = reinterpret_cast<const RegionHeader*>(
        reinterpret_cast<std::uintptr_t>(piece) & ~(std::uintptr_t{kRegionBytes} - 1));
    const std::uint32_t block = region->block;
    if (names_ == nullptr || block >= reinterpret_cast<std::uintptr_t>(names_[0])) return 0;
    const auto offset =
        static_cast<std::uint32_t>((static_cast<const std::byte*>(piece) - names_[block + 1]) >> 4);
    return static_cast<std::uint32_t>(block) << kNameOffsetBits | offset;
  }
  void* PieceOf(std::uint32_t name) const { return PieceIn(NameTable(), name); }
  // The table of names as it is now, and the piece of a name read through such a table, for a
  // caller that reads many names and keeps the table at hand: a table reads every name given
  // out while it was the arena's, and stays valid while the arena is held (one outgrown is
  // kept, unused, until the arena goes).
  const void* NameTable() const { return names_; }
  static void* PieceIn(const void* table, std::uint32_t name) {
    return static_cast<std::byte* const*>(table)[(name >> kNameOffsetBits) + 1] +
           (std::size_t{name & ((std::uint32_t{1} << kNameOffsetBits) - 1)} << 4);
  }

  // The current holders.
  std::int64_t Holders() const { return holders_; }
  // The number of blocks taken so far.
  std::int64_t BlockCount() const { return blocks_; }
  // The bytes of all blocks taken so far, as requested from operator new.
  std::size_t ReservedBytes() const { return reserved_; }
  // The bytes of the whole pages (4 KiB) that the blocks lie on so far: from the page of the 16
  // bytes before each block's piece, where heaps keep their header of it, to the page of the
  // last region handed out; a page that two blocks share counts once. What the arena can have
  // touched of the memory it took, the heap's headers with it: the room not handed out yet has
  // not been. O(blocks^2).
  std::size_t PageBytes() const;

 private:
  // The first 16 bytes of every region.
  struct RegionHeader {
    NodeArena* arena;
    std::uint32_t block;  // the number of its block, from 0 for the first
    // In a block's first region: how far before the block the piece from operator new starts
    // (0 in every other region).
    std::uint32_t lead;
  };
  // The first 32 bytes of every block: the header of its first region, then its link.
  struct BlockHeader {
    RegionHeader region;
    BlockHeader* previous;  // the block taken before this one, null for the first
    std::size_t bytes;      // the piece's size, as requested from operator new
    std::byte* start() { return reinterpret_cast<std::byte*>(this) - region.lead; }
  };
  static_assert(sizeof(RegionHeader) == 16 && sizeof(BlockHeader) == 32);

  NodeArena() = default;
  ~NodeArena() = default;

  // Takes a new block and makes it the one whose regions are handed out next.
  void grow();
  // Refills the arena's own cursor until it has room for `bytes`: the regions of the first
  // blocks are shorter than kLargestPieceBytes.
  void refillOwn(std::size_t bytes);
  // A table of names with room for the blocks there are, replacing a smaller one.
  void growNames();
  // Makes the table of names cover every block, `piece` among them; throws std::bad_alloc when
  // the arena has more blocks than kNamedBlocks.
  void nameBlocks(const void* piece);
  void release() noexcept;
  // Where a heap that hands out its pieces one after the other puts the piece after `block`'s.
  static std::uintptr_t nextPiece(BlockHeader* block);
  // One past the newest block's room.
  std::byte* blockEnd() const;

  std::int64_t holders_ = 1;
  NodeCursor own_;
  std::byte* unclaimed_ = nullptr;  // the newest block's first region that no cursor has had
  BlockHeader* newest_ = nullptr;
  std::size_t reserved_ = 0;
  std::int64_t blocks_ = 0;
  std::uint64_t edits_ = 0;
  Edit* log_ = nullptr;  // from the arena's own cursor, with the first edit
  // Once a named piece is asked for: how many blocks the table has room for, then the first
  // blocks by number (a block's at 1 + its number).
  std::byte** names_ = nullptr;
};

// A counted hold on an arena: copying holds it once more, destroying drops it.
class ArenaRef {
 public:
  ArenaRef() = default;
  // Takes over one hold that the caller already has (from Create or Hold).
  static ArenaRef Adopt(NodeArena* arena) noexcept {
    ArenaRef ref;
    ref.arena_ = arena;
    return ref;
  }
  ArenaRef(const ArenaRef& other) noexcept : arena_(other.arena_) {
    if (arena_ != nullptr) arena_->Hold();
  }
  ArenaRef(ArenaRef&& other) noexcept : arena_(std::exchange(other.arena_, nullptr)) {}
  ArenaRef& operator=(ArenaRef other) noexcept {
    std::swap(arena_, other.arena_);
    return *this;
  }
  ~ArenaRef() {
    if (arena_ != nullptr) arena_->Drop();
  }

  NodeArena* get() const { return arena_; }
  NodeArena* operator->() const { return arena_; }
  NodeArena& operator*() const { return *arena_; }
  explicit operator bool() const { return arena_ != nullptr; }

 private:
  NodeArena* arena_ = nullptr;
};

// The names of an arena's pieces (NodeArena::NameOf, PieceOf) for a container that links its
// pieces by 32-bit names. Trivially copyable and holding nothing, so that iterators can carry it.
struct ArenaPieceNames {
  const NodeArena* arena = nullptr;
  std::uint32_t NameOf(const void* piece) const { return arena->NameOf(piece); }
  void* PieceOf(std::uint32_t name) const { return arena->PieceOf(name); }
};

// A standard allocator whose memory comes from an arena and is released with it: deallocate
// does nothing. The ordered maps of a queue take their entries from the queue's arena through
// it, so a queue with a bucket per value frees its map without a call per entry. It holds its
// arena; a default-made (or moved-from) one has none, and allocating from it throws
// std::bad_alloc. Objects must fit in kLargestPieceBytes with an alignment of at most 16.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  ArenaAllocator() = default;
  explicit ArenaAllocator(ArenaRef arena) noexcept : arena_(std::move(arena)) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.Arena()) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 16);
    const std::size_t bytes = (n * sizeof(T) + 15) / 16 * 16;
    if (!arena_ || n > kLargestPieceBytes / sizeof(T) || bytes > kLargestPieceBytes) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(arena_->AllocateNamed(bytes));
  }
  void deallocate(T*, std::size_t) noexcept {}

  const ArenaRef& Arena() const { return arena_; }

  // What a container needs to link its pieces by 32-bit names: every piece of this allocator
  // has one (see ArenaPieceNames).
  ArenaPieceNames PieceNames() const { return ArenaPieceNames{arena_.get()}; }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena_.get() == other.Arena().get();
  }

 private:
  ArenaRef arena_;
};

}  // namespace plist

#endif  // C++20
#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_NODE_ARENA_H_
