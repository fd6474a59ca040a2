// The protocol of the tools that run test programs: Bazel, and the CI systems that follow it.
//
// A tool that runs a test program tells it through the environment what to run and where to
// leave its results; the command line and its usage listing stay as they are. The runner
// honours these variables, each read once, at the start of a run:
//
//   TEST_TOTAL_SHARDS, TEST_SHARD_INDEX  run only this shard's share of the selected tests,
//                                        examples and benchmarks (Shard below)
//   TEST_SHARD_STATUS_FILE               touched at the start: the program can shard
//   XML_OUTPUT_FILE                      a JUnit XML report of the run (junit.h)
//   TESTBRIDGE_TEST_ONLY                 the -test.run pattern when the command line gives none
//   TEST_PREMATURE_EXIT_FILE             made at the start, removed at a normal end, so that a
//                                        crash or the time limit leaves it behind
//   TEST_UNDECLARED_OUTPUTS_DIR          the folder for diagnostic files with relative names
//                                        when the command line gives no -test.outputdir
//   PLIST_TEST_EVENTS                    the run's event stream, JSON Lines written as the run
//                                        goes (event_stream.h); the runner's own, for any tool
//
// A variable set to the empty text counts as unset. A listing (-test.list) and a command-line
// error read none of them.
//
//   Expected<ProtocolEnvironment> protocol = ReadProtocolEnvironment(ProcessEnvironment());
//   if (!protocol.ok()) { /* message, status 2, before anything runs */ }
//   Options options = WithProtocolEnvironment(line, protocol.value());
#ifndef PLIST_RUNNER_COMMAND_LINE_PROTOCOL_ENVIRONMENT_H_
#define PLIST_RUNNER_COMMAND_LINE_PROTOCOL_ENVIRONMENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runner/command_line/expected.h"
#include "runner/command_line/options.h"

namespace plist::runner {

// This program's share of a sharded run. The selected tests, then the selected examples, then
// the selected benchmarks are numbered together from 0 in table order, and shard `index` runs
// those whose number leaves `index` when divided by `total`: the shards are disjoint, together
// they make the whole run, and neighbouring rows, which tend to cost alike, go to different
// shards. Numbering the selected rows rather than all rows spreads a pattern's few rows evenly.
// A row keeps its number through every repetition and processor count.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 1;  // 1: not sharded; every row is this shard's

  bool Owns(std::size_t position) const { return position % total == index; }
  bool operator==(const Shard&) const = default;
};

struct ProtocolEnvironment {
  Shard shard;                       // TEST_TOTAL_SHARDS, TEST_SHARD_INDEX
  std::string shardStatusFile;       // TEST_SHARD_STATUS_FILE; empty: none
  std::string xmlOutputFile;         // XML_OUTPUT_FILE; empty: no JUnit file
  std::string testFilter;            // TESTBRIDGE_TEST_ONLY; empty: none
  std::string prematureExitFile;     // TEST_PREMATURE_EXIT_FILE; empty: none
  std::string undeclaredOutputsDir;  // TEST_UNDECLARED_OUTPUTS_DIR; empty: none
  std::string eventsFile;            // PLIST_TEST_EVENTS; empty: no event stream

  bool operator==(const ProtocolEnvironment&) const = default;
};

// The value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
EnvironmentLookup ProcessEnvironment();

// Reads the protocol's variables through `lookup`. Fails, with the message for standard error
// (without a newline), when the shard variables are unusable: one set without the other, a
// total that is not a decimal integer of at least 1, or an index that is not a decimal integer
// below the total. A run given a shard it cannot honour would run the wrong share and leave
// tests out silently, so the runner ends with status 2 before anything runs.
Expected<ProtocolEnvironment> ReadProtocolEnvironment(const EnvironmentLookup& lookup);

// The options of a run under `protocol`: `line`'s options, with the test filter as the
// -test.run pattern and the undeclared-outputs folder as the -test.outputdir unless the command
// line gave that option, even empty.
Options WithProtocolEnvironment(const CommandLine& line, const ProtocolEnvironment& protocol);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_PROTOCOL_ENVIRONMENT_H_
