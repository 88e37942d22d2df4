#!/usr/bin/env python3
"""End-to-end tests of the built launcher under Wine.

  test_launcher.py CASE --launcher EXE --payload DIR --hzl HZL
                        --template PREFIX --work DIR --box-reader EXE

Each case runs in a scratch folder of its own under --work, with its own
Wine prefix (a copy of --template), wine server and virtual display, and
removes the folder when it passes. Cases:

  fresh            a first run: the 25 files exact, Setup.exe decompressed
                   and started in the work directory, exit code 0
  second-run       a run over a work directory left by an earlier one, with
                   payload files changed, an old Setup.exe and a file of
                   another program: payload and Setup.exe replaced, the
                   other file kept
  missing-resource launchers with resource Test<k> removed: rows before k
                   written, nothing later, the error box, exit code 1
  not-hzl          a "Setup.ex_" without the "!HZL" magic: no Setup.exe
                   (an old one is deleted), nothing started, no box, exit 0
  jit-debugger     Test1 missing, in a prefix that names Wine's own debugger
                   (winedbg) as the just-in-time debugger: the error goes to
                   it as an unhandled exception, no box, nothing written
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_patch  # noqa: E402
from e2e_common import (PAYLOAD_FILES, REPORT_NAME, SETUP_FILE, SETUP_ROW, WORK_DIR_NAME,  # noqa: E402
                        Checks, payload_rows, read_report)
from wine_session import WineSession, scratch_dir  # noqa: E402

BOX_TITLE = "Anwendungsfehler"
SKIPPED = 77   # exit code of a case that cannot run here (ctest SKIP_RETURN_CODE)


def box_message(class_name, message):
    """The last-chance report's text as a regular expression."""
    return (r"Exception %s in Modul launcher\.exe bei [0-9A-F]{8}\.\n%s\."
            % (class_name, re.escape(message)))


