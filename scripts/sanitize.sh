#!/usr/bin/env bash
# Builds the whole project with sanitizers and runs the project's tests under them; fails on a
# failing test or a finding.
#
#   ./scripts/sanitize.sh           AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
#   ./scripts/sanitize.sh thread    ThreadSanitizer, in build-tsan/
#
# PLIST_SANITIZE_BUILD_DIR picks another build folder. The compiler is GCC: clang 14 cannot
# compile std::source_location against this standard library. The end-to-end cases turn the
# sanitizers' crash handling off in the programs they run (see tests/e2e/program.h), so that the
# programs' own handlers are what they check.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-address}" in
  address)
    sanitizers=address,undefined
    default_dir=$root/build-sanitize
    ;;
  thread)
    sanitizers=thread
    default_dir=$root/build-tsan
    ;;
  *)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac
source "$root/scripts/deps.sh"
plist_install_missing
PLIST_BUILD_DIR=${PLIST_SANITIZE_BUILD_DIR:-$default_dir}
# The comparison benchmarks are built, never run, by the tests: not worth instrumenting.
PLIST_CMAKE_ARGS="${PLIST_CMAKE_ARGS:-} -DPLIST_SANITIZE=$sanitizers -DPLIST_BUILD_BENCH=OFF"
plist_build
ctest --test-dir "$PLIST_BUILD_DIR" --output-on-failure -j"$PLIST_JOBS" --timeout 600
