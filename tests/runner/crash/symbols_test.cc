#include "runner/crash/symbols.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace plist::runner {
namespace {

namespace probe {
[[gnu::noinline]] int LocalFunction(int x) { return x * 3 + 1; }
}  // namespace probe

TEST(SymbolsTest, ReadTheLinesOfTheMaps) {
  struct Case {
    std::string line;
    std::optional<MapsEntry> want;
  };
  const std::vector<Case> cases = {
      {"55d0c3a00000-55d0c3a25000 r-xp 00002000 fe:01 1049 /usr/bin/a b",
       MapsEntry{0x55d0c3a00000, 0x55d0c3a25000, 0x2000, "/usr/bin/a b"}},
      {"7ffd1000-7ffd2000 rw-p 00000000 00:00 0                          [stack]",
       MapsEntry{0x7ffd1000, 0x7ffd2000, 0, "[stack]"}},
      {"7f0000000000-7f0000001000 rw-p 00000000 00:00 0 ",
       MapsEntry{0x7f0000000000, 0x7f0000001000, 0, ""}},
      {"7f0000000000-7f0000001000 rw-p 00000000 00:00 0",
       MapsEntry{0x7f0000000000, 0x7f0000001000, 0, ""}},
      {"", std::nullopt},
      {"7f00-", std::nullopt},
      {"7f00-7f10 rw-p", std::nullopt},
      {"zz-7f10 rw-p 0 00:00 0", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MapsEntry> got = ParseMapsLine(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->begin, c.want->begin) << c.line;
    EXPECT_EQ(got->end, c.want->end) << c.line;
    EXPECT_EQ(got->offset, c.want->offset) << c.line;
    EXPECT_EQ(got->path, c.want->path) << c.line;
  }
}

// The file and file offset of `address`, as the maps place it.
std::pair<std::string, std::uint64_t> Place(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::optional<MapsEntry> entry = ParseMapsLine(line);
    if (entry && address >= entry->begin && address < entry->end) {
      return {std::string(entry->path), address - entry->begin + entry->offset};
    }
  }
  return {};
}

TEST(SymbolsTest, NameTheFunctionAtAPlaceOfAFile) {
  // A local function of the program, found in its full symbol table and demangled.
  auto [program, offset] = Place(reinterpret_cast<std::uintptr_t>(&probe::LocalFunction) + 1);
  const ModuleSymbols programSymbols = ModuleSymbols::Read(program);
  ModuleSymbols::Found found = programSymbols.AtFileOffset(offset);
  EXPECT_EQ(found.function, "plist::runner::(anonymous namespace)::probe::LocalFunction(int)");
  EXPECT_EQ(found.offset, 1u);
  // A function of a shared library, from its dynamic symbols.
  auto [library, libraryOffset] = Place(reinterpret_cast<std::uintptr_t>(&std::terminate));
  EXPECT_TRUE(library.ends_with("/libstdc++.so.6") ||
              library.find("libstdc++.so.6.") != std::string::npos)
      << library;
  const ModuleSymbols librarySymbols = ModuleSymbols::Read(library);
  found = librarySymbols.AtFileOffset(libraryOffset);
  EXPECT_EQ(found.function, "std::terminate()");
  EXPECT_EQ(found.offset, 0u);
  // Past every segment, or in a file that is no ELF, nothing.
  EXPECT_EQ(programSymbols.AtFileOffset(~std::uint64_t{0} / 2).function, "");
  EXPECT_EQ(ModuleSymbols::Read("/proc/self/status").AtFileOffset(0).function, "");
}

// The whole way: the frames placed in the maps, the symbolizer started as this program, its
// lines written to the descriptor.
TEST(SymbolsTest, WriteAStackThroughTheSymbolizer) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  int onTheStack = 0;
  const std::uintptr_t frames[] = {reinterpret_cast<std::uintptr_t>(&probe::LocalFunction),
                                   reinterpret_cast<std::uintptr_t>(&probe::LocalFunction) + 3,
                                   reinterpret_cast<std::uintptr_t>(&onTheStack)};
  WriteStack(fileno(file), frames, 3, true);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  char first[32];
  std::snprintf(first, sizeof first, "0x%jx", static_cast<std::uintmax_t>(frames[0]));
  const std::string name = "plist::runner::(anonymous namespace)::probe::LocalFunction(int)";
  // The first frame is looked up as it is; a return address by the byte before it.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "  #0 " + std::string(first) + " " + name + "+0x0 (runner_crash_tests)\n")
      << text;
  EXPECT_NE(text.find("\n  #1 0x"), std::string::npos) << text;
  EXPECT_NE(text.find(" " + name + "+0x3 (runner_crash_tests)\n  #2 0x"), std::string::npos)
      << text;
  // An address in no file stays bare.
  EXPECT_TRUE(text.ends_with("  #2 0x" +
                             [&] {
                               char digits[32];
                               std::snprintf(digits, sizeof digits, "%jx",
                                             static_cast<std::uintmax_t>(frames[2]));
                               return std::string(digits);
                             }() +
                             "\n"))
      << text;
}

}  // namespace
}  // namespace plist::runner