def snapshot(folder):
    """{relative path: (bytes, modification time)} of every file below `folder`."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = (f.read(), os.stat(path).st_mtime_ns)
    return files


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.checks = Checks()
        self.root = scratch_dir(args.work, name)

    def session(self):
        return WineSession(os.path.join(self.root, "wine"), self.args.template)

    def launcher_copy(self, data=None, folder="bin"):
        """A copy of the launcher (or `data` as its bytes) named launcher.exe."""
        target_dir = os.path.join(self.root, folder)
        os.makedirs(target_dir, exist_ok=True)
        target = os.path.join(target_dir, "launcher.exe")
        if data is None:
            shutil.copyfile(self.args.launcher, target)
        else:
            with open(target, "wb") as f:
                f.write(data)
        return target

    def payload(self, row):
        return os.path.join(self.args.payload, PAYLOAD_FILES[row - 1])

    def decompressed_setup(self, compressed):
        out = os.path.join(self.root, "Setup.expected.exe")
        subprocess.run([self.args.hzl, "decompress", compressed, out], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        return out

    # ---- checks shared by the cases ----------------------------------------

    def check_payload_rows(self, work, rows, present=True):
        c = self.checks
        for row in rows:
            path = os.path.join(work, PAYLOAD_FILES[row - 1])
            if not present:
                c.check(not os.path.exists(path), "row %d (%s) must not be written" % (row, PAYLOAD_FILES[row - 1]))
            elif c.check(os.path.isfile(path), "row %d (%s) missing" % (row, PAYLOAD_FILES[row - 1])):
                c.equal(os.path.getsize(path), os.path.getsize(self.payload(row)),
                        "size of " + PAYLOAD_FILES[row - 1])
                c.check(filecmp.cmp(path, self.payload(row), shallow=False),
                        PAYLOAD_FILES[row - 1] + " differs from the payload file")

    def check_launched_setup(self, wine, work):
        """Setup.exe is the decompressed Setup.ex_ and it ran in the work directory."""
        c = self.checks
        setup_exe = os.path.join(work, "Setup.exe")
        if not c.check(os.path.isfile(setup_exe), "no Setup.exe beside Setup.ex_"):
            return
        c.check(filecmp.cmp(setup_exe, self.decompressed_setup(os.path.join(work, SETUP_FILE)), shallow=False),
                "Setup.exe is not `hzl decompress` of Setup.ex_")
        report = os.path.join(work, REPORT_NAME)
        if not c.check(os.path.isfile(report), "the demo setup left no report: it was not started"):
            return
        fields, files = read_report(report)
        print("the started setup reports: %r" % fields)
        work_windows = wine.wine_path(work)
        c.equal(fields.get("current-directory"), work_windows, "current directory of the started setup")
        c.equal(fields.get("module"), work_windows + "\\Setup.exe", "program started")
        # Started as the machine's own program class says ("%1" %*, host/win32/launch.cpp).
        # With no parameters Windows leaves %* empty; Wine's shell, given the class key, fills
        # it with the file itself, unquoted (tried: the parameters are not used at all there),
        # so under Wine the setup gets its own path as its arguments, exactly this command
        # line: one argument, or one more for each space in the path.
        module = work_windows + "\\Setup.exe"
        c.equal(fields.get("command-line"), '"%s" %s' % (module, module), "command line of the started setup")
        c.equal(fields.get("arguments"), str(len(module.split(" "))), "arguments given to the setup")
        # What the setup saw beside it at its start: every file already written.
        for name in PAYLOAD_FILES + ["Setup.exe"]:
            c.equal(files.get(name), os.path.getsize(os.path.join(work, name)),
                    "size of %s as the started setup saw it" % name)

    def run_until_box(self, wine, exe, message, label, while_box=None):
        """Runs `exe` until it shows the error box; checks the box's text
        against the regular expression `message`, calls `while_box`, closes
        the box with the Return key and checks for exit code 1."""
        c = self.checks
        started = wine.start(exe)
        box = wine.find_window("^%s$" % BOX_TITLE, timeout=30)
        if not c.check(box is not None, "%s: no box titled %s" % (label, BOX_TITLE)):
            started.kill()
            started.wait()
            return
        reader = subprocess.run(["timeout", "-k", "5", "30", "wine", self.args.box_reader, BOX_TITLE],
                                env=wine.env, capture_output=True, text=True, errors="replace")
        text = reader.stdout.replace("\r", "")
        print("%s, the box says:\n%s" % (label, text.rstrip()))
        c.check(re.search(message, text) is not None, "%s: box text %r" % (label, text))
        if while_box:
            while_box()
        c.equal(wine.press(box), 0, "xdotool key Return")
        try:
            rc = started.wait(30)
        except subprocess.TimeoutExpired:
            started.kill()
            rc = "still running"
        c.equal(rc, 1, label + ": exit code")
        c.check(wine.wait_all(), "programs of the prefix still running")

    def run_to_end(self, wine, exe, what="exit code"):
        """Runs the launcher, expects exit code 0 and waits until every
        program it started has ended too."""
        self.checks.equal(wine.run(exe), 0, what)
        self.checks.check(wine.wait_all(), "programs of the prefix still running")

    def check_no_box(self, wine, seconds=3.0):
        self.checks.check(wine.find_window("^%s$" % BOX_TITLE, timeout=seconds) is None,
                          "an error box appeared")

    def finish(self):
        if self.checks.failures:
            print("%s: %d check(s) failed; files kept in %s" % (self.name, len(self.checks.failures), self.root))
            return 1
        shutil.rmtree(self.root, ignore_errors=True)
        print("%s: all checks passed" % self.name)
        return 0


# ---- the cases ----------------------------------------------------------------

def case_fresh(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        c.check(not os.path.exists(work), "the work directory exists before the first run")
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=0.5)
        if not c.check(os.path.isdir(work), "no work directory %s" % work):
            return
        case.check_payload_rows(work, payload_rows())
        case.check_launched_setup(wine, work)
        expected = set(PAYLOAD_FILES) | {"Setup.exe", REPORT_NAME}
        c.equal(sorted(set(os.listdir(work)) - expected), [], "unexpected files in the work directory")
        c.equal(sorted(os.listdir(wine.temp_dir)), [WORK_DIR_NAME], "contents of the temporary directory")


def case_second_run(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        case.run_to_end(wine, exe, "exit code of the first run")
        os.remove(os.path.join(work, REPORT_NAME))
        # What a second run finds: payload files changed by someone, an old
        # Setup.exe, and files of another program.
        changes = {
            1: lambda data: data + b"longer than the resource" * 100,    # extended
            12: lambda data: data[: len(data) // 2],                      # cut short
            25: lambda data: bytes(len(data)),                            # same size, other bytes
        }
        for row, change in changes.items():
            path = os.path.join(work, PAYLOAD_FILES[row - 1])
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(change(data))
        with open(os.path.join(work, "Setup.exe"), "wb") as f:
            f.write(b"MZ an old setup that must be replaced")
        os.makedirs(os.path.join(work, "other"))
        others = {"notes.txt": b"kept\r\n", os.path.join("other", "inner.bin"): b"\x00\x01kept"}
        for name, data in others.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)

        case.run_to_end(wine, exe, "exit code of the second run")
        case.check_payload_rows(work, payload_rows())
        case.check_launched_setup(wine, work)
        for name, data in others.items():
            path = os.path.join(work, name)
            c.check(os.path.isfile(path) and open(path, "rb").read() == data,
                    "file of another program %s was not kept as it was" % name)


def case_missing_resource(case):
    c = case.checks
    with open(case.args.launcher, "rb") as f:
        original = f.read()
    # First row, a two-digit name whose prefix names another resource, and
    # the inner setup itself.
    for k in (1, 10, SETUP_ROW):
        exe = case.launcher_copy(pe_patch.without_resource(original, "FILE", "TEST%d" % k), "missing%d" % k)
        with case.session() as wine:
            work = os.path.join(wine.temp_dir, WORK_DIR_NAME)

            def while_box_is_up():
                # Nothing is written after the failing row.
                case.check_payload_rows(work, range(1, k))
                case.check_payload_rows(work, payload_rows(k), present=False)

            case.run_until_box(wine, exe, box_message("EResNotFound", "Ressource Test%d nicht gefunden" % k),
                               "Test%d missing" % k, while_box_is_up)
            case.check_payload_rows(work, payload_rows(k), present=False)
            c.check(not os.path.exists(os.path.join(work, "Setup.exe")), "Test%d missing: Setup.exe made" % k)
            c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), "Test%d missing: setup started" % k)


def case_not_hzl(case):
    c = case.checks
    with open(case.args.launcher, "rb") as f:
        original = f.read()
    # The first byte of the magic changed: "!HZL" becomes "?HZL".
    exe = case.launcher_copy(pe_patch.with_resource_bytes(original, "FILE", "TEST%d" % SETUP_ROW, 0, b"?"))
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        os.makedirs(work)
        with open(os.path.join(work, "Setup.exe"), "wb") as f:
            f.write(b"MZ an old setup")
        case.run_to_end(wine, exe)
        case.check_no_box(wine)
        case.check_payload_rows(work, [r for r in payload_rows() if r != SETUP_ROW])
        stored = open(os.path.join(work, SETUP_FILE), "rb").read()
        expected = open(case.payload(SETUP_ROW), "rb").read()
        c.check(stored == b"?" + expected[1:], "Setup.ex_ is not the resource as stored")
        c.check(not os.path.exists(os.path.join(work, "Setup.exe")),
                "Setup.exe remains after a failed decompression")
        c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), "a setup was started")


def case_jit_debugger(case):
    c = case.checks
    with open(case.args.launcher, "rb") as f:
        exe = case.launcher_copy(pe_patch.without_resource(f.read(), "FILE", "TEST1"))
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        # What a new Wine prefix names; the project's prefixes name none.
        subprocess.run(["timeout", "-k", "5", "60", "wine", "reg", "add",
                        "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug",
                        "/v", "Debugger", "/t", "REG_SZ", "/d", "winedbg --auto %ld %ld", "/f"],
                       env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        log = os.path.join(case.root, "wine.log")
        with open(log, "wb") as out:
            # Wine's process channel records the debugger that the launcher starts.
            started = subprocess.Popen(["wine", exe], env=dict(wine.env, WINEDEBUG="-all,+process"),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            end = time.monotonic() + 60
            while started.poll() is None and time.monotonic() < end:
                box = wine.find_window("^%s$" % BOX_TITLE, timeout=0.5)
                if box is not None:
                    c.check(False, "the box was shown in place of the debugger")
                    wine.press(box)
                    break
            try:
                rc = started.wait(30)
            except subprocess.TimeoutExpired:
                started.kill()
                rc = "still running"
        # winedbg ends the launcher itself (exit code 0), or the system does
        # (the exception code's low byte, 0x43): which of them comes first
        # varies. Never the end after the box.
        print("exit code %s" % rc)
        c.check(rc in (0, 0x43), "exit code %r" % rc)
        case.check_no_box(wine, seconds=1.0)
        c.check(wine.wait_all(), "programs of the prefix still running")
        with open(log, "rb") as f:
            said = f.read().decode("utf-8", "replace")
        c.check(re.search(r"wine: Unhandled exception 0xe04c4e43 .*starting debugger", said) is not None,
                "the launcher's error was not handed to the system")
        c.check(re.search(r"CreateProcessInternalW .*winedbg --auto", said) is not None,
                "winedbg was not started")
        case.check_payload_rows(work, payload_rows(), present=False)
        c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), "a setup was started")


CASES = {
    "fresh": case_fresh,
    "second-run": case_second_run,
    "missing-resource": case_missing_resource,
    "not-hzl": case_not_hzl,
    "jit-debugger": case_jit_debugger,
}


def main(cases=None, description="end-to-end tests of the launcher under Wine"):
    cases = cases or CASES
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--payload", required=True)
    parser.add_argument("--hzl", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--box-reader", required=True)
    parser.add_argument("--hold-file", help="the file-holding helper (fault cases)")
    parser.add_argument("--rename-parent", help="the folder-renaming attacker (fault cases)")
    args = parser.parse_args()
    case = Case(args, args.case)
    started = time.monotonic()
    result = cases[args.case](case)
    print("%s: %.1f s" % (args.case, time.monotonic() - started))
    if result == SKIPPED:
        shutil.rmtree(case.root, ignore_errors=True)
        return SKIPPED
    return case.finish()


if __name__ == "__main__":
    sys.exit(main())
