#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang) and runs one of them, or all, for a time.
#
#   fuzz/run.sh TARGET SECONDS      e.g. fuzz/run.sh duration 60
#   fuzz/run.sh all SECONDS         every target in turn, SECONDS each
#   fuzz/run.sh list                the targets
#
# Each target starts from its committed seeds in fuzz/corpus/TARGET/ and adds what it finds to
# build-fuzz/corpus/TARGET/, so the committed corpus only changes by hand. A failing input is
# written to build-fuzz/artifacts/ and the script fails. PLIST_FUZZ_JOBS runs that many targets
# at once for "all" (default 1); PLIST_FUZZ_BUILD_DIR moves the build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=(options duration processor_list pattern quote text_form)

usage() {
  echo "usage: fuzz/run.sh TARGET|all SECONDS   (targets: ${targets[*]})" >&2
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
[ $# -eq 2 ] || usage
target=$1
seconds=$2
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage
if [ "$target" = all ]; then
  selected=("${targets[@]}")
else
  [[ " ${targets[*]} " == *" $target "* ]] || usage
  selected=("$target")
fi

PLIST_EXTRA_PACKAGES="${PLIST_EXTRA_PACKAGES:-} clang-14 libclang-rt-14-dev"
source "$root/scripts/deps.sh"
plist_install_missing
build=${PLIST_FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DPLIST_FUZZ=ON -DPLIST_BUILD_TESTS=OFF ${PLIST_CMAKE_ARGS:-} >&2
cmake --build "$build" --target fuzzers -j"$PLIST_JOBS" >&2
mkdir -p "$build/artifacts"

# Runs one target; its last lines and the executions it made go to standard output.
run_one() {
  local name=$1 log="$build/logs/$1.log"
  mkdir -p "$build/corpus/$name" "$build/logs"
  local status=0
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/${name}-" \
    "$build/corpus/$name" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    echo "$name: FAILED (status $status) after ${runs:-?} executions; log: $log"
    grep -E "property does not hold|ERROR|SUMMARY|Test unit written" "$log" | head -5
    return 1
  fi
  echo "$name: ${runs:-?} executions in ${seconds}s, $(ls "$build/corpus/$name" | wc -l) inputs in its working corpus"
}

jobs=${PLIST_FUZZ_JOBS:-1}
failed=0
pids=()
names=()
for name in "${selected[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
