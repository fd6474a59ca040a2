// The signals that mean a program crashed, and how a description names them.
#ifndef PLIST_RUNNER_CRASH_CRASH_SIGNALS_H_
#define PLIST_RUNNER_CRASH_CRASH_SIGNALS_H_

#include <array>
#include <csignal>
#include <string_view>

namespace plist::runner {

// The signals that the failure handlers catch: a fault of the program, never a request from
// outside to stop it.
inline constexpr std::array<int, 7> kCrashSignals = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                                     SIGABRT, SIGTRAP, SIGSYS};

bool IsCrashSignal(int signal) noexcept;

// "SIGSEGV (segmentation fault)" and the like for a crash signal; "signal" for any other.
// Async-signal-safe.
std::string_view SignalDescription(int signal) noexcept;

}  // namespace plist::runner

#endif  // PLIST_RUNNER_CRASH_CRASH_SIGNALS_H_
