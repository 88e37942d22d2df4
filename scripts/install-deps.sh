#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive

# Wine runs the 32-bit launcher, so the i386 architecture must be known first.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

$SUDO apt-get update -q

$SUDO apt-get install -y -q --no-install-recommends \
  cmake make g++ ninja-build \
  libgtest-dev googletest \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  wine wine32:i386 \
  xvfb xauth xdotool imagemagick \
  python3 python3-pefile \
  osslsigncode openssl \
  softhsm2 libengine-pkcs11-openssl opensc \
  clang libclang-rt-14-dev llvm clang-format clang-tidy \
  valgrind gzip time e2fsprogs ca-certificates strace \
  git faketime diffoscope-minimal

# Node.js for the check of the bill of materials by CycloneDX's own schema
# (tests/package/cyclonedx): the machine's own when it has one, else Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
# Exactly the versions of its lock file, from the npm registry.
npm ci --prefix "$(dirname "$0")/../tests/package/cyclonedx" --no-audit --no-fund --loglevel=error
