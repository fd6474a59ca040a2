#!/usr/bin/env bash
# Stops a test program with the time limit at every point of its run, many times over: each run
# gets a limit spread between 1 us and 100 ms and XML_OUTPUT_FILE, and must end with status 2,
# the limit's message first on standard error, and a well-formed JUnit file whose counts match
# its cases. Fails at the first run that does not, after printing it.
#
#   ./scripts/time_limit_runs.sh [RUNS] [PROGRAM [ARGUMENTS...]]
#
# RUNS defaults to 1000; PROGRAM to the suite's test program in $PLIST_BUILD_DIR (build/), run
# with -test.count=100000, which no limit here lets finish. Needs xmllint.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-1000}
shift || true
if [ $# -gt 0 ]; then
  program=("$@")
else
  program=("${PLIST_BUILD_DIR:-$root/build}/bin/priority_queue_test" -test.count=100000)
fi
command -v xmllint >/dev/null || { echo "time_limit_runs: xmllint is needed" >&2; exit 2; }

scratch=$(mktemp -d /tmp/time_limit_runs.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# The limits, from 1 us to 100 ms, evenly on a logarithmic scale so that every stage of a run,
# its start included, is hit.
limit_for() {
  awk -v i="$1" -v n="$runs" 'BEGIN { printf "%dus", exp(log(100000) * (n > 1 ? i / (n - 1) : 0)) }'
}

count() { xmllint --xpath "$1" "$2" 2>/dev/null; }

fail() {
  echo "run $1 (-test.timeout=$2): $3" >&2
  echo "--- standard error:" >&2
  head -c 2000 "$scratch/err" >&2
  echo "--- JUnit file:" >&2
  head -c 4000 "$scratch/t.xml" >&2 || true
  exit 1
}

stopped_in_a_test=0
for ((i = 0; i < runs; i++)); do
  limit=$(limit_for "$i")
  rm -f "$scratch/t.xml" "$scratch/t.xml.tmp"
  status=0
  XML_OUTPUT_FILE="$scratch/t.xml" "${program[@]}" "-test.timeout=$limit" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 2 ] || fail "$i" "$limit" "status $status, not 2"
  first=$(head -n 1 "$scratch/err")
  [[ "$first" == "unhandled failure: test timed out after "* ]] ||
    fail "$i" "$limit" "the first line of standard error is \"$first\""
  [ -f "$scratch/t.xml" ] || fail "$i" "$limit" "no JUnit file"
  xmllint --noout "$scratch/t.xml" 2>"$scratch/lint" || fail "$i" "$limit" "$(cat "$scratch/lint")"
  for element in testsuites testsuite; do
    tests=$(count "string(/testsuites/descendant-or-self::$element[1]/@tests)" "$scratch/t.xml")
    failures=$(count "string(/testsuites/descendant-or-self::$element[1]/@failures)" "$scratch/t.xml")
    errors=$(count "string(/testsuites/descendant-or-self::$element[1]/@errors)" "$scratch/t.xml")
    [ "$tests" = "$(count 'count(//testcase)' "$scratch/t.xml")" ] &&
      [ "$failures" = "$(count 'count(//testcase/failure)' "$scratch/t.xml")" ] &&
      [ "$errors" = "$(count 'count(//testcase/error)' "$scratch/t.xml")" ] ||
      fail "$i" "$limit" "the counts of <$element> do not match its cases"
  done
  [ "$errors" -le 1 ] || fail "$i" "$limit" "$errors errors"
  stopped_in_a_test=$((stopped_in_a_test + errors))
done
echo "time_limit_runs: $runs runs, each ended by the limit with a well-formed JUnit file;" \
  "$stopped_in_a_test stopped a running test"
