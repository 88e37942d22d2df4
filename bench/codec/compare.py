#!/usr/bin/env python3
"""Runs two builds of decode_bench in turn on the same streams and prints
what each took: prints figures, passes or fails nothing.

  compare.py --old OLD --new NEW [--runner CMD] [--rounds N] [--inner K]
             NAME=ORIGINAL:STREAM...

OLD and NEW are decode_bench programs (bench/codec/decode_bench.cpp built
against two versions of the decoder; compare.sh builds them). Each of N
rounds runs, for every stream, both programs once, in an order shuffled anew
for each round, each run decoding the stream K times per entry; a run's
figure for an entry is the fastest of its K decodes. Printed per stream and
entry: the fastest and the median over the rounds of each program, their
ratio (old / new: above 1 means the new one is faster), and the median of
the rounds' own ratios. --runner puts a command in front of each run (wine
for the Windows build).
"""

import argparse
import random
import re
import shlex
import statistics
import subprocess
import sys

ENTRIES = ("callbacks", "inlined", "rooms")


def run_once(program, runner, original, stream, inner):
    command = shlex.split(runner) + [program, original, stream, str(inner)] if runner else [program, original, stream, str(inner)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    best = {e: None for e in ENTRIES}
    for line in out.splitlines():
        m = re.match(r"round \d+: callbacks ([\d.]+) s\s+inlined ([\d.]+) s\s+rooms ([\d.]+) s", line)
        if m:
            for e, v in zip(ENTRIES, m.groups()):
                t = float(v)
                best[e] = t if best[e] is None else min(best[e], t)
    if any(v is None for v in best.values()):
        sys.exit("compare.py: no figures from %s:\n%s" % (program, out))
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--inner", type=int, default=3)
    parser.add_argument("streams", nargs="+", metavar="NAME=ORIGINAL:STREAM")
    args = parser.parse_args()

    streams = []
    for stream in args.streams:
        name, rest = stream.split("=", 1)
        original, stream = rest.split(":", 1)
        streams.append((name, original, stream))

    times = {(s[0], p, e): [] for s in streams for p in ("old", "new") for e in ENTRIES}
    programs = {"old": args.old, "new": args.new}
    for _ in range(args.rounds):
        for name, original, stream in streams:
            order = ["old", "new"]
            random.shuffle(order)
            for which in order:
                best = run_once(programs[which], args.runner, original, stream, args.inner)
                for e in ENTRIES:
                    times[(name, which, e)].append(best[e])

    print("%d rounds, each the fastest of %d decodes per run; times in ms; ratio = old / new" %
          (args.rounds, args.inner))
    print("%-10s %-10s %18s %18s %15s %14s" % ("stream", "entry", "old fastest/median", "new fastest/median",
                                               "ratio fast/med", "median ratio"))
    for name, _, _ in streams:
        for e in ENTRIES:
            old = times[(name, "old", e)]
            new = times[(name, "new", e)]
            ratios = [a / b for a, b in zip(old, new)]
            print("%-10s %-10s %8.2f / %7.2f %8.2f / %7.2f %6.2f / %6.2f %14.2f" % (
                name, e, min(old) * 1e3, statistics.median(old) * 1e3, min(new) * 1e3,
                statistics.median(new) * 1e3, min(old) / min(new), statistics.median(old) / statistics.median(new),
                statistics.median(ratios)))


if __name__ == "__main__":
    main()
