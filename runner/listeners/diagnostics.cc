// The diagnostic files: the events measured and kept in a DiagnosticRecord, the files written
// through the formats of diagnostic_formats.h, which also documents them.
#include "runner/listeners/diagnostics.h"

#include <sys/resource.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/core/allocation_counter.h"
#include "runner/listeners/diagnostic_formats.h"
#include "runner/listeners/diagnostic_paths.h"
#include "runner/listeners/diagnostic_record.h"

namespace plist::runner {
namespace {

using Clock = std::chrono::steady_clock;

void report(std::FILE* errors, const char* verb, const char* what, const std::string& path,
            int error) {
  const std::string message = DiagnosticFileMessage(verb, what, path, error) + "\n";
  std::fwrite(message.data(), 1, message.size(), errors);
  std::fflush(errors);
}

int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

std::chrono::nanoseconds duration(const timeval& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

// A file made at start and written line by line as the run goes. A failed write is kept, with
// its reason, for the message at the end.
class StreamFile {
 public:
  // Makes the file at `path` (none for an empty path); reports on `errors` when it cannot be
  // made, and the file then stays off.
  StreamFile(const char* what, std::string path, std::FILE* errors)
      : what_(what), path_(std::move(path)) {
    if (path_.empty()) return;
    file_ = std::fopen(path_.c_str(), "we");
    if (file_ == nullptr) report(errors, "create", what_, path_, errno);
  }
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool IsOpen() const { return file_ != nullptr; }

  void WriteLine(std::string_view line) {
    if (file_ == nullptr) return;
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
        std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
      if (writeError_ == 0) writeError_ = errorOr(EIO);
    }
  }

  // Flushes and closes the file; returns false after a message when any write failed.
  bool Close(std::FILE* errors) {
    if (file_ == nullptr) return true;
    errno = 0;
    if ((std::fflush(file_) != 0 || std::ferror(file_)) && writeError_ == 0) {
      writeError_ = errorOr(EIO);
    }
    if (std::fclose(file_) != 0 && writeError_ == 0) writeError_ = errorOr(EIO);
    file_ = nullptr;
    if (writeError_ == 0) return true;
    report(errors, "write", what_, path_, writeError_);
    return false;
  }

 private:
  const char* what_;
  std::string path_;
  std::FILE* file_ = nullptr;
  int writeError_ = 0;
};

// Writes a file due at the end (none for an empty path); returns false after a message when it
// cannot be written.
bool writeWholeFile(std::FILE* errors, const char* what, const std::string& path,
                    const std::string& text) {
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    report(errors, "write", what, path, errno);
    return false;
  }
  int error = 0;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0 ||
      std::ferror(file)) {
    error = errorOr(EIO);
  }
  if (std::fclose(file) != 0 && error == 0) error = errorOr(EIO);
  if (error == 0) return true;
  report(errors, "write", what, path, error);
  return false;
}

RecordPlan planOf(const Options& options) {
  RecordPlan plan;
  plan.memory = !options.memprofile.empty();
  plan.testLog = !options.testlogfile.empty();
  if (!options.blockprofile.empty()) plan.blockRate = options.blockprofilerate;
  if (!options.mutexprofile.empty()) plan.contentionFraction = options.mutexprofilefraction;
  return plan;
}

bool asksForFiles(const Options& options) {
  return !options.cpuprofile.empty() || !options.trace.empty() || !options.memprofile.empty() ||
         !options.blockprofile.empty() || !options.mutexprofile.empty() ||
         !options.testlogfile.empty();
}

}  // namespace

struct Diagnostics::State {
  State(const Options& options, std::FILE* errorStream)
      : errors(errorStream),
        plan(planOf(options)),
        memoryPath(DiagnosticPath(options.outputdir, options.memprofile)),
        blockPath(DiagnosticPath(options.outputdir, options.blockprofile)),
        contentionPath(DiagnosticPath(options.outputdir, options.mutexprofile)),
        testLogPath(DiagnosticPath(options.outputdir, options.testlogfile)),
        memoryRate(options.memprofilerate),
        blockRate(options.blockprofilerate),
        contentionFraction(options.mutexprofilefraction),
        cpu("cpu profile", DiagnosticPath(options.outputdir, options.cpuprofile), errorStream),
        trace("trace", DiagnosticPath(options.outputdir, options.trace), errorStream),
        cpuOn(cpu.IsOpen()),
        traceOn(trace.IsOpen()),
        record(plan),
        origin(Clock::now()) {
    cpu.WriteLine(kCpuProfileHeader);
    trace.WriteLine(kTraceHeader);
    if (plan.memory && memoryRate > 0) {
      sampledBefore = SampledAllocationSizes();
      SetAllocationSampleRate(memoryRate);
    }
  }

  // The figures the recordings need, now; allocates nothing.
  ProcessSample sample() const {
    ProcessSample at;
    at.time = Clock::now().time_since_epoch();
    if (cpuOn) {
      rusage usage{};
      if (getrusage(RUSAGE_SELF, &usage) == 0) {
        at.userCpu = duration(usage.ru_utime);
        at.systemCpu = duration(usage.ru_stime);
      }
    }
    if (plan.memory) at.allocations = CurrentAllocationTotals();
    return at;
  }

  std::int64_t sinceOrigin(std::chrono::nanoseconds time) const {
    return (time - origin.time_since_epoch()).count();
  }
  std::int64_t sinceOrigin() const { return sinceOrigin(Clock::now().time_since_epoch()); }

  void traceLine(const std::string& line) {
    if (traceOn) trace.WriteLine(line);
  }

