#!/usr/bin/env bash
# Runs a launcher under Wine in a fresh prefix of its own, as the demo does,
# and shows what it did:
#
#   scripts/try-launcher.sh LAUNCHER [--payload DIR] [--keep] [--prefix DIR]
#
#   --payload DIR  the payload folder the launcher was built from: each file
#                  of the work directory is compared with the folder's file
#                  of that name, and the folder's files that are missing
#                  there are named
#   --keep         keep the prefix afterwards and print where it is (the work
#                  directory lies inside it)
#   --prefix DIR   make the fresh prefix in DIR (which must not exist, or be
#                  empty) instead of a temporary folder; it is kept
#
# Paths may be relative. It prints the launcher's exit code; the work
# directory (every file with its size, and with --payload how it compares);
# whether a program was started and which (Wine's own record of the process
# the launcher created), and when it is a Setup.exe beside a Setup.ex_,
# whether it is what `hzl decompress` makes of that file; the report the
# demo setup writes when it runs. A started program gets TRY_LAUNCHER_WAIT
# seconds (default 5) to end, then every process of the prefix is stopped.
# No display is used: an error box of the launcher returns at once, and the
# launcher ends with exit code 1.
#
# Exit status: 0 when the launcher ended with 0, started a program and (with
# --payload) wrote every payload file as the folder holds it; 1 otherwise; 2
# for a usage error.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

usage() {
  echo "usage: try-launcher.sh LAUNCHER [--payload DIR] [--keep] [--prefix DIR]" >&2
  exit 2
}
launcher='' payload='' keep=0 prefix_dir=''
while [ $# -gt 0 ]; do
  case $1 in
    --payload) [ $# -ge 2 ] || usage; payload=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --prefix) [ $# -ge 2 ] || usage; prefix_dir=$2; keep=1; shift 2 ;;
    -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --) shift; [ $# -eq 1 ] && [ -z "$launcher" ] || usage; launcher=$1; shift ;;
    -*) echo "try-launcher.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$launcher" ] || { echo "try-launcher.sh: one launcher only" >&2; usage; }; launcher=$1; shift ;;
  esac
done
[ -n "$launcher" ] || { echo "try-launcher.sh: no launcher given" >&2; usage; }
[ -f "$launcher" ] || { echo "try-launcher.sh: $launcher: not a file" >&2; exit 2; }
launcher=$(realpath "$launcher")
if [ -n "$payload" ]; then
  [ -d "$payload" ] || { echo "try-launcher.sh: $payload: not a folder" >&2; exit 2; }
  payload=$(realpath "$payload")
fi

# hzl, to check the started Setup.exe: $HZL, on PATH, or from this tree's builds.
find_hzl() {
  local candidate
  for candidate in "${HZL:-}" "$(command -v hzl 2>/dev/null)" "$root/build/native/tools/hzl/hzl" \
                   "$(sed -n 's/^hzl=//p' "$root/build/win32/native-tools.env" 2>/dev/null)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return; fi
  done
}
hzl=$(find_hzl)

if [ -n "$prefix_dir" ]; then
  if [ -e "$prefix_dir" ] && [ -n "$(ls -A "$prefix_dir" 2>/dev/null)" ]; then
    echo "try-launcher.sh: $prefix_dir is not empty: a fresh prefix needs a new folder" >&2
    exit 2
  fi
  mkdir -p "$prefix_dir" || exit 1
  scratch=$(realpath "$prefix_dir")
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/try-launcher.XXXXXX") || exit 1
fi
finish() {
  # The run's own server, found as every command of the run found it.
  (. "$here/wine-env.sh" "$scratch" && timeout -k 5 30 wineserver -k >/dev/null 2>&1) || true
  if [ "$keep" = 1 ]; then
    echo "kept: $scratch (WINEPREFIX=$scratch/prefix HOME=$scratch/home; the log of the run: $scratch/wine.log)"
  else
    rm -rf "$scratch"
  fi
}
trap finish EXIT

echo "=== Launcher: $launcher ($(stat -c %s "$launcher") bytes)"
echo "=== Making a fresh Wine prefix in $scratch"
unset DISPLAY
if ! bash "$here/wine-prefix.sh" "$scratch"; then
  echo "try-launcher.sh: the Wine prefix could not be made" >&2
  exit 1
