#include "structure/priority_queue/memory_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using plist::internal::BlockFits;
using plist::internal::MemoryFigures;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t GiB = 1024 * MiB;

TEST(BlockFitsTest, LeavesAReserveSizedFromTheMemoryThatApplies) {
  struct Case {
    const char* name;
    std::size_t bytes;
    MemoryFigures memory;
    bool fits;
  };
  const Case cases[] = {
      {"plenty", 64 * MiB, {24 * GiB, 11 * GiB}, true},
      {"exactly up to the reserve of a 32nd", 64 * MiB, {32 * GiB, 1 * GiB + 64 * MiB}, true},
      {"one byte into the reserve", 64 * MiB + 1, {32 * GiB, 1 * GiB + 64 * MiB}, false},
      {"1 GiB: the reserve is 128 MiB", 64 * MiB, {1 * GiB, 192 * MiB}, true},
      {"1 GiB, into the reserve", 64 * MiB, {1 * GiB, 191 * MiB}, false},
      {"512 MiB group: the reserve is an eighth, 64 MiB", 64 * MiB, {512 * MiB, 128 * MiB}, true},
      {"512 MiB group, into the reserve", 64 * MiB, {512 * MiB, 128 * MiB - 1}, false},
      {"nothing available", 2 * MiB, {24 * GiB, 0}, false},
      {"less available than the reserve", 2 * MiB, {24 * GiB, 100 * MiB}, false},
      {"figures unknown", 64 * MiB, {0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockFits(c.bytes, c.memory), c.fits) << c.name;
  }
}

TEST(ParseMeminfoTest, ReadsTotalAndAvailable) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t total;
    std::size_t available;
  };
  const Case cases[] = {
      {"as the kernel writes it",
       "MemTotal:       24576000 kB\nMemFree:         8000000 kB\n"
       "MemAvailable:   11000000 kB\nBuffers:          100 kB\n",
       24576000 * KiB, 11000000 * KiB},
      {"no final newline", "MemAvailable: 7 kB\nMemTotal: 9 kB", 9 * KiB, 7 * KiB},
      {"a longer name that starts the same", "MemTotalX: 5 kB\nMemTotal: 6 kB\n", 6 * KiB, 0},
      {"no unit", "MemTotal: 6\nMemAvailable: 5 kB\n", 0, 5 * KiB},
      {"not a number", "MemTotal: lots kB\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    MemoryFigures figures = plist::internal::ParseMeminfo(c.text);
    EXPECT_EQ(figures.total, c.total) << c.name;
    EXPECT_EQ(figures.available, c.available) << c.name;
  }
}

