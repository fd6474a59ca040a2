// The allocation counters: every allocation through operator new, on every thread, counted.
//
// The counters replace the global operator new and delete. Each thread counts in a slot of its
// own with plain stores, so counting costs no locked instruction on the allocation path; the
// totals are the sum over all slots, including those of threads that have ended. They are the
// process-wide state behind the benchmark memory figures and the memory profile.
//
// The replacements are weak: a program that defines its own operator new links, and its own
// wins. The counters then see only the allocations that still reach the runner's forms (the
// aligned ones, say, when the program replaced only the plain ones), and none when it replaced
// every form.
#ifndef PLIST_RUNNER_CORE_ALLOCATION_COUNTER_H_
#define PLIST_RUNNER_CORE_ALLOCATION_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plist::runner {

struct AllocationTotals {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};

// The allocations and bytes requested through the runner's operator new since the process
// started, over every thread. Exact for threads that are not allocating while it runs.
AllocationTotals CurrentAllocationTotals();

// Starts recording the size of every `everyNth` allocation (0 stops it) for the memory
// profile's size histogram.
void SetAllocationSampleRate(std::int64_t everyNth);

// The sampled allocations so far, by size class: the count of sampled allocations whose size
// is at most `upTo` and greater than the previous class's bound. Classes are powers of two.
struct SizeClassCount {
  std::size_t upTo = 0;
  std::uint64_t count = 0;
};
std::vector<SizeClassCount> SampledAllocationSizes();

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_ALLOCATION_COUNTER_H_
