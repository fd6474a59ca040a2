#include "runner/listeners/diagnostic_formats.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

std::string number(std::int64_t value) { return std::to_string(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }

std::string seconds(std::chrono::nanoseconds elapsed) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2fs", std::chrono::duration<double>(elapsed).count());
  return buffer;
}

// NS<TAB>EVENT<TAB>NAME<TAB>DETAILS
std::string traceLine(std::int64_t ns, std::string_view event, std::string_view name,
                      std::string_view details) {
  std::string line = number(ns);
  line += '\t';
  line += event;
  line += '\t';
  line += NameField(name);
  line += '\t';
  line += details;
  return line;
}

std::string eventName(TaskKind kind, std::string_view what) {
  return std::string(kind == TaskKind::kExample ? "example" : "test") + "-" + std::string(what);
}

void appendLine(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

// The entries of `waits`, most total time first; ties keep the map's order.
template <class Key>
std::vector<std::pair<Key, WaitTotals>> byTotalTime(const std::map<Key, WaitTotals>& waits) {
  std::vector<std::pair<Key, WaitTotals>> sorted(waits.begin(), waits.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.totalNs > b.second.totalNs;
  });
  return sorted;
}

}  // namespace

std::string_view KindField(TaskKind kind) {
  switch (kind) {
    case TaskKind::kTest:
      return "test";
    case TaskKind::kExample:
      return "example";
    case TaskKind::kBenchmark:
      return "bench";
  }
  return "test";
}

