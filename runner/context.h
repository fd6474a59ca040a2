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
//
// A test can also stop, skip and clean up after itself:
//
//   void TestParse(plist::runner::TestContext& t) {
//     if (t.Short()) t.Skip("slow");          // reported as skipped, the function ends here
//     std::string dir = t.TempDir();         // a new folder, removed after the test
//     t.Setenv("LANG", "C");                 // restored after the test
//     t.Cleanup([] { CloseAll(); });         // runs after the test, last registered first
//     File f = Open(dir);
//     if (!f) t.Fatal("cannot open", dir);   // an error, and the function ends here
//     t.CheckEqual(f.Size(), 0);             // "got 12, want 0" when it fails; goes on
//     t.MustLess(f.Lines(), 10);             // the same, and the function ends here
//   }
//
// How a test stops. Fatal, FailNow, Skip and SkipNow end the test's function by throwing a
// TestStopped, which the runner catches around the function; the rest of the run goes on. It
// derives from no standard exception, so `catch (const std::exception&)` lets it by; a test's
// own `catch (...)` must rethrow it (`catch (...) { tidy(); throw; }`). A stop that a test
// swallows and goes on after is caught by the runner all the same: the test fails with a
// message at the stop's line saying so. They are called from the thread that runs the test
// function, as an exception thrown on another thread, or through a noexcept function, ends the
// program (the crash report names the test). A sub-test's function runs on a thread of its own:
// there a stop of its parent (the parent's Fatal, say, where the sub-test's own was meant) cannot
// end the parent's function. It ends the sub-test's function instead, and both tests fail, each
// with a message at the stop's line that names the two and says that a test's stops belong to its
// own function's thread; a parent's Skip called there skips neither. A failure stays a failure: a
// test that failed and then skips is reported failed.
#ifndef PLIST_RUNNER_CONTEXT_H_
#define PLIST_RUNNER_CONTEXT_H_

#if __cplusplus < 202002L
#error "<plist/runner/context.h> needs C++20 or later: compile with -std=c++20"
#else

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <plist/text/text_form.h>

namespace plist::runner {

class Context;
class LockObserver;
class MessageLog;
class TestHost;
class TestRunAccess;

// What Fatal, FailNow, Skip and SkipNow throw to end a test's function; the runner catches it.
// Not a std::exception, on purpose: a `catch (const std::exception&)` lets it by.
class TestStopped final {
 public:
  TestStopped() = default;
};

// Messages recorded on this thread for `context` while the scope lives name `caller` in place of
// the line of the call that recorded them (TestContext::Helper). Nested scopes for one context
// keep the outermost caller: the line in the test's own function.
class [[nodiscard]] HelperScope {
 public:
  HelperScope(const Context& context, const std::source_location& caller);
  ~HelperScope();
  HelperScope(const HelperScope&) = delete;
  HelperScope& operator=(const HelperScope&) = delete;

  // The location that a message for `context` recorded at `location` on this thread names.
  static const std::source_location& Caller(const Context* context,
                                            const std::source_location& location);

 private:
  const Context* context_;
  std::source_location caller_;
  const HelperScope* outer_;
};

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
  friend class TestContext;
  friend class TestRunAccess;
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

// A condition with the location of the check that tests it (TestContext::Check, Must).
class Condition {
 public:
  Condition(bool holds,  // NOLINT: implicit on purpose
            std::source_location location = std::source_location::current())
      : holds_(holds), location_(location) {}

  bool Holds() const { return holds_; }
  const std::source_location& location() const { return location_; }

 private:
  bool holds_;
  std::source_location location_;
};

// The context of one run of one test function: its messages, its verdict (passed, failed or
// skipped) and what it registered to clean up.
class TestContext : public Context {
 public:
  using Location = std::source_location;

  explicit TestContext(std::string name);
  ~TestContext();

  // --- Stop now: each marks the test as FailNow or SkipNow do, and ends the function.

  // Marks the test failed and ends its function.
  [[noreturn]] void FailNow(Location location = Location::current());
  // Records a message as Error does, then FailNow.
  [[noreturn]] void Fatal(Location location = Location::current()) {
    record(location, std::string(), true);
    FailNow(location);
  }
  template <class... Rest>
  [[noreturn]] void Fatal(FirstArgument first, const Rest&... rest) {
    record(first.location(), joinRest(first, rest...), true);
    FailNow(first.location());
  }

