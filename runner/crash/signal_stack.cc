#include "runner/crash/signal_stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace plist::runner {
namespace {

// The alternate stack that this thread got from the runner; handed back when the thread ends.
class ThreadSignalStack {
 public:
  ThreadSignalStack() = default;
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  ~ThreadSignalStack() {
    if (mapping_ == nullptr) return;
    stack_t current{};
    // Another handler's stack, set up since, stays; it is not ours to take down.
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stackBase()) {
      if (previous_.ss_flags & SS_DISABLE) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
      } else {
        sigaltstack(&previous_, nullptr);
      }
    }
    munmap(mapping_, mappingSize());
  }

  bool Ensure() {
    if (mapping_ != nullptr) return true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kSignalStackSize) return true;
    void* mapping = mmap(nullptr, mappingSize(), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mprotect(mapping, guardSize(), PROT_NONE);
    mapping_ = mapping;
    stack_t stack{};
    stack.ss_sp = stackBase();
    stack.ss_size = kSignalStackSize;
    if (sigaltstack(&stack, &previous_) != 0) {
      munmap(mapping_, mappingSize());
      mapping_ = nullptr;
      return false;
    }
    return true;
  }

 private:
  static std::size_t guardSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static std::size_t mappingSize() { return guardSize() + kSignalStackSize; }
  void* stackBase() const { return static_cast<char*>(mapping_) + guardSize(); }

  void* mapping_ = nullptr;
  stack_t previous_{};
};

thread_local ThreadSignalStack threadStack;

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction nextCreate() {
  static const auto next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

struct Launch {
  void* (*start)(void*);
  void* argument;
};

void* startWithSignalStack(void* raw) {
  const Launch launch = *static_cast<Launch*>(raw);
  std::free(raw);
  EnsureSignalStack();
  return launch.start(launch.argument);
}

}  // namespace

bool EnsureSignalStack() { return threadStack.Ensure(); }

}  // namespace plist::runner

// Every thread of the program starts here. The launch record comes from malloc, not operator
// new, so that it stays out of the allocation counts of a benchmark that starts threads.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using namespace plist::runner;
  const CreateFunction next = nextCreate();
  if (next == nullptr) return EAGAIN;
  auto* launch = static_cast<Launch*>(std::malloc(sizeof(Launch)));
  if (launch == nullptr) return next(thread, attributes, start, argument);
  *launch = {start, argument};
  const int result = next(thread, attributes, startWithSignalStack, launch);
  if (result != 0) std::free(launch);
  return result;
}
