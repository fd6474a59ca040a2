#!/usr/bin/env bash
# The comparisons in one command: builds them and the test program (installing the Debian
# packages they need when missing), runs the Google Benchmark comparisons and the test program's
# own benchmarks side by side, and writes into bench/out/ (or $PLIST_BENCH_OUT):
#   machine.txt       the machine: processors, CPU model, memory, kernel, huge page mode
#   compare.csv       the comparisons, C++ library operator new
#   counted.csv       the cases that mirror the test program, with its counting operator new,
#                     medians of five interleaved repetitions
#   program.txt       the test program's -test.run=TestPQ -test.bench=. -test.benchmem report,
#                     and /usr/bin/time -v of that run (its peak resident set)
#   table.md          ns per value and ratios to plist, per case
#   push.png          the chart: ns per value against N, one line per container
# Arguments go to both comparison programs (--benchmark_filter=push_rising, say).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PLIST_EXTRA_PACKAGES="libbenchmark-dev gnuplot-nox time" source "$root/scripts/deps.sh"
plist_install_missing
PLIST_CMAKE_ARGS="${PLIST_CMAKE_ARGS:-} -DPLIST_BUILD_BENCH=ON" \
  plist_build --target plist_bench plist_bench_counted priority_queue_test
bin=$PLIST_BUILD_DIR/bin
out=${PLIST_BENCH_OUT:-$root/bench/out}
mkdir -p "$out"
rm -f "$out"/*.dat

{
  echo "processors: $(nproc)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "kernel: $(uname -r)"
  echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
} | tee "$out/machine.txt"

echo "== comparisons (C++ library operator new)" >&2
"$bin/plist_bench" --benchmark_out="$out/compare.csv" --benchmark_out_format=csv "$@"
echo "== the test program's cases, with its counting operator new; medians of five, interleaved" >&2
"$bin/plist_bench_counted" --benchmark_filter='mirror|list_five' --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/counted.csv" --benchmark_out_format=csv "$@"
echo "== the test program" >&2
/usr/bin/time -v "$bin/priority_queue_test" -test.run=TestPQ -test.bench=. -test.benchmem \
  >"$out/program.txt" 2>&1 || { cat "$out/program.txt"; exit 1; }
grep -E 'ns/op|Maximum resident|Elapsed' "$out/program.txt"

{
  awk -v out="$out" -f "$root/bench/table.awk" "$out/compare.csv"
  awk -v out="$out" -v suffix="_counted_new" -f "$root/bench/table.awk" "$out/counted.csv"
} >"$out/table.md"
cat "$out/table.md"
if ls "$out"/push_*.dat >/dev/null 2>&1; then
  gnuplot -e "dir='$out'" "$root/bench/chart.gp"
  echo "chart: $out/push.png" >&2
fi