  // Marks the test skipped and ends its function: no failure, unless it failed before.
  [[noreturn]] void SkipNow(Location location = Location::current());
  // Records the reason as Log does, then SkipNow.
  template <class... Rest>
  [[noreturn]] void Skip(FirstArgument first, const Rest&... rest) {
    record(first.location(), joinRest(first, rest...), false);
    SkipNow(first.location());
  }
  bool Skipped() const;

  // --- Clean-up

  // Registers `function` to run after the test's function has ended, however it ended; the
  // registered functions run last first, on the test's thread, and each may fail or stop.
  void Cleanup(std::function<void()> function);
  // A new, empty folder for this call, removed with its contents after the test. Fatal when it
  // cannot be made. Under $TMPDIR, else /tmp.
  std::string TempDir(Location location = Location::current());
  // Sets the environment variable `name` to `value` for the rest of the test; it is restored
  // (or unset again) after. Fatal for a name that is empty or holds "=", and in a test that runs
  // in parallel (it, or a test it runs under, called Parallel). The environment is the
  // process's: no other thread may read it meanwhile.
  void Setenv(std::string_view name, std::string_view value,
              Location location = Location::current());

  // Whether the run asked for short tests (-test.short).
  bool Short() const { return short_; }

  // --- Sub-tests and parallel tests

  // Runs `body` as a sub-test of this test, with a context of its own, on a thread of its own,
  // while this thread waits; returns when it has ended, or paused (Parallel), true unless it
  // failed by then (a skip counts as passed). Its full name is this test's, "/" and `name` with
  // each white-space character read as "_"; a name given twice under one test gets "#01", "#02"
  // and so on, and an empty one reads "#00", "#01"... A sub-test that -test.run does not select,
  // or that would start after a failure under -test.failfast, does not run: true, and nothing is
  // reported. Called from the test's own function (not from a thread it started). In a context
  // made outside the runner it fails the test with a message and returns false.
  bool Run(std::string_view name, std::function<void(TestContext&)> body,
           Location location = Location::current());

  // Declares that the test may run beside others: the call pauses it until the sequential part
  // of its group has ended (for a top-level test the rest of the run's table, for a sub-test its
  // parent's function), then it goes on beside the group's other parallel tests, at most
  // -test.parallel tests running at a time. Fatal when called twice, or after Setenv: the
  // environment is the whole process's.
  void Parallel(Location location = Location::current());

  // --- Helpers

  // Makes the messages recorded on this thread while the returned scope lives name `caller`:
  //
  //   void CheckSorted(TestContext& t, const List& list,
  //                    std::source_location caller = std::source_location::current()) {
  //     auto helper = t.Helper(caller);
  //     if (!IsSorted(list)) t.Error("not sorted:", list);   // names the caller's line
  //   }
  HelperScope Helper(const Location& caller) const { return HelperScope(*this, caller); }

  // --- Comparisons: both sides in their text forms when they fail. The Check forms record an
  // error and go on, returning whether the check held; the Must forms stop as Fatal does.

  // "got GOT, want WANT".
  template <class Got, class Want>
  bool CheckEqual(const Got& got, const Want& want, Location location = Location::current()) {
    return got == want || fail(location, false, "got", got, "want", want);
  }
  // "got GOT, want anything but WANT".
  template <class Got, class Want>
  bool CheckNotEqual(const Got& got, const Want& want, Location location = Location::current()) {
    return got != want || fail(location, false, "got", got, "want anything but", want);
  }
  // "got GOT, want less than BOUND".
  template <class Got, class Bound>
  bool CheckLess(const Got& got, const Bound& bound, Location location = Location::current()) {
    return got < bound || fail(location, false, "got", got, "want less than", bound);
  }
  // The message made of `rest` (as Error makes it), or "check failed" for none.
  template <class... Rest>
  bool Check(Condition condition, const Rest&... rest) {
    return condition.Holds() || failWith(condition.location(), false, rest...);
  }

