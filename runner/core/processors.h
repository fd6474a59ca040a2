// The processor count: on how many processors the program's threads may run at once.
//
// At start-up it is the number of logical processors in the process's CPU affinity mask. Setting
// it to P restricts every thread of the process to the first P of those processors, or lets them
// run on all of them when P is larger; threads started later inherit the restriction. The count
// reads back as set, whatever it restricts to. It is a setting of the whole process, owned by
// this module.
#ifndef PLIST_RUNNER_CORE_PROCESSORS_H_
#define PLIST_RUNNER_CORE_PROCESSORS_H_

#include <cstdint>

namespace plist::runner {

// The number of logical processors available to the process when it started.
int StartupProcessorCount();

// The processor count as last set (the start-up count before any call).
std::int64_t ProcessorCount();

// Restricts the process's threads to `count` of the start-up processors (to all of them when
// `count` is larger). `count` must be >= 1.
void SetProcessorCount(std::int64_t count);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_PROCESSORS_H_
