// The ring buffer's tests, benchmarks and examples, for the test program's tables.
#ifndef RING_BUFFER_RING_BUFFER_TEST_H_
#define RING_BUFFER_RING_BUFFER_TEST_H_

#include <plist/runner/context.h>

namespace ring {

void TestFirstInFirstOut(plist::runner::TestContext& t);
void TestFullBufferDropsOldest(plist::runner::TestContext& t);
void TestAgainstDeque(plist::runner::TestContext& t);

void BenchmarkPushPop(plist::runner::BenchmarkContext& b);
void BenchmarkPushFull(plist::runner::BenchmarkContext& b);
void BenchmarkValues(plist::runner::BenchmarkContext& b);

void ExampleRingBuffer();

}  // namespace ring

#endif  // RING_BUFFER_RING_BUFFER_TEST_H_
