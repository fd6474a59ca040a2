/*
 * Keeps the state of running tests and benchmarks: messages and failure, a benchmark's timer and
 * metrics, a test's stops, clean-ups and environment changes. Both kinds of context report through
 * record, which picks the source line with HelperScope and appends under mutex_. A test stops by
 * throwing TestStopped after noting the place in pendingStop_; TestRunAccess::Run absorbs the
 * exception, tells the host and then runs the clean-ups. stateMutex_ guards the state that only
 * tests have, and no function here holds it together with mutex_. Thread-local pointers name the
 * running test and the innermost helper scope.
 */
#include <plist/runner/context.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "runner/core/allocation_counter.h"
#include "runner/core/benchmark_loop.h"
#include "runner/core/events.h"
#include "runner/core/message.h"
#include "runner/core/message_log.h"
#include "runner/core/test_run.h"

namespace plist::runner {
namespace {

// The test whose function (or clean-up) runs on this thread, null on a thread that runs none.
thread_local TestContext* runningHere = nullptr;

}  // namespace

Context::Context(std::string name)
    : name_(std::move(name)), messages_(std::make_unique<MessageLog>()) {}

Context::~Context() = default;

bool Context::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string Context::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_->Text();
}

std::string Context::TakeMessages() {
  std::lock_guard lock(mutex_);
  return messages_->Take();
}

void Context::record(const std::source_location& location, std::string body, bool fail) {
  body.push_back('\n');
  const std::source_location& at = HelperScope::Caller(this, location);
  std::string decorated = DecorateMessage(at.file_name(), at.line(), body);
  // The lock is tried first so that only a contended wait costs clock readings. The observer is
  // called with mutex_ held.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    auto start = std::chrono::steady_clock::now();
    lock.lock();
    if (observer_ != nullptr) {
      observer_->LockWaited("messages of " + name_, std::chrono::steady_clock::now() - start, true);
    }
  }
  messages_->Append(decorated);
  if (fail) failed_ = true;
}

namespace {

TimerReading ReadSteadyClock() {
  // The totals cover every thread, so allocations made by others while the timer runs count
  // towards the benchmark.
  const AllocationTotals totals = CurrentAllocationTotals();
  return {std::chrono::steady_clock::now().time_since_epoch(), totals.allocations, totals.bytes};
}

// The innermost helper scope of this thread.
thread_local const HelperScope* innermostHelper = nullptr;

// The part of a test's name that may stand in a folder's name: letters, digits, "-", "_", ".";
// anything else reads "_".
std::string folderPart(std::string_view name) {
  std::string part;
  // Cut to 64 bytes and mapped byte by byte: Parse/empty list becomes Parse_empty_list, and a
  // two-byte UTF-8 letter becomes two underscores.
  for (char c : name.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    part.push_back(plain ? c : '_');
  }
  return part;
}

}  // namespace

BenchmarkContext::BenchmarkContext(std::string name, Clock clock)
    : Context(std::move(name)), clock_(clock != nullptr ? clock : ReadSteadyClock) {}

TimerReading BenchmarkContext::read() const { return clock_(); }

void BenchmarkContext::StopTimer() {
  if (!running_) return;
  const TimerReading now = read();
  // Stretches add up: running from 100 to 250 and again from 300 to 320 gives 170.
  measured_.time += now.time - started_.time;
  measured_.allocations += now.allocations - started_.allocations;
  measured_.bytes += now.bytes - started_.bytes;
  running_ = false;
}

void BenchmarkContext::StartTimer() {
  if (running_) return;
  started_ = read();
  running_ = true;
}

void BenchmarkContext::ResetTimer() {
  // A running timer goes on from now and a stopped one stays stopped; either way what was measured
  // is dropped.
  if (running_) started_ = read();
  measured_ = {};
}

void BenchmarkContext::ReportMetric(double value, std::string_view unit,
                                    std::source_location location) {
  const bool blank = std::any_of(unit.begin(), unit.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  });
  // The runner's own figures keep their units, so that a line holds each unit once.
  constexpr std::string_view kRunnersUnits[] = {"ns/op", "MB/s", "B/op", "allocs/op"};
  const bool runners = std::find(std::begin(kRunnersUnits), std::end(kRunnersUnits), unit) !=
                       std::end(kRunnersUnits);
  if (unit.empty() || blank || runners) {
    Error(
        FirstArgument("ReportMetric: a unit must be a word without white space and none of "
                      "the runner's own, not \"" +
                          std::string(unit) + "\"",
                      location));
    return;
  }
  for (BenchmarkMetric& metric : metrics_) {
    if (metric.unit == unit) {
      metric.value = value;
      return;
    }
  }
  metrics_.push_back({std::string(unit), value});
}

