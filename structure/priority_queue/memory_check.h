// Whether an arena may take another large block: what the system and the process's memory
// control groups still allow, and the reserve that a block must leave. Internal to the package:
// node_arena.cc asks `LargeBlockFits(bytes)` before every block of 2 MiB or more, which is
// `BlockFits(bytes, CurrentMemoryFigures())` with a reading reused for blocks taken close
// together (`RecentFigures`), and the tests lay out /proc and /sys texts of their own under a
// folder.
//
//   plist::internal::MemoryFigures now = plist::internal::CurrentMemoryFigures();
//   if (!plist::internal::BlockFits(64 << 20, now)) throw std::bad_alloc();
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_MEMORY_CHECK_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_MEMORY_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plist::internal {

// The memory that applies to this process, in bytes.
struct MemoryFigures {
  // The memory it may use at most: the machine's (MemTotal), or the limit of its memory control
  // group when that is smaller. 0 when unknown.
  std::size_t total = 0;
  // What new allocations can still get without swapping or being killed: the machine's
  // MemAvailable, or a group's limit less what the group uses when that is smaller.
  std::size_t available = 0;
};

// Whether a block of `bytes` may be taken when `memory` applies: it must leave a reserve of a
// 32nd of the total, at least 128 MiB or an eighth of the total, whichever is less, for
// everything else. An unknown total (0) fits: no check can run then.
bool BlockFits(std::size_t bytes, MemoryFigures memory);

// The MemTotal and MemAvailable lines of a /proc/meminfo text ("MemTotal: 24000000 kB"); a
// figure that is missing or unreadable is 0.
MemoryFigures ParseMeminfo(std::string_view text);

// The process's control groups, from a /proc/self/cgroup text: the path of its cgroup v2 group
// (the line "0::PATH") and of its v1 group of the memory controller ("N:...,memory,...:PATH").
struct CgroupPaths {
  std::string_view unified;
  bool hasUnified = false;
  std::string_view memory;
  bool hasMemory = false;
};
CgroupPaths ParseCgroups(std::string_view text);

// The figure of the line "NAME N" of a memory.stat text, in bytes; 0 when missing.
std::size_t ParseStatFigure(std::string_view text, std::string_view name);

// The figures as the files under `root` give them ("" for the system itself): ROOT/proc/meminfo,
// lowered to what the process's memory control group and each group above it still allow
// (ROOT/proc/self/cgroup names them; under ROOT/sys/fs/cgroup, v2's memory.max less
// memory.current, v1's memory.limit_in_bytes less memory.usage_in_bytes), where a group's usage
// leaves out the page cache that the kernel can reclaim at once (inactive_file of memory.stat;
// v1's total_inactive_file). When ROOT/proc/meminfo cannot be read, what `fallback` returns
// stands in for it. A few small file reads, no allocation.
MemoryFigures MemoryFiguresUnder(std::string_view root, MemoryFigures (*fallback)());

// The machine's figures from sysinfo(2) (total and free RAM plus buffers), zeros when it fails.
MemoryFigures SysinfoFigures();

// The figures now: MemoryFiguresUnder("", SysinfoFigures).
MemoryFigures CurrentMemoryFigures();

// A reading of the figures that stands for a while, for blocks taken one after the other: a
// reading costs some 60 microseconds of file reads (up to a dozen files), and a queue that fills
// takes a large block every few milliseconds. A reading stands for kStandNanoseconds, less the
// blocks granted since, so those blocks are counted as taken whether or not the next reading
// would see them yet; a block that does not fit by a standing reading is checked against a fresh
// one before it is refused. So what a reading misses is only what others (other processes, and
// this process's other threads, each with a reading of its own) took in the last few
// milliseconds, which the reserve is there for.
class RecentFigures {
 public:
  static constexpr std::int64_t kStandNanoseconds = 10'000'000;

  // Whether a block of `bytes` fits at `now` (nanoseconds on a steady clock), as `BlockFits`
  // with the standing reading or, when there is none or it does not fit, with what `read` gives
  // now. A block that fits counts as granted.
  bool Fits(std::size_t bytes, std::int64_t now, MemoryFigures (*read)());
  // How many times `read` was called.
  std::int64_t Readings() const { return readings_; }

 private:
  MemoryFigures figures_;  // the last reading, less the blocks granted since
  std::int64_t readAt_ = 0;
  std::int64_t readings_ = 0;
};

// BlockFits(bytes, CurrentMemoryFigures()), through this thread's RecentFigures.
bool LargeBlockFits(std::size_t bytes);

// Test hook: after `regions` more regions (or new arenas) have been handed out, every further
// request fails with std::bad_alloc as if the system had no memory, until the hook is set again;
// a negative count turns it off (the default). Process-wide; for tests of failed allocations.
void FailArenaRequestsAfterForTesting(std::int64_t regions);

// Test hook: the buckets' indexes treat the blocks of an arena from number `blocks` on as having
// no names, as if they lay past NodeArena::kNamedBlocks (some 14 GiB of nodes); a negative count
// restores the arena's own limit. Process-wide.
void LimitNamedBlocksForTesting(std::int64_t blocks);

}  // namespace plist::internal

#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_MEMORY_CHECK_H_
