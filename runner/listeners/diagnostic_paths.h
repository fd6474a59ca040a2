// Where the diagnostic files go, and the check that no two of them go to one file.
//
//   Options options;
//   options.outputdir = "out";
//   options.cpuprofile = "cpu.tsv";  // placed: out/cpu.tsv
//   options.trace = "./cpu.tsv";     // placed: out/./cpu.tsv, the same file
//   plist::runner::DiagnosticPathClash(options);
//   // "testing: -test.cpuprofile and -test.trace name the same file \"out/cpu.tsv\""
//
// The files are those of -test.blockprofile, -test.cpuprofile, -test.memprofile,
// -test.mutexprofile, -test.testlogfile and -test.trace, the options that write a file.
// -test.coverprofile is refused on its own before the files are looked at, since this program
// writes no coverage.
#ifndef PLIST_RUNNER_LISTENERS_DIAGNOSTIC_PATHS_H_
#define PLIST_RUNNER_LISTENERS_DIAGNOSTIC_PATHS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/command_line/options.h"

namespace plist::runner {

// `name` placed in `outputDir`: "outputDir/name" for a relative name when a directory is given,
// else `name` as it is. An empty name stays empty: that file was not asked for.
std::string DiagnosticPath(std::string_view outputDir, std::string_view name);

// A diagnostic file that the options ask for: the option, written "-test.trace", and the path
// placed by DiagnosticPath.
struct DiagnosticFile {
  std::string_view option;
  std::string path;

  bool operator==(const DiagnosticFile&) const = default;
};

// The files that `options` ask for, in the order of the usage listing.
std::vector<DiagnosticFile> RequestedDiagnosticFiles(const Options& options);

// Whether two placed paths name one file: the same path once made absolute against the current
// directory and lexically normalized ("a/./b", "a/c/../b" and "a//b" are "a/b"); one file that
// exists under both names (the same device and inode: a link, a linked folder); or, where
// neither exists yet, one name in one folder once links are followed and the folders resolved
// ("linked/x" and "real/x" when the folder "linked" is a link to "real").
bool SameDiagnosticFile(const std::string& a, const std::string& b);

// For the first two requested files, in the order of the usage listing, that are the same file:
// "testing: -test.A and -test.B name the same file %q" with the first one's placed path. The
// two recordings would overwrite each other, so the run must not start. Nothing when every file
// is a file of its own.
std::optional<std::string> DiagnosticPathClash(const Options& options);

}  // namespace plist::runner

#endif  // PLIST_RUNNER_LISTENERS_DIAGNOSTIC_PATHS_H_
