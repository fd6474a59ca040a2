// Report messages: how the arguments of an error or log call become one decorated message.
//
// A message is the default text forms of the arguments joined by single blanks, with a newline
// after the last. The report shows it decorated with the location of the call:
//
//   <tab>priority_queue_test.cc:85: Floor 9<newline>
//
// and every further line of the message indented by two tabs.
#ifndef PLIST_RUNNER_CORE_MESSAGE_H_
#define PLIST_RUNNER_CORE_MESSAGE_H_

#include <string>
#include <string_view>

namespace plist::runner {

// The part of a source path after its last "/", or, where it has none, after its last "\"
// (a Windows path); "???" for an empty path.
std::string_view SourceBaseName(std::string_view path);

// `message` (a formed message, normally ending in a newline) decorated with the base name of
// `file` and `line` (1 when `line` is 0): a tab, "name:line: ", the message's lines joined by a
// newline and two tabs, and one newline.
std::string DecorateMessage(std::string_view file, unsigned line, std::string_view message);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CORE_MESSAGE_H_
