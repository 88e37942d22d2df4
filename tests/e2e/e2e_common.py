"""What the end-to-end tests, the static checks and the launcher benchmark
share. The payload table and the work directory's name are the launcher's
own: they come from the native hzl-probe that the environment variable
HZL_PROBE names (tests/e2e/CMakeLists.txt sets it for every test)."""

import json
import os
import subprocess


def _probe(*arguments):
    probe = os.environ.get("HZL_PROBE")
    if not probe:
        raise SystemExit("e2e_common: HZL_PROBE must name the native hzl-probe, "
                         "which knows the payload table and the work directory's name")
    return subprocess.run([probe] + list(arguments), stdout=subprocess.PIPE, check=True, timeout=60).stdout


_ROWS = json.loads(_probe("--json", "--manifest"))

# The launcher's work directory in %TEMP%, and the report the demo setup
# writes there when it has started.
WORK_DIR_NAME = _probe("--work-dir-name").decode("ascii").strip()
REPORT_NAME = "DemoSetup-Report.txt"

# The file names of Test1 .. Test<last row>, in row order.
PAYLOAD_FILES = [row["file"] for row in _ROWS]
# The resource of each row, (type, name), in row order.
PAYLOAD_RESOURCES = [(row["type"], row["name"]) for row in _ROWS]
# The row of the inner setup, and its file as stored.
SETUP_ROW = next(row["row"] for row in _ROWS if row["setup"])
SETUP_FILE = PAYLOAD_FILES[SETUP_ROW - 1]


def payload_rows(first=1):
    """The row numbers from `first` to the last row of the table."""
    return range(first, len(PAYLOAD_FILES) + 1)


def read_report(path):
    """The demo setup's report as (fields, {file name: size})."""
    fields, files = {}, {}
    with open(path, "rb") as f:
        for line in f.read().decode("cp1252").split("\r\n"):
            if not line:
                continue
            key, _, value = line.partition(": ")
            if key == "file":
                size, _, name = value.partition(" ")
                files[name] = int(size)
            else:
                fields[key] = value
    return fields, files


class Checks:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL: " + what)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, "%s: got %r, expected %r" % (what, actual, expected))
