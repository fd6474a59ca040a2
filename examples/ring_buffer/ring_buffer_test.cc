// The ring buffer's tests and benchmarks. A test reports what is wrong with t.Error, which marks
// it failed and lets it go on, and what it saw with t.Log, shown under -test.v or on failure; a
// table of cases runs each row as a sub-test with t.Run.
#include "ring_buffer_test.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "ring_buffer.h"

namespace ring {

void TestFirstInFirstOut(plist::runner::TestContext& t) {
  RingBuffer<int> buffer(4);
  for (int v : {1, 2, 3}) buffer.Push(v);
  t.Log("holds", buffer.Values());
  for (int want : {1, 2, 3}) {
    std::optional<int> got = buffer.Pop();
    if (got != want) t.Error("Pop", got, "want", want);
  }
  if (std::optional<int> got = buffer.Pop()) t.Error("Pop of an empty buffer", *got);
  if (buffer.Size() != 0) t.Error("Size", buffer.Size(), "want 0");
}

// A table of cases, each row a sub-test of its own, reported and selected alone:
// -test.run='Oldest/past' runs "TestFullBufferDropsOldest/past_capacity" only.
void TestFullBufferDropsOldest(plist::runner::TestContext& t) {
  struct Row {
    const char* name;
    std::size_t capacity;
    int pushes;  // of 1, 2, 3...
    std::vector<int> want;
  };
  const Row rows[] = {
      {"under capacity", 3, 2, {1, 2}},
      {"at capacity", 3, 3, {1, 2, 3}},
      {"past capacity", 3, 5, {3, 4, 5}},
      {"capacity one", 1, 4, {4}},
  };
  for (const Row& row : rows) {
    t.Run(row.name, [&row](plist::runner::TestContext& t) {
      RingBuffer<int> buffer(row.capacity);
      for (int v = 1; v <= row.pushes; ++v) buffer.Push(v);
      t.Log("holds", buffer.Values());
      t.CheckEqual(buffer.Values(), row.want);
      t.CheckEqual(buffer.Size(), row.want.size());
    });
  }
}

// Pushes and pops in a fixed irregular pattern, so the oldest slot wraps around the array many
// times, and compares every step with a deque trimmed to the same capacity.
void TestAgainstDeque(plist::runner::TestContext& t) {
  constexpr std::size_t kCapacity = 5;
  RingBuffer<std::int64_t> buffer(kCapacity);
  std::deque<std::int64_t> model;
  for (std::int64_t step = 0; step < 1000; ++step) {
    if (step % 7 < 4) {
      buffer.Push(step);
      model.push_back(step);
      if (model.size() > kCapacity) model.pop_front();
    } else {
      std::optional<std::int64_t> got = buffer.Pop();
      std::optional<std::int64_t> want;
      if (!model.empty()) {
        want = model.front();
        model.pop_front();
      }
      if (got != want) t.Error("step", step, "Pop", got, "want", want);
    }
    if (buffer.Values() != std::vector<std::int64_t>(model.begin(), model.end())) {
      t.Error("step", step, "Values", buffer.Values());
      return;
    }
  }
}

void BenchmarkPushPop(plist::runner::BenchmarkContext& b) {
  RingBuffer<std::int64_t> buffer(64);
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < b.N(); ++i) {
    buffer.Push(i);
    sum += *buffer.Pop();
  }
  b.Log("N", b.N(), "sum", sum);
}

void BenchmarkPushFull(plist::runner::BenchmarkContext& b) {
  RingBuffer<std::int64_t> buffer(64);
  for (std::int64_t i = 0; i < b.N(); ++i) buffer.Push(i);
  auto size = static_cast<std::int64_t>(buffer.Size());
  if (size != std::min<std::int64_t>(b.N(), 64)) b.Error("Size", size);
}

// Filling the buffer is set-up, with the timer stopped; each iteration copies its 1024 values
// out, which the result line shows as a throughput, with the copy's allocation.
void BenchmarkValues(plist::runner::BenchmarkContext& b) {
  constexpr std::size_t kCount = 1024;
  b.ReportAllocs();
  b.StopTimer();
  RingBuffer<std::int64_t> buffer(kCount);
  for (std::size_t i = 0; i < kCount; ++i) buffer.Push(static_cast<std::int64_t>(i));
  b.StartTimer();
  b.SetBytes(static_cast<std::int64_t>(kCount * sizeof(std::int64_t)));
  for (std::int64_t i = 0; i < b.N(); ++i) {
    if (buffer.Values().size() != kCount) b.Error("Values", buffer.Values().size());
  }
}

void ExampleRingBuffer() {
  RingBuffer<int> buffer(3);
  for (int v : {1, 2, 3, 4}) buffer.Push(v);
  while (std::optional<int> v = buffer.Pop()) std::printf("%d\n", *v);
}

}  // namespace ring
