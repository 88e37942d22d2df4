#!/usr/bin/env bash
# Runs the benchmarks and writes their figures into the one table of today's
# figures, in bench/README.md and in the README's Benchmarks section (between
# the "figures" markers; never edit that table by hand).
#
#   bench/figures.sh [codec] [digest] [launcher] [signing]     (default: all four)
#
# codec     bench/codec/run.sh build/native (and its Windows build under Wine)
# digest    bench/digest/run.sh, 9 rounds
# launcher  the launcher benchmark (cmake --build --preset win32 --target
#           bench_launcher; needs build/win32 configured, makes the full-size
#           payload once)
# signing   bench/signing/tsa_add.py, 15 rounds
# Each part's output is kept in build/bench-figures/PART.txt with the time,
# the commit and the load average of its run; a part not run keeps the
# figures of its last run. Prints the outputs as they come.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python.sh
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(codec digest launcher signing)
out=build/bench-figures
mkdir -p "$out"
for part in "${parts[@]}"; do
  case $part in
    codec) command=(bash bench/codec/run.sh build/native) ;;
    digest) command=(bash bench/digest/run.sh "" 9) ;;
    launcher) command=(cmake --build --preset win32 --target bench_launcher) ;;
    signing) command=("$LAUNCHER_PYTHON" bench/signing/tsa_add.py 15) ;;
    *) echo "usage: $0 [codec] [digest] [launcher] [signing]" >&2; exit 2 ;;
  esac
  echo "=== $part: ${command[*]}"
  {
    echo "run: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git describe --always --dirty), load average $(cut -d' ' -f1 /proc/loadavg) before"
    "${command[@]}"
    echo "load average after: $(cut -d' ' -f1 /proc/loadavg)"
  } 2>&1 | tee "$out/$part.txt.new"
  mv "$out/$part.txt.new" "$out/$part.txt"
done
"$LAUNCHER_PYTHON" bench/figures.py "$out" bench/README.md README.md
