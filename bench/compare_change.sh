#!/usr/bin/env bash
# A change's before and after, side by side: builds the test program of an earlier revision
# (BASE, main unless given) from `git archive` in a scratch folder under /tmp, and this tree's,
# with its changes not committed; runs the two programs' benchmarks in turn, in fresh processes,
# and prints compare_runs of the two sides:
#
#   bench/compare_change.sh [BASE]
#
# Each of PLIST_COMPARE_ROUNDS rounds (default 5) runs each side once, the side that goes first
# alternating, with -test.run=TestPQ -test.bench=$PLIST_COMPARE_BENCH (default .) -test.benchmem
# -test.count=$PLIST_COMPARE_COUNT (default 2) -test.benchtime=$PLIST_COMPARE_BENCHTIME (default
# 200ms), so each benchmark has rounds × count samples a side, taken in several processes under
# the same load. Each run's event stream is kept (a side whose program has no event stream, an
# older revision, keeps its report instead: compare_runs reads both). Writes into
# $PLIST_BENCH_OUT (default bench/out/change/):
#   before.jsonl or before.txt, after.jsonl or after.txt   every round's runs, one after another
#   compare.md   compare_runs of ns/op, B/op and allocs/op, which it also prints
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
plist_install_missing
base=${1:-main}
rounds=${PLIST_COMPARE_ROUNDS:-5}
count=${PLIST_COMPARE_COUNT:-2}
bench=${PLIST_COMPARE_BENCH:-.}
benchtime=${PLIST_COMPARE_BENCHTIME:-200ms}
out=${PLIST_BENCH_OUT:-$root/bench/out/change}

scratch=$(mktemp -d /tmp/plist-compare.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
echo "== building $base in $scratch" >&2
mkdir "$scratch/src"
git -C "$root" archive "$base" | tar -x -C "$scratch/src"
cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$scratch/build" -j"$PLIST_JOBS" --target priority_queue_test >&2
echo "== building this tree" >&2
plist_build --target priority_queue_test compare_runs
declare -A program=([before]=$scratch/build/bin/priority_queue_test
  [after]=$PLIST_BUILD_DIR/bin/priority_queue_test)

mkdir -p "$out"
rm -f "$out"/before.* "$out"/after.* "$out/compare.md"
for ((round = 1; round <= rounds; ++round)); do
  sides=(before after)
  [ $((round % 2)) = 1 ] || sides=(after before)
  for side in "${sides[@]}"; do
    echo "== round $round of $rounds: $side" >&2
    PLIST_TEST_EVENTS="$scratch/run.jsonl" "${program[$side]}" -test.run=TestPQ \
      -test.bench="$bench" -test.benchmem -test.count="$count" -test.benchtime="$benchtime" \
      >"$scratch/run.txt"
    cat "$scratch/run.txt" >>"$out/$side.txt"
    # An older program ignores the variable and leaves no stream.
    if [ -s "$scratch/run.jsonl" ]; then cat "$scratch/run.jsonl" >>"$out/$side.jsonl"; fi
    rm -f "$scratch/run.jsonl"
  done
done

saved() { if [ -s "$out/$1.jsonl" ]; then echo "$out/$1.jsonl"; else echo "$out/$1.txt"; fi; }
# A side's reports are kept only when it has no stream.
[ ! -s "$out/before.jsonl" ] || rm -f "$out/before.txt"
[ ! -s "$out/after.jsonl" ] || rm -f "$out/after.txt"
{
  echo "before: $base ($(git -C "$root" rev-parse --short "$base")), after: this tree" \
    "($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . 2>/dev/null ||
      echo ', with changes not committed')); $rounds rounds of -test.count=$count" \
    "-test.benchtime=$benchtime"
  for unit in ns/op B/op allocs/op; do
    echo
    "$PLIST_BUILD_DIR/bin/compare_runs" "$(saved before)" "$(saved after)" "$unit"
  done
} >"$out/compare.md"
cat "$out/compare.md"
