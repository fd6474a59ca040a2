#include "runner/listeners/finished_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plist::runner {
namespace {

namespace fs = std::filesystem;
using Way = FinishedFilePlace::Way;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch folder of each case's own, with the kinds of thing a path may name.
class FinishedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/finished_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "real");
    std::ofstream(dir_ / "real" / "file") << "old";
    fs::create_directory_symlink("real", dir_ / "linked");
    fs::create_symlink("real/file", dir_ / "relative");
    fs::create_symlink(dir_ / "real" / "file", dir_ / "absolute");
    fs::create_symlink("relative", dir_ / "chain");
    fs::create_symlink("real/missing", dir_ / "dangling");
    fs::create_symlink("loop", dir_ / "loop");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", dir_ / "tofifo");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  // Writes `text` to the place of `path` and puts it there: 0 or the errno.
  static int put(const FinishedFilePlace& place, const std::string& text) {
    int fd = OpenFinishedFile(place, /*wait=*/false);
    if (fd < 0) return -fd;
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return PutFinishedFileInPlace(place, fd);
  }

  fs::path dir_;
};

TEST_F(FinishedFileTest, ReplacesOnlyRegularFilesAndFollowsLinksToThem) {
  const struct {
    std::string name;
    Way way;
    std::string target;  // relative to the folder
  } cases[] = {
      {"new", Way::kRename, "new"},
      {"real/file", Way::kRename, "real/file"},
      {"relative", Way::kRename, "real/file"},
      {"chain", Way::kRename, "real/file"},
      {"dangling", Way::kRename, "real/missing"},
      {"linked/new", Way::kRename, "linked/new"},
      {"fifo", Way::kStraight, "fifo"},
      {"tofifo", Way::kStraight, "tofifo"},
      {"real", Way::kStraight, "real"},
  };
  for (const auto& c : cases) {
    FinishedFilePlace place;
    ASSERT_EQ(PlaceFinishedFile(at(c.name).c_str(), &place), 0) << c.name;
    EXPECT_EQ(place.way, c.way) << c.name;
    EXPECT_EQ(std::string(place.target), at(c.target)) << c.name;
    EXPECT_EQ(std::string(place.temporary), c.way == Way::kRename ? at(c.target) + ".tmp" : "")
        << c.name;
  }
  FinishedFilePlace place;
  EXPECT_EQ(PlaceFinishedFile(at("absolute").c_str(), &place), 0);
  EXPECT_EQ(std::string(place.target), at("real/file"));
  EXPECT_EQ(PlaceFinishedFile(at("loop").c_str(), &place), ELOOP);
  EXPECT_EQ(PlaceFinishedFile(std::string(kFinishedFilePathCapacity, 'x').c_str(), &place),
            ENAMETOOLONG);
}

TEST_F(FinishedFileTest, ALinkStaysALinkAndItsTargetGetsTheDocument) {
  for (const char* name : {"relative", "dangling"}) {
    FinishedFilePlace place;
    ASSERT_EQ(PlaceFinishedFile(at(name).c_str(), &place), 0);
    ASSERT_EQ(put(place, name), 0) << name;
    EXPECT_TRUE(fs::is_symlink(at(name))) << name;
    EXPECT_EQ(contents(at(name)), name);
    EXPECT_FALSE(fs::exists(std::string(place.temporary))) << name;
  }
  EXPECT_EQ(contents(at("real/file")), "relative");
}

TEST_F(FinishedFileTest, AFifoIsWrittenIntoAndStaysAFifo) {
  // The reader is there first, as a tool that reads the FIFO would be.
  const int reader = open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* name : {"fifo", "tofifo"}) {
    FinishedFilePlace place;
    ASSERT_EQ(PlaceFinishedFile(at(name).c_str(), &place), 0);
    ASSERT_EQ(put(place, "<doc/>"), 0) << name;
    char text[16] = {};
    EXPECT_EQ(read(reader, text, sizeof text), 6) << name;
    EXPECT_EQ(std::string(text), "<doc/>");
  }
  close(reader);
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  EXPECT_TRUE(fs::is_symlink(at("tofifo")));
  EXPECT_FALSE(fs::exists(at("fifo.tmp")));

  // With no reader, the crash path's open gives up at once.
  FinishedFilePlace place;
  ASSERT_EQ(PlaceFinishedFile(at("fifo").c_str(), &place), 0);
  EXPECT_EQ(OpenFinishedFile(place, /*wait=*/false), -ENXIO);
}

TEST_F(FinishedFileTest, ADeviceIsWrittenIntoAndStaysADevice) {
  // A null device of this folder's own, never the system's; making one needs root, outside a
  // sandbox that forbids devices.
  if (mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device: " << std::strerror(errno);
  }
  FinishedFilePlace place;
  ASSERT_EQ(PlaceFinishedFile(at("null").c_str(), &place), 0);
  EXPECT_EQ(place.way, Way::kStraight);
  ASSERT_EQ(put(place, "<doc/>"), 0);
  EXPECT_TRUE(fs::is_character_file(at("null")));
  EXPECT_FALSE(fs::exists(at("null.tmp")));
}

TEST_F(FinishedFileTest, WhatTookTheNamesSinceIsLeftAsItIs) {
  // The target became a FIFO after the place was chosen: it is not renamed over.
  FinishedFilePlace place;
  ASSERT_EQ(PlaceFinishedFile(at("new").c_str(), &place), 0);
  const int fd = OpenFinishedFile(place, /*wait=*/false);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(mkfifo(at("new").c_str(), 0644), 0);
  EXPECT_EQ(PutFinishedFileInPlace(place, fd), EEXIST);
  EXPECT_TRUE(fs::is_fifo(at("new")));

  // A temporary name held by a FIFO or a link is refused, without a wait or a write through.
  ASSERT_EQ(mkfifo(at("real/file.tmp").c_str(), 0644), 0);
  ASSERT_EQ(PlaceFinishedFile(at("real/file").c_str(), &place), 0);
  EXPECT_EQ(OpenFinishedFile(place, /*wait=*/true), -ENXIO);  // no reader, so not even opened
  const int reader = open(at("real/file.tmp").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(OpenFinishedFile(place, /*wait=*/true), -EEXIST);
  close(reader);
  fs::remove(at("real/file.tmp"));
  fs::create_symlink("file", at("real/file.tmp"));
  EXPECT_EQ(OpenFinishedFile(place, /*wait=*/true), -ELOOP);
  EXPECT_EQ(contents(at("real/file")), "old");
}

}  // namespace
}  // namespace plist::runner
