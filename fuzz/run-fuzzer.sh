#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time and prints what it did.
#
#   fuzz/run-fuzzer.sh FUZZER SECONDS SEED_DIR WORK_DIR [libFuzzer options...]
#
# Options in fuzz/<target>/options (one line, e.g. -max_len=8192) come first;
# options given here follow them. WORK_DIR/corpus keeps the inputs the fuzzer found (it grows from run to
# run), WORK_DIR/artifacts the inputs that crashed, WORK_DIR/log the full
# output. Prints one summary line:
#   <target>: <N> executions in <S> s, corpus <C> inputs, <K> crashes
# and fails when the fuzzer found a crash, a leak or a timeout.
set -uo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 FUZZER SECONDS SEED_DIR WORK_DIR [libFuzzer options...]" >&2
  exit 2
fi
fuzzer=$1 seconds=$2 seeds=$3 work=$4
shift 4
name=$(basename "$fuzzer")
options=()
options_file="$(dirname "$0")/${name#fuzz_}/options"
[ -f "$options_file" ] && read -r -a options <"$options_file"

mkdir -p "$work/corpus" "$work/artifacts"
seed_args=()
[ -d "$seeds" ] && seed_args=("$seeds")

"$fuzzer" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "${options[@]}" "$@" "$work/corpus" "${seed_args[@]}" \
  >"$work/log" 2>&1
status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
corpus=$(find "$work/corpus" -type f | wc -l)
crashes=$(find "$work/artifacts" -type f | wc -l)
echo "$name: ${executions:-?} executions in $seconds s, corpus $corpus inputs, $crashes crashes"
if [ $status -ne 0 ]; then
  echo "$name: fuzzer exited with $status; the end of $work/log:" >&2
  tail -n 40 "$work/log" >&2
fi
exit $status
