#include <plist/node_arena.h>

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>

#include "structure/priority_queue/memory_check.h"

namespace plist {
namespace {

constexpr std::size_t kFirstBlockBytes = 512;
// The request for a first block: its room, and the longest way from where operator new's piece
// starts to the region boundary where the block does.
constexpr std::size_t kFirstRequestBytes = kFirstBlockBytes + 4096 - 16;
// The blocks that the first table of names has room for; it doubles from there.
constexpr std::int64_t kFirstNamedBlocks = 32;
// From this much in all, every block is whole huge pages: small pages cost a fault each. Past
// 2 MiB so that the first huge page, which the kernel backs whole at its first touch, leaves
// what an arena of 16-byte nodes has touched at most twice what those nodes fill.
constexpr std::size_t kHugeFromBytes = std::size_t{9} << 18;  // 2.25 MiB
// Below this much in all, each block is half the total; from there on a quarter.
constexpr std::size_t kHalvesBytes = std::size_t{8} << 20;
constexpr std::size_t kLargestBlockBytes = std::size_t{64} << 20;
// The room of the smallest block after the first: at least a whole region even when the block
// starts at the end of a page (see grow).
constexpr std::size_t kLeastBlockBytes = 2 * kRegionBytes;
// How a heap such as glibc's lays out consecutive requests of `n` bytes: each piece follows the
// one before, `roundUp(n + kHeapTailBytes, 16)` bytes on, the last 8 bytes of that room being the
// next piece's header.
constexpr std::size_t kHeapTailBytes = 8;
// Whether the heap hands out consecutive pieces one after the other. The sanitizers' heaps keep
// room between pieces, so no block would start where it is expected to; there every block asks
// for its room alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapPiecesFollow = false;
#else
constexpr bool kHeapPiecesFollow = true;
#endif

constexpr std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

std::align_val_t blockAlignment(std::size_t bytes) {
  return std::align_val_t{bytes >= kHugePageBytes ? kHugePageBytes : kRegionBytes};
}

// The test hook's count of requests still granted; negative when the hook is off.
std::atomic<std::int64_t> requestsLeft{-1};

void checkInjectedFailure() {
  std::int64_t left = requestsLeft.load(std::memory_order_relaxed);
  if (left < 0) [[likely]]
    return;
  if (left == 0) throw std::bad_alloc();
  requestsLeft.store(left - 1, std::memory_order_relaxed);
}

// The spare first block of this thread: the first block of the arena the thread released last,
// for the next arena it makes, so that a list made and dropped in a loop costs no allocation.
// A plain pointer, constant-initialised and never destroyed, so it is there whatever the order
// of static and thread-local destruction; the thread's exit frees the block through a key
// whose destructor runs after every thread-local object's.
constinit thread_local void* spareFirstBlock = nullptr;

void freeFirstBlock(void* piece) { ::operator delete(piece, kFirstRequestBytes); }

pthread_key_t spareKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, [](void* block) {
      if (block == spareFirstBlock) spareFirstBlock = nullptr;
      freeFirstBlock(block);
    });
    return made;
  }();
  return key;
}

void* takeSpareFirstBlock() {
  void* block = std::exchange(spareFirstBlock, nullptr);
  if (block != nullptr) pthread_setspecific(spareKey(), nullptr);
  return block;
}

void keepOrFreeFirstBlock(void* block) {
  if (spareFirstBlock == nullptr && pthread_setspecific(spareKey(), block) == 0) {
    spareFirstBlock = block;
  } else {
    freeFirstBlock(block);
  }
}

}  // namespace

std::size_t ArenaBlockBytes(std::size_t reserved) {
  if (reserved < kFirstBlockBytes) return kFirstBlockBytes;
  const std::size_t part = reserved < kHalvesBytes ? reserved / 2 : reserved / 4;
  if (part < kHugePageBytes) {
    if (reserved >= kHugeFromBytes) return kHugePageBytes;
    // A block that would carry the arena past kHugeFromBytes only tops it up to that, and the
    // next one is a huge page: 425,984 bytes on small pages where there were 970,752 (104 faults
    // for 237).
    const std::size_t small = std::max(kLeastBlockBytes, roundUp(part, kRegionBytes));
    if (reserved + small <= kHugeFromBytes) return small;
    return std::max(kLeastBlockBytes, roundUp(kHugeFromBytes - reserved, kRegionBytes));
  }
  // To the nearest whole huge pages: rounded up, a part just past one huge page would take two.
  return std::min(kLargestBlockBytes, roundUp(part - kHugePageBytes / 2, kHugePageBytes));
}

