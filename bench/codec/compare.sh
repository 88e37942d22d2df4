#!/usr/bin/env bash
# The codec of this tree against the one of an earlier commit, in turn within
# one run: the decoder natively and in the 32-bit Windows build under Wine,
# the encoder natively. Prints figures; passes or fails nothing.
#
#   bench/codec/compare.sh BASE [ROUNDS]        (default 11 rounds)
#
# BASE is any commit. Its tree is taken with `git archive` into
# build/compare/src-<commit> (nothing in the repository changes) and built
# with its own CMake presets, native and win32, as is this tree;
# compare-targets.cmake adds the benchmark programs of this folder
# (decode_bench.cpp, encode_bench.cpp: public entry points only) to both,
# so each side's decoder is built exactly as its own tree builds it. The
# builds stay in build/compare and are reused. The inputs: Wine's 32-bit
# Windows DLLs and the x86-64 programs of /usr/bin (executables), text from
# /usr/share, 1 MB of incompressible bytes (one literal per byte: the most
# symbols per byte, a tree rebuild every 16 KB or so), and the full-size
# demo Setup.ex_ when the launcher benchmark has made it
# (build/win32/bench/launcher/payload-full); streams made by this tree's hzl
# (build/native, built if needed). compare.py runs the two programs in turn,
# ROUNDS rounds in shuffled order, DecompressFile into a fresh folder on
# /dev/shm (a memory file system: no disk in the figures) after `sync`.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/python.sh
root=$PWD
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BASE [ROUNDS]" >&2
  exit 2
fi
base=$(git rev-parse --short "$1^{commit}")
rounds=${2:-11}
out=$root/build/compare
mkdir -p "$out"

build=$root/build/native
cmake --build "$build" --target hzl >/dev/null
hzl=$build/tools/hzl/hzl

# One side, one preset: configures SOURCE into DIR with the benchmark
# programs added and builds them.
build_side() {  # build_side SOURCE DIR PRESET TARGET...
  local source=$1 dir=$2 preset=$3
  shift 3
  cmake -S "$source" -B "$dir" --preset "$preset" \
    -DCMAKE_PROJECT_INCLUDE="$root/bench/codec/compare-targets.cmake" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; exit 1; }
  cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" --target "$@" >"$dir.build.log" 2>&1 ||
    { tail -40 "$dir.build.log" >&2; exit 1; }
}
base_src=$out/src-$base
if [ ! -f "$base_src/CMakeLists.txt" ]; then
  rm -rf "$base_src"
  mkdir -p "$base_src"
  git archive "$base" | tar -x -C "$base_src"
fi
echo "building $base and this tree (logs in $out) ..."
build_side "$base_src" "$out/$base-native" native compare_decode_bench compare_encode_bench
build_side "$root" "$out/this-native" native compare_decode_bench compare_encode_bench
build_side "$base_src" "$out/$base-win32" win32 compare_decode_bench
build_side "$root" "$out/this-win32" win32 compare_decode_bench

work=$(mktemp -d)
shm=$(mktemp -d -p /dev/shm codec-compare.XXXXXX)
trap 'WINEPREFIX="$work/wine/prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work" "$shm"' EXIT
. bench/codec/make_part.sh
c=$work/corpus
mkdir -p "$c"
mapfile -t dll32 < <(find /usr/lib/i386-linux-gnu/wine/i386-windows -maxdepth 1 -type f -name '*.dll' | LC_ALL=C sort)
mapfile -t elf < <(find /usr/bin -maxdepth 1 -type f -size +100k | LC_ALL=C sort)
mapfile -t texts < <(find /usr/share/perl /usr/share/doc -type f \( -name '*.pm' -o -name '*.pod' -o -name copyright -o -name '*.txt' -o -name '*.html' \) | LC_ALL=C sort)
make_part "$c/dll32.bin" 4000000 "${dll32[@]}"
make_part "$c/elf64.bin" 4000000 "${elf[@]}"
make_part "$c/text.bin" 3000000 "${texts[@]}"
"$LAUNCHER_PYTHON" -c 'import random, sys; r = random.Random(18); open(sys.argv[1], "wb").write(r.randbytes(1000000))' "$c/random.bin"
decode_inputs=()
encode_inputs=()
for name in dll32 elf64 text random; do
  "$hzl" compress "$c/$name.bin" "$c/$name.hzl"
  echo "$name: $(stat -c %s "$c/$name.bin") bytes, stream $(stat -c %s "$c/$name.hzl")"
  decode_inputs+=("$name=$c/$name.bin:$c/$name.hzl")
  encode_inputs+=("$name=$c/$name.bin")
done
setup=$root/build/win32/bench/launcher/payload-full/Setup.ex_
if [ -s "$setup" ]; then
  cp "$setup" "$c/setup.hzl"
  "$hzl" decompress "$c/setup.hzl" "$c/setup.bin"
  echo "setup: $(stat -c %s "$c/setup.bin") bytes, the full-size demo Setup.ex_ ($(stat -c %s "$c/setup.hzl") bytes)"
  decode_inputs+=("setup=$c/setup.bin:$c/setup.hzl")
fi
load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo
echo "=== decoder, native (old: $base, new: this tree)"
load
"$LAUNCHER_PYTHON" bench/codec/compare.py --rounds "$rounds" --work-parent "$shm" \
  --old "$out/$base-native/compare_decode_bench" --new "$out/this-native/compare_decode_bench" \
  "${decode_inputs[@]}"
load
echo
echo "=== decoder, 32-bit Windows build under Wine (old: $base, new: this tree)"
bash scripts/wine-prefix.sh "$work/wine"
. scripts/wine-env.sh "$work/wine"
wineserver -p >/dev/null 2>&1 </dev/null || true
timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
load
"$LAUNCHER_PYTHON" bench/codec/compare.py --rounds "$rounds" --work-parent "$shm" --runner wine --windows-paths \
  --old "$out/$base-win32/compare_decode_bench.exe" --new "$out/this-win32/compare_decode_bench.exe" \
  "${decode_inputs[@]}"
load
echo
echo "=== encoder, native (old: $base, new: this tree)"
load
"$LAUNCHER_PYTHON" bench/codec/compare.py --rounds "$(((rounds + 1) / 2))" --repeats 1 \
  --old "$out/$base-native/compare_encode_bench" --new "$out/this-native/compare_encode_bench" \
  "${encode_inputs[@]}"
load
