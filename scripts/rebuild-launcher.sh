#!/usr/bin/env bash
# Rebuilds a launcher from its build record and says whether it is the same:
# the way anyone checks a release without trusting the machine that built it.
#
#   rebuild-launcher.sh --provenance launcher.exe.intoto.jsonl --payload DIR
#                       [--source DIR | --repository URL] [--launcher FILE]
#                       [--native-tools DIR] [--work DIR] [--keep]
#
# Checks the source (a checkout of the recorded commit, or the commit checked
# out from the recorded repository), the payload folder and the toolchain
# against the record, naming every difference; builds the launcher unsigned
# in a fresh folder; compares its Authenticode image digest with the
# recorded one. Identical: one line says so. Different: the first differing
# part of the image is named, and diffoscope shows the two images when it is
# installed. tools/verify/rebuild_launcher.py does the work; --help there
# says more. Exit status: 0 identical, 1 different or failed, 2 usage.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=$(bash "$here/python.sh")
exec "$python" "$here/../tools/verify/rebuild_launcher.py" "$@"
