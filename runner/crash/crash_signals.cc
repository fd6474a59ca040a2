/*
 * Membership test and fixed texts for crash signals, with no allocation or lock, so that
 * onCrashSignal can take its text inside a handler.
 */
#include "runner/crash/crash_signals.h"

#include <algorithm>

namespace plist::runner {

bool IsCrashSignal(int signal) noexcept {
  return std::find(kCrashSignals.begin(), kCrashSignals.end(), signal) != kCrashSignals.end();
}

std::string_view SignalDescription(int signal) noexcept {
  // The views point at literals and never dangle.
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (segmentation fault)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic exception)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (aborted)";
    case SIGTRAP:
      return "SIGTRAP (trace trap)";
    case SIGSYS:
      return "SIGSYS (bad system call)";
    // A signal added to kCrashSignals without a case here is still caught, but onCrashSignal then
    // describes it as "signal signal".
    default:
      return "signal";
  }
}

}  // namespace plist::runner