NodeArena* NodeArena::Create() {
  checkInjectedFailure();
  static_assert(sizeof(BlockHeader) + sizeof(NodeArena) + 20 * kNodeBytes <= kFirstBlockBytes);
  // A plain request, as for the blocks that follow (see grow): the block starts at the first
  // region boundary in it and has the rest, at least kFirstBlockBytes.
  void* piece = takeSpareFirstBlock();
  if (piece == nullptr) piece = ::operator new(kFirstRequestBytes);
  auto* base =
      reinterpret_cast<std::byte*>(roundUp(reinterpret_cast<std::uintptr_t>(piece), kRegionBytes));
  const auto lead = static_cast<std::uint32_t>(base - static_cast<std::byte*>(piece));
  auto* header = ::new (base) BlockHeader{{nullptr, 0, lead}, nullptr, kFirstRequestBytes};
  auto* arena = ::new (base + sizeof(BlockHeader)) NodeArena();
  header->region.arena = arena;
  arena->newest_ = header;
  arena->reserved_ = kFirstRequestBytes;
  arena->blocks_ = 1;
  // Its first region is the arena's own; a second one, when it has one, goes to the next cursor.
  std::byte* const end = std::min(base + kRegionBytes, arena->blockEnd());
  arena->own_ = {base + sizeof(BlockHeader) + roundUp(sizeof(NodeArena), 16), end};
  arena->unclaimed_ = end;
  return arena;
}

void NodeArena::grow() {
  // The rooms so far: the growth rule's own sequence, whatever the requests added to them.
  std::size_t rooms = 0;
  for (std::int64_t b = 0; b < blocks_; ++b) rooms += ArenaBlockBytes(rooms);
  const std::size_t room = ArenaBlockBytes(rooms);
  void* start;
  std::byte* block;
  std::size_t bytes = room;
  if (room >= kHugePageBytes) {
    if (!internal::LargeBlockFits(room)) throw std::bad_alloc();
    start = ::operator new(room, blockAlignment(room));
    // Before the first touch, so the faults that follow take whole 2 MiB pages. A refusal only
    // costs speed.
    madvise(start, room, MADV_HUGEPAGE);
    block = static_cast<std::byte*>(start);
  } else {
    // An aligned request would put the heap's header of each block in a page of its own, before
    // the block: a page touched for 16 bytes, one a block. So the block is a plain request that
    // starts where a heap such as glibc's puts it, right after the newest block, with room to
    // reach the next page boundary and `room` bytes past it less the tail that holds the heap's
    // next header: the heap's next piece then starts on a page boundary too. After a block that
    // the heap put elsewhere than expected (a piece of its free lists, say) the request has
    // `room` bytes alone. A block that the heap puts elsewhere is up to a page short of `room`,
    // which kLeastBlockBytes keeps above a region.
    BlockHeader* const before = newest_->previous;
    const bool followed = kHeapPiecesFollow &&
                          (before == nullptr ||
                           reinterpret_cast<std::uintptr_t>(newest_->start()) == nextPiece(before));
    const std::size_t lead = followed ? (0 - nextPiece(newest_)) & (kRegionBytes - 1) : 0;
    bytes = room + lead - kHeapTailBytes;
    start = ::operator new(bytes);
    block = reinterpret_cast<std::byte*>(
        roundUp(reinterpret_cast<std::uintptr_t>(start), kRegionBytes));
  }
  const auto number = static_cast<std::uint32_t>(blocks_);
  newest_ = ::new (block) BlockHeader{
      {this, number, static_cast<std::uint32_t>(block - static_cast<std::byte*>(start))},
      newest_,
      bytes};
  if (names_ != nullptr && number < reinterpret_cast<std::uintptr_t>(names_[0])) {
    names_[number + 1] = block;
  }
  reserved_ += bytes;
  ++blocks_;
  unclaimed_ = block;
}

std::uintptr_t NodeArena::nextPiece(BlockHeader* block) {
  return reinterpret_cast<std::uintptr_t>(block->start()) +
         roundUp(block->bytes + kHeapTailBytes, 16);
}

