// A test program whose tests CTest runs one by one (plist_discover_tests): a test that passes,
// one that fails on purpose and whose name begins with the first's, one whose name is made of
// regular-expression metacharacters, three whose names hold what a CMake list takes apart (";", a
// "[" and, two names later, a "]"), one that never ends, an example, and a benchmark, which CTest
// must not see.
#include <plist/runner/runner.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

void TestAdds(plist::runner::TestContext& t) {
  if (2 + 2 != 4) t.Error("2 + 2 is not 4");
}

// Selected by an unanchored "-test.run=TestAdds" too, which would fail that test's CTest run.
void TestAddsWrong(plist::runner::TestContext& t) { t.Error("2 + 2 =", 2 + 2, "want", 5); }

void TestEscaped(plist::runner::TestContext&) {}

// Runs until CTest's time limit ends it.
void TestHangs(plist::runner::TestContext&) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void ExampleGreets() { std::puts("hello"); }

void BenchmarkNothing(plist::runner::BenchmarkContext& b) {
  for (std::int64_t i = 0; i < b.N(); ++i) {
  }
}

constexpr plist::runner::TestRow kTests[] = {
    {"TestAdds", TestAdds},
    {"TestAddsWrong", TestAddsWrong},
    // Selected alone only when the pattern escapes each metacharacter of its name.
    {"TestEscaped(1+1)/[x]$", TestEscaped},
    {"TestHalf;Colon", TestEscaped},
    {"TestOpens[", TestEscaped},
    {"TestHangs", TestHangs},
    {"TestCloses]", TestEscaped},
};

constexpr plist::runner::BenchmarkRow kBenchmarks[] = {
    {"BenchmarkNothing", BenchmarkNothing},
};

constexpr plist::runner::ExampleRow kExamples[] = {
    {"ExampleGreets", ExampleGreets, "hello"},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit({.tests = kTests,
                             .benchmarks = kBenchmarks,
                             .examples = kExamples,
                             .importPath = "example.com/ctest_consumer"},
                            argc, argv);
}
