"""A Wine prefix, a wine server and a virtual display of their own, for one
end-to-end test or one benchmark.

    with WineSession(root, template) as wine:
        rc = wine.run(exe)
        wine.wait_all()
        wine.temp_dir                  # the prefix's %TEMP% as a Linux path

Everything lives under `root`, a scratch folder made for the session:
root/home is HOME, root/prefix the Wine prefix (a hard-linked copy of
`template`, see scripts/wine-prefix.sh). Xvfb is started and DISPLAY set
before the first Wine command, as the wine server keeps the display it was
started with. Every Wine command is bounded by a timeout.
"""

import os
import shutil
import subprocess
import tempfile
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_PREFIX_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "wine-prefix.sh")
WINE_ENV_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "wine-env.sh")


def wine_environment(root):
    """The project's Wine environment for the prefix root/prefix, HOME root/home."""
    listing = subprocess.run(["bash", WINE_ENV_SCRIPT, root], check=True, timeout=30,
                             capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in listing.splitlines() if "=" in line)


def make_template(path):
    """A fresh prefix at `path`, to be copied by sessions."""
    scratch = path + ".making"
    shutil.rmtree(scratch, ignore_errors=True)
    subprocess.run(["bash", WINE_PREFIX_SCRIPT, scratch], check=True, timeout=300)
    shutil.rmtree(path, ignore_errors=True)
    os.rename(os.path.join(scratch, "prefix"), path)
    shutil.rmtree(scratch, ignore_errors=True)


class WineSession:
    def __init__(self, root, template=None, display=True):
        self.root = root
        self.template = template
        self.want_display = display
        self.xvfb = None
        self.env = None

    # ---- set-up and tear-down ------------------------------------------------

    def __enter__(self):
        os.makedirs(self.root, exist_ok=True)
        command = ["bash", WINE_PREFIX_SCRIPT, self.root]
        if self.template:
            command.append(self.template)
        subprocess.run(command, check=True, timeout=300)
        env = dict(os.environ)
        env.update(wine_environment(self.root))
        env.pop("DISPLAY", None)
        if self.want_display:
            env["DISPLAY"] = self._start_xvfb()
        self.env = env
        # Warm the server: the first command of a prefix is slow.
        self._bounded(["wineserver", "-p"], 30)
        self._bounded(["wine", "cmd", "/c", "exit"], 120)
        return self

    def __exit__(self, *exc):
        self._bounded(["wineserver", "-k"], 30)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        return False

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number

    def _bounded(self, command, seconds):
        return subprocess.run(["timeout", "-k", "5", str(seconds)] + command, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    # ---- running programs ----------------------------------------------------

    def run(self, exe, args=(), timeout=120):
        """Runs a Windows program to its end; answers its exit code (low 8 bits)."""
        return self._bounded(["wine", exe] + list(args), timeout)

    def start(self, exe, args=()):
        """Starts a Windows program and answers the Popen at once."""
        return subprocess.Popen(["wine", exe] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def user_processes(self):
        """Linux ids of the prefix's processes other than the wine server and
        Wine's own services (services.exe, winedevice.exe, ... whose command
        lines start with C:\\windows\\)."""
        mark = b"WINEPREFIX=" + os.fsencode(self.env["WINEPREFIX"])
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    program = f.read().split(b"\0")[0]
            except OSError:
                continue
            if os.path.basename(program).startswith(b"wineserver"):
                continue
            if program.lower().startswith(b"c:\\windows\\"):
                continue
            found.append(int(pid))
        return found

    def wait_all(self, timeout=60.0):
        """Waits until every program started in the prefix has ended (the
        server is persistent, so `wineserver -w` would wait for ever).
        Answers True when they have."""
        end = time.monotonic() + timeout
        while self.user_processes():
            if time.monotonic() >= end:
                return False
            time.sleep(0.05)
        return True

    def wine_path(self, linux_path):
        """The Windows form of a path inside the prefix's drive C:."""
        drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        relative = os.path.relpath(linux_path, drive_c)
        if relative.startswith(".."):
            raise ValueError(linux_path + " is not on drive C:")
        return "C:\\" + relative.replace("/", "\\")

    @property
    def temp_dir(self):
        """%TEMP% of the prefix's user (C:\\users\\<user>\\Temp) on the Linux side."""
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        for user in sorted(os.listdir(users)):
            candidate = os.path.join(users, user, "Temp")
            if user != "Public" and os.path.isdir(candidate):
                return candidate
        raise RuntimeError("no Temp folder in " + users)

    # ---- the display -----------------------------------------------------------

    def xdotool(self, *args, timeout=10):
        result = subprocess.run(["timeout", "-k", "2", str(timeout), "xdotool"] + list(args),
                                env=self.env, capture_output=True, text=True)
        return result.returncode, result.stdout.strip()

    def find_window(self, title_regex, timeout=20.0):
        """The id of a visible window whose title matches, or None after `timeout`."""
        end = time.monotonic() + timeout
        while True:
            rc, out = self.xdotool("search", "--onlyvisible", "--name", title_regex)
            if rc == 0 and out:
                return out.splitlines()[0]
            if time.monotonic() >= end:
                return None
            time.sleep(0.2)

    def press(self, window, key="Return"):
        return self.xdotool("key", "--window", window, key)[0]


def scratch_dir(parent, name):
    """A new folder for one test under `parent` (same file system as the
    prefix template, so the prefix can be hard-linked)."""
    os.makedirs(parent, exist_ok=True)
    return tempfile.mkdtemp(prefix=name + ".", dir=parent)
