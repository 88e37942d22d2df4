#!/usr/bin/env python3
"""Launcher benchmark under Wine: prints figures, passes or fails nothing.

  bench_launcher.py --full LAUNCHER.exe --full-payload DIR
                    --small LAUNCHER.exe --small-payload DIR
                    --small-full-setup LAUNCHER.exe
                    --empty EMPTY.exe --empty-with-payload EMPTY.exe
                    --shell-start FRAME.exe --demo-setup SETUP.exe
                    --write-probe PROBE.exe --handover-probe PROBE.exe
                    --work DIR [--runs N]

The machine is shared and its load changes from one second to the next, and
a run that writes 80 MB leaves that much dirty page cache behind for the
next one to pay for. So the kinds of run alternate: each of N rounds runs
every kind once, in an order shuffled anew for each round (a fixed order
puts each kind always behind the same other one, and what a run leaves
behind, such as 80 MB of freed files, does not cost every next run the
same), and every timed run starts after `sync`, with the launcher's work
directory (or the copy's target) removed. The figures are the fastest and
the median of the N runs of each kind:
  - the launchers (small and full-size payload, and the small one with the
    full-size payload's Setup.ex_, to tell the writing of the larger files
    from the decompressing of the larger Setup.ex_): from the start of
    `wine launcher.exe` until the launcher process has ended, and until the
    demo setup it starts has begun (the setup writes its start time into its
    report); beside them the launcher process's own user and system time and
    page faults (wait4), and the CPU time the prefix's wine server spent
    meanwhile (/proc/<pid>/schedstat);
  - an empty program (Wine's own start-up and end), and the same program
    carrying the full-size payload as resources (what mapping the 80 MB
    image costs by itself);
  - the launcher's frame alone (bench/launcher/shell_start.cpp): a hidden
    window and the shell launch of the demo setup, without any payload;
  - cp of the same 25 stored files into a fresh folder on the same file
    system, with its own times and faults;
  - Linux alone: each stored file mapped (mmap), its pages made present
    (MADV_POPULATE_READ, as Wine's WriteFile reads every page of the buffer
    before the write), and written into a fresh folder with one write()
    from the mapping, in this process; unlike cp (copy_file_range, through a
    pipe of 64 KB), one large write gets large page-cache folios;
  - the payload writing alone (bench/launcher/write_probe.cpp: the 25
    full-size resources written in place, one WriteFile each, timed inside
    the program), as the launcher writes them and after PrefetchVirtualMemory
    or a read per 64 KB over each resource; beside it the start of a second
    process before and after the writing;
  - the hand-over check alone (bench/launcher/handover_probe.cpp, timed
    inside the program with the launcher's own code on the full-size
    Setup.ex_): the decompression without the digest and gathering it
    (PrepareInnerSetup), the hold and read-back into the digest
    (HoldInnerSetup, HoldsVouchedBytes), the read-back alone, the digest
    in memory with each engine, and the decode alone in memory (the
    launcher's build of the decoder, no file touched);
  - the launcher's peak private (anonymous) memory, sampled from
    /proc/<pid>/status (RssAnon) while it runs: pages of the mapped image do
    not count, so small and full-size payload should be about the same.
The payload part is full minus small: what writing 80 MB more costs the
launcher, set against cp of the same files.
"""

import argparse
import mmap
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_common import REPORT_NAME, WORK_DIR_NAME, read_report  # noqa: E402
from wine_session import WineSession, make_template  # noqa: E402

GOAL_RATIO = 1.2  # payload part against cp
POPULATE_READ = getattr(mmap, "MADV_POPULATE_READ", 22)  # Linux 5.14


class Run:
    """What one timed run measured; fields that do not apply stay None."""

    def __init__(self, ended_ms, setup_ms=None, usage=None, server_ms=None, peak_anon_kib=None):
        self.ended_ms = ended_ms
        self.setup_ms = setup_ms
        self.user_ms = usage.ru_utime * 1000.0 if usage else None
        self.sys_ms = usage.ru_stime * 1000.0 if usage else None
        self.minflt = usage.ru_minflt if usage else None
        self.majflt = usage.ru_majflt if usage else None
        self.server_ms = server_ms
        self.peak_anon_kib = peak_anon_kib


