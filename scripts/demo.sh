#!/usr/bin/env bash
# The main job: builds the launcher with the demo payload (win32 preset),
# runs it under Wine in a fresh prefix of its own, and shows what happened:
# the work directory with its sizes, whether "Setup.exe" is the decompressed
# inner setup, the report the demo setup wrote when it was started, and the
# launcher's exit code.
#   bash scripts/demo.sh
# Everything it runs lives in a temporary folder that is removed at the end
# (DEMO_KEEP=1 keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/python.sh
# A virtual display for the whole run, so that it outlives every Wine process.
if [ -z "${DEMO_HAS_DISPLAY:-}" ]; then
  DEMO_HAS_DISPLAY=1 exec bash scripts/with-xvfb.sh bash scripts/demo.sh "$@"
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-8}"

echo "=== Building the win32 preset (launcher with the demo payload)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target launcher >/dev/null
build=$root/build/win32
launcher=$build/resources/launcher.exe
payload=$build/demo-payload
# The native tools this build used, as it lists them.
hzl=$(sed -n 's/^hzl=//p' "$build/native-tools.env")
probe=$(sed -n 's/^hzl-probe=//p' "$build/native-tools.env")
[ -x "$probe" ] || { echo "demo.sh: hzl-probe ($probe) was not built" >&2; exit 1; }
# The work directory's name and the inner setup's stored file, as the
# launcher has them compiled in.
work_name=$("$probe" --work-dir-name)
setup_file=$("$probe" --json --manifest |
  "$LAUNCHER_PYTHON" -c 'import json, sys; print(next(r["file"] for r in json.load(sys.stdin) if r["setup"]))')
for file in "$launcher" "$hzl" "$payload/$setup_file"; do
  [ -e "$file" ] || { echo "demo.sh: $file was not built" >&2; exit 1; }
done
echo "launcher: $launcher ($(stat -c %s "$launcher") bytes)"

# The build signed the launcher with a throw-away certificate and a local
# time-stamp authority made in the build folder; check it as a release
# engineer would before shipping.
pki=$build/signing-test-pki
echo
echo "=== Signature: osslsigncode verify"
if osslsigncode verify -CAfile "$pki/root-ca.crt" -TSA-CAfile "$pki/root-ca.crt" \
     -in "$launcher" >"$build/demo-osslsigncode.log" 2>&1; then
  grep -E '^(Message digest algorithm  :|Timestamp Server Signature verification|Signature verification:|Number of verified signatures|Succeeded)' \
    "$build/demo-osslsigncode.log" || true
else
  cat "$build/demo-osslsigncode.log"
  echo "demo.sh: the signature does not verify" >&2
  exit 1
fi
echo
echo "=== Verifier: tools/verify/verify_launcher.py"
"$LAUNCHER_PYTHON" tools/verify/verify_launcher.py --ca-file "$pki/root-ca.crt" \
  --tsa-ca-file "$pki/root-ca.crt" "$launcher"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/launcher-demo.XXXXXX")
cleanup() {
  WINEPREFIX="$scratch/prefix" timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
  if [ "${DEMO_KEEP:-0}" = 1 ]; then
    echo "kept: $scratch"
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

echo "=== Making a fresh Wine prefix in $scratch"
bash scripts/wine-prefix.sh "$scratch"
. scripts/wine-env.sh "$scratch"

echo "=== Running the launcher under Wine"
temp_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp | grep -v /Public/ | head -n 1)
work="$temp_dir/$work_name"
report="$work/DemoSetup-Report.txt"
set +e
timeout -k 5 120 wine "$launcher" </dev/null
rc=$?
set -e
echo "launcher exit code: $rc"
# The launcher does not wait for the setup it starts; wait for its report.
for _ in $(seq 1 300); do
  [ -f "$report" ] && break
  sleep 0.1
done

echo
echo "=== Work directory: C:\\users\\$(basename "$(dirname "$temp_dir")")\\Temp\\$(basename "$work")"
if [ ! -d "$work" ]; then
  echo "(not there)"
  exit 1
fi
printf '%-22s %10s  %s\n' "file" "bytes" "compared with the payload file packed into the launcher"
status=0
for path in "$work"/*; do
  name=$(basename "$path")
  size=$(stat -c %s "$path")
  if [ -f "$payload/$name" ]; then
    if cmp -s "$path" "$payload/$name"; then verdict="identical"; else verdict="DIFFERENT"; status=1; fi
  else
    verdict="(not a payload file)"
  fi
  printf '%-22s %10s  %s\n' "$name" "$size" "$verdict"
done
count=$(find "$payload" -maxdepth 1 -type f | wc -l)
echo "payload files packed: $count"

echo
echo "=== Setup.exe against \`hzl decompress $setup_file\`"
if [ -f "$work/Setup.exe" ]; then
  "$hzl" decompress "$work/$setup_file" "$scratch/Setup.expected.exe" >/dev/null
  if cmp "$work/Setup.exe" "$scratch/Setup.expected.exe"; then
    echo "identical ($(stat -c %s "$work/Setup.exe") bytes, from $(stat -c %s "$work/$setup_file") stored)"
  else
    status=1
  fi
else
  echo "no Setup.exe"
  status=1
fi

echo
echo "=== Report of the demo setup (DemoSetup-Report.txt)"
if [ -f "$report" ]; then
  tr -d '\r' <"$report"
else
  echo "(none: the inner setup did not run)"
  status=1
fi

echo
echo "=== Launcher exit code: $rc"
[ "$rc" -eq 0 ] || status=1
exit $status
