#include "runner/crash/signal_stack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace plist::runner {
namespace {

stack_t CurrentSignalStack() {
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  return stack;
}

// Threads of the program, std::thread included, come with a stack for the crash handler.
TEST(SignalStackTest, EveryNewThreadHasOne) {
  stack_t seen{};
  std::thread([&] { seen = CurrentSignalStack(); }).join();
  EXPECT_FALSE(seen.ss_flags & SS_DISABLE);
  EXPECT_GE(seen.ss_size, kSignalStackSize);
}

TEST(SignalStackTest, EnsureKeepsAStackThatIsLargeEnough) {
  std::thread([] {
    ASSERT_TRUE(EnsureSignalStack());
    const stack_t first = CurrentSignalStack();
    ASSERT_TRUE(EnsureSignalStack());
    EXPECT_EQ(CurrentSignalStack().ss_sp, first.ss_sp);
  }).join();
}

}  // namespace
}  // namespace plist::runner
