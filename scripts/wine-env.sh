#!/usr/bin/env bash
# The environment of every Wine run of this project, in one place.
#   . scripts/wine-env.sh [DIR]     export it (with DIR: HOME=DIR/home,
#                                   WINEPREFIX=DIR/prefix, TMPDIR=DIR/tmp)
#   bash scripts/wine-env.sh [DIR]  print it, one NAME=VALUE a line (for
#                                   programs that are no shell scripts)
# HOME lies in the run's own folder as well as the prefix: Wine otherwise
# writes menus and links into the real home. So does TMPDIR: the wine server
# keeps its folder there (wine-XXXXXX/server-*/, named in the prefix's
# "wineserver" file), and leaves it behind when it ends; in DIR it goes with
# the run's folder. Every Wine command of a prefix must see the same TMPDIR,
# or it finds no server and starts another. No debug output; Mono and Gecko
# are never offered; a 32-bit prefix, as the launcher is 32-bit.
if [ -n "${1:-}" ]; then
  export HOME="$1/home" WINEPREFIX="$1/prefix" TMPDIR="$1/tmp"
  mkdir -p "$TMPDIR"
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ -n "${1:-}" ] && printf 'HOME=%s\nWINEPREFIX=%s\nTMPDIR=%s\n' "$HOME" "$WINEPREFIX" "$TMPDIR"
  printf 'WINEDEBUG=%s\nWINEDLLOVERRIDES=%s\nWINEARCH=%s\n' "$WINEDEBUG" "$WINEDLLOVERRIDES" "$WINEARCH"
fi
