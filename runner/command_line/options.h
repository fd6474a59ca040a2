// The test program's command-line options: their values, the parser and the usage listing.
//
//   Options defaults = plist::runner::DefaultOptions(processorCount);
//   std::vector<std::string_view> args = {"-test.v", "-test.run=PQ", "-test.count", "3"};
//   CommandLine line = plist::runner::ParseCommandLine(args, defaults);
//   // line.outcome == kRun, line.options.verbose, .run == "PQ", .count == 3
//
// One table in options.cc declares every option: its name, kind, usage text, default and the
// field of `Options` it sets. The parser, the defaults and the usage listing all read it.
//
// Syntax: each option is "-" (or "--"), its name, then "=" and the value in the same argument,
// or the value as the next argument. A boolean option stands alone (true) or takes "=VALUE" in
// the same argument (1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False), never the next
// argument. Options end at the first argument that is not an option ("-" alone counts as one)
// or at "--", which is consumed; what follows is left alone. A later occurrence of an option
// overrides an earlier one. Integers are decimal with an optional sign.
#ifndef PLIST_RUNNER_COMMAND_LINE_OPTIONS_H_
#define PLIST_RUNNER_COMMAND_LINE_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plist::runner {

// The value of every option. Each field's comment names the option that sets it.
struct Options {
  std::string run;                                              // test.run
  std::string bench;                                            // test.bench
  std::string list;                                             // test.list
  bool verbose = false;                                         // test.v
  std::uint64_t count = 1;                                      // test.count
  std::string cpu;                                              // test.cpu
  std::chrono::nanoseconds benchtime{std::chrono::seconds(1)};  // test.benchtime
  bool benchmem = false;                                        // test.benchmem
  bool failfast = false;                                        // test.failfast
  std::chrono::nanoseconds timeout{0};                          // test.timeout
  bool shortMode = false;                                       // test.short
  std::int64_t parallel = 1;  // test.parallel; the default is the processor count at start-up
  // Diagnostic options: accepted; each asks for a file or sets how one is recorded.
  std::string coverprofile;               // test.coverprofile
  std::string outputdir;                  // test.outputdir
  std::string memprofile;                 // test.memprofile
  std::string cpuprofile;                 // test.cpuprofile
  std::string blockprofile;               // test.blockprofile
  std::string mutexprofile;               // test.mutexprofile
  std::string trace;                      // test.trace
  std::string testlogfile;                // test.testlogfile
  std::int64_t memprofilerate = 0;        // test.memprofilerate
  std::int64_t blockprofilerate = 1;      // test.blockprofilerate
  std::int64_t mutexprofilefraction = 1;  // test.mutexprofilefraction

  bool operator==(const Options&) const = default;
};

// The defaults the option table declares, with `parallel` set to `processorCount`.
Options DefaultOptions(std::int64_t processorCount);

// What the command line asks for.
struct CommandLine {
  enum class Outcome {
    kRun,    // run with `options`
    kHelp,   // -h or -help was given: print the usage listing
    kError,  // `error` says what is wrong; print it and the usage listing
  };
  Outcome outcome = Outcome::kRun;
  // `defaults` with the options given before the end of parsing (or before the stop) applied.
  Options options;
  // Without a trailing newline; empty unless outcome is kError.
  std::string error;
  // The names of the options that the command line set, in the order first given, each once.
  // An option given with the value of its default counts as given: "-test.run=" asks for every
  // test even where the environment would choose a pattern.
  std::vector<std::string_view> given;

  // Whether the command line set the option `name` ("test.run").
  bool Gave(std::string_view name) const;
};

// Parses `args`, the arguments after the program name, over `defaults`. Stops at the first
// error or help request; never fails in any other way, whatever bytes the arguments hold.
CommandLine ParseCommandLine(std::span<const std::string_view> args, const Options& defaults);

// The usage listing: "Usage of PROGRAM:" then an entry for each option in byte order of the
// names, showing the defaults in `defaults` that differ from the zero value of their kind.
std::string UsageListing(std::string_view program, const Options& defaults);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_OPTIONS_H_
