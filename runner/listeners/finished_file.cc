#include "runner/listeners/finished_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plist::runner {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
constexpr int kFileMode = 0644;
constexpr char kTemporarySuffix[] = ".tmp";

// Copies `text` into `out` of `capacity` bytes: false when it does not fit.
bool copyInto(char* out, std::size_t capacity, const char* text) noexcept {
  const std::size_t length = std::strlen(text);
  if (length >= capacity) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

}  // namespace

int ResolveLinks(const char* path, char* resolved, std::size_t capacity) noexcept {
  if (!copyInto(resolved, capacity, path)) return ENAMETOOLONG;
  char link[kFinishedFilePathCapacity];
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat status;
    if (lstat(resolved, &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;
    if (hops == kMaxLinks) break;
    const ssize_t length = readlink(resolved, link, sizeof link);
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= sizeof link) return ENAMETOOLONG;
    link[length] = '\0';
    if (link[0] == '/') {
      if (!copyInto(resolved, capacity, link)) return ENAMETOOLONG;
      continue;
    }
    // Relative to the link's folder: keep everything of the name up to its last '/'.
    const char* slash = std::strrchr(resolved, '/');
    const std::size_t folder =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - resolved) + 1;
    if (folder + static_cast<std::size_t>(length) >= capacity) return ENAMETOOLONG;
    std::memcpy(resolved + folder, link, static_cast<std::size_t>(length) + 1);
  }
  return ELOOP;
}

int PlaceFinishedFile(const char* path, FinishedFilePlace* place) noexcept {
  place->temporary[0] = '\0';
  struct stat status;
  // Whatever the path leads to, through links of any kind (a pipe behind /dev/stdout as well):
  // what is not a regular file is written into where it is.
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    place->way = FinishedFilePlace::Way::kStraight;
    return copyInto(place->target, sizeof place->target, path) ? 0 : ENAMETOOLONG;
  }
  if (int error = ResolveLinks(path, place->target, sizeof place->target)) return error;
  if (lstat(place->target, &status) == 0 && !S_ISREG(status.st_mode)) {
    // Changed since the look above; write into what is there rather than replace it.
    place->way = FinishedFilePlace::Way::kStraight;
    return copyInto(place->target, sizeof place->target, path) ? 0 : ENAMETOOLONG;
  }
  place->way = FinishedFilePlace::Way::kRename;
  const std::size_t length = std::strlen(place->target);
  if (length + sizeof kTemporarySuffix > sizeof place->temporary) return ENAMETOOLONG;
  std::memcpy(place->temporary, place->target, length);
  std::memcpy(place->temporary + length, kTemporarySuffix, sizeof kTemporarySuffix);
  return 0;
}

int OpenFinishedFile(const FinishedFilePlace& place, bool wait) noexcept {
  const bool viaRename = place.way == FinishedFilePlace::Way::kRename;
  // Never blocks in open: a FIFO under the temporary name must not stop the run.
  const int flags = viaRename ? O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                              : O_WRONLY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK);
  const int fd = open(viaRename ? place.temporary : place.target, flags, kFileMode);
  if (fd < 0) return -errno;
  struct stat status;
  int error = 0;
  int statusFlags = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (viaRename && !S_ISREG(status.st_mode)) {
    error = EEXIST;
  } else if (viaRename && ftruncate(fd, 0) != 0) {
    error = errno;
  } else if ((statusFlags = fcntl(fd, F_GETFL)) < 0 ||
             fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) return fd;
  close(fd);
  return -error;
}

int PutFinishedFileInPlace(const FinishedFilePlace& place, int fd) noexcept {
  int error = close(fd) == 0 ? 0 : errno;
  if (error != 0 || place.way == FinishedFilePlace::Way::kStraight) return error;
  struct stat status;
  if (lstat(place.target, &status) == 0 && !S_ISREG(status.st_mode)) return EEXIST;
  return rename(place.temporary, place.target) == 0 ? 0 : errno;
}

}  // namespace plist::runner
