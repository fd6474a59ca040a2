#include "runner/listeners/protocol_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace plist::runner
