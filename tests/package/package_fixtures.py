"""Fixtures of the packaging tests: payload folders, small launcher-shaped
executables built with the mingw-w64 tools, a throw-away signing setup, and
runs of the checks. Everything lives in the caller's temporary folder.

The programs come from the environment that tests/package/CMakeLists.txt sets.
"""

import json
import os
import shutil
import stat
import subprocess
import sys

SOURCE = os.environ.get("PACKAGE_SOURCE_DIR", os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
PAYLOAD_CHECK = os.environ.get("PACKAGE_PAYLOAD_CHECK", "")
HZL_PROBE = os.environ.get("PACKAGE_HZL_PROBE", "")
HZL = os.environ.get("PACKAGE_HZL", "")
PAYLOAD_MAKE = os.environ.get("PACKAGE_PAYLOAD_MAKE", "")
MAKE_PAYLOAD = os.environ.get("PACKAGE_MAKE_PAYLOAD", "")
WINDRES = os.environ.get("PACKAGE_WINDRES", "i686-w64-mingw32-windres")
MINGW_CC = os.environ.get("PACKAGE_MINGW_CC", "i686-w64-mingw32-gcc-posix")
# What a launcher build needs for its build record (cmake/BuildRecord.cmake)
# in a project without the native tools of its own.
RECORD_TOOLS = ["-DLAUNCHER_HZL=" + HZL, "-DLAUNCHER_HZL_PROBE=" + HZL_PROBE]
# The interpreter these tests run under (LAUNCHER_PYTHON, cmake/Python.cmake).
PYTHON = sys.executable

APP_MANIFEST = os.path.join(SOURCE, "resources", "app.manifest")
VERIFIER = os.path.join(SOURCE, "tools", "verify", "verify_launcher.py")
SIGN = os.path.join(SOURCE, "scripts", "sign-launcher.sh")
MAKE_PKI = os.path.join(SOURCE, "scripts", "make-test-pki.sh")

# The smallest program that has the launcher's shape: a GUI entry point.
MINI_MAIN = "#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)\n" \
            "{ (void)a; (void)b; (void)c; (void)d; return 0; }\n"


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, **kwargs)


def check_usage_errors(test, command, program, cases):
    """Each (args, message) of `cases`, run as `command` + args: a usage error
    (exit 2) whose first line on stderr is "PROGRAM: message", followed by the
    usage line."""
    for args, expected in cases:
        with test.subTest(args=args):
            result = run(command + args)
            test.assertEqual(result.returncode, 2)
            lines = result.stderr.decode().splitlines()
            test.assertEqual(lines[0], program + ": " + expected)
            test.assertTrue(lines[1:] and lines[1].startswith("usage: " + program), lines)


def manifest_rows():
    result = run([HZL_PROBE, "--json", "--manifest"])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# How a made-up product names the source of each kind of compressed row (see
# tools/common/payload_sources.h): one more character after the stem, or none
# ("deu.glyphdat").
PRODUCT_EXTRA = {"ex_": "e", "dl_": "l", "pd_": "f"}


def product_source_name(row):
    """The product file a manifest row (hzl-probe --manifest) is made from."""
    if row["form"] != "compressed":
        return row["file"]
    return row["file"][:-1] + PRODUCT_EXTRA.get(row["file"][-3:], "")


def product_bytes(index, name):
    # Small, different per row, and compressible enough to show a ratio.
    return (b"%s row %d\r\n" % (name.encode(), index)) * (40 + 13 * index) + bytes(range(index * 7 % 256))


def make_product(directory):
    """A folder of a made-up product's uncompressed files, one per row, as
    payload-make takes them; answers {row file: source name}."""
    os.makedirs(directory, exist_ok=True)
    sources = {}
    for row in manifest_rows():
        name = product_source_name(row)
        sources[row["file"]] = name
        write(os.path.join(directory, name), product_bytes(row["row"], name))
    return sources


def make_payload(directory):
    result = run([MAKE_PAYLOAD, directory])
    assert result.returncode == 0, result.stderr
    return directory


