/*
 * Points descriptor 1 at a temporary file and back again, keeping the original in saved_ until the
 * guard ends.
 */
#include "runner/core/captured_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plist::runner {
namespace {

std::string cannotCapture() {
  return std::string("cannot capture standard output: ") + std::strerror(errno);
}

}  // namespace

CapturedOutput::CapturedOutput() {
  file_ = std::tmpfile();
  saved_ = file_ != nullptr ? dup(STDOUT_FILENO) : -1;
  if (file_ == nullptr || saved_ < 0) {
    problem_ = cannotCapture();
    return;
  }
  // Text still buffered from before the capture must go to the old output, not into the file.
  std::fflush(stdout);
  if (dup2(fileno(file_), STDOUT_FILENO) < 0) {
    problem_ = cannotCapture();
    return;
  }
  capturing_ = true;
}

CapturedOutput::~CapturedOutput() {
  Restore();
  if (saved_ >= 0) close(saved_);
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> CapturedOutput::Restore() {
  if (!capturing_) return std::nullopt;
  // Cleared first, so the destructor does not retry a Restore that failed.
  capturing_ = false;
  std::fflush(stdout);
  if (dup2(saved_, STDOUT_FILENO) < 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::string CapturedOutput::Text() {
  std::string text;
  if (file_ == nullptr) return text;
  // The file and descriptor 1 share one offset during the capture, so rewinding before Restore
  // would move where later output lands.
  std::rewind(file_);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
    text.append(buffer, n);
  return text;
}

}  // namespace plist::runner
