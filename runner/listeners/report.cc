/*
 * Turns the events of a run into the text a user reads. The formatting functions build strings
 * from their arguments alone, and the Report methods choose among them and hand the result to
 * Emit, which writes to the output stream unless a derived class takes it. A sub-test's block is
 * not written when it ends: it waits in a map under its parent's name until the parent's own end
 * folds it in, so sub-tests must end before their parent. A benchmark's line comes out in two
 * parts, the name column at the start of a pass and the figures at its end.
 */
#include "runner/listeners/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "runner/core/signal_safe_output.h"

namespace plist::runner {
namespace {

// Messages keep at most this many lines before they are cut.
constexpr std::size_t kMaxMessageLines = 10;
// Starts with a newline of its own, because the cut drops the one that ended the last line kept.
constexpr std::string_view kTruncationNote = "\n\t... [output truncated]\n";

// Writes "X.XXs" for `elapsed` into `out`, which holds kMaxSecondsLength bytes; returns the
// length.
std::size_t writeSeconds(char* out, std::chrono::nanoseconds elapsed) noexcept {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::size_t length = 0;
  // The sign comes from the unrounded value, so -1ns gives "-0.00s", as printf would.
  if (std::signbit(seconds)) out[length++] = '-';
  // From here on the time is a whole number of hundredths. Digits are collected lowest first and
  // padded to three, so that one always stands before the point: 12,345,678ns becomes 1, collected
  // as '1', '0', '0' and written backwards as "0.01s".
  std::uint64_t value = RoundedScaled(seconds < 0 ? -seconds : seconds, 100);
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < 3);
  while (count > 2) out[length++] = digits[--count];
  out[length++] = '.';
  out[length++] = digits[1];
  out[length++] = digits[0];
  out[length++] = 's';
  return length;
}

// For short numeric fields only: text beyond 63 characters is cut. snprintf returns the length it
// wanted, or a negative number on error, so the clamp keeps the string within the buffer. Text of
// unbounded length, such as a metric's unit, is appended by the caller instead.
template <class... Args>
std::string printed(const char* format, Args... args) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, 63)));
}

}  // namespace

std::size_t WriteReportLine(char* out, std::size_t capacity, std::string_view verdict,
                            std::string_view name, std::chrono::nanoseconds elapsed) noexcept {
  char seconds[kMaxSecondsLength];
  const std::size_t secondsLength = writeSeconds(seconds, elapsed);
  FixedText line(out, capacity);
  line.Add("--- ");
  line.Add(verdict);
  line.Add(": ");
  line.Add(name);
  line.Add(" (");
  line.Add(std::string_view(seconds, secondsLength));
  line.Add(")\n");
  return line.Length();
}

// Formats twice: the pass with no capacity only measures, the second fills a string of exactly
// that size. Both need the same arguments, or the line would be cut or padded with zero bytes.
std::string ReportLine(std::string_view verdict, std::string_view name,
                       std::chrono::nanoseconds elapsed) {
  std::string line(WriteReportLine(nullptr, 0, verdict, name, elapsed), '\0');
  WriteReportLine(line.data(), line.size(), verdict, name, elapsed);
  return line;
}

std::string ResultLine(std::int64_t n, std::chrono::nanoseconds time,
                       std::optional<MemoryFigures> memory, std::int64_t bytesPerIteration,
                       std::span<const BenchmarkMetric> metrics) {
  // Keeps the divisions below defined when n is zero or negative.
  n = std::max<std::int64_t>(n, 1);
  const long long nanos = time.count();
  const long long perIteration = nanos / n;
  std::string line = printed("%8lld\t", static_cast<long long>(n));
  const double exact = static_cast<double>(nanos) / static_cast<double>(n);
  // The truncated quotient picks the format and the exact one is printed: 1234 ns over 100
  // iterations picks 12 and shows "12.3", while 9996 ns over 100 picks 99 and shows "100.0". The
  // widths 10, 12 and 13 put the units digit in the same column in all three.
  if (perIteration >= 100) {
    line += printed("%10lld ns/op", perIteration);
  } else if (perIteration >= 10) {
    line += printed("%12.1f ns/op", exact);
  } else {
    line += printed("%13.2f ns/op", exact);
  }
  if (std::optional<double> rate = MegabytesPerSecond(bytesPerIteration, n, time)) {
    line += printed("\t%8.2f MB/s", *rate);
  }
  if (memory) {
    // Per-iteration memory figures are divided as integers and round down: 1999 bytes over 1000
    // iterations show as 1 B/op.
    const auto count = static_cast<std::uint64_t>(n);
    line += printed("\t%8llu B/op\t%8llu allocs/op",
                    static_cast<unsigned long long>(memory->bytes / count),
                    static_cast<unsigned long long>(memory->allocations / count));
  }
  for (const BenchmarkMetric& metric : metrics) {
    line += printed("\t%8.2f ", metric.value) + metric.unit;
  }
  return line;
}

