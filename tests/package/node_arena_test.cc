#include <plist/node_arena.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <new>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <plist/container/avl_map.h>
#include <plist/priority_list.h>
#include "runner/core/allocation_counter.h"
#include "structure/priority_queue/memory_check.h"

namespace {

using plist::ArenaBlockBytes;
using plist::kHugePageBytes;
using plist::kRegionBytes;
using plist::NodeArena;
using plist::NodeCursor;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

TEST(ArenaBlockBytesTest, GrowsWithWhatTheArenaHolds) {
  struct Case {
    std::size_t reserved;
    std::size_t want;
  };
  const Case cases[] = {
      {0, 512},
      // then two regions: a block from the heap may start late in its first page, and keeps
      // one whole region all the same
      {512, 8 * KiB},
      {4 * KiB, 8 * KiB},
      {16 * KiB, 8 * KiB},      // half, from here on whole regions
      {18 * KiB, 12 * KiB},     // half rounded up to a region
      {640 * KiB, 320 * KiB},   // a small queue grows by half
      {1536 * KiB, 768 * KiB},  // half, whole regions, up to 2.25 MiB in all
      {1800 * KiB, 504 * KiB},  // half would carry it past 2.25 MiB: only up to that
      {2 * MiB, 256 * KiB},
      {2304 * KiB - 6 * KiB, 8 * KiB},  // up to 2.25 MiB, at least two regions
      {2304 * KiB, 2 * MiB},            // from 2.25 MiB in all, whole huge pages
      {4 * MiB - 8 * KiB, 2 * MiB},
      {4 * MiB, 2 * MiB},
      {5 * MiB, 2 * MiB},  // half, 2.5 MiB, to the nearest whole huge pages
      {7 * MiB, 4 * MiB},  // 3.5 MiB: two
      {8 * MiB, 2 * MiB},  // from here on a quarter
      {14 * MiB, 4 * MiB},
      {256 * MiB, 64 * MiB},
      {std::size_t{64} << 30, 64 * MiB},  // never past the largest block
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArenaBlockBytes(c.reserved), c.want) << "reserved " << c.reserved;
  }
}

// Along the sequence of blocks an arena takes: small ones are powers of two (one short
// region), larger ones whole regions, huge ones whole huge pages, and the room not yet handed
// out stays within the documented bound.
TEST(ArenaBlockBytesTest, EveryBlockIsWholeRegionsAndWastesLittle) {
  std::size_t reserved = 0;
  for (int block = 0; block < 2000; ++block) {
    const std::size_t bytes = ArenaBlockBytes(reserved);
    if (bytes < kRegionBytes) {
      ASSERT_EQ(bytes & (bytes - 1), 0u) << bytes;
    } else {
      ASSERT_EQ(bytes % kRegionBytes, 0u) << bytes;
    }
    if (bytes >= kHugePageBytes) {
      ASSERT_EQ(bytes % kHugePageBytes, 0u) << bytes;
    }
    ASSERT_LE(bytes, 64 * MiB);
    if (reserved >= 4 * KiB) {  // what is not used yet: at most a third of the total, a fifth later
      ASSERT_LE(bytes, reserved / 2 + (bytes >= kHugePageBytes ? kHugePageBytes : kRegionBytes))
          << reserved;
    }
    if (reserved >= 8 * MiB) {
      ASSERT_LE(bytes, reserved / 4 + kHugePageBytes) << reserved;
    }
    reserved += bytes;
  }
}

// The first huge page is backed whole at its first touch, while the blocks before it are
// touched a small page at a time. So when it comes, the small blocks, full by then, must hold
// at least as much as it: else a queue of 16-byte nodes would have touched more than twice what
// its nodes fill just past that point (a huge page taken at 1.93 MB in all gave 35.4 bytes a
// value at 120,000 rising values, against twice 16.2).
TEST(ArenaBlockBytesTest, TheFirstHugePageAtMostDoublesWhatTheArenaTouched) {
  std::size_t reserved = 0;
  while (ArenaBlockBytes(reserved) < kHugePageBytes) reserved += ArenaBlockBytes(reserved);
  EXPECT_GE(reserved, kHugePageBytes);
  EXPECT_EQ(ArenaBlockBytes(reserved), kHugePageBytes);  // one huge page, not more at once
}

void regionsNameTheirArena();

// Many regions over many blocks: each names its arena, none overlaps another, the blocks are
// those the growth rule gives, all came through the global operator new, and the last holder
// releases them (LeakSanitizer checks that in the sanitizer build).
TEST(NodeArenaTest, RegionsNameTheirArenaAcrossManyBlocks) {
  std::thread([] { regionsNameTheirArena(); }).join();  // a thread without a spare first block
}

