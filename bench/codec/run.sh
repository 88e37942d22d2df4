#!/usr/bin/env bash
# The codec benchmark: hzl beside gzip on the same corpus, in one run.
#
#   bench/codec/run.sh [BUILD_DIR]     (default: build/native)
#
# Builds hzl and decode_bench in BUILD_DIR (a configured native build),
# gathers a corpus of about 22 MB from files already on this machine (Windows
# DLLs of Wine, text under /usr/share) into BUILD_DIR/bench-codec, and
# prints: decode throughput through DecompressFile (hzl decompress) against
# gzip -d, encode throughput and size against gzip -6 / gzip -9, the --best
# mode, and the peak memory of both directions for two input sizes. Each
# time is the best of REPEAT runs (default 3). Prints figures; passes or
# fails nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/python.sh
build=${1:-build/native}
repeat=${REPEAT:-3}
cmake --build "$build" -j8 --target hzl decode_bench >/dev/null
hzl=$build/tools/hzl/hzl
work=$build/bench-codec
mkdir -p "$work"

# ---- corpus ---------------------------------------------------------------
# Sorted file lists, so every run on this machine gets the same bytes.
. bench/codec/make_part.sh
corpus=$work/corpus.bin
if [[ ! -s $corpus ]]; then
  mapfile -t dlls < <(find /usr/lib/i386-linux-gnu/wine/i386-windows -maxdepth 1 -type f -name '*.dll' | LC_ALL=C sort)
  mapfile -t texts < <(find /usr/share/perl /usr/share/doc -type f \( -name '*.pm' -o -name '*.pod' -o -name copyright -o -name '*.txt' -o -name '*.html' \) | LC_ALL=C sort)
  make_part "$work/dll.bin" 14000000 "${dlls[@]}"
  make_part "$work/text.bin" 8000000 "${texts[@]}"
  cat "$work/dll.bin" "$work/text.bin" >"$corpus"
  head -c $(($(stat -c %s "$corpus") / 4)) "$corpus" >"$work/quarter.bin"
fi
bytes=$(stat -c %s "$corpus")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1e6 }')
echo "corpus: $corpus, $bytes bytes ($mb MB: $(stat -c %s "$work/dll.bin") of Wine DLLs, $(stat -c %s "$work/text.bin") of text)"

