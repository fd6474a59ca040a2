// Standard output captured in a temporary file while a guard lives: how an example's printed
// output is compared with what the example wants.
//
//   CapturedOutput captured;
//   if (!captured.Problem().empty()) { /* the example fails with the problem */ }
//   row.function();                        // prints to the temporary file
//   if (std::optional<std::string> broken = captured.Restore()) { /* the report has lost */ }
//   std::string got = captured.Text();
//
// Every step that can fail is checked: a capture that cannot start says why in Problem and
// captures nothing; standard output that cannot be given back is Restore's message. The guard's
// end gives standard output back, should Restore not have run, and closes everything it opened.
#ifndef PLIST_RUNNER_CORE_CAPTURED_OUTPUT_H_
#define PLIST_RUNNER_CORE_CAPTURED_OUTPUT_H_

#include <cstdio>
#include <optional>
#include <string>

namespace plist::runner {

class CapturedOutput {
 public:
  // Flushes stdout and sends descriptor 1 to a new temporary file.
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Empty while capturing; else why the capture could not start ("cannot capture standard
  // output: <reason>").
  const std::string& Problem() const { return problem_; }
  // The descriptor of standard output as it was before the capture, -1 when none is captured.
  int Saved() const { return saved_; }

  // Flushes stdout and gives descriptor 1 back. The reason (strerror's text) when it cannot be
  // given back; nothing when it was or when nothing was captured. Once only; later calls do
  // nothing.
  std::optional<std::string> Restore();

  // What was written to standard output while it was captured; call after Restore.
  std::string Text();

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  bool capturing_ = false;
  std::string problem_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_CAPTURED_OUTPUT_H_
