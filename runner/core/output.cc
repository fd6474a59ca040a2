/*
 * Delivers text to a descriptor or keeps it in a string, and remembers the first error. Write
 * passes descriptor output to WriteFully, whose result becomes error_; once that is nonzero, Write
 * returns early and FailureMessage puts the number into words. One mutex guards error_ and kept_.
 */
#include "runner/core/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace plist::runner {

ClosedDescriptors EnsureStandardDescriptors() {
  bool closed[3] = {false, false, false};
  // Ascending order matters: when 2 is checked, 0 and 1 are already in use, so 2 is the lowest
  // free number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed[fd] = true;
    // open returns the lowest free descriptor, which is this one.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != -1 && opened != fd) close(opened);
  }
  return {closed[0], closed[1], closed[2]};
}

int WriteFully(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A zero return sets no errno, so EIO stands in for it and the loop cannot spin.
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    return errno;
  }
  return 0;
}

void OutputStream::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (error_ != 0 || text.empty()) return;
  if (inMemory_) {
    kept_.append(text);
    return;
  }
  // What a test printed through stdio comes first, in the order it was printed.
  if (fd_ == STDOUT_FILENO) std::fflush(stdout);
  if (fd_ == STDERR_FILENO) std::fflush(stderr);
  error_ = WriteFully(fd_, text);
}

void OutputStream::MarkFailed(int error) {
  std::lock_guard lock(mutex_);
  if (error_ == 0) error_ = error;
}

int OutputStream::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::string OutputStream::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(kept_, std::string());
}

std::string OutputStream::FailureMessage() const {
  // Error takes mutex_, which is not recursive, so it must not be held here.
  int error = Error();
  if (error == 0) return std::string();
  return "testing: cannot write " + name_ + ": " + std::strerror(error);
}

}  // namespace plist::runner
