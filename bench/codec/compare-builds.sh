#!/usr/bin/env bash
# hzl decompress of two builds, alternating, on the codec benchmark's corpus:
#
#   bench/codec/compare-builds.sh BUILD_A BUILD_B [ROUNDS]     (default 15 rounds)
#
# BUILD_A and BUILD_B are native builds (each with tools/hzl/hzl built), for
# instance this tree and an export of an earlier commit built with
# `cmake --preset native`. The corpus is the one bench/codec/run.sh gathers
# into BUILD_A/bench-codec (made here with BUILD_A's hzl when it is missing),
# compressed once with BUILD_A's hzl. Each round runs both builds once, in
# the order A B or B A by turns; every run starts after `sync` with its
# output removed, and its output is compared with the corpus. Prints the
# fastest and the median of each build, and the median of each round's own
# difference B - A. Prints figures; passes or fails nothing.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: compare-builds.sh BUILD_A BUILD_B [ROUNDS]" >&2; exit 2; }
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${3:-15}
cd "$(dirname "$0")/../.."
hzl_a=$a/tools/hzl/hzl
hzl_b=$b/tools/hzl/hzl
for tool in "$hzl_a" "$hzl_b"; do
  [ -x "$tool" ] || { echo "compare-builds.sh: $tool is not built" >&2; exit 1; }
done
work=$a/bench-codec
corpus=$work/corpus.bin
if [ ! -s "$corpus" ]; then
  echo "making the corpus with bench/codec/run.sh $a ..."
  REPEAT=1 bash bench/codec/run.sh "$a" >/dev/null
fi
compressed=$work/compare.hzl
"$hzl_a" compress "$corpus" "$compressed"
bytes=$(stat -c %s "$corpus")
out=$work/compare-out
echo "corpus: $corpus, $bytes bytes; compressed by A to $(stat -c %s "$compressed") bytes"
echo "A: $hzl_a"
echo "B: $hzl_b"

# One timed run: milliseconds of `hzl decompress`, the output checked.
run_once() {
  local hzl=$1 t0 t1
  rm -rf "$out"
  mkdir -p "$out"
  sync
  t0=$(date +%s%N)
  "$hzl" decompress "$compressed" "$out/corpus.bin"
  t1=$(date +%s%N)
  cmp -s "$out/corpus.bin" "$corpus" || { echo "compare-builds.sh: $hzl gave other bytes" >&2; exit 1; }
  echo $(((t1 - t0) / 1000))
}

run_once "$hzl_a" >/dev/null  # warm both once, untimed
run_once "$hzl_b" >/dev/null
times_a=()
times_b=()
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then
    ta=$(run_once "$hzl_a"); tb=$(run_once "$hzl_b")
  else
    tb=$(run_once "$hzl_b"); ta=$(run_once "$hzl_a")
  fi
  times_a+=("$ta")
  times_b+=("$tb")
done
rm -rf "$out"

python3 - "$bytes" "${times_a[*]}" "${times_b[*]}" <<'PY'
import statistics, sys
size = int(sys.argv[1])
a = [int(t) / 1000.0 for t in sys.argv[2].split()]
b = [int(t) / 1000.0 for t in sys.argv[3].split()]
def line(name, ms):
    print("  %s  fastest %7.1f ms (%6.1f MB/s)   median %7.1f ms (%6.1f MB/s)"
          % (name, min(ms), size / 1e3 / min(ms), statistics.median(ms), size / 1e3 / statistics.median(ms)))
print("hzl decompress, %d rounds, A and B alternating:" % len(a))
line("A", a)
line("B", b)
diffs = [y - x for x, y in zip(a, b)]
print("  B - A: fastest %+.1f ms, median %+.1f ms, median of each round's own difference %+.1f ms"
      " (B/A: fastest %.3f, median %.3f)"
      % (min(b) - min(a), statistics.median(b) - statistics.median(a), statistics.median(diffs),
         min(b) / min(a), statistics.median(b) / statistics.median(a)))
PY
