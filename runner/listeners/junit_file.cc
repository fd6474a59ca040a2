/*
 * Keeps a report of the run ready for three endings: a normal finish, a crash handled inside the
 * process, and a death after which another process writes it. Start opens the output and arms both
 * crash paths; each change to the record then builds a snapshot in a spare place and publishes it,
 * first in memory and then, if there is one, in the shared document. The in-process path reads the
 * published snapshot, the other path rebuilds the same pieces from the shared document, and both
 * render through WriteJUnitCrash. Finish disarms both before it writes the full document, and the
 * destructor does so for a run that never finished.
 */
#include "runner/listeners/junit_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "runner/core/signal_safe_output.h"
#include "runner/listeners/finished_file.h"

namespace plist::runner {
namespace {

// Room for the cases of a large suite before the body first has to move.
constexpr std::size_t kInitialBodyCapacity = 64 * 1024;

// The crash document, ready to be written but for the running task's time and messages.
struct Snapshot {
  JUnitCrashPieces pieces;
  // Points into the StableText; the size is fixed when the snapshot is filled, so text appended
  // later does not show in it.
  const char* body = nullptr;
  std::size_t bodySize = 0;
};

// Text that only grows, and whose every published prefix stays readable at its address while
// it grows: the crash path may be reading an older one. A block that is outgrown is kept.
class StableText {
 public:
  void Append(std::string_view text) {
    if (size_ + text.size() > capacity_) {
      // With 60,000 bytes in a 65,536-byte block, appending 10,000 takes the largest of 65,536,
      // 131,072 and 70,000, so the new block has 131,072 bytes.
      std::size_t capacity = std::max({kInitialBodyCapacity, 2 * capacity_, size_ + text.size()});
      auto block = std::make_unique<char[]>(capacity);
      // Before the first block `data_` is null, which memcpy must not be given even for zero
      // bytes.
      if (size_ > 0) std::memcpy(block.get(), data_, size_);
      data_ = block.get();
      capacity_ = capacity;
      blocks_.push_back(std::move(block));
    }
    if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The shared crash document, a sparse file read and written with pread and pwrite: the header,
// the file's place (FinishedFilePlace), two slots that are filled in turn (the one published is
// never the one being filled), and the body, which only grows.
struct SharedHeader {
  // The document is used after a death only while this is exactly 1.
  std::uint64_t armed = 0;
  std::uint64_t slot = 0;  // the slot published: 1 or 2, 0 for none
};
// Fixed-size head of a slot. Times are nanosecond counts, and `bodySize` says how much of the
// shared body belongs to this state.
struct SharedSlot {
  std::uint64_t running = 0;
  // The counts of the cases that ended: tests, failures, errors, skipped.
  std::uint64_t ended[4] = {};
  std::int64_t endedTime = 0;
  std::int64_t runningTime = 0;
  std::uint64_t bodySize = 0;
  // rootHead, suiteHead, caseHead, caseText, beside, one after the other after the slot.
  std::uint64_t lengths[5] = {};
};
constexpr off_t kSharedPlace = 4096;
constexpr off_t kSharedSlots = 64 * 1024;
static_assert(kSharedPlace + static_cast<off_t>(sizeof(FinishedFilePlace)) <= kSharedSlots);
constexpr off_t kSharedSlotCapacity = 1024 * 1024;
// The slots start at bytes 65,536 and 1,114,112 and the body at 2,162,688. The body comes last
// because it alone has no upper limit.
constexpr off_t kSharedBody = kSharedSlots + 2 * kSharedSlotCapacity;

// Goes on after a partial write and retries an interrupted one. A write of zero bytes counts as
// failure, so the loop cannot spin.
bool writeAt(int fd, const void* data, std::size_t size, off_t offset) noexcept {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The end of the file before `size` bytes counts as failure, so a document cut short is refused. A
// size of zero succeeds without reading, as an empty text needs.
bool readAt(int fd, void* data, std::size_t size, off_t offset) noexcept {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = pread(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Writes the one field and leaves the published slot number alone. A negative `fd` means no shared
// document.
void setSharedArmed(int fd, bool armed) noexcept {
  if (fd < 0) return;
  const std::uint64_t value = armed ? 1 : 0;
  writeAt(fd, &value, sizeof value, offsetof(SharedHeader, armed));
}

// The shared document's descriptor for WriteJUnitOnCrash, which has no JUnitFile to ask; -1 when
// there is none.
std::atomic<int> armedShared{-1};

}  // namespace

struct JUnitCrashDocument {
  FinishedFilePlace place;
  StableText body;
  // Filled in turn, so that the one published is never the one being filled.
  Snapshot snapshots[2];
  int next = 0;
  // Stored with release once a snapshot is filled and loaded with acquire, so a reader that sees
  // the pointer sees its contents too.
  std::atomic<const Snapshot*> published{nullptr};
};

namespace {

std::atomic<const JUnitCrashDocument*> armed{nullptr};

// A null `task` means nothing is known of what stopped the program: no time is added, and the
// empty description lets the snapshot's own text stand.
bool writeSnapshot(int fd, const Snapshot& snapshot, const StoppedTask* task) noexcept {
  SignalSafeWriter out(fd);
  WriteJUnitCrash(out, snapshot.pieces, std::string_view(snapshot.body, snapshot.bodySize),
                  task == nullptr ? std::chrono::nanoseconds(0) : task->elapsed,
                  task == nullptr ? nullptr : task->messages,
                  task == nullptr ? std::string_view() : task->description,
                  task == nullptr ? std::string_view() : task->name,
                  task == nullptr ? nullptr : task->beside,
                  task == nullptr ? 0 : task->besideCount);
  return out.Flush();
}

}  // namespace

// `write` is a plain function with a context pointer, so a call needs no heap on the crash path.
// The file goes to its place only if `write` succeeded; after any failure the temporary, if this
// way uses one, is removed. Once PutFinishedFileInPlace has been handed `fd`, it is not touched
// here again.
bool PlaceJUnitDocument(const FinishedFilePlace& place, bool (*write)(int fd, const void* context),
                        const void* context) noexcept {
  const int fd = OpenFinishedFile(place, /*wait=*/false);
  if (fd < 0) return false;
  if (write(fd, context)) {
    if (PutFinishedFileInPlace(place, fd) == 0) return true;
  } else {
    close(fd);
  }
  if (place.way == FinishedFilePlace::Way::kRename) unlink(place.temporary);
  return false;
}

void WriteJUnitOnCrash(const StoppedTask* task) noexcept {
  const JUnitCrashDocument* document = armed.load(std::memory_order_acquire);
  if (document == nullptr) return;
  const Snapshot* snapshot = document->published.load(std::memory_order_acquire);
  if (snapshot == nullptr) return;
  struct Context {
    const Snapshot* snapshot;
    const StoppedTask* task;
  } context{snapshot, task};
  // If this fails, the shared document stays armed, so WriteJUnitAfterDeath can still produce the
  // report.
  const bool placed = PlaceJUnitDocument(
      document->place,
      [](int fd, const void* raw) noexcept {
        const auto* c = static_cast<const Context*>(raw);
        return writeSnapshot(fd, *c->snapshot, c->task);
      },
      &context);
  // The file is written: the supervisor leaves it as it is.
  if (placed) setSharedArmed(armedShared.load(), false);
}

// Gives -1 on failure, which both JUnitFile and WriteJUnitAfterDeath take as no shared document.
int OpenSharedJUnitDocument() noexcept { return memfd_create("plist-junit", MFD_CLOEXEC); }

// Does nothing unless the document is armed and has a published slot. It uses the heap freely, so
// it is not for a signal handler.
void WriteJUnitAfterDeath(int document, const TaskRecord::View* task,
                          std::chrono::nanoseconds elapsed) {
  if (document < 0) return;
  SharedHeader header;
  if (!readAt(document, &header, sizeof header, 0) || header.armed != 1 || header.slot == 0) {
    return;
  }
  auto place = std::make_unique<FinishedFilePlace>();
  SharedSlot slot;
  const off_t slotAt = kSharedSlots + static_cast<off_t>(header.slot - 1) * kSharedSlotCapacity;
  if (!readAt(document, place.get(), sizeof *place, kSharedPlace) ||
      !readAt(document, &slot, sizeof slot, slotAt)) {
    return;
  }
  // The place's paths end within their buffers, whatever the file holds.
  place->target[sizeof place->target - 1] = '\0';
  place->temporary[sizeof place->temporary - 1] = '\0';
  std::string pieces[5];
  // The five texts follow the slot without gaps, in the order shareCrashDocument writes them; the
  // two orders must change together.
  off_t at = slotAt + static_cast<off_t>(sizeof slot);
  for (int i = 0; i < 5; ++i) {
    // shareCrashDocument never publishes such a length, so this gives up before allocating for it.
    if (slot.lengths[i] > kSharedSlotCapacity) return;
    pieces[i].resize(slot.lengths[i]);
    if (!readAt(document, pieces[i].data(), pieces[i].size(), at)) return;
    at += static_cast<off_t>(pieces[i].size());
  }
  // Bytes past `bodySize` may come from an append whose slot was never published, so they are left
  // out.
  std::string body(slot.bodySize, '\0');
  if (!readAt(document, body.data(), body.size(), kSharedBody)) return;
  struct Context {
    JUnitCrashPieces pieces;
    std::string_view body;
    StoppedTask task;
    bool running;
    std::vector<StoppedTask> beside;
  } context;
  context.pieces.rootHead = std::move(pieces[0]);
  context.pieces.suiteHead = std::move(pieces[1]);
  context.pieces.caseHead = std::move(pieces[2]);
  context.pieces.caseText = std::move(pieces[3]);
  context.pieces.running = slot.running != 0;
  context.pieces.ended = {slot.ended[0], slot.ended[1], slot.ended[2], slot.ended[3],
                          std::chrono::nanoseconds(slot.endedTime)};
  context.pieces.runningTime = std::chrono::nanoseconds(slot.runningTime);
  context.body = body;
  context.running = task != nullptr;
  if (task != nullptr) context.task = {task->Name(), nullptr, elapsed, {}};
  // The tests beside the running case, their times up to the end of the running one; their
  // messages died with the program.
  const std::int64_t endedAt = task != nullptr
                                   ? task->startNanoseconds + elapsed.count()
                                   : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
  const std::vector<CrashBeside> beside = ParseCrashBeside(pieces[4]);
  // If the running task started at 5 s and ran for 2 s, `endedAt` is 7 s, and a test that started
  // at 4 s gets 3 s. All these times must come from the same steady clock.
  for (const CrashBeside& test : beside) {
    context.beside.push_back(
        {test.name, nullptr, std::chrono::nanoseconds(endedAt - test.startNanoseconds), {}});
  }
  PlaceJUnitDocument(
      *place,
      [](int fd, const void* raw) noexcept {
        const auto* c = static_cast<const Context*>(raw);
        SignalSafeWriter out(fd);
        // With no description and no name given, the case is written from the `caseHead` and
        // `caseText` saved in the slot.
        WriteJUnitCrash(out, c->pieces, c->body,
                        c->running ? c->task.elapsed : std::chrono::nanoseconds(0), nullptr, {}, {},
                        c->beside.data(), c->beside.size());
        return out.Flush();
      },
      &context);
}

JUnitFile::JUnitFile(std::string path, std::string suite, OutputStream& errors, int sharedDocument)
    : JUnitRecord(std::move(suite)),
      errors_(errors),
      path_(std::move(path)),
      crash_(std::make_unique<JUnitCrashDocument>()),
      sharedDocument_(sharedDocument) {}

JUnitFile::~JUnitFile() {
  const JUnitCrashDocument* mine = crash_.get();
  // Disarms only if this document is the armed one, so another JUnitFile's stays armed. It comes
  // before `crash_` is freed, since the crash path reads through this pointer.
  armed.compare_exchange_strong(mine, nullptr);
  if (shared_ >= 0) {
    setSharedArmed(shared_, false);
    armedShared.store(-1);
  }
  // A descriptor still open means Finish did not run, so the unfinished output is dropped.
  if (fd_ >= 0) {
    close(fd_);
    removeTemporary();
  }
}

void JUnitFile::removeTemporary() {
  if (crash_->place.way == FinishedFilePlace::Way::kRename) unlink(crash_->place.temporary);
}

bool JUnitFile::Start() {
  int error = PlaceFinishedFile(path_.c_str(), &crash_->place);
  if (error == 0) {
    fd_ = OpenFinishedFile(crash_->place, /*wait=*/true);
    // OpenFinishedFile reports failure as a negative errno value.
    if (fd_ < 0) error = -fd_;
  }
  if (error != 0) {
    fd_ = -1;
    errors_.Write("testing: cannot create JUnit file \"" + path_ + "\": " + std::strerror(error) +
                  "\n");
    return false;
  }
  const int shared = sharedDocument_;
  if (shared >= 0) {
    // The blank header clears `armed` and `slot`, so nothing from earlier use of the document
    // counts. If either write fails, the run goes on without sharing.
    SharedHeader header;
    if (writeAt(shared, &crash_->place, sizeof crash_->place, kSharedPlace) &&
        writeAt(shared, &header, sizeof header, 0)) {
      shared_ = shared;
    }
  }
  // Changed() returns at once until this is set. It must publish a first snapshot before the
  // document is armed, so that a crash right after arming finds one.
  started_ = true;
  Changed();
  armed.store(crash_.get(), std::memory_order_release);
  if (shared_ >= 0) {
    setSharedArmed(shared_, true);
    armedShared.store(shared_);
  }
  return true;
}

// Writes the body, then the spare slot, and the slot number last. A death or failed write at any
// point before that leaves the earlier slot published and whole.
void JUnitFile::shareCrashDocument() {
  if (shared_ < 0) return;
  const Snapshot& snapshot = *crash_->published.load(std::memory_order_relaxed);
  // Only the new part is written: with 5,000 bytes shared and 5,300 in the snapshot, 300 bytes go
  // to offset 2,167,688.
  if (!writeAt(shared_, snapshot.body + sharedBody_, snapshot.bodySize - sharedBody_,
               kSharedBody + static_cast<off_t>(sharedBody_))) {
    return;
  }
  // Moves on even if the slot fails below: the bytes are in place and the body never changes
  // behind its end.
  sharedBody_ = snapshot.bodySize;
  const std::string* texts[5] = {&snapshot.pieces.rootHead, &snapshot.pieces.suiteHead,
                                 &snapshot.pieces.caseHead, &snapshot.pieces.caseText,
                                 &snapshot.pieces.beside};
  SharedSlot slot;
  slot.running = snapshot.pieces.running ? 1 : 0;
  const JUnitTotals& ended = snapshot.pieces.ended;
  slot.ended[0] = ended.tests;
  slot.ended[1] = ended.failures;
  slot.ended[2] = ended.errors;
  slot.ended[3] = ended.skipped;
  slot.endedTime = ended.time.count();
  slot.runningTime = snapshot.pieces.runningTime.count();
  slot.bodySize = snapshot.bodySize;
  std::size_t total = sizeof slot;
  for (int i = 0; i < 5; ++i) {
    slot.lengths[i] = texts[i]->size();
    total += texts[i]->size();
  }
  // A larger slot would run into the next one or the body, so the earlier state stays published.
  if (total > static_cast<std::size_t>(kSharedSlotCapacity)) return;
  // Turns 1 into 2 and 2 into 1, the slot that is not published.
  const int next = 3 - sharedSlot_;
  off_t at = kSharedSlots + static_cast<off_t>(next - 1) * kSharedSlotCapacity;
  if (!writeAt(shared_, &slot, sizeof slot, at)) return;
  at += static_cast<off_t>(sizeof slot);
  for (const std::string* text : texts) {
    if (!writeAt(shared_, text->data(), text->size(), at)) return;
    at += static_cast<off_t>(text->size());
  }
  const std::uint64_t published = static_cast<std::uint64_t>(next);
  // `sharedSlot_` moves only when the number was written; otherwise the next change fills the same
  // slot again.
  if (writeAt(shared_, &published, sizeof published, offsetof(SharedHeader, slot))) {
    sharedSlot_ = next;
  }
}

void JUnitFile::Changed() {
  if (!started_ || Changes() == readyChanges_) return;
  readyChanges_ = Changes();
  std::string_view body = Body();
  // Body() only grows, so what lies past the copied size is exactly what is new.
  crash_->body.Append(body.substr(crash_->body.Size()));
  // The snapshot not published now; the other stays readable while this one is filled.
  Snapshot& snapshot = crash_->snapshots[crash_->next];
  crash_->next = 1 - crash_->next;
  snapshot.pieces = CrashPieces();
  snapshot.body = crash_->body.Data();
  snapshot.bodySize = crash_->body.Size();
  crash_->published.store(&snapshot, std::memory_order_release);
  shareCrashDocument();
}

// Returns true with nothing written when no file is open, as after a failed Start or an earlier
// Finish.
bool JUnitFile::Finish() {
  const JUnitCrashDocument* mine = crash_.get();
  armed.compare_exchange_strong(mine, nullptr);
  if (shared_ >= 0) {
    setSharedArmed(shared_, false);
    armedShared.store(-1);
    shared_ = -1;
  }
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared first, so the destructor neither closes the descriptor again nor removes the
  // temporary.
  fd_ = -1;
  int error = WriteFully(fd, Document());
  if (error == 0) {
    // Reached only when the whole document was written, so a partial one is not put in place.
    error = PutFinishedFileInPlace(crash_->place, fd);
  } else {
    close(fd);
  }
  if (error == 0) return true;
  removeTemporary();
  errors_.Write("testing: cannot write JUnit file \"" + path_ + "\": " + std::strerror(error) +
                "\n");
  return false;
}

}  // namespace plist::runner
