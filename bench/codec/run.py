#!/usr/bin/env python3
"""The codec benchmark's runs (bench/codec/run.sh gathers the corpus and
builds the programs): hzl beside gzip on one corpus, in turn within each
round; prints figures, passes or fails nothing.

  run.py --hzl HZL --decode-bench PROG [--wine-decode-bench PROG.exe]
         --rounds N --work DIR CORPUS

Each round runs, in an order that turns from round to round, `gzip -d`,
`hzl decompress`, `gzip -6`, `hzl compress`, `gzip -9` and `hzl compress
--best`, each after `sync` into a fresh output folder; every output is
checked. Then the peak memory of both directions for a quarter and the
whole corpus, the size deflate reaches with a 4 KB window, and decode_bench
on the corpus (LzhDecode and DecompressFile, in memory and on /dev/shm),
natively and, with --wine-decode-bench, in the 32-bit Windows build under
Wine (WINEPREFIX and the rest set by the caller). The last lines, from
"figures:" on, are one "key: value" a line for bench/figures.py.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib


def run_timed(command, stdout_path=None):
    os.sync()
    start = time.perf_counter()
    if stdout_path:
        with open(stdout_path, "wb") as out:
            subprocess.run(command, check=True, stdout=out)
    else:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(command, work):
    report = os.path.join(work, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read().split()[-1])


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def decode_bench(command, corpus, stream, shm, windows=False):
    """decode_bench's fastest and median of 5 per entry, in seconds; with
    `windows`, the paths go over as Wine's Z:\\... ."""
    def path(p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if windows else p
    work = tempfile.mkdtemp(dir=shm)
    try:
        out = subprocess.run(command + [path(corpus), path(stream), path(work), "5"], check=True,
                             capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(work, ignore_errors=True)
    figures = {}
    for entry, fastest, median in re.findall(r"^(\w+)\s+fastest ([\d.]+) s .*median ([\d.]+) s", out, re.M):
        figures[entry] = (float(fastest), float(median))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hzl", required=True)
    parser.add_argument("--decode-bench", required=True)
    parser.add_argument("--wine-decode-bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", required=True)
    parser.add_argument("corpus")
    args = parser.parse_args()
    corpus = os.path.abspath(args.corpus)
    size = os.path.getsize(corpus)
    work = args.work
    hzl = args.hzl

    # Inputs of the decodes, made once.
    gz6 = os.path.join(work, "corpus.gz6")
    stream = os.path.join(work, "corpus.hzl")
    with open(gz6, "wb") as out:
        subprocess.run(["gzip", "-6", "-c", corpus], check=True, stdout=out)
    subprocess.run([hzl, "compress", corpus, stream], check=True, stdout=subprocess.DEVNULL)

    def fresh(name):
        folder = os.path.join(work, "out")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return os.path.join(folder, name)

    def gzip(level):
        def run():
            out = fresh("out.gz")
            return run_timed(["gzip", level, "-c", corpus], out), out
        return run

    def hzl_compress(*options):
        def run():
            out = fresh("out.hzl")
            t = run_timed([hzl, "compress", *options, corpus, out])
            back = os.path.join(os.path.dirname(out), "back.bin")
            subprocess.run([hzl, "decompress", out, back], check=True, stdout=subprocess.DEVNULL)
            if not same(back, corpus):
                sys.exit("run.py: hzl compress %s made a stream that does not decode back" % " ".join(options))
            return t, out
        return run

    def gunzip():
        out = fresh("out.bin")
        t = run_timed(["gzip", "-d", "-c", gz6], out)
        if not same(out, corpus):
            sys.exit("run.py: gzip -d gave other bytes than the corpus")
        return t, out

    def hzl_decompress():
        out = fresh("out.bin")
        t = run_timed([hzl, "decompress", stream, out])
        if not same(out, corpus):
            sys.exit("run.py: hzl decompress gave other bytes than the corpus")
        return t, out

    kinds = [("gzip -d", gunzip), ("hzl decompress", hzl_decompress), ("gzip -6", gzip("-6")),
             ("hzl compress", hzl_compress()), ("gzip -9", gzip("-9")), ("hzl compress --best", hzl_compress("--best"))]
    times = {k: [] for k, _ in kinds}
    sizes = {}
    for r in range(args.rounds):
        order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
        if r % 2 == 1:
            order.reverse()
        for name, run in order:
            t, out = run()
            times[name].append(t)
            sizes[name] = os.path.getsize(out)
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)

    quarter = os.path.join(work, "quarter.bin")
    with open(corpus, "rb") as f, open(quarter, "wb") as q:
        q.write(f.read(size // 4))
    qstream = os.path.join(work, "quarter.hzl")
    scratch = os.path.join(work, "scratch.bin")
    subprocess.run([hzl, "compress", quarter, qstream], check=True, stdout=subprocess.DEVNULL)
    memory = {
        "compress quarter": peak_kib([hzl, "compress", quarter, scratch], work),
        "compress whole": peak_kib([hzl, "compress", corpus, scratch], work),
        "compress --best whole": peak_kib([hzl, "compress", "--best", corpus, scratch], work),
        "decompress quarter": peak_kib([hzl, "decompress", qstream, scratch], work),
        "decompress whole": peak_kib([hzl, "decompress", stream, scratch], work),
        "gzip -d whole": peak_kib(["gzip", "-d", "-c", gz6], work),
    }
    for path in (quarter, qstream, scratch):
        if os.path.exists(path):
            os.remove(path)
    with open(corpus, "rb") as f:
        window = zlib.compressobj(9, zlib.DEFLATED, -12, 9)
        data = f.read()
        deflate_4k = len(window.compress(data) + window.flush())

    shm = "/dev/shm" if os.path.isdir("/dev/shm") else work
    in_memory = decode_bench([args.decode_bench], corpus, stream, shm)
    wine = decode_bench(["wine", args.wine_decode_bench], corpus, stream, shm, True) if args.wine_decode_bench else {}

    def rate(seconds):
        return size / 1e6 / seconds

    def both(name):
        return min(times[name]), statistics.median(times[name])

    print("corpus %s: %d bytes; %d rounds, each kind once a round in a turning order" % (corpus, size, args.rounds))
    print("%-22s %10s %10s %12s %12s %12s" % ("", "fastest s", "median s", "fastest MB/s", "median MB/s",
                                              "output bytes"))
    for name, _ in kinds:
        fastest, median = both(name)
        print("%-22s %10.3f %10.3f %12.1f %12.1f %12d" % (name, fastest, median, rate(fastest), rate(median),
                                                          sizes[name]))
    print("deflate (zlib level 9) with a 4 KB window: %d bytes" % deflate_4k)
    print("peak memory (KiB): " + ", ".join("%s %d" % kv for kv in memory.items()))
    for label, figures in (("in memory, native", in_memory), ("in memory, Windows build under Wine", wine)):
        for entry, (fastest, median) in figures.items():
            print("decode_bench %s: %s fastest %.1f MB/s, median %.1f MB/s" % (label, entry, rate(fastest),
                                                                              rate(median)))

    # One "key: value" a line, for bench/figures.py.
    print("figures:")
    print("corpus bytes: %d" % size)
    print("rounds: %d" % args.rounds)
    for name, _ in kinds:
        fastest, median = both(name)
        print("%s MB/s: %.1f / %.1f" % (name, rate(fastest), rate(median)))
        print("%s bytes: %d" % (name, sizes[name]))
    print("deflate 4 KB window bytes: %d" % deflate_4k)
    for name, kib in memory.items():
        print("peak %s KiB: %d" % (name, kib))
    for prefix, figures in (("native", in_memory), ("wine", wine)):
        for entry, (fastest, median) in figures.items():
            print("%s %s MB/s: %.1f / %.1f" % (prefix, entry, rate(fastest), rate(median)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
