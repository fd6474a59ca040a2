/*
 * Checks how a message gets its place and its layout, first through the plain functions and then
 * through the contexts. SourceBaseName cuts a path down, DecorateMessage puts the base name and
 * the line before the text, and a context's Log and Error store text in that form for Messages and
 * TakeMessages to read.
 */
#include "runner/core/message.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <plist/runner/context.h>

namespace plist::runner {
namespace {

struct DecorationCase {
  const char* label;
  std::string file;
  unsigned line;
  std::string message;
  std::string decorated;
};

TEST(DecorateMessage, IndentsEveryFurtherLineByTwoTabs) {
  const std::vector<DecorationCase> cases = {
      {"one line", "/src/a/priority_queue_test.cc", 85, "Floor 9\n",
       "\tpriority_queue_test.cc:85: Floor 9\n"},
      {"no arguments", "x.cc", 3, "\n", "\tx.cc:3: \n"},
      {"two lines", "x.cc", 1, "first\nsecond\n", "\tx.cc:1: first\n\t\tsecond\n"},
      {"text ending in a newline", "x.cc", 1, "text\n\n", "\tx.cc:1: text\n\t\t\n"},
      {"no final newline", "x.cc", 1, "a\nb", "\tx.cc:1: a\n\t\tb\n"},
      {"single piece without newline", "x.cc", 1, "a", "\tx.cc:1: a\n"},
      {"backslash path", "C:\\src\\t.cc", 7, "m\n", "\tt.cc:7: m\n"},
      {"unknown file and line", "", 0, "m\n", "\t???:1: m\n"},
  };
  for (const DecorationCase& c : cases) {
    EXPECT_EQ(DecorateMessage(c.file, c.line, c.message), c.decorated) << c.label;
  }
}

TEST(SourceBaseName, CutsAtTheLastSlashAndAtABackslashOnlyWithoutOne) {
  const struct {
    std::string_view path;
    std::string_view base;
  } cases[] = {
      {"/src/a/priority_queue_test.cc", "priority_queue_test.cc"},
      {"t.cc", "t.cc"},
      {"C:\\src\\t.cc", "t.cc"},
      // A backslash in a POSIX name is part of the name.
      {"/src/odd\\name.cc", "odd\\name.cc"},
      {"/src\\dir/t.cc", "t.cc"},
      {"src\\dir/odd\\t.cc", "odd\\t.cc"},
      {"dir/", ""},
      {"dir\\", ""},
      {"", "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceBaseName(c.path), c.base) << c.path;
}

TEST(Context, ErrorAndLogCarryTheLineOfTheirCall) {
  TestContext t("TestSomething");
  // Log is on the next line and Error two below it, so the expected numbers are line and line + 2;
  // a line put in between shifts them.
  const unsigned line = __LINE__ + 1;
  t.Log("logged", 1, true);
  EXPECT_FALSE(t.Failed());
  t.Error();
  EXPECT_TRUE(t.Failed());
  EXPECT_EQ(t.Messages(), "\tmessage_test.cc:" + std::to_string(line) + ": logged 1 true\n" +
                              "\tmessage_test.cc:" + std::to_string(line + 2) + ": \n");
}

TEST(Context, MessagesFromManyThreadsAreKeptWhole) {
  TestContext t("TestThreads");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&t] {
      for (int j = 0; j < 100; ++j) t.Log("a fairly long message that must not interleave", j);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string messages = t.Messages();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = messages.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 800u);
  // In a whole message a space and the number follow this word, so a tab there would be the start
  // of another message.
  EXPECT_EQ(messages.find("interleave\t"), std::string::npos);
}

TEST(Context, TakeMessagesStartsANewCollection) {
  BenchmarkContext b("BenchmarkSomething");
  b.SetN(100);
  b.Log(b.N());
  EXPECT_NE(b.TakeMessages().find(": 100\n"), std::string::npos);
  EXPECT_EQ(b.Messages(), "");
}

}  // namespace
}  // namespace plist::runner
