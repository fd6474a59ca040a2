// Alternate signal stacks, so that a crash handler can run when the thread's own stack is
// exhausted (a stack overflow) or too small for it.
//
// The runner gives one to the main thread, to each thread it starts, and to every thread the
// program starts through pthread_create (std::thread included): the runner library defines
// pthread_create itself, which passes the call on to the next definition (the C library's, or a
// sanitizer's) with a start routine that first sets the stack up. A thread that has a large
// enough alternate stack already keeps it.
#ifndef PLIST_RUNNER_CRASH_SIGNAL_STACK_H_
#define PLIST_RUNNER_CRASH_SIGNAL_STACK_H_

#include <cstddef>

namespace plist::runner {

// The size of the alternate stacks that the runner sets up, and the least it accepts of one
// that a thread has already. A guard page below each catches a handler that overflows it.
inline constexpr std::size_t kSignalStackSize = 128 * 1024;

// Gives the calling thread an alternate signal stack unless it has one of at least
// kSignalStackSize. The stack is released, and the one before it restored, when the thread
// ends. False when none could be set up. Not async-signal-safe.
bool EnsureSignalStack();

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CRASH_SIGNAL_STACK_H_
