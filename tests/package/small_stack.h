// Runs a function on a thread with a small stack, for tests of releases that must not recurse.
#ifndef PLIST_TESTS_PACKAGE_SMALL_STACK_H_
#define PLIST_TESTS_PACKAGE_SMALL_STACK_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace plist::testing_support {

inline constexpr std::size_t kSmallStackBytes = 256 * 1024;

// Runs `body` on a new thread whose stack is kSmallStackBytes and returns what it returned;
// false when the thread could not be made.
inline bool RunOnSmallStack(const std::function<bool()>& body) {
  struct Call {
    const std::function<bool()>* body;
    bool result = false;
  } call{&body};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kSmallStackBytes);
  pthread_t thread;
  int made = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* call = static_cast<Call*>(argument);
        call->result = (*call->body)();
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attributes);
  if (made != 0) return false;
  pthread_join(thread, nullptr);
  return call.result;
}

}  // namespace plist::testing_support

#endif  // PLIST_TESTS_PACKAGE_SMALL_STACK_H_
