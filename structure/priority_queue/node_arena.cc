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
// The blocks that the first table of names has room for; it doubles from there.
constexpr std::int64_t kFirstNamedBlocks = 32;
// From this much in all, every block is whole huge pages: small pages cost a fault each.
constexpr std::size_t kHugeFromBytes = std::size_t{2} << 20;
// Below this much in all, each block is half the total; from there on a quarter.
constexpr std::size_t kHalvesBytes = std::size_t{8} << 20;
constexpr std::size_t kLargestBlockBytes = std::size_t{64} << 20;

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

void freeFirstBlock(void* block) {
  ::operator delete(block, kFirstBlockBytes, blockAlignment(kFirstBlockBytes));
}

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
  if (reserved < kRegionBytes) return kRegionBytes;
  const std::size_t part = reserved < kHalvesBytes ? reserved / 2 : reserved / 4;
  if (part < kHugePageBytes)
    return reserved < kHugeFromBytes ? roundUp(part, kRegionBytes) : kHugePageBytes;
  return std::min(kLargestBlockBytes, roundUp(part, kHugePageBytes));
}

NodeArena* NodeArena::Create() {
  checkInjectedFailure();
  static_assert(sizeof(BlockHeader) + sizeof(NodeArena) + 20 * kNodeBytes <= kFirstBlockBytes);
  void* block = takeSpareFirstBlock();
  if (block == nullptr) block = ::operator new(kFirstBlockBytes, blockAlignment(kFirstBlockBytes));
  auto* base = static_cast<std::byte*>(block);
  auto* header = ::new (block) BlockHeader{{nullptr, 0}, nullptr, kFirstBlockBytes};
  auto* arena = ::new (base + sizeof(BlockHeader)) NodeArena();
  header->region.arena = arena;
  arena->newest_ = header;
  arena->reserved_ = kFirstBlockBytes;
  arena->blocks_ = 1;
  arena->own_ = {base + sizeof(BlockHeader) + roundUp(sizeof(NodeArena), 16),
                 base + kFirstBlockBytes};
  arena->unclaimed_ = base + kFirstBlockBytes;  // its one region is the arena's own
  return arena;
}

void NodeArena::grow() {
  const std::size_t bytes = ArenaBlockBytes(reserved_);
  if (bytes >= kHugePageBytes && !internal::BlockFits(bytes, internal::CurrentMemoryFigures())) {
    throw std::bad_alloc();
  }
  void* block = ::operator new(bytes, blockAlignment(bytes));
  if (bytes >= kHugePageBytes) {
    // Before the first touch, so the faults that follow take whole 2 MiB pages. A refusal only
    // costs speed.
    madvise(block, bytes, MADV_HUGEPAGE);
  }
  const auto number = static_cast<std::uint64_t>(blocks_);
  newest_ = ::new (block) BlockHeader{{this, number}, newest_, bytes};
  if (names_ != nullptr && number < reinterpret_cast<std::uintptr_t>(names_[0])) {
    names_[number + 1] = static_cast<std::byte*>(block);
  }
  reserved_ += bytes;
  ++blocks_;
  unclaimed_ = static_cast<std::byte*>(block);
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
    ::new (region) RegionHeader{this, static_cast<std::uint64_t>(blocks_ - 1)};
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

void NodeArena::growNames() {
  // From the arena itself, so it may take a block: that one is named with the others. A table
  // replaced stays where it is, unused, until the arena goes.
  const std::int64_t room = std::min<std::int64_t>(
      kNamedBlocks, std::max<std::int64_t>(kFirstNamedBlocks,
                                           std::bit_ceil(static_cast<std::uint64_t>(blocks_ + 1))));
  auto* names = static_cast<std::byte**>(Allocate(roundUp((room + 1) * sizeof(std::byte*), 16)));
  names[0] = reinterpret_cast<std::byte*>(static_cast<std::uintptr_t>(room));
  for (BlockHeader* block = newest_; block != nullptr; block = block->previous) {
    if (block->region.block < static_cast<std::uint64_t>(room)) {
      names[block->region.block + 1] = reinterpret_cast<std::byte*>(block);
    }
  }
  names_ = names;
}

void NodeArena::nameBlocks(const void* piece) {
  if (blocks_ > kNamedBlocks) throw std::bad_alloc();  // past the blocks that have names
  growNames();
  if (NameOf(piece) == 0) throw std::bad_alloc();
}

void NodeArena::release() noexcept {
  // The arena lives in its first block, which goes last.
  for (BlockHeader* block = newest_; block != nullptr;) {
    BlockHeader* previous = block->previous;
    const std::size_t bytes = block->bytes;
    if (previous == nullptr) {
      keepOrFreeFirstBlock(block);
    } else {
      ::operator delete(block, bytes, blockAlignment(bytes));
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
