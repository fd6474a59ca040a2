// Function names for the addresses of a call stack, read only when a stack is written.
//
// A crash handler may not read and demangle symbol tables: that takes the heap and a large
// stack. So WriteStack, which a handler calls, only finds each frame's module and offset in
// /proc/self/maps and hands them to a fresh process of the same program, the symbolizer, which
// reads the modules' ELF files, demangles and writes the lines. The symbolizer starts as this
// program does, but it is caught by the runner's earliest initialisation, before any code of
// the program runs (supervisor.cc calls RunSymbolizerWhenAsked), and ends there. A program
// therefore reads no symbols at all until one of its stacks is written.
//
// The symbols are the full symbol table where the file has one, local functions and the
// split-off cold parts of functions included, else the dynamic symbols.
#ifndef PLIST_RUNNER_CRASH_SYMBOLS_H_
#define PLIST_RUNNER_CRASH_SYMBOLS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plist::runner {

// Writes one line for each of the `count` addresses of `frames`, numbered from 0:
// "  #N 0xADDRESS function+0xOFFSET (module)\n", with function and module left out where they
// are unknown. frames[0] is the instruction that a signal stopped when `firstInterrupted`, and
// is looked up as it is; every other frame is a return address, looked up by the byte before
// it (the call may be a function's last instruction). When the symbolizer cannot run, the
// lines name the modules only. Async-signal-safe; one caller at a time.
void WriteStack(int fd, const std::uintptr_t* frames, int count, bool firstInterrupted) noexcept;

// In a process that WriteStack started, writes the stack it was asked for and ends the process;
// in any other, returns at once. Called with the program's arguments, before anything else runs.
void RunSymbolizerWhenAsked(int argc, char** argv);

// One line of /proc/<pid>/maps: a mapping of [begin, end) from `offset` in the file `path`
// (empty for an anonymous mapping, "[stack]" and the like for the kernel's own). Views into
// the line. Async-signal-safe.
struct MapsEntry {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::uint64_t offset = 0;
  std::string_view path;
};
std::optional<MapsEntry> ParseMapsLine(std::string_view line) noexcept;

// The function symbols of one ELF file, demangled, and where its loadable segments come from.
class ModuleSymbols {
 public:
  // Empty (no symbols, every lookup fails) when the file cannot be read as 64-bit ELF.
  static ModuleSymbols Read(const std::string& path);

  struct Found {
    std::string_view function;  // demangled; empty when no symbol covers the place
    std::uint64_t offset = 0;   // from the function's start
  };
  // The function that holds the byte at `fileOffset` in the file, as a mapping places it.
  Found AtFileOffset(std::uint64_t fileOffset) const;

 private:
  struct Symbol {
    std::uint64_t start = 0;  // virtual address, as the file has it
    std::uint64_t size = 0;
    std::size_t name = 0;  // offset into names_
    std::size_t nameLength = 0;
  };
  struct Segment {
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t address = 0;
  };

  std::vector<Symbol> symbols_;  // sorted by start
  std::vector<Segment> segments_;
  std::string names_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CRASH_SYMBOLS_H_
