#!/usr/bin/python3
"""A real cross build of a launcher-shaped executable through
cmake/PayloadCheck.cmake and cmake/Signing.cmake: it is checked, linked and
signed; a bad payload stops the build before the link with the file's name and
leaves no executable; an unsigned build says so; a key
password comes from the environment and lands nowhere in the build tree."""

import os
import shutil
import tempfile
import unittest

import package_fixtures as fx

TOOLCHAIN = os.path.join(fx.SOURCE, "cmake", "toolchain-i686-w64-mingw32.cmake")
PROJECT = os.path.join(fx.SOURCE, "tests", "package", "mini_project")
PASSWORD = "Kennwort-7f3a9c-nicht-im-Baum"


class BuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="package-build-test.")
        cls.payload = fx.make_payload(os.path.join(cls.scratch, "payload"))
        cls.rc = os.path.join(cls.scratch, "mini.rc")
        fx.write_resource_script(cls.rc, cls.payload)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def configure(self, name, *options, env=None):
        build = os.path.join(self.scratch, name)
        result = fx.run(["cmake", "-S", PROJECT, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                         "-DLAUNCHER_SOURCE_DIR=" + fx.SOURCE, "-DMINI_RESOURCE_SCRIPT=" + self.rc,
                         "-DMINI_PAYLOAD_DIR=" + self.payload, "-DLAUNCHER_PAYLOAD_CHECK=" + fx.PAYLOAD_CHECK]
                        + fx.RECORD_TOOLS + list(options), env=env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return build, result.stdout.decode() + result.stderr.decode()

    def build(self, build, env=None):
        result = fx.run(["cmake", "--build", build], env=env)
        return result.returncode, result.stdout.decode() + result.stderr.decode()

    def exe(self, build):
        return os.path.join(build, "mini_launcher.exe")

    def test_bad_payload_stops_the_build_and_leaves_no_launcher(self):
        generators = ["Unix Makefiles"] + (["Ninja"] if shutil.which("ninja") else [])
        for generator in generators:
            with self.subTest(generator=generator):
                self.damage_cycle(generator)

    def damage_cycle(self, generator):
        build, _ = self.configure("default-" + generator.replace(" ", "-"), "-G", generator)
        status, output = self.build(build)
        self.assertEqual(status, 0, output)
        self.assertIn("signed ", output)
        status, report = fx.verify(self.exe(build), os.path.join(build, "signing-test-pki"))
        self.assertEqual(status, 0, report["findings"])
        status, output = self.build(build)
        self.assertIn("unchanged since the last clean check", output)

        damages = [
            ("missing file", "Setup.ex_", lambda p: os.remove(p), "Setup.ex_: missing (row 24"),
            ("compressed row in the wrong form", "Kelvora.ex_",
             lambda p: fx.write(p, b"plain bytes"), "Kelvora.ex_: is not in the compressed format"),
            # hzl test refuses it; so must the build, naming its row.
            ("bytes after the stream", "Setup.ex_", lambda p: open(p, "ab").write(b"\0\1\2\3"),
             "Setup.ex_: 4 bytes after the end of the stream"),
            ("misnamed file", "Setup.lst",
             lambda p: os.rename(p, os.path.join(os.path.dirname(p), "setup.lst")),
             'setup.lst: is not in the manifest: its name differs from "Setup.lst" only in letter case'),
        ]
        for case, name, damage, expected in damages:
            path = os.path.join(self.payload, name)
            saved = os.path.join(self.scratch, name + ".saved")
            shutil.copyfile(path, saved)
            damage(path)
            try:
                status, output = self.build(build)
                self.assertNotEqual(status, 0, output)
                self.assertIn(expected, output, case)
                self.assertFalse(os.path.exists(self.exe(build)), "%s: a launcher is left" % case)
            finally:
                for leftover in os.listdir(self.payload):
                    if leftover.lower() == name.lower():
                        os.remove(os.path.join(self.payload, leftover))
                shutil.move(saved, path)
            status, output = self.build(build)
            self.assertEqual(status, 0, output)
            self.assertTrue(os.path.exists(self.exe(build)), case)

        # A harmless new file makes the folder be checked again: the launcher
        # is removed and made again within the same build.
        note = os.path.join(self.payload, "LIESMICH.md")
        with open(note, "w") as handle:
            handle.write("notes\n")
        try:
            status, output = self.build(build)
            self.assertEqual(status, 0, output)
            self.assertIn("it is made again once the payload passes", output)
            self.assertTrue(os.path.exists(self.exe(build)), "the launcher was removed but not made again")
            status, report = fx.verify(self.exe(build), os.path.join(build, "signing-test-pki"))
            self.assertEqual(status, 0, report["findings"])
        finally:
            os.remove(note)

        # A step after a passing check fails (the resource compiler): no
        # launcher of the earlier payload is left under its name.
        with open(self.rc) as handle:
            script = handle.read()
        try:
            with open(self.rc, "a") as handle:
                handle.write('Extra FILE "%s"\n' % os.path.join(self.scratch, "no-such-file.bin"))
            os.utime(os.path.join(self.payload, "Setup.lst"), None)
            status, output = self.build(build)
            self.assertNotEqual(status, 0, output)
            self.assertIn("all 25 payload files present", output)
            self.assertFalse(os.path.exists(self.exe(build)), "a launcher of the earlier payload is left")
        finally:
            with open(self.rc, "w") as handle:
                handle.write(script)
        status, output = self.build(build)
        self.assertEqual(status, 0, output)
        self.assertTrue(os.path.exists(self.exe(build)))

    def test_a_file_replaced_in_place_with_an_older_time_is_packed_anew(self):
        """cp -p, rsync -t --inplace: new bytes under an old time. The next
        build must pack them, and the verifier with --payload must tell the
        launcher of the old bytes from the new one."""
        payload = os.path.join(self.scratch, "inplace-payload")
        shutil.copytree(self.payload, payload)
        # One row's file a link to a file outside the folder: the build packs
        # what it leads to, and says so.
        linked = os.path.join(payload, "Lesehinweis.txt")
        outside = os.path.join(self.scratch, "inplace-Lesehinweis.txt")
        os.rename(linked, outside)
        os.symlink(outside, linked)
        rc = os.path.join(self.scratch, "inplace.rc")
        fx.write_resource_script(rc, payload)
        build, _ = self.configure("inplace", "-DMINI_RESOURCE_SCRIPT=" + rc, "-DMINI_PAYLOAD_DIR=" + payload,
                                  "-DLAUNCHER_KEEP_UNSIGNED=ON")
        status, output = self.build(build)
        self.assertEqual(status, 0, output)
        self.assertIn("payload-check: row 13, Lesehinweis.txt: %s is a symbolic link, packed from %s"
                      % (linked, outside), output)
        pki = os.path.join(build, "signing-test-pki")

        def same_size_other_byte(path):
            with open(path, "rb") as handle:
                data = bytearray(handle.read())
            data[-3] ^= 0x01
            return bytes(data)

        def other_compressed_file(path):
            with open(os.path.join(os.path.dirname(path), "Brondell.ex_"), "rb") as handle:
                return handle.read()

        cases = [
            ("one byte changed, same size", "Lesehinweis.txt", 13, same_size_other_byte, "different bytes"),
            ("replaced by another compressed file", "Kelvora.ex_", 2, other_compressed_file, "different size"),
        ]
        for case, name, row, new_bytes, difference in cases:
            with self.subTest(case=case):
                stale = fx.copy(self.exe(build), os.path.join(self.scratch, "stale-%d.exe" % row))
                path = os.path.join(payload, name)
                before = os.stat(path)
                data = new_bytes(path)
                with open(path, "r+b") as handle:
                    handle.write(data)
                    handle.truncate()
                os.utime(path, ns=(before.st_atime_ns - 10**11, before.st_mtime_ns - 10**11))
                os.utime(payload, ns=(before.st_atime_ns - 10**11, before.st_mtime_ns - 10**11))
                status, output = self.build(build)
                self.assertEqual(status, 0, output)
                self.assertNotIn("unchanged since the last clean check", output, case)
                status, report = fx.verify(self.exe(build), pki, "--payload", payload,
                                           "--unsigned", self.unsigned_exe(build))
                self.assertEqual(status, 0, report["findings"])
                self.assertEqual([r["folder"]["status"] for r in report["resources"]], ["same"] * 25)
                status, report = fx.verify(stale, pki, "--payload", payload)
                self.assertEqual(status, 1, report)
                self.assertEqual([f["check"] for f in report["findings"]], ["payload-folder"], report["findings"])
                self.assertIn("TEST%d (row %d, %s)" % (row, row, name), report["findings"][0]["message"])
                rows = {r["row"]: r["folder"]["status"] for r in report["resources"]}
                self.assertEqual(rows.pop(row), difference)
                self.assertEqual(set(rows.values()), {"same"})

    def unsigned_exe(self, build):
        return os.path.join(build, "mini_launcher-unsigned.exe")

    def test_unsigned_build_only_when_asked_and_says_so(self):
        build, configured = self.configure("unsigned", "-DLAUNCHER_SIGNING=OFF")
        self.assertIn("UNSIGNED", configured)
        status, output = self.build(build)
        self.assertEqual(status, 0, output)
        self.assertIn("UNSIGNED: ", output)
        self.assertIn("UNSIGNED: %s.intoto.jsonl is not signed" % self.exe(build), output)
        status, report = fx.verify(self.exe(build), os.path.join(self.scratch, "no-pki"))
        self.assertIn("no signature: the security directory is empty",
                      [f["message"] for f in report["findings"]])

    def test_key_password_comes_from_the_environment_and_stays_out_of_the_tree(self):
        pki = fx.make_pki(os.path.join(self.scratch, "release-pki"), password=PASSWORD)
        env = dict(os.environ, LAUNCHER_SIGN_KEY_PASSWORD=PASSWORD)
        build, configured = self.configure(
            "password",
            "-DLAUNCHER_SIGN_CERT=" + os.path.join(pki, "codesign-chain.pem"),
            "-DLAUNCHER_SIGN_KEY=" + os.path.join(pki, "codesign-encrypted.key"),
            "-DLAUNCHER_SIGN_TSA_CERTS=" + os.path.join(pki, "tsa-chain.pem"),
            "-DLAUNCHER_SIGN_TSA_KEY=" + os.path.join(pki, "tsa.key"),
            "-DLAUNCHER_SIGN_CA_FILE=" + os.path.join(pki, "root-ca.crt"),
            "-DLAUNCHER_SIGN_TSA_CA_FILE=" + os.path.join(pki, "root-ca.crt"), env=env)
        status, output = self.build(build, env=env)
        self.assertEqual(status, 0, output)
        self.assertNotIn(PASSWORD, configured + output)
        for folder, _, files in os.walk(build):
            for name in files:
                with open(os.path.join(folder, name), "rb") as handle:
                    self.assertNotIn(PASSWORD.encode(), handle.read(), os.path.join(folder, name))
        status, report = fx.verify(self.exe(build), pki)
        self.assertEqual(status, 0, report["findings"])

        # A wrong or a missing password: the signing stops with one line that
        # names the setting, shows no password and no OpenSSL error stack, and
        # the unsigned file is gone.
        cases = [
            ("wrong password", fx.env_with_password("falsch"),
             "sign-launcher: LAUNCHER_SIGN_KEY_PASSWORD does not open the key %s: wrong password"
             % os.path.join(pki, "codesign-encrypted.key")),
            ("no password", fx.env_with_password(None),
             "sign-launcher: the key %s needs a password: set LAUNCHER_SIGN_KEY_PASSWORD"
             % os.path.join(pki, "codesign-encrypted.key")),
        ]
        for case, env, expected in cases:
            with self.subTest(case=case):
                if os.path.exists(self.exe(build)):
                    os.remove(self.exe(build))
                status, output = self.build(build, env=env)
                self.assertNotEqual(status, 0, output)
                self.assertEqual([line for line in output.splitlines() if "LAUNCHER_SIGN_KEY_PASSWORD" in line],
                                 [line for line in output.splitlines() if line.startswith(expected)], output)
                self.assertTrue(any(line.startswith(expected) for line in output.splitlines()), output)
                self.assertNotIn("falsch", output)
                self.assertNotIn(PASSWORD, output)
                self.assertNotRegex(output, r"error:[0-9A-F]{8}:", "an OpenSSL error stack is shown")
                self.assertFalse(os.path.exists(self.exe(build)),
                                 "%s: an unsigned launcher is left after a failed signing" % case)
                # Nor the record of the launcher built before.
                for path in (self.exe(build) + ".intoto.jsonl", self.exe(build) + ".cdx.json"):
                    self.assertFalse(os.path.exists(path), "%s: %s is left" % (case, path))


if __name__ == "__main__":
    unittest.main()
