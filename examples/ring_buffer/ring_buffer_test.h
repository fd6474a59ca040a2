// The ring buffer's tests, benchmarks and examples, for the test program's tables.
#ifndef RING_BUFFER_RING_BUFFER_TEST_H_
#define RING_BUFFER_RING_BUFFER_TEST_H_

#include <plist/runner/context.h>

namespace ring {

void TestFirstInFirstOut(runner::TestContext& t);
void TestFullBufferDropsOldest(runner::TestContext& t);
void TestAgainstDeque(runner::TestContext& t);

void BenchmarkPushPop(runner::BenchmarkContext& b);
void BenchmarkPushFull(runner::BenchmarkContext& b);

void ExampleRingBuffer();

}  // namespace ring

#endif  // RING_BUFFER_RING_BUFFER_TEST_H_
