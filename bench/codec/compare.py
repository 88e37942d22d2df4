#!/usr/bin/env python3
"""Runs two builds of one codec benchmark program in turn on the same inputs
and prints what each took: prints figures, passes or fails nothing.

  compare.py --old OLD --new NEW [--runner CMD] [--rounds N] [--repeats K]
             [--work-parent DIR] [--windows-paths] NAME=FILE[:FILE]...

OLD and NEW are decode_bench or encode_bench programs built from the same
source against two revisions (compare.sh builds them). Each of N rounds
runs, for every input, both programs once, in an order shuffled anew for
each round; each run repeats its work K times and counts the fastest of the
K for each entry it prints ("repeat K: ENTRY S s  ENTRY S s ..."). With
--work-parent, every run gets a fresh folder there as its last argument
before K, removed afterwards; before every run the file system is synced.
Printed per input and entry: the fastest and the median over the rounds of
each program, their ratio (old / new: above 1 means the new one is faster),
and the median of each round's own ratio. --runner puts a command in front
of each run (wine for the Windows build), --windows-paths hands the paths
over as Z:\\... (Wine's drive for /).
"""

import argparse
import os
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

REPEAT = re.compile(r"^repeat \d+: (.*)$")
ENTRY = re.compile(r"(\S+) ([\d.]+) s")


def host_path(path, windows):
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if windows else path


def run_once(program, args, files):
    """One run: the fastest of its repeats for each entry, in seconds."""
    work = tempfile.mkdtemp(dir=args.work_parent) if args.work_parent else None
    try:
        command = shlex.split(args.runner) + [program]
        command += [host_path(f, args.windows_paths) for f in files]
        if work:
            command.append(host_path(work, args.windows_paths))
        command.append(str(args.repeats))
        os.sync()
        out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    best = {}
    for line in out.splitlines():
        m = REPEAT.match(line)
        if m:
            for entry, seconds in ENTRY.findall(m.group(1)):
                best[entry] = min(best.get(entry, float("inf")), float(seconds))
    if not best:
        sys.exit("compare.py: no figures from %s:\n%s" % (program, out))
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work-parent")
    parser.add_argument("--windows-paths", action="store_true")
    parser.add_argument("inputs", nargs="+", metavar="NAME=FILE[:FILE]")
    args = parser.parse_args()

    inputs = []
    for item in args.inputs:
        name, files = item.split("=", 1)
        inputs.append((name, files.split(":")))

    programs = {"old": args.old, "new": args.new}
    times = {}  # (input, program, entry) -> seconds per round
    entries = []
    for _ in range(args.rounds):
        for name, files in inputs:
            order = ["old", "new"]
            random.shuffle(order)
            for which in order:
                for entry, seconds in run_once(programs[which], args, files).items():
                    times.setdefault((name, which, entry), []).append(seconds)
                    if entry not in entries:
                        entries.append(entry)

    print("%d rounds, each run the fastest of %d; times in ms; ratio = old / new" % (args.rounds, args.repeats))
    print("%-10s %-15s %19s %19s %15s %13s" % ("input", "entry", "old fastest/median", "new fastest/median",
                                               "ratio fast/med", "median ratio"))
    for name, _ in inputs:
        for entry in entries:
            old = times.get((name, "old", entry))
            new = times.get((name, "new", entry))
            if not old or not new:
                continue
            ratios = [a / b for a, b in zip(old, new)]
            print("%-10s %-15s %9.2f / %7.2f %9.2f / %7.2f %6.3f / %6.3f %13.3f" % (
                name, entry, min(old) * 1e3, statistics.median(old) * 1e3, min(new) * 1e3,
                statistics.median(new) * 1e3, min(old) / min(new), statistics.median(old) / statistics.median(new),
                statistics.median(ratios)))


if __name__ == "__main__":
    main()
