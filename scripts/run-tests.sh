#!/usr/bin/env bash
# The test command: builds every preset from scratch-safe state and runs all
# tests: native unit tests, the sanitizer build (unit tests and short fuzz
# runs), and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

status=0
for preset in native sanitize win32; do
  echo "=== preset $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== preset $preset: tests"
  if ! ctest --preset "$preset"; then
    status=1
  fi
done
exit $status
