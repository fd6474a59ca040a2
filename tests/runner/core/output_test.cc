/*
 * Checks writes to a descriptor under trouble: a slow reader, a full device, a reader that is gone
 * and a closed descriptor. WriteFully returns 0 once all is written, while an OutputStream keeps
 * its first error and builds its message from that and the name it was given.
 */
#include "runner/core/output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace plist::runner {
namespace {

// A non-blocking pipe whose reader takes its time: every byte arrives, in order.
TEST(WriteFully, WaitsForASlowReaderOfANonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string text;
  // The shift binds before the comparison, so the text grows to at least 1048576 bytes, more than
  // a pipe holds by default. Its rising numbers would show a lost or swapped piece.
  for (int i = 0; text.size() < 1 << 20; ++i) text += std::to_string(i) + "\n";
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  EXPECT_EQ(WriteFully(ends[1], text), 0);
  // The reader's read gives 0 only once the write end is closed, so this must come before the
  // join.
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST(OutputStream, RemembersTheFirstFailureAndDropsLaterWrites) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  OutputStream out(full, "the report");
  EXPECT_EQ(out.Error(), 0);
  EXPECT_EQ(out.FailureMessage(), "");
  out.Write("PASS\n");
  EXPECT_EQ(out.Error(), ENOSPC);
  out.MarkFailed(EBADF);
  EXPECT_EQ(out.Error(), ENOSPC);
  EXPECT_EQ(out.FailureMessage(), "testing: cannot write the report: No space left on device");
  close(full);
}

TEST(OutputStream, AReaderGoneWithSigpipeIgnoredIsAFailure) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  struct sigaction ignore {
  }, previous{};
  // Without this the write would raise SIGPIPE, which by default ends the process, instead of
  // failing with EPIPE.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  OutputStream out(ends[1], "the report");
  out.Write("FAIL\n");
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(out.Error(), EPIPE);
  close(ends[1]);
}

TEST(OutputStream, AClosedDescriptorMarkedAtStartIsAFailure) {
  OutputStream out(-1, "the report to standard output");
  out.MarkFailed(EBADF);
  out.Write("PASS\n");
  EXPECT_EQ(out.FailureMessage(),
            "testing: cannot write the report to standard output: Bad file descriptor");
}

}  // namespace
}  // namespace plist::runner
