// The contexts through which tests and benchmarks report.
//
//   void TestSomething(plist::runner::TestContext& t) {
//     t.Error("Floor", 9);     // a message, and the test is marked failed; the test goes on
//   }
//   void BenchmarkSomething(plist::runner::BenchmarkContext& b) {
//     for (std::int64_t i = 0; i < b.N(); ++i) { ... }
//     b.Log(b.N());            // a message, no flag changes
//   }
//
// Error and Log capture the source location of their call by themselves: the report shows the
// base name of the calling source and the line of the call. They may be called from any thread
// of the test; the context keeps its messages under a lock of its own.
#ifndef PLIST_RUNNER_CONTEXT_H_
#define PLIST_RUNNER_CONTEXT_H_

#if __cplusplus < 202002L
#error "<plist/runner/context.h> needs C++20 or later: compile with -std=c++20"
#else

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <plist/text/text_form.h>

namespace plist::runner {

class LockObserver;
class MessageLog;

// The first argument of a report call, in its text form, together with the location of the
// call. Taking the location in this implicit conversion lets the call itself stay variadic.
class FirstArgument {
 public:
  template <class T>
  FirstArgument(const T& value,  // NOLINT: implicit on purpose
                std::source_location location = std::source_location::current())
      : text_(plist::text::Format(value)), location_(location) {}

  std::string& text() { return text_; }
  const std::source_location& location() const { return location_; }

 private:
  std::string text_;
  std::source_location location_;
};

// What tests and benchmarks share: a name, a failed flag and the decorated messages.
class Context {
 public:
  explicit Context(std::string name);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Records a message made of the arguments' text forms and marks the context failed.
  void Error(std::source_location location = std::source_location::current()) {
    record(location, std::string(), true);
  }
  template <class... Rest>
  void Error(FirstArgument first, const Rest&... rest) {
    record(first.location(), joinRest(first, rest...), true);
  }

  // Records a message as Error does, and changes no flag.
  void Log(std::source_location location = std::source_location::current()) {
    record(location, std::string(), false);
  }
  template <class... Rest>
  void Log(FirstArgument first, const Rest&... rest) {
    record(first.location(), joinRest(first, rest...), false);
  }

  const std::string& Name() const { return name_; }
  bool Failed() const;
  // The decorated messages so far, in the order of the calls that made them.
  std::string Messages() const;
  // Hands the messages over and starts a new, empty collection. Runs only while no task of the
  // context runs.
  std::string TakeMessages();
  // The messages as the crash path reads them: without locks, from a signal handler.
  const MessageLog& MessageRecord() const { return *messages_; }

  // Reports waits for the context's lock to `observer` (for the diagnostic profiles); null for
  // none. Set before the test starts.
  void ObserveLocks(LockObserver* observer) { observer_ = observer; }

 private:
  template <class... Rest>
  static std::string joinRest(FirstArgument& first, const Rest&... rest) {
    std::string body = std::move(first.text());
    ((body.push_back(' '), plist::text::Append(body, rest)), ...);
    return body;
  }
  void record(const std::source_location& location, std::string body, bool fail);

  const std::string name_;
  LockObserver* observer_ = nullptr;
  mutable std::mutex mutex_;
  bool failed_ = false;
  // Written under mutex_; never moves, so a signal handler can walk it.
  const std::unique_ptr<MessageLog> messages_;
};

// The context of one run of one test function.
class TestContext : public Context {
 public:
  using Context::Context;
};

// What a benchmark's timer reads: the time, and the allocations made so far.
struct TimerReading {
  std::chrono::nanoseconds time{0};
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};

// A figure of a benchmark's own for its result line: the value and its unit, as "hits/op".
struct BenchmarkMetric {
  std::string unit;
  double value = 0;
};

// The context of one pass of one benchmark: its messages gather every call of the pass.
//
//   void BenchmarkLookup(plist::runner::BenchmarkContext& b) {
//     b.StopTimer();
//     Table table = BuildTable();  // set-up: neither its time nor its allocations count
//     b.StartTimer();
//     for (std::int64_t i = 0; i < b.N(); ++i) table.Lookup(i);
//   }
//
// The runner starts the timer just before each call of the benchmark function and stops it just
// after; the time and the allocations measured in between, less what passed while the timer was
// stopped, are the call's figures, from which the series of calls and the result line are made.
// The timer's operations, and those that declare figures, belong to the thread that runs the
// benchmark function.
class BenchmarkContext : public Context {
 public:
  using Clock = TimerReading (*)();

  // With `clock` null, the steady clock and the runner's allocation counters.
  explicit BenchmarkContext(std::string name, Clock clock = nullptr);

  // The number of iterations that this call of the benchmark function is to perform; at least 1.
  std::int64_t N() const { return n_; }
  void SetN(std::int64_t n) { n_ = n; }

  // Stops the timer: until StartTimer, neither time nor allocations are measured. Stopping a
  // stopped timer does nothing.
  void StopTimer();
  // Starts the timer again; starting a running timer does nothing.
  void StartTimer();
  // Forgets the time and the allocations measured so far in this call; a running timer goes on
  // running, a stopped one stays stopped.
  void ResetTimer();

  // Asks for the allocation figures on this benchmark's result line, as -test.benchmem does
  // for every benchmark.
  void ReportAllocs() { reportAllocs_ = true; }
  bool ReportsAllocs() const { return reportAllocs_; }

  // Declares the bytes that one iteration handles: the result line then shows the throughput,
  // in MB/s, after the time per iteration. For the call in which it is made.
  void SetBytes(std::int64_t bytes) { bytes_ = bytes; }
  std::int64_t Bytes() const { return bytes_; }

  // Reports a figure of the benchmark's own on the result line, after the runner's figures, as
  // "value unit": ReportMetric takes the value as it stands (a figure of the whole call), and
  // ReportMetricPerOp takes a total over the call's N iterations, shows it divided by N and adds
  // "/op" to the unit. For the call in which it is made; a unit reported again takes the new
  // value in its old place. A unit that is empty, holds white space or is one of the runner's own
  // (ns/op, MB/s, B/op, allocs/op) marks the benchmark failed.
  void ReportMetric(double value, std::string_view unit,
                    std::source_location location = std::source_location::current());
  void ReportMetricPerOp(double total, std::string_view unit,
                         std::source_location location = std::source_location::current());
  // The call's metrics, in the order of their first reports.
  const std::vector<BenchmarkMetric>& Metrics() const { return metrics_; }

  // The runner's: a call begins with nothing measured and the timer running, and ends with the
  // timer stopped. Measured() is what the call measured.
  void BeginCall();
  void EndCall();
  TimerReading Measured() const { return measured_; }

 private:
  TimerReading read() const;

  std::int64_t n_ = 1;
  Clock clock_;
  bool running_ = false;
  bool reportAllocs_ = false;
  std::int64_t bytes_ = 0;
  std::vector<BenchmarkMetric> metrics_;
  TimerReading started_;
  TimerReading measured_;
};

}  // namespace plist::runner

#endif  // C++20
#endif  // PLIST_RUNNER_CONTEXT_H_
