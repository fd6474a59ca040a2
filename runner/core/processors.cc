#include "runner/core/processors.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace plist::runner {
namespace {

struct ProcessorState {
  cpu_set_t startupMask;
  int startupCount = 1;
  std::int64_t current = 1;

  ProcessorState() {
    CPU_ZERO(&startupMask);
    if (sched_getaffinity(0, sizeof startupMask, &startupMask) == 0) {
      startupCount = std::max(1, CPU_COUNT(&startupMask));
    } else {
      long online = sysconf(_SC_NPROCESSORS_ONLN);
      startupCount = online > 0 ? static_cast<int>(online) : 1;
      for (int cpu = 0; cpu < startupCount && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &startupMask);
    }
    current = startupCount;
  }
};

ProcessorState& state() {
  static ProcessorState instance;
  return instance;
}

// Read at start-up, before any test can change the mask.
[[maybe_unused]] const int kStartupCountAtLoad = StartupProcessorCount();

cpu_set_t firstProcessors(std::int64_t count) {
  const cpu_set_t& all = state().startupMask;
  if (count >= state().startupCount) return all;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &mask);
      ++taken;
    }
  }
  return mask;
}

}  // namespace

int StartupProcessorCount() { return state().startupCount; }

std::int64_t ProcessorCount() { return state().current; }

void SetProcessorCount(std::int64_t count) {
  count = std::max<std::int64_t>(1, count);
  if (count == state().current) return;
  state().current = count;
  cpu_set_t mask = firstProcessors(count);
  // The mask is per thread: set it on every thread of the process, so that threads already
  // running (and those they start) follow it as well as the threads started from here.
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid > 0) sched_setaffinity(tid, sizeof mask, &mask);
    }
    closedir(tasks);
  } else {
    sched_setaffinity(0, sizeof mask, &mask);
  }
}

}  // namespace plist::runner
