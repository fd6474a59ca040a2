// A package's tests on plist's runner, run by `bazel test` in shards.
#include <plist/runner/runner.h>

#include <cstdint>
#include <vector>

namespace {

void TestSums(plist::runner::TestContext& t) {
  std::int64_t sum = 0;
  for (std::int64_t i = 1; i <= 10; ++i) sum += i;
  if (sum != 55) t.Error("sum", sum, "want", 55);
}

void TestReverses(plist::runner::TestContext& t) {
  std::vector<int> v = {1, 2, 3};
  std::vector<int> r(v.rbegin(), v.rend());
  if (r != std::vector<int>{3, 2, 1}) t.Error("reversed", r);
  t.Log("reversed", r);
}

void TestEmpty(plist::runner::TestContext&) {}

constexpr plist::runner::TestRow kTests[] = {
    {"TestSums", TestSums},
    {"TestReverses", TestReverses},
    {"TestEmpty", TestEmpty},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit({.tests = kTests, .importPath = "example.com/bazel_consumer"}, argc,
                            argv);
}
