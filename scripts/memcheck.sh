#!/usr/bin/env bash
# Runs the test program and the fixture program under valgrind's memcheck: a plain run, a
# verbose run and a short benchmark run, two of them again writing the event stream. Fails when
# memory is definitely or indirectly lost, on any other memcheck error, or when a program ends
# with a status other than its usual one.
#
# The test program ends with std::_Exit, so what its static objects hold is still reachable at
# the end; only lost memory counts.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PLIST_EXTRA_PACKAGES="${PLIST_EXTRA_PACKAGES:-} valgrind"
source "$root/scripts/deps.sh"
plist_install_missing
plist_build --target priority_queue_test runner_fixture
suite="$PLIST_BUILD_DIR/bin/priority_queue_test"
fixture="$PLIST_BUILD_DIR/tests/fixture/runner_fixture"
readonly kMemcheckStatus=99

failed=0
# check STATUS PROGRAM ARGS...: the program's usual status with no memcheck error.
check() {
  local want=$1
  shift
  local log status=0
  log=$(mktemp)
  valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=$kMemcheckStatus \
    --suppressions="$root/tests/memory/valgrind.supp" --log-file="$log" "$@" >/dev/null 2>&1 ||
    status=$?
  if [ "$status" -eq "$want" ] && [ ! -s "$log" ]; then
    echo "memcheck: clean (status $status): ${PLIST_TEST_EVENTS:+with the event stream: }${*#"$PLIST_BUILD_DIR/"}"
  else
    echo "memcheck: FAILED (status $status, want $want): $*"
    cat "$log"
    failed=1
  fi
  rm -f "$log"
}

check 1 "$suite"
check 1 "$suite" -test.v
check 0 "$suite" -test.run=TestPQ -test.bench=. -test.benchtime=10ms
check 0 "$suite" -test.run=TestPQ -test.bench=. -test.benchtime=10ms -test.benchmem -test.cpu=1,2
check 1 "$fixture" -test.run='TestPasses|TestMessages|TestErrorFromAnotherThread|Example' -test.v
check 1 "$fixture" -test.run='^$' -test.bench='Fails|TwelveLines' -test.benchtime=10ms
check 1 "$fixture" -test.run='^(TestSubtests|TestParallelA|TestParallelB)$' -test.v -test.count=2
# With the event stream, which renders the report a second time, into memory.
events=$(mktemp)
PLIST_TEST_EVENTS=$events check 1 "$suite" -test.v
PLIST_TEST_EVENTS=$events check 0 "$suite" -test.run=TestPQ -test.bench=. -test.benchtime=10ms \
  -test.benchmem
rm -f "$events"
exit "$failed"
