#!/usr/bin/env bash
# The comparisons in one command: builds them and the test program (installing the Debian
# packages they need when missing), runs the push series in fresh processes, the other Google
# Benchmark comparisons and the test program's own benchmarks, and writes into bench/out/ (or
# $PLIST_BENCH_OUT):
#   machine.txt       the machine (processors, CPU model, memory, kernel, huge page mode, load),
#                     the date and the commit measured
#   push/*.csv        the push series: one process, one file per case, container, N and run
#   compare.csv       the other comparisons, C++ library operator new
#   counted.csv       the cases that mirror the test program, with its counting operator new,
#                     medians of five interleaved repetitions
#   program.txt       the report of the test program's -test.run=TestPQ -test.bench=.
#                     -test.benchmem -test.count=5 -test.benchtime=200ms, kept as it is for
#                     bench/compare_runs: the before or after of a later comparison
#   program.jsonl     the same run's event stream (PLIST_TEST_EVENTS), whose figures are exact;
#                     compare_runs reads it as well
#   program_time.txt  /usr/bin/time -v of that run (its peak resident set)
#   program_before.txt, program_compare.md
#                     with PLIST_BENCH_BEFORE=<an earlier program.txt or program.jsonl>: a copy
#                     of it, and compare_runs of it against this run (also at the end of
#                     table.md); bench/compare_change.sh builds and compares two revisions
#   table.md          the tables: ns per push, ratios and goals, user time, bytes per value,
#                     walk and release of the push series; ns per value and ratios to plist for
#                     the rest
#   push.png          the chart: ns per push against N, one panel per order, one line per rival
# The push series runs every case once per round, the containers of one size one after the
# other, for PLIST_BENCH_RUNS rounds (default 5); a run still pushing after
# PLIST_BENCH_CAP_SECONDS (default 10) stops and counts as over the cap, and that case is not
# run again. Each run first touches and frees PLIST_BENCH_PREFAULT bytes per value (default 128;
# 0 for none), so that none pays this virtual machine's first touch of memory by chance (see
# prefaultPerValue in compare_bench.cc). PLIST_BENCH_PUSH, a regular expression, picks the push
# cases (default all; empty for none); PLIST_BENCH_OTHERS=0 leaves out everything but the push
# series. PLIST_BENCH_COUNT and PLIST_BENCH_BENCHTIME set the test program's -test.count and
# -test.benchtime (default 5 and 200ms: BenchmarkPQ's N then stays at 10^8 or below, 1.6 GB, where
# the default 1s reaches 10^9 and 16 GB, five times over), and PLIST_BENCH_BEFORE names an
# earlier run's program.txt to compare this run's against. Arguments go to the other comparison
# programs (--benchmark_filter=map_, say).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PLIST_EXTRA_PACKAGES="libbenchmark-dev libabsl-dev gnuplot-nox time" source "$root/scripts/deps.sh"
plist_install_missing
PLIST_CMAKE_ARGS="${PLIST_CMAKE_ARGS:-} -DPLIST_BUILD_BENCH=ON" \
  plist_build --target plist_bench plist_bench_counted priority_queue_test compare_runs
bin=$PLIST_BUILD_DIR/bin
out=${PLIST_BENCH_OUT:-$root/bench/out}
runs=${PLIST_BENCH_RUNS:-5}
cap=${PLIST_BENCH_CAP_SECONDS:-10}
prefault=${PLIST_BENCH_PREFAULT:-128}
push=${PLIST_BENCH_PUSH-^push_}
others=${PLIST_BENCH_OTHERS:-1}
count=${PLIST_BENCH_COUNT:-5}
benchtime=${PLIST_BENCH_BENCHTIME:-200ms}
programFailed=0
before=${PLIST_BENCH_BEFORE:-}
if [ -n "$before" ]; then
  # Read before the folder is cleared: it may be this folder's program.txt of the last run.
  [ -r "$before" ] || { echo "PLIST_BENCH_BEFORE: cannot read $before" >&2; exit 1; }
  beforeReport=$(cat "$before")
