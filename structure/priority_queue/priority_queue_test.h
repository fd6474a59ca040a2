// The package's tests and benchmarks, for the test program's tables.
#ifndef PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_TEST_H_
#define PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_TEST_H_

#include "runner/context.h"

namespace plist {

void TestPList(runner::TestContext& t);
void TestPQ(runner::TestContext& t);
void TestAvl(runner::TestContext& t);
void TestHeap(runner::TestContext& t);

void BenchmarkPQ(runner::BenchmarkContext& b);
void BenchmarkPList(runner::BenchmarkContext& b);

}  // namespace plist

#endif  // PLIST_STRUCTURE_PRIORITY_QUEUE_PRIORITY_QUEUE_TEST_H_
