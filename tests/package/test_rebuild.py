#!/usr/bin/python3
"""Anyone can rebuild the launcher from its record: scripts/rebuild-launcher.sh
against a record of a signed cross build of this tree (a clean clone, built
in one folder by root in a plain environment).

- From another clone, in another build folder, in an environment changed in
  every way a builder's can be: source and build paths with spaces, another
  time zone, locale, umask, host name (a UTS namespace of its own), user
  (nobody) and date (faketime, 400 days on), HOME and TMPDIR, and the payload
  folder's files copied in reverse order with other modification times: the
  rebuild says identical, and its unsigned launcher is byte for byte the
  first build's.
- With one payload byte changed (checked out from the repository by the
  rebuild itself): it names the file, says DIFFERENT, names the resource
  section and shows the two images with diffoscope.
- With one source line changed: it names the changed file, says DIFFERENT
  and names the section that differs.

The builds use the native tools of the build that runs this test; each costs
a few seconds.
"""

import base64
import datetime
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import package_fixtures as fx
import record_checks

NATIVE_BUILD = os.environ.get("PACKAGE_NATIVE_BUILD_DIR", "")
REBUILD = os.path.join(fx.SOURCE, "scripts", "rebuild-launcher.sh")
NOBODY = 65534
IS_ROOT = os.geteuid() == 0


def plain_env(**more):
    """The environment of the first build: only what a build needs."""
    env = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/root"), "TZ": "UTC", "LC_ALL": "C"}
    env.update(more)
    return env


class RebuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if subprocess.run(["git", "-C", fx.SOURCE, "rev-parse", "HEAD"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            raise unittest.SkipTest("the source is not a git checkout: there is no commit to rebuild")
        cls.scratch = tempfile.mkdtemp(prefix="package-rebuild-test.")
        os.chmod(cls.scratch, 0o755)
        cls.origin = os.path.join(cls.scratch, "clone one")
        cls.clone(cls.origin)
        build = os.path.join(cls.scratch, "first build")
        cls.build_launcher(cls.origin, build)
        cls.build = build
        cls.launcher = os.path.join(build, "resources", "launcher.exe")
        cls.record = cls.launcher + ".intoto.jsonl"
        cls.payload = os.path.join(build, "demo-payload")

    @classmethod
    def build_launcher(cls, source, build):
        """Configures (when `build` is new) and builds the signed launcher of
        `source` in `build`, with the native tools of this build."""
        old_umask = os.umask(0o022)
        try:
            toolchain = os.path.join(source, "cmake", "toolchain-i686-w64-mingw32.cmake")
            commands = [["cmake", "--build", build, "--target", "launcher", "--parallel", "4"]]
            if not os.path.isdir(build):
                commands.insert(0, ["cmake", "-S", source, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                                    "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DLAUNCHER_NATIVE_TOOLS_DIR=" + NATIVE_BUILD,
                                    "-DLAUNCHER_KEEP_UNSIGNED=ON"])
            for command in commands:
                result = fx.run(command, env=plain_env())
                assert result.returncode == 0, (result.stdout + result.stderr).decode()
        finally:
            os.umask(old_umask)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    @classmethod
    def clone(cls, path):
        result = fx.run(["git", "clone", "--quiet", fx.SOURCE, path])
        assert result.returncode == 0, result.stderr.decode()
        return path

    def copy_payload(self, name):
        """The payload folder copied file by file in reverse order, each with
        another modification time."""
        folder = os.path.join(self.scratch, name)
        os.mkdir(folder)
        for index, file in enumerate(sorted(os.listdir(self.payload), reverse=True)):
            shutil.copyfile(os.path.join(self.payload, file), os.path.join(folder, file))
            os.utime(os.path.join(folder, file), (981173106 + 7919 * index,) * 2)
        return folder

    def rebuild(self, *options, varied=False):
        command = [REBUILD, "--provenance", self.record, "--native-tools", NATIVE_BUILD] + list(options)
        if not varied:
            result = fx.run(command, env=plain_env())
            return result.returncode, (result.stdout + result.stderr).decode()
        home = os.path.join(self.scratch, "nobody's home")
        tmp = os.path.join(home, "tmp")
        os.makedirs(tmp)
        env = {"PATH": os.environ["PATH"], "HOME": home, "TMPDIR": tmp, "TZ": "Pacific/Chatham",
               "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "LANGUAGE": "de", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
        # Another date for every program of the build, another umask.
        # The rebuild first says what it runs under.
        inner = ["sh", "-c", 'umask 077 && exec "$@"', "sh", "faketime", "-f", "+400d", "sh", "-c",
                 'echo "varied: user $(id -un), host $(hostname), date $(date +%Y-%m-%d), zone $(date +%z), '
                 'umask $(umask), locale $LC_ALL" && exec "$@"', "sh"] + command
        if IS_ROOT:
            for folder in (self.scratch,):
                subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), folder], check=True)
            # Another host name in a UTS namespace of its own, another user.
            inner = ["unshare", "--uts", "sh", "-c", 'hostname rebuild-elsewhere && exec "$@"', "sh",
                     "setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "env", "-i"] + \
                    ["%s=%s" % item for item in env.items()] + inner
            result = fx.run(inner)
            subprocess.run(["chown", "-R", "0:0", self.scratch], check=True)
        else:
            result = fx.run(inner, env=env)
        return result.returncode, (result.stdout + result.stderr).decode()

    def test_the_first_builds_record_names_its_clean_commit_and_no_path(self):
        paths = [self.scratch, fx.SOURCE] + ([os.environ["HOME"]] if os.environ.get("HOME", "/") != "/" else [])
        record_checks.check_all(self, self.launcher, self.payload, fx.HZL, fx.manifest_rows(), paths,
                                source=self.origin)
        _, _, statement = record_checks.envelope_and_statement(self.record)
        source = statement["predicate"]["buildDefinition"]["externalParameters"]["source"]
        self.assertTrue(source["clean"])
        self.assertEqual(statement["predicate"]["buildDefinition"]["internalParameters"]["preset"], "win32")

    def test_the_record_follows_a_commit_that_changes_nothing_of_the_launcher(self):
        # A build, then a commit of a file the launcher is not made of, then
        # the same build folder built again: its record names the new commit
        # (and no change), beside a launcher of the same bytes.
        source = self.clone(os.path.join(self.scratch, "committing clone"))
        build = os.path.join(self.scratch, "build of the committing clone")
        self.build_launcher(source, build)
        launcher = os.path.join(build, "resources", "launcher.exe")
        with open(launcher.replace(".exe", "-unsigned.exe"), "rb") as handle:
            unsigned = handle.read()
        with open(os.path.join(source, "README.md"), "a") as handle:
            handle.write("\nA line the launcher is not made of.\n")
        for command in (["git", "-C", source, "commit", "--quiet", "-a", "-m", "README only"],
                        ["git", "-C", source, "rev-parse", "HEAD"]):
            result = fx.run(command, env=dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t.invalid",
                                              GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t.invalid"))
            self.assertEqual(result.returncode, 0, result.stderr.decode())
        commit = result.stdout.decode().strip()
        self.build_launcher(source, build)
        _, _, statement = record_checks.envelope_and_statement(launcher + ".intoto.jsonl")
        named = statement["predicate"]["buildDefinition"]["externalParameters"]["source"]
        self.assertEqual((named["commit"], named["clean"]), (commit, True))
        with open(launcher.replace(".exe", "-unsigned.exe"), "rb") as handle:
            self.assertEqual(handle.read(), unsigned)

    def test_a_rebuild_elsewhere_in_a_changed_environment_is_identical(self):
        other = self.clone(os.path.join(self.scratch, "another clone", "with spaces in its path"))
        payload = self.copy_payload("payload copied in reverse order")
        work = os.path.join(self.scratch, "rebuild folder with spaces")
        status, output = self.rebuild("--payload", payload, "--source", other, "--work", work, varied=True)
        self.assertEqual(status, 0, output)
        later = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=400)).strftime("%Y-%m-")
        self.assertRegex(output, r"varied: user %s, host %s, date %s\d\d, zone \+1[23]45, umask 0077, locale C.UTF-8\n"
                         % ((("nobody", "rebuild-elsewhere") if IS_ROOT else (r"\S+", r"\S+")) + (later,)))
        self.assertNotIn("warning", output)
        self.assertRegex(output, r"rebuild-launcher: identical: the rebuilt launcher.exe has the image digest "
                                 r"[0-9a-f]{64} that the record names")
        with open(os.path.join(self.build, "resources", "launcher-unsigned.exe"), "rb") as first, \
                open(os.path.join(work, "build", "resources", "launcher.exe"), "rb") as again:
            self.assertTrue(first.read() == again.read(), "the rebuilt launcher differs from the first build's")
        if IS_ROOT:
            self.assertEqual(os.stat(os.path.join(work, "build", "resources")).st_mode & 0o077, 0,
                             "the umask of the rebuild did not apply")

    def test_one_payload_byte_changed_is_named(self):
        payload = self.copy_payload("payload with one byte changed")
        row = next(r for r in fx.manifest_rows() if r["form"] == "plain")
        path = os.path.join(payload, row["file"])
        with open(path, "r+b") as handle:
            first = handle.read(1)
            handle.seek(0)
            handle.write(bytes([first[0] ^ 0x20]))
        status, output = self.rebuild("--payload", payload, "--repository", "file://" + self.origin)
        self.assertEqual(status, 1, output)
        self.assertIn("checking out commit ", output)
        self.assertIn("rebuild-launcher: warning: payload: %s has SHA-256 %s, the record names "
                      % (row["file"], record_checks.sha256(path)), output)
        self.assertRegex(output, r"rebuild-launcher: DIFFERENT: .*; the first part that differs: section \.rsrc\n")
        self.assertIsNotNone(shutil.which("diffoscope"), "diffoscope is not installed (scripts/install-deps.sh)")
        self.assertIn("rebuild-launcher: diffoscope %s " % self.launcher, output)
        self.assertRegex(output, r"\n--- .*released-unsigned\.exe\n\+\+\+ ")

    def changed_record(self, name, change):
        """A copy of the record with its Statement changed by `change`: the
        rebuild reads the record and leaves its signature to the verifier."""
        envelope, _, statement = record_checks.envelope_and_statement(self.record)
        change(statement)
        envelope["payload"] = base64.b64encode(json.dumps(statement).encode()).decode()
        path = os.path.join(self.scratch, name + ".intoto.jsonl")
        fx.write(path, (json.dumps(envelope) + "\n").encode())
        return path

    def test_another_toolchain_is_named_and_a_record_it_cannot_follow_is_refused(self):
        def toolchain(statement, name):
            return next(d for d in statement["predicate"]["buildDefinition"]["resolvedDependencies"]
                        if d["name"] == name)

        def other_versions(statement):
            toolchain(statement, "cmake")["annotations"]["version"] = "cmake version 3.99.0"
            toolchain(statement, "i686-w64-mingw32-ld")["digest"]["sha256"] = "0" * 64

        def other_toolchain_file(statement):
            settings = statement["predicate"]["buildDefinition"]["internalParameters"]["cmakeCacheVariables"]
            settings["CMAKE_TOOLCHAIN_FILE"] = "cmake/no-such-toolchain.cmake"

        def no_repository(statement):
            statement["predicate"]["buildDefinition"]["externalParameters"]["source"].pop("repository", None)

        busy = os.path.join(self.scratch, "a folder in use")
        os.makedirs(os.path.join(busy, "something"))
        cases = [
            # case, record change, options, exit status, lines the output holds
            ("another toolchain", other_versions, ["--source", self.origin], 0,
             [r"rebuild-launcher: warning: toolchain: cmake is cmake version [\d.]+ \(Debian cmake [^)]+\) here, "
              r"the record has cmake version 3\.99\.0 \(Debian cmake ",
              r"rebuild-launcher: warning: toolchain: i686-w64-mingw32-ld has other bytes here \(SHA-256 [0-9a-f]{64}\) "
              r"than recorded \(0{64}\) at the same version GNU ld",
              r"rebuild-launcher: identical: "]),
            ("a toolchain file not in the source", other_toolchain_file, ["--source", self.origin], 1,
             [r"rebuild-launcher: the recorded toolchain file cmake/no-such-toolchain.cmake is not in the source tree "]),
            ("no repository and no source", no_repository, [], 1,
             [r"rebuild-launcher: the record names no repository: give --source DIR or --repository URL"]),
            ("a build folder in use", no_repository, ["--source", self.origin, "--work", busy], 2,
             [r"rebuild-launcher: --work .* is not a new or empty folder"]),
        ]
        for case, change, options, expected_status, lines in cases:
            with self.subTest(case=case):
                record = self.changed_record(case.replace(" ", "-"), change)
                command = [REBUILD, "--provenance", record, "--payload", self.payload, "--native-tools", NATIVE_BUILD]
                result = fx.run(command + options, env=plain_env())
                output = (result.stdout + result.stderr).decode()
                self.assertEqual(result.returncode, expected_status, output)
                for line in lines:
                    self.assertRegex(output, line)

    def test_one_source_line_changed_is_named(self):
        changed = self.clone(os.path.join(self.scratch, "changed clone"))
        header = os.path.join(changed, "launcher", "constants.h")
        with open(header) as handle:
            text = handle.read()
        self.assertIn('"Setup_Tarnwick2026_Win64"', text)
        with open(header, "w") as handle:
            handle.write(text.replace('"Setup_Tarnwick2026_Win64"', '"Setup_Tarnwick2027_Win64"'))
        status, output = self.rebuild("--payload", self.payload, "--source", changed)
        self.assertEqual(status, 1, output)
        self.assertIn("rebuild-launcher: warning: the source tree %s has changes that are not committed: "
                      "launcher/constants.h" % changed, output)
        self.assertRegex(output, r"rebuild-launcher: DIFFERENT: .*; the first part that differs: section \.\w+\n")


if __name__ == "__main__":
    unittest.main()
