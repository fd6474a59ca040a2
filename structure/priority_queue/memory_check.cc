#include "structure/priority_queue/memory_check.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace plist::internal {
namespace {

constexpr std::size_t kLeastReserveBytes = std::size_t{128} << 20;

// The whole of a small file, or nothing; no allocation.
std::string_view readSmallFile(const char* path, char* buffer, std::size_t capacity) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t length = 0;
  while (length < capacity) {
    ssize_t got = ::read(fd, buffer + length, capacity - length);
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return {buffer, length};
}

// ROOT + the parts, in `path`; empty when it does not fit.
const char* joinPath(char (&path)[512], std::string_view root, std::string_view middle,
                     std::string_view last) {
  const int length =
      std::snprintf(path, sizeof path, "%.*s%.*s%.*s", int(root.size()), root.data(),
                    int(middle.size()), middle.data(), int(last.size()), last.data());
  return length > 0 && std::size_t(length) < sizeof path ? path : "";
}

// A control group's figure in bytes: digits, or nothing for "max" and anything unreadable.
std::optional<std::size_t> parseBytes(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The lines of `text`, one at a time, to `use`, which returns true to stop.
template <class Use>
void forEachLine(std::string_view text, Use use) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    if (use(text.substr(at, lineEnd - at))) return;
    at = lineEnd + 1;
  }
}

// The files of one kind of control group.
struct GroupFiles {
  const char* limit;
  const char* usage;
  const char* reclaimable;  // the memory.stat line of the page cache that can go at once
};

// Lowers `figures` to what the control group `group` under `mount` and each group above it
// still allow: the total to its limit, what is available to its limit less its usage, where the
// usage leaves out its reclaimable page cache.
void lowerToGroups(MemoryFigures& figures, std::string_view mount, std::string_view group,
                   const GroupFiles& files) {
  const std::size_t machine = figures.total;  // a limit above it is no limit
  for (;;) {
    char path[512];
    char limitText[64];
    char usageText[64];
    char statText[8192];
    std::string_view directory = group == "/" ? std::string_view() : group;
    const std::optional<std::size_t> limit =
        parseBytes(readSmallFile(joinPath(path, mount, directory, files.limit), limitText, 64));
    // A group with no limit of its own (most of the levels above a container) lowers nothing,
    // so its usage is not read: each file costs a few system calls, and this runs for every
    // large block.
    const std::optional<std::size_t> usage =
        limit && *limit < machine
            ? parseBytes(
                  readSmallFile(joinPath(path, mount, directory, files.usage), usageText, 64))
            : std::nullopt;
    if (limit && usage) {
      const std::string_view stat = readSmallFile(joinPath(path, mount, directory, "/memory.stat"),
                                                  statText, sizeof statText);
      const std::size_t used = *usage - std::min(*usage, ParseStatFigure(stat, files.reclaimable));
      figures.total = std::min(figures.total, *limit);
      figures.available = std::min(figures.available, *limit > used ? *limit - used : 0);
    }
    if (group.empty() || group == "/") return;
    group = group.substr(0, group.rfind('/'));
  }
}

}  // namespace

bool BlockFits(std::size_t bytes, MemoryFigures memory) {
  if (memory.total == 0) return true;
  const std::size_t reserve =
      std::max(memory.total / 32, std::min(kLeastReserveBytes, memory.total / 8));
  return memory.available >= reserve && bytes <= memory.available - reserve;
}

MemoryFigures ParseMeminfo(std::string_view text) {
  auto figure = [text](std::string_view name) {
    std::size_t bytes = 0;
    forEachLine(text, [&](std::string_view line) {
      if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ':') {
        return false;
      }
      std::string_view rest = line.substr(name.size() + 1);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      std::size_t kib = 0;
      auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
      if (error == std::errc() && end != rest.data() &&
          std::string_view(end, rest.data() + rest.size()) == " kB") {
        bytes = kib * 1024;
      }
      return true;
    });
    return bytes;
  };
  return {figure("MemTotal"), figure("MemAvailable")};
}

CgroupPaths ParseCgroups(std::string_view text) {
  CgroupPaths paths;
  forEachLine(text, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      paths.unified = path;
      paths.hasUnified = true;
    }
    for (std::size_t c = 0; c <= controllers.size();) {
      std::size_t end = controllers.find(',', c);
      if (end == std::string_view::npos) end = controllers.size();
      if (controllers.substr(c, end - c) == "memory") {
        paths.memory = path;
        paths.hasMemory = true;
      }
      c = end + 1;
    }
    return false;
  });
  return paths;
}

std::size_t ParseStatFigure(std::string_view text, std::string_view name) {
  std::size_t figure = 0;
  forEachLine(text, [&](std::string_view line) {
    if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ' ') {
      return false;
    }
    figure = parseBytes(line.substr(name.size() + 1)).value_or(0);
    return true;
  });
  return figure;
}

MemoryFigures MemoryFiguresUnder(std::string_view root, MemoryFigures (*fallback)()) {
  char path[512];
  char text[8192];
  MemoryFigures figures =
      ParseMeminfo(readSmallFile(joinPath(path, root, "/proc/meminfo", ""), text, sizeof text));
  if (figures.total == 0) figures = fallback();
  if (figures.total == 0) return {};
  char groups[4096];
  const CgroupPaths paths = ParseCgroups(
      readSmallFile(joinPath(path, root, "/proc/self/cgroup", ""), groups, sizeof groups));
  char mount[512];
  if (paths.hasUnified) {
    lowerToGroups(figures, joinPath(mount, root, "/sys/fs/cgroup", ""), paths.unified,
                  {"/memory.max", "/memory.current", "inactive_file"});
  }
  if (paths.hasMemory) {
    lowerToGroups(figures, joinPath(mount, root, "/sys/fs/cgroup/memory", ""), paths.memory,
                  {"/memory.limit_in_bytes", "/memory.usage_in_bytes", "total_inactive_file"});
  }
  return figures;
}

MemoryFigures SysinfoFigures() {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return {};
  const std::size_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  return {std::size_t{info.totalram} * unit,
          (std::size_t{info.freeram} + std::size_t{info.bufferram}) * unit};
}

MemoryFigures CurrentMemoryFigures() { return MemoryFiguresUnder("", SysinfoFigures); }

bool RecentFigures::Fits(std::size_t bytes, std::int64_t now, MemoryFigures (*read)()) {
  const bool standing = readings_ != 0 && now >= readAt_ && now - readAt_ < kStandNanoseconds;
  if (!standing || !BlockFits(bytes, figures_)) {
    figures_ = read();
    readAt_ = now;
    ++readings_;
    if (!BlockFits(bytes, figures_)) return false;
  }
  // Fits: at most what is available less the reserve (or no check runs, with nothing known).
  figures_.available -= std::min(bytes, figures_.available);
  return true;
}

bool LargeBlockFits(std::size_t bytes) {
  // One a thread: blocks of one structure come from one thread at a time, and no lock is taken.
  constinit thread_local RecentFigures recent;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  return recent.Fits(bytes, static_cast<std::int64_t>(now), CurrentMemoryFigures);
}

}  // namespace plist::internal
