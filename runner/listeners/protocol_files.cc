#include "runner/listeners/protocol_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plist::runner {
namespace {

constexpr int kFileMode = 0644;

// Sets the modification time of `path` (of a link's target) to now, and creates it as an empty
// file when nothing is there: 0 or the errno. What is there already is never opened, so a FIFO
// that no one reads does not keep the run from starting (one that appears meanwhile is ENXIO);
// a folder is EISDIR.
int touch(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return EISDIR;
    return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 ? 0 : errno;
  }
  if (errno != ENOENT) return errno;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (fd < 0) return errno;
  int error = futimens(fd, nullptr) == 0 ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Makes `path` as a new, empty file and gives its identity: 0, EEXIST when something is already
// there (left as it is, whatever it is), or the errno.
int make(const std::string& path, FileIdentity* made) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return errno;
  struct stat status;
  int error = fstat(fd, &status) == 0 ? 0 : errno;
  if (error == 0) *made = {status.st_dev, status.st_ino};
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string cannot(std::string_view what, std::string_view variable, const std::string& path,
                   int error) {
  return "testing: cannot " + std::string(what) + " " + std::string(variable) + " \"" + path +
         "\": " + std::strerror(error);
}

}  // namespace

std::optional<std::string> ProtocolFiles::Start() {
  if (!statusFile_.empty()) {
    if (int error = touch(statusFile_)) {
      return cannot("touch", "TEST_SHARD_STATUS_FILE", statusFile_, error);
    }
  }
  if (!prematureExitFile_.empty()) {
    // One that is already there was made by someone else (the tool, or a run that did not
    // finish): it stays, and so it is not this run's to remove.
    FileIdentity made;
    int error = make(prematureExitFile_, &made);
    if (error == EEXIST) return std::nullopt;
    if (error != 0) return cannot("make", "TEST_PREMATURE_EXIT_FILE", prematureExitFile_, error);
    made_ = made;
  }
  return std::nullopt;
}

ProtocolFiles::~ProtocolFiles() { remove(/*quietly=*/true); }

bool ProtocolFiles::Finish() { return remove(/*quietly=*/false); }

bool ProtocolFiles::remove(bool quietly) {
  if (!made_) return true;
  const FileIdentity made = *made_;
  made_.reset();
  // Only the file that Start made: whatever has taken its name since is someone else's.
  struct stat status;
  if (lstat(prematureExitFile_.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
  } else if (!S_ISREG(status.st_mode) || status.st_dev != made.device ||
             status.st_ino != made.inode) {
    return true;
  }
  if (unlink(prematureExitFile_.c_str()) == 0 || errno == ENOENT) return true;
  if (!quietly) {
    errors_.Write(cannot("remove", "TEST_PREMATURE_EXIT_FILE", prematureExitFile_, errno) + "\n");
  }
  return false;
}

bool FinishRun(Listener& listeners, ProtocolFiles& files) {
  const bool finished = listeners.Finish();
  return files.Finish() && finished;
}

}  // namespace plist::runner
