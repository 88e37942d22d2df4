#!/usr/bin/env bash
# Makes a Wine prefix for one test or run, with everything in one folder:
#   wine-prefix.sh DIR [TEMPLATE]
# creates DIR/home (HOME) and DIR/prefix (WINEPREFIX). With TEMPLATE (a prefix
# made by an earlier call) the prefix is a hard-linked copy of it, which takes
# a fraction of a second; the registry files and the time stamp file are
# copied for real, as Wine rewrites them in place. Without one, a new 32-bit
# prefix is made (7-9 s).
# A new prefix gets the project's settings (wine-settings.sh): no
# just-in-time debugger, as on a Windows machine without one, and no crash
# dialog.
set -euo pipefail
dir=${1:?usage: wine-prefix.sh DIR [TEMPLATE]}
template=${2:-}
mkdir -p "$dir/home"
. "$(dirname "$0")/wine-env.sh" "$dir"

if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  if ! cp -al "$template" "$WINEPREFIX" 2>/dev/null; then
    rm -rf "$WINEPREFIX"
    cp -a "$template" "$WINEPREFIX"   # another file system: no hard links
  fi
  for file in "$WINEPREFIX"/*.reg "$WINEPREFIX/.update-timestamp"; do
    [ -e "$file" ] || continue
    cp --remove-destination "$template/$(basename "$file")" "$file"
  done
  exit 0
fi

# A display is fixed per Wine server: this server must not take the caller's.
unset DISPLAY
timeout -k 5 120 wineboot -i </dev/null >/dev/null 2>&1
bash "$(dirname "$0")/wine-settings.sh"
timeout -k 5 60 wineserver -w </dev/null >/dev/null 2>&1 || true
