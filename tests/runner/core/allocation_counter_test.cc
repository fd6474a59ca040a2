/*
 * Checks the allocation totals and the size sampler against work whose allocations are known
 * exactly. Most tests pass a piece of work to measure, which reads the totals before and after it,
 * so only differences count and earlier allocations do not matter. The thread tests join what they
 * start before the second reading. The sampler tests compare counts per size class in the same
 * way, and set the rate back to 0 before they read.
 */
#include "runner/core/allocation_counter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace plist::runner {
namespace {

// Keeps the compiler from removing an allocation whose result it can see is unused.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

struct Delta {
  std::uint64_t allocations;
  std::uint64_t bytes;
};

// The caller's lambda becomes a std::function before the first reading, so storage for that
// wrapper stays out of the difference. Whatever work itself allocates is in it, including what its
// assertions might allocate.
Delta measure(const std::function<void()>& work) {
  const AllocationTotals before = CurrentAllocationTotals();
  work();
  const AllocationTotals after = CurrentAllocationTotals();
  return {after.allocations - before.allocations, after.bytes - before.bytes};
}

// An alignment of 128 is above the usual default for new, so new expressions on this type pick the
// std::align_val_t overloads. The size is a multiple of the alignment, so three elements take
// exactly 768 bytes.
struct alignas(128) OverAligned {
  char data[256];
};

TEST(AllocationCounterTest, CountsEveryFormOfNewOnThisThread) {
  constexpr int kTimes = 1000;
  struct Case {
    std::string form;
    std::function<void()> allocateAndFree;
    // Bytes requested by one call of the form, not what the allocator may round them up to:
    // char[7] counts as 7.
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"new int",
       [] {
         int* p = new int;
         escape(p);
         delete p;
       },
       sizeof(int)},
      {"new int[10]",
       [] {
         int* p = new int[10];
         escape(p);
         delete[] p;
       },
       10 * sizeof(int)},
      {"new nothrow",
       [] {
         int* p = new (std::nothrow) int;
         escape(p);
         delete p;
       },
       sizeof(int)},
      {"new[] nothrow",
       [] {
         char* p = new (std::nothrow) char[7];
         escape(p);
         delete[] p;
       },
       7},
      {"new over-aligned",
       [] {
         auto* p = new OverAligned;
         escape(p);
         delete p;
       },
       sizeof(OverAligned)},
      {"new[] over-aligned",
       [] {
         auto* p = new OverAligned[3];
         escape(p);
         delete[] p;
       },
       3 * sizeof(OverAligned)},
      {"new over-aligned nothrow",
       [] {
         auto* p = new (std::nothrow) OverAligned;
         escape(p);
         delete p;
       },
       sizeof(OverAligned)},
      {"operator new aligned",
       [] {
         // 40 is no multiple of 4096 on purpose: the count must stay at the 40 bytes asked for,
         // however the aligned block is obtained.
         void* p = ::operator new (40, std::align_val_t{4096});
         escape(p);
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
         ::operator delete (p, std::align_val_t{4096});
       },
       40},
      {"operator new of zero bytes",
       [] {
         // A request for zero bytes must still return a non-null pointer, and it counts as an
         // allocation: 1000 calls add 1000 allocations and 0 bytes.
         void* p = ::operator new(0);
         EXPECT_NE(p, nullptr);
         ::operator delete(p);
       },
       0},
  };
  for (const Case& c : cases) {
    const Delta delta = measure([&] {
      for (int i = 0; i < kTimes; ++i) c.allocateAndFree();
    });
    EXPECT_EQ(delta.allocations, kTimes) << c.form;
    EXPECT_EQ(delta.bytes, kTimes * c.bytes) << c.form;
  }
}

std::atomic<int> handlerCalls{0};
// A failing operator new calls the handler and tries again for as long as one is installed. The
// first call leaves the handler in place, so there is a retry; the second removes it, so the next
// failure throws std::bad_alloc. Without the removal the loop would not end.
void giveUpOnSecondCall() {
  if (++handlerCalls == 2) std::set_new_handler(nullptr);
}

