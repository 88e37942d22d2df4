#!/usr/bin/env bash
# The decoder against an earlier one, alternating within one run: natively
# and in the 32-bit Windows build under Wine. Prints figures; passes or fails
# nothing.
#
#   bench/codec/compare.sh BASE [ROUNDS]
#
# BASE is the commit whose decoder to compare with (e.g. the one before a
# change to lzh/). Its lzh/ and host/ are taken with `git archive` into a
# temporary folder (nothing in the repository changes); this tree's
# bench/codec/decode_bench.cpp is built against them and against this tree's
# own, with the same compiler and flags as the presets (native: g++ -O3, the
# Release flags; Windows: i686-w64-mingw32-g++-posix -Os, MinSizeRel,
# static). The corpus: Wine's 32-bit Windows DLLs and the x86-64 programs
# in /usr/bin (executables), text from /usr/share, and incompressible bytes (one literal per byte: the
# most symbols per byte, so a tree rebuild every 16 KB or so); streams made
# by this tree's hzl (build/native, built if needed). bench/codec/compare.py
# runs the two programs in turn, ROUNDS rounds (default 11) in shuffled order.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/python.sh
root=$PWD
if [ $# -lt 1 ]; then
  echo "usage: $0 BASE [ROUNDS]" >&2
  exit 2
fi
base=$1
rounds=${2:-11}
build=$root/build/native
cmake --build "$build" --target hzl >/dev/null
hzl=$build/tools/hzl/hzl

work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/base" "$work/corpus"
git archive "$base" lzh host | tar -x -C "$work/base"

sources=(bench/codec/decode_bench.cpp lzh/lzh_decode.cpp host/exceptions.cpp)
build_pair() {  # build_pair SUFFIX COMPILER FLAGS...
  local suffix=$1 compiler=$2
  shift 2
  (cd "$work/base" && "$compiler" -std=c++17 "$@" -I. "$root/bench/codec/decode_bench.cpp" lzh/lzh_decode.cpp \
    host/exceptions.cpp -o "$work/old$suffix")
  "$compiler" -std=c++17 "$@" -I. "${sources[@]}" -o "$work/new$suffix"
}
build_pair "" g++ -O3 -DNDEBUG
build_pair .exe i686-w64-mingw32-g++-posix -Os -DNDEBUG -static

. bench/codec/make_part.sh
c=$work/corpus
mapfile -t dll32 < <(find /usr/lib/i386-linux-gnu/wine/i386-windows -maxdepth 1 -type f -name '*.dll' | LC_ALL=C sort)
mapfile -t elf < <(find /usr/bin -maxdepth 1 -type f -size +100k | LC_ALL=C sort)
mapfile -t texts < <(find /usr/share/perl /usr/share/doc -type f \( -name '*.pm' -o -name '*.pod' -o -name copyright -o -name '*.txt' -o -name '*.html' \) | LC_ALL=C sort)
make_part "$c/dll32.bin" 4000000 "${dll32[@]}"
make_part "$c/elf64.bin" 4000000 "${elf[@]}"
make_part "$c/text.bin" 3000000 "${texts[@]}"
"$LAUNCHER_PYTHON" -c 'import random, sys; r = random.Random(18); open(sys.argv[1], "wb").write(r.randbytes(1000000))' "$c/random.bin"
streams=()
for name in dll32 elf64 text random; do
  "$hzl" compress "$c/$name.bin" "$c/$name.hzl"
  echo "$name: $(stat -c %s "$c/$name.bin") bytes, stream $(stat -c %s "$c/$name.hzl")"
  streams+=("$name=$c/$name.bin:$c/$name.hzl")
done

echo
echo "=== native (g++ -O3)"
"$LAUNCHER_PYTHON" bench/codec/compare.py --old "$work/old" --new "$work/new" --rounds "$rounds" "${streams[@]}"
echo
echo "=== 32-bit Windows build under Wine (i686-w64-mingw32 -Os)"
. scripts/wine-env.sh "$work/wine"
mkdir -p "$HOME"
wineserver -p >/dev/null 2>&1 </dev/null || true
timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
"$LAUNCHER_PYTHON" bench/codec/compare.py --runner wine --old "$work/old.exe" --new "$work/new.exe" --rounds "$rounds" "${streams[@]}"
