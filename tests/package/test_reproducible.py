#!/usr/bin/python3
"""The unsigned launcher is reproducible: the whole source tree is cross-built
twice, in two build folders of different paths and one after the other, and
the two unsigned launcher.exe files are compared byte for byte. Each signed
launcher is then shown to be the other build's unsigned file plus a signature.

Both builds use the native tools of the build that runs this test
(LAUNCHER_NATIVE_TOOLS_DIR) and write only into this test's temporary folder.
"""

import os
import shutil
import tempfile
import time
import unittest

import package_fixtures as fx

TOOLCHAIN = os.path.join(fx.SOURCE, "cmake", "toolchain-i686-w64-mingw32.cmake")
NATIVE_BUILD = os.environ.get("PACKAGE_NATIVE_BUILD_DIR", "")


class ReproducibleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="package-reproducible-test.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def build_launcher(self, build):
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        env.pop("LAUNCHER_SIGN_KEY_PASSWORD", None)
        result = fx.run(["cmake", "-S", fx.SOURCE, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                         "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DLAUNCHER_NATIVE_TOOLS_DIR=" + NATIVE_BUILD,
                         "-DLAUNCHER_KEEP_UNSIGNED=ON"], env=env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        result = fx.run(["cmake", "--build", build, "--target", "launcher", "--parallel", "4"], env=env)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        resources = os.path.join(build, "resources")
        return os.path.join(resources, "launcher.exe"), os.path.join(resources, "launcher-unsigned.exe")

    def test_two_builds_in_two_folders_at_two_times_are_byte_identical(self):
        first = os.path.join(self.scratch, "a")
        second = os.path.join(self.scratch, "another folder", "build-of-the-same-sources")
        signed_a, unsigned_a = self.build_launcher(first)
        # The link time would show in the file header, in seconds.
        linked = os.stat(unsigned_a).st_mtime
        while time.time() < linked + 2:
            time.sleep(0.5)
        signed_b, unsigned_b = self.build_launcher(second)
        self.assertGreaterEqual(os.stat(unsigned_b).st_mtime - linked, 2)

        with open(unsigned_a, "rb") as handle:
            a = handle.read()
        with open(unsigned_b, "rb") as handle:
            b = handle.read()
        differing = sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))
        self.assertEqual(differing, 0, "%d of %d bytes differ" % (differing, len(a)))
        for build, data in ((first, a), (second, b)):
            self.assertNotIn(build.encode(), data, "the build folder's path is inside the launcher")
            self.assertNotIn(fx.SOURCE.encode(), data, "the source folder's path is inside the launcher")

        # Signed at different times, each is the other build's unsigned file
        # plus a signature; and it carries the demo payload of its build.
        for signed, unsigned, build in ((signed_a, unsigned_b, first), (signed_b, unsigned_a, second)):
            status, report = fx.verify(signed, os.path.join(build, "signing-test-pki"), "--unsigned", unsigned,
                                       "--payload", os.path.join(build, "demo-payload"))
            self.assertEqual(status, 0, report["findings"])


if __name__ == "__main__":
    unittest.main()
