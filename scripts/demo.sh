#!/usr/bin/env bash
# The main job: builds the launcher with the demo payload (win32 preset),
# checks its signature and runs the verifier (with the build record), then
# runs it under Wine in a fresh prefix of its own and shows what happened
# (scripts/try-launcher.sh with the demo payload folder): the work directory
# with its sizes and each file against the payload, the program the launcher
# started and whether it is the decompressed inner setup, the report the demo
# setup wrote when it was started, and the launcher's exit code.
#   bash scripts/demo.sh
# The Wine prefix lives in a temporary folder that is removed at the end
# (DEMO_KEEP=1 keeps it and prints where it is).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/python.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-8}"

build=$root/build/win32
# One line per stage of the build, with its time; what the tools print goes to
# a log, shown when a stage fails.
log=$build/demo-build.log
mkdir -p "$build"
: >"$log"
stage() {  # stage TITLE COMMAND...
  local title=$1 start=${EPOCHREALTIME/./} tenths
  shift
  printf '%s ... ' "$title"
  if "$@" >>"$log" 2>&1; then
    tenths=$(( (${EPOCHREALTIME/./} - start) / 100000 ))
    printf 'done in %d.%d s\n' $((tenths / 10)) $((tenths % 10))
  else
    echo "FAILED"
    tail -n 40 "$log" >&2
    echo "demo.sh: $title failed; the whole output is in $log" >&2
    exit 1
  fi
}
echo "=== Building the win32 preset (launcher with the demo payload)"
stage "configure (cmake --preset win32)" cmake --preset win32
stage "native tools: hzl, payload-check, hzl-probe, payload-make" \
  cmake --build --preset win32 --target launcher_native_tools
stage "demo payload: 25 files in build/win32/demo-payload" \
  cmake --build --preset win32 --target demo_payload
stage "launcher: payload check, resources, link, signature" \
  cmake --build --preset win32 --target launcher
launcher=$build/resources/launcher.exe
payload=$build/demo-payload
# The native tools this build used, as it lists them.
hzl=$(sed -n 's/^hzl=//p' "$build/native-tools.env")
probe=$(sed -n 's/^hzl-probe=//p' "$build/native-tools.env")
[ -x "$probe" ] || { echo "demo.sh: hzl-probe ($probe) was not built" >&2; exit 1; }
# The inner setup's stored file, as the launcher has it compiled in.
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
  --tsa-ca-file "$pki/root-ca.crt" --provenance "$launcher.intoto.jsonl" "$launcher"

# The second half is what anyone can do with a launcher of their own: run
# it in a fresh Wine prefix and look at what it did (scripts/try-launcher.sh).
echo
keep=()
[ "${DEMO_KEEP:-0}" = 1 ] && keep=(--keep)
HZL=$hzl exec bash scripts/try-launcher.sh "$launcher" --payload "$payload" "${keep[@]}"
