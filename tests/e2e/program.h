// Runs a built program with arguments and collects its exit status and both output streams.
#ifndef PLIST_TESTS_E2E_PROGRAM_H_
#define PLIST_TESTS_E2E_PROGRAM_H_

#include <string>
#include <vector>

namespace e2e {

struct ProgramResult {
  int status = -1;  // the exit status; 128 + the signal number when a signal ended it
  std::string out;
  std::string err;
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace e2e

#endif  // PLIST_TESTS_E2E_PROGRAM_H_
