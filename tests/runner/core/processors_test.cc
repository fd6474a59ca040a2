#include "runner/core/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace plist::runner {
namespace {

int ProcessorsOfANewThread() {
  int count = 0;
  std::thread([&count] {
    cpu_set_t mask;
    sched_getaffinity(0, sizeof mask, &mask);
    count = CPU_COUNT(&mask);
  }).join();
  return count;
}

TEST(ProcessorCount, RestrictsThreadsStartedAfterwardsAndRunningOnes) {
  const int startup = StartupProcessorCount();
  ASSERT_GE(startup, 1);
  EXPECT_EQ(ProcessorCount(), startup);

  SetProcessorCount(1);
  EXPECT_EQ(ProcessorCount(), 1);
  EXPECT_EQ(ProcessorsOfANewThread(), 1);

  // More than there are gives all of them, and the count reads back as set, past 32 bits too.
  SetProcessorCount(startup + 7);
  EXPECT_EQ(ProcessorsOfANewThread(), startup);
  SetProcessorCount(1);
  SetProcessorCount(99999999999);
  EXPECT_EQ(ProcessorCount(), 99999999999);
  EXPECT_EQ(ProcessorsOfANewThread(), startup);

  SetProcessorCount(startup);
  EXPECT_EQ(ProcessorCount(), startup);
  EXPECT_EQ(StartupProcessorCount(), startup);
}

}  // namespace
}  // namespace plist::runner