void regionsNameTheirArena() {
  constexpr int kRegions = 3000;  // about 12 MiB, past the first huge blocks
  std::vector<std::byte*> starts;
  starts.reserve(kRegions);
  const plist::runner::AllocationTotals before = plist::runner::CurrentAllocationTotals();
  NodeArena* arena = NodeArena::Create();
  for (int i = 0; i < kRegions; ++i) {
    NodeCursor cursor;
    arena->Refill(cursor);
    ASSERT_LT(cursor.free, cursor.end);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(cursor.free) % 16, 0u);
    ASSERT_LE(static_cast<std::size_t>(cursor.end - cursor.free), plist::kLargestPieceBytes);
    ASSERT_EQ(NodeArena::Of(cursor.free), arena);
    ASSERT_EQ(NodeArena::Of(cursor.end - 1), arena);
    starts.push_back(cursor.free);
    cursor.free[0] = std::byte{1};  // the room is writable
    cursor.end[-1] = std::byte{1};
  }
  const plist::runner::AllocationTotals after = plist::runner::CurrentAllocationTotals();
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(std::adjacent_find(starts.begin(), starts.end()), starts.end()) << "a region twice";
  // Each block has the room the growth rule gives it, and a block from the heap asks for at most
  // a page more, its way to a page boundary.
  const std::int64_t blocks = arena->BlockCount();
  std::size_t rooms = 0;
  std::int64_t heapBlocks = 0;
  for (std::int64_t b = 0; b < blocks; ++b) {
    const std::size_t room = ArenaBlockBytes(rooms);
    heapBlocks += b > 0 && room < kHugePageBytes;
    rooms += room;
  }
  EXPECT_GE(arena->ReservedBytes(), rooms - heapBlocks * 8);
  EXPECT_LE(arena->ReservedBytes(), rooms + heapBlocks * kRegionBytes);
  EXPECT_GT(blocks, 10);
  EXPECT_GE(arena->ReservedBytes(), kRegions * kRegionBytes);
  EXPECT_EQ(after.allocations - before.allocations, static_cast<std::uint64_t>(blocks));
  EXPECT_EQ(after.bytes - before.bytes, arena->ReservedBytes());
  arena->Drop();
}

TEST(NodeArenaTest, HoldersShareTheArenaUntilTheLastDrops) {
  NodeArena* arena = NodeArena::Create();
  EXPECT_EQ(arena->Holders(), 1);
  auto* first = static_cast<plist::Node*>(arena->NodeRoom());
  ::new (first) plist::Node{nullptr, 7};
  {
    plist::ArenaRef ref = plist::ArenaRef::Adopt(arena);  // the creator's hold
    plist::ArenaRef copy = ref;
    EXPECT_EQ(arena->Holders(), 2);
    plist::ArenaAllocator<plist::Node> allocator(copy);
    EXPECT_EQ(arena->Holders(), 3);
    plist::Node* node = allocator.allocate(1);
    EXPECT_EQ(NodeArena::Of(node), arena);
    arena->Hold();  // a list's, say
  }
  EXPECT_EQ(arena->Holders(), 1);
  EXPECT_EQ(first->value, 7) << "still held: nothing released";
  arena->Drop();
}

// Only a node linked after another counts as an edit, and the log names the last few: which
// node each followed and which node it was.
TEST(NodeArenaTest, TheEditLogKeepsTheLastEdits) {
  NodeArena* arena = NodeArena::Create();
  arena->NodeRoom();
  arena->Allocate(plist::kNodeBytes);
  EXPECT_EQ(arena->Edits(), 0u) << "a new head and other rooms are not edits";
  EXPECT_EQ(arena->EditAt(0), nullptr);
  constexpr int kEdits = NodeArena::kEditLog + 3;
  const void* rooms[kEdits];
  for (int i = 0; i < kEdits; ++i) rooms[i] = arena->NodeRoomAfter(&rooms[i]);
  EXPECT_EQ(arena->Edits(), std::uint64_t{kEdits});
  for (int i = 0; i < kEdits; ++i) {
    const NodeArena::Edit* edit = arena->EditAt(static_cast<std::uint64_t>(i));
    if (i < kEdits - NodeArena::kEditLog) {
      EXPECT_EQ(edit, nullptr) << i;
      continue;
    }
    ASSERT_NE(edit, nullptr) << i;
    EXPECT_EQ(edit->after, &rooms[i]);
    EXPECT_EQ(edit->node, rooms[i]);
  }
  EXPECT_EQ(arena->EditAt(kEdits), nullptr) << "not made yet";
  arena->Drop();
}

TEST(NodeArenaTest, AnAllocatorWithoutArenaOrForTooMuchThrows) {
  plist::ArenaAllocator<plist::Node> none;
  EXPECT_THROW(none.allocate(1), std::bad_alloc);
  plist::ArenaAllocator<plist::Node> some(plist::ArenaRef::Adopt(NodeArena::Create()));
  EXPECT_NO_THROW(some.allocate(plist::kLargestPieceBytes / sizeof(plist::Node)));
  EXPECT_THROW(some.allocate(plist::kLargestPieceBytes / sizeof(plist::Node) + 1), std::bad_alloc);
}