def status_kib(pid, field):
    """A field of /proc/<pid>/status in KiB, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def cpu_ms(pid):
    """CPU time of a process so far in ms (/proc/<pid>/schedstat counts it in
    ns; /proc/<pid>/stat only in clock ticks of 10 ms), or 0 if it is gone."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e6
    except (OSError, TypeError, ValueError, IndexError):
        return 0.0


def wineserver_pid(wine):
    mark = b"WINEPREFIX=" + os.fsencode(wine.env["WINEPREFIX"])
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                program = f.read().split(b"\0")[0]
            if not os.path.basename(program).startswith(b"wineserver"):
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def sync():
    subprocess.run(["sync"], check=True)


def setup_started_ms(report):
    fields, _ = read_report(report)
    if "started-unix-ms" not in fields:
        raise RuntimeError("no start time in " + report)
    return int(fields["started-unix-ms"])


def wait_sampling(process, start, sample_anon):
    """Waits for `process` with wait4, sampling its RssAnon meanwhile when
    asked: (ms from `start` to its end, exit code, rusage, peak RssAnon KiB)."""
    peak_anon = 0
    while True:
        if sample_anon:
            anon = status_kib(process.pid, "RssAnon")
            if anon is not None:
                peak_anon = max(peak_anon, anon)
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            ended = (time.monotonic() - start) * 1000.0
            process.returncode = os.waitstatus_to_exitcode(status)
            return ended, process.returncode, usage, peak_anon
        if time.monotonic() - start > 120:
            process.kill()
            raise RuntimeError("still running after 120 s")
        time.sleep(0.0005 if sample_anon else 0.002)


def run_launcher(wine, server, exe):
    """One run from a fresh work directory."""
    work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
    shutil.rmtree(work, ignore_errors=True)
    report = os.path.join(work, REPORT_NAME)
    sync()
    server_before = cpu_ms(server)
    start_wall = time.time()
    start = time.monotonic()
    process = wine.start(exe)
    ended, rc, usage, peak_anon = wait_sampling(process, start, True)
    server_ms = cpu_ms(server) - server_before
    if rc != 0:
        raise RuntimeError("launcher exit code %d" % rc)
    while not os.path.exists(report):
        if time.monotonic() - start > 120:
            raise RuntimeError("the demo setup did not report within 120 s")
        time.sleep(0.01)
    if not wine.wait_all(60):
        raise RuntimeError("programs still running after the launcher")
    return Run(ended, setup_started_ms(report) - start_wall * 1000.0, usage, server_ms, peak_anon)


def run_shell_start(wine, exe, setup):
    """The launcher's frame alone, until the setup it starts has begun."""
    folder = os.path.join(os.path.dirname(wine.temp_dir), "frame")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(setup, os.path.join(folder, "Setup.exe"))
    report = os.path.join(folder, REPORT_NAME)
    sync()
    start_wall = time.time()
    start = time.monotonic()
    ended, rc, usage, _ = wait_sampling(wine.start(exe, [wine.wine_path(folder)]), start, False)
    if rc != 0:
        raise RuntimeError("shell start exit code %d" % rc)
    while not os.path.exists(report):
        if time.monotonic() - start > 120:
            raise RuntimeError("the demo setup did not report within 120 s")
        time.sleep(0.01)
    if not wine.wait_all(60):
        raise RuntimeError("programs still running after the frame")
    return Run(ended, setup_started_ms(report) - start_wall * 1000.0, usage)


def run_empty(wine, exe):
    sync()
    start = time.monotonic()
    ended, rc, usage, _ = wait_sampling(wine.start(exe), start, False)
    if rc != 0:
        raise RuntimeError("empty program exit code %d" % rc)
    return Run(ended, usage=usage)


def run_copy(payload, scratch):
    target = os.path.join(scratch, "copy")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    files = [os.path.join(payload, name) for name in sorted(os.listdir(payload))]
    sync()
    start = time.monotonic()
    ended, rc, usage, _ = wait_sampling(subprocess.Popen(["cp"] + files + [target]), start, False)
    if rc != 0:
        raise RuntimeError("cp exit code %d" % rc)
    return Run(ended, usage=usage)


def run_mapped_write(payload, scratch):
    """Every stored file mapped and written with one write() from the
    mapping (os.write hands the mapping's buffer to the system as it is)."""
    target = os.path.join(scratch, "mapped")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    names = sorted(os.listdir(payload))
    sync()
    start = time.monotonic()
    for name in names:
        with open(os.path.join(payload, name), "rb") as source:
            size = os.fstat(source.fileno()).st_size
            out = os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                if size:
                    with mmap.mmap(source.fileno(), size, access=mmap.ACCESS_READ) as view:
                        view.madvise(POPULATE_READ)
                        if os.write(out, view) != size:
                            raise RuntimeError("short write of " + name)
            finally:
                os.close(out)
    return Run((time.monotonic() - start) * 1000.0)


