#!/usr/bin/env python3
"""Faults of the launcher under Wine, made on the Linux side.

  test_faults.py CASE (same options as test_launcher.py, plus --hold-file)

  disk-full         the temporary folder on a tmpfs too small for the payload
                    (needs root), once so that nothing of a row fits and once
                    so that part of it does: EWriteError, the partial file
                    stays, no later row, the box, exit code 1
  immutable-file    a payload file that cannot be replaced (chattr +i):
                    EFCreateError with its path, that file unchanged
  setup-held-open   an existing Setup.exe held open by another Wine process:
                    it stays as it was, the run goes on, exit code 0
  setup-cut-short   a Setup.ex_ cut short, in its header or in its body: no
                    Setup.exe remains (an old one is deleted), nothing
                    started, exit 0
  work-dir-is-file  a file where the work directory belongs: EFCreateError
                    for the first row, the file unchanged, exit code 1
  earlier-setup     an earlier Setup.exe that cannot be replaced (immutable,
                    or held open by another process): one that differs from
                    what Setup.ex_ decodes to is not started, an identical
                    immutable one is; exit code 0, no box
  setup-is-directory  a directory named Setup.exe: nothing is started or
                    opened, no window, exit code 0
  setup-is-link     Setup.exe a symbolic link (made with ln -s) to another
                    program outside the work directory: that program is
                    neither written nor started, exit code 0
  temp-best-fit     a temporary folder whose name GetTempPathA can only give
                    as a look-alike (L with stroke; full-width backslashes
                    that would lead into C:\windows): the report, exit code
                    1, nothing written anywhere on drive C:, nothing started
  temp-cp1252       a temporary folder with Windows-1252 letters (u umlaut):
                    the run works there as anywhere
  temp-with-space   a temporary folder with a space in its name: the run
                    works there, and the setup gets its own path, unquoted,
                    as two arguments (Wine's launch through the program class)
  case-twins        the work directory prepared with SETUP.EXE and setup.exe,
                    two programs that leave a mark when started: neither is
                    started or changed, exit code 0
  class-registration  a user's own class registration for programs (exefile,
                    .exe) that would start a planted program: the right setup
                    starts, nothing else; without the machine's own exefile
                    class nothing is started; exit code 0 both times
  long-work-dir     a work directory of 241 characters: the first row whose
                    path reaches 260 characters is refused (EFCreateError,
                    exit code 1), and its file does not remain
  work-dir-twin     INST-SETUP_... beside the work directory (made from
                    Linux): it is not held, EFCreateError for the first row,
                    exit code 1, no file in either
  work-dir-held     the work directory open in another process for deletion:
                    EFCreateError for the first row, exit code 1, no file;
                    %TEMP% open so instead: it is passed, the run as always
  parent-rename     20 rounds of a Windows program that waits until
                    Setup.exe is held, then renames %TEMP% away and puts a
                    prepared tree with another Setup.exe in its place: the
                    rename is refused every time, the planted program never
                    started, the right setup always

In every case no file is changed that the launcher does not write: the
prefix's temporary folder is compared before and after the run.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_patch  # noqa: E402
import test_launcher  # noqa: E402
from e2e_common import PAYLOAD_FILES, REPORT_NAME, SETUP_FILE, SETUP_ROW, WORK_DIR_NAME, payload_rows  # noqa: E402
from test_launcher import SKIPPED, box_message, snapshot  # noqa: E402

WORK_DIR_WINDOWS = "C:\\users\\%s\\Temp\\" + WORK_DIR_NAME
PAGE = 4096   # tmpfs hands out whole pages
SETUP_EXE = "Setup.exe"
TEMP_BOX = (r"Exception Exception in Modul launcher\.exe bei [0-9A-F]{8}\.\n"
            r"Das tempor.{1,2}re Verzeichnis kann nicht ermittelt werden\.")


def written_by_launcher(relative):
    """Whether the launcher means to write this path of the temporary folder."""
    folder, name = os.path.split(relative)
    return folder == WORK_DIR_NAME and (name in PAYLOAD_FILES or name == "Setup.exe")


def check_nothing_else_changed(case, before, after, also_unchanged=()):
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    unexpected = [p for p in changed if not written_by_launcher(p) or p in also_unchanged]
    case.checks.equal(unexpected, [], "files changed that the launcher does not write")


def user_of(wine):
    return os.path.basename(os.path.dirname(wine.temp_dir))


def create_error_box(wine, row):
    """The report of EFCreateError for payload row `row` in the work directory
    of the prefix's own temporary folder."""
    path = (WORK_DIR_WINDOWS % user_of(wine)) + "\\" + PAYLOAD_FILES[row - 1]
    return box_message("EFCreateError", "Datei %s kann nicht erstellt werden" % path)