std::optional<double> MegabytesPerSecond(std::int64_t bytesPerIteration, std::int64_t n,
                                         std::chrono::nanoseconds time) {
  // Also rules out a division by zero; ResultLine then leaves the column out. Otherwise 1000
  // bytes, 5 times in 2000 ns, give 5000 * 1000 / 2000 = 2500. The factors become doubles before
  // they are multiplied, so the product cannot overflow an integer.
  if (bytesPerIteration <= 0 || time.count() <= 0) return std::nullopt;
  // Bytes per nanosecond times 1000 are millions of bytes a second.
  return static_cast<double>(bytesPerIteration) *
         static_cast<double>(std::max<std::int64_t>(n, 1)) * 1e3 /
         static_cast<double>(time.count());
}

std::string TrimMessages(std::string_view messages) {
  std::size_t newlines = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The count rises only on a newline, since && stops at any other character. Ten complete lines
    // already reach the limit, even with nothing after them.
    if (messages[i] == '\n' && ++newlines == kMaxMessageLines) {
      return std::string(messages.substr(0, i)) + std::string(kTruncationNote);
    }
  }
  return std::string(messages);
}

std::string RunLine(std::string_view name) { return "=== RUN   " + std::string(name) + "\n"; }

std::string PauseLine(std::string_view name) { return "=== PAUSE " + std::string(name) + "\n"; }

std::string ContinueLine(std::string_view name) { return "=== CONT  " + std::string(name) + "\n"; }

std::string TestBlock(std::string_view verdict, std::string_view name,
                      std::chrono::nanoseconds elapsed, std::string_view messages,
                      std::span<const NestedBlock> nested) {
  std::string block = ReportLine(verdict, name, elapsed);
  std::size_t done = 0;
  for (const NestedBlock& sub : nested) {
    // Offsets are forced to stay in order and inside the messages, so no byte is repeated and
    // substr cannot throw. With messages "a\nb\n" and a block at 2, the output is "a", the
    // indented block, then "b".
    const std::size_t at = std::clamp(sub.at, done, messages.size());
    block.append(messages.substr(done, at - done));
    done = at;
    for (std::size_t begin = 0; begin < sub.block.size();) {
      std::size_t end = sub.block.find('\n', begin);
      // A last line without a newline runs to the end of the block; otherwise the newline is
      // included, so begin always advances.
      end = end == std::string::npos ? sub.block.size() : end + 1;
      block += "    ";
      block.append(sub.block, begin, end - begin);
      begin = end;
    }
  }
  block.append(messages.substr(done));
  return block;
}

std::string BenchmarkBlock(std::string_view verdict, std::string_view name,
                           std::string_view messages) {
  return "--- " + std::string(verdict) + ": " + std::string(name) + "\n" + std::string(messages);
}

std::string BenchmarkHeader(std::string_view importPath) {
  std::string header = "os: linux\narch: amd64\n";
  if (!importPath.empty()) header += "pkg: " + std::string(importPath) + "\n";
  return header;
}

std::string NameColumn(std::string_view name, std::size_t width) {
  // The comparison comes first because the subtraction is unsigned and would wrap for a name
  // longer than the column; such a name is kept whole.
  return std::string(name) + std::string(width > name.size() ? width - name.size() : 0, ' ') + "\t";
}

