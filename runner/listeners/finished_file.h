// Putting a finished file in place: a file that the run writes whole, once, at its end (the
// JUnit file), without harming whatever the path names.
//
//   FinishedFilePlace place;
//   if (int error = PlaceFinishedFile(path, &place)) { /* cannot create: message */ }
//   int fd = OpenFinishedFile(place, /*wait=*/true);   // -errno on failure
//   /* ... write the whole document to fd ... */
//   if (int error = PutFinishedFileInPlace(place, fd)) { /* cannot write: message */ }
//
// Only a regular file, or a name where nothing is yet, is replaced, and only by renaming a
// temporary file over it, so that a reader never sees half a file. A symbolic link is followed
// to its target, and the target is replaced by a temporary file made in the target's folder:
// the link stays a link. A FIFO, a device or anything else that is not a regular file is
// written straight into, never renamed over or removed: a user who names /dev/null or a FIFO
// wants the document to go there, not the device or the FIFO gone. A folder, a socket and the
// like then fail to open, with the reason.
//
// Every function here is async-signal-safe: it calls only open, fcntl, fstat, ftruncate, lstat,
// stat, readlink, close and rename, allocates nothing and works in the fixed buffers of
// FinishedFilePlace, so a crash path (a signal handler, or a supervising process after a death)
// can put a file in place.
#ifndef PLIST_RUNNER_LISTENERS_FINISHED_FILE_H_
#define PLIST_RUNNER_LISTENERS_FINISHED_FILE_H_

#include <cstddef>

namespace plist::runner {

// The longest path, with its terminating NUL, that a place holds (Linux's PATH_MAX).
inline constexpr std::size_t kFinishedFilePathCapacity = 4096;

// Where a finished file goes, and how it gets there.
struct FinishedFilePlace {
  enum class Way {
    kRename,    // written to `temporary`, then renamed over `target`
    kStraight,  // written straight into `target`, which stays what it is
  };
  Way way = Way::kRename;
  // The file that is replaced (the path itself, or its link's last target), or the path that is
  // written straight into.
  char target[kFinishedFilePathCapacity] = {};
  // For kRename: `target` and ".tmp", beside it. Empty for kStraight.
  char temporary[kFinishedFilePathCapacity] = {};
};

// Follows `path` through symbolic links, one link at a time, as the kernel would to open it:
// writes to `resolved` (of `capacity` bytes) the first name of the chain that is not a link,
// which need not exist. A relative link is read against the folder of the link. Returns 0, or
// the errno: ELOOP after 40 links, ENAMETOOLONG when a name does not fit, or what lstat or
// readlink said (other than ENOENT, which ends the chain at a name where nothing is).
int ResolveLinks(const char* path, char* resolved, std::size_t capacity) noexcept;

// Decides where the finished file for `path` goes (above). Returns 0, or the errno when the
// path cannot be followed or the names do not fit.
int PlaceFinishedFile(const char* path, FinishedFilePlace* place) noexcept;

// Opens the file that the document is written to: the temporary file, made or emptied (it must
// be a regular file: a temporary name held by something else is EEXIST, or ENXIO for a FIFO that
// no one reads, and a link there is ELOOP, never followed), or the target itself, for kStraight.
// With `wait` false, a FIFO that no one reads is ENXIO at once rather than a wait for a reader: a
// crash path must not hang. Returns the descriptor (close-on-exec, blocking), or minus the errno.
int OpenFinishedFile(const FinishedFilePlace& place, bool wait) noexcept;

// Closes `fd`, where the whole document has been written, and, for kRename, renames the
// temporary file over the target, provided the target is still a regular file or nothing; a
// target that has become anything else is EEXIST and is left as it is. Returns 0 or the errno;
// on failure the temporary file is the caller's to remove.
int PutFinishedFileInPlace(const FinishedFilePlace& place, int fd) noexcept;

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_FINISHED_FILE_H_
