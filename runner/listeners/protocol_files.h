// The files through which a run answers the tool that started it (protocol_environment.h): the
// shard status file and the premature-exit file. The JUnit file is junit_file.h's, a listener.
#ifndef PLIST_RUNNER_LISTENERS_PROTOCOL_FILES_H_
#define PLIST_RUNNER_LISTENERS_PROTOCOL_FILES_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "runner/command_line/protocol_environment.h"
#include "runner/core/events.h"
#include "runner/core/output.h"

namespace plist::runner {

// A file as the file system knows it, whatever its names.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// Touches the shard status file and keeps the premature-exit file for as long as it lives: a
// guard over the run. Start makes the file; Finish removes it at any normal end of the run,
// whatever its status, and so does the guard's end, should the run leave its scope otherwise.
// A run that ends the program where it stands (an unhandled failure, or the time limit, which
// finishes the listeners and exits) leaves it behind, and the tool can tell that the program did
// not finish. Only the file that Start made is ever removed: something already at that name when
// the run starts (a file, a link, a device) is neither opened nor removed, nor is what replaced
// the file since.
class ProtocolFiles {
 public:
  ProtocolFiles(const ProtocolEnvironment& protocol, OutputStream& errors)
      : statusFile_(protocol.shardStatusFile),
        prematureExitFile_(protocol.prematureExitFile),
        errors_(errors) {}
  // Removes the premature-exit file, without a word, when Finish has not.
  ~ProtocolFiles();
  ProtocolFiles(const ProtocolFiles&) = delete;
  ProtocolFiles& operator=(const ProtocolFiles&) = delete;

  // Creates the shard status file, or updates its modification time, and makes the
  // premature-exit file; does nothing for the files that the protocol does not ask for. The
  // message for standard error (without a newline) when one cannot be made: the tool would
  // misread the run, so it must end with status 2 before anything runs.
  std::optional<std::string> Start();

  // Removes the premature-exit file if it is still the file that Start made (the same device and
  // inode). False, after a message on `errors`, when it cannot be removed.
  bool Finish();

 private:
  bool remove(bool quietly);

  const std::string statusFile_;
  const std::string prematureExitFile_;
  OutputStream& errors_;
  // The premature-exit file that Start made; none when it made none, or once it is removed.
  std::optional<FileIdentity> made_;
};

// The end of a run that got as far as its listeners: finishes every listener, then `files`, so
// that the premature-exit file goes only once every other file is written and closed, whatever
// the order of the listeners. False when anything could not be finished.
bool FinishRun(Listener& listeners, ProtocolFiles& files);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_PROTOCOL_FILES_H_
