// A test program on plist's runner, in a project that has plist's tree as a subproject.
#include <plist/priority_queue.h>
#include <plist/runner/runner.h>

namespace {

void TestPushesIntoBuckets(plist::runner::TestContext& t) {
  plist::PriorityQueue queue = plist::NewWithIntComparator();
  for (plist::Value v : {5, 3, 7}) queue.Push(v);
  if (queue.size != 3) t.Error("size", queue.size, "want", 3);
}

void TestFirstBucketIsTheLeast(plist::runner::TestContext& t) {
  plist::PriorityQueue queue = plist::NewWithIntComparator();
  for (plist::Value v : {5, 3, 7}) queue.Push(v);
  auto [least, found] = queue.Min();
  if (!found || least != 3) t.Error("least", least, found, "want 3 true");
}

constexpr plist::runner::TestRow kTests[] = {
    {"TestPushesIntoBuckets", TestPushesIntoBuckets},
    {"TestFirstBucketIsTheLeast", TestFirstBucketIsTheLeast},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit({.tests = kTests, .importPath = "example.com/subproject"}, argc, argv);
}
