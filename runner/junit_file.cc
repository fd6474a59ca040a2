#include "runner/junit_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runner/failure.h"
#include "runner/finished_file.h"
#include "runner/signal_safe_output.h"

namespace plist::runner {
namespace {

// Room for the cases of a large suite before the body first has to move.
constexpr std::size_t kInitialBodyCapacity = 64 * 1024;

// The crash document, ready to be written but for the running task's time and messages.
struct Snapshot {
  JUnitCrashPieces pieces;
  const char* body = nullptr;
  std::size_t bodySize = 0;
};

// Text that only grows, and whose every published prefix stays readable at its address while
// it grows: the crash path may be reading an older one. A block that is outgrown is kept.
class StableText {
 public:
  void Append(std::string_view text) {
    if (size_ + text.size() > capacity_) {
      std::size_t capacity = std::max({kInitialBodyCapacity, 2 * capacity_, size_ + text.size()});
      auto block = std::make_unique<char[]>(capacity);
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

}  // namespace

struct JUnitCrashDocument {
  FinishedFilePlace place;
  StableText body;
  // Filled in turn, so that the one published is never the one being filled.
  Snapshot snapshots[2];
  int next = 0;
  std::atomic<const Snapshot*> published{nullptr};
};

namespace {

std::atomic<const JUnitCrashDocument*> armed{nullptr};

bool writeSnapshot(int fd, const Snapshot& snapshot, const StoppedTask* task) noexcept {
  SignalSafeWriter out(fd);
  WriteJUnitCrash(out, snapshot.pieces, std::string_view(snapshot.body, snapshot.bodySize),
                  task == nullptr ? std::chrono::nanoseconds(0) : task->elapsed,
                  task == nullptr ? nullptr : task->messages,
                  task == nullptr ? std::string_view() : task->description);
  return out.Flush();
}

}  // namespace

void WriteJUnitOnCrash(const StoppedTask* task) noexcept {
  const JUnitCrashDocument* document = armed.load(std::memory_order_acquire);
  if (document == nullptr) return;
  const Snapshot* snapshot = document->published.load(std::memory_order_acquire);
  if (snapshot == nullptr) return;
  int fd = OpenFinishedFile(document->place, /*wait=*/false);
  if (fd < 0) return;
  if (writeSnapshot(fd, *snapshot, task)) {
    PutFinishedFileInPlace(document->place, fd);
  } else {
    close(fd);
  }
}

JUnitFile::JUnitFile(std::string path, std::string suite, OutputStream& errors)
    : record_(std::move(suite)),
      errors_(errors),
      path_(std::move(path)),
      crash_(std::make_unique<JUnitCrashDocument>()) {}

JUnitFile::~JUnitFile() {
  const JUnitCrashDocument* mine = crash_.get();
  armed.compare_exchange_strong(mine, nullptr);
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
    if (fd_ < 0) error = -fd_;
  }
  if (error != 0) {
    fd_ = -1;
    errors_.Write("testing: cannot create JUnit file \"" + path_ + "\": " + std::strerror(error) +
                  "\n");
    return false;
  }
  // Registered once per process; it does nothing while no file is armed.
  static const bool registered = (AddLastGasp(&WriteJUnitOnCrash), true);
  (void)registered;
  keepCrashDocumentReady();
  armed.store(crash_.get(), std::memory_order_release);
  return true;
}

void JUnitFile::keepCrashDocumentReady() {
  if (record_.Changes() == readyChanges_) return;
  readyChanges_ = record_.Changes();
  std::string_view body = record_.Body();
  crash_->body.Append(body.substr(crash_->body.Size()));
  Snapshot& snapshot = crash_->snapshots[crash_->next];
  crash_->next = 1 - crash_->next;
  snapshot.pieces = record_.CrashPieces();
  snapshot.body = crash_->body.Data();
  snapshot.bodySize = crash_->body.Size();
  crash_->published.store(&snapshot, std::memory_order_release);
}

void JUnitFile::TaskStarted(TaskKind kind, std::string_view name) {
  record_.TaskStarted(kind, name);
  keepCrashDocumentReady();
}

void JUnitFile::TaskEnded(const TaskEnd& end) {
  record_.TaskEnded(end);
  keepCrashDocumentReady();
}

void JUnitFile::BenchmarkCallStarted(std::string_view name, std::int64_t n) {
  record_.BenchmarkCallStarted(name, n);
  keepCrashDocumentReady();
}

void JUnitFile::BenchmarkCallEnded(const CallEnd& end) { record_.BenchmarkCallEnded(end); }

void JUnitFile::BenchmarkProbed(const ProbeEnd& end) {
  record_.BenchmarkProbed(end);
  keepCrashDocumentReady();
}

void JUnitFile::BenchmarkPassStarted(std::string_view name) {
  record_.BenchmarkPassStarted(name);
  keepCrashDocumentReady();
}

void JUnitFile::BenchmarkPassEnded(const PassEnd& end) {
  record_.BenchmarkPassEnded(end);
  keepCrashDocumentReady();
}

void JUnitFile::RunAborted(const RunAbort& abort) { record_.RunAborted(abort); }

bool JUnitFile::Finish() {
  const JUnitCrashDocument* mine = crash_.get();
  armed.compare_exchange_strong(mine, nullptr);
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  int error = WriteFully(fd, record_.Document());
  if (error == 0) {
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
