// The allocation counters and the replaced global operator new and delete.
//
// Every thread counts in a slot of its own, taken from a fixed pool on the thread's first
// allocation and handed back, with its counts kept, when the thread ends. The owner updates its
// slot with a relaxed load and a relaxed store, which are plain moves: the allocation path has
// no locked instruction. The totals add up every slot, so they never go down when a thread ends
// or a slot changes hands. A thread that finds no free slot, or that allocates after its slot
// was handed back (during its own teardown), counts in one shared overflow slot with atomic
// additions instead.
//
// All of this state is constant-initialised, so allocations during static initialisation,
// before main, are counted like any other.
#include "runner/core/allocation_counter.h"

#include <pthread.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>

namespace plist::runner {
namespace {

constexpr std::size_t kSlotCount = 4096;
// Size class k holds the sizes in (2^(k-1), 2^k]; class 0 holds 0 and 1.
constexpr std::size_t kSizeClassCount = 64;
constexpr std::size_t kCacheLine = 64;

struct alignas(kCacheLine) Slot {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> bytes{0};
  // Allocations left before the next sampled one; written by the owner only.
  std::atomic<std::int64_t> untilSample{0};
  std::atomic<bool> taken{false};
};

// What a thread's slot pointer being null means.
enum class ThreadState : unsigned char { kNew, kOverflow };

constinit Slot slots[kSlotCount];
// Slots at or past this index have never been taken, so the totals need not read them.
constinit std::atomic<std::size_t> slotsInUse{0};
constinit Slot overflow;
constinit std::atomic<std::uint64_t> overflowSeen{0};

constinit std::atomic<std::int64_t> sampleRate{0};
constinit std::atomic<std::uint64_t> sizeClassCounts[kSizeClassCount];

[[gnu::tls_model("initial-exec")]] constinit thread_local Slot* threadSlot = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadState threadState =
    ThreadState::kNew;

constinit pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
constinit pthread_key_t releaseKey;
constinit bool haveReleaseKey = false;

// Runs when a thread that took a slot ends. Later allocations of the thread, by other
// teardown code, go to the overflow slot.
void releaseSlot(void* value) {
  threadSlot = nullptr;
  threadState = ThreadState::kOverflow;
  static_cast<Slot*>(value)->taken.store(false, std::memory_order_release);
}

void createReleaseKey() { haveReleaseKey = pthread_key_create(&releaseKey, releaseSlot) == 0; }

std::size_t sizeClass(std::size_t size) {
  if (size <= 1) return 0;
  const auto width = static_cast<std::size_t>(std::bit_width(size - 1));
  return width < kSizeClassCount ? width : kSizeClassCount - 1;
}

void recordSample(std::size_t size) {
  sizeClassCounts[sizeClass(size)].fetch_add(1, std::memory_order_relaxed);
}

[[gnu::noinline]] void sampleOwned(Slot& slot, std::int64_t rate, std::size_t size) {
  std::int64_t left = slot.untilSample.load(std::memory_order_relaxed) - 1;
  if (left > rate) left = rate;  // the rate went down since the last allocation
  if (left <= 0) {
    recordSample(size);
    left = rate;
  }
  slot.untilSample.store(left, std::memory_order_relaxed);
}

// Takes a free slot for the calling thread, or returns null when there is none or the thread
// cannot be told when it ends.
Slot* takeSlot() {
  pthread_once(&keyOnce, createReleaseKey);
  if (!haveReleaseKey) return nullptr;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    bool expected = false;
    if (slots[i].taken.load(std::memory_order_relaxed) ||
        !slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
      continue;
    }
    if (pthread_setspecific(releaseKey, &slots[i]) != 0) {
      slots[i].taken.store(false, std::memory_order_release);
      return nullptr;
    }
    std::size_t inUse = slotsInUse.load(std::memory_order_relaxed);
    while (inUse < i + 1 &&
           !slotsInUse.compare_exchange_weak(inUse, i + 1, std::memory_order_relaxed)) {
    }
    return &slots[i];
  }
  return nullptr;
}

void countInOverflow(std::size_t size) {
  overflow.allocations.fetch_add(1, std::memory_order_relaxed);
  overflow.bytes.fetch_add(size, std::memory_order_relaxed);
  const std::int64_t rate = sampleRate.load(std::memory_order_relaxed);
  if (rate > 0 &&
      overflowSeen.fetch_add(1, std::memory_order_relaxed) % static_cast<std::uint64_t>(rate) ==
          0) {
    recordSample(size);
  }
}

void countAllocation(std::size_t size);

[[gnu::noinline]] void countWithoutSlot(std::size_t size) {
  if (threadState == ThreadState::kNew) {
    threadState = ThreadState::kOverflow;  // also guards against re-entry while taking a slot
    if (Slot* slot = takeSlot()) {
      threadSlot = slot;
      countAllocation(size);
      return;
    }
  }
  countInOverflow(size);
}

inline void countAllocation(std::size_t size) {
  Slot* slot = threadSlot;
  if (slot == nullptr) [[unlikely]] {
    countWithoutSlot(size);
    return;
  }
  slot->allocations.store(slot->allocations.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
  slot->bytes.store(slot->bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
  const std::int64_t rate = sampleRate.load(std::memory_order_relaxed);
  if (rate > 0) [[unlikely]] {
    sampleOwned(*slot, rate, size);
  }
}

void* allocateOrNull(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

// The allocation loop of the throwing forms: the new-handler may free memory and ask for a
// retry, or throw.
template <class Allocate>
void* allocate(std::size_t size, Allocate tryAllocate) {
  for (;;) {
    if (void* p = tryAllocate()) {
      countAllocation(size);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocatePlain(std::size_t size) {
  return allocate(size, [size] { return allocateOrNull(size); });
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  return allocate(size, [size, alignment] { return allocateAlignedOrNull(size, alignment); });
}

}  // namespace

AllocationTotals CurrentAllocationTotals() {
  AllocationTotals totals;
  const std::size_t inUse = slotsInUse.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < inUse; ++i) {
    totals.allocations += slots[i].allocations.load(std::memory_order_relaxed);
    totals.bytes += slots[i].bytes.load(std::memory_order_relaxed);
  }
  totals.allocations += overflow.allocations.load(std::memory_order_relaxed);
  totals.bytes += overflow.bytes.load(std::memory_order_relaxed);
  return totals;
}

void SetAllocationSampleRate(std::int64_t everyNth) {
  sampleRate.store(everyNth > 0 ? everyNth : 0, std::memory_order_relaxed);
}

std::vector<SizeClassCount> SampledAllocationSizes() {
  std::vector<SizeClassCount> classes;
  classes.reserve(kSizeClassCount);
  for (std::size_t k = 0; k < kSizeClassCount; ++k) {
    const std::uint64_t count = sizeClassCounts[k].load(std::memory_order_relaxed);
    if (count != 0) classes.push_back({std::size_t{1} << k, count});
  }
  return classes;
}

}  // namespace plist::runner

// The replacements are weak, so that a program that replaces operator new itself still links,
// and its definitions win over these. The other forms go through the four base forms, as the
// standard library's own do: a program that replaces only operator new(std::size_t) and
// operator delete(void*) has every plain allocation and release go through its pair, whatever
// form the caller used. Only the base forms count, so an allocation counts once.

// The base forms.
[[gnu::weak]] void* operator new(std::size_t size) { return plist::runner::allocatePlain(size); }
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment) {
  return plist::runner::allocateAligned(size, alignment);
}
[[gnu::weak]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::weak]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }

// The arrays and the nothrow forms.
[[gnu::weak]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::weak]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
[[gnu::weak]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment,
                                 const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment,
                                   const std::nothrow_t&) noexcept {
  try {
    return ::operator new[](size, alignment);
  } catch (...) {
    return nullptr;
  }
}

[[gnu::weak]] void operator delete[](void* p) noexcept { ::operator delete(p); }
[[gnu::weak]] void operator delete(void* p, const std::nothrow_t&) noexcept {
  ::operator delete(p);
}
[[gnu::weak]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
  ::operator delete[](p);
}
[[gnu::weak]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::weak]] void operator delete[](void* p, std::size_t) noexcept { ::operator delete[](p); }
[[gnu::weak]] void operator delete[](void* p, std::align_val_t alignment) noexcept {
  ::operator delete(p, alignment);
}
[[gnu::weak]] void operator delete(void* p, std::align_val_t alignment,
                                   const std::nothrow_t&) noexcept {
  ::operator delete(p, alignment);
}
[[gnu::weak]] void operator delete[](void* p, std::align_val_t alignment,
                                     const std::nothrow_t&) noexcept {
  ::operator delete[](p, alignment);
}
[[gnu::weak]] void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
  ::operator delete(p, alignment);
}
[[gnu::weak]] void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept {
  ::operator delete[](p, alignment);
}
