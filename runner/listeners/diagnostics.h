// The diagnostic files that the command line asks for: profiles, an event trace and a test log,
// rendered from the events of a run.
//
//   Diagnostics diagnostics(options, stderr);
//   listeners.Add(&diagnostics);
//   listeners.Start();                    // the recordings start
//   ...                                   // the run's events
//   if (!listeners.Finish()) status = 2;  // a file could not be written
//
// None of them changes the report. The CPU time profile and the event trace are made by Start
// and written as the run goes; the memory, blocking and contention profiles and the test log are
// written by Finish. Relative file names are placed in the output directory when one is given
// (diagnostic_paths.h); the formats are in diagnostic_formats.h.
//
// Thread-safe: every event, and Finish, may come from any thread, also while another thread is
// inside an event; one lock orders them. Events after Finish are ignored.
#ifndef PLIST_RUNNER_LISTENERS_DIAGNOSTICS_H_
#define PLIST_RUNNER_LISTENERS_DIAGNOSTICS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "runner/command_line/options.h"
#include "runner/core/events.h"

namespace plist::runner {

class Diagnostics final : public Listener {
 public:
  // The recordings that `options` ask for; messages go to `errors`.
  Diagnostics(const Options& options, std::FILE* errors);
  // Finishes, when Finish has not run.
  ~Diagnostics() override;
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // Starts the recordings. A file made now that cannot be made is reported, and the run goes on
  // without that recording: true all the same. With no diagnostic file asked for, nothing is
  // recorded and every event costs one test of a pointer. Called once.
  bool Start() override;
  void TaskStarted(TaskKind kind, std::string_view name) override;
  void TaskEnded(const TaskEnd& end) override;
  void TaskPaused(std::string_view name) override;
  void TaskResumed(std::string_view name) override;
  void BenchmarkCallStarted(std::string_view name, std::int64_t n) override;
  void BenchmarkCallEnded(const CallEnd& end) override;
  void TaskAwaited(std::string_view name, std::chrono::nanoseconds waited) override;
  void LockWaited(std::string_view lock, std::chrono::nanoseconds waited, bool contended) override;
  void RunAborted(const RunAbort& abort) override;

  // Writes the files due at the end and closes the others. Returns false, after a message on
  // the error stream for each, when a file cannot be written. The first call does the work;
  // later calls, and calls that come while it runs, wait for it and return its result.
  bool Finish() override;

 private:
  struct State;
  const Options options_;
  std::FILE* const errors_;
  std::unique_ptr<State> state_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_DIAGNOSTICS_H_
