#include <plist/runner/context.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <string_view>
#include <utility>

#include "runner/core/allocation_counter.h"
#include "runner/core/events.h"
#include "runner/core/message.h"
#include "runner/core/message_log.h"

namespace plist::runner {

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
  std::string decorated = DecorateMessage(location.file_name(), location.line(), body);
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
  const AllocationTotals totals = CurrentAllocationTotals();
  return {std::chrono::steady_clock::now().time_since_epoch(), totals.allocations, totals.bytes};
}

}  // namespace

BenchmarkContext::BenchmarkContext(std::string name, Clock clock)
    : Context(std::move(name)), clock_(clock != nullptr ? clock : ReadSteadyClock) {}

TimerReading BenchmarkContext::read() const { return clock_(); }

void BenchmarkContext::StopTimer() {
  if (!running_) return;
  const TimerReading now = read();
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
  if (unit.empty()) {
    ReportMetric(total, unit, location);  // refused there
    return;
  }
  ReportMetric(total / static_cast<double>(n_ > 0 ? n_ : 1), std::string(unit) + "/op", location);
}

void BenchmarkContext::BeginCall() {
  bytes_ = 0;
  metrics_.clear();
  measured_ = {};
  running_ = false;
  StartTimer();
}

void BenchmarkContext::EndCall() { StopTimer(); }

}  // namespace plist::runner
