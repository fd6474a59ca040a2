// The diagnostic files that the command line asks for: profiles, an event trace and a test log,
// rendered from the events of a run.
//
//   Diagnostics diagnostics(options, stderr);
//   listeners.Add(&diagnostics);
//   ...                                   // the run's events
//   if (!listeners.Finish()) status = 2;  // a file could not be written
//
// None of them changes the report. The CPU time profile and the event trace are made when the
// object is made and written as the run goes; the memory, blocking and contention profiles and
// the test log are written by Finish. Relative file names are placed in the output directory
// when one is given (diagnostic_paths.h); the formats are in diagnostic_formats.h.
//
// Thread-safe: every event, and Finish, may come from any thread, also while another thread is
// inside an event; one lock orders them. Events after Finish are ignored.
#ifndef PLIST_RUNNER_DIAGNOSTICS_H_
#define PLIST_RUNNER_DIAGNOSTICS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "runner/events.h"
#include "runner/options.h"

namespace plist::runner {

class Diagnostics final : public Listener {
 public:
  // Starts the recordings that `options` ask for; messages go to `errors`. A file made now that
  // cannot be made is reported there, and the run goes on without that recording. With no
  // diagnostic file asked for, nothing is recorded and every event costs one test of a pointer.
  Diagnostics(const Options& options, std::FILE* errors);
  // Finishes, when Finish has not run.
  ~Diagnostics() override;
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  void TaskStarted(TaskKind kind, std::string_view name) override;
  void TaskEnded(const TaskEnd& end) override;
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
  std::unique_ptr<State> state_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_DIAGNOSTICS_H_
