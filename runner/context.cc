#include "runner/context.h"

#include <utility>

#include "runner/message.h"

namespace runner {

bool Context::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string Context::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::string Context::TakeMessages() {
  std::lock_guard lock(mutex_);
  return std::exchange(messages_, std::string());
}

void Context::record(const std::source_location& location, std::string body, bool fail) {
  body.push_back('\n');
  std::string decorated = DecorateMessage(location.file_name(), location.line(), body);
  std::lock_guard lock(mutex_);
  messages_.append(decorated);
  if (fail) failed_ = true;
}

}  // namespace runner
