// events_to_report: the report that a test program wrote on standard output, rebuilt from its
// event stream (PLIST_TEST_EVENTS), byte for byte.
//
//   events_to_report FILE
//
// Prints the "output" texts of FILE's objects, in order, and exits 0; exits 1 after a message
// on standard error when FILE cannot be read or is not an event stream, and 2 after the usage
// line for other arguments.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/event_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: events_to_report FILE\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    std::cerr << "events_to_report: cannot read " << argv[1] << "\n";
    return 1;
  }
  const plist::bench::EventStreamRead read = plist::bench::ReadEventStream(text.str());
  if (!read.error.empty()) {
    std::cerr << "events_to_report: " << argv[1] << ": " << read.error << "\n";
    return 1;
  }
  std::cout << plist::bench::RebuiltReport(read.events) << std::flush;
  return std::cout ? 0 : 1;
}
