#include "runner/listeners/diagnostic_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "runner/command_line/quote.h"
#include "runner/listeners/finished_file.h"

namespace plist::runner {
namespace {

namespace fs = std::filesystem;

// The options that write a file, in the order of the usage listing (byte order of the names).
struct FileOption {
  std::string_view option;
  std::string Options::*field;
};
constexpr FileOption kFileOptions[] = {
    {"-test.blockprofile", &Options::blockprofile}, {"-test.cpuprofile", &Options::cpuprofile},
    {"-test.memprofile", &Options::memprofile},     {"-test.mutexprofile", &Options::mutexprofile},
    {"-test.testlogfile", &Options::testlogfile},   {"-test.trace", &Options::trace},
};

fs::path normalized(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // Without a current directory the names can still be compared as they are.
  return (error ? fs::path(path) : absolute).lexically_normal();
}

// Where a file that does not exist yet would be made: its links followed, then its folder's
// real path and its own name. Nothing when the folder cannot be resolved.
std::optional<fs::path> placeToBe(const std::string& path) {
  char target[kFinishedFilePathCapacity];
  if (ResolveLinks(path.c_str(), target, sizeof target) != 0) return std::nullopt;
  const fs::path name(target);
  std::error_code error;
  fs::path folder = fs::canonical(name.has_parent_path() ? name.parent_path() : ".", error);
  if (error || !name.has_filename()) return std::nullopt;
  return folder / name.filename();
}

}  // namespace

std::string DiagnosticPath(std::string_view outputDir, std::string_view name) {
  if (outputDir.empty() || name.empty() || name.starts_with('/')) return std::string(name);
  std::string path(outputDir);
  path += '/';
  path += name;
  return path;
}

std::vector<DiagnosticFile> RequestedDiagnosticFiles(const Options& options) {
  std::vector<DiagnosticFile> files;
  for (const FileOption& file : kFileOptions) {
    const std::string& name = options.*file.field;
    if (!name.empty()) files.push_back({file.option, DiagnosticPath(options.outputdir, name)});
  }
  return files;
}

bool SameDiagnosticFile(const std::string& a, const std::string& b) {
  if (normalized(a) == normalized(b)) return true;
  struct stat statusA, statusB;
  const bool existsA = stat(a.c_str(), &statusA) == 0;
  const bool existsB = stat(b.c_str(), &statusB) == 0;
  if (existsA && existsB) {
    return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
  }
  if (existsA || existsB) return false;  // a file that exists is not one that is still to be made
  std::optional<fs::path> placeA = placeToBe(a);
  std::optional<fs::path> placeB = placeToBe(b);
  return placeA && placeB && *placeA == *placeB;
}

std::optional<std::string> DiagnosticPathClash(const Options& options) {
  const std::vector<DiagnosticFile> files = RequestedDiagnosticFiles(options);
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (!SameDiagnosticFile(files[i].path, files[j].path)) continue;
      return "testing: " + std::string(files[i].option) + " and " + std::string(files[j].option) +
             " name the same file " + Quote(files[i].path);
    }
  }
  return std::nullopt;
}

}  // namespace plist::runner
