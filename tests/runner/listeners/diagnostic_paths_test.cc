/*
 * Checks how the file names given in options become paths, in which order the requested files are
 * listed, and when two options are refused for naming one file. DiagnosticPath places a name in
 * the output directory, RequestedDiagnosticFiles gives placed paths with their options, and
 * DiagnosticPathClash turns a pair that meets into an error message. The first clash cases need no
 * files on disk; the later ones make real links in a scratch folder, because two different names
 * can also meet only through the file system.
 */
#include "runner/listeners/diagnostic_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace plist::runner {
namespace {

namespace fs = std::filesystem;

// The directory and the name are joined by one added slash and nothing is tidied, so "out/" and
// "cpu.tsv" give "out//cpu.tsv". An absolute name ignores the directory. An empty name stays
// empty, so an option that was not given does not turn into the directory's own path.
TEST(DiagnosticPath, PlacesRelativeNamesInTheOutputDirectory) {
  const struct {
    std::string outputDir;
    std::string name;
    std::string path;
  } cases[] = {
      {"", "cpu.tsv", "cpu.tsv"},
      {"out", "cpu.tsv", "out/cpu.tsv"},
      {"out/", "cpu.tsv", "out//cpu.tsv"},
      {"/tmp/out", "a/b.tsv", "/tmp/out/a/b.tsv"},
      {"out", "/abs/cpu.tsv", "/abs/cpu.tsv"},
      {"out", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiagnosticPath(c.outputDir, c.name), c.path) << c.outputDir << " " << c.name;
  }
}

TEST(DiagnosticPath, RequestedFilesComeInTheOrderOfTheUsageListing) {
  Options options;
  options.outputdir = "out";
  options.trace = "t";
  options.testlogfile = "/l";
  options.mutexprofile = "m";
  options.memprofile = "mem";
  options.cpuprofile = "c";
  options.blockprofile = "b";
  options.coverprofile = "cover";  // refused on its own, never written
  // The list is sorted by option name, and the paths are the placed ones: "t" becomes "out/t",
  // while the absolute "/l" stays.
  EXPECT_EQ(RequestedDiagnosticFiles(options),
            (std::vector<DiagnosticFile>{{"-test.blockprofile", "out/b"},
                                         {"-test.cpuprofile", "out/c"},
                                         {"-test.memprofile", "out/mem"},
                                         {"-test.mutexprofile", "out/m"},
                                         {"-test.testlogfile", "/l"},
                                         {"-test.trace", "out/t"}}));
  // Options left at their defaults give an empty list, not a list of empty paths.
  EXPECT_TRUE(RequestedDiagnosticFiles(Options{}).empty());
}

// The options of a case: each field named by its option, and the output directory.
struct ClashCase {
  const char* label;
  // A pointer to member picks the field to set, so one loop can fill different options from the
  // table.
  std::vector<std::pair<std::string Options::*, std::string>> files;
  std::string outputDir;
  // No value means that the options are accepted; otherwise the whole message must match.
  std::optional<std::string> message;
};

TEST(DiagnosticPathClash, RefusesTwoOptionsThatNameOneFile) {
  // A relative name is resolved from the current directory, so "cpu" and cwd + "/cpu" mean one
  // file wherever the test is run.
  const std::string cwd = fs::current_path().string();
  const ClashCase cases[] = {
      {"one file", {{&Options::cpuprofile, "same"}}, "", std::nullopt},
      {"different files",
       {{&Options::cpuprofile, "cpu"}, {&Options::trace, "trace"}, {&Options::memprofile, "mem"}},
       "",
       std::nullopt},
      {"same name",
       {{&Options::cpuprofile, "same"}, {&Options::trace, "same"}},
       "",
       "testing: -test.cpuprofile and -test.trace name the same file \"same\""},
      // The options are named in the order of the listing, whatever the order of the fields.
      {"listing order",
       {{&Options::trace, "x"}, {&Options::blockprofile, "x"}},
       "",
       "testing: -test.blockprofile and -test.trace name the same file \"x\""},
      {"first pair of three",
       {{&Options::testlogfile, "x"}, {&Options::trace, "x"}, {&Options::memprofile, "x"}},
       "",
       "testing: -test.memprofile and -test.testlogfile name the same file \"x\""},
      {"dot and double slash",
       {{&Options::memprofile, "out//m"}, {&Options::mutexprofile, "./out/m"}},
       "",
       "testing: -test.memprofile and -test.mutexprofile name the same file \"out//m\""},
      {"parent directory",
       {{&Options::memprofile, "a/b"}, {&Options::testlogfile, "a/c/../b"}},
       "",
       "testing: -test.memprofile and -test.testlogfile name the same file \"a/b\""},
      {"relative and absolute",
       {{&Options::cpuprofile, "cpu"}, {&Options::trace, cwd + "/cpu"}},
       "",
       "testing: -test.cpuprofile and -test.trace name the same file \"cpu\""},
      // The path is the placed one.
      {"placed in the output directory",
       {{&Options::cpuprofile, "cpu"}, {&Options::trace, "out/cpu"}},
       "out",
       std::nullopt},
      {"placed and absolute",
       {{&Options::cpuprofile, "cpu"}, {&Options::trace, cwd + "/out/cpu"}},
       "out",
       "testing: -test.cpuprofile and -test.trace name the same file \"out/cpu\""},
      {"control characters quoted",
       {{&Options::cpuprofile, "\x1b[2J"}, {&Options::trace, "./\x1b[2J"}},
       "",
       "testing: -test.cpuprofile and -test.trace name the same file \"\\x1b[2J\""},
      // Coverage is refused on its own, before any file is looked at.
      {"coverage left out",
       {{&Options::coverprofile, "x"}, {&Options::trace, "x"}},
       "",
       std::nullopt},
  };
  for (const ClashCase& c : cases) {
    // Each case starts from default options, so no name carries over from the case before.
    Options options;
    options.outputdir = c.outputDir;
    for (const auto& [field, name] : c.files) options.*field = name;
    EXPECT_EQ(DiagnosticPathClash(options), c.message) << c.label;
  }
}

// One existing file under two names is one file, too.
TEST(DiagnosticPathClash, SeesOneExistingFileThroughALink) {
  // The process id keeps apart the folders of test processes that run at the same time.
  const fs::path dir =
      fs::temp_directory_path() / ("diagnostic_paths_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_TRUE(SameDiagnosticFile((dir / "file").string(), (dir / "link").string()));
  // Sharing a folder with an existing file is not enough to match; "other" does not exist.
  EXPECT_FALSE(SameDiagnosticFile((dir / "file").string(), (dir / "other").string()));

  Options options;
  options.outputdir = dir.string();
  // The message shows the placed path of the option listed first, here the link itself and not the
  // file it leads to.
  options.cpuprofile = "link";
  options.testlogfile = "file";
  EXPECT_EQ(DiagnosticPathClash(options),
            "testing: -test.cpuprofile and -test.testlogfile name the same file \"" +
                (dir / "link").string() + "\"");
  fs::remove_all(dir);
}

// A file still to be made is named by its folder's real path and its own name.
TEST(DiagnosticPathClash, SeesOneFileToBeMadeThroughALinkedFolderOrADanglingLink) {
  // mkdtemp overwrites the X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/diagnostic_paths_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "real");
  // Relative link targets are read from the folder that holds the link: "linked" leads to dir/real
  // and "dangling" to dir/real/target, which is never made.
  fs::create_directory_symlink("real", dir / "linked");
  fs::create_symlink("real/target", dir / "dangling");
  const auto in = [&dir](const char* name) { return (dir / name).string(); };
  EXPECT_TRUE(SameDiagnosticFile(in("linked/cpu"), in("real/cpu")));
  // Both names lead to real/target, though there is no file there to compare.
  EXPECT_TRUE(SameDiagnosticFile(in("dangling"), in("linked/target")));
  EXPECT_FALSE(SameDiagnosticFile(in("linked/cpu"), in("real/trace")));
  // Equal last names alone must not match when one of the folders does not exist.
  EXPECT_FALSE(SameDiagnosticFile(in("linked/cpu"), in("missing/cpu")));

  Options options;
  options.outputdir = dir.string();
  options.cpuprofile = "linked/cpu";
  options.trace = "real/cpu";
  EXPECT_EQ(
      DiagnosticPathClash(options),
      "testing: -test.cpuprofile and -test.trace name the same file \"" + in("linked/cpu") + "\"");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plist::runner