  template <class Got, class Want>
  void MustEqual(const Got& got, const Want& want, Location location = Location::current()) {
    if (!(got == want)) fail(location, true, "got", got, "want", want);
  }
  template <class Got, class Want>
  void MustNotEqual(const Got& got, const Want& want, Location location = Location::current()) {
    if (!(got != want)) fail(location, true, "got", got, "want anything but", want);
  }
  template <class Got, class Bound>
  void MustLess(const Got& got, const Bound& bound, Location location = Location::current()) {
    if (!(got < bound)) fail(location, true, "got", got, "want less than", bound);
  }
  template <class... Rest>
  void Must(Condition condition, const Rest&... rest) {
    if (!condition.Holds()) failWith(condition.location(), true, rest...);
  }

 private:
  friend class TestRunAccess;

  // Records "got G, want W" style messages: `a` `got`, `b` `want`.
  template <class Got, class Want>
  bool fail(const Location& location, bool stop, std::string_view a, const Got& got,
            std::string_view b, const Want& want) {
    std::string body(a);
    body.push_back(' ');
    plist::text::Append(body, got);
    body += ", ";
    body += b;
    body.push_back(' ');
    plist::text::Append(body, want);
    return failed(location, stop, std::move(body));
  }
  template <class... Rest>
  bool failWith(const Location& location, bool stop, const Rest&... rest) {
    if constexpr (sizeof...(Rest) == 0) {
      return failed(location, stop, "check failed");
    } else {
      return failed(location, stop, plist::text::Join(rest...));
    }
  }
  // Records `body` as an error; with `stop`, FailNow. False.
  bool failed(const Location& location, bool stop, std::string body);

  // Whether this test or one it runs under called Parallel.
  bool inParallel() const;

  bool short_ = false;
  // The runner's side of sub-tests and parallel tests (test_run.h); null outside the runner.
  TestHost* host_ = nullptr;
  void* hostTag_ = nullptr;
  // The test that runs this one as a sub-test; null for a top-level test.
  const TestContext* parent_ = nullptr;
  mutable std::mutex stateMutex_;
  bool parallel_ = false;
  bool setenvCalled_ = false;
  bool skipped_ = false;
  // The line of the last stop that the runner has not caught yet.
  std::optional<Location> pendingStop_;
  // Called by a stop: on the thread of another test's function, fails this test and that one,
  // each with a message at `location`, and is true: the stop then ends that function.
  bool stopsAnother(const Location& location);
  std::vector<std::function<void()>> cleanups_;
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
// The timer's operations, those that declare figures, and Run belong to the thread that runs the
// benchmark function.
//
// A benchmark can run sub-benchmarks, each with a series and result lines of its own:
//
//   void BenchmarkCopy(plist::runner::BenchmarkContext& b) {
//     for (std::int64_t size : {64, 65536}) {
//       b.Run(std::to_string(size), [size](plist::runner::BenchmarkContext& s) {
//         s.SetBytes(size);
//         for (std::int64_t i = 0; i < s.N(); ++i) Copy(size);
//       });
//     }
//   }
//
// reports BenchmarkCopy/64 and BenchmarkCopy/65536, and -test.bench=Copy/64 selects the first.
// A benchmark that calls Run is a parent: it is called once, with N = 1, and its sub-benchmarks
// run inside that call, one after another; it has no series and no result line of its own.
class SubBenchmarkHost;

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

  // Runs the sub-benchmark `function` under the name "NAME/name", white space in `name` read as
  // "_" and a name given twice under this benchmark followed by "#01", "#02", ..., and returns
  // whether it passed, once it has ended: a first call with N = 1, then its series, a pass and a
  // result line for each processor count and repetition, as a benchmark of the table has; if it
  // calls Run itself, its own sub-benchmarks instead. One that -test.bench leaves out does not
  // run, and passes. Called in the benchmark's very first call, the one with N = 1 that comes
  // before any series; in any later call it runs nothing and marks this benchmark failed.
  bool Run(std::string_view name, std::function<void(BenchmarkContext&)> function,
           std::source_location location = std::source_location::current());

  // The runner's: a call begins with nothing measured and the timer running, and ends with the
  // timer stopped. Measured() is what the call measured.
  void BeginCall();
  void EndCall();
  TimerReading Measured() const { return measured_; }
  // What runs this call's sub-benchmarks (Run); null, the default, for none.
  void HostSubBenchmarks(SubBenchmarkHost* host) { host_ = host; }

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
  SubBenchmarkHost* host_ = nullptr;
};

}  // namespace plist::runner

#endif  // C++20
#endif  // PLIST_RUNNER_CONTEXT_H_
