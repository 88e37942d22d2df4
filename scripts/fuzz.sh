#!/usr/bin/env bash
# The longer fuzz run: builds the libFuzzer targets (sanitize preset: clang,
# ASan, UBSan, coverage), generates their seed corpora and runs all targets
# in parallel, each for the given time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]      default 600
#
# Environment:
#   FUZZ_BUILD_DIR  build folder (default build/sanitize, the preset's)
#   FUZZ_WORK_DIR   corpora, crash inputs and logs (default build/fuzz-runs);
#                   the corpora are kept, so a later run goes on from them
#   FUZZ_TARGETS    the targets to run (default: all three)
#
# Prints one line per target (executions, corpus size, crashes) and exits 1
# when any target found a crash; the crashing inputs are in
# $FUZZ_WORK_DIR/<target>/artifacts. A crash worth keeping becomes a small
# file in fuzz/<target>/regressions/, which ctest then runs every time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-600}
build=${FUZZ_BUILD_DIR:-$root/build/sanitize}
work=${FUZZ_WORK_DIR:-$root/build/fuzz-runs}
targets=${FUZZ_TARGETS:-"lzh_decode decompress_file encode_roundtrip"}

echo "=== building the fuzz targets in $build"
cmake --preset sanitize -B "$build" >/dev/null
exes=(fuzz_make_seeds)
for t in $targets; do exes+=("fuzz_$t"); done
cmake --build "$build" --target "${exes[@]}" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" >/dev/null

seeds=$work/seeds
mkdir -p "$work"
"$build/fuzz/fuzz_make_seeds" "$seeds"

echo "=== fuzzing for $seconds s per target, in parallel: $targets"
pids=()
for t in $targets; do
  fuzz/run-fuzzer.sh "$build/fuzz/fuzz_$t" "$seconds" "$seeds/$t" "$work/$t" \
    -rss_limit_mb=4096 >"$work/$t.summary" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

echo "=== results"
for t in $targets; do cat "$work/$t.summary"; done
if [ $status -ne 0 ]; then
  echo "a target found a problem: see $work/<target>/artifacts and $work/<target>/log" >&2
fi
exit $status
