// The test program of the package plist: its tables of tests, benchmarks and examples, handed
// to the runner with the package's import path. The process ends with the runner's status.

#include <plist/runner/runner.h>
#include "structure/priority_queue/priority_queue_test.h"

namespace {

constexpr std::string_view kImportPath = "example.com/tarn/structure/priority_queue";

constexpr plist::runner::TestRow kTests[] = {
    {"TestPList", plist::TestPList},
    {"TestPQ", plist::TestPQ},
    {"TestAvl", plist::TestAvl},
    {"TestHeap", plist::TestHeap},
};

constexpr plist::runner::BenchmarkRow kBenchmarks[] = {
    {"BenchmarkPQ", plist::BenchmarkPQ},
    {"BenchmarkPList", plist::BenchmarkPList},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit(
      {.tests = kTests, .benchmarks = kBenchmarks, .examples = {}, .importPath = kImportPath}, argc,
      argv);
}