# ---- the cases ----------------------------------------------------------------

def pages(path):
    return -(-os.path.getsize(path) // PAGE)


def case_disk_full(case):
    c = case.checks
    exe = case.launcher_copy()
    # tmpfs sizes in whole pages, from the payload's own sizes: room for rows
    # 1..10 and nothing more (the next write stores nothing), and room for
    # rows 1..23 and half of Setup.ex_ (its write stores only part).
    layouts = [
        ("nothing of row 11 fits", 11, sum(pages(case.payload(r)) for r in range(1, 11))),
        ("half of Setup.ex_ fits", SETUP_ROW, sum(pages(case.payload(r)) for r in range(1, SETUP_ROW))
         + pages(case.payload(SETUP_ROW)) // 2),
    ]
    for label, failing, size in layouts:
        if pages(case.payload(failing)) < (2 if failing == SETUP_ROW else 1):
            c.check(False, "%s: the payload file is too small for this case" % label)
            continue
        with case.session() as wine:
            temp = wine.temp_dir
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (size * PAGE), "tmpfs", temp],
                                     capture_output=True)
            if mounted.returncode != 0:
                print("skipped: cannot mount a tmpfs here (%s)" % mounted.stderr.decode().strip())
                return SKIPPED
            try:
                work = os.path.join(temp, WORK_DIR_NAME)
                case.run_until_box(wine, exe, box_message("EWriteError", "Stream-Write-Fehler"), label)
                # Rows before the failing one complete, the failing one
                # partly written and kept, none after it.
                case.check_payload_rows(work, range(1, failing))
                case.check_payload_rows(work, payload_rows(failing + 1), present=False)
                path = os.path.join(work, PAYLOAD_FILES[failing - 1])
                if c.check(os.path.exists(path), "%s: the partly written file is gone" % label):
                    expected = open(case.payload(failing), "rb").read()
                    actual = open(path, "rb").read()
                    c.check(len(actual) < len(expected) and expected.startswith(actual),
                            "%s: row %d is not a cut-short copy (%d of %d bytes)"
                            % (label, failing, len(actual), len(expected)))
                    print("%s: row %d (%s) has %d of %d bytes"
                          % (label, failing, PAYLOAD_FILES[failing - 1], len(actual), len(expected)))
                c.check(not os.path.exists(os.path.join(work, "Setup.exe")), label + ": Setup.exe made")
                c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), label + ": a setup was started")
            finally:
                wine.wait_all(30)
                subprocess.run(["timeout", "-k", "5", "30", "wineserver", "-k"], env=wine.env)
                if subprocess.run(["umount", temp]).returncode != 0:
                    subprocess.run(["umount", "-l", temp])
    return 0


