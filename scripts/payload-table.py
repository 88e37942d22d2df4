#!/usr/bin/python3
"""The README's table of the 25 payload rows, made from the launcher's own
payload table (`hzl-probe --json --manifest`), so that it is never typed a
second time.

    payload-table.py [--probe HZL_PROBE]                print the table
    payload-table.py [--probe HZL_PROBE] --write FILE   put it into FILE
    payload-table.py [--probe HZL_PROBE] --check FILE   exit 1 if FILE's differs

In FILE the table stands between the lines BEGIN and END below. hzl-probe
defaults to $HZL_PROBE, then build/native/tools/verify/hzl-probe.
"""

import argparse
import json
import os
import subprocess
import sys

BEGIN = "<!-- payload table: made by scripts/payload-table.py from hzl-probe --manifest; do not edit -->"
END = "<!-- end of payload table -->"
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def table(probe):
    rows = json.loads(subprocess.run([probe, "--json", "--manifest"], stdout=subprocess.PIPE,
                                     check=True).stdout)
    lines = ["| row | resource | file name | stored |", "|---:|---|---|---|"]
    for row in rows:
        lines.append("| %d | %s | `%s` | %s |" % (row["row"], row["name"], row["file"], row["form"]))
    return "\n".join(lines) + "\n"


def replaced(text, new_table, path):
    start = text.find(BEGIN + "\n")
    end = text.find(END, start)
    if start < 0 or end < 0:
        raise SystemExit("payload-table.py: %s has no payload table between the marker lines" % path)
    return text[:start + len(BEGIN) + 1] + new_table + text[end:]


class ArgumentParser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("%s: %s\n" % (self.prog, message))
        self.print_usage(sys.stderr)
        sys.exit(2)


def main(argv):
    parser = ArgumentParser(prog="payload-table.py", description=__doc__.splitlines()[0])
    parser.add_argument("--probe", default=os.environ.get("HZL_PROBE") or
                        os.path.join(ROOT, "build", "native", "tools", "verify", "hzl-probe"))
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--write", metavar="FILE")
    group.add_argument("--check", metavar="FILE")
    args = parser.parse_args(argv[1:])
    if not os.access(args.probe, os.X_OK):
        print("payload-table.py: %s: no hzl-probe there; build it (cmake --preset native && "
              "cmake --build --preset native) or pass --probe" % args.probe, file=sys.stderr)
        return 2
    new_table = table(args.probe)
    path = args.write or args.check
    if path is None:
        sys.stdout.write(new_table)
        return 0
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    updated = replaced(text, new_table, path)
    if args.check:
        if updated != text:
            print("payload-table.py: the payload table in %s is not the manifest's: run "
                  "scripts/payload-table.py --write %s" % (path, path), file=sys.stderr)
            return 1
        return 0
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(updated)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
