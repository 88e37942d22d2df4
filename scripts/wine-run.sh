#!/usr/bin/env bash
# Runs a Windows program under Wine in a scratch prefix of its own, so a test
# never touches the real home directory or another test's prefix.
#   wine-run.sh [--keep] [--] PROGRAM.exe [ARGS...]
# WINEPREFIX may be set by the caller, also as a relative path (taken from
# the current folder); that prefix is the caller's and is never removed.
# Otherwise a fresh temporary one is made (HOME inside it too), with the
# project's settings (wine-settings.sh), and removed afterwards, unless
# --keep (or WINE_RUN_KEEP=1) is given: then it is kept and its folder
# printed on stderr. The program's exit code is passed on.
set -u
keep=${WINE_RUN_KEEP:-0}
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: wine-run.sh [--keep] [--] PROGRAM.exe [ARGS...]" >&2; exit 2; }
scratch=
if [ -z "${WINEPREFIX:-}" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
  mkdir -p "$scratch/home"
  . "$(dirname "$0")/wine-env.sh" "$scratch"
  # The project's settings, as every prefix of it has them (no just-in-time
  # debugger); this also makes the prefix.
  if ! bash "$(dirname "$0")/wine-settings.sh"; then
    timeout -k 5 30 wineserver -k >/dev/null 2>&1
    rm -rf "$scratch"
    exit 1
  fi
else
  # Wine wants an absolute prefix.
  case $WINEPREFIX in
    /*) ;;
    *) WINEPREFIX=$PWD/$WINEPREFIX ;;
  esac
  export WINEPREFIX
  # An empty argument: sourced without one, the script would see this
  # script's own arguments and take the program's name for the folder.
  . "$(dirname "$0")/wine-env.sh" ""
fi
timeout -k 5 "${WINE_RUN_TIMEOUT:-120}" wine "$@" </dev/null
rc=$?
if [ -n "$scratch" ]; then
  timeout -k 5 30 env WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1
  if [ "$keep" = 1 ]; then
    echo "wine-run.sh: kept the prefix: $scratch (WINEPREFIX=$WINEPREFIX HOME=$HOME)" >&2
  else
    rm -rf "$scratch"
  fi
fi
exit $rc