def write_resource_script(path, payload_dir, skip_rows=(), manifest=APP_MANIFEST, extra=""):
    """A resource script laid out as the launcher's: the payload rows in
    neutral language, then the manifest in German. Rows in skip_rows are left
    out; `extra` is appended (another resource, for a damaged variant)."""
    lines = ["#include <winresrc.h>", "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL"]
    for row in manifest_rows():
        if row["row"] not in skip_rows:
            lines.append('%s FILE "%s"' % (row["name"], os.path.join(payload_dir, row["file"])))
    lines += ["LANGUAGE LANG_GERMAN, SUBLANG_GERMAN", '1 RT_MANIFEST "%s"' % manifest, extra]
    with open(path, "w") as handle:
        handle.write("\n".join(lines) + "\n")


def build_executable(scratch, name, rc_path, subsystem="-mwindows"):
    """Compiles rc_path and links it with the small GUI program; the path of the exe."""
    main_c = os.path.join(scratch, "mini_main.c")
    if not os.path.exists(main_c):
        with open(main_c, "w") as handle:
            handle.write(MINI_MAIN)
    resource_object = os.path.join(scratch, name + ".res.o")
    exe = os.path.join(scratch, name + ".exe")
    result = run([WINDRES, rc_path, "-O", "coff", "-o", resource_object])
    assert result.returncode == 0, result.stderr
    result = run([MINGW_CC, "-O2", main_c, resource_object, "-static", "-s", subsystem, "-o", exe])
    assert result.returncode == 0, result.stderr
    return exe


def env_with_password(password, **more):
    """This process's environment and `more`, with LAUNCHER_SIGN_KEY_PASSWORD
    set to `password`, or without it when `password` is None."""
    env = dict(os.environ, **more)
    env.pop("LAUNCHER_SIGN_KEY_PASSWORD", None)
    if password is not None:
        env["LAUNCHER_SIGN_KEY_PASSWORD"] = password
    return env


def make_pki(directory, password=None):
    result = run([MAKE_PKI, directory], env=env_with_password(password))
    assert result.returncode == 0, result.stderr
    return directory


def sign(exe, pki, out=None, key=None, password=None):
    """Signs exe (in place unless out is given); the finished process."""
    command = [SIGN, "--in", exe, "--cert", os.path.join(pki, "codesign-chain.pem"),
               "--key", key or os.path.join(pki, "codesign.key"),
               "--tsa-certs", os.path.join(pki, "tsa-chain.pem"), "--tsa-key", os.path.join(pki, "tsa.key"),
               "--ca-file", os.path.join(pki, "root-ca.crt"), "--tsa-ca-file", os.path.join(pki, "root-ca.crt")]
    if out:
        command += ["--out", out]
    return run(command, env=env_with_password(password))


def verify(exe, pki, *options):
    """Runs the verifier with --json and `options`: (exit status, report or None)."""
    result = run([PYTHON, VERIFIER, "--json", "--probe", HZL_PROBE,
                  "--ca-file", os.path.join(pki, "root-ca.crt"), "--tsa-ca-file", os.path.join(pki, "root-ca.crt")]
                 + list(options) + [exe])
    report = json.loads(result.stdout) if result.stdout.strip() else None
    return result.returncode, report


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def write(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


def write_program(folder, name, text):
    """A script named `name` in `folder` (made when missing), which a test
    puts first on PATH to stand in for a program; its path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as handle:
        handle.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path


def copy(source, target):
    shutil.copyfile(source, target)
    return target


def traced(trace):
    """The command prefix that runs a command under strace, writing to `trace`
    every program started (execve) with its arguments and its whole
    environment, in every process of the run."""
    return ["strace", "-f", "-q", "-e", "trace=execve", "-v", "-s", "100000", "-o", trace, "--"]


def started_programs(trace):
    """From a trace written under traced(): the programs that the traced
    command's children started, as (file name, arguments and environment as
    strace prints them). The traced command's own start (a script's
    interpreter found through env) is left out: it is handed its environment
    by the caller."""
    calls = []
    with open(trace, errors="replace") as handle:
        for line in handle:
            pid, _, call = line.partition(" ")
            call = call.lstrip()
            if call.startswith("execve("):
                calls.append((pid, call[len("execve("):]))
    first = calls[0][0] if calls else None
    return [(os.path.basename(call.split('"')[1]), call) for pid, call in calls if pid != first]
