#!/usr/bin/env python3
"""Launcher benchmark under Wine: prints figures, passes or fails nothing.

  bench_launcher.py --full LAUNCHER.exe --full-payload DIR
                    --small LAUNCHER.exe --small-payload DIR
                    --empty EMPTY.exe --empty-with-payload EMPTY.exe
                    --work DIR [--runs N]

Figures, each the median of N runs in one Wine prefix made for the run:
  - launcher: from the start of `wine launcher.exe` until the demo setup it
    starts has begun (the setup writes its start time into its report), and
    until the launcher itself has ended;
  - Wine's own start-up: `wine empty.exe` from start to end, and the same
    for an empty program that carries the full-size payload as resources;
  - the launcher's frame alone (bench/launcher/shell_start.cpp): a hidden
    window and the shell launch of the demo setup, without any payload;
  - cp: copying the same 25 stored files into a fresh folder on the same
    file system;
  - the launcher's peak private (anonymous) memory, sampled from
    /proc/<pid>/status (RssAnon) while it runs, for the small and the
    full-size payload: pages of the mapped image do not count, so the two
    figures should be about the same.
The target printed beside: launcher minus Wine start-up at most 1.3 x cp.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_common import REPORT_NAME, WORK_DIR_NAME, read_report  # noqa: E402
from wine_session import WineSession, make_template  # noqa: E402

TARGET_RATIO = 1.3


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


def setup_started_ms(report):
    fields, _ = read_report(report)
    if "started-unix-ms" not in fields:
        raise RuntimeError("no start time in " + report)
    return int(fields["started-unix-ms"])


def run_launcher(wine, exe):
    """One fresh run: (ms until the setup started, ms until the launcher
    ended, peak RssAnon KiB, peak VmHWM KiB)."""
    work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
    shutil.rmtree(work, ignore_errors=True)
    report = os.path.join(work, REPORT_NAME)
    start_wall = time.time()
    start = time.monotonic()
    process = wine.start(exe)
    peak_anon = peak_hwm = 0
    ended = None
    while True:
        if ended is None:
            anon = status_kib(process.pid, "RssAnon")
            hwm = status_kib(process.pid, "VmHWM")
            if anon is not None:
                peak_anon = max(peak_anon, anon)
                peak_hwm = max(peak_hwm, hwm or 0)
            if process.poll() is not None:
                ended = (time.monotonic() - start) * 1000.0
                if process.returncode != 0:
                    raise RuntimeError("launcher exit code %d" % process.returncode)
        if ended is not None and os.path.exists(report):
            break
        if time.monotonic() - start > 120:
            process.kill()
            raise RuntimeError("the demo setup did not report within 120 s")
        time.sleep(0.0005 if ended is None else 0.01)
    if not wine.wait_all(60):
        raise RuntimeError("programs still running after the launcher")
    return setup_started_ms(report) - start_wall * 1000.0, ended, peak_anon, peak_hwm


def run_shell_start(wine, exe, setup):
    """The launcher's frame alone: ms from start until the setup it starts has begun."""
    folder = os.path.join(os.path.dirname(wine.temp_dir), "frame")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(setup, os.path.join(folder, "Setup.exe"))
    report = os.path.join(folder, REPORT_NAME)
    start_wall = time.time()
    start = time.monotonic()
    rc = wine.run(exe, [wine.wine_path(folder)])
    if rc != 0:
        raise RuntimeError("shell start exit code %d" % rc)
    while not os.path.exists(report):
        if time.monotonic() - start > 120:
            raise RuntimeError("the demo setup did not report within 120 s")
        time.sleep(0.01)
    if not wine.wait_all(60):
        raise RuntimeError("programs still running after the frame")
    return setup_started_ms(report) - start_wall * 1000.0


def run_empty(wine, exe):
    start = time.monotonic()
    rc = wine.run(exe)
    if rc != 0:
        raise RuntimeError("empty program exit code %d" % rc)
    return (time.monotonic() - start) * 1000.0


def run_copy(payload, scratch):
    target = os.path.join(scratch, "copy")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    files = [os.path.join(payload, name) for name in sorted(os.listdir(payload))]
    start = time.monotonic()
    subprocess.run(["cp"] + files + [target], check=True)
    return (time.monotonic() - start) * 1000.0