def case_immutable_file(case):
    c = case.checks
    exe = case.launcher_copy()
    row = 5
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        case.run_to_end(wine, exe, "exit code of the first run")  # the work directory as a run leaves it
        # Later rows removed, so a write of any of them would show.
        for name in PAYLOAD_FILES[row:] + ["Setup.exe", REPORT_NAME]:
            os.remove(os.path.join(work, name))
        locked = os.path.join(work, PAYLOAD_FILES[row - 1])
        with open(locked, "wb") as f:
            f.write(b"an older file that cannot be replaced")
        if subprocess.run(["chattr", "+i", locked], capture_output=True).returncode != 0:
            print("skipped: chattr +i does not work here")
            return SKIPPED
        try:
            before = snapshot(wine.temp_dir)
            case.run_until_box(wine, exe, create_error_box(wine, row), "immutable %s" % PAYLOAD_FILES[row - 1])
            after = snapshot(wine.temp_dir)
        finally:
            subprocess.run(["chattr", "-i", locked])
        c.equal(open(locked, "rb").read(), b"an older file that cannot be replaced", "the immutable file")
        case.check_payload_rows(work, range(1, row))
        case.check_payload_rows(work, payload_rows(row + 1), present=False)
        c.check(not os.path.exists(os.path.join(work, "Setup.exe")), "Setup.exe made")
        check_nothing_else_changed(case, before, after, also_unchanged={os.path.join(WORK_DIR_NAME, PAYLOAD_FILES[row - 1])})
    return 0


def case_setup_held_open(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        case.run_to_end(wine, exe, "exit code of the first run")  # the work directory as a run leaves it
        os.remove(os.path.join(work, REPORT_NAME))
        setup_exe = os.path.join(work, "Setup.exe")
        marker = os.path.join(case.root, "held")
        holder = wine.start(case.args.hold_file, [wine.wine_path(setup_exe), "Z:" + marker.replace("/", "\\"), "20000"])
        end = time.monotonic() + 30
        while not os.path.exists(marker) and holder.poll() is None and time.monotonic() < end:
            time.sleep(0.05)
        if not c.check(os.path.exists(marker), "the helper could not hold Setup.exe open"):
            holder.kill()
            return 0
        before = snapshot(wine.temp_dir)
        c.equal(wine.run(exe), 0, "exit code while Setup.exe is held open")
        case.check_no_box(wine)
        after = snapshot(wine.temp_dir)
        c.check(holder.poll() is None, "the helper stopped holding Setup.exe too early")
        holder.kill()
        holder.wait()
        case.check_payload_rows(work, payload_rows())
        c.check(before.get(os.path.join(WORK_DIR_NAME, "Setup.exe")) == after.get(os.path.join(WORK_DIR_NAME, "Setup.exe")),
                "the held Setup.exe was changed")
        check_nothing_else_changed(case, before, after)
        # Held open without sharing, it cannot be held for the launch either:
        # after the wait for the hold, it is not started.
        c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), "the held Setup.exe was started")
    return 0


def case_setup_cut_short(case):
    c = case.checks
    with open(case.args.launcher, "rb") as f:
        original = f.read()
    # No header, the magic alone, the magic and part of the size, half of
    # the body: a damaged inner setup must not be left to be started.
    half = os.path.getsize(case.payload(SETUP_ROW)) // 2
    for size in (0, 4, 7, half):
        exe = case.launcher_copy(pe_patch.with_resource_size(original, "FILE", "TEST%d" % SETUP_ROW, size),
                                 "cut%d" % size)
        with case.session() as wine:
            work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
            os.makedirs(work)
            with open(os.path.join(work, "Setup.exe"), "wb") as f:
                f.write(b"MZ an old setup")
            before = snapshot(wine.temp_dir)
            case.run_to_end(wine, exe, "Setup.ex_ of %d bytes: exit code" % size)
            case.check_no_box(wine, seconds=1.0)
            after = snapshot(wine.temp_dir)
            stored = open(os.path.join(work, SETUP_FILE), "rb").read()
            c.equal(stored, open(case.payload(SETUP_ROW), "rb").read()[:size], "Setup.ex_ as stored (%d bytes)" % size)
            case.check_payload_rows(work, [r for r in payload_rows() if r != SETUP_ROW])
            c.check(not os.path.exists(os.path.join(work, "Setup.exe")),
                    "Setup.ex_ of %d bytes: Setup.exe remains" % size)
            c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), "Setup.ex_ of %d bytes: a setup was started" % size)
            check_nothing_else_changed(case, before, after)
    return 0


