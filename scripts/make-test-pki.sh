#!/usr/bin/env bash
# Makes a throw-away signing setup for demo builds and tests:
#   make-test-pki.sh OUTDIR
#
# OUTDIR/root-ca.crt     a local root, the trust anchor for both chains below
# OUTDIR/codesign.crt    code-signing certificate issued by the root
# OUTDIR/codesign.key    its key, unencrypted
# OUTDIR/codesign-chain.pem  codesign.crt followed by root-ca.crt
# OUTDIR/tsa.crt, tsa.key    a time-stamping certificate issued by the root
# OUTDIR/tsa-chain.pem   tsa.crt followed by root-ca.crt (osslsigncode -TSA-certs)
# OUTDIR/codesign-encrypted.key  the code-signing key encrypted with the
#                        password in LAUNCHER_SIGN_KEY_PASSWORD, made only when
#                        that variable is set (the password never reaches a
#                        command line: openssl reads it from the environment)
#
# Nothing here is fit for a release: the keys are fresh, unprotected and live
# in the build folder. The folder is made once; a complete one is left alone.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
if [ -f "$out/.complete" ] && { [ -z "${LAUNCHER_SIGN_KEY_PASSWORD:-}" ] || [ -f "$out/codesign-encrypted.key" ]; }; then
  exit 0
fi
mkdir -p "$out"
umask 077
cd "$out"
rm -f .complete

days=3650
# Key usage and extensions of each certificate, as openssl extension sections.
cat >extensions.cnf <<'EOF'
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

quiet() { "$@" >/dev/null 2>&1 || { echo "make-test-pki: failed: $*" >&2; "$@" >&2; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root-ca.key -out root-ca.crt -days "$days" \
  -subj "/CN=Launcher Test Root (throw-away)" \
  -extensions root -config extensions.cnf

issue() {  # issue NAME SUBJECT SECTION
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" -config extensions.cnf
  quiet openssl x509 -req -in "$1.csr" -CA root-ca.crt -CAkey root-ca.key -CAcreateserial \
    -days "$days" -extfile extensions.cnf -extensions "$3" -out "$1.crt"
  rm -f "$1.csr"
}
issue codesign "/CN=Launcher Test Code Signing (throw-away)" codesign
issue tsa "/CN=Launcher Test Time Stamping (throw-away)" tsa
cat codesign.crt root-ca.crt >codesign-chain.pem
cat tsa.crt root-ca.crt >tsa-chain.pem

if [ -n "${LAUNCHER_SIGN_KEY_PASSWORD:-}" ]; then
  quiet openssl pkey -in codesign.key -aes256 -passout env:LAUNCHER_SIGN_KEY_PASSWORD -out codesign-encrypted.key
fi
touch .complete
