// Runs a function on a thread with a small stack, for tests of releases that must not recurse.
#ifndef PLIST_TESTS_PACKAGE_SMALL_STACK_H_
#define PLIST_TESTS_PACKAGE_SMALL_STACK_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plist::testing_support {

inline constexpr std::size_t kSmallStackBytes = 256 * 1024;

// The nodes of the long chains that these releases let go: far more than a recursive release
// could take on the small stack. Under ThreadSanitizer, whose shadow memory multiplies what a
// chain takes, ten times fewer, so that two such tests beside a parallel run of the others
// still fit the machine (a push that does not fit throws std::bad_alloc).
#if defined(__SANITIZE_THREAD__)
inline constexpr std::int64_t kLongChainNodes = 10'000'000;
#else
inline constexpr std::int64_t kLongChainNodes = 100'000'000;
#endif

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
