#!/usr/bin/env bash
# The codec benchmark: hzl beside gzip on the same corpus, in one run.
#
#   bench/codec/run.sh [BUILD_DIR] [ROUNDS]     (default build/native, 5 rounds)
#
# Builds hzl and decode_bench in BUILD_DIR (a configured native build) and,
# when build/win32 is configured, decode_bench there; gathers a corpus of
# about 22 MB from files already on this machine (Wine's Windows DLLs, text
# under /usr/share) into BUILD_DIR/bench-codec (made once, kept); then
# bench/codec/run.py times gzip and hzl in turn, ROUNDS rounds, and prints
# decode and encode throughput, sizes, peak memory and decode_bench's
# in-memory figures, natively and under Wine. Prints figures; passes or fails
# nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/python.sh
build=${1:-build/native}
rounds=${2:-5}
cmake --build "$build" -j8 --target hzl decode_bench >/dev/null
work=$build/bench-codec
mkdir -p "$work"

# Sorted file lists, so every run on this machine gets the same bytes.
. bench/codec/make_part.sh
corpus=$work/corpus.bin
if [[ ! -s $corpus ]]; then
  mapfile -t dlls < <(find /usr/lib/i386-linux-gnu/wine/i386-windows -maxdepth 1 -type f -name '*.dll' | LC_ALL=C sort)
  mapfile -t texts < <(find /usr/share/perl /usr/share/doc -type f \( -name '*.pm' -o -name '*.pod' -o -name copyright -o -name '*.txt' -o -name '*.html' \) | LC_ALL=C sort)
  make_part "$work/dll.bin" 14000000 "${dlls[@]}"
  make_part "$work/text.bin" 8000000 "${texts[@]}"
  cat "$work/dll.bin" "$work/text.bin" >"$corpus"
  rm -f "$work/dll.bin" "$work/text.bin"
fi

wine_bench=()
if [ -f build/win32/CMakeCache.txt ]; then
  cmake --build build/win32 -j8 --target decode_bench >/dev/null
  scratch=$(mktemp -d)
  trap 'WINEPREFIX="$scratch/prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  bash scripts/wine-prefix.sh "$scratch"
  . scripts/wine-env.sh "$scratch"
  # The server and Wine's services start here, not under run.py, whose
  # pipes they would otherwise hold open.
  wineserver -p >/dev/null 2>&1 </dev/null || true
  timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  wine_bench=(--wine-decode-bench build/win32/bench/codec/decode_bench.exe)
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$LAUNCHER_PYTHON" bench/codec/run.py --hzl "$build/tools/hzl/hzl" \
  --decode-bench "$build/bench/codec/decode_bench" "${wine_bench[@]}" --rounds "$rounds" --work "$work" "$corpus"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
