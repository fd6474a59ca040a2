#include "runner/listeners/protocol_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

namespace plist::runner {
namespace {

namespace fs = std::filesystem;

class ProtocolFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/protocol_files_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    protocol_.prematureExitFile = (dir_ / "exited").string();
    errorsFd_ = open((dir_ / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(errorsFd_, 0);
  }
  void TearDown() override {
    close(errorsFd_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  ProtocolEnvironment protocol_;
  int errorsFd_ = -1;
};

TEST_F(ProtocolFilesTest, RemovesThePrematureExitFileItMadeAndNothingElse) {
  {
    OutputStream errors(errorsFd_, "errors");
    ProtocolFiles files(protocol_, errors);
    ASSERT_EQ(files.Start(), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(protocol_.prematureExitFile));
    EXPECT_TRUE(files.Finish());
    EXPECT_FALSE(fs::exists(protocol_.prematureExitFile));
  }
  // Replaced during the run, by a file or a link: what took its place is someone else's.
  for (const bool link : {false, true}) {
    OutputStream errors(errorsFd_, "errors");
    ProtocolFiles files(protocol_, errors);
    ASSERT_EQ(files.Start(), std::nullopt);
    // Moved aside, not removed, so that the new file cannot reuse its inode.
    fs::rename(protocol_.prematureExitFile, dir_ / "aside");
    if (link) {
      std::ofstream(dir_ / "target") << "";
      fs::create_symlink("target", protocol_.prematureExitFile);
    } else {
      std::ofstream(protocol_.prematureExitFile) << "another";
    }
    EXPECT_TRUE(files.Finish());
    EXPECT_TRUE(fs::exists(fs::symlink_status(protocol_.prematureExitFile))) << link;
    fs::remove(protocol_.prematureExitFile);
  }
  EXPECT_TRUE(fs::exists(dir_ / "target"));
  EXPECT_EQ(fs::file_size(dir_ / "errors"), 0u);
}

// Writes down, when it is finished, whether the premature-exit file is still there.
class Witness final : public Listener {
 public:
  Witness(std::string path, bool finishes) : path_(std::move(path)), finishes_(finishes) {}
  bool Finish() override {
    sawFile = fs::exists(path_);
    return finishes_;
  }
  std::optional<bool> sawFile;

 private:
  const std::string path_;
  const bool finishes_;
};

// The premature-exit file goes only after every listener has finished, wherever the listeners
// sit and whether or not one of them fails: their files are written before the tool is told that
// the run came to its end.
TEST_F(ProtocolFilesTest, GoOnlyOnceEveryListenerHasFinished) {
  for (const bool firstFails : {false, true}) {
    OutputStream errors(errorsFd_, "errors");
    ProtocolFiles files(protocol_, errors);
    ASSERT_EQ(files.Start(), std::nullopt);
    Witness first(protocol_.prematureExitFile, !firstFails);
    Witness last(protocol_.prematureExitFile, true);
    Listeners listeners;
    listeners.Add(&first);
    listeners.Add(&last);
    ASSERT_TRUE(listeners.Start());
    EXPECT_EQ(FinishRun(listeners, files), !firstFails);
    EXPECT_EQ(first.sawFile, true) << firstFails;
    EXPECT_EQ(last.sawFile, true) << firstFails;
    EXPECT_FALSE(fs::exists(protocol_.prematureExitFile)) << firstFails;
  }
  EXPECT_EQ(fs::file_size(dir_ / "errors"), 0u);
}

// A guard: a run that leaves its scope without Finish takes the file with it. Nothing asked for,
// nothing is made.
TEST_F(ProtocolFilesTest, GoWithTheGuardAndAreMadeOnlyWhenAskedFor) {
  OutputStream errors(errorsFd_, "errors");
  {
    ProtocolFiles files(protocol_, errors);
    ASSERT_EQ(files.Start(), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(protocol_.prematureExitFile));
  }
  EXPECT_FALSE(fs::exists(protocol_.prematureExitFile));
  ProtocolFiles none(ProtocolEnvironment{}, errors);
  EXPECT_EQ(none.Start(), std::nullopt);
  EXPECT_TRUE(none.Finish());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The shard status file is touched whatever holds its name, and nothing there is replaced: a
// file or a link's target gets a new modification time, a missing name a new empty file, and a
// FIFO that no one reads neither keeps the run from starting nor goes. A folder cannot be one.
TEST_F(ProtocolFilesTest, TouchTheShardStatusFileWithoutReplacingOrWaiting) {
  enum class Kind { kMissing, kFile, kLink, kFifo, kFolder };
  struct Case {
    const char* label;
    Kind kind;
    bool fails;
  };
  const Case cases[] = {
      {"missing", Kind::kMissing, false}, {"file", Kind::kFile, false},
      {"link", Kind::kLink, false},       {"fifo", Kind::kFifo, false},
      {"folder", Kind::kFolder, true},
  };
  const fs::path status = dir_ / "status";
  const fs::path target = dir_ / "target";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const Case& c : cases) {
    fs::remove_all(status);
    fs::remove_all(target);
    switch (c.kind) {
      case Kind::kMissing:
        break;
      case Kind::kFile:
        std::ofstream(status) << "kept";
        fs::last_write_time(status, old);
        break;
      case Kind::kLink:
        std::ofstream(target) << "kept";
        fs::last_write_time(target, old);
        fs::create_symlink("target", status);
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(status.c_str(), 0644), 0);
        break;
      case Kind::kFolder:
        fs::create_directory(status);
        break;
    }
    ProtocolEnvironment protocol;
    protocol.shardStatusFile = status.string();
    OutputStream errors(errorsFd_, "errors");
    ProtocolFiles files(protocol, errors);
    auto started = std::async(std::launch::async, [&files] { return files.Start(); });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the open that waits for a reader go on, so the test can end.
      const int reader = open(status.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      started.wait();
      if (reader >= 0) close(reader);
      FAIL() << c.label << ": the start waited";
    }
    const std::optional<std::string> problem = started.get();
    if (c.fails) {
      EXPECT_EQ(problem, "testing: cannot touch TEST_SHARD_STATUS_FILE \"" + status.string() +
                             "\": Is a directory")
          << c.label;
      continue;
    }
    EXPECT_EQ(problem, std::nullopt) << c.label;
    const fs::path touched = c.kind == Kind::kLink ? target : status;
    const fs::file_status kind = fs::symlink_status(status);
    switch (c.kind) {
      case Kind::kMissing:
        EXPECT_TRUE(fs::is_regular_file(kind)) << c.label;
        EXPECT_EQ(fs::file_size(status), 0u) << c.label;
        break;
      case Kind::kFile:
        EXPECT_TRUE(fs::is_regular_file(kind)) << c.label;
        break;
      case Kind::kLink:
        EXPECT_TRUE(fs::is_symlink(kind)) << c.label;
        break;
      case Kind::kFifo:
        EXPECT_TRUE(fs::is_fifo(kind)) << c.label;
        break;
      case Kind::kFolder:
        break;
    }
    if (c.kind == Kind::kFile || c.kind == Kind::kLink) {
      EXPECT_GT(fs::last_write_time(touched), old + std::chrono::hours(1)) << c.label;
      std::ifstream in(touched);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << c.label;
    }
  }
  EXPECT_EQ(fs::file_size(dir_ / "errors"), 0u);
}

}  // namespace
}  // namespace plist::runner
