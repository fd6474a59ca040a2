/*
 * Writes a run to a file as JSON objects, one to a line, while the base report renders the same
 * events. Each handler opens a Batch, which collects its own line and the report text arriving
 * through Emit, and writes them together when the handler returns. Start opens the file and arms
 * it for the crash path; Finish or the destructor disarms it before closing. The crash path shares
 * only the escaping, the time formatting and two atomics with the rest, and builds its lines
 * without a string.
 */
#include "runner/listeners/event_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runner/command_line/quote.h"
#include "runner/core/signal_safe_output.h"

namespace plist::runner {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Hands `text`, escaped for a JSON string (JsonString), to `emit` piece by piece: the one
// escaping of the stream and of its crash path, which must not allocate.
template <class Emit>
void escapeJson(std::string_view text, Emit&& emit) {
  // The four zeros are placeholders that each use overwrites. The array is shared by all escapes
  // of one call, so emit has to use or copy the piece before it returns.
  char escape[6] = {'\\', 'u', '0', '0', '0', '0'};
  auto unicode = [&](unsigned value) {
    // Takes the highest four bits first: 0x1f gives the digits 0, 0, 1, f.
    for (int i = 0; i < 4; ++i) escape[2 + i] = kHexDigits[(value >> (12 - 4 * i)) & 0xf];
    emit(std::string_view(escape, 6));
  };
  std::size_t plain = 0;  // the start of the bytes that go as they are
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view shortForm;
    std::size_t length = 1;
    bool escaped = true;
    if (c >= 0x80) {
      std::uint32_t codePoint = 0;
      length = DecodeUtf8(text.substr(i), codePoint);
      escaped = length == 0;
      if (escaped) length = 1;
    } else if (c == '"') {
      shortForm = "\\\"";
    } else if (c == '\\') {
      shortForm = "\\\\";
    } else if (c == '\b') {
      shortForm = "\\b";
    } else if (c == '\t') {
      shortForm = "\\t";
    } else if (c == '\n') {
      shortForm = "\\n";
    } else if (c == '\f') {
      shortForm = "\\f";
    } else if (c == '\r') {
      shortForm = "\\r";
    } else {
      // Below 0x20 JSON requires an escape; the other ASCII bytes, 0x7f among them, go as they
      // are.
      escaped = c < 0x20;
    }
    if (escaped) {
      // The plain bytes gathered so far go out before the escape, which keeps the text in order.
      // Nothing is emitted for an empty run, as between two escapes in a row.
      if (i > plain) emit(text.substr(plain, i - plain));
      if (!shortForm.empty()) {
        emit(shortForm);
      } else {
        // A control character, or a byte that is not UTF-8 as a lone low surrogate.
        unicode(c < 0x80 ? c : 0xdc00 + c);
      }
      plain = i + length;
    }
    i += length;
  }
  if (text.size() > plain) emit(text.substr(plain));
}

// "2026-12-24T13:14:15.123456Z": the length of an event's time, in a year of four digits.
constexpr std::size_t kEventTimeLength = 27;