# best_time CMD...: the best wall time of $repeat runs, in seconds.
best_time() {
  local best="" t t0 t1
  for ((i = 0; i < repeat; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
# peak_kb CMD...: peak resident memory in KB.
peak_kb() {
  /usr/bin/time -f %M -o "$work/peak.txt" "$@" >/dev/null 2>&1
  tail -1 "$work/peak.txt"
}
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.1f", b / 1e6 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# ---- gzip -----------------------------------------------------------------
gzip -6 -c "$corpus" >"$work/corpus.gz6"
gzip -9 -c "$corpus" >"$work/corpus.gz9"
t_gz6=$(best_time sh -c "gzip -6 -c '$corpus' >'$work/out.gz'")
t_gz9=$(best_time sh -c "gzip -9 -c '$corpus' >'$work/out.gz'")
t_gzd=$(best_time sh -c "gzip -d -c '$work/corpus.gz6' >'$work/out.bin'")
s_gz6=$(stat -c %s "$work/corpus.gz6")
s_gz9=$(stat -c %s "$work/corpus.gz9")

# ---- hzl ------------------------------------------------------------------
rm -f "$work/corpus.hzl" "$work/corpus.best.hzl" "$work/quarter.hzl"
t_enc=$(best_time "$hzl" compress "$corpus" "$work/corpus.hzl")
t_best=$(best_time "$hzl" compress --best "$corpus" "$work/corpus.best.hzl")
t_dec=$(best_time "$hzl" decompress "$work/corpus.hzl" "$work/out.bin")
cmp -s "$work/out.bin" "$corpus" || { echo "hzl decompress gave other bytes than the corpus"; exit 1; }
"$hzl" decompress "$work/corpus.best.hzl" "$work/out.bin"
cmp -s "$work/out.bin" "$corpus" || { echo "hzl decompress of --best gave other bytes than the corpus"; exit 1; }
s_enc=$(stat -c %s "$work/corpus.hzl")
s_best=$(stat -c %s "$work/corpus.best.hzl")
"$hzl" compress "$work/quarter.bin" "$work/quarter.hzl"
m_enc_q=$(peak_kb "$hzl" compress "$work/quarter.bin" "$work/quarter.hzl")
m_enc=$(peak_kb "$hzl" compress "$corpus" "$work/corpus.hzl")
m_best=$(peak_kb "$hzl" compress --best "$corpus" "$work/corpus.best.hzl")
m_dec_q=$(peak_kb "$hzl" decompress "$work/quarter.hzl" "$work/out.bin")
m_dec=$(peak_kb "$hzl" decompress "$work/corpus.hzl" "$work/out.bin")
m_gzd=$(peak_kb gzip -d -c "$work/corpus.gz6")

echo
printf '%-34s %12s %12s %9s   %s\n' "" "hzl" "gzip" "hzl/gzip" "target"
printf '%-34s %9s MB/s %7s MB/s %9s   %s\n' "decode (DecompressFile vs gzip -d)" "$(rate "$t_dec")" "$(rate "$t_gzd")" \
  "$(ratio "$t_gzd" "$t_dec")" ">= 0.8 x gzip -d speed"
printf '%-34s %9s MB/s %7s MB/s %9s   %s\n' "encode, default (vs gzip -6)" "$(rate "$t_enc")" "$(rate "$t_gz6")" \
  "$(ratio "$t_gz6" "$t_enc")" ">= 1.0 x gzip -6 speed"
printf '%-34s %12s %12s %9s   %s\n' "size, default (vs gzip -9)" "$s_enc" "$s_gz9" "$(ratio "$s_enc" "$s_gz9")" "<= 1.08 x gzip -9"
printf '%-34s %12s %12s %9s   %s\n' "size, --best (vs gzip -9)" "$s_best" "$s_gz9" "$(ratio "$s_best" "$s_gz9")" "<= 1.05 x gzip -9"
printf '%-34s %9s MB/s %7s MB/s %9s   %s\n' "encode, --best (vs gzip -9)" "$(rate "$t_best")" "$(rate "$t_gz9")" \
  "$(ratio "$t_gz9" "$t_best")" "(speed shown)"
printf '%-34s %12s\n' "size, gzip -6" "$s_gz6"
# What the 4096-byte window alone costs: deflate at level 9 held to a window
# of the same size (zlib, raw, 2^12 bytes), on the same corpus.
s_w12=$("$LAUNCHER_PYTHON" -c 'import sys, zlib
c = zlib.compressobj(9, zlib.DEFLATED, -12, 9)
data = open(sys.argv[1], "rb").read()
print(len(c.compress(data) + c.flush()))' "$corpus")
printf '%-34s %12s %12s %9s   %s\n' "size, deflate with a 4 KB window" "$s_w12" "$s_gz9" "$(ratio "$s_w12" "$s_gz9")" \
  "(zlib level 9, window 2^12)"
echo
echo "peak memory (KB), quarter corpus -> whole corpus (target: not growing with the input)"
printf '  hzl compress      %8s -> %8s\n' "$m_enc_q" "$m_enc"
printf '  hzl compress best %8s -> %8s (whole corpus)\n' "" "$m_best"
printf '  hzl decompress    %8s -> %8s\n' "$m_dec_q" "$m_dec"
printf '  gzip -d           %8s    %8s (whole corpus)\n' "" "$m_gzd"
echo
echo "in memory (decode_bench: the same stream, callbacks buffering like the file decompressor's):"
"$hzl" compress "$corpus" "$work/corpus.hzl"
"$build/bench/codec/decode_bench" "$corpus" "$work/corpus.hzl" 5 | tail -n 3
"$build/bench/codec/decode_bench" --stats "$corpus" "$work/corpus.hzl" 5
echo "time left for the whole decode at 0.8 x gzip -d: $(awk -v t="$t_gzd" 'BEGIN { printf "%.3f", t / 0.8 }') s" \
  "(hzl decompress took $t_dec s)"
rm -f "$work/out.bin" "$work/out.gz" "$work/peak.txt"
