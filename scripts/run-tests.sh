#!/usr/bin/env bash
# The test command: builds every preset from scratch-safe state and runs all
# tests: native unit tests, the sanitizer build (unit tests and short fuzz
# runs), and the Windows build under Wine. Ends with one line of totals over
# the three presets: "N passed, N failed" and ", N skipped" when any were.
# Builds and tests run with a TMPDIR of their own, which must be empty at the
# end: whatever a test (or a Wine server it started) left there is named,
# and the run fails.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/python.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/run-tests.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
results=$scratch/results
mkdir "$results" "$scratch/tmp"
# As /tmp is: tests that run a tool as another user reach their folders.
chmod 755 "$scratch" && chmod 1777 "$scratch/tmp"
export TMPDIR=$scratch/tmp

started=$SECONDS
status=0
unbuilt=()
for preset in native sanitize win32; do
  echo "=== preset $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    echo "=== preset $preset: the build failed; its tests did not run"
    unbuilt+=("$preset")
    status=1
    continue
  fi
  echo "=== preset $preset: tests"
  if ! ctest --preset "$preset" --output-junit "$results/$preset.xml"; then
    status=1
  fi
done

left=$(cd "$TMPDIR" && find . -mindepth 1 -maxdepth 3 | sed 's|^\./||' | sort)
if [ -n "$left" ]; then
  echo "=== left behind in TMPDIR by the builds and tests (and removed now):"
  printf '%s\n' "$left" | sed 's/^/  /'
  status=1
fi

echo "=== the builds and tests took $((SECONDS - started)) s"

# The totals, from ctest's JUnit reports: a skipped test is neither passed
# nor failed; a preset that did not build is named above the line.
"$LAUNCHER_PYTHON" - "$results" "${unbuilt[@]}" <<'PY'
import glob, os, sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for report in sorted(glob.glob(os.path.join(sys.argv[1], "*.xml"))):
    suite = ET.parse(report).getroot()
    tests, failures = int(suite.get("tests", 0)), int(suite.get("failures", 0))
    skips = int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
    print("=== preset %s: %d passed, %d failed%s" % (os.path.basename(report)[:-4], tests - failures - skips, failures,
                                                   ", %d skipped" % skips if skips else ""))
    passed, failed, skipped = passed + tests - failures - skips, failed + failures, skipped + skips
for preset in sys.argv[2:]:
    print("=== preset %s: not built, no tests run" % preset)
print("%d passed, %d failed%s" % (passed, failed, ", %d skipped" % skipped if skipped else ""))
PY
exit $status
