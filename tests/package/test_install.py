#!/usr/bin/python3
"""cmake --install of the native build: hzl, payload-check, hzl-probe, payload-make and the
verifier land in <prefix>/bin and work from there, with nothing of the build
or the source tree on PATH.

The install rules of the tools are run from the build's tools/ install script
into a prefix in this test's temporary folder (the top-level script would also
write its install manifest into the build folder, which a test leaves alone).
"""

import json
import os
import shutil
import tempfile
import unittest

import package_fixtures as fx

NATIVE_BUILD = os.environ.get("PACKAGE_NATIVE_BUILD_DIR", "")
INSTALLED = ["hzl", "payload-check", "hzl-probe", "payload-make", "verify_launcher.py", "pe_layout.py"]


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="package-install-test.")
        cls.prefix = os.path.join(cls.scratch, "prefix")
        result = fx.run(["cmake", "-DCMAKE_INSTALL_PREFIX=" + cls.prefix,
                         "-P", os.path.join(NATIVE_BUILD, "tools", "cmake_install.cmake")])
        assert result.returncode == 0, result.stderr
        cls.bin = os.path.join(cls.prefix, "bin")
        # Only the system's programs on PATH, and no hint at the build.
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": cls.scratch, "LANG": "C.UTF-8"}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def run_installed(self, name, *args):
        return fx.run([os.path.join(self.bin, name)] + list(args), env=self.env, cwd=self.scratch)

    def test_every_tool_is_installed_as_a_program(self):
        for name in INSTALLED:
            with self.subTest(name=name):
                path = os.path.join(self.bin, name)
                self.assertTrue(os.path.isfile(path), path)
                self.assertTrue(os.access(path, os.X_OK), path)

    def test_the_installed_tools_work_from_the_prefix(self):
        original = os.path.join(self.scratch, "original.bin")
        fx.write(original, b"Tarnwick " * 3000 + bytes(range(256)))
        compressed = os.path.join(self.scratch, "original.hzl")
        restored = os.path.join(self.scratch, "restored.bin")
        self.assertEqual(self.run_installed("hzl", "compress", original, compressed).returncode, 0)
        self.assertEqual(self.run_installed("hzl", "decompress", compressed, restored).returncode, 0)
        with open(original, "rb") as a, open(restored, "rb") as b:
            self.assertEqual(a.read(), b.read())

        listing = self.run_installed("hzl-probe", "--json", "--manifest")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(len(json.loads(listing.stdout)), 25)

        payload = fx.make_payload(os.path.join(self.scratch, "payload"))
        checked = self.run_installed("payload-check", payload)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn(b"all 25 payload files present", checked.stdout)

        # payload-make from the prefix: the payload folder decompressed back
        # into a product folder, and made again from it.
        product = os.path.join(self.scratch, "product")
        os.mkdir(product)
        for row in json.loads(listing.stdout):
            source = os.path.join(payload, row["file"])
            if row["form"] == "compressed":
                target = os.path.join(product, row["file"][:-1] + "x")
                self.assertEqual(self.run_installed("hzl", "decompress", source, target).returncode, 0)
            else:
                fx.copy(source, os.path.join(product, row["file"]))
        made = self.run_installed("payload-make", product, os.path.join(self.scratch, "made"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn(b"all 25 payload files present", made.stdout)

        # The verifier, started from the prefix without --probe, finds the
        # installed hzl-probe beside itself and decodes every row with it.
        pki = fx.make_pki(os.path.join(self.scratch, "pki"))
        rc = os.path.join(self.scratch, "mini.rc")
        fx.write_resource_script(rc, payload)
        exe = fx.build_executable(self.scratch, "mini", rc)
        self.assertEqual(fx.sign(exe, pki).returncode, 0)
        root = os.path.join(pki, "root-ca.crt")
        verified = fx.run([fx.PYTHON, os.path.join(self.bin, "verify_launcher.py"), "--json", "--ca-file", root,
                           "--tsa-ca-file", root, "--payload", payload, exe], env=self.env, cwd=self.scratch)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        report = json.loads(verified.stdout)
        decoded = [r for r in report["resources"] if r["form"] == "compressed"]
        self.assertEqual(len(decoded), 20)
        self.assertTrue(all(r["decoded_size"] == r["stated_size"] for r in decoded), decoded)


if __name__ == "__main__":
    unittest.main()
