#include "runner/listeners/event_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "runner/command_line/quote.h"

namespace plist::runner {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xf];
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::uint32_t codePoint = 0;
      const std::size_t length = DecodeUtf8(text.substr(i), codePoint);
      if (length == 0) {
        appendEscape(out, 0xdc00 + c);
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          appendEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "null";
  return std::string(buffer, end);
}

std::string EventTime(std::chrono::system_clock::time_point time) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto since = duration_cast<microseconds>(time.time_since_epoch());
  // Whole seconds rounded down, so that a time before 1970 keeps a fraction from 0 to 999999.
  seconds whole = duration_cast<seconds>(since);
  if (whole > since) whole -= seconds(1);
  const auto fraction = (since - whole).count();
  const std::time_t wholeSeconds = static_cast<std::time_t>(whole.count());
  std::tm parts{};
  gmtime_r(&wholeSeconds, &parts);
  char buffer[64];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ",
                    parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                    parts.tm_min, parts.tm_sec, static_cast<long long>(fraction));
  return std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, 63)));
}

// One object of the stream, its fields in the order they are added, then a newline.
class EventStream::Line {
 public:
  Line(std::string_view time, std::string_view action) {
    text_ = "{\"time\":" + JsonString(time) + ",\"action\":" + JsonString(action);
  }
  Line& Text(std::string_view name, std::string_view value) { return Raw(name, JsonString(value)); }
  // Leaves an empty name out: a test's name is never empty.
  Line& Test(std::string_view name) { return name.empty() ? *this : Text("test", name); }
  Line& Number(std::string_view name, double value) { return Raw(name, JsonNumber(value)); }
  Line& Integer(std::string_view name, std::uint64_t value) {
    return Raw(name, std::to_string(value));
  }
  Line& Seconds(std::chrono::nanoseconds elapsed) {
    return Number("elapsed", std::chrono::duration<double>(elapsed).count());
  }
  Line& Raw(std::string_view name, std::string_view json) {
    text_ += ',';
    text_ += JsonString(name);
    text_ += ':';
    text_ += json;
    return *this;
  }
  std::string End() { return std::move(text_) + "}\n"; }

 private:
  std::string text_;
};

EventStream::EventStream(std::string path, bool verbose, std::string_view importPath,
                         OutputStream& errors, WallClock clock)
    : path_(std::move(path)),
      errors_(errors),
      clock_(clock),
      rendering_(rendered_, renderedErrors_, verbose, importPath) {}

EventStream::~EventStream() {
  if (fd_ >= 0) close(fd_);
}

bool EventStream::Start() {
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    errors_.Write("testing: cannot create event stream \"" + path_ + "\": " + std::strerror(errno) +
                  "\n");
    return false;
  }
  file_ = std::make_unique<OutputStream>(fd_, "event stream \"" + path_ + "\"");
  started_ = std::chrono::steady_clock::now();
  write(line("start").End());
  return true;
}

EventStream::Line EventStream::line(std::string_view action) {
  // The lines of one event carry one time.
  if (eventTime_.empty()) eventTime_ = EventTime(clock_());
  return Line(eventTime_, action);
}

std::string EventStream::outputLine(std::string_view test) {
  renderedErrors_.Take();
  const std::string text = rendered_.Take();
  if (text.empty()) return std::string();
  return line("output").Test(test).Text("output", text).End();
}

void EventStream::write(const std::string& lines) {
  eventTime_.clear();
  if (file_ != nullptr) file_->Write(lines);
}

void EventStream::TaskStarted(TaskKind kind, std::string_view name) {
  rendering_.TaskStarted(kind, name);
  write(line("run").Test(name).End() + outputLine(name));
}

void EventStream::TaskEnded(const TaskEnd& end) {
  rendering_.TaskEnded(end);
  const std::string_view action = end.failed ? "fail" : end.skipped ? "skip" : "pass";
  write(outputLine(end.name) + line(action).Test(end.name).Seconds(end.elapsed).End());
}