void BenchmarkContext::ReportMetricPerOp(double total, std::string_view unit,
                                         std::source_location location) {
  // An empty unit would turn into /op and pass the check, so it is handed on bare.
  if (unit.empty()) {
    ReportMetric(total, unit, location);  // refused there
    return;
  }
  // With N = 1000, a total of 3000 and the unit reads give 3 reads/op. The unit B is refused,
  // because B/op is the runner's own.
  ReportMetric(total / static_cast<double>(n_ > 0 ? n_ : 1), std::string(unit) + "/op", location);
}

void BenchmarkContext::BeginCall() {
  bytes_ = 0;
  metrics_.clear();
  measured_ = {};
  // If an earlier call did not reach EndCall, running_ is still set, and StartTimer would return
  // without taking a new reading.
  running_ = false;
  StartTimer();
}

void BenchmarkContext::EndCall() { StopTimer(); }

bool BenchmarkContext::Run(std::string_view name, std::function<void(BenchmarkContext&)> function,
                           std::source_location location) {
  // The loop attaches a host to the N = 1 call that opens a benchmark and detaches it afterwards;
  // the calls of a series have none.
  if (host_ == nullptr) {
    Error(FirstArgument("Run: sub-benchmarks run only in the first call of a benchmark, not \"" +
                            std::string(name) + "\"",
                        location));
    return false;
  }
  return host_->Run(name, std::move(function));
}

HelperScope::HelperScope(const Context& context, const std::source_location& caller)
    : context_(&context), caller_(caller), outer_(innermostHelper) {
  // Scopes form a per-thread stack through outer_, so they must end in reverse order on the thread
  // that made them.
  innermostHelper = this;
}

HelperScope::~HelperScope() { innermostHelper = outer_; }

const std::source_location& HelperScope::Caller(const Context* context,
                                                const std::source_location& location) {
  const std::source_location* found = &location;
  for (const HelperScope* scope = innermostHelper; scope != nullptr; scope = scope->outer_) {
    if (scope->context_ == context) found = &scope->caller_;
  }
  return *found;
}

TestContext::TestContext(std::string name) : Context(std::move(name)) {}

TestContext::~TestContext() = default;

bool TestContext::stopsAnother(const Location& location) {
  TestContext* here = runningHere;
  if (here == nullptr || here == this) return false;
  // A stop of this test on the thread of another (its sub-test, most likely): it cannot end this
  // test's function from here, so it ends the function that runs here, and both fail.
  const std::string what = here->Name() +
                           " called a stop (Fatal, FailNow, Skip, SkipNow or a Must "
                           "check) of " +
                           Name() +
                           ": a test's stops belong to its own function's "
                           "thread, ";
  // Both records mark a failure, even when the stop was a skip; they take the two contexts'
  // mutexes one after the other.
  record(location, what + "so " + Name() + " fails and " + here->Name() + " stops instead", true);
  here->record(location, what + "so " + here->Name() + " stops here and fails", true);
  return true;
}

void TestContext::FailNow(Location location) {
  if (stopsAnother(location)) throw TestStopped();
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  {
    std::lock_guard lock(stateMutex_);
    // Left for stoppable, which has no other sign of a stop that the test's own catch swallowed.
    pendingStop_ = location;
  }
  throw TestStopped();
}

void TestContext::SkipNow(Location location) {
  if (stopsAnother(location)) throw TestStopped();
  {
    std::lock_guard lock(stateMutex_);
    skipped_ = true;
    pendingStop_ = location;
  }
  throw TestStopped();
}

bool TestContext::Skipped() const {
  std::lock_guard lock(stateMutex_);
  return skipped_;
}

void TestContext::Cleanup(std::function<void()> function) {
  std::lock_guard lock(stateMutex_);
  cleanups_.push_back(std::move(function));
}

std::string TestContext::TempDir(Location location) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
  if (pattern.back() != '/') pattern.push_back('/');
  const std::string folder = pattern;
  pattern += "plist-" + folderPart(Name()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    Fatal(FirstArgument("TempDir: cannot make a folder in", location), folder + ":",
          std::strerror(error));
  }
  Cleanup([path = pattern] {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  });
  return pattern;
}

