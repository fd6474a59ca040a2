// A test program of its own on the installed runner: a test that logs, a test that fails, and a
// benchmark whose allocations the runner counts through its replaced operator new.
#include <plist/runner/runner.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

void TestLogs(plist::runner::TestContext& t) { t.Log("logged", 3, std::vector<int>{1, 2}); }

void TestFails(plist::runner::TestContext& t) { t.Error("got", 4, "want", 5); }

void BenchmarkAllocates(plist::runner::BenchmarkContext& b) {
  for (std::int64_t i = 0; i < b.N(); ++i) {
    auto value = std::make_unique<std::int64_t>(i);
    asm volatile("" : : "r"(value.get()) : "memory");  // keep the allocation
  }
}

constexpr plist::runner::TestRow kTests[] = {
    {"TestLogs", TestLogs},
    {"TestFails", TestFails},
};

constexpr plist::runner::BenchmarkRow kBenchmarks[] = {
    {"BenchmarkAllocates", BenchmarkAllocates},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit(
      {.tests = kTests, .benchmarks = kBenchmarks, .importPath = "example.com/consumer"}, argc,
      argv);
}