std::byte* NodeArena::blockEnd() const {
  // The last 16 bytes of the piece, or the region boundary before them when the last region
  // would hold its header alone: every region a cursor gets has room.
  std::uintptr_t end =
      (reinterpret_cast<std::uintptr_t>(newest_->start()) + newest_->bytes) & ~std::uintptr_t{15};
  if ((end & (kRegionBytes - 1)) <= sizeof(RegionHeader)) end &= ~std::uintptr_t{kRegionBytes - 1};
  return reinterpret_cast<std::byte*>(end);
}

void NodeArena::Refill(NodeCursor& cursor) {
  checkInjectedFailure();
  if (unclaimed_ == blockEnd()) grow();
  std::byte* region = unclaimed_;
  const std::size_t bytes = std::min(kRegionBytes, static_cast<std::size_t>(blockEnd() - region));
  std::byte* first;
  if (region == reinterpret_cast<std::byte*>(newest_)) {
    first = region + sizeof(BlockHeader);  // the block's header heads its first region
  } else {
    ::new (region) RegionHeader{this, static_cast<std::uint32_t>(blocks_ - 1), 0};
    first = region + sizeof(RegionHeader);
  }
  unclaimed_ = region + bytes;
  cursor = {first, region + bytes};
}

void NodeArena::refillOwn(std::size_t bytes) {
  do {
    Refill(own_);
  } while (static_cast<std::size_t>(own_.end - own_.free) < bytes);
}

std::size_t NodeArena::PageBytes() const {
  // Blocks never overlap, so two blocks' ranges of pages share at most the page between them.
  struct Pages {
    std::uintptr_t first;
    std::uintptr_t last;
  };
  auto pagesOf = [this](BlockHeader* block) {
    const auto start = reinterpret_cast<std::uintptr_t>(block->start());
    const std::uintptr_t end =
        block == newest_ ? reinterpret_cast<std::uintptr_t>(unclaimed_) : start + block->bytes;
    return Pages{(start - 16) / kRegionBytes, (end - 1) / kRegionBytes};
  };
  std::size_t pages = 0;
  for (BlockHeader* block = newest_; block != nullptr; block = block->previous) {
    const Pages own = pagesOf(block);
    pages += own.last - own.first + 1;
    for (BlockHeader* other = block->previous; other != nullptr; other = other->previous) {
      const Pages theirs = pagesOf(other);
      const std::uintptr_t first = std::max(own.first, theirs.first);
      const std::uintptr_t last = std::min(own.last, theirs.last);
      if (first <= last) pages -= last - first + 1;
    }
  }
  return pages * kRegionBytes;
}

void NodeArena::growNames() {
  // From the arena itself, so it may take a block: that one is named with the others. A table
  // replaced stays where it is, unused, until the arena goes.
  const std::int64_t room = std::min<std::int64_t>(
      kNamedBlocks, std::max<std::int64_t>(kFirstNamedBlocks,
                                           std::bit_ceil(static_cast<std::uint64_t>(blocks_ + 1))));
  auto* names = static_cast<std::byte**>(Allocate(roundUp((room + 1) * sizeof(std::byte*), 16)));
  names[0] = reinterpret_cast<std::byte*>(static_cast<std::uintptr_t>(room));
  for (BlockHeader* block = newest_; block != nullptr; block = block->previous) {
    if (block->region.block < room) {
      names[block->region.block + 1] = reinterpret_cast<std::byte*>(block);
    }
  }
  names_ = names;
}

void NodeArena::nameBlocks(const void* piece) {
  // False past the blocks that have names.
  if (!NameEveryBlock() || NameOf(piece) == 0) throw std::bad_alloc();
}

void NodeArena::release() noexcept {
  // The arena lives in its first block, which goes last.
  for (BlockHeader* block = newest_; block != nullptr;) {
    BlockHeader* previous = block->previous;
    void* const start = block->start();
    const std::size_t bytes = block->bytes;
    if (previous == nullptr) {
      keepOrFreeFirstBlock(start);
    } else if (bytes >= kHugePageBytes) {
      ::operator delete(start, bytes, blockAlignment(bytes));
    } else {
      ::operator delete(start, bytes);
    }
    block = previous;
  }
}

namespace internal {

void FailArenaRequestsAfterForTesting(std::int64_t regions) {
  requestsLeft.store(regions < 0 ? -1 : regions, std::memory_order_relaxed);
}

}  // namespace internal

}  // namespace plist
