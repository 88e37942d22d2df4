#!/usr/bin/env bash
# Runs the host tests that need the Linux side to prepare something first
# (the Prepared* suites of prepared_test.cpp), in a scratch folder and Wine
# prefix of their own:
#   - a file made immutable with chattr +i, which even root cannot replace;
#   - a 64 KiB tmpfs, so that a write falls short;
#   - TMP pointed at directories whose path is 254, 255 and 300 characters
#     long: the second is asked for again with a bigger buffer, the third is
#     more than GetTempPathA takes (it fails, error 206);
#   - a display (Xvfb, scripts/with-xvfb.sh) for the application window and
#     the report's box;
#   - a hard link, symbolic links to a directory and to files outside a work
#     directory, and a dangling one, made with ln.
# Needs root for chattr and mount; without it the test is reported skipped.
#   run_prepared.sh host_win32_test.exe
set -u
exe=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: chattr +i and mount -t tmpfs need root"
  exit 77
fi
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
# A display of its own. The display is fixed per wineserver, so it comes
# before the first Wine command.
if [ -z "${PREPARED_HAS_DISPLAY:-}" ]; then
  PREPARED_HAS_DISPLAY=1 exec bash "$scripts/with-xvfb.sh" bash "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/host-prepared.XXXXXX")
locked="$scratch/immutable/locked.bin"
small="$scratch/small"

cleanup() {
  [ -e "$locked" ] && chattr -i "$locked"
  mountpoint -q "$small" 2>/dev/null && umount "$small"
  timeout -k 5 30 wineserver -k >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

# The Windows name of a Linux path on the Z: drive of a new prefix.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The prefix made once, then one wineserver with the display for all runs.
bash "$scripts/wine-prefix.sh" "$scratch" || { echo "no Wine prefix"; exit 1; }
. "$scripts/wine-env.sh" "$scratch"
timeout -k 5 30 wineserver -p </dev/null >/dev/null 2>&1
timeout -k 5 120 wine cmd /c exit </dev/null >/dev/null 2>&1

status=0
run() {  # run SUITE [VAR=value ...]
  local suite=$1
  shift
  echo "=== $suite"
  env "$@" timeout -k 5 120 wine "$exe" --gtest_filter="$suite.*" </dev/null || status=1
}

# An immutable file.
mkdir -p "$(dirname "$locked")"
printf 'left as it was' >"$locked"
chattr +i "$locked" || { echo "chattr +i failed"; exit 1; }
run PreparedImmutable HOSTTEST_IMMUTABLE_FILE="$(winpath "$locked")" \
  HOSTTEST_IMMUTABLE_CONTENT='left as it was'

# A full disk.
mkdir -p "$small"
mount -t tmpfs -o size=64k tmpfs "$small" || { echo "mount -t tmpfs failed"; exit 1; }
# A folder inside it: the mount point itself shows as a reparse point, and
# the launcher writes into none.
mkdir "$small/full"
run PreparedSmallDisk HOSTTEST_SMALL_DIR="$(winpath "$small/full")"

# A directory whose Windows path, with the trailing backslash, is $1 long.
make_temp_dir() {
  local want=$1 path="$scratch/t$1" left n
  while :; do
    left=$((want - (2 + ${#path} + 1)))  # "Z:" + path + "\"
    [ "$left" -eq 0 ] && break
    if [ "$left" -lt 2 ]; then echo "cannot make a path of $want" >&2; return 1; fi
    n=$((left - 1))
    [ "$n" -gt 100 ] && n=90
    path="$path/$(printf 'd%.0s' $(seq "$n"))"
  done
  mkdir -p "$path"
  printf '%s' "$path"
}

run PreparedDisplay

# Links the launcher did not make.
links="$scratch/links"
mkdir -p "$links/real"
printf 'original' >"$links/target.bin"
ln "$links/target.bin" "$links/hard.bin"
ln -s real "$links/dirlink"
# A work directory whose payload file, "Setup.ex_" and "Setup.exe" are
# symbolic links to files outside it (Wine shows them as plain files), and
# one dangling link; a directory link to move into a work directory's place.
mkdir -p "$links/work" "$links/outside" "$links/swap" "$links/elsewhere"
printf 'outside payload' >"$links/outside/payload.bin"
printf 'outside source' >"$links/outside/source.bin"
printf 'outside program' >"$links/outside/program.exe"
ln -s ../outside/payload.bin "$links/work/tarnwick.ex_"
ln -s ../outside/source.bin "$links/work/Setup.ex_"
ln -s ../outside/program.exe "$links/work/Setup.exe"
ln -s ../outside/never.bin "$links/work/Setup.lst"
ln -s elsewhere "$links/junction"
# Links beside their targets, whose names start with the link's own; and
# names that differ only in letter case, which only a Linux process can make.
mkdir -p "$links/beside" "$links/twins"
printf 'the program beside' >"$links/beside/Setup.exe2"
printf 'the payload beside' >"$links/beside/tarnwick.ex_.old"
ln -s Setup.exe2 "$links/beside/Setup.exe"
ln -s tarnwick.ex_.old "$links/beside/tarnwick.ex_"
printf 'upper' >"$links/twins/SETUP.EXE"
printf 'lower' >"$links/twins/setup.exe"
printf 'upper' >"$links/twins/TARNWICK.EX_"
printf 'lower' >"$links/twins/tarnwick.ex_"
run PreparedLinks HOSTTEST_LINKS_DIR="$(winpath "$links")"
# No twin was written: from Windows only one of each pair can be reached.
for pair in "SETUP.EXE upper" "setup.exe lower" "TARNWICK.EX_ upper" "tarnwick.ex_ lower"; do
  set -- $pair
  if [ "$(cat "$links/twins/$1")" != "$2" ]; then
    echo "FAIL: twins/$1 was changed: $(cat "$links/twins/$1")"
    status=1
  fi
done

for length in 254 255 300; do
  dir=$(make_temp_dir "$length") || exit 1
  timeout -k 5 60 wine reg add 'HKCU\Environment' /v TMP /t REG_SZ /d "$(winpath "$dir")" /f \
    </dev/null >/dev/null 2>&1
  echo "TMP with $length characters"
  if [ "$length" -le 260 ]; then
    run PreparedTempPath HOSTTEST_EXPECTED_TEMP="$(winpath "$dir")\\"
  else
    run PreparedTempPathFails
  fi
done

exit $status
