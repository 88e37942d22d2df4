#!/usr/bin/python3
"""The README's commands, as a new user meets them in a fresh clone: the main
job (scripts/demo.sh) alone, then every code block in the README's order.

In a copy of the source tree (what git tracks, and what it would track) in
the test's own folder, with a TMPDIR of its own:
  - the main job runs (its build shows one line per stage with its time);
  - every path under build/ in a code block must exist after the steps the
    README puts before it: the main job's build/win32, and each folder that
    an earlier block (or the same one, before it) makes with `cmake ... -B`;
  - the blocks that make something (a `cmake --build`, a tool of build/
    started) run as written, /path/to/product and /path/to/payload standing
    for a made-up product and its payload folder, and must succeed;
  - a block that needs what only a release has (a key, a token, a time-stamp
    service: a placeholder left in it) does not run; a path in a folder it
    would make must be one that a build run here with the same preset has;
  - nothing is left in TMPDIR.
Fault caught: a documented path that the steps before it do not make (the
own-payload section named build/native/tools/payload_make/payload-make,
which only a native build makes), a documented command that fails, a main
job that is silent while it builds, a Wine server folder left in TMPDIR.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import package_fixtures as fx

# A path under build/, also behind $PWD/; trailing punctuation is not part of it.
BUILD_PATH = re.compile(r"(?:(?<=\$PWD/)|(?<![\w./$<-]))build/[\w.\-/]*[\w\-/]")
MADE_FOLDER = re.compile(r"-B\s+(build/[\w.\-]+)")
# What is left for the reader to fill in: only a release has it.
PLACEHOLDER = re.compile(r"/path/|…|example|\$PIN|\$HSM_")
STAGE_LINE = re.compile(r"^(.+) \.\.\. done in \d+\.\d s$", re.M)


def code_blocks(text):
    """(first line number, text) of each fenced block and each block indented
    by four spaces after a blank line, in the README's order."""
    blocks, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            start, body = i + 2, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            blocks.append((start, "\n".join(body)))
        elif line.startswith("    ") and line.strip() and (i == 0 or not lines[i - 1].strip()):
            start, body = i + 1, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            blocks.append((start, "\n".join(body).strip("\n")))
            continue
        i += 1
    return blocks


def build_folder(path):
    return "/".join(path.split("/")[:2])


def copy_tree(source, target):
    """What git tracks in `source`, and what it would track, into `target`."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "-c", "-o", "--exclude-standard"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode != 0:
        shutil.copytree(source, target, symlinks=True, ignore=shutil.ignore_patterns("build", ".git"))
        return
    for name in sorted(set(listed.stdout.decode().split("\0")) - {""}):
        origin = os.path.join(source, name)
        if not os.path.lexists(origin):
            continue  # deleted in the working tree
        destination = os.path.join(target, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(origin, destination, follow_symlinks=False)


class ReadmeCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="readme-commands-test.")
        cls.clone = os.path.join(cls.scratch, "clone")
        copy_tree(fx.SOURCE, cls.clone)
        cls.tmp = os.path.join(cls.scratch, "tmp")
        os.mkdir(cls.tmp)
        cls.env = dict(os.environ, TMPDIR=cls.tmp, CMAKE_BUILD_PARALLEL_LEVEL="4")
        for name in ("LAUNCHER_SIGN_KEY_PASSWORD", "LAUNCHER_SIGN_PIN", "SOURCE_DATE_EPOCH", "WINEPREFIX",
                     "DEMO_KEEP", "HZL"):
            cls.env.pop(name, None)
        cls.product = os.path.join(cls.scratch, "product")
        fx.make_product(cls.product)
        cls.payload = os.path.join(cls.scratch, "payload")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def shell(self, script, timeout=900):
        return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=self.clone, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout)

    def test_every_command_runs_as_written_after_the_main_job(self):
        with open(os.path.join(self.clone, "README.md"), encoding="utf-8") as handle:
            blocks = code_blocks(handle.read())
        self.assertTrue(any("scripts/demo.sh" in text for _, text in blocks), "the README names no main job")

        # The main job alone.
        began = time.monotonic()
        demo = self.shell("bash scripts/demo.sh")
        print("the main job: %.1f s" % (time.monotonic() - began), file=sys.stderr)
        output = demo.stdout.decode("utf-8", "replace")
        self.assertEqual(demo.returncode, 0, output[-4000:])
        stages = STAGE_LINE.findall(output)
        self.assertGreaterEqual(len(stages), 3, "the build shows no line per stage with its time:\n" + output[:2000])
        self.assertEqual(os.listdir(self.tmp), [], "the main job left this in TMPDIR")

        # Folder -> True when a step here made it, False when the README's
        # step that makes it did not run here.
        made = {"build/win32": True}
        runs = 0
        for line, text in blocks:
            paths = sorted(set(BUILD_PATH.findall(text)))
            starts_tool = any(l.lstrip().startswith("build/") for l in text.splitlines())
            makes = "cmake --build" in text or starts_tool
            if not paths and not makes:
                continue
            script = text.replace("/path/to/product", self.product).replace("/path/to/payload", self.payload)
            runnable = makes and not PLACEHOLDER.search(script)
            here = set(MADE_FOLDER.findall(text))
            with self.subTest(block=line):
                for path in paths:
                    folder = build_folder(path)
                    if folder in here:
                        continue  # made by this block: looked at after it
                    self.assertIn(folder, made, "README line %d: %s: no step before it makes %s"
                                  % (line, path, folder))
                    self.check_path(line, path, made)
                if runnable:
                    began = time.monotonic()
                    result = self.shell(script)
                    print("README line %d: ran in %.1f s" % (line, time.monotonic() - began), file=sys.stderr)
                    self.assertEqual(result.returncode, 0, "README line %d: the block fails:\n%s\n---\n%s"
                                     % (line, text, result.stdout.decode("utf-8", "replace")[-3000:]))
                    runs += 1
                for folder in here:
                    made[folder] = runnable
                for path in paths:
                    if build_folder(path) in here:
                        self.check_path(line, path, made)
        self.assertGreaterEqual(runs, 3, "the payload-make and build blocks did not run")
        self.assertEqual(os.listdir(self.tmp), [], "the README's commands left this in TMPDIR")

    def check_path(self, line, path, made):
        folder = build_folder(path)
        if made.get(folder):
            self.assertTrue(os.path.lexists(os.path.join(self.clone, path)),
                            "README line %d: %s does not exist after the steps before it" % (line, path))
            return
        # A release's folder: the same file in a win32 build made here.
        inside = path[len(folder) + 1:]
        built = [f for f, ran in made.items() if ran]
        self.assertTrue(not inside or any(os.path.lexists(os.path.join(self.clone, f, inside)) for f in built),
                        "README line %d: %s is in no build of this preset (%s)" % (line, path, ", ".join(built)))


if __name__ == "__main__":
    unittest.main()
