#include "runner/core/task_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace plist::runner {
namespace {

TEST(TaskRecordTest, ReadsWhatWasPublishedUntilCleared) {
  TaskRecord record;
  TaskRecord::View view;
  EXPECT_FALSE(record.Read(view));
  const auto* messages = reinterpret_cast<const MessageLog*>(0x1000);
  record.Publish("TestPList", 42, messages);
  ASSERT_TRUE(record.Read(view));
  EXPECT_EQ(view.Name(), "TestPList");
  EXPECT_EQ(view.startNanoseconds, 42);
  EXPECT_EQ(view.messages, messages);
  record.Clear();
  EXPECT_FALSE(record.Read(view));
  record.Publish(std::string(TaskRecord::kNameCapacity + 10, 'n'), 1, nullptr);
  ASSERT_TRUE(record.Read(view));
  EXPECT_EQ(view.Name(), std::string(TaskRecord::kNameCapacity, 'n'));
}

// A reader beside a writer that keeps changing the record sees one whole version of it at a time.
TEST(TaskRecordTest, AReaderBesideTheWriterSeesSettledRecords) {
  TaskRecord record;
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread writer([&] {
    // At least 200,000 changes, and on until the reader has read a hundred versions: how many it
    // gets to read in a given number of changes is up to the scheduler.
    for (int i = 0; i < 200'000 || (seen.load() < 100 && i < 100'000'000); ++i) {
      const std::string name = i % 2 == 0 ? "TestShort" : "TestWithAMuchLongerName";
      record.Publish(name, static_cast<std::int64_t>(name.size()), nullptr);
      if (i % 3 == 0) record.Clear();
    }
    done.store(true);
  });
  while (!done.load()) {
    TaskRecord::View view;
    if (!record.Read(view)) continue;
    seen.fetch_add(1);
    const bool whole = (view.Name() == "TestShort" || view.Name() == "TestWithAMuchLongerName") &&
                       view.startNanoseconds == static_cast<std::int64_t>(view.nameLength);
    if (!whole) {
      ADD_FAILURE() << "a torn record: " << view.Name() << " " << view.startNanoseconds;
      seen.store(1'000'000);  // lets the writer stop
      break;
    }
  }
  writer.join();
  EXPECT_GE(seen.load(), 100);
}

}  // namespace
}  // namespace plist::runner