std::string NameField(std::string_view name) {
  std::string out(name);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

std::string DiagnosticFileMessage(std::string_view verb, std::string_view what,
                                  std::string_view path, int error) {
  return "testing: cannot " + std::string(verb) + " " + std::string(what) + " " + Quote(path) +
         ": " + std::strerror(error);
}

std::string CpuProfileLine(TaskKind kind, std::string_view name, std::optional<std::int64_t> n,
                           const CpuFigures& figures) {
  std::string line(KindField(kind));
  for (const std::string& field :
       {NameField(name), n ? number(*n) : std::string("-"), number(figures.userNs),
        number(figures.systemNs), number(figures.wallNs)}) {
    line += '\t';
    line += field;
  }
  return line;
}

std::string TraceStartLine(std::int64_t ns, TaskKind kind, std::string_view name) {
  return traceLine(ns, eventName(kind, "start"), name, "-");
}

std::string TraceEndLine(std::int64_t ns, const TaskEnd& end) {
  return traceLine(ns, eventName(end.kind, "end"), end.name,
                   std::string(end.failed    ? "fail"
                               : end.skipped ? "skip"
                                             : "pass") +
                       " elapsed_ns=" + number(std::int64_t{end.elapsed.count()}));
}

std::string TracePauseLine(std::int64_t ns, std::string_view name) {
  return traceLine(ns, "test-pause", name, "-");
}

std::string TraceResumeLine(std::int64_t ns, std::string_view name) {
  return traceLine(ns, "test-resume", name, "-");
}

std::string TraceCallStartLine(std::int64_t ns, std::string_view name, std::int64_t n) {
  return traceLine(ns, "bench-start", name, "n=" + number(n));
}

std::string TraceCallEndLine(std::int64_t ns, const CallEnd& end) {
  return traceLine(
      ns, "bench-end", end.name,
      "n=" + number(end.n) + " elapsed_ns=" + number(std::int64_t{end.elapsed.count()}));
}

std::string TraceAwaitLine(std::int64_t ns, std::string_view name,
                           std::chrono::nanoseconds waited) {
  return traceLine(ns, "await", name, "waited_ns=" + number(std::int64_t{waited.count()}));
}

std::string TraceLockWaitLine(std::int64_t ns, std::string_view lock,
                              std::chrono::nanoseconds waited) {
  return traceLine(ns, "lock-wait", lock, "waited_ns=" + number(std::int64_t{waited.count()}));
}

std::string TraceAbortLine(std::int64_t ns, std::string_view running,
                           std::string_view description) {
  return traceLine(ns, "abort", running.empty() ? "-" : running, NameField(description));
}

std::string TraceFinishLine(std::int64_t ns) { return traceLine(ns, "end", "-", "-"); }

std::string MemoryProfile(std::span<const MemoryLine> lines, std::int64_t rate,
                          std::span<const SizeClassCount> sampled) {
  std::string out = "# memory profile: kind\tname\tcalls\tallocations\tbytes\n";
  for (const MemoryLine& line : lines) {
    appendLine(out, std::string(KindField(line.kind)) + "\t" + NameField(line.name) + "\t" +
                        number(line.calls) + "\t" + number(line.allocations) + "\t" +
                        number(line.bytes));
  }
  if (rate <= 0) {
    appendLine(out, "# sampled allocation sizes: off (memprofilerate " + number(rate) + ")");
    return out;
  }
  appendLine(out, "# sampled allocation sizes, one in " + number(rate) + ": up_to_bytes\tcount");
  for (const SizeClassCount& c : sampled) {
    if (c.count != 0) {
      appendLine(out, number(std::uint64_t{c.upTo}) + "\t" + number(std::uint64_t{c.count}));
    }
  }
  return out;
}

void WaitTotals::Add(std::int64_t ns) {
  ++count;
  totalNs += ns;
  longestNs = std::max(longestNs, ns);
}

std::string BlockingProfile(std::int64_t rate, const BlockingWaits& waits) {
  if (rate <= 0) {
    return "# blocking profile: off (blockprofilerate " + number(rate) + "), no waits recorded\n";
  }
  std::string out = "# blocking profile, waits of at least " + number(rate) +
                    " ns: kind\twhat\tcount\ttotal_ns\tlongest_ns\n";
  for (const auto& [key, totals] : byTotalTime(waits)) {
    appendLine(out, std::string(key.first == WaitKind::kTask ? "task" : "lock") + "\t" +
                        NameField(key.second) + "\t" + number(totals.count) + "\t" +
                        number(totals.totalNs) + "\t" + number(totals.longestNs));
  }
  return out;
}

std::string ContentionProfile(std::int64_t fraction, const ContentionWaits& waits) {
  if (fraction <= 0) {
    return "# contention profile: off (mutexprofilefraction " + number(fraction) +
           "), no acquisitions recorded\n";
  }
  std::string out = "# contention profile, one in " + number(fraction) +
                    " contended acquisitions: lock\tcount\ttotal_ns\n";
  for (const auto& [lock, totals] : byTotalTime(waits)) {
    appendLine(out, NameField(lock) + "\t" + number(totals.count) + "\t" + number(totals.totalNs));
  }
  return out;
}

std::string TestLog(std::span<const TestLogEntry> entries) {
  std::string out;
  for (const TestLogEntry& entry : entries) {
    const std::string name = NameField(entry.name);
    switch (entry.action) {
      case TestLogEntry::Action::kRun:
        appendLine(out, "run " + name);
        break;
      case TestLogEntry::Action::kPass:
        appendLine(out, "pass " + name + " " + seconds(entry.elapsed));
        break;
      case TestLogEntry::Action::kFail:
        appendLine(out, "fail " + name + " " + seconds(entry.elapsed));
        break;
      case TestLogEntry::Action::kSkip:
        appendLine(out, "skip " + name + " " + seconds(entry.elapsed));
        break;
      case TestLogEntry::Action::kPause:
        appendLine(out, "pause " + name);
        break;
      case TestLogEntry::Action::kResume:
        appendLine(out, "resume " + name);
        break;
      case TestLogEntry::Action::kBench:
        appendLine(out, "bench " + name + " " + number(entry.n) + " " +
                            number(std::int64_t{entry.elapsed.count()}));
        break;
    }
  }
  return out;
}

}  // namespace plist::runner
