#!/usr/bin/env bash
# The Python 3 interpreter of every build step, script and test of this
# project, chosen in one place.
#   . scripts/python.sh       export it as LAUNCHER_PYTHON
#   bash scripts/python.sh    print it (cmake/Python.cmake asks this way)
# An interpreter named by LAUNCHER_PYTHON already is kept. Otherwise the
# system's own /usr/bin/python3, which the Debian packages of
# scripts/install-deps.sh (python3-pefile among them) install into, before
# any other python3 on PATH that would not see those modules.
if [ -z "${LAUNCHER_PYTHON:-}" ]; then
  if [ -x /usr/bin/python3 ]; then
    LAUNCHER_PYTHON=/usr/bin/python3
  else
    LAUNCHER_PYTHON=$(command -v python3 || true)
  fi
fi
export LAUNCHER_PYTHON
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ -n "$LAUNCHER_PYTHON" ] || { echo "python.sh: no python3 found" >&2; exit 1; }
  printf '%s\n' "$LAUNCHER_PYTHON"
fi
