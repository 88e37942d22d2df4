#!/usr/bin/env bash
# Signs an executable with Authenticode (SHA-256, one signer, RFC 3161 time
# stamp) and checks the result before it takes the executable's place.
#
#   sign-launcher.sh --in FILE [--out FILE] --cert CERT --key KEY
#                    (--tsa-url URL | --tsa-certs CHAIN --tsa-key KEY)
#                    [--ca-file FILE] [--tsa-ca-file FILE]
#                    [--remove-on-failure FILE]
#
# --cert      the signer's certificate, optionally followed by its chain (PEM)
# --key       the signer's key; when it is encrypted, its password is read from
#             the environment variable LAUNCHER_SIGN_KEY_PASSWORD at this moment
#             and handed to osslsigncode on its standard input, so it appears on
#             no command line, in no file and in no output
# --tsa-url   a time-stamping service (a release build)
# --tsa-certs, --tsa-key   a local time-stamp authority that osslsigncode runs
#             itself (demo and test builds, no network)
# --ca-file, --tsa-ca-file trust anchors: when given, the signed file must pass
#             `osslsigncode verify` against them
# --remove-on-failure  a file to delete when anything fails, so that a build
#             that stops here leaves no unsigned executable under the name of
#             the signed one (usually the same as --in); may be repeated
#
# Without --out the file is signed in place. The signed file is made beside
# the output and renamed over it only after every check has passed: the
# signature must be the last thing in the file (security directory start +
# size = file size) and the header checksum must be right for the signed file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
layout_check=$here/../tools/verify/pe_layout.py
python=$(bash "$here/python.sh")

in= out= cert= key= tsa_url= tsa_certs= tsa_key= ca_file= tsa_ca_file=
remove_on_failure=()
usage() { sed -n "2,28s/^# \\{0,1\\}//p" "$0" >&2; exit "${1:-2}"; }
while [ $# -gt 0 ]; do
  case $1 in -h|--help) usage 0 ;; esac
  [ $# -ge 2 ] || usage
  case $1 in
    --in) in=$2 ;;
    --out) out=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --tsa-url) tsa_url=$2 ;;
    --tsa-certs) tsa_certs=$2 ;;
    --tsa-key) tsa_key=$2 ;;
    --ca-file) ca_file=$2 ;;
    --tsa-ca-file) tsa_ca_file=$2 ;;
    --remove-on-failure) remove_on_failure+=("$2") ;;
    *) echo "sign-launcher: unknown argument $1" >&2; usage ;;
  esac
  shift 2
done
[ -n "$in" ] && [ -n "$cert" ] && [ -n "$key" ] || usage
[ -n "$out" ] || out=$in
if [ -n "$tsa_url" ] && [ -n "$tsa_certs$tsa_key" ]; then
  echo "sign-launcher: give either --tsa-url or --tsa-certs/--tsa-key, not both" >&2; exit 2
fi
if [ -z "$tsa_url" ] && { [ -z "$tsa_certs" ] || [ -z "$tsa_key" ]; }; then
  echo "sign-launcher: a time stamp is required: give --tsa-url, or --tsa-certs and --tsa-key" >&2; exit 2
fi

signed=$out.signing
fail() {
  echo "sign-launcher: $*" >&2
  rm -f "$signed"
  for file in ${remove_on_failure[@]+"${remove_on_failure[@]}"}; do
    rm -f "$file"
    echo "sign-launcher: removed $file" >&2
  done
  exit 1
}

out_dir=$(dirname -- "$out")
[ -d "$out_dir" ] || fail "cannot write $out: the folder $out_dir does not exist"

for file in "$in" "$cert" "$key" ${tsa_certs:+"$tsa_certs"} ${tsa_key:+"$tsa_key"} \
            ${ca_file:+"$ca_file"} ${tsa_ca_file:+"$tsa_ca_file"}; do
  [ -r "$file" ] || fail "cannot read $file"
done

# The key is opened once before signing, so that a missing or wrong password
# ends in one line that names the setting instead of OpenSSL's error stack.
# openssl reads the password from the environment itself (env:), never from
# a command line; nothing it prints is shown.
if [ -n "${LAUNCHER_SIGN_KEY_PASSWORD+set}" ]; then
  openssl pkey -in "$key" -passin env:LAUNCHER_SIGN_KEY_PASSWORD -noout </dev/null >/dev/null 2>&1 ||
    fail "LAUNCHER_SIGN_KEY_PASSWORD does not open the key $key: wrong password (or not a private key)"
else
  openssl pkey -in "$key" -passin pass: -noout </dev/null >/dev/null 2>&1 ||
    fail "the key $key needs a password: set LAUNCHER_SIGN_KEY_PASSWORD in the environment of the build (or it is not a private key)"
fi

args=(sign -certs "$cert" -key "$key" -h sha256)
if [ -n "$tsa_url" ]; then
  args+=(-ts "$tsa_url")
else
  args+=(-TSA-certs "$tsa_certs" -TSA-key "$tsa_key")
fi
if [ -n "${LAUNCHER_SIGN_KEY_PASSWORD+set}" ]; then
  args+=(-readpass -)
fi
args+=(-in "$in" -out "$signed")

rm -f "$signed"  # osslsigncode refuses to overwrite its output
log=$(mktemp "${TMPDIR:-/tmp}/sign-launcher.XXXXXX")
trap 'rm -f "$log"' EXIT
if [ -n "${LAUNCHER_SIGN_KEY_PASSWORD+set}" ]; then
  printf '%s' "$LAUNCHER_SIGN_KEY_PASSWORD" | osslsigncode "${args[@]}" >"$log" 2>&1 || {
    cat "$log" >&2; fail "osslsigncode could not sign $in"; }
else
  osslsigncode "${args[@]}" </dev/null >"$log" 2>&1 || { cat "$log" >&2; fail "osslsigncode could not sign $in"; }
fi

"$python" "$layout_check" "$signed" || fail "the signed file is not laid out as required"

if [ -n "$ca_file" ]; then
  verify=(verify -CAfile "$ca_file" -in "$signed")
  [ -z "$tsa_ca_file" ] || verify+=(-TSA-CAfile "$tsa_ca_file")
  osslsigncode "${verify[@]}" </dev/null >"$log" 2>&1 || { cat "$log" >&2; fail "the signature of $signed does not verify"; }
fi

mv -f "$signed" "$out"
echo "signed $out (Authenticode SHA-256, time stamp from ${tsa_url:-the local time-stamp authority})"
