#!/usr/bin/env bash
# Signs the build record with the launcher's own key: a SHA-256 signature of
# a file's bytes (the record's pre-authentication encoding, written by
# tools/verify/make_record.py), made by openssl with the same key and through
# the same route as scripts/sign-launcher.sh signs the launcher.
#
#   sign-record.sh --in FILE --out SIGNATURE --cert CERT --key KEY [--pkcs11-module LIB]
#                  [--remove-on-failure FILE]...
#
# --cert   the launcher's signing certificate (PEM, chain may follow): the
#          signature must verify with its public key before it is written
# --key    a PEM key file, or a key on a PKCS#11 token or HSM as a pkcs11:
#          URI with --pkcs11-module naming the token's library (openssl's
#          PKCS#11 engine, libengine-pkcs11-openssl)
#
# An encrypted key file's password comes from LAUNCHER_SIGN_KEY_PASSWORD, a
# token's PIN from LAUNCHER_SIGN_PIN, as for sign-launcher.sh: each is taken
# out of the environment before any program starts and reaches openssl on its
# standard input only, never on a command line, in a file or in any output.
# A PIN that the token refuses is not tried again.
# Exit status: 0 signed, 1 failed (one line on stderr), 2 usage.
set -euo pipefail

# The secrets, held by this shell alone from here on (as in sign-launcher.sh).
secret=
pin=${LAUNCHER_SIGN_PIN-} password=${LAUNCHER_SIGN_KEY_PASSWORD-}
unset LAUNCHER_SIGN_PIN LAUNCHER_SIGN_KEY_PASSWORD

in= out= cert= key= module=
remove_on_failure=()
usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit "${1:-2}"; }
while [ $# -gt 0 ]; do
  case $1 in -h|--help) usage 0 ;; esac
  [ $# -ge 2 ] || usage
  case $1 in
    --in) in=$2 ;;
    --out) out=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --pkcs11-module) module=$2 ;;
    --remove-on-failure) remove_on_failure+=("$2") ;;
    *) echo "sign-record: unknown argument $1" >&2; usage ;;
  esac
  shift 2
done
[ -n "$in" ] && [ -n "$out" ] && [ -n "$cert" ] && [ -n "$key" ] || usage

work=$(mktemp -d "${TMPDIR:-/tmp}/sign-record.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
fail() {
  echo "sign-record: $*" >&2
  for file in ${remove_on_failure[@]+"${remove_on_failure[@]}"}; do
    rm -f "$file"
    echo "sign-record: removed $file" >&2
  done
  exit 1
}
for file in "$in" "$cert"; do
  [ -f "$file" ] && [ -r "$file" ] || fail "cannot read $file"
done
if [ -e "$out" ] && [ ! -f "$out" ]; then
  fail "$out exists and is not a regular file: it is not replaced"
fi

args=(dgst -sha256 -sign "$key" -out "$work/signature")
env_args=()
case $key in
  pkcs11:*)
    [ -n "$module" ] || fail "the key $key is a PKCS#11 URI: name the token's PKCS#11 library with --pkcs11-module"
    case $key in *pin-value=*|*pin-source=*) fail "the key URI carries a PIN: set LAUNCHER_SIGN_PIN instead" ;; esac
    case $module in /*) ;; *) module=$PWD/$module ;; esac
    [ -f "$module" ] && [ -r "$module" ] || fail "the PKCS#11 module $module does not exist or cannot be read"
    [ -n "$pin" ] || fail "the key $key is on a PKCS#11 token: set LAUNCHER_SIGN_PIN to its PIN in the environment"
    secret=$pin
    # The engine loads the module that PKCS11_MODULE_PATH names; no
    # configuration of the machine's is read for this one signature.
    env_args=(PKCS11_MODULE_PATH="$module" OPENSSL_CONF=/dev/null)
    args+=(-engine pkcs11 -keyform engine -passin stdin)
    ;;
  *)
    [ -z "$module" ] || fail "--pkcs11-module is given, but the key $key is not a pkcs11: URI"
    [ -f "$key" ] && [ -r "$key" ] || fail "cannot read $key"
    secret=$password
    args+=(-passin stdin)
    ;;
esac
args+=("$in")

status=0
# In a subshell of its own: the engine can crash openssl on its way out after
# a failed login, and the shell's report of that belongs in the log too.
(printf '%s\n' "$secret" | env ${env_args[@]+"${env_args[@]}"} openssl "${args[@]}") >"$log" 2>&1 || status=$?
secret= pin= password=
if [ "$status" -ne 0 ] || [ ! -s "$work/signature" ]; then
  if grep -q "PIN incorrect" "$log"; then
    fail "LAUNCHER_SIGN_PIN is wrong: the token refused it for $key (not tried again: a token locks after a few wrong PINs)"
  elif grep -q "No matching initialized token" "$log"; then
    fail "no token matches the key URI $key"
  elif grep -q "object not found\|private key was not found" "$log"; then
    fail "no private key on the token matches the key URI $key"
  elif grep -qi "bad decrypt\|unable to load key\|Could not read private key\|maybe wrong password" "$log"; then
    fail "the key $key cannot be opened (LAUNCHER_SIGN_KEY_PASSWORD missing or wrong, or not a private key)"
  fi
  fail "openssl could not sign $in with $key: $(grep -m1 -i error "$log" || echo "exit $status")"
fi

# The signature must belong to the certificate that goes with it.
openssl x509 -in "$cert" -noout -pubkey -out "$work/public.pem" </dev/null >"$log" 2>&1 ||
  fail "cannot read the public key of $cert"
openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature" "$in" </dev/null >"$log" 2>&1 ||
  fail "the certificate $cert does not belong to the key $key: the record's signature does not verify with it"
out_dir=$(dirname -- "$out")
cp "$work/signature" "$out_dir/.sign-record.$$"
mv -f "$out_dir/.sign-record.$$" "$out"