TEST(AllocationCounterTest, FailedAllocationsAreNotCountedAndCallTheNewHandler) {
  // Half the range of size_t is more than any allocation can get, and volatile keeps the compiler
  // from reasoning about the constant size.
  volatile std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  const Delta delta = measure([&] {
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::align_val_t{64}, std::nothrow), nullptr);
    EXPECT_THROW(escape(::operator new (huge, std::align_val_t{64})), std::bad_alloc);
    // The three requests above run before this handler is installed, so the 2 calls expected below
    // come from the last request alone.
    handlerCalls = 0;
    std::set_new_handler(giveUpOnSecondCall);
    EXPECT_THROW(escape(::operator new[](huge)), std::bad_alloc);
  });
  // Removes the handler even if it was called fewer than two times, so it cannot reach later
  // tests.
  std::set_new_handler(nullptr);
  EXPECT_EQ(handlerCalls, 2);
  EXPECT_EQ(delta.allocations, 0u);
  EXPECT_EQ(delta.bytes, 0u);
}

void allocateInts(int count) {
  for (int i = 0; i < count; ++i) {
    int* p = new int;
    escape(p);
    delete p;
  }
}

// What starting and joining a thread costs in allocations, measured with an idle thread.
Delta threadOverhead() {
  // std::thread stores its callable on the heap, so even an idle thread moves the totals. The
  // callables compared with this one capture nothing either, so the same overhead can be
  // subtracted from their figures.
  return measure([] { std::thread([] {}).join(); });
}

TEST(AllocationCounterTest, CountsAllocationsOfThreadsThatHaveEnded) {
  const Delta overhead = threadOverhead();
  const Delta delta = measure([] { std::thread([] { allocateInts(1000); }).join(); });
  EXPECT_EQ(delta.allocations - overhead.allocations, 1000u);
  EXPECT_EQ(delta.bytes - overhead.bytes, 1000 * sizeof(int));
}

TEST(AllocationCounterTest, TotalsStayExactOverManyShortLivedThreads) {
  constexpr std::uint64_t kThreads = 10000;
  const Delta overhead = threadOverhead();
  const Delta delta = measure([] {
    // Each thread is joined before the next starts, so 10000 threads come and go one at a time. A
    // count lost or taken twice when a thread ends would break the exact product below.
    for (std::uint64_t i = 0; i < kThreads; ++i) std::thread([] { allocateInts(5); }).join();
  });
  EXPECT_EQ(delta.allocations, kThreads * (overhead.allocations + 5));
  EXPECT_EQ(delta.bytes, kThreads * (overhead.bytes + 5 * sizeof(int)));
}

