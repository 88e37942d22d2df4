#!/usr/bin/env python3
"""hzl-probe's payload table and work directory's name, from which every
script and end-to-end test takes them, against the product's payload in
data/payload_table.md and the name the launcher must use.

  probe_table_test.py HZL_PROBE
"""

import json
import os
import subprocess
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "payload_table.md")
WORK_DIR_NAME = "Inst-Setup_Tarnwick2026_Win64"
SETUP_FILE = "Setup.ex_"   # the inner setup, which the launcher decompresses


def expected_rows():
    """The table file's rows in the form of `hzl-probe --json --manifest`."""
    rows = []
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if not line.startswith("|") or not cells[0].isdigit():
                continue
            row, kind, name, file_name, form, size, written = cells
            rows.append({"row": int(row), "type": kind.strip('"'), "name": name.strip('"'),
                         "file": file_name.strip('"'),
                         "form": "compressed" if form == "compressed" else form.split(" ")[0],
                         "uncompressed_size": -1 if size == "\u2014" else int(size),
                         "stored_size": int(written), "setup": file_name.strip('"') == SETUP_FILE})
    return rows


def run(probe, *arguments):
    return subprocess.run([probe] + list(arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=60)


def main():
    probe = sys.argv[1]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAIL: " + what)

    expected = expected_rows()
    check(expected and [r["row"] for r in expected] == list(range(1, len(expected) + 1)),
          "the table file does not hold its rows from 1 on, in order")
    listing = run(probe, "--json", "--manifest")
    check(listing.returncode == 0, "--json --manifest: exit code %d" % listing.returncode)
    rows = json.loads(listing.stdout) if listing.returncode == 0 else []
    check(len(rows) == len(expected), "--json --manifest: %d rows, expected %d" % (len(rows), len(expected)))
    for got, want in zip(rows, expected):
        check(got == want, "row %d: got %r, expected %r" % (want["row"], got, want))

    # The tab-separated table says the same as the JSON one.
    text = run(probe, "--manifest")
    lines = text.stdout.decode("ascii").splitlines()
    check(lines == ["\t".join(str(r[key]) for key in ("row", "type", "name", "file", "form",
                                                       "uncompressed_size", "stored_size")) for r in expected],
          "--manifest: the text table differs from the rows expected: %r" % lines[:3])

    # The name scripts and tests look for; the other options do not go with it.
    cases = [
        (["--work-dir-name"], 0, WORK_DIR_NAME + "\n"),
        (["--work-dir-name", "--json"], 2, ""),
        (["--work-dir-name", "--manifest"], 2, ""),
        (["--work-dir-name", TABLE], 2, ""),
    ]
    for arguments, code, output in cases:
        result = run(probe, *arguments)
        check(result.returncode == code, "%s: exit code %d, expected %d" % (" ".join(arguments), result.returncode, code))
        check(result.stdout.decode("ascii") == output,
              "%s: printed %r, expected %r" % (" ".join(arguments), result.stdout, output))

    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
