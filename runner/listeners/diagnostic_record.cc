/*
 * Reduces the events of a run to sums, marks and log entries, using only the samples passed in. A
 * start comes in two steps: Started makes the entry and MarkStart fills it with a sample. Ended
 * subtracts that mark from its own sample, and a pause is taken out by shifting the mark forward,
 * through Paused, Resumed and MarkResume in that order. Benchmark calls have no entry by name and
 * count from the latest mark alone.
 */
#include "runner/listeners/diagnostic_record.h"

namespace plist::runner {

// Keeps a pointer into the map for MarkStart. Later insertions do not move an unordered_map's
// elements, but erasing the entry would leave the pointer dangling, so MarkStart has to follow
// before the same name ends.
void DiagnosticRecord::Started(TaskKind kind, std::string_view name) {
  // The entry is made here, before the start's sample, so that the mark allocates nothing.
  pendingStart_ = kind != TaskKind::kBenchmark ? &testStarts_[std::string(name)] : nullptr;
  if (plan_.testLog && kind != TaskKind::kBenchmark) {
    testLog_.push_back({TestLogEntry::Action::kRun, std::string(name)});
  }
}

// Also sets the common mark, which CallEnded counts from and Ended falls back on when a name has
// no entry.
void DiagnosticRecord::MarkStart(const ProcessSample& at) {
  start_ = at;
  if (pendingStart_ != nullptr) *pendingStart_ = at;
  pendingStart_ = nullptr;
}

CpuFigures DiagnosticRecord::Ended(const TaskEnd& end, const ProcessSample& at) {
  ProcessSample start = start_;
  if (auto found = testStarts_.find(std::string(end.name)); found != testStarts_.end()) {
    start = found->second;
    testStarts_.erase(found);
  }
  // Drops a pause that was never resumed, so that a later task of the same name cannot pick it up.
  pauses_.erase(std::string(end.name));
  if (plan_.memory) {
    addMemory(end.kind, end.name,
              {at.allocations.allocations - start.allocations.allocations,
               at.allocations.bytes - start.allocations.bytes});
  }
  if (plan_.testLog) {
    // A failure outranks a skip: a task with both flags is logged as failed.
    const TestLogEntry::Action action = end.failed    ? TestLogEntry::Action::kFail
                                        : end.skipped ? TestLogEntry::Action::kSkip
                                                      : TestLogEntry::Action::kPass;
    testLog_.push_back({action, std::string(end.name), end.elapsed});
  }
  return spentSince(start, at);
}

void DiagnosticRecord::Paused(std::string_view name, const ProcessSample& at) {
  if (plan_.testLog) testLog_.push_back({TestLogEntry::Action::kPause, std::string(name)});
  pauses_[std::string(name)] = at;
}

void DiagnosticRecord::Resumed(std::string_view name) {
  if (plan_.testLog) testLog_.push_back({TestLogEntry::Action::kResume, std::string(name)});
  // Cleared first, so that MarkResume does nothing when the name has no known pause or no mark.
  resumingStart_ = nullptr;
  const auto paused = pauses_.find(std::string(name));
  if (paused == pauses_.end()) return;
  if (auto found = testStarts_.find(paused->first); found != testStarts_.end()) {
    resumingStart_ = &found->second;
    resumingFrom_ = paused->second;
  }
  pauses_.erase(paused);
}

void DiagnosticRecord::MarkResume(const ProcessSample& at) {
  if (resumingStart_ == nullptr) return;
  // The mark moves on by the pause, so that the figures since it leave the pause out.
  ProcessSample& start = *resumingStart_;
  // With a mark at 10, a pause at 30 and a resume at 50, the mark becomes 30. An end at 60 then
  // gives 30: the 20 before the pause and the 10 after it.
  start.time += at.time - resumingFrom_.time;
  start.userCpu += at.userCpu - resumingFrom_.userCpu;
  start.systemCpu += at.systemCpu - resumingFrom_.systemCpu;
  start.allocations.allocations +=
      at.allocations.allocations - resumingFrom_.allocations.allocations;
  start.allocations.bytes += at.allocations.bytes - resumingFrom_.allocations.bytes;
  resumingStart_ = nullptr;
}

CpuFigures DiagnosticRecord::CallEnded(const CallEnd& end, const ProcessSample& at) {
  if (plan_.memory) addMemory(TaskKind::kBenchmark, end.name, end.allocated);
  if (plan_.testLog) {
    testLog_.push_back({TestLogEntry::Action::kBench, std::string(end.name), end.elapsed, end.n});
  }
  return spentSince(start_, at);
}

void DiagnosticRecord::Awaited(std::string_view name, std::chrono::nanoseconds waited) {
  if (plan_.blockRate > 0 && waited.count() >= plan_.blockRate) {
    blocking_[{WaitKind::kTask, std::string(name)}].Add(waited.count());
  }
}

void DiagnosticRecord::LockWaited(std::string_view lock, std::chrono::nanoseconds waited,
                                  bool contended) {
  if (plan_.blockRate > 0 && waited.count() >= plan_.blockRate) {
    blocking_[{WaitKind::kLock, std::string(lock)}].Add(waited.count());
  }
  // The counter moves only for contended waits while the fraction is on. A fraction of 3 keeps the
  // 1st, 4th and 7th of them, each with its wait unscaled.
  if (contended && plan_.contentionFraction > 0 &&
      contendedSeen_++ % static_cast<std::uint64_t>(plan_.contentionFraction) == 0) {
    contention_[std::string(lock)].Add(waited.count());
  }
}

CpuFigures DiagnosticRecord::spentSince(const ProcessSample& start, const ProcessSample& at) const {
  return {(at.userCpu - start.userCpu).count(), (at.systemCpu - start.systemCpu).count(),
          (at.time - start.time).count()};
}

void DiagnosticRecord::addMemory(TaskKind kind, std::string_view name,
                                 const AllocationTotals& allocated) {
  std::string key(KindField(kind));
  key += '\t';
  key += name;
  // The index is that of the line about to be appended. An index stays good when the vector grows,
  // where a pointer would not. The kind in the key keeps a test and a benchmark of one name apart.
  const auto [it, added] = memoryIndex_.try_emplace(std::move(key), memory_.size());
  if (added) memory_.push_back({kind, std::string(name)});
  MemoryLine& line = memory_[it->second];
  ++line.calls;
  line.allocations += allocated.allocations;
  line.bytes += allocated.bytes;
}

std::vector<SizeClassCount> SampledSince(std::span<const SizeClassCount> before,
                                         std::span<const SizeClassCount> after) {
  std::vector<SizeClassCount> since;
  for (const SizeClassCount& c : after) {
    std::uint64_t count = c.count;
    for (const SizeClassCount& b : before) {
      // With 5 before and 8 after, a class yields 3. A class absent from the earlier list keeps
      // its whole count, and one absent from the later list is left out.
      if (b.upTo == c.upTo) count -= b.count;
    }
    since.push_back({c.upTo, count});
  }
  return since;
}

}  // namespace plist::runner