// More threads alive at once than there are slots: the last ones count in the overflow slot.
TEST(AllocationCounterTest, TotalsStayExactWhenThreadsOutnumberTheSlots) {
  constexpr int kThreads = 4200;
  constexpr int kEach = 10;
  struct Shared {
    std::atomic<int> arrived{0};
    std::atomic<bool> go{false};
  } shared;
  // Threads come from pthread_create, not std::thread, so the totals expected below have no
  // overhead term. The lambda captures nothing, as it must to convert to a plain function pointer;
  // its state arrives through arg.
  auto body = [](void* arg) -> void* {
    auto& s = *static_cast<Shared*>(arg);
    allocateInts(kEach);
    ++s.arrived;
    s.arrived.notify_one();
    // Keeps the thread alive until the main thread has seen every arrival, so that the started
    // threads all exist at the same time.
    s.go.wait(false);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 4200 stacks of 64 KiB reserve about 263 MiB; default stacks are often megabytes each and could
  // make thread creation fail.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // Sized before measure runs, so the vector's own storage is not counted.
  std::vector<pthread_t> threads(kThreads);
  int started = 0;
  const Delta delta = measure([&] {
    for (; started < kThreads; ++started) {
      if (pthread_create(&threads[started], &attr, body, &shared) != 0) break;
    }
    // wait(n) blocks only while the value is still n, so an arrival between the load and the wait
    // is not missed. The target is started, not kThreads: after a failed pthread_create the
    // threads that do exist are still released and joined before the test skips.
    for (int n = shared.arrived; n < started; n = shared.arrived) shared.arrived.wait(n);
    shared.go = true;
    shared.go.notify_all();
    for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  });
  pthread_attr_destroy(&attr);
  if (started < kThreads) GTEST_SKIP() << "could start only " << started << " threads";
  EXPECT_EQ(delta.allocations, std::uint64_t{kThreads} * kEach);
  EXPECT_EQ(delta.bytes, std::uint64_t{kThreads} * kEach * sizeof(int));
}

// A destructor of a key made after the counters' own runs after the thread's slot was handed
// back; what it allocates still counts.
TEST(AllocationCounterTest, CountsAllocationsDuringThreadTeardown) {
  static pthread_key_t lateKey;
  ASSERT_EQ(pthread_key_create(&lateKey, [](void*) { allocateInts(100); }), 0);
  auto body = [](void*) -> void* {
    // One allocation while the thread runs, then a non-null value for the key, without which its
    // destructor would not be called at thread exit. The destructor adds 100, which makes 101.
    allocateInts(1);
    pthread_setspecific(lateKey, &lateKey);
    return nullptr;
  };
  const Delta delta = measure([&] {
    pthread_t thread;
    // ASSERT_EQ returns from this lambda only, which skips the join of a thread that was not
    // created; the test function itself goes on.
    ASSERT_EQ(pthread_create(&thread, nullptr, body, nullptr), 0);
    pthread_join(thread, nullptr);
  });
  pthread_key_delete(lateKey);
  EXPECT_EQ(delta.allocations, 101u);
  EXPECT_EQ(delta.bytes, 101 * sizeof(int));
}

// Gives 0 for a class that is not listed, so a difference of two calls also works when the class
// first shows up in between.
std::uint64_t sampledUpTo(std::size_t upTo) {
  for (const SizeClassCount& c : SampledAllocationSizes()) {
    if (c.upTo == upTo) return c.count;
  }
  return 0;
}

TEST(AllocationCounterTest, SamplerRecordsEveryNthAllocationInItsSizeClass) {
  struct Case {
    std::int64_t rate;
    std::size_t size;
    int allocations;
    std::size_t upTo;
    std::uint64_t sampled;
  };
  // Classes end at powers of two and include their upper bound: 32 goes to 32, 33 to 64, 5000 to
  // 8192, and 0 shares the class of 1. A rate of 4 over 400 allocations records 100, wherever its
  // count stood at the start. Rates of 0 and below record nothing.
  const Case cases[] = {
      {0, 24, 100, 32, 0},     {1, 24, 1, 32, 1},   {1, 24, 50, 32, 50}, {4, 24, 400, 32, 100},
      {1000, 24, 2000, 32, 2}, {1, 0, 3, 1, 3},     {1, 1, 3, 1, 3},     {1, 2, 3, 2, 3},
      {1, 3, 3, 4, 3},         {1, 32, 3, 32, 3},   {1, 33, 3, 64, 3},   {1, 4096, 3, 4096, 3},
      {1, 5000, 3, 8192, 3},   {-1, 24, 10, 32, 0},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = sampledUpTo(c.upTo);
    SetAllocationSampleRate(c.rate);
    for (int i = 0; i < c.allocations; ++i) {
      void* p = ::operator new(c.size);
      escape(p);
      ::operator delete(p);
    }
    // Sampling stops before the second reading, so nothing that the reading or the assertion
    // allocates can be sampled.
    SetAllocationSampleRate(0);
    EXPECT_EQ(sampledUpTo(c.upTo) - before, c.sampled)
        << "rate " << c.rate << ", size " << c.size << ", " << c.allocations << " allocations";
  }
}

TEST(AllocationCounterTest, SamplerCountsAllocationsOfOtherThreads) {
  // 2000 bytes fall into the class up to 2048, well away from the small allocations that starting
  // a thread makes while the rate is 1.
  const std::uint64_t before = sampledUpTo(2048);
  SetAllocationSampleRate(1);
  std::thread([] {
    for (int i = 0; i < 10; ++i) {
      void* p = ::operator new(2000);
      escape(p);
      ::operator delete(p);
    }
  }).join();
  SetAllocationSampleRate(0);
  EXPECT_EQ(sampledUpTo(2048) - before, 10u);
}

}  // namespace
}  // namespace plist::runner