TEST(ParseCgroupsTest, FindsTheUnifiedAndTheMemoryGroups) {
  struct Case {
    const char* name;
    std::string text;
    const char* unified;  // null: none
    const char* memory;
  };
  const Case cases[] = {
      {"v2 only", "0::/user.slice/session-1.scope\n", "/user.slice/session-1.scope", nullptr},
      {"v1 and the empty v2 line", "9:name=systemd:/\n4:memory:/jobs/a1\n3:cpuset:/\n0::/\n", "/",
       "/jobs/a1"},
      {"memory among other controllers", "5:cpu,memory,pids:/box\n", nullptr, "/box"},
      {"a controller whose name only starts so", "6:memoryx:/no\n", nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    plist::internal::CgroupPaths paths = plist::internal::ParseCgroups(c.text);
    EXPECT_EQ(paths.hasUnified, c.unified != nullptr) << c.name;
    if (c.unified != nullptr) {
      EXPECT_EQ(paths.unified, c.unified) << c.name;
    }
    EXPECT_EQ(paths.hasMemory, c.memory != nullptr) << c.name;
    if (c.memory != nullptr) {
      EXPECT_EQ(paths.memory, c.memory) << c.name;
    }
  }
}

TEST(ParseStatFigureTest, ReadsOneLineByItsWholeName) {
  const std::string stat =
      "anon 100\nfile 900\ntotal_inactive_file 700\ninactive_file 600\nactive_file 300\n";
  EXPECT_EQ(plist::internal::ParseStatFigure(stat, "inactive_file"), 600u);
  EXPECT_EQ(plist::internal::ParseStatFigure(stat, "total_inactive_file"), 700u);
  EXPECT_EQ(plist::internal::ParseStatFigure(stat, "file"), 900u);
  EXPECT_EQ(plist::internal::ParseStatFigure(stat, "shmem"), 0u);
  EXPECT_EQ(plist::internal::ParseStatFigure("inactive_file lots\n", "inactive_file"), 0u);
}

// A folder under /tmp laid out as / is: proc/meminfo, proc/self/cgroup and sys/fs/cgroup/...,
// removed with the fixture.
class MemoryFiguresUnderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plist_memory_check_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Write(const std::string& path, const std::string& text) {
    const std::filesystem::path file = root_ + path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  void Meminfo(std::size_t total, std::size_t available) {
    Write("/proc/meminfo",
          "MemTotal: " + std::to_string(total / KiB) +
              " kB\nMemFree: 1 kB\nMemAvailable: " + std::to_string(available / KiB) + " kB\n");
  }
  MemoryFigures Figures(MemoryFigures (*fallback)() = [] { return MemoryFigures{}; }) {
    return plist::internal::MemoryFiguresUnder(root_, fallback);
  }

  std::string root_;
};

TEST_F(MemoryFiguresUnderTest, NoGroupGivesTheMachinesFigures) {
  Meminfo(24 * GiB, 11 * GiB);
  MemoryFigures figures = Figures();
  EXPECT_EQ(figures.total, 24 * GiB);
  EXPECT_EQ(figures.available, 11 * GiB);
}

// A 512 MiB v2 group whose usage is mostly page cache that can be reclaimed: the limit is the
// total, the page cache is not counted as used, and a 64 MiB block fits.
TEST_F(MemoryFiguresUnderTest, AV2GroupsLimitLessItsUsageWithoutReclaimableCache) {
  Meminfo(24 * GiB, 11 * GiB);
  Write("/proc/self/cgroup", "0::/box/job\n");
  Write("/sys/fs/cgroup/box/job/memory.max", "max\n");
  Write("/sys/fs/cgroup/box/job/memory.current", "1000\n");
  Write("/sys/fs/cgroup/box/memory.max", std::to_string(512 * MiB) + "\n");
  Write("/sys/fs/cgroup/box/memory.current", std::to_string(400 * MiB) + "\n");
  Write("/sys/fs/cgroup/box/memory.stat", "anon 10\nfile " + std::to_string(380 * MiB) +
                                              "\nactive_file 1\ninactive_file " +
                                              std::to_string(300 * MiB) + "\n");
  MemoryFigures figures = Figures();
  EXPECT_EQ(figures.total, 512 * MiB);
  EXPECT_EQ(figures.available, 412 * MiB);
  EXPECT_TRUE(BlockFits(64 * MiB, figures));
  EXPECT_TRUE(BlockFits(348 * MiB, figures));
  EXPECT_FALSE(BlockFits(348 * MiB + 1, figures));
}

// Each group up the tree lowers the figures where it allows less; a group whose limit is above
// the machine's memory, and the machine's own MemAvailable, keep theirs.
TEST_F(MemoryFiguresUnderTest, EveryGroupAboveCounts) {
  struct Case {
    const char* name;
    std::size_t innerLimit, innerUsage, outerLimit, outerUsage;
    std::size_t total, available;
  };
  const Case cases[] = {
      {"the inner group is smaller", 1 * GiB, 100 * MiB, 4 * GiB, 3 * GiB, 1 * GiB, 924 * MiB},
      {"the outer group has less left", 2 * GiB, 100 * MiB, 4 * GiB, 3800 * MiB, 2 * GiB,
       296 * MiB},
      {"limits above the machine", 64 * GiB, 1 * GiB, 128 * GiB, 1 * GiB, 24 * GiB, 11 * GiB},
      {"the machine has less available", 16 * GiB, 1 * GiB, 20 * GiB, 1 * GiB, 16 * GiB, 11 * GiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meminfo(24 * GiB, 11 * GiB);
    Write("/proc/self/cgroup", "0::/outer/inner\n");
    Write("/sys/fs/cgroup/outer/inner/memory.max", std::to_string(c.innerLimit));
    Write("/sys/fs/cgroup/outer/inner/memory.current", std::to_string(c.innerUsage));
    Write("/sys/fs/cgroup/outer/memory.max", std::to_string(c.outerLimit));
    Write("/sys/fs/cgroup/outer/memory.current", std::to_string(c.outerUsage));
    MemoryFigures figures = Figures();
    EXPECT_EQ(figures.total, c.total);
    EXPECT_EQ(figures.available, c.available);
  }
}

// cgroup v1: the memory controller's hierarchy under sys/fs/cgroup/memory, its limit of "no
// limit" (a huge number) ignored, and its hierarchical total_inactive_file left out of the usage.
TEST_F(MemoryFiguresUnderTest, AV1MemoryGroup) {
  Meminfo(24 * GiB, 11 * GiB);
  Write("/proc/self/cgroup", "12:pids:/docker/c1\n4:memory:/docker/c1\n0::/\n");
  Write("/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
  Write("/sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(8 * GiB));
  Write("/sys/fs/cgroup/memory/docker/memory.limit_in_bytes", "9223372036854771712\n");
  Write("/sys/fs/cgroup/memory/docker/memory.usage_in_bytes", std::to_string(5 * GiB));
  Write("/sys/fs/cgroup/memory/docker/c1/memory.limit_in_bytes", std::to_string(1 * GiB));
  Write("/sys/fs/cgroup/memory/docker/c1/memory.usage_in_bytes", std::to_string(900 * MiB));
  Write("/sys/fs/cgroup/memory/docker/c1/memory.stat",
        "cache 1\ninactive_file " + std::to_string(100 * MiB) + "\ntotal_inactive_file " +
            std::to_string(600 * MiB) + "\n");
  MemoryFigures figures = Figures();
  EXPECT_EQ(figures.total, 1 * GiB);
  EXPECT_EQ(figures.available, 724 * MiB);
}

// Without /proc/meminfo the fallback (sysinfo for the system) stands in, and the groups still
// lower it; with no figures at all there is nothing to check against, and every block fits.
TEST_F(MemoryFiguresUnderTest, WithoutMeminfoTheFallbackStandsIn) {
  Write("/proc/self/cgroup", "0::/box\n");
  Write("/sys/fs/cgroup/box/memory.max", std::to_string(2 * GiB));
  Write("/sys/fs/cgroup/box/memory.current", std::to_string(1 * GiB));
  MemoryFigures figures = Figures([] { return MemoryFigures{16 * GiB, 8 * GiB}; });
  EXPECT_EQ(figures.total, 2 * GiB);
  EXPECT_EQ(figures.available, 1 * GiB);
  figures = Figures();
  EXPECT_EQ(figures.total, 0u);
  EXPECT_EQ(figures.available, 0u);
  EXPECT_TRUE(BlockFits(64 * GiB, figures));
}

// The machine that a RecentFigures reads, and how often it was read.
MemoryFigures machineNow;
MemoryFigures ReadMachine() { return machineNow; }

// Blocks taken one after the other: a reading stands for a while, less what was granted since,
// and is read again once it is old, or before a block would be refused.
TEST(RecentFiguresTest, AReadingStandsLessTheBlocksGrantedSince) {
  using plist::internal::RecentFigures;
  constexpr std::int64_t ms = 1'000'000;
  struct Step {
    const char* name;
    std::int64_t at;
    std::size_t available;  // the machine's, of 1 GiB: the reserve is 128 MiB
    std::size_t bytes;
    bool fits;
    std::int64_t readings;
  };
  const Step steps[] = {
      {"the first block reads", 0, 320 * MiB, 64 * MiB, true, 1},
      {"close after: the reading stands", 1 * ms, 320 * MiB, 64 * MiB, true, 1},
      {"the last that fits by it", 2 * ms, 320 * MiB, 64 * MiB, true, 1},
      // The blocks granted are not touched yet, so the machine does not show them; the reading
      // less them says no, and a fresh reading decides.
      {"past it: read again, fits", 3 * ms, 320 * MiB, 64 * MiB, true, 2},
      {"standing: the machine's change is not read yet", 4 * ms, 200 * MiB, 64 * MiB, true, 2},
      {"refused by both", 5 * ms, 200 * MiB, 128 * MiB, false, 3},
      {"the fresh reading of a refusal stands", 6 * ms, 0, 8 * MiB, true, 3},
      {"old: read again though it fits", 16 * ms, 1 * GiB - 128 * MiB, 2 * MiB, true, 4},
      {"a clock that went back reads", 15 * ms, 1 * GiB - 128 * MiB, 2 * MiB, true, 5},
  };
  RecentFigures recent;
  for (const Step& step : steps) {
    machineNow = {1 * GiB, step.available};
    EXPECT_EQ(recent.Fits(step.bytes, step.at, ReadMachine), step.fits) << step.name;
    EXPECT_EQ(recent.Readings(), step.readings) << step.name;
  }
  // Unknown figures: every block fits, however many.
  RecentFigures unknown;
  machineNow = {0, 0};
  for (int block = 0; block < 4; ++block)
    EXPECT_TRUE(unknown.Fits(64 * GiB, block * ms, ReadMachine));
  EXPECT_EQ(unknown.Readings(), 1);
}

TEST(CurrentMemoryFiguresTest, ReadsThisMachine) {
  for (MemoryFigures figures :
       {plist::internal::CurrentMemoryFigures(), plist::internal::SysinfoFigures()}) {
    EXPECT_GT(figures.total, 0u);
    EXPECT_GT(figures.available, 0u);
    EXPECT_LE(figures.available, figures.total);
  }
}

}  // namespace
