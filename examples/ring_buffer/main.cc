// The ring buffer's test program: its tables handed to plist's runner with the package's import
// path, shown in the benchmark header. Run it with -h for the command line.
#include <plist/runner/runner.h>

#include "ring_buffer_test.h"

namespace {

constexpr plist::runner::TestRow kTests[] = {
    {"TestFirstInFirstOut", ring::TestFirstInFirstOut},
    {"TestFullBufferDropsOldest", ring::TestFullBufferDropsOldest},
    {"TestAgainstDeque", ring::TestAgainstDeque},
};

constexpr plist::runner::BenchmarkRow kBenchmarks[] = {
    {"BenchmarkPushPop", ring::BenchmarkPushPop},
    {"BenchmarkPushFull", ring::BenchmarkPushFull},
    {"BenchmarkValues", ring::BenchmarkValues},
};

// An example passes when what it prints matches its output here.
constexpr plist::runner::ExampleRow kExamples[] = {
    {"ExampleRingBuffer", ring::ExampleRingBuffer, "2\n3\n4\n"},
};

}  // namespace

int main(int argc, char** argv) {
  plist::runner::RunAndExit({.tests = kTests,
                             .benchmarks = kBenchmarks,
                             .examples = kExamples,
                             .importPath = "example.com/ring_buffer"},
                            argc, argv);
}
