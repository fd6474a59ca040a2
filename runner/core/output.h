// Where the report and the runner's messages go: the standard descriptors, written to the end.
//
// A report that cannot be written must not count as success. An OutputStream writes every byte
// it is given: it retries a write that a signal interrupts and waits for a descriptor that is
// not ready (a non-blocking pipe whose reader is slow). A write that fails for good (a full disk,
// a closed descriptor, a reader gone with SIGPIPE ignored) is remembered; later writes are
// dropped, and the runner's exit turns the first failure into a message and status 2.
#ifndef PLIST_RUNNER_CORE_OUTPUT_H_
#define PLIST_RUNNER_CORE_OUTPUT_H_

#include <mutex>
#include <string>
#include <string_view>

namespace plist::runner {

// Which of the standard descriptors were closed when the program started.
struct ClosedDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// runner opens later takes the place of standard input, output or error, and tells which were
// closed. Call before anything opens a file.
ClosedDescriptors EnsureStandardDescriptors();

// Writes all of `text` to `fd`: retries EINTR, polls on EAGAIN. Returns 0, or the errno of the
// write that failed. Async-signal-safe.
int WriteFully(int fd, std::string_view text);

class OutputStream {
 public:
  // `name` names the stream in the failure message ("standard output").
  OutputStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // A stream that keeps its text in memory, for Take, and never fails: for a listener that
  // renders the report's text for another use (the event stream).
  struct InMemory {};
  explicit OutputStream(InMemory) : fd_(-1), name_("memory"), inMemory_(true) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Writes `text` whole, after what the program's own stdio buffered for the same descriptor.
  // Thread-safe; does nothing once a write has failed.
  void Write(std::string_view text);

  // Counts the stream as failed with `error` from now on: a stream whose descriptor was closed
  // when the program started has nowhere to go.
  void MarkFailed(int error);

  // 0 while every write went through; else the errno of the first that failed.
  int Error() const;
  // "testing: cannot write <name>: <reason>", for the first failure; empty when none.
  std::string FailureMessage() const;

  // What an InMemory stream kept since the last Take; empty for any other stream.
  std::string Take();

 private:
  const int fd_;
  const std::string name_;
  const bool inMemory_ = false;
  mutable std::mutex mutex_;
  int error_ = 0;
  std::string kept_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_OUTPUT_H_
