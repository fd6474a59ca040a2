// The front end that reads a saved report of a test program's benchmarks: its result lines,
//
//   BenchmarkPQ-15       	100000000	        24.4 ns/op	      16 B/op	       0
//   allocs/op
//
// a name in the first column, then tab-separated fields: the iteration count, and figures of the
// form "<number> <unit>". Everything else a report holds (the header, message blocks, which are
// indented, "--- FAIL" lines, "PASS", or what /usr/bin/time added) is passed over.
#ifndef PLIST_BENCH_REPORT_READER_H_
#define PLIST_BENCH_REPORT_READER_H_

#include <optional>
#include <string_view>

#include "bench/samples.h"

namespace plist::bench {

// The result that `line` (without its newline) states, or nothing when it is not a result line:
// a name that starts the line, an iteration count of at least 1, and one figure or more, each
// field exactly of its form and each number finite.
std::optional<Result> ParseResultLine(std::string_view line);

// Every result line of `report`, in order; lines may end in "\n" or "\r\n".
BenchRun ReadReport(std::string_view report);

}  // namespace plist::bench

#endif  // PLIST_BENCH_REPORT_READER_H_
