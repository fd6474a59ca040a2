// The files through which a run answers the tool that started it (test_protocol.h): the shard
// status file and the premature-exit file. The JUnit file is junit_file.h's.
#ifndef PLIST_RUNNER_PROTOCOL_FILES_H_
#define PLIST_RUNNER_PROTOCOL_FILES_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "runner/events.h"
#include "runner/output.h"
#include "runner/test_protocol.h"

namespace plist::runner {

// A file as the file system knows it, whatever its names.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// Touches the shard status file and keeps the premature-exit file for as long as the run lasts:
// made by Start, removed by Finish at any normal end of the run, whatever its status. A run that
// ends otherwise (an unhandled failure, or the time limit, which reaches Finish after
// RunAborted) leaves it behind, and the tool can tell that the program did not finish. Only the
// file that Start made is ever removed: something already at that name when the run starts (a
// file, a link, a device) is neither opened nor removed, nor is what replaced the file since.
class ProtocolFiles final : public Listener {
 public:
  ProtocolFiles(const TestProtocol& protocol, OutputStream& errors)
      : statusFile_(protocol.shardStatusFile),
        prematureExitFile_(protocol.prematureExitFile),
        errors_(errors) {}

  // Whether `protocol` asks for either file.
  static bool Wanted(const TestProtocol& protocol) {
    return !protocol.shardStatusFile.empty() || !protocol.prematureExitFile.empty();
  }

  // Creates the shard status file, or updates its modification time, and makes the
  // premature-exit file. The message for standard error (without a newline) when one cannot
  // be made: the tool would misread the run, so it must end with status 2 before anything runs.
  std::optional<std::string> Start();

  void RunAborted(const RunAbort&) override { aborted_ = true; }
  // Removes the premature-exit file unless the run was aborted, if it is still the file that
  // Start made (the same device and inode). False, after a message on `errors`, when it cannot
  // be removed.
  bool Finish() override;

 private:
  const std::string statusFile_;
  const std::string prematureExitFile_;
  OutputStream& errors_;
  // The premature-exit file that Start made; none when it made none.
  std::optional<FileIdentity> made_;
  bool aborted_ = false;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_PROTOCOL_FILES_H_