// Fills from the right and pads with zeros: 7 in two digits is "07". The value must not be
// negative, and digits beyond the given count are dropped. No terminator is written.
void writeDigits(char* out, std::int64_t value, int digits) noexcept {
  for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

// Writes the time `micros` microseconds after the epoch (years 0 to 9999) into `out`, which
// holds kEventTimeLength bytes, in RFC 3339 in UTC. Async-signal-safe: the calendar from the
// count of days (the proleptic Gregorian one, in eras of 400 years), no time zone, no lock.
void writeEventTime(char* out, std::int64_t micros) noexcept {
  constexpr std::int64_t kPerDay = 86'400'000'000;
  std::int64_t days = micros / kPerDay;
  std::int64_t ofDay = micros % kPerDay;
  // Division truncates toward zero, so a time before the epoch leaves a negative rest. For -1
  // microsecond this turns day 0 and rest -1 into day -1 and rest 86'399'999'999.
  if (ofDay < 0) {
    ofDay += kPerDay;
    --days;
  }
  days += 719'468;  // from 1970-03-01's era start, 0000-03-01
  // An era has 146'097 days. Subtracting 146'096 first makes the division round down for negative
  // day counts too.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t dayOfEra = days - era * 146'097;
  // Takes out the leap days before dividing by 365. Years here start in March, so a leap day is
  // the last day of its year: day 1460 ends year 3, and 1460 - 1 over 365 gives 3 where 1460 / 365
  // would give 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, each five months have 153 days, which this formula spreads over them. Day 306
  // gives month 10 and, in the next lines, day 306 - 306 + 1 = 1 and month 10 - 9 = 1: the first
  // of January.
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  // January and February belong to the March-based year before, hence the added 1. The epoch
  // itself has era 4 and year 369 of it: 369 + 1600 + 1 = 1970.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  writeDigits(out, year, 4);
  out[4] = '-';
  writeDigits(out + 5, month, 2);
  out[7] = '-';
  writeDigits(out + 8, day, 2);
  out[10] = 'T';
  writeDigits(out + 11, ofDay / 3'600'000'000, 2);
  out[13] = ':';
  writeDigits(out + 14, ofDay / 60'000'000 % 60, 2);
  out[16] = ':';
  writeDigits(out + 17, ofDay / 1'000'000 % 60, 2);
  out[19] = '.';
  writeDigits(out + 20, ofDay % 1'000'000, 6);
  out[26] = 'Z';
}

// The armed stream's file for the crash path (-1 for none), and its start on the steady clock.
std::atomic<int> armedFile{-1};
std::atomic<std::int64_t> armedStart{0};

// The crash path calls this, and clock_gettime may be used in a signal handler. If the call fails,
// the zeroed value gives 0.
std::int64_t clockNanoseconds(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Adds `nanoseconds` as a JSON number of seconds, "S.NNNNNNNNN".
void addSeconds(SignalSafeWriter& out, std::int64_t nanoseconds) noexcept {
  // Keeps the digits valid, since neither the unsigned conversion nor writeDigits can take a
  // negative value.
  if (nanoseconds < 0) nanoseconds = 0;
  out.AddDecimal(static_cast<std::uint64_t>(nanoseconds / 1'000'000'000));
  // A point and nine digits fill the array with no terminator, so its size is passed along.
  // 1'500'000'000 comes out as 1.500000000.
  char fraction[10] = {'.'};
  writeDigits(fraction + 1, nanoseconds % 1'000'000'000, 9);
  out.Add(std::string_view(fraction, sizeof fraction));
}

void addText(SignalSafeWriter& out, std::string_view text) noexcept {
  out.Add("\"");
  escapeJson(text, [&out](std::string_view piece) noexcept { out.Add(piece); });
  out.Add("\"");
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  escapeJson(text, [&out](std::string_view piece) { out.append(piece); });
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  // to_chars ignores the locale, so the decimal point is always a dot, and it gives the shortest
  // digits that read back as the same double.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "null";
  return std::string(buffer, end);
}

std::string EventTime(std::chrono::system_clock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  char text[kEventTimeLength];
  writeEventTime(text, micros);
  return std::string(text, kEventTimeLength);
}

// One object of the stream, its fields in the order they are added, then a newline.
class EventStream::Line {
 public:
  // Leaves the object open; End supplies the closing brace, so a line without End is not valid
  // JSON.
  Line(std::string_view time, std::string_view action) {
    text_ = "{\"time\":" + JsonString(time) + ",\"action\":" + JsonString(action);
  }
  Line& Text(std::string_view name, std::string_view value) { return Raw(name, JsonString(value)); }
  // Leaves an empty name out: a test's name is never empty.
  Line& Test(std::string_view name) { return name.empty() ? *this : Text("test", name); }
  Line& Number(std::string_view name, double value) { return Raw(name, JsonNumber(value)); }
  // Does not pass through a double, which would round counts above 2^53.
  Line& Integer(std::string_view name, std::uint64_t value) {
    return Raw(name, std::to_string(value));
  }
  Line& Seconds(std::chrono::nanoseconds elapsed) {
    return Number("elapsed", std::chrono::duration<double>(elapsed).count());
  }
  // The value goes in unescaped and has to be complete JSON already; only the name is quoted here.
  Line& Raw(std::string_view name, std::string_view json) {
    text_ += ',';
    text_ += JsonString(name);
    text_ += ':';
    text_ += json;
    return *this;
  }
  // Moves the text out, so a line can be ended only once.
  std::string End() { return std::move(text_) + "}\n"; }

 private:
  std::string text_;
};

EventStream::EventStream(std::string path, bool verbose, std::string_view importPath,
                         OutputStream& errors, WallClock clock)
    : Report(verbose, importPath), path_(std::move(path)), errors_(errors), clock_(clock) {}

// Disarms before closing, so that a crash afterwards does not write to a closed descriptor or to
// another file that got the same number.
EventStream::~EventStream() {
  disarm();
  if (fd_ >= 0) close(fd_);
}

// Clears the armed file only if it is this stream's, leaving another stream's in place. The local
// copy is needed because a failed exchange overwrites its expected value, which must not be fd_.
void EventStream::disarm() {
  int mine = fd_;
  if (mine >= 0) armedFile.compare_exchange_strong(mine, -1);
}

bool EventStream::Start() {
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // On failure fd_ stays negative and file_ null: later writes do nothing, and Finish returns true
  // because the message has been given here.
  if (fd_ < 0) {
    errors_.Write("testing: cannot create event stream \"" + path_ + "\": " + std::strerror(errno) +
                  "\n");
    return false;
  }
  file_ = std::make_unique<OutputStream>(fd_, "event stream \"" + path_ + "\"");
  started_ = std::chrono::steady_clock::now();
  write(line("start").End());
  // The start time is stored before the descriptor, so a crash that finds the file armed also
  // finds the time it counts from.
  armedStart.store(clockNanoseconds(CLOCK_MONOTONIC));
  armedFile.store(fd_);
  return true;
}

EventStream::Line EventStream::line(std::string_view action) {
  // The lines of one event carry one time.
  if (eventTime_.empty()) eventTime_ = EventTime(clock_());
  return Line(eventTime_, action);
}

// Within a handler the text joins the open batch, between the lines added before and after it.
// Outside one it is written at once as an event of its own.
void EventStream::Emit(std::string_view text, std::string_view test) {
  std::string output = line("output").Test(test).Text("output", text).End();
  if (batch_ != nullptr) {
    *batch_ += output;
  } else {
    write(output);
  }
}

void EventStream::write(const std::string& lines) {
  // Ends the event: the next line reads the clock again.
  eventTime_.clear();
  if (file_ != nullptr) file_->Write(lines);
}

// The lines of one event, gathered while the report renders it and written in one piece.
class EventStream::Batch {
 public:
  // Batches must not nest, since the destructor sets the pointer to null and does not restore an
  // outer batch.
  explicit Batch(EventStream& stream) : stream_(stream) { stream_.batch_ = &lines_; }
  ~Batch() {
    stream_.batch_ = nullptr;
    stream_.write(lines_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void Add(const std::string& lines) { lines_ += lines; }

 private:
  EventStream& stream_;
  std::string lines_;
};

void EventStream::TaskStarted(TaskKind kind, std::string_view name) {
  Batch batch(*this);
  // The run line goes in before the report renders, so that it precedes the output of its test.
  batch.Add(line("run").Test(name).End());
  Report::TaskStarted(kind, name);
}

void EventStream::TaskEnded(const TaskEnd& end) {
  Batch batch(*this);
  // The report renders first here, so that the verdict follows the last output of its test.
  Report::TaskEnded(end);
  const std::string_view action = end.failed ? "fail" : end.skipped ? "skip" : "pass";
  batch.Add(line(action).Test(end.name).Seconds(end.elapsed).End());
}

void EventStream::TaskPaused(std::string_view name) {
  Batch batch(*this);
  batch.Add(line("pause").Test(name).End());
  Report::TaskPaused(name);
}

void EventStream::TaskResumed(std::string_view name) {
  Batch batch(*this);
  batch.Add(line("cont").Test(name).End());
  Report::TaskResumed(name);
}

// Writes nothing itself. The probe, first-call and parent results carry no duration that is used
// here, so they take the time of the call that ended last.
void EventStream::BenchmarkCallEnded(const CallEnd& end) { lastCall_ = end.elapsed; }

void EventStream::BenchmarkProbed(const ProbeEnd& end) {
  Batch batch(*this);
  Report::BenchmarkProbed(end);
  batch.Add(line(end.failed ? "fail" : "pass").Test(end.name).Seconds(lastCall_).End());
}

void EventStream::BenchmarkFirstCallFailed(const FirstCallFailure& failure) {
  Batch batch(*this);
  Report::BenchmarkFirstCallFailed(failure);
  batch.Add(line("fail").Test(failure.name).Seconds(lastCall_).End());
}

void EventStream::BenchmarkParentEnded(const ParentEnd& end) {
  Batch batch(*this);
  Report::BenchmarkParentEnded(end);
  // A parent that passed has no result of its own: its sub-benchmarks' passes have them.
  if (end.failed) batch.Add(line("fail").Test(end.name).Seconds(lastCall_).End());
}

void EventStream::BenchmarkPassStarted(std::string_view name) {
  Batch batch(*this);
  batch.Add(line("run").Test(name).End());
  Report::BenchmarkPassStarted(name);
}

void EventStream::BenchmarkPassEnded(const PassEnd& end) {
  Batch batch(*this);
  Report::BenchmarkPassEnded(end);
  // A failed pass gets a verdict and no figures.
  if (end.failed) {
    batch.Add(line("fail").Test(end.name).Seconds(end.elapsed).End());
    return;
  }
  // Keeps the divisions below defined when no iteration was counted.
  const std::int64_t n = std::max<std::int64_t>(end.n, 1);
  Line result = line("bench");
  result.Test(end.name).Seconds(end.elapsed).Integer("n", static_cast<std::uint64_t>(n));
  // Keeps the fraction, unlike the memory figures: 1000 ns over 3 iterations is about 333.33.
  result.Number("ns_per_op", static_cast<double>(end.elapsed.count()) / static_cast<double>(n));
  if (std::optional<double> rate = MegabytesPerSecond(end.bytesPerIteration, n, end.elapsed)) {
    result.Number("mb_per_s", *rate);
  }
  if (end.memory) {
    // Per iteration, remainders discarded, as the result line shows them.
    const auto count = static_cast<std::uint64_t>(n);
    // Integer division: 1000 bytes over 300 iterations is 3.
    result.Integer("bytes_per_op", end.memory->bytes / count);
    result.Integer("allocs_per_op", end.memory->allocations / count);
  }
  if (!end.metrics.empty()) {
    std::string metrics = "[";
    for (const BenchmarkMetric& metric : end.metrics) {
      // Longer than the opening bracket means that an element is already there and needs a comma
      // after it.
      if (metrics.size() > 1) metrics += ',';
      metrics +=
          "{\"value\":" + JsonNumber(metric.value) + ",\"unit\":" + JsonString(metric.unit) + "}";
    }
    result.Raw("metrics", metrics + "]");
  }
  batch.Add(result.End());
}

void EventStream::RunBroken(std::string_view message) {
  Batch batch(*this);
  Report::RunBroken(message);
  batch.Add(line("end")
                .Text("status", "broken")
                .Text("message", message)
                .Seconds(std::chrono::steady_clock::now() - started_)
                .End());
}

void EventStream::RunEnded(bool passed) {
  Batch batch(*this);
  // Whatever the report prints at the end comes before the end line.
  Report::RunEnded(passed);
  batch.Add(line("end")
                .Text("status", passed ? "pass" : "fail")
                .Seconds(std::chrono::steady_clock::now() - started_)
                .End());
}

void EventStream::RunAborted(const RunAbort& abort) {
  Batch batch(*this);
  Report::RunAborted(abort);
  batch.Add(line("end")
                .Text("status", "timeout")
                .Text("message", abort.description)
                .Test(abort.running)
                .Seconds(std::chrono::steady_clock::now() - started_)
                .End());
}

bool EventStream::Finish() {
  // Comes before the close, for the same reason as in the destructor.
  disarm();
  if (fd_ < 0) return true;
  // The first write error is the one reported; an error from close counts only when there was
  // none.
  int error = file_->Error();
  // With fd_ reset, the destructor does not close the descriptor a second time, and another Finish
  // returns true at once.
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  errors_.Write("testing: cannot write event stream \"" + path_ + "\": " + std::strerror(error) +
                "\n");
  return false;
}

void WriteEventsOnCrash(const StoppedTask* task) noexcept {
  // Takes the descriptor and disarms in one step, so that of several crashing threads, or a crash
  // within this function, only one gets to write.
  const int fd = armedFile.exchange(-1);
  if (fd < 0) return;
  char time[kEventTimeLength];
  writeEventTime(time, clockNanoseconds(CLOCK_REALTIME) / 1000);
  const std::string_view at(time, sizeof time);
  SignalSafeWriter out(fd);
  // A known task first gets its own fail line, then the end line that closes the stream names it
  // again. Without a task only the end line is written, with a general message.
  if (task != nullptr) {
    out.Add("{\"time\":\"");
    out.Add(at);
    out.Add("\",\"action\":\"fail\",\"test\":");
    addText(out, task->name);
    out.Add(",\"elapsed\":");
    addSeconds(out, task->elapsed.count());
    out.Add("}\n");
  }
  out.Add("{\"time\":\"");
  out.Add(at);
  out.Add("\",\"action\":\"end\",\"status\":\"crash\",\"message\":");
  addText(out, task != nullptr ? task->description : "unhandled failure");
  if (task != nullptr) {
    out.Add(",\"test\":");
    addText(out, task->name);
  }
  out.Add(",\"elapsed\":");
  // Measured on the monotonic clock, as the stored start is, so a change of the wall clock does
  // not distort it.
  addSeconds(out, clockNanoseconds(CLOCK_MONOTONIC) - armedStart.load());
  out.Add("}\n");
}

}  // namespace plist::runner