def stored_bytes(payload):
    return sum(os.path.getsize(os.path.join(payload, n)) for n in os.listdir(payload))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", required=True)
    parser.add_argument("--full-payload", required=True)
    parser.add_argument("--small", required=True)
    parser.add_argument("--small-payload", required=True)
    parser.add_argument("--empty", required=True)
    parser.add_argument("--empty-with-payload", required=True)
    parser.add_argument("--shell-start", required=True)
    parser.add_argument("--demo-setup", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    template = os.path.join(args.work, "template")
    print("making a Wine prefix ...", flush=True)
    make_template(template)

    results = {}
    with WineSession(os.path.join(args.work, "session"), template, display=False) as wine:
        # One untimed run of each, so that caches are warm for all of them.
        run_empty(wine, args.empty)
        run_launcher(wine, args.small)
        run_launcher(wine, args.full)
        run_copy(args.full_payload, args.work)
        run_shell_start(wine, args.shell_start, args.demo_setup)
        for name, runner in [
            ("empty", lambda: run_empty(wine, args.empty)),
            ("empty-big", lambda: run_empty(wine, args.empty_with_payload)),
            ("frame", lambda: run_shell_start(wine, args.shell_start, args.demo_setup)),
            ("copy", lambda: run_copy(args.full_payload, args.work)),
            ("full", lambda: run_launcher(wine, args.full)),
            ("small", lambda: run_launcher(wine, args.small)),
        ]:
            results[name] = [runner() for _ in range(args.runs)]

    def median(name, index=None):
        values = results[name] if index is None else [r[index] for r in results[name]]
        return statistics.median(values)

    full_bytes = stored_bytes(args.full_payload)
    small_bytes = stored_bytes(args.small_payload)
    wine_ms = median("empty")
    copy_ms = median("copy")
    to_setup = median("full", 0)
    to_exit = median("full", 1)
    print()
    print("Launcher benchmark under Wine, median of %d runs" % args.runs)
    print("  full-size payload: 25 files, %d bytes stored (%.1f MB)" % (full_bytes, full_bytes / 1e6))
    print("  launcher start -> demo setup started   %8.1f ms" % to_setup)
    print("  launcher start -> launcher ended       %8.1f ms" % to_exit)
    print("  Wine start-up (empty program)          %8.1f ms" % wine_ms)
    print("  the same carrying the full payload     %8.1f ms" % median("empty-big"))
    print("  cp of the 25 stored files              %8.1f ms  (%.0f MB/s)" % (copy_ms, full_bytes / 1e3 / copy_ms))
    launcher_ms = to_setup - wine_ms
    print("  launcher minus Wine start-up           %8.1f ms  = %.2f x cp   (target: at most %.1f x cp: %s)"
          % (launcher_ms, launcher_ms / copy_ms, TARGET_RATIO,
             "met" if launcher_ms <= TARGET_RATIO * copy_ms else "NOT met"))
    print("  the same until the launcher ended      %8.1f ms  = %.2f x cp"
          % (to_exit - wine_ms, (to_exit - wine_ms) / copy_ms))
    small_setup = median("small", 0)
    print("  small payload (%d bytes): start -> setup started %8.1f ms, minus Wine start-up %8.1f ms"
          % (small_bytes, small_setup, small_setup - wine_ms))
    print("  part that grows with the payload (full - small)  %8.1f ms  = %.2f x cp"
          % (to_setup - small_setup, (to_setup - small_setup) / copy_ms))
    frame = median("frame")
    print("  frame alone (hidden window + shell launch of the setup, no payload): %8.1f ms"
          % frame)
    print("  launcher minus its frame (the payload written, Setup.exe made) %8.1f ms  = %.2f x cp"
          % (to_setup - frame, (to_setup - frame) / copy_ms))
    print()
    print("Peak memory of the launcher process (sampled from /proc/<pid>/status)")
    print("  payload           stored bytes   peak private (RssAnon)   peak resident incl. image (VmHWM)")
    for name, size in [("small", small_bytes), ("full-size", full_bytes)]:
        key = "small" if name == "small" else "full"
        print("  %-10s %16d %18.1f MiB %25.1f MiB"
              % (name, size, median(key, 2) / 1024.0, median(key, 3) / 1024.0))
    growth = (median("full", 2) - median("small", 2)) / 1024.0
    print("  private memory grows by %.1f MiB for %.1f MB more payload"
          % (growth, (full_bytes - small_bytes) / 1e6))
    shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
