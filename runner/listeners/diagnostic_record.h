// What the diagnostics keep while a run goes: the sums and samples behind the memory, blocking
// and contention profiles and the test log, apart from clocks and files.
//
//   DiagnosticRecord record(plan);
//   record.Started(TaskKind::kTest, "TestA");
//   record.MarkStart(sampleNow());                        // the test's own figures count from here
//   CpuFigures spent = record.Ended(end, sampleNow());    // and end here
//   MemoryProfile(record.Memory(), rate, sampled);        // the file's text (diagnostic_formats.h)
//
// Measurements come in as values, so the same events give the same record. Not thread-safe:
// Diagnostics calls it under its lock.
#ifndef PLIST_RUNNER_LISTENERS_DIAGNOSTIC_RECORD_H_
#define PLIST_RUNNER_LISTENERS_DIAGNOSTIC_RECORD_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner/core/allocation_counter.h"
#include "runner/core/events.h"
#include "runner/listeners/diagnostic_formats.h"

namespace plist::runner {

// The process at one moment.
struct ProcessSample {
  std::chrono::nanoseconds time{0};  // on the steady clock
  std::chrono::nanoseconds userCpu{0};
  std::chrono::nanoseconds systemCpu{0};
  AllocationTotals allocations;
};

// What to keep, from the options.
struct RecordPlan {
  bool memory = false;
  bool testLog = false;
  // Waits of at least this many nanoseconds; 0 or less records none.
  std::int64_t blockRate = 0;
  // One in this many contended acquisitions; 0 or less records none.
  std::int64_t contentionFraction = 0;
};

class DiagnosticRecord {
 public:
  explicit DiagnosticRecord(const RecordPlan& plan) : plan_(plan) {}

  // A test or an example starts: its run entry in the test log. A benchmark call starts: nothing
  // to keep until it ends.
  void Started(TaskKind kind, std::string_view name);
  // The moment the task that starts counts from; the last thing of its start.
  void MarkStart(const ProcessSample& at);

  // A test or example ended at `at`: its verdict in the test log, its allocations since its
  // mark in the memory profile. Returns what it spent since the mark. Tests may run at once (a
  // test and its sub-tests, parallel tests): each counts from its own mark, and what they did
  // meanwhile counts for each of them.
  CpuFigures Ended(const TaskEnd& end, const ProcessSample& at);
  // A parallel test paused at `at`: its entry in the test log. It resumes: its entry, and then
  // MarkResume, the last thing of the resume, with the moment it goes on. What the process did
  // in between counts for none of its figures.
  void Paused(std::string_view name, const ProcessSample& at);
  void Resumed(std::string_view name);
  void MarkResume(const ProcessSample& at);
  // The benchmark call started last ended at `at`: its line in the test log, the allocations of
  // the benchmark function (`end.allocated`) in the memory profile.
  CpuFigures CallEnded(const CallEnd& end, const ProcessSample& at);

  // The runner waited for a task: kept when at least the block rate.
  void Awaited(std::string_view name, std::chrono::nanoseconds waited);
  // A thread waited for a lock: kept for the blocking profile when at least the block rate,
  // and, when contended, one in the contention fraction for the contention profile.
  void LockWaited(std::string_view lock, std::chrono::nanoseconds waited, bool contended);

  // The memory lines in the order their names first ended.
  std::span<const MemoryLine> Memory() const { return memory_; }
  const BlockingWaits& Blocking() const { return blocking_; }
  const ContentionWaits& Contention() const { return contention_; }
  std::span<const TestLogEntry> TestLogEntries() const { return testLog_; }

 private:
  CpuFigures spentSince(const ProcessSample& start, const ProcessSample& at) const;
  void addMemory(TaskKind kind, std::string_view name, const AllocationTotals& allocated);

  const RecordPlan plan_;
  ProcessSample start_;
  // The tests and examples that run, by name, with their marks; the mark of the one that
  // starts.
  std::unordered_map<std::string, ProcessSample> testStarts_;
  ProcessSample* pendingStart_ = nullptr;
  // The paused tests, by name, with the moment they paused.
  std::unordered_map<std::string, ProcessSample> pauses_;
  // The test that resumes: its mark and the moment it paused.
  ProcessSample* resumingStart_ = nullptr;
  ProcessSample resumingFrom_;
  std::vector<MemoryLine> memory_;
  std::unordered_map<std::string, std::size_t> memoryIndex_;  // by kind and name
  BlockingWaits blocking_;
  ContentionWaits contention_;
  std::uint64_t contendedSeen_ = 0;
  std::vector<TestLogEntry> testLog_;
};

// The sampled allocation sizes since `before`: each class of `after` less its count in
// `before`.
std::vector<SizeClassCount> SampledSince(std::span<const SizeClassCount> before,
                                         std::span<const SizeClassCount> after);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_DIAGNOSTIC_RECORD_H_