  bool finish() {
    traceLine(TraceFinishLine(sinceOrigin()));
    bool ok = cpu.Close(errors);
    ok = trace.Close(errors) && ok;
    if (plan.memory) {
      if (memoryRate > 0) SetAllocationSampleRate(0);
      const std::vector<SizeClassCount> sampled =
          SampledSince(sampledBefore, SampledAllocationSizes());
      ok = writeWholeFile(errors, "memory profile", memoryPath,
                          MemoryProfile(record.Memory(), memoryRate, sampled)) &&
           ok;
    }
    ok = writeWholeFile(errors, "blocking profile", blockPath,
                        BlockingProfile(blockRate, record.Blocking())) &&
         ok;
    ok = writeWholeFile(errors, "contention profile", contentionPath,
                        ContentionProfile(contentionFraction, record.Contention())) &&
         ok;
    ok = writeWholeFile(errors, "test log", testLogPath, TestLog(record.TestLogEntries())) && ok;
    return ok;
  }

  // Never change after construction, so read without the lock.
  std::FILE* const errors;
  const RecordPlan plan;
  const std::string memoryPath;
  const std::string blockPath;
  const std::string contentionPath;
  const std::string testLogPath;
  const std::int64_t memoryRate;
  const std::int64_t blockRate;
  const std::int64_t contentionFraction;

  // Guarded by `mutex`: the files as they are written, the record, and whether Finish has run.
  // Whether a file is open is also read under it, since Finish closes the files while events
  // may still come from other threads; `cpuOn` and `traceOn` say only whether they were made.
  std::mutex mutex;
  StreamFile cpu;
  StreamFile trace;
  const bool cpuOn;
  const bool traceOn;
  DiagnosticRecord record;
  std::vector<SizeClassCount> sampledBefore;
  std::optional<bool> finished;  // Finish's result, once it has run
  const Clock::time_point origin;
};

Diagnostics::Diagnostics(const Options& options, std::FILE* errors)
    : options_(options), errors_(errors) {}

bool Diagnostics::Start() {
  if (asksForFiles(options_)) state_ = std::make_unique<State>(options_, errors_);
  return true;
}

Diagnostics::~Diagnostics() { Finish(); }

void Diagnostics::TaskStarted(TaskKind kind, std::string_view name) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished.has_value()) return;
  s.record.Started(kind, name);
  s.traceLine(TraceStartLine(s.sinceOrigin(), kind, name));
  s.record.MarkStart(s.sample());
}

void Diagnostics::TaskEnded(const TaskEnd& end) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // Before anything here allocates, so that the figures are the task's own.
  const ProcessSample at = s.sample();
  if (s.finished.has_value()) return;
  const CpuFigures spent = s.record.Ended(end, at);
  if (s.cpuOn) s.cpu.WriteLine(CpuProfileLine(end.kind, end.name, std::nullopt, spent));
  s.traceLine(TraceEndLine(s.sinceOrigin(at.time), end));
}

void Diagnostics::TaskPaused(std::string_view name) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const ProcessSample at = s.sample();
  if (s.finished.has_value()) return;
  s.record.Paused(name, at);
  s.traceLine(TracePauseLine(s.sinceOrigin(at.time), name));
}

void Diagnostics::TaskResumed(std::string_view name) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished.has_value()) return;
  s.record.Resumed(name);
  s.traceLine(TraceResumeLine(s.sinceOrigin(), name));
  // The last thing of the resume, as a start's mark is.
  s.record.MarkResume(s.sample());
}

void Diagnostics::BenchmarkCallStarted(std::string_view name, std::int64_t n) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished.has_value()) return;
  s.record.Started(TaskKind::kBenchmark, name);
  s.traceLine(TraceCallStartLine(s.sinceOrigin(), name, n));
  s.record.MarkStart(s.sample());
}

void Diagnostics::BenchmarkCallEnded(const CallEnd& end) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const ProcessSample at = s.sample();
  if (s.finished.has_value()) return;
  const CpuFigures spent = s.record.CallEnded(end, at);
  if (s.cpuOn) s.cpu.WriteLine(CpuProfileLine(TaskKind::kBenchmark, end.name, end.n, spent));
  s.traceLine(TraceCallEndLine(s.sinceOrigin(at.time), end));
}

void Diagnostics::TaskAwaited(std::string_view name, std::chrono::nanoseconds waited) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished.has_value()) return;
  s.record.Awaited(name, waited);
  s.traceLine(TraceAwaitLine(s.sinceOrigin(), name, waited));
}

void Diagnostics::LockWaited(std::string_view lockName, std::chrono::nanoseconds waited,
                             bool contended) {
  if (!state_) return;
  State& s = *state_;
  // Most waits concern no recording: decided on what never changes, without the lock.
  const bool blocking = s.plan.blockRate > 0 && waited.count() >= s.plan.blockRate;
  if (!blocking && !(contended && (s.plan.contentionFraction > 0 || s.traceOn))) return;
  std::lock_guard lock(s.mutex);
  if (s.finished.has_value()) return;
  s.record.LockWaited(lockName, waited, contended);
  if (contended) s.traceLine(TraceLockWaitLine(s.sinceOrigin(), lockName, waited));
}

void Diagnostics::RunAborted(const RunAbort& abort) {
  if (!state_) return;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.finished.has_value()) return;
  s.traceLine(TraceAbortLine(s.sinceOrigin(), abort.running, abort.description));
}

bool Diagnostics::Finish() {
  if (!state_) return true;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.finished.has_value()) s.finished = s.finish();
  return *s.finished;
}

}  // namespace plist::runner
