// The outcome of a step that can fail on bad input: a value, or the message that says why not.
#ifndef PLIST_RUNNER_COMMAND_LINE_EXPECTED_H_
#define PLIST_RUNNER_COMMAND_LINE_EXPECTED_H_

#include <optional>
#include <string>
#include <utility>

namespace plist::runner {

template <class T>
class Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Expected Failure(std::string message) {
    Expected result;
    result.error_ = std::move(message);
    return result;
  }

  bool ok() const { return value_.has_value(); }
  // Requires ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // The message; empty when ok().
  const std::string& error() const { return error_; }

 private:
  Expected() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace plist::runner

#endif  // PLIST_RUNNER_COMMAND_LINE_EXPECTED_H_
