#!/usr/bin/env bash
# Runs a Windows program under Wine in a scratch prefix of its own, so a test
# never touches the real home directory or another test's prefix.
#   wine-run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX may be set by the caller; otherwise a fresh temporary one is made
# and removed afterwards.
set -u
scratch=
if [ -z "${WINEPREFIX:-}" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
  mkdir -p "$scratch/home"
  . "$(dirname "$0")/wine-env.sh" "$scratch"
else
  . "$(dirname "$0")/wine-env.sh"
fi
timeout -k 5 "${WINE_RUN_TIMEOUT:-120}" wine "$@" </dev/null
rc=$?
if [ -n "$scratch" ]; then
  timeout -k 5 30 env WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1
  rm -rf "$scratch"
fi
exit $rc