// A piece of any size the arena hands out lies in its blocks, from a new arena too, whose first
// blocks have regions shorter than the largest piece; and every piece of the allocator has a
// name, which gives the piece back.
TEST(NodeArenaTest, PiecesOfEverySizeLieInTheBlocksAndHaveNames) {
  for (std::size_t bytes : {std::size_t{16}, std::size_t{496}, std::size_t{1024}, std::size_t{2048},
                            plist::kLargestPieceBytes}) {
    SCOPED_TRACE(bytes);
    NodeArena* arena = NodeArena::Create();
    const std::size_t first = arena->ReservedBytes();  // the block that holds the arena
    auto* piece = static_cast<std::byte*>(arena->Allocate(bytes));
    std::fill(piece, piece + bytes, std::byte{0x5a});  // all of it is the arena's to write
    if (bytes > first / 2) {
      EXPECT_GE(arena->ReservedBytes() - first, bytes) << "past its blocks";
    }
    EXPECT_EQ(NodeArena::Of(piece + bytes - 1), arena);
    auto* named = static_cast<std::byte*>(arena->AllocateNamed(bytes));
    std::fill(named, named + bytes, std::byte{0x5b});
    const std::uint32_t name = arena->NameOf(named);
    EXPECT_NE(name, 0u);
    EXPECT_LT(name, std::uint32_t{1} << 30);
    EXPECT_EQ(arena->PieceOf(name), named);
    arena->Drop();
  }
}

// Names stay true while the arena takes block after block: a table of names outgrown is
// replaced, and a piece of any block before gives the same name and piece as when it was made.
TEST(NodeArenaTest, NamesHoldAcrossManyBlocks) {
  NodeArena* arena = NodeArena::Create();
  std::vector<std::pair<void*, std::uint32_t>> pieces;
  while (arena->BlockCount() < 80) {
    void* piece = arena->AllocateNamed(1024);
    pieces.push_back({piece, arena->NameOf(piece)});
  }
  for (const auto& [piece, name] : pieces) {
    ASSERT_EQ(arena->NameOf(piece), name);
    ASSERT_EQ(arena->PieceOf(name), piece);
  }
  std::vector<std::uint32_t> names;
  for (const auto& entry : pieces) names.push_back(entry.second);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two pieces, one name";
  arena->Drop();
}

// A map over the arena's allocator links its entries by names: inserts anywhere (every kind of
// rotation) and at the least end, against std::map after every step, with the balance records
// checked from the leaves up, then a walk, the lookups and the release.
TEST(NodeArenaTest, AMapOverTheArenaLinksByNames) {
  struct ThreeWay {
    int operator()(std::int64_t a, std::int64_t b) const { return (a > b) - (a < b); }
  };
  using Map = plist::container::AvlMap<std::int64_t, std::int64_t, ThreeWay,
                                       plist::ArenaAllocator<std::int64_t>>;
  std::mt19937_64 random(5);
  Map map(ThreeWay{},
          plist::ArenaAllocator<std::int64_t>(plist::ArenaRef::Adopt(NodeArena::Create())));
  std::map<std::int64_t, std::int64_t> want;
  std::int64_t least = 0;
  for (int step = 1; step <= 5000; ++step) {
    if (step % 3 == 0) {
      least -= 1 + static_cast<std::int64_t>(random() % 1000);
      map.InsertLeast(least, step);
      want[least] = step;
    } else {
      const std::int64_t key = least + static_cast<std::int64_t>(random() % 3'000'000);
      map.Insert(key, step);
      want[key] = step;
    }
    ASSERT_EQ(map.Size(), static_cast<std::int64_t>(want.size()));
    if (step % 50 == 0 || step < 100) {
      ASSERT_TRUE(map.Balanced()) << "step " << step;
    }
  }
  auto expected = want.begin();
  for (const auto& entry : map) {
    ASSERT_NE(expected, want.end());
    ASSERT_EQ(entry.key, expected->first);
    ASSERT_EQ(entry.value, expected->second);
    ++expected;
  }
  EXPECT_EQ(expected, want.end());
  for (int probe = 0; probe < 1000; ++probe) {
    const std::int64_t key = least + static_cast<std::int64_t>(random() % 3'000'000);
    auto above = want.upper_bound(key);
    auto [floor, found] = map.Floor(key);
    ASSERT_EQ(found, above != want.begin());
    if (found) {
      ASSERT_EQ(floor->key, std::prev(above)->first);
    }
  }
}

// The hook that tests of failed pushes use: requests past the count throw, the cursor is left
// as it was, and turning the hook off lets the same arena go on.
TEST(NodeArenaTest, InjectedFailuresLeaveTheCursorAlone) {
  NodeArena* arena = NodeArena::Create();
  NodeCursor cursor;
  plist::internal::FailArenaRequestsAfterForTesting(2);
  EXPECT_NO_THROW(arena->Refill(cursor));
  EXPECT_NO_THROW(arena->Refill(cursor));
  const NodeCursor kept = cursor;
  EXPECT_THROW(arena->Refill(cursor), std::bad_alloc);
  EXPECT_EQ(cursor.free, kept.free);
  EXPECT_EQ(cursor.end, kept.end);
  EXPECT_THROW(NodeArena::Create(), std::bad_alloc);
  plist::internal::FailArenaRequestsAfterForTesting(-1);
  EXPECT_NO_THROW(arena->Refill(cursor));
  EXPECT_NE(cursor.free, kept.free);
  arena->Drop();
}

}  // namespace
