// The list of processor counts of -test.cpu: each test and benchmark runs once per entry.
//
//   plist::runner::ParseProcessorList("1, 2,4", 8)   // {1, 2, 4}
//   plist::runner::ParseProcessorList("", 8)         // {8}: the count in use
#ifndef PLIST_RUNNER_COMMAND_LINE_PROCESSOR_LIST_H_
#define PLIST_RUNNER_COMMAND_LINE_PROCESSOR_LIST_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "runner/command_line/expected.h"

namespace plist::runner {

// Splits `text` at each ",", trims ASCII white space around each piece and skips empty pieces;
// every other piece must be decimal digits for a number from 1 to the int64 maximum, else fails
// with "testing: invalid value %q for -test.cpu" quoting the trimmed piece. With no pieces left
// the list is {current}. A count may exceed the processors there are (SetProcessorCount).
Expected<std::vector<std::int64_t>> ParseProcessorList(std::string_view text, std::int64_t current);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_PROCESSOR_LIST_H_