fi
. "$here/wine-env.sh" "$scratch"
temp_dir=
for candidate in "$WINEPREFIX"/drive_c/users/*/Temp; do
  case $candidate in */Public/*) ;; *) [ -d "$candidate" ] && temp_dir=$candidate && break ;; esac
done
[ -n "$temp_dir" ] || { echo "try-launcher.sh: the prefix has no Temp folder" >&2; exit 1; }
before=$(ls -A "$temp_dir")

echo "=== Running the launcher under Wine"
# Wine's process channel records every process the launcher creates.
WINEDEBUG=-all,+process timeout -k 5 "${WINE_RUN_TIMEOUT:-120}" wine "$launcher" </dev/null \
  >"$scratch/wine.out" 2>"$scratch/wine.log"
rc=$?
echo "launcher exit code: $rc"
status=0
[ "$rc" -eq 0 ] || status=1

# What the launcher started: its CreateProcess calls, but for Wine's own
# services (C:\windows\...), with the pid when the process was made.
started=$(/usr/bin/python3 - "$scratch/wine.log" <<'PY'
import re, sys
calls = []
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"CreateProcessInternalW app (.*) cmdline (.*)$", line)
    if m:
        text = m.group(2) if m.group(2) != "(null)" else m.group(1)
        text = text[2:-1] if text.startswith('L"') else text
        text = text.replace('\\"', '"').replace("\\\\", "\\")
        calls.append([text, None])
        continue
    m = re.search(r"CreateProcessInternalW started process pid ([0-9a-f]+)", line)
    if m and calls and calls[-1][1] is None:
        calls[-1][1] = m.group(1)
for command, pid in calls:
    if re.search(r'^"?[A-Za-z]:\\windows\\', command, re.I):
        continue
    # The empty just-in-time debugger of the prefix (wine-settings.sh), which
    # Wine tries to start after an error and which starts nothing.
    if not command:
        continue
    print("%s\t%s" % (pid or "-", command))
PY
)
# The started programs get a moment to end.
wait=${TRY_LAUNCHER_WAIT:-5}
if timeout -k 2 "$wait" wineserver -w >/dev/null 2>&1; then
  ended="every process of the prefix ended within $wait s"
else
  ended="still running after $wait s: stopped"
  timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
fi

echo
work=
while IFS= read -r entry; do
  if [ -n "$entry" ] && [ -d "$temp_dir/$entry" ]; then work="$temp_dir/$entry"; break; fi
done < <(comm -13 <(printf '%s\n' "$before" | sort) <(ls -A "$temp_dir" | sort))
if [ -z "$work" ]; then
  echo "=== Work directory: none (nothing new in $temp_dir)"
  status=1
else
  echo "=== Work directory: C:\\users\\$(basename "$(dirname "$temp_dir")")\\Temp\\$(basename "$work")"
  echo "    ($work)"
  if [ -n "$payload" ]; then
    printf '%-24s %10s  %s\n' "file" "bytes" "compared with $payload"
  else
    printf '%-24s %10s\n' "file" "bytes"
  fi
  identical=0 different=0 missing=0
  for path in "$work"/* "$work"/.[!.]*; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    name=$(basename "$path")
    if [ -L "$path" ]; then size="link"; elif [ -d "$path" ]; then size="folder"; else size=$(stat -c %s "$path"); fi
    if [ -z "$payload" ]; then
      printf '%-24s %10s\n' "$name" "$size"
    elif [ -f "$payload/$name" ]; then
      if [ -f "$path" ] && [ ! -L "$path" ] && cmp -s "$path" "$payload/$name"; then
        verdict="identical"; identical=$((identical + 1))
      else
        verdict="DIFFERENT"; different=$((different + 1))
      fi
      printf '%-24s %10s  %s\n' "$name" "$size" "$verdict"
    else
      printf '%-24s %10s  %s\n' "$name" "$size" "(not in the payload folder)"
    fi
  done
  if [ -n "$payload" ]; then
    for path in "$payload"/*; do
      name=$(basename "$path")
      if [ -f "$path" ] && [ ! -e "$work/$name" ]; then
        printf '%-24s %10s  %s\n' "$name" "-" "MISSING from the work directory"
        missing=$((missing + 1))
      fi
    done
    count=$(find "$payload" -maxdepth 1 -type f | wc -l)
    echo "payload folder: $count files; $identical identical, $different different, $missing missing"
    [ "$different" -eq 0 ] && [ "$missing" -eq 0 ] || status=1
  fi
fi

echo
echo "=== Program started by the launcher"
if [ -z "$started" ]; then
  echo "none"
  status=1
else
  while IFS=$'\t' read -r pid command; do
    echo "started: $command (Wine pid $pid)"
  done <<<"$started"
  echo "$ended"
  # The first one, by its path in the prefix: C:\a\b -> $WINEPREFIX/drive_c/a/b.
  program=$(printf '%s\n' "$started" | head -n 1 | cut -f2 | sed 's/^"\([^"]*\)".*/\1/; s/^\([^ ]*\) .*/\1/')
  unix=$(printf '%s' "$program" | sed 's|^[Cc]:\\|'"$WINEPREFIX"'/drive_c/|; s|\\|/|g')
  if [ -f "$unix" ]; then
    echo "it is $unix: $(stat -c %s "$unix") bytes, SHA-256 $(sha256sum "$unix" | cut -c1-64)"
    stored="${unix%?}_"
    if [ -f "$stored" ]; then
      if [ -z "$hzl" ]; then
        echo "no hzl found (\$HZL, PATH, build/native, build/win32): not compared with $(basename "$stored")"
      elif "$hzl" decompress "$stored" "$scratch/expected.bin" >/dev/null 2>"$scratch/hzl.err"; then
        if cmp -s "$unix" "$scratch/expected.bin"; then
          echo "identical to \`hzl decompress $(basename "$stored")\` ($(stat -c %s "$stored") bytes stored)"
        else
          echo "DIFFERENT from \`hzl decompress $(basename "$stored")\`"
          status=1
        fi
      else
        echo "\`hzl decompress $(basename "$stored")\` failed: $(cat "$scratch/hzl.err")"
        status=1
      fi
    fi
  else
    echo "(no file $unix left to look at)"
  fi
fi

report=${work:+$work/DemoSetup-Report.txt}
if [ -n "$report" ] && [ -f "$report" ]; then
  echo
  echo "=== Report of the demo setup (DemoSetup-Report.txt)"
  tr -d '\r' <"$report"
fi

echo
echo "=== Launcher exit code: $rc"
exit $status
