#include "runner/core/captured_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace plist::runner {
namespace {

// Standard output pointed at a file of the test's own for the test's length, so that what a
// capture gives back can be read, and put back after.
class CapturedOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stdout);
    char path[] = "/tmp/captured_output_test.XXXXXX";
    outer_ = mkstemp(path);
    ASSERT_GE(outer_, 0);
    unlink(path);
    original_ = dup(STDOUT_FILENO);
    ASSERT_GE(original_, 0);
    ASSERT_GE(dup2(outer_, STDOUT_FILENO), 0);
  }
  void TearDown() override {
    std::fflush(stdout);
    dup2(original_, STDOUT_FILENO);
    close(original_);
    close(outer_);
  }
  // What reached the test's own file.
  std::string Outer() {
    std::fflush(stdout);
    std::string text;
    char buffer[256];
    for (ssize_t n, at = 0; (n = pread(outer_, buffer, sizeof buffer, at)) > 0; at += n) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  int outer_ = -1;
  int original_ = -1;
};

// What is printed while the guard lives is its own, through stdio and write(2) alike, also what
// stdio still holds when Restore comes; what came before and after reaches standard output.
TEST_F(CapturedOutputTest, TakesWhatIsPrintedWhileItLivesAndGivesTheOutputBack) {
  std::printf("before\n");
  {
    CapturedOutput captured;
    ASSERT_EQ(captured.Problem(), "");
    ASSERT_GE(captured.Saved(), 0);
    std::printf("one\n");
    std::fflush(stdout);
    ASSERT_EQ(write(STDOUT_FILENO, "two\n", 4), 4);
    std::printf("three");
    EXPECT_EQ(captured.Restore(), std::nullopt);
    EXPECT_EQ(captured.Restore(), std::nullopt);  // once only
    std::printf("after\n");
    EXPECT_EQ(captured.Text(), "one\ntwo\nthree");
  }
  EXPECT_EQ(Outer(), "before\nafter\n");
}

// A guard that ends without Restore still gives standard output back.
TEST_F(CapturedOutputTest, GivesTheOutputBackAtItsEnd) {
  {
    CapturedOutput captured;
    ASSERT_EQ(captured.Problem(), "");
    std::printf("inside");
  }
  std::printf("outside\n");
  EXPECT_EQ(Outer(), "outside\n");
}

// A standard output that cannot be given back is Restore's message, never a silent loss.
TEST_F(CapturedOutputTest, SaysWhyStandardOutputCannotBeGivenBack) {
  CapturedOutput captured;
  ASSERT_EQ(captured.Problem(), "");
  const int saved = captured.Saved();
  close(saved);
  std::optional<std::string> reason = captured.Restore();
  // The guard closes its descriptor at its end: one stands in for it, and the test's own file
  // goes back in place.
  ASSERT_GE(dup2(outer_, saved), 0);
  dup2(outer_, STDOUT_FILENO);
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, "Bad file descriptor");
}

}  // namespace
}  // namespace plist::runner
