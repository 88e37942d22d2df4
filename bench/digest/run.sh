#!/usr/bin/env bash
# The digest benchmark: MB/s of both SHA-256 engines beside sha256sum on the
# same file, natively, and the engines of the 32-bit Windows build under Wine
# when that build is there:
#
#   bench/digest/run.sh [FILE] [ROUNDS]
#
# Without FILE it makes one of 256 MiB (random bytes, made once) in
# build/native/bench-digest. Builds sha256_bench in build/native (configured
# with `cmake --preset native`) and, when build/win32 is configured, there.
# Prints figures; passes or fails nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
file=${1:-}
rounds=${2:-9}
cmake --build build/native -j8 --target sha256_bench >/dev/null
if [ -z "$file" ]; then
  mkdir -p build/native/bench-digest
  file=build/native/bench-digest/random-256MiB.bin
  [ -s "$file" ] || head -c $((256 * 1024 * 1024)) /dev/urandom >"$file"
fi
echo "=== native ($(uname -m))"
build/native/bench/digest/sha256_bench "$file" "$rounds"
if [ -f build/win32/CMakeCache.txt ]; then
  cmake --build build/win32 -j8 --target sha256_bench >/dev/null
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/sha256-bench.XXXXXX")
  trap 'WINEPREFIX="$scratch/prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  bash scripts/wine-prefix.sh "$scratch"
  . scripts/wine-env.sh "$scratch"
  echo
  echo "=== 32-bit Windows build under Wine"
  timeout -k 5 600 wine build/win32/bench/digest/sha256_bench.exe "$file" "$rounds" </dev/null
fi
