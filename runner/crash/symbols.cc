/*
 * Turns raw code addresses into printed stack lines, with the work split over two processes of the
 * same executable. The crashing side fills static tables: placeFrames maps each address to a file
 * and offset, buildArguments and buildEnvironment pack the result as text, and symbolize spawns
 * the program again and waits. The spawned side is caught in RunSymbolizerWhenAsked, parses those
 * arguments back, resolves each offset through one ModuleSymbols per path and writes the text in
 * one go. Exit status 0 tells the first side that the lines are out; otherwise WriteStack falls
 * back to writeBare. The static tables have no lock, so calls of WriteStack must not overlap.
 */
#include "runner/crash/symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "runner/core/output.h"
#include "runner/core/signal_safe_output.h"

extern char** environ;

namespace plist::runner {
namespace {

// The variable that makes a process the symbolizer; its value is the descriptor to write to.
constexpr char kSymbolizerVariable[] = "PLIST_RUNNER_INTERNAL_SYMBOLIZER_FD";
// Sizes the static tables below; WriteStack drops the frames beyond it.
constexpr int kMaxFrames = 128;
// Longer module paths are not looked up.
constexpr std::size_t kMaxPath = 512;
constexpr std::size_t kMaxEnvironment = 4096;
// Demangling a name of a few thousand characters takes a few hundred kilobytes of stack.
constexpr std::size_t kSymbolizerStackSize = 8 * 1024 * 1024;

// ---- Numbers, without the locale or the heap.

bool parseHex(std::string_view& text, std::uint64_t& value) noexcept {
  // Sixteen digits fill 64 bits, so the value cannot overflow; a seventeenth stays in the text and
  // makes the caller's next skip fail. Only lower-case digits count. "7f3a-" gives 0x7f3a and
  // leaves "-".
  std::size_t used = 0;
  value = 0;
  for (; used < text.size() && used < 16; ++used) {
    const char c = text[used];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  if (used == 0) return false;
  text.remove_prefix(used);
  return true;
}

// Leaves the text untouched on a mismatch, so callers can chain these steps with || and stop at
// the first that fails.
bool skip(std::string_view& text, char c) noexcept {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// ---- The crashing process's side: frames to modules, and the symbolizer started.

// Trivial, so that the static array below costs nothing until a stack is written.
struct Frame {
  std::uintptr_t address;
  // The address to search for: one byte before a return address, else equal to the address.
  std::uintptr_t lookup;
  // Meaningful only when pathLength is not 0.
  std::uint64_t fileOffset;
  std::size_t pathLength;  // 0: in no file
  // Not null-terminated; pathLength tells where it ends.
  char path[kMaxPath];
};

// Static, for the stacks of one caller at a time: a handler's stack is small.
constinit Frame frames_[kMaxFrames]{};
char mapsBuffer[16 * 1024];
// Room for the worst case, which is why buildArguments copies without bounds checks: per frame
// three numbers, three blanks and a null, and a path that placeFrames keeps shorter than kMaxPath.
char argumentText[kMaxFrames * (3 * kMaxNumberLength + 4 + kMaxPath)];
// Two more than the frames: the program name in front and the null that ends the list.
char* arguments[kMaxFrames + 2];
char environmentText[sizeof kSymbolizerVariable + kMaxNumberLength + 1];
char* environment[kMaxEnvironment + 1];

// Reads the maps in pieces and tests each complete line against every frame that has no file yet.
// A frame that matches nothing, or a file that cannot be opened, leaves pathLength at 0, and the
// frame is printed without a module.
void placeFrames(Frame* frames, int count) noexcept {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t held = 0;
  for (;;) {
    // There is room left at this point, because a buffer filled by one unfinished line is emptied
    // below. Without that, a read of zero bytes would look like the end of the file and end the
    // search.
    const ssize_t n = read(fd, mapsBuffer + held, sizeof mapsBuffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::string_view text(mapsBuffer, held);
    std::size_t lineEnd;
    while ((lineEnd = text.find('\n')) != std::string_view::npos) {
      const std::optional<MapsEntry> entry = ParseMapsLine(text.substr(0, lineEnd));
      text.remove_prefix(lineEnd + 1);
      if (!entry || entry->path.empty() || entry->path.front() != '/' ||
          entry->path.size() >= kMaxPath) {
        continue;
      }
      for (int i = 0; i < count; ++i) {
        Frame& frame = frames[i];
        if (frame.pathLength != 0 || frame.lookup < entry->begin || frame.lookup >= entry->end) {
          continue;
        }
        // Example: lookup 0x401234 in a mapping that begins at 0x401000 with offset 0x1000 gives
        // file offset 0x1234.
        frame.fileOffset = frame.lookup - entry->begin + entry->offset;
        std::memcpy(frame.path, entry->path.data(), entry->path.size());
        frame.pathLength = entry->path.size();
      }
    }
    // A line longer than the buffer is dropped.
    held = text.size() == sizeof mapsBuffer ? 0 : text.size();
    // Moves the unfinished last line to the front, where the next read continues it. The two
    // ranges may overlap, so memcpy would not do.
    std::memmove(mapsBuffer, text.data(), held);
  }
  close(fd);
}

std::string_view baseName(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The lines without function names, for when the symbolizer cannot run.
void writeBare(int fd, const Frame* frames, int count) noexcept {
  SignalSafeWriter out(fd);
  for (int i = 0; i < count; ++i) {
    out.Add("  #");
    out.AddDecimal(static_cast<std::uint64_t>(i));
    out.Add(" ");
    out.AddHex(frames[i].address);
    if (frames[i].pathLength != 0) {
      out.Add(" (");
      out.Add(baseName(std::string_view(frames[i].path, frames[i].pathLength)));
      out.Add(")");
    }
    out.Add("\n");
  }
}

// Each frame as one argument: "ADDRESS DELTA FILEOFFSET PATH" in hexadecimal without "0x",
// DELTA being the address less its lookup address, PATH empty for a frame in no file.
void buildArguments(const Frame* frames, int count) noexcept {
  static char program[] = "symbolizer";
  arguments[0] = program;
  std::size_t used = 0;
  auto add = [&](std::string_view text) {
    std::memcpy(argumentText + used, text.data(), text.size());
    used += text.size();
  };
  auto addHex = [&](std::uint64_t value) {
    char digits[kMaxNumberLength];
    // FormatHex writes "0x" first.
    add(std::string_view(digits, FormatHex(digits, value)).substr(2));
  };
  // An address 0x401235 looked up at 0x401234, file offset 0x1234, becomes "401235 1 1234
  // /bin/app". The path comes last because it may hold blanks. A frame in no file still gets its
  // third blank, which parseRequest insists on.
  for (int i = 0; i < count; ++i) {
    arguments[i + 1] = argumentText + used;
    addHex(frames[i].address);
    add(" ");
    addHex(frames[i].address - frames[i].lookup);
    add(" ");
    addHex(frames[i].fileOffset);
    add(" ");
    add(std::string_view(frames[i].path, frames[i].pathLength));
    argumentText[used++] = '\0';
  }
  arguments[count + 1] = nullptr;
}

void buildEnvironment(int fd) noexcept {
  std::size_t count = 0;
  const std::string_view own(kSymbolizerVariable);
  for (char** entry = environ; entry != nullptr && *entry != nullptr && count < kMaxEnvironment;
       ++entry) {
    // An inherited setting must go, or getenv in the child could find it before the one appended
    // below. The comparison leaves out the "=", so longer names that begin the same way are
    // dropped too.
    if (std::string_view(*entry).starts_with(own)) continue;
    environment[count++] = *entry;
  }
  std::size_t used = own.size();
  std::memcpy(environmentText, own.data(), used);
  environmentText[used++] = '=';
  used += FormatDecimal(environmentText + used, static_cast<std::uint64_t>(fd));
  environmentText[used] = '\0';
  // With a full table the last copied entry gives up its place: count goes from 4096 to 4095, the
  // variable takes slot 4095 and the null slot 4096, the last of the array.
  if (count == kMaxEnvironment) --count;
  environment[count++] = environmentText;
  environment[count] = nullptr;
}

// Runs the symbolizer for the frames; true when it wrote them.
bool symbolize(int fd, const Frame* frames, int count) noexcept {
  buildArguments(frames, count);
  buildEnvironment(fd);
  pid_t child = 0;
  // No file actions are given, so the child inherits the descriptor under the same number; it must
  // not be marked close-on-exec. The path names the running executable whatever the program was
  // started as.
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment) != 0) {
    return false;
  }
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  // A program that has its children reaped unseen (SIGCHLD ignored) cannot tell: the
  // symbolizer writes all or nothing, and most likely it wrote.
  if (ended < 0) return errno == ECHILD;
  // A symbolizer that died of a signal counts as failed as well, and the caller writes the bare
  // lines.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- The symbolizer's side.

// Demangles into one buffer that grows as needed, so that names cost no allocation each.
class Demangler {
 public:
  ~Demangler() { std::free(buffer_); }

  // The view lasts until the next call, which may overwrite or move the buffer, so the caller must
  // copy it first. The name must be null-terminated, as __cxa_demangle takes no length.
  std::string_view Name(const char* name, std::size_t length) {
    // Other names are not tried, because __cxa_demangle also accepts bare type encodings: a C
    // function called "i" would come out as "int".
    if (length < 2 || name[0] != '_' || name[1] != 'Z') return {name, length};
    int status = 0;
    // The buffer must come from malloc, since this call may reallocate it and then updates the
    // capacity. On failure it returns null and the old buffer stays ours.
    char* out = abi::__cxa_demangle(name, buffer_, &capacity_, &status);
    if (status != 0 || out == nullptr) return {name, length};
    buffer_ = out;
    return out;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

// A file mapped for reading, unmapped when the object goes.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
      void* data =
          mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const char*>(data);
        size_ = static_cast<std::size_t>(status.st_size);
      }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The `count` objects of type T at `offset`, or null when the file is shorter.
  template <class T>
  const T* At(std::uint64_t offset, std::uint64_t count = 1) const {
    // The offset is checked first so that the subtraction cannot wrap, and dividing avoids
    // overflow in count times size. With 1000 bytes, offset 900 and 24-byte entries, 100 / 24
    // allows 4 entries and refuses a fifth.
    if (data_ == nullptr || offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A function symbol as the file has it: its name still mangled, in the file's string table.
struct RawSymbol {
  std::uint64_t start;
  std::uint64_t size;
  // Points into the mapped file, so it must not outlive the MappedFile.
  const char* name;
  std::size_t nameLength;
};

std::vector<RawSymbol> rawFunctions(const MappedFile& file, const Elf64_Ehdr& header) {
  std::vector<RawSymbol> found;
  const auto* sections = file.At<Elf64_Shdr>(header.e_shoff, header.e_shnum);
  if (sections == nullptr || header.e_shentsize != sizeof(Elf64_Shdr)) return found;
  const Elf64_Shdr* sectionsEnd = sections + header.e_shnum;
  const bool hasFull = std::any_of(sections, sectionsEnd,
                                   [](const Elf64_Shdr& s) { return s.sh_type == SHT_SYMTAB; });
  const std::uint32_t wanted = hasFull ? SHT_SYMTAB : SHT_DYNSYM;
  for (const Elf64_Shdr* table = sections; table != sectionsEnd; ++table) {
    // sh_link is the index of the table's string section; it is checked here because it indexes
    // the sections next.
    if (table->sh_type != wanted || table->sh_link >= header.e_shnum) continue;
    const Elf64_Shdr& strings = sections[table->sh_link];
    const auto* entries = file.At<Elf64_Sym>(table->sh_offset, table->sh_size / sizeof(Elf64_Sym));
    const char* text = file.At<char>(strings.sh_offset, strings.sh_size);
    if (entries == nullptr || text == nullptr || strings.sh_size == 0) continue;
    for (std::size_t i = 0; i < table->sh_size / sizeof(Elf64_Sym); ++i) {
      const Elf64_Sym& entry = entries[i];
      const unsigned type = ELF64_ST_TYPE(entry.st_info);
      // Undefined symbols are imports whose code lies in another module, so they have no place in
      // this file.
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || entry.st_shndx == SHN_UNDEF ||
          entry.st_value == 0 || entry.st_name >= strings.sh_size) {
        continue;
      }
      const char* name = text + entry.st_name;
      // The terminator has to lie inside the string table; otherwise demangling would read on past
      // it.
      const void* nameEnd = std::memchr(name, '\0', strings.sh_size - entry.st_name);
      if (nameEnd == nullptr) continue;
      found.push_back({entry.st_value, entry.st_size, name,
                       static_cast<std::size_t>(static_cast<const char*>(nameEnd) - name)});
    }
  }
  return found;
}

struct Request {
  std::uint64_t address = 0;
  std::uint64_t delta = 0;
  std::uint64_t fileOffset = 0;
  std::string path;
};

// The inverse of buildArguments: whatever follows the third blank is the path, blanks included,
// and it may be empty.
std::optional<Request> parseRequest(std::string_view text) {
  Request request;
  if (!parseHex(text, request.address) || !skip(text, ' ') || !parseHex(text, request.delta) ||
      !skip(text, ' ') || !parseHex(text, request.fileOffset) || !skip(text, ' ')) {
    return std::nullopt;
  }
  request.path = std::string(text);
  return request;
}

struct SymbolizerWork {
  int fd;
  int count;
  char** frames;
  bool done = false;
};

void* symbolizeOnThisThread(void* raw) {
  auto& work = *static_cast<SymbolizerWork*>(raw);
  // Keeps each module once read, so a file that holds many of the frames is parsed only once.
  std::map<std::string, ModuleSymbols> modules;
  std::string text;
  for (int i = 0; i < work.count; ++i) {
    const std::optional<Request> request = parseRequest(work.frames[i]);
    // One malformed argument gives up the whole stack before anything is written, so the bare
    // lines never follow a partial output.
    if (!request) return nullptr;
    char digits[kMaxNumberLength];
    text += "  #" + std::to_string(i) + " ";
    text.append(digits, FormatHex(digits, request->address));
    if (!request->path.empty()) {
      auto module = modules.find(request->path);
      if (module == modules.end()) {
        module = modules.emplace(request->path, ModuleSymbols::Read(request->path)).first;
      }
      const ModuleSymbols::Found found = module->second.AtFileOffset(request->fileOffset);
      if (!found.function.empty()) {
        text += " ";
        text += found.function;
        text += "+";
        // Adding the delta makes the offset fit the printed address rather than the lookup
        // address: 0x34 into the function with delta 1 prints "+0x35".
        text.append(digits, FormatHex(digits, found.offset + request->delta));
      }
      text += " (";
      text += baseName(request->path);
      text += ")";
    }
    text += "\n";
  }
  work.done = WriteFully(work.fd, text) == 0;
  return nullptr;
}

}  // namespace

// Example: "00400000-00452000 r-xp 00001000 08:02 173521   /bin/app" gives begin 0x400000, end
// 0x452000, offset 0x1000 and path "/bin/app".
std::optional<MapsEntry> ParseMapsLine(std::string_view line) noexcept {
  MapsEntry entry;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  if (!parseHex(line, begin) || !skip(line, '-') || !parseHex(line, end) || !skip(line, ' ')) {
    return std::nullopt;
  }
  // The permissions, then the offset.
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  line.remove_prefix(blank + 1);
  if (!parseHex(line, entry.offset) || !skip(line, ' ')) return std::nullopt;
  // The device and the inode, then blanks up to the path, if any.
  for (int field = 0; field < 2; ++field) {
    const std::size_t next = line.find(' ');
    if (next == std::string_view::npos) {
      // A line may end right after the inode, which means an empty path; one that ends at the
      // device is malformed.
      if (field == 0) return std::nullopt;
      line = {};
      break;
    }
    line.remove_prefix(next + 1);
  }
  const std::size_t path = line.find_first_not_of(' ');
  entry.path = path == std::string_view::npos ? std::string_view() : line.substr(path);
  entry.begin = static_cast<std::uintptr_t>(begin);
  entry.end = static_cast<std::uintptr_t>(end);
  return entry;
}

ModuleSymbols ModuleSymbols::Read(const std::string& path) {
  ModuleSymbols module;
  // Must live until the names are copied into names_ below, as the raw symbols point into it.
  const MappedFile file(path.c_str());
  const auto* header = file.At<Elf64_Ehdr>(0);
  if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != ELFCLASS64) {
    return module;
  }
  // The table is indexed as an array of Elf64_Phdr, so another entry size cannot be read. Without
  // segments every lookup in the module fails.
  if (header->e_phentsize == sizeof(Elf64_Phdr)) {
    if (const auto* programs = file.At<Elf64_Phdr>(header->e_phoff, header->e_phnum)) {
      for (int i = 0; i < header->e_phnum; ++i) {
        if (programs[i].p_type != PT_LOAD) continue;
        module.segments_.push_back(
            {programs[i].p_offset, programs[i].p_filesz, programs[i].p_vaddr});
      }
    }
  }
  std::vector<RawSymbol> found = rawFunctions(file, *header);
  // One symbol for each start: aliases share it; the one with a size, then the shortest name.
  // Only the ones kept are demangled.
  std::sort(found.begin(), found.end(), [](const RawSymbol& a, const RawSymbol& b) {
    if (a.start != b.start) return a.start < b.start;
    if ((a.size != 0) != (b.size != 0)) return a.size != 0;
    return a.nameLength < b.nameLength;
  });
  // std::unique keeps the first of each run of equal starts, so the choice among aliases rests on
  // the sort order above.
  found.erase(
      std::unique(found.begin(), found.end(),
                  [](const RawSymbol& a, const RawSymbol& b) { return a.start == b.start; }),
      found.end());
  Demangler demangler;
  module.symbols_.reserve(found.size());
  for (const RawSymbol& symbol : found) {
    const std::string_view name = demangler.Name(symbol.name, symbol.nameLength);
    // Stores the position rather than a view, because names_ may move as it grows. It has to be
    // taken before the name is appended.
    module.symbols_.push_back({symbol.start, symbol.size, module.names_.size(), name.size()});
    module.names_ += name;
  }
  return module;
}

// Converts the offset to a virtual address, then finds the symbol around it. With a segment at
// offset 0x1000 and address 0x401000, offset 0x1234 becomes 0x401234; a symbol at 0x401200 of size
// 0x40 holds it, at offset 0x34.
ModuleSymbols::Found ModuleSymbols::AtFileOffset(std::uint64_t fileOffset) const {
  const auto segment = std::find_if(segments_.begin(), segments_.end(), [&](const Segment& s) {
    return fileOffset >= s.fileOffset && fileOffset - s.fileOffset < s.fileSize;
  });
  if (segment == segments_.end()) return {};
  const std::uint64_t address = fileOffset - segment->fileOffset + segment->address;
  // Finds the first symbol that starts after the address, so the one before it is the last that
  // starts at or before it. If there is none before, no symbol can hold the address.
  const auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                      [](std::uint64_t a, const Symbol& s) { return a < s.start; });
  if (after == symbols_.begin()) return {};
  const Symbol& symbol = *(after - 1);
  // A symbol without a size matches only its exact start. An address in a gap gets no name instead
  // of the nearest function's.
  if (address >= symbol.start + std::max<std::uint64_t>(symbol.size, 1)) return {};
  return {std::string_view(names_).substr(symbol.name, symbol.nameLength), address - symbol.start};
}

void WriteStack(int fd, const std::uintptr_t* frames, int count, bool firstInterrupted) noexcept {
  count = std::clamp(count, 0, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    Frame& frame = frames_[i];
    frame.address = frames[i];
    // A call that ends its function returns to the first byte of whatever follows, so the return
    // address itself could name the wrong function.
    frame.lookup = i == 0 && firstInterrupted ? frames[i] : frames[i] - 1;
    frame.fileOffset = 0;
    // The table keeps the previous stack's values, and placeFrames skips a frame whose pathLength
    // is not 0.
    frame.pathLength = 0;
  }
  placeFrames(frames_, count);
  if (!symbolize(fd, frames_, count)) writeBare(fd, frames_, count);
}

void RunSymbolizerWhenAsked(int argc, char** argv) {
  const char* setting = std::getenv(kSymbolizerVariable);
  if (setting == nullptr) return;
  // Nobody reads what the symbolizer of a program that is gone writes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The maximum keeps the count from going negative when argc is 0.
  SymbolizerWork work{std::atoi(setting), std::max(argc - 1, 0), argv + 1};
  pthread_attr_t attributes;
  pthread_t thread;
  const bool started = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kSymbolizerStackSize) == 0 &&
                       pthread_create(&thread, &attributes, symbolizeOnThisThread, &work) == 0;
  // A thread of its own gets the large stack whatever limit the process has; if it cannot start,
  // the work runs here. The join is needed because the thread uses `work` on this stack.
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    symbolizeOnThisThread(&work);
  }
  // Skips exit handlers and static destructors; symbolize reads this status in the parent.
  _exit(work.done ? 0 : 1);
}

}  // namespace plist::runner