def run_probe(wine, exe, way):
    """The payload writing alone: a Run whose ended_ms is the walk's time
    inside the program, with the step before the writes and the start of a
    second process before and after the walk as extra fields."""
    folder = os.path.join(os.path.dirname(wine.temp_dir), "probe")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    sync()
    process = subprocess.Popen(["timeout", "-k", "5", "120", "wine", exe, wine.wine_path(folder), way],
                               env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    out, _ = process.communicate()
    if process.returncode != 0:
        raise RuntimeError("write probe exit code %d" % process.returncode)
    # "<way> <bytes> bytes: walk W ms, of it the step before the writes S ms;
    #  a second process before the walk B ms, after it A ms"
    numbers = [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?", out)]
    if len(numbers) != 5:
        raise RuntimeError("write probe printed " + out)
    run = Run(numbers[1])
    run.step_ms, run.spawn_before_ms, run.spawn_after_ms = numbers[2], numbers[3], numbers[4]
    shutil.rmtree(folder, ignore_errors=True)
    return run


def run_handover(wine, exe):
    """The hand-over check alone: a Run whose ended_ms is the check's cost
    (the digest gathered while decompressing, plus the hold's read-back into
    it), with the probe's figures as extra fields."""
    folder = os.path.join(os.path.dirname(wine.temp_dir), "handover")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    sync()
    process = subprocess.run(["timeout", "-k", "5", "120", "wine", exe, wine.wine_path(folder), "3"],
                             env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    if process.returncode != 0:
        raise RuntimeError("hand-over probe exit code %d" % process.returncode)
    match = re.search(r"handover (\d+) bytes \(([^)]*)\): plain ([\d.]+) ms, gather ([\d.]+) ms, "
                      r"check ([\d.]+) ms, read ([\d.]+) ms, sha ([\d.]+) ms, portable ([\d.]+) ms, "
                      r"decode ([\d.]+) ms",
                      process.stdout)
    if not match:
        raise RuntimeError("hand-over probe printed " + process.stdout)
    plain, gather, check, read, sha, portable, decode = (float(match.group(i)) for i in range(3, 10))
    # The decompressor digests the output as it writes it: the same bytes
    # through the same engine as the digest in memory. The decompressions
    # themselves end with a flush to disk each, whose time swamps that.
    run = Run(sha + check)
    run.setup_bytes, run.engine = int(match.group(1)), match.group(2)
    run.plain_ms, run.gather_ms, run.check_ms, run.read_ms = plain, gather, check, read
    run.sha_ms, run.portable_ms, run.decode_ms = sha, portable, decode
    shutil.rmtree(folder, ignore_errors=True)
    return run


def stored_bytes(payload):
    return sum(os.path.getsize(os.path.join(payload, n)) for n in os.listdir(payload))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", required=True)
    parser.add_argument("--full-payload", required=True)
    parser.add_argument("--small", required=True)
    parser.add_argument("--small-payload", required=True)
    parser.add_argument("--small-full-setup", required=True)
    parser.add_argument("--empty", required=True)
    parser.add_argument("--empty-with-payload", required=True)
    parser.add_argument("--shell-start", required=True)
    parser.add_argument("--demo-setup", required=True)
    parser.add_argument("--write-probe", required=True)
    parser.add_argument("--handover-probe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--all", action="store_true", help="also print every run's time")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    template = os.path.join(args.work, "template")
    print("making a Wine prefix ...", flush=True)
    make_template(template)

    with WineSession(os.path.join(args.work, "session"), template, display=False) as wine:
        server = wineserver_pid(wine)
        kinds = [
            ("empty", "empty program", lambda: run_empty(wine, args.empty)),
            ("small", "launcher, small payload", lambda: run_launcher(wine, server, args.small)),
            ("small-setup", "  the same, full-size Setup.ex_",
             lambda: run_launcher(wine, server, args.small_full_setup)),
            ("full", "launcher, full-size payload", lambda: run_launcher(wine, server, args.full)),
            ("copy", "cp of the 25 stored files", lambda: run_copy(args.full_payload, args.work)),
            ("mapped", "Linux: mmap, populate, write()", lambda: run_mapped_write(args.full_payload, args.work)),
            ("empty-big", "empty program + full payload", lambda: run_empty(wine, args.empty_with_payload)),
            ("frame", "frame: window + shell launch", lambda: run_shell_start(wine, args.shell_start,
                                                                                args.demo_setup)),
            ("walk", "payload writing alone", lambda: run_probe(wine, args.write_probe, "none")),
            ("walk-prefetch", "  after PrefetchVirtualMemory", lambda: run_probe(wine, args.write_probe, "prefetch")),
            ("walk-touch", "  after a read per 64 KB", lambda: run_probe(wine, args.write_probe, "touch")),
            ("handover", "hand-over check alone", lambda: run_handover(wine, args.handover_probe)),
        ]
        results = {key: [] for key, _, _ in kinds}
        # One untimed round, so that caches are warm for all of them.
        for _, _, runner in kinds:
            runner()
        order = random.Random(12)  # the same orders on every run of the benchmark
        for round_index in range(args.runs):
            for key, _, runner in order.sample(kinds, len(kinds)):
                results[key].append(runner())
            print("  round %d of %d done" % (round_index + 1, args.runs), flush=True)

    def values(key, field):
        return [getattr(r, field) for r in results[key]]

    def fastest(key, field="ended_ms"):
        return min(values(key, field))

    def median(key, field="ended_ms"):
        return statistics.median(values(key, field))

    full_bytes = stored_bytes(args.full_payload)
    small_bytes = stored_bytes(args.small_payload)
    print()
    print("Launcher benchmark under Wine: %d rounds, the kinds of run alternating, sync and a fresh"
          % args.runs)
    print("work directory before each run; full-size payload: 25 files, %d bytes stored (%.1f MB)"
          % (full_bytes, full_bytes / 1e6))
    print()
    print("                                  to process end    to setup start   "
          "| process (median): user   sys    minflt majflt  wineserver")
    print("                                  fastest  median   fastest  median  |")
    for key, label, _ in kinds:
        line = "  %-30s %8.1f %8.1f" % (label, fastest(key), median(key))
        if results[key][0].setup_ms is not None:
            line += " %8.1f %8.1f  " % (fastest(key, "setup_ms"), median(key, "setup_ms"))
        else:
            line += " %8s %8s  " % ("", "")
        if results[key][0].user_ms is not None:
            line += "| %20.1f %6.1f %8d %6d" % (median(key, "user_ms"), median(key, "sys_ms"),
                                                 median(key, "minflt"), median(key, "majflt"))
        if results[key][0].server_ms is not None:
            line += " %8.1f" % median(key, "server_ms")
        print(line)
    print("  (all times in ms; the payload writing alone is timed inside the program)")
    if args.all:
        for key, label, _ in kinds:
            print("  %-30s %s" % (label, " ".join("%.0f" % v for v in sorted(values(key, "ended_ms")))))

    copy_fast, copy_median = fastest("copy"), median("copy")
    print()
    print("Payload part (full - small, %.1f MB more) against cp of the same files" % ((full_bytes - small_bytes) / 1e6))
    for field, label in [("ended_ms", "to process end"), ("setup_ms", "to setup start")]:
        part_fast = fastest("full", field) - fastest("small", field)
        part_median = median("full", field) - median("small", field)
        print("  %-15s fastest %7.1f ms = %.2f x cp (%.1f ms)   median %7.1f ms = %.2f x cp (%.1f ms)"
              % (label, part_fast, part_fast / copy_fast, copy_fast,
                 part_median, part_median / copy_median, copy_median))
    for field, label in [("ended_ms", "to process end"), ("setup_ms", "to setup start")]:
        # The same round's runs lie a few seconds apart, so a change of the
        # machine's load between rounds cancels out of their difference.
        paired = statistics.median(f - s for f, s in zip(values("full", field), values("small", field)))
        print("  %-15s median of each round's full - small %7.1f ms = %.2f x cp"
              % (label, paired, paired / copy_median))
    print("  goal: at most %.1f x cp" % GOAL_RATIO)
    print("  of it, to process end: decompressing the larger Setup.ex_ (small with the full-size Setup.ex_ - small)"
          " fastest %.1f ms, median %.1f ms;"
          % (fastest("small-setup") - fastest("small"), median("small-setup") - median("small")))
    part_fast = fastest("full") - fastest("small-setup")
    part_median = median("full") - median("small-setup")
    print("  writing the larger files (full - small with the full-size Setup.ex_) fastest %.1f ms = %.2f x cp,"
          " median %.1f ms = %.2f x cp"
          % (part_fast, part_fast / copy_fast, part_median, part_median / copy_median))
    print("  process time, full - small (medians): user %+.1f ms, system %+.1f ms, page faults %+d,"
          " wineserver %+.1f ms;"
          % (median("full", "user_ms") - median("small", "user_ms"),
             median("full", "sys_ms") - median("small", "sys_ms"),
             median("full", "minflt") - median("small", "minflt"),
             median("full", "server_ms") - median("small", "server_ms")))
    print("  cp: user %.1f ms, system %.1f ms, page faults %d"
          % (median("copy", "user_ms"), median("copy", "sys_ms"), median("copy", "minflt")))
    print("  Linux alone, mmap, populate and one write() per file: fastest %.1f ms = %.2f x cp, median %.1f ms = %.2f x cp"
          % (fastest("mapped"), fastest("mapped") / copy_fast, median("mapped"), median("mapped") / copy_median))
    print("  launcher minus empty program, to setup start: fastest %.1f ms, median %.1f ms"
          % (fastest("full", "setup_ms") - fastest("empty"), median("full", "setup_ms") - median("empty")))
    print()
    print("The payload writing alone (25 resources, %.1f MB, one WriteFile each) against cp" % (full_bytes / 1e6))
    for key, label in [("walk", "as the launcher writes"), ("walk-prefetch", "after PrefetchVirtualMemory"),
                       ("walk-touch", "after a read per 64 KB")]:
        print("  %-28s fastest %6.1f ms = %.2f x cp   median %6.1f ms = %.2f x cp   (the step before: median %.1f ms)"
              % (label, fastest(key), fastest(key) / copy_fast, median(key), median(key) / copy_median,
                 median(key, "step_ms")))
    before = values("walk", "spawn_before_ms") + values("walk-prefetch", "spawn_before_ms")
    after = values("walk", "spawn_after_ms") + values("walk-prefetch", "spawn_after_ms")
    print("  a second process started and ended, before the writing: fastest %.1f ms, median %.1f ms;"
          " after it: fastest %.1f ms, median %.1f ms" % (min(before), statistics.median(before),
                                                         min(after), statistics.median(after)))
    print()
    h = results["handover"]
    print("The hand-over check (the full-size Setup.exe, %d bytes; the launcher's digest engine: %s),"
          " timed inside the program, ms, fastest / median of the rounds:" % (h[0].setup_bytes, h[0].engine))

    def both(field):
        return "%.2f / %.2f" % (fastest("handover", field), median("handover", field))
    print("  the digest of the bytes in memory (what the decompressor adds as it writes them):"
          " SHA instructions %s, portable %s" % (both("sha_ms"), both("portable_ms")))
    print("  hold and read back into the digest %s, the read-back alone %s" % (both("check_ms"), both("read_ms")))
    print("  the check's cost, digest while writing + read-back into the digest: %s ms" % both("ended_ms"))
    # With the portable engine both digests take the portable time.
    portable_cost = [r.check_ms - r.sha_ms + 2 * r.portable_ms for r in h]
    print("  the same with the portable engine (its digest time in place of the instructions', twice): %.2f / %.2f ms"
          % (min(portable_cost), statistics.median(portable_cost)))
    print("  (decompressing it without the digest %s, gathering it %s: each ends with a flush to disk)"
          % (both("plain_ms"), both("gather_ms")))
    print("  decoding it alone, in memory, with the decoder as the launcher is built: %s ms" % both("decode_ms"))
    print()
    print("Peak private memory of the launcher process (RssAnon, sampled from /proc/<pid>/status)")
    for key, label, size in [("small", "small payload", small_bytes), ("full", "full-size payload", full_bytes)]:
        print("  %-18s %10d bytes stored: median %.1f MiB, largest %.1f MiB"
              % (label, size, median(key, "peak_anon_kib") / 1024.0,
                 max(values(key, "peak_anon_kib")) / 1024.0))
    growth = (median("full", "peak_anon_kib") - median("small", "peak_anon_kib")) / 1024.0
    print("  private memory grows by %.1f MiB for %.1f MB more payload"
          % (growth, (full_bytes - small_bytes) / 1e6))
    shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
