/*
 * Checks a log that keeps its texts as a chain of chunks, which a reader may walk while a writer
 * appends. Chunks copies the chain from First through Next, so that a test can compare the single
 * chunks as well as the joined text.
 */
#include "runner/core/message_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace plist::runner {
namespace {

std::vector<std::string> Chunks(const MessageLog& log) {
  std::vector<std::string> chunks;
  for (const MessageLog::Chunk* c = log.First(); c != nullptr; c = c->Next()) {
    chunks.emplace_back(c->Text());
  }
  return chunks;
}

TEST(MessageLogTest, KeepsEachAppendAsAChunkInOrder) {
  MessageLog log;
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(log.First(), nullptr);
  log.Append("\ta.cc:1: one\n");
  // An empty text adds no chunk: three appends, two chunks.
  log.Append("");
  // The length is given because the text holds a zero byte, where a plain C string would end.
  log.Append(std::string("\ta.cc:2: with a \0 byte\n", 22));
  EXPECT_EQ(Chunks(log), (std::vector<std::string>{"\ta.cc:1: one\n",
                                                   std::string("\ta.cc:2: with a \0 byte\n", 22)}));
  EXPECT_EQ(log.Text(), "\ta.cc:1: one\n" + std::string("\ta.cc:2: with a \0 byte\n", 22));
}

TEST(MessageLogTest, TakeHandsTheTextOverAndStartsAgain) {
  MessageLog log;
  log.Append("first\n");
  log.Append("second\n");
  EXPECT_EQ(log.Take(), "first\nsecond\n");
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(log.Take(), "");
  log.Append("third\n");
  EXPECT_EQ(Chunks(log), std::vector<std::string>{"third\n"});
}

// A reader that walks the chain while it grows sees whole chunks, a prefix of the appends.
TEST(MessageLogTest, AReaderBesideTheWriterSeesAPrefixOfWholeChunks) {
  constexpr int kAppends = 20'000;
  auto text = [](int i) { return "\tm.cc:" + std::to_string(i) + ": message\n"; };
  MessageLog log;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kAppends; ++i) log.Append(text(i));
    done.store(true);
  });
  int walks = 0;
  // The second condition gives at least one walk, also when the writer is done before the first
  // look.
  while (!done.load() || walks == 0) {
    int i = 0;
    // The chunk at place i must be text(i), so a gap, a swap or a half-written chunk fails.
    for (const MessageLog::Chunk* c = log.First(); c != nullptr; c = c->Next(), ++i) {
      ASSERT_EQ(c->Text(), text(i));
    }
    ++walks;
  }
  writer.join();
  EXPECT_EQ(Chunks(log).size(), static_cast<std::size_t>(kAppends));
}

}  // namespace
}  // namespace plist::runner