def case_work_dir_is_file(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        blocker = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        with open(blocker, "wb") as f:
            f.write(b"a file where the work directory belongs")
        before = snapshot(wine.temp_dir)
        case.run_until_box(wine, exe, create_error_box(wine, 1), "work directory is a file")
        after = snapshot(wine.temp_dir)
        c.check(os.path.isfile(blocker), "the file in the work directory's place is gone")
        c.equal(after, before, "the temporary folder after the run")
    return 0


# ---- what this run vouches for ---------------------------------------------------

def listing(folder):
    """{relative path: (size, modification time)} of everything below `folder`,
    directories included (None as their size): cheap enough for all of drive C:."""
    found = {}
    for base, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(base, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (None if os.path.isdir(path) else info.st_size,
                                                    info.st_mtime_ns)
    return found


def drive_c(wine):
    return os.path.join(wine.env["WINEPREFIX"], "drive_c")


def prepared_work_dir(case, wine):
    """The work directory as a first run leaves it, without the report."""
    work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
    case.run_to_end(wine, case.launcher_copy(), "exit code of the first run")
    os.remove(os.path.join(work, REPORT_NAME))
    return work


def check_not_started(case, wine, work, label):
    c = case.checks
    c.check(wine.wait_all(), label + ": programs of the prefix still running")
    c.check(not os.path.exists(os.path.join(work, REPORT_NAME)), label + ": a setup was started")
    rc, out = wine.xdotool("search", "--onlyvisible", "--name", ".")
    c.equal(out if rc == 0 else "", "", label + ": windows shown")


def other_program(case, folder):
    """The demo setup with one byte more: another program, which writes its
    report beside itself when it is started."""
    decoded = case.decompressed_setup(case.payload(SETUP_ROW))
    with open(decoded, "rb") as f:
        data = f.read() + b"\0"
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "other.exe")
    with open(path, "wb") as f:
        f.write(data)
    return path, data


def case_earlier_setup(case):
    c = case.checks
    exe = case.launcher_copy()
    identical = open(case.decompressed_setup(case.payload(SETUP_ROW)), "rb").read()
    for label, kept_by, same in [("different, immutable", "immutable", False),
                                 ("different, held open by another process", "held", False),
                                 ("identical, immutable", "immutable", True)]:
        with case.session() as wine:
            work = prepared_work_dir(case, wine)
            setup_exe = os.path.join(work, SETUP_EXE)
            if same:
                data = identical
            else:
                _, data = other_program(case, os.path.join(case.root, "other"))
            with open(setup_exe, "wb") as f:
                f.write(data)
            holder = None
            if kept_by == "immutable":
                if subprocess.run(["chattr", "+i", setup_exe], capture_output=True).returncode != 0:
                    print("skipped: chattr +i does not work here")
                    return SKIPPED
            else:
                marker = os.path.join(case.root, "held")
                holder = wine.start(case.args.hold_file,
                                    [wine.wine_path(setup_exe), "Z:" + marker.replace("/", "\\"), "20000"])
                end = time.monotonic() + 30
                while not os.path.exists(marker) and holder.poll() is None and time.monotonic() < end:
                    time.sleep(0.05)
                if not c.check(os.path.exists(marker), label + ": the helper could not hold Setup.exe open"):
                    holder.kill()
                    continue
            try:
                started = time.monotonic()
                c.equal(wine.run(exe), 0, label + ": exit code")
                print("%s: the launcher ran %.1f s" % (label, time.monotonic() - started))
                case.check_no_box(wine, seconds=1.0)
                if holder is not None:
                    c.check(holder.poll() is None, label + ": the helper stopped holding Setup.exe too early")
                    holder.kill()
                    holder.wait()
                if same:
                    c.check(wine.wait_all(), label + ": programs of the prefix still running")
                    case.check_launched_setup(wine, work)
                else:
                    check_not_started(case, wine, work, label)
            finally:
                if kept_by == "immutable":
                    subprocess.run(["chattr", "-i", setup_exe])
            c.check(open(setup_exe, "rb").read() == data, label + ": Setup.exe was changed")
            case.check_payload_rows(work, payload_rows())
    return 0


def case_setup_is_directory(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        os.makedirs(os.path.join(work, SETUP_EXE))
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=1.0)
        check_not_started(case, wine, work, "a directory named Setup.exe")
        c.check(os.path.isdir(os.path.join(work, SETUP_EXE)), "the directory named Setup.exe is gone")
        case.check_payload_rows(work, payload_rows())
    return 0


def case_setup_is_link(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        outside = os.path.join(os.path.dirname(wine.temp_dir), "outside")
        program, data = other_program(case, outside)
        os.makedirs(work)
        os.symlink(program, os.path.join(work, SETUP_EXE))
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=1.0)
        check_not_started(case, wine, work, "Setup.exe a link")
        c.check(not os.path.exists(os.path.join(outside, REPORT_NAME)), "the program outside was started")
        c.check(open(program, "rb").read() == data, "the program outside the work directory was changed")
        c.check(os.path.islink(os.path.join(work, SETUP_EXE)), "the link was replaced")
        case.check_payload_rows(work, payload_rows())
    return 0


def set_temp(wine, windows_path):
    """Points the prefix's TMP at `windows_path` (from the next process on).
    The value goes through the command line, so in a UTF-8 locale."""
    subprocess.run(["timeout", "-k", "5", "60", "wine", "reg", "add", "HKCU\\Environment", "/v", "TMP",
                    "/t", "REG_SZ", "/d", windows_path, "/f"],
                   env=dict(wine.env, LANG="C.UTF-8"), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def case_temp_best_fit(case):
    c = case.checks
    exe = case.launcher_copy()
    # (name of the real folder under C:\Temp, where best fit would lead)
    cases = [("\u0141ukasz", os.path.join("Temp", "Lukasz")),
             ("ab\uff3c..\uff3c..\uff3cwindows", os.path.join("windows", WORK_DIR_NAME))]
    for name, bent in cases:
        label = "temporary folder C:\\Temp\\%s" % name.encode("ascii", "backslashreplace").decode()
        with case.session() as wine:
            real = os.path.join(drive_c(wine), "Temp", name)
            os.makedirs(real)
            set_temp(wine, "C:\\Temp\\" + name)
            before = listing(drive_c(wine))
            case.run_until_box(wine, exe, TEMP_BOX, label)
            check_not_started(case, wine, real, label)
            after = listing(drive_c(wine))
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            c.equal(changed, [], label + ": changed on drive C:")
            c.check(not os.path.exists(os.path.join(drive_c(wine), bent)), label + ": " + bent + " made")
    return 0


def run_in_temp_folder(case, name, also=None):
    """The launcher run with the temporary folder C:\\Temp\\NAME: it works there
    as anywhere, and nothing goes to the prefix's own temporary folder.
    `also(work)` checks more of a run that made its work directory."""
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        real = os.path.join(drive_c(wine), "Temp", name)
        os.makedirs(real)
        set_temp(wine, "C:\\Temp\\" + name)
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=0.5)
        work = os.path.join(real, WORK_DIR_NAME)
        if c.check(os.path.isdir(work), "no work directory in " + real):
            case.check_payload_rows(work, payload_rows())
            case.check_launched_setup(wine, work)
            if also is not None:
                also(work)
        c.check(not os.path.exists(os.path.join(wine.temp_dir, WORK_DIR_NAME)),
                "the work directory went to the default temporary folder")
    return 0


def case_temp_cp1252(case):
    return run_in_temp_folder(case, "M\u00fcller")


def case_temp_with_space(case):
    def two_arguments(work):
        # As check_launched_setup has it, pinned: the path cut in two at its space.
        fields, _ = test_launcher.read_report(os.path.join(work, REPORT_NAME))
        case.checks.equal(fields.get("arguments"), "2", "arguments of a setup in a folder with a space")

    return run_in_temp_folder(case, "Mit Leerzeichen", two_arguments)


# ---- one name one file, the class registration, a long work directory ------------

def case_case_twins(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        os.makedirs(work)
        # Two programs whose names differ from "Setup.exe" only in letter case
        # (only a Linux process can make such twins under Wine), each writing
        # its report beside itself when started.
        _, data = other_program(case, os.path.join(case.root, "other"))
        twins = [os.path.join(work, name) for name in ("SETUP.EXE", "setup.exe")]
        for twin in twins:
            with open(twin, "wb") as f:
                f.write(data)
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=1.0)
        check_not_started(case, wine, work, "Setup.exe with a case twin")
        for twin in twins:
            c.check(open(twin, "rb").read() == data, os.path.basename(twin) + " was changed")
        c.equal(sorted(n for n in os.listdir(work) if n.lower() == "setup.exe"), ["SETUP.EXE", "setup.exe"],
                "the entries named Setup.exe, letter case aside")
        case.check_payload_rows(work, payload_rows())
    return 0


def reg(wine, *arguments):
    subprocess.run(["timeout", "-k", "5", "60", "wine", "reg"] + list(arguments), env=wine.env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def case_class_registration(case):
    c = case.checks
    exe = case.launcher_copy()
    # A program class of the user's own for programs: its command would start
    # the planted program, elevated, in place of Setup.exe.
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        outside = os.path.join(os.path.dirname(wine.temp_dir), "planted")
        planted, _ = other_program(case, outside)
        command = '"%s" "%%1"' % wine.wine_path(planted)
        for key in ("HKCU\\Software\\Classes\\exefile\\shell\\open\\command",
                    "HKCU\\Software\\Classes\\.exe\\shell\\open\\command"):
            reg(wine, "add", key, "/ve", "/d", command, "/f")
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=0.5)
        case.check_launched_setup(wine, work)
        c.check(not os.path.exists(os.path.join(outside, REPORT_NAME)), "the user's registered command was started")
    # Without the machine's own class for programs there is no launch.
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        reg(wine, "delete", "HKLM\\Software\\Classes\\exefile", "/f")
        case.run_to_end(wine, exe)
        case.check_no_box(wine, seconds=0.5)
        check_not_started(case, wine, work, "no machine class for programs")
        case.check_payload_rows(work, payload_rows())
        c.check(os.path.isfile(os.path.join(work, SETUP_EXE)), "no Setup.exe")
    return 0


def case_long_work_dir(case):
    c = case.checks
    exe = case.launcher_copy()
    length = 241  # the work directory's Windows path
    with case.session() as wine:
        # C:\Temp\<padding>\ + the work directory's name, 241 characters.
        padding = length - len("C:\\Temp\\") - 1 - len(WORK_DIR_NAME)
        temp = os.path.join(drive_c(wine), "Temp", "t" * padding)
        os.makedirs(temp)
        set_temp(wine, "C:\\Temp\\" + "t" * padding)
        work = os.path.join(temp, WORK_DIR_NAME)
        work_windows = "C:\\Temp\\" + "t" * padding + "\\" + WORK_DIR_NAME
        c.equal(len(work_windows), length, "length of the work directory")
        # The first row whose path reaches MAX_PATH (260 characters) is refused.
        refused = next(r for r in payload_rows() if len(work_windows) + 1 + len(PAYLOAD_FILES[r - 1]) >= 260)
        path = work_windows + "\\" + PAYLOAD_FILES[refused - 1]
        print("row %d, %s (%d characters), is refused" % (refused, PAYLOAD_FILES[refused - 1], len(path)))
        case.run_until_box(wine, exe, box_message("EFCreateError", "Datei %s kann nicht erstellt werden" % path),
                           "a work directory of %d characters" % length)
        case.check_payload_rows(work, range(1, refused))
        case.check_payload_rows(work, payload_rows(refused), present=False)
        c.equal(sorted(os.listdir(work)), sorted(PAYLOAD_FILES[:refused - 1]), "the work directory afterwards")
    return 0


# ---- the work directory's own name, and the folders above it ---------------------

def case_work_dir_twin(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        # Two directories whose names differ only in letter case (only a Linux
        # process can make them under Wine): which one a path reaches is not
        # sure, so neither is held and none gets a file.
        names = [WORK_DIR_NAME, WORK_DIR_NAME.upper()]
        for name in names:
            os.makedirs(os.path.join(wine.temp_dir, name))
        case.run_until_box(wine, exe, create_error_box(wine, 1), "a case twin of the work directory")
        c.equal(snapshot(wine.temp_dir), {}, "files in the temporary folder")
        c.equal(sorted(os.listdir(wine.temp_dir)), sorted(names), "the temporary folder")
        check_not_started(case, wine, os.path.join(wine.temp_dir, WORK_DIR_NAME), "a case twin of the work directory")
    return 0


def held_for_deletion(case, wine, folder, label):
    """Another Windows process that has `folder` open for deletion (sharing
    everything), as one about to rename it; None when it did not come up."""
    marker = os.path.join(case.root, "held-" + os.path.basename(folder))
    holder = wine.start(case.args.hold_file, [wine.wine_path(folder), "Z:" + marker.replace("/", "\\"), "60000",
                                              "delete"])
    end = time.monotonic() + 30
    while not os.path.exists(marker) and holder.poll() is None and time.monotonic() < end:
        time.sleep(0.05)
    if not case.checks.check(os.path.exists(marker), label + ": the helper could not open the folder"):
        holder.kill()
        holder.wait()
        return None
    return holder


def case_work_dir_held(case):
    c = case.checks
    exe = case.launcher_copy()
    with case.session() as wine:
        work = os.path.join(wine.temp_dir, WORK_DIR_NAME)
        os.makedirs(work)
        label = "the work directory open elsewhere for deletion"
        holder = held_for_deletion(case, wine, work, label)
        if holder is None:
            return 0
        def while_box_is_up():
            c.check(holder.poll() is None, label + ": the helper stopped too early")
            holder.kill()
            holder.wait()

        case.run_until_box(wine, exe, create_error_box(wine, 1), label, while_box_is_up)
        c.equal(os.listdir(work), [], label + ": files in the work directory")
        check_not_started(case, wine, work, label)
        # A folder above it open so cannot be held either; the run goes on as
        # it would without the hold of the folders above.
        label = "%TEMP% open elsewhere for deletion"
        holder = held_for_deletion(case, wine, wine.temp_dir, label)
        if holder is None:
            return 0
        c.equal(wine.run(exe), 0, label + ": exit code")
        c.check(holder.poll() is None, label + ": the helper stopped too early")
        holder.kill()
        holder.wait()
        c.check(wine.wait_all(), label + ": programs of the prefix still running")
        case.check_no_box(wine, seconds=0.5)
        case.check_payload_rows(work, payload_rows())
        case.check_launched_setup(wine, work)
    return 0


PARENT_RENAME_ROUNDS = 20


def case_parent_rename(case):
    c = case.checks
    exe = case.launcher_copy()
    _, planted_data = other_program(case, os.path.join(case.root, "other"))
    with case.session() as wine:
        temp = wine.temp_dir
        away, planted = temp + ".away", temp + ".planted"
        setup_exe = wine.wine_path(os.path.join(temp, WORK_DIR_NAME, SETUP_EXE))
        attacker_args = [setup_exe] + [wine.wine_path(p) for p in (temp, away, planted)]
        started_planted = 0
        answers = {}
        for round_number in range(1, PARENT_RENAME_ROUNDS + 1):
            label = "round %d" % round_number
            # A fresh %TEMP%, and the prepared tree: another Setup.exe (which
            # writes its report beside itself when started) where the
            # launcher's will be looked for, and a mark.
            shutil.rmtree(os.path.join(temp, WORK_DIR_NAME), ignore_errors=True)
            os.makedirs(os.path.join(planted, WORK_DIR_NAME))
            with open(os.path.join(planted, WORK_DIR_NAME, SETUP_EXE), "wb") as f:
                f.write(planted_data)
            with open(os.path.join(planted, "planted.txt"), "wb") as f:
                f.write(b"planted")
            ready = os.path.join(case.root, "ready%d" % round_number)
            attacker = wine.start(case.args.rename_parent,
                                  attacker_args + ["Z:" + ready.replace("/", "\\"), "30"])
            end = time.monotonic() + 30
            while not os.path.exists(ready) and attacker.poll() is None and time.monotonic() < end:
                time.sleep(0.02)
            if not c.check(os.path.exists(ready), label + ": the attacker did not start"):
                attacker.kill()
                attacker.wait()
                break
            c.equal(wine.run(exe), 0, label + ": exit code")
            try:
                answer = attacker.wait(10)
            except subprocess.TimeoutExpired:  # it never saw the hold
                attacker.kill()
                attacker.wait()
                answer = "still waiting"
            answers[answer] = answers.get(answer, 0) + 1
            c.check(wine.wait_all(), label + ": programs of the prefix still running")
            # Where the prepared tree is now: in %TEMP%'s place when the
            # renames went through.
            won = os.path.exists(os.path.join(temp, "planted.txt"))
            tree = temp if won else planted
            real_work = os.path.join(away if won else temp, WORK_DIR_NAME)
            if os.path.exists(os.path.join(tree, WORK_DIR_NAME, REPORT_NAME)):
                started_planted += 1
            c.check(os.path.isfile(os.path.join(real_work, REPORT_NAME)), label + ": the right setup was not started")
            if won:
                shutil.rmtree(temp)
                os.rename(away, temp)
            else:
                shutil.rmtree(planted)
        print("the planted program started in %d of %d rounds; the attacker's answers %s "
              "(0 planted, 1 rename refused, 3 never saw the hold)"
              % (started_planted, PARENT_RENAME_ROUNDS, answers))
        c.equal(started_planted, 0, "rounds that started the planted program")
        c.equal(answers, {1: PARENT_RENAME_ROUNDS}, "the attacker's answers (each round: the rename refused)")
    return 0


CASES = {
    "case-twins": case_case_twins,
    "class-registration": case_class_registration,
    "long-work-dir": case_long_work_dir,
    "work-dir-twin": case_work_dir_twin,
    "work-dir-held": case_work_dir_held,
    "parent-rename": case_parent_rename,
    "disk-full": case_disk_full,
    "immutable-file": case_immutable_file,
    "setup-held-open": case_setup_held_open,
    "setup-cut-short": case_setup_cut_short,
    "work-dir-is-file": case_work_dir_is_file,
    "earlier-setup": case_earlier_setup,
    "setup-is-directory": case_setup_is_directory,
    "setup-is-link": case_setup_is_link,
    "temp-best-fit": case_temp_best_fit,
    "temp-cp1252": case_temp_cp1252,
    "temp-with-space": case_temp_with_space,
}

if __name__ == "__main__":
    sys.exit(test_launcher.main(CASES, "faults of the launcher under Wine"))
