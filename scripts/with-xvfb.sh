#!/usr/bin/env bash
# Runs a command with a virtual X display of its own:
#   with-xvfb.sh COMMAND [ARGS...]
# Xvfb picks a free display number; DISPLAY is exported for the command and
# the server is stopped afterwards. The command's exit code is passed on.
set -uo pipefail
fifo=$(mktemp -u "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 number <"$fifo"
rm -f "$fifo"
if [ -z "${number:-}" ]; then
  echo "with-xvfb.sh: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 125
fi
export DISPLAY=":$number"
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
