// The front end that reads a test program's event stream (PLIST_TEST_EVENTS, JSON Lines, one
// object a line; the fields are listed in docs/report.md): the report it rebuilds, and the
// benchmarks' results for the comparison.
//
//   EventStreamRead read = ReadEventStream(text);
//   if (!read.error.empty()) { /* "line 3: ..." */ }
//   RebuiltReport(read.events)   // the report on standard output, byte for byte
//   BenchResults(read.events)    // a BenchRun, as ReadReport gives one from the report
//
// The JSON is read in full (objects, arrays, strings, numbers, true, false, null); in a string,
// \uDC80 to \uDCFF, which the stream writes for the bytes of its text that are not UTF-8, read
// as those bytes again.
#ifndef PLIST_BENCH_EVENT_READER_H_
#define PLIST_BENCH_EVENT_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/samples.h"

namespace plist::bench {

// One object of the stream, the fields that the readers use; a field it does not have is empty.
struct StreamEvent {
  std::string action;
  std::string test;
  std::string output;
  std::optional<double> elapsed;
  // A "bench" object's result: its N, and its figures in the order of the result line (ns/op,
  // MB/s, B/op, allocs/op, then its own, each with its unit).
  std::int64_t n = 0;
  std::vector<Figure> figures;
};

// The events of `stream`, or what is wrong with it ("line 3: ..."): each line that is not
// blank must be a JSON object with a text "action".
struct EventStreamRead {
  std::vector<StreamEvent> events;
  std::string error;  // empty when the stream was read
};
EventStreamRead ReadEventStream(std::string_view stream);

// Whether `text` reads as an event stream rather than a report: its first character that is
// not white space opens a JSON object, which no report line does.
bool IsEventStream(std::string_view text);

// The "output" texts of `events`, joined in order: the report the run wrote.
std::string RebuiltReport(const std::vector<StreamEvent>& events);

// The results of the "bench" objects, in order, named by their "test".
BenchRun BenchResults(const std::vector<StreamEvent>& events);

// The run that a saved file holds, an event stream or a report, told apart by IsEventStream;
// `error` says what is wrong with a stream that does not read (a report always reads).
struct SavedRun {
  BenchRun run;
  std::string error;
};
SavedRun ReadSavedRun(std::string_view text);

}  // namespace plist::bench

#endif  // PLIST_BENCH_EVENT_READER_H_
