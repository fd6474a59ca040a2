// What the comparison of two runs reads from each: the benchmarks' results, whichever front end
// read them. A front end turns one saved run into a `BenchRun`: report_reader.h reads the
// report's result lines; a reader of another form (an event stream, say) needs only to produce
// the same.
#ifndef PLIST_BENCH_SAMPLES_H_
#define PLIST_BENCH_SAMPLES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plist::bench {

// One figure of a result: 24.4 "ns/op", 16 "B/op", 0 "allocs/op".
struct Figure {
  double value = 0;
  std::string unit;

  friend bool operator==(const Figure&, const Figure&) = default;
};

// One timed series of one benchmark: its name as the run wrote it (with the processor count's
// suffix, "BenchmarkPQ-8"), its last iteration count and its figures in the order written.
struct Result {
  std::string name;
  std::int64_t iterations = 0;
  std::vector<Figure> figures;

  friend bool operator==(const Result&, const Result&) = default;
};

// A run: every result in the order the run wrote them. A run with -test.count=5 holds five
// results of each benchmark.
struct BenchRun {
  std::vector<Result> results;
};

// The values of one unit for one benchmark, in the order of the run.
struct Samples {
  std::string name;
  std::vector<double> values;

  friend bool operator==(const Samples&, const Samples&) = default;
};

// The samples of `unit` for each benchmark of `run`, benchmarks in the order of their first
// result; results without a figure of that unit are left out.
std::vector<Samples> Collect(const BenchRun& run, std::string_view unit);

}  // namespace plist::bench

#endif  // PLIST_BENCH_SAMPLES_H_