void EventStream::BenchmarkCallEnded(const CallEnd& end) { lastCall_ = end.elapsed; }

void EventStream::BenchmarkProbed(const ProbeEnd& end) {
  rendering_.BenchmarkProbed(end);
  write(outputLine(end.name) +
        line(end.failed ? "fail" : "pass").Test(end.name).Seconds(lastCall_).End());
}

void EventStream::BenchmarkFirstCallFailed(const FirstCallFailure& failure) {
  rendering_.BenchmarkFirstCallFailed(failure);
  write(outputLine(failure.name) + line("fail").Test(failure.name).Seconds(lastCall_).End());
}

void EventStream::BenchmarkSeriesStarted(std::string_view name) {
  // The header, when this is the first series, belongs to no benchmark.
  rendering_.BenchmarkSeriesStarted(name);
  write(outputLine(""));
}

void EventStream::BenchmarksStarted(std::size_t columnWidth) {
  rendering_.BenchmarksStarted(columnWidth);
  write(outputLine(""));
}

void EventStream::BenchmarkPassStarted(std::string_view name) {
  rendering_.BenchmarkPassStarted(name);
  write(line("run").Test(name).End() + outputLine(name));
}

void EventStream::BenchmarkPassEnded(const PassEnd& end) {
  rendering_.BenchmarkPassEnded(end);
  std::string lines = outputLine(end.name);
  if (end.failed) {
    write(lines + line("fail").Test(end.name).Seconds(end.elapsed).End());
    return;
  }
  const std::int64_t n = std::max<std::int64_t>(end.n, 1);
  Line result = line("bench");
  result.Test(end.name).Seconds(end.elapsed).Integer("n", static_cast<std::uint64_t>(n));
  result.Number("ns_per_op", static_cast<double>(end.elapsed.count()) / static_cast<double>(n));
  if (std::optional<double> rate = MegabytesPerSecond(end.bytesPerIteration, n, end.elapsed)) {
    result.Number("mb_per_s", *rate);
  }
  if (end.memory) {
    // Per iteration, remainders discarded, as the result line shows them.
    const auto count = static_cast<std::uint64_t>(n);
    result.Integer("bytes_per_op", end.memory->bytes / count);
    result.Integer("allocs_per_op", end.memory->allocations / count);
  }
  if (!end.metrics.empty()) {
    std::string metrics = "[";
    for (const BenchmarkMetric& metric : end.metrics) {
      if (metrics.size() > 1) metrics += ',';
      metrics +=
          "{\"value\":" + JsonNumber(metric.value) + ",\"unit\":" + JsonString(metric.unit) + "}";
    }
    result.Raw("metrics", metrics + "]");
  }
  write(lines + result.End());
}

void EventStream::NothingToRun() {
  // Its warning goes to standard error alone.
  rendering_.NothingToRun();
  write(outputLine(""));
}

void EventStream::RunBroken(std::string_view message) {
  rendering_.RunBroken(message);
  write(outputLine("") + line("end")
                             .Text("status", "broken")
                             .Text("message", message)
                             .Seconds(std::chrono::steady_clock::now() - started_)
                             .End());
}

void EventStream::RunEnded(bool passed) {
  rendering_.RunEnded(passed);
  write(outputLine("") + line("end")
                             .Text("status", passed ? "pass" : "fail")
                             .Seconds(std::chrono::steady_clock::now() - started_)
                             .End());
}

void EventStream::RunAborted(const RunAbort& abort) {
  rendering_.RunAborted(abort);
  write(outputLine(abort.running) + line("end")
                                        .Text("status", "timeout")
                                        .Text("message", abort.description)
                                        .Test(abort.running)
                                        .Seconds(std::chrono::steady_clock::now() - started_)
                                        .End());
}

bool EventStream::Finish() {
  if (fd_ < 0) return true;
  int error = file_->Error();
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  errors_.Write("testing: cannot write event stream \"" + path_ + "\": " + std::strerror(error) +
                "\n");
  return false;
}

}  // namespace plist::runner
