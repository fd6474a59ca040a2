// The JUnit file that XML_OUTPUT_FILE asks for (protocol_environment.h), as junit.h renders it.
//
// A reader never sees half a file: the document is written to "<path>.tmp", beside the file,
// and renamed over it. The temporary file is made when the run starts; one that cannot be made
// is reported, and the run goes on without the JUnit file, like a diagnostic file. At a normal
// end Finish writes the document; one that cannot be written ends the run with status 2. The
// time limit stops the run through RunAborted and Finish, so its file names the running test.
// Only a regular file is replaced: a link is followed to the file it names, and a FIFO or a
// device is written straight into (finished_file.h).
//
// An unhandled failure ends the program from a signal handler, where nothing may be rendered or
// allocated. So each time a task starts or ends, the document that a crash would leave (the
// cases so far, the running task as an error) is made ready in memory, and WriteJUnitOnCrash,
// which the run registers with the failure path as a last gasp, only adds what the crash path
// alone knows, the running task's time, its messages and what stopped it, writes it out and
// renames it. Supervised, the document is also kept in a file that the supervisor shares (given
// to the constructor), so that after a death that no handler saw (a signal at its default
// action, _exit, SIGKILL) the supervisor writes the file the same way, the running task's
// messages aside. The listeners never reach into the crash path: the run that owns both wires
// them (the last gasp, the stop signals, the shared document).
#ifndef PLIST_RUNNER_LISTENERS_JUNIT_FILE_H_
#define PLIST_RUNNER_LISTENERS_JUNIT_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runner/core/events.h"
#include "runner/core/output.h"
#include "runner/core/task_record.h"
#include "runner/listeners/finished_file.h"
#include "runner/listeners/junit.h"

namespace plist::runner {

// What the crash path reads; defined in junit_file.cc.
struct JUnitCrashDocument;

// The record of the run (JUnitRecord, which takes every event) and its file.
class JUnitFile final : public JUnitRecord {
 public:
  // The file at `path` for the suite named `suite`; messages go to `errors`. `sharedDocument` is
  // the file that the supervisor shares for the crash document, -1 for none.
  JUnitFile(std::string path, std::string suite, OutputStream& errors, int sharedDocument = -1);
  ~JUnitFile() override;
  JUnitFile(const JUnitFile&) = delete;
  JUnitFile& operator=(const JUnitFile&) = delete;

  // Makes the temporary file and arms the crash path for this file; one JUnitFile is armed at a
  // time. False, after a message on `errors`, when the file cannot be made: hand no events to
  // a JUnitFile that did not start.
  bool Start() override;
  // Whether Start made the file.
  bool Started() const { return started_; }

  // Disarms the crash path, writes the document and renames it into place. False, after a
  // message on `errors`, when that fails.
  bool Finish() override;

 private:
  // Makes the crash document ready again, after each change of the record.
  void Changed() override;
  // Copies the crash document, as it was just made ready, to the shared document.
  void shareCrashDocument();
  // Removes the temporary file that Start made, if the document goes by rename.
  void removeTemporary();

  OutputStream& errors_;
  const std::string path_;
  int fd_ = -1;
  bool started_ = false;
  std::unique_ptr<JUnitCrashDocument> crash_;
  // The record's count of changes when the crash document was last made ready.
  std::uint64_t readyChanges_ = ~std::uint64_t{0};
  // The shared document as given and, once armed, as used (-1 for none); how much of the body it
  // holds; the slot that it published last.
  const int sharedDocument_;
  int shared_ = -1;
  std::size_t sharedBody_ = 0;
  int sharedSlot_ = 1;
};

// Writes the armed JUnitFile's crash document to its temporary name and renames it into place;
// does nothing when no JUnitFile is armed. The stopped `task` (null for none) gives the running
// case its time, its messages and its description (WriteJUnitCrash). Async-signal-safe
// (finished_file.h), and a FIFO that no one reads any more is left at once rather than waited
// for.
void WriteJUnitOnCrash(const StoppedTask* task) noexcept;

// Puts a document in place (finished_file.h): `write` writes it to the descriptor that
// OpenFinishedFile gives, without waiting for a FIFO's reader, and PutFinishedFileInPlace puts
// it where it goes; false, leaving no temporary file, when that fails. Async-signal-safe when
// `write` is.
bool PlaceJUnitDocument(const FinishedFilePlace& place, bool (*write)(int fd, const void* context),
                        const void* context) noexcept;

// A new file for a shared crash document, for the supervisor to hand the program before it
// runs; -1 when none can be made.
int OpenSharedJUnitDocument() noexcept;

// After the program died: writes the JUnit file from the shared crash document at `document`
// (-1 for none), if the program left it armed, with `task` (null for none) as the running case
// after `elapsed`. For the supervisor only.
void WriteJUnitAfterDeath(int document, const TaskRecord::View* task,
                          std::chrono::nanoseconds elapsed);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_JUNIT_FILE_H_