fi
mkdir -p "$out"
rm -rf "$out"/*.dat "$out/push" "$out/compare.csv" "$out/counted.csv" "$out/program.txt" \
  "$out/program.jsonl" "$out/program_time.txt" "$out/program_before.txt" "$out/program_compare.md"
mkdir "$out/push"
[ -z "$before" ] || printf '%s\n' "$beforeReport" >"$out/program_before.txt"

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  dirty=$(git -C "$root" diff --quiet HEAD -- . 2>/dev/null || echo ' (with changes not committed)')
  echo "commit: $(git -C "$root" rev-parse --short HEAD)$dirty"
  echo "processors: $(nproc)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "kernel: $(uname -r)"
  echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "push series: $runs rounds, cap $cap s per run," \
    "$prefault bytes per value touched and freed first"
  echo "test program: -test.count=$count -test.benchtime=$benchtime"
} | tee "$out/machine.txt"

cases=()
if [ -n "$push" ]; then
  mapfile -t cases < <("$bin/plist_bench" --benchmark_list_tests --benchmark_filter="$push")
fi
declare -A overCap=()
started=$SECONDS
for ((round = 1; round <= runs && ${#cases[@]} > 0; ++round)); do
  echo "== push series, round $round of $runs: ${#cases[@]} cases, one process each" >&2
  for name in "${cases[@]}"; do
    [ -z "${overCap[$name]:-}" ] || continue
    file=$out/push/$(echo "${name%%/iterations*}" | tr / _)__$round.csv
    "$bin/plist_bench" --benchmark_filter="^$name\$" --plist_cap_seconds="$cap" \
      --plist_prefault_per_value="$prefault" --benchmark_out="$file" --benchmark_out_format=csv \
      >/dev/null
    if grep -q '"over cap' "$file"; then
      overCap[$name]=1
      echo "over cap: $name" >&2
    fi
  done
done
[ ${#cases[@]} -eq 0 ] || echo "push series: $((SECONDS - started)) s" >&2

if [ "$others" != 0 ]; then
  echo "== comparisons (C++ library operator new)" >&2
  "$bin/plist_bench" --benchmark_filter='^(mirror|map|list)_' --benchmark_out="$out/compare.csv" \
    --benchmark_out_format=csv "$@"
  echo "== the test program's cases, with its counting operator new; medians of five, interleaved" >&2
  "$bin/plist_bench_counted" --benchmark_filter='mirror|list_five' --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/counted.csv" --benchmark_out_format=csv "$@"
  echo "== the test program, -test.count=$count -test.benchtime=$benchtime" >&2
  # A failed run still leaves the tables of the rest; the script ends with status 1 after them.
  if ! PLIST_TEST_EVENTS="$out/program.jsonl" /usr/bin/time -v -o "$out/program_time.txt" \
    "$bin/priority_queue_test" -test.run=TestPQ \
    -test.bench=. -test.benchmem -test.count="$count" -test.benchtime="$benchtime" \
    >"$out/program.txt"; then
    programFailed=1
    echo "the test program failed; its report is $out/program.txt" >&2
  fi
  grep -E 'ns/op' "$out/program.txt" || true
  grep -E 'Maximum resident|Elapsed|Exit status' "$out/program_time.txt" || true
  if [ -n "$before" ] && [ "$programFailed" = 0 ]; then
    # The stream's exact figures when the earlier run has one too.
    now=$out/program.txt
    if grep -q '^{' "$out/program_before.txt" && [ -s "$out/program.jsonl" ]; then
      now=$out/program.jsonl
    fi
    "$bin/compare_runs" "$out/program_before.txt" "$now" >"$out/program_compare.md"
  fi
fi

inputs=()
for file in "$out"/push/*.csv "$out/compare.csv"; do [ -e "$file" ] && inputs+=("$file"); done
{
  [ ${#inputs[@]} -eq 0 ] || awk -v out="$out" -f "$root/bench/table.awk" "${inputs[@]}"
  [ ! -e "$out/counted.csv" ] ||
    awk -v out="$out" -v suffix="_counted_new" -f "$root/bench/table.awk" "$out/counted.csv"
  if [ -e "$out/program_compare.md" ]; then
    printf '\n#### the test program, %s against this run\n\n' "$before"
    cat "$out/program_compare.md"
  fi
} >"$out/table.md"
cat "$out/table.md"
# A panel for each order with a point, median or lower bound, in its data files.
orders=()
for order in rising falling random 16_distinct sawtooth; do
  for file in "$out/push_${order}__"*.dat; do
    if [ -s "$file" ]; then orders+=("$order"); break; fi
  done
done
if [ ${#orders[@]} -gt 0 ]; then
  # Its warnings, one for each container with no point in a panel, go to a file.
  gnuplot -e "dir='$out'; orders='${orders[*]}'" "$root/bench/chart.gp" 2>"$out/chart.log" ||
    { cat "$out/chart.log"; exit 1; }
  echo "chart: $out/push.png" >&2
fi
[ "$programFailed" = 0 ] || exit 1