std::string ExampleMismatch(std::string_view got, std::string_view want) {
  return "got:\n" + std::string(got) + "\nwant:\n" + std::string(want) + "\n";
}

void Report::NamesListed(const std::vector<std::string_view>& names) {
  std::string listing;
  for (std::string_view name : names) listing.append(name).push_back('\n');
  Emit(listing, "");
}

void Report::TaskStarted(TaskKind, std::string_view name) {
  if (verbose_) Emit(RunLine(name), name);
}

void Report::TaskEnded(const TaskEnd& end) {
  std::vector<NestedBlock> nested;
  // Taken out before the early return below, so that the entry is freed even when this test shows
  // nothing; the blocks it held are then dropped with it.
  if (auto found = nested_.find(std::string(end.name)); found != nested_.end()) {
    nested = std::move(found->second);
    nested_.erase(found);
  }
  if (!end.failed && !verbose_) return;
  // Failure outranks a skip: a test that did both is reported as FAIL.
  const std::string_view verdict = end.failed ? "FAIL" : end.skipped ? "SKIP" : "PASS";
  std::string block = TestBlock(verdict, end.name, end.elapsed, end.messages, nested);
  if (end.parent.empty()) {
    Emit(block, end.name);
  } else {
    // The parent may itself be a sub-test, so a block climbs one level at each end and gains its
    // indentation there, in TestBlock.
    nested_[std::string(end.parent)].push_back({end.parentOffset, std::move(block)});
  }
}

void Report::TaskPaused(std::string_view name) {
  if (verbose_) Emit(PauseLine(name), name);
}

void Report::TaskResumed(std::string_view name) {
  if (verbose_) Emit(ContinueLine(name), name);
}

// Failure messages go out whole and regardless of verbosity; only those of a passing probe are
// trimmed.
void Report::BenchmarkProbed(const ProbeEnd& end) {
  if (end.failed) {
    Emit(BenchmarkBlock("FAIL", end.name, end.messages), end.name);
  } else if (verbose_ && !end.messages.empty()) {
    Emit(BenchmarkBlock("BENCH", end.name, TrimMessages(end.messages)), end.name);
  }
}

void Report::BenchmarkFirstCallFailed(const FirstCallFailure& failure) {
  Emit(BenchmarkBlock("FAIL", failure.name, failure.messages), failure.name);
}

void Report::BenchmarkParentEnded(const ParentEnd& end) {
  if (end.failed) {
    Emit(BenchmarkBlock("FAIL", end.name, end.messages), end.name);
  } else if (!end.messages.empty()) {
    Emit(BenchmarkBlock("BENCH", end.name, TrimMessages(end.messages)), end.name);
  }
}

// The import path is held as a view, so its text must still exist when the first series starts.
void Report::BenchmarkSeriesStarted(std::string_view) {
  if (headerWritten_) return;
  headerWritten_ = true;
  // The header belongs to no benchmark.
  Emit(BenchmarkHeader(importPath_), "");
}

void Report::BenchmarkPassStarted(std::string_view name) { Emit(NameColumn(name, width_), name); }

// The name column left the line open, so the result line must come first and its newline closes
// the row; messages follow beneath.
void Report::BenchmarkPassEnded(const PassEnd& end) {
  if (end.failed) {
    Emit(BenchmarkBlock("FAIL", end.name, end.messages), end.name);
    return;
  }
  std::string text =
      ResultLine(end.n, end.elapsed, end.memory, end.bytesPerIteration, end.metrics) + "\n";
  if (!end.messages.empty()) text += BenchmarkBlock("BENCH", end.name, TrimMessages(end.messages));
  Emit(text, end.name);
}

void Report::RunBroken(std::string_view message) {
  // The stream is null in a Report built with the protected constructor.
  if (errors_ != nullptr) errors_->Write(std::string(message) + "\n");
}

void Report::RunEnded(bool passed) { Emit(passed ? "PASS\n" : "FAIL\n", ""); }

// A class that uses the protected constructor must override this, since out_ is null there.
void Report::Emit(std::string_view text, std::string_view) { out_->Write(text); }

}  // namespace plist::runner
