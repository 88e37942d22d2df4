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