bool TestContext::inParallel() const {
  // A sub-test of a parallel test counts as parallel too, so the walk goes up through the parents,
  // locking one test at a time.
  for (const TestContext* test = this; test != nullptr; test = test->parent_) {
    std::lock_guard lock(test->stateMutex_);
    if (test->parallel_) return true;
  }
  return false;
}

bool TestContext::Run(std::string_view name, std::function<void(TestContext&)> body,
                      Location location) {
  if (host_ == nullptr) {
    Error(FirstArgument("Run: sub-tests run only under the runner, not in a context of its own:",
                        location),
          std::string(name));
    return false;
  }
  return host_->RunSubtest(*this, name, std::move(body));
}

void TestContext::Parallel(Location location) {
  const char* refusal = nullptr;
  {
    std::lock_guard lock(stateMutex_);
    if (parallel_) {
      refusal = "Parallel: called twice";
    } else if (setenvCalled_) {
      refusal =
          "Parallel: called after Setenv: the environment is the whole process's, so a test that "
          "sets it cannot run beside others";
    } else {
      parallel_ = true;
    }
  }
  // Raised after the lock is released, since FailNow takes stateMutex_ itself.
  if (refusal != nullptr) Fatal(FirstArgument(refusal, location));
  if (host_ != nullptr) host_->Pause(*this);
}

void TestContext::Setenv(std::string_view name, std::string_view value, Location location) {
  const std::string key(name);
  if (key.empty() || key.find('=') != std::string::npos) {
    Fatal(FirstArgument("Setenv: not a variable's name:", location), key);
  }
  if (inParallel()) {
    Fatal(FirstArgument(
              "Setenv: the environment is the whole process's, and this test runs in parallel:",
              location),
          key);
  }
  {
    std::lock_guard lock(stateMutex_);
    setenvCalled_ = true;
  }
  std::optional<std::string> before;
  // Copied, because setenv may invalidate getenv's pointer. No value means the variable was unset,
  // which the clean-up must tell from an empty one.
  if (const char* old = std::getenv(key.c_str())) before = old;
  if (setenv(key.c_str(), std::string(value).c_str(), 1) != 0) {
    const int error = errno;
    Fatal(FirstArgument("Setenv:", location), key + ":", std::strerror(error));
  }
  // Clean-ups run last first: for an unset variable set to 1 and then to 2, the first to run
  // restores 1 and the next unsets it.
  Cleanup([key, before] {
    if (before) {
      setenv(key.c_str(), before->c_str(), 1);
    } else {
      unsetenv(key.c_str());
    }
  });
}

bool TestContext::failed(const Location& location, bool stop, std::string body) {
  record(location, std::move(body), true);
  if (stop) FailNow(location);
  return false;
}

// Runs one body and absorbs the TestStopped that ends it; other exception types pass through. If
// the body returns normally with pendingStop_ set, a catch in the test took the stop, and the test
// fails at the place where it was called.
template <class Body>
void TestRunAccess::stoppable(TestContext& context, const Body& body) {
  try {
    body();
  } catch (const TestStopped&) {
    std::lock_guard lock(context.stateMutex_);
    context.pendingStop_.reset();
    return;
  }
  std::optional<std::source_location> swallowed;
  {
    std::lock_guard lock(context.stateMutex_);
    // The swap also empties the member, so the next clean-up is not blamed for this stop.
    swallowed.swap(context.pendingStop_);
  }
  if (swallowed) {
    context.failed(*swallowed, false,
                   "the test caught its own stop and went on: a catch (...) must rethrow");
  }
}

void TestRunAccess::MarkFailed(TestContext& context) {
  std::lock_guard lock(context.mutex_);
  context.failed_ = true;
}

void TestRunAccess::Run(TestContext& context, const std::function<void(TestContext&)>& function) {
  // Kept so that a test run on the thread of another gives the outer one its place back, also when
  // an exception leaves this function.
  TestContext* const outer = runningHere;
  runningHere = &context;
  struct Restore {
    TestContext* outer;
    ~Restore() { runningHere = outer; }
  } restore{outer};
  stoppable(context, [&] { function(context); });
  if (context.host_ != nullptr) context.host_->FunctionEnded(context);
  for (;;) {
    // Clean-ups are taken out one at a time and run unlocked, so one can register another, which
    // then runs next. Each has its own stoppable, so a stop in one does not skip the rest.
    std::function<void()> cleanup;
    {
      std::lock_guard lock(context.stateMutex_);
      if (context.cleanups_.empty()) break;
      cleanup = std::move(context.cleanups_.back());
      context.cleanups_.pop_back();
    }
    stoppable(context, cleanup);
  }
}

}  // namespace plist::runner
