#!/usr/bin/env python3
"""scripts/try-launcher.sh on the demo launcher and on a launcher built from
a payload folder of one's own, each run in a fresh Wine prefix of its own:

  test_try_launcher.py CASE --demo-launcher EXE --demo-payload DIR
                       --own-launcher EXE --own-payload DIR --hzl HZL --work DIR

Cases (what each would catch):
  demo      relative paths; 25 files identical, the started Setup.exe is
            what hzl decompress makes of Setup.ex_, the demo report, exit 0;
            nothing left behind in TMPDIR, Wine's server folder included (a
            prefix or a server not removed that should be, or a relative
            path taken from the wrong folder)
  own-keep  a launcher of one's own payload with --keep: the same, without a
            demo report; the kept prefix is where it says and holds the work
            directory with what the own setup wrote when it ran (a setup
            reported as started that never ran, a prefix deleted though kept);
            nothing else left in TMPDIR
  mismatch  the demo launcher against the own payload folder: each differing
            file named, exit 1 (a comparison that always says identical)
  prefix    --prefix with a relative folder: the prefix is made there and
            kept; a folder that is not empty is refused (exit 2) untouched
  usage     no launcher, a launcher that is not there, an unknown option:
            exit 2 with a message, no prefix made
  report    the demo launcher without its first resource: the last-chance
            report's exit code 1 at once, and no program named as started
            (a prefix that lets Wine's debugger take the error over, or the
            empty debugger's start taken for a program)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "try-launcher.sh")


class Failures:
    def __init__(self):
        self.items = []

    def check(self, condition, what, output=""):
        if not condition:
            self.items.append(what + ("\n--- output ---\n" + output if output else ""))


def run(args, cwd, env):
    result = subprocess.run(["bash", SCRIPT] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def leftovers(tmp, kept=None):
    """What the run left in `tmp`, its TMPDIR: every entry but the folder it
    was asked to keep (Wine's server folder wine-XXXXXX/server-*/ included,
    which the run made by starting the server)."""
    return sorted(name for name in os.listdir(tmp) if kept is None or os.path.join(tmp, name) != kept)


def kept_folder(output):
    for line in output.splitlines():
        if line.startswith("kept: "):
            return line[len("kept: "):].split(" (")[0]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    for option in ("--demo-launcher", "--demo-payload", "--own-launcher", "--own-payload", "--hzl", "--work"):
        parser.add_argument(option, required=True)
    a = parser.parse_args()
    os.makedirs(a.work, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="try-launcher-%s." % a.case, dir=a.work)
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp, HZL=a.hzl, TRY_LAUNCHER_WAIT="10")
    env.pop("WINEPREFIX", None)
    f = Failures()
    try:
        if a.case == "demo":
            # Relative paths, from a folder that is neither the script's nor the launcher's.
            cwd = os.path.join(scratch, "here")
            os.makedirs(cwd)
            shutil.copyfile(a.demo_launcher, os.path.join(scratch, "demo.exe"))
            shutil.copytree(a.demo_payload, os.path.join(scratch, "payload"))
            rc, out = run(["../demo.exe", "--payload", "../payload"], cwd, env)
            f.check(rc == 0, "exit status %d, not 0" % rc, out)
            f.check("payload folder: 25 files; 25 identical, 0 different, 0 missing" in out, "not 25 identical", out)
            f.check("launcher exit code: 0" in out, "no exit code 0", out)
            f.check("\\Setup.exe" in out.split("=== Program started by the launcher")[-1].split("\n")[1],
                    "Setup.exe not named as started", out)
            f.check("identical to `hzl decompress Setup.ex_`" in out, "Setup.exe not checked", out)
            # Under Wine the launch through the machine's program class gives the setup its
            # own path as its one argument (host/win32/launch.cpp; tests/e2e check it whole).
            f.check("=== Report of the demo setup" in out and "arguments: 1" in out, "no demo report", out)
            f.check(kept_folder(out) is None, "a prefix was kept without --keep", out)
            f.check(leftovers(tmp) == [], "left behind in TMPDIR: %s" % leftovers(tmp))
        elif a.case == "own-keep":
            rc, out = run([a.own_launcher, "--payload", a.own_payload, "--keep"], scratch, env)
            f.check(rc == 0, "exit status %d, not 0" % rc, out)
            f.check("payload folder: 25 files; 25 identical, 0 different, 0 missing" in out, "not 25 identical", out)
            f.check("identical to `hzl decompress Setup.ex_`" in out, "Setup.exe not checked", out)
            f.check("=== Report of the demo setup" not in out, "a demo report from an own payload", out)
            f.check("OwnSetup-Ran.txt" in out, "the own setup's file is not in the listing", out)
            kept = kept_folder(out)
            f.check(kept is not None and kept.startswith(tmp), "no kept folder in TMPDIR printed", out)
            f.check(leftovers(tmp, kept) == [], "left behind in TMPDIR beside the kept folder: %s"
                    % leftovers(tmp, kept))
            if kept:
                work = None
                for root, dirs, files in os.walk(os.path.join(kept, "prefix", "drive_c", "users")):
                    if "OwnSetup-Ran.txt" in files and "Setup.exe" in files:
                        work = root
                f.check(work is not None, "the kept prefix holds no work directory where the own setup ran", out)
                if work:
                    with open(os.path.join(work, "OwnSetup-Ran.txt"), "rb") as marker:
                        f.check(b"Setup.exe" in marker.read(), "the own setup's command line is not its own")
        elif a.case == "mismatch":
            rc, out = run([a.demo_launcher, "--payload", a.own_payload], scratch, env)
            f.check(rc == 1, "exit status %d, not 1" % rc, out)
            rows = [line.split() for line in out.splitlines() if line.endswith(" DIFFERENT")]
            f.check(len(rows) == 25, "%d files named DIFFERENT, not 25" % len(rows), out)
            f.check("25 files; 0 identical, 25 different, 0 missing" in out, "no summary of 25 different", out)
            f.check(leftovers(tmp) == [], "left behind in TMPDIR: %s" % leftovers(tmp))
        elif a.case == "prefix":
            cwd = scratch
            rc, out = run([a.demo_launcher, "--prefix", "mine/p"], cwd, env)
            f.check(rc == 0, "exit status %d, not 0" % rc, out)
            made = os.path.join(scratch, "mine", "p")
            f.check(os.path.isfile(os.path.join(made, "prefix", "system.reg")), "no prefix in mine/p", out)
            f.check(kept_folder(out) == made, "the kept folder printed is not %s" % made, out)
            rc, out = run([a.demo_launcher, "--prefix", "mine/p"], cwd, env)
            f.check(rc == 2 and "not empty" in out, "a non-empty prefix folder was not refused", out)
            f.check(os.path.isfile(os.path.join(made, "prefix", "system.reg")), "the refused folder was changed")
            f.check(leftovers(tmp) == [], "left behind in TMPDIR: %s" % leftovers(tmp))
        elif a.case == "report":
            sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
            import pe_patch
            with open(a.demo_launcher, "rb") as original:
                data = pe_patch.without_resource(original.read(), "FILE", "TEST1")
            broken = os.path.join(scratch, "missing1.exe")
            with open(broken, "wb") as out:
                out.write(data)
            rc, out = run([broken], scratch, env)
            f.check(rc == 1, "exit status %d, not 1" % rc, out)
            f.check("launcher exit code: 1\n" in out, "no exit code 1", out)
            f.check("=== Program started by the launcher\nnone\n" in out, "a program named as started", out)
            f.check(leftovers(tmp) == [], "left behind in TMPDIR: %s" % leftovers(tmp))
        elif a.case == "usage":
            for args, text in [([], "no launcher given"), ([os.path.join(scratch, "nothing.exe")], "not a file"),
                               ([a.demo_launcher, "--frobnicate"], "unknown option"),
                               ([a.demo_launcher, "--payload"], "usage:")]:
                rc, out = run(args, scratch, env)
                f.check(rc == 2 and text in out, "%s: exit %d, expected 2 and %r" % (args, rc, text), out)
            f.check(leftovers(tmp) == [], "a usage error left something in TMPDIR: %s" % leftovers(tmp))
        else:
            print("unknown case " + a.case, file=sys.stderr)
            return 2
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for item in f.items:
        print("FAILED: " + item)
    print("%s: %s" % (a.case, "ok" if not f.items else "%d failures" % len(f.items)))
    return 1 if f.items else 0


if __name__ == "__main__":
    sys.exit(main())
