#!/usr/bin/python3
"""The launcher verifier: a clean signed launcher-shaped executable passes,
and each damaged variant (built differently, or patched after the build and
re-signed where the damage must survive a valid signature) shows its finding."""

import json
import os
import shutil
import struct
import tempfile
import unittest

import pefile

import package_fixtures as fx

ELEVATION = b'level="requireAdministrator"'


def patch(path, offset, data):
    with open(path, "r+b") as handle:
        handle.seek(offset)
        handle.write(data)


def resource_offset(path, name):
    """File offset of the data of resource "FILE"/name."""
    pe = pefile.PE(path)
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.name is not None and str(kind.name) == "FILE":
            for entry in kind.directory.entries:
                if str(entry.name) == name:
                    return pe.get_offset_from_rva(entry.directory.entries[0].data.struct.OffsetToData)
    raise KeyError(name)


def checksum_offset(path):
    pe = pefile.PE(path, fast_load=True)
    return pe.OPTIONAL_HEADER.get_file_offset() + 64


class VerifierTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="verifier-test.")
        cls.pki = fx.make_pki(os.path.join(cls.scratch, "pki"))
        cls.payload = fx.make_payload(os.path.join(cls.scratch, "payload"))
        cls.clean_unsigned = cls.build("clean", cls.payload)
        cls.clean = fx.copy(cls.clean_unsigned, os.path.join(cls.scratch, "clean-signed.exe"))
        signed = fx.sign(cls.clean, cls.pki)
        assert signed.returncode == 0, signed.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    @classmethod
    def build(cls, name, payload_dir, skip_rows=(), manifest=fx.APP_MANIFEST, extra="", subsystem="-mwindows"):
        rc = os.path.join(cls.scratch, name + ".rc")
        fx.write_resource_script(rc, payload_dir, skip_rows, manifest, extra)
        return fx.build_executable(cls.scratch, name, rc, subsystem)

    def variant_payload(self, name, damage):
        folder = os.path.join(self.scratch, name + "-payload")
        shutil.copytree(self.payload, folder)
        damage(folder)
        return folder

    def signed(self, exe):
        result = fx.sign(exe, self.pki)
        self.assertEqual(result.returncode, 0, result.stderr)
        return exe

    def assert_findings(self, exe, expected):
        """The verifier exits 1 and reports, for each (check, text), a finding
        of that check containing that text, and no finding of another check."""
        status, report = fx.verify(exe, self.pki)
        self.assertEqual(status, 1, report)
        for check, text in expected:
            messages = [f["message"] for f in report["findings"] if f["check"] == check]
            self.assertTrue(any(text in m for m in messages), "%s: no [%s] finding with %r in %s"
                            % (exe, check, text, report["findings"]))
        unexpected = [f for f in report["findings"] if f["check"] not in {c for c, _ in expected}]
        self.assertEqual(unexpected, [], exe)

    def test_clean_launcher_passes_and_osslsigncode_accepts_it(self):
        status, report = fx.verify(self.clean, self.pki)
        self.assertEqual(status, 0, report["findings"])
        self.assertEqual(len(report["resources"]), 25)
        self.assertTrue(all(r["status"] == "ok" for r in report["resources"]))
        setup = next(r for r in report["resources"] if r["file"] == "Setup.ex_")
        self.assertEqual(setup["decoded_size"], setup["stated_size"])
        root = os.path.join(self.pki, "root-ca.crt")
        accepted = fx.run(["osslsigncode", "verify", "-CAfile", root, "-TSA-CAfile", root, "-in", self.clean])
        self.assertEqual(accepted.returncode, 0, accepted.stdout)
        table = fx.run([fx.PYTHON, fx.VERIFIER, "--probe", fx.HZL_PROBE, "--ca-file", root,
                        "--tsa-ca-file", root, self.clean])
        self.assertEqual(table.returncode, 0)
        self.assertIn(b"no findings", table.stdout)
        self.assertIn(b"Setup.ex_", table.stdout)

    def test_built_variants_show_their_finding(self):
        cases = [
            ("missing resource", dict(skip_rows=(7,)),
             [("resources", "TEST7 (row 7, ovrlib64.dl_) is missing")]),
            ("compressed row stored plain",
             dict(payload_dir=self.variant_payload(
                 "plain-row", lambda d: fx.write(os.path.join(d, "Quistor.ex_"), b"MZ not compressed"))),
             [("payload", 'TEST4 is stored plain but row 4 (Quistor.ex_) must be in the "!HZL" format')]),
            ("body cut short",
             dict(payload_dir=self.variant_payload(
                 "cut-body", lambda d: os.truncate(os.path.join(d, "Setup.ex_"), 40))),
             [("payload", "TEST24 does not decode: LZH : Compressed data ends too early")]),
            ("bytes after the stream",
             dict(payload_dir=self.variant_payload(
                 "trailing", lambda d: open(os.path.join(d, "Setup.ex_"), "ab").write(b"\0\1\2\3"))),
             [("payload", "TEST24 is not a sound compressed file: 4 bytes after the end of the stream")]),
            ("size 0 with a body behind it",
             dict(payload_dir=self.variant_payload(
                 "empty-with-body", lambda d: patch(os.path.join(d, "Kelvora.ex_"), 4, struct.pack("<i", 0)))),
             [("payload", "TEST2 is not a sound compressed file: uncompressed size 0, but a body of")]),
            ("another execution level", dict(manifest=self.manifest_variant(b'level="asInvoker"')),
             [("manifest", '/assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel: '
                           'level is "asInvoker", expected "requireAdministrator"')]),
            ("manifest with LF line ends", dict(manifest=self.manifest_variant(ELEVATION, line_end=b"\n")),
             [("manifest", "lines are not all ended by CR LF")]),
            ("manifest with a byte-order mark", dict(manifest=self.manifest_variant(ELEVATION, bom=True)),
             [("manifest", "byte-order mark")]),
            ("manifest not standalone",
             dict(manifest=self.manifest_variant(b'standalone="no"', original=b'standalone="yes"')),
             [("manifest", 'XML declaration <?xml version="1.0" encoding="UTF-8" standalone="no"?>')]),
            ("manifest with another description",
             dict(manifest=self.manifest_variant(b"<description>Setup</description>",
                                                 original=b"<description>Norrindel PreInstall-Setup</description>")),
             [("manifest", '/assembly/description: text is "Setup"')]),
            ("a version resource", dict(extra='1 VERSIONINFO\nBEGIN\nEND'),
             [("resources", "resource type 16 (a version resource)")]),
            ("console subsystem", dict(subsystem="-mconsole"), [("header", "subsystem 3, not GUI (2)")]),
        ]
        for case, options, expected in cases:
            with self.subTest(case=case):
                name = case.replace(" ", "-")
                exe = self.build(name, options.pop("payload_dir", self.payload), **options)
                self.assert_findings(self.signed(exe), expected)

    def manifest_variant(self, level, line_end=b"\r\n", bom=False, original=ELEVATION):
        with open(fx.APP_MANIFEST, "rb") as handle:
            text = handle.read()
        self.assertIn(original, text)
        text = text.replace(original, level).replace(b"\r\n", line_end)
        path = os.path.join(self.scratch, "manifest-%d.manifest" % (hash((level, line_end, bom)) & 0xFFFF))
        with open(path, "wb") as handle:
            handle.write((b"\xef\xbb\xbf" if bom else b"") + text)
        return path

    def test_damage_after_the_build_shows_its_finding(self):
        def unsigned(path):
            fx.copy(self.clean_unsigned, path)

        def byte_changed_after_signing(path):
            fx.copy(self.clean, path)
            offset = resource_offset(path, "TEST13")
            patch(path, offset, b"X")
            # Keep the checksum right so that only the signature can catch it.
            fix_checksum(path)

        def wrong_checksum(path):
            fx.copy(self.clean, path)
            patch(path, checksum_offset(path), struct.pack("<I", 0x12345678))

        def appended_after_signature(path):
            fx.copy(self.clean, path)
            with open(path, "ab") as handle:
                handle.write(b"appended payload")
            fix_checksum(path)

        def patched_and_resigned(path):
            # The "!HZL" of a compressed row overwritten, then signed again:
            # a valid signature over a launcher whose row is in the wrong form.
            fx.copy(self.clean_unsigned, path)
            patch(path, resource_offset(path, "TEST24"), b"PK\x03\x04")
            self.signed(path)

        def header_size_patched_and_resigned(path):
            fx.copy(self.clean_unsigned, path)
            offset = resource_offset(path, "TEST1")
            with open(path, "rb") as handle:
                handle.seek(offset + 4)
                stated = struct.unpack("<i", handle.read(4))[0]
            patch(path, offset + 4, struct.pack("<i", stated * 3))
            self.signed(path)

        def signed_with(path, source, *options, stamped=True):
            fx.copy(source, path + ".in")
            pki = self.pki
            stamp = ["-TSA-certs", os.path.join(pki, "tsa-chain.pem"), "-TSA-key", os.path.join(pki, "tsa.key")]
            result = fx.run(["osslsigncode", "sign", "-certs", os.path.join(pki, "codesign-chain.pem"),
                             "-key", os.path.join(pki, "codesign.key")] + (stamp if stamped else [])
                            + list(options) + ["-in", path + ".in", "-out", path])
            self.assertEqual(result.returncode, 0, result.stdout)

        cases = [
            ("unsigned", unsigned, [("signature", "no signature")]),
            ("signed with SHA-1", lambda p: signed_with(p, self.clean_unsigned, "-h", "sha1"),
             [("signature", "signer 0 does not use SHA-256")]),
            ("no time stamp", lambda p: signed_with(p, self.clean_unsigned, "-h", "sha256", stamped=False),
             [("signature", "signer 0 carries no RFC 3161 time stamp")]),
            ("a second, nested signature", lambda p: signed_with(p, self.clean, "-h", "sha256", "-nest"),
             [("signature", "carries a nested second signature")]),
            ("one byte changed after signing", byte_changed_after_signing,
             [("signature", "osslsigncode verify rejects the signature")]),
            ("wrong checksum", wrong_checksum, [("checksum", "header checksum 0x12345678 is wrong")]),
            ("data appended after the signature", appended_after_signature,
             [("signature", "the signature is not the last thing in the file")]),
            ("compressed row patched to another form and re-signed", patched_and_resigned,
             [("payload", "TEST24 is stored plain but row 24 (Setup.ex_)")]),
            ("stated size patched and re-signed", header_size_patched_and_resigned,
             [("payload", "TEST1 does not decode: LZH : Compressed data ends too early")]),
        ]
        for case, damage, expected in cases:
            with self.subTest(case=case):
                path = os.path.join(self.scratch, case.replace(" ", "-") + ".exe")
                damage(path)
                self.assert_findings(path, expected)

    def test_payload_folder_names_every_row_that_differs(self):
        def one_byte(folder, name):
            path = os.path.join(folder, name)
            with open(path, "r+b") as handle:
                data = bytearray(handle.read())
                data[len(data) // 2] ^= 0x01
                handle.seek(0)
                handle.write(data)

        cases = [
            ("the folder it was built from", lambda d: None, {}),
            ("a file missing", lambda d: os.remove(os.path.join(d, "dornel.dat")), {15: "missing"}),
            ("a file of another size", lambda d: fx.write(os.path.join(d, "Setup.lst"), b"Setup.ex_\r\n"),
             {25: "different size"}),
            ("one byte different", lambda d: one_byte(d, "Abkommen.txt"), {14: "different bytes"}),
            ("three rows at once",
             lambda d: (os.remove(os.path.join(d, "Setup.ex_")), one_byte(d, "Kelvora.ex_"),
                        fx.write(os.path.join(d, "gfxcore.dl_"), b"!HZL\0\0\0\0")),
             {24: "missing", 2: "different bytes", 22: "different size"}),
        ]
        for case, change, differing in cases:
            with self.subTest(case=case):
                folder = self.variant_payload("folder-" + case.replace(" ", "-"), change)
                status, report = fx.verify(self.clean, self.pki, "--payload", folder)
                self.assertEqual(status, 1 if differing else 0, report["findings"])
                rows = {r["row"]: r["folder"]["status"] for r in report["resources"]}
                self.assertEqual(len(rows), 25)
                self.assertEqual({row: state for row, state in rows.items() if state != "same"}, differing)
                messages = [f["message"] for f in report["findings"] if f["check"] == "payload-folder"]
                self.assertEqual(len(messages), len(differing), messages)
                for row in differing:
                    self.assertTrue(any(m.startswith("TEST%d (row %d" % (row, row)) for m in messages), messages)
                self.assertEqual([f for f in report["findings"] if f["check"] != "payload-folder"], [])
                table = fx.run([fx.PYTHON, fx.VERIFIER, "--probe", fx.HZL_PROBE, "--payload", folder,
                                "--ca-file", os.path.join(self.pki, "root-ca.crt"),
                                "--tsa-ca-file", os.path.join(self.pki, "root-ca.crt"), self.clean])
                lines = table.stdout.decode().splitlines()
                for row, state in differing.items():
                    line = next(l for l in lines if l.startswith("  %3d  TEST%d " % (row, row)))
                    self.assertTrue(line.rstrip().endswith(state), line)

    def test_unsigned_twin(self):
        other_payload = self.variant_payload("twin-other", lambda d: fx.write(os.path.join(d, "Lesehinweis.txt"),
                                                                              b"eine andere Datei\r\n"))
        other = self.build("twin-other", other_payload)
        one_byte = fx.copy(self.clean_unsigned, os.path.join(self.scratch, "twin-one-byte.exe"))
        patch(one_byte, resource_offset(one_byte, "TEST13") + 2, b"#")
        longer = fx.copy(self.clean_unsigned, os.path.join(self.scratch, "twin-longer.exe"))
        with open(longer, "ab") as handle:
            handle.write(b"\0" * 64)
        cases = [
            ("the file it was signed from", self.clean, self.clean_unsigned, None),
            ("an unsigned launcher of another payload", self.clean, other, "bytes differ from"),
            ("one byte changed in the unsigned file", self.clean, one_byte,
             "(the first at offset %d, the last at %d)" % ((resource_offset(one_byte, "TEST13") + 2,) * 2)),
            ("an unsigned file longer than the signed image", self.clean, longer, "more than the"),
            ("the signed file given as the unsigned one", self.clean, self.clean, "is signed itself"),
            ("an unsigned launcher checked against itself", self.clean_unsigned, self.clean_unsigned,
             "carries no signature"),
        ]
        for case, launcher, unsigned, expected in cases:
            with self.subTest(case=case):
                status, report = fx.verify(launcher, self.pki, "--unsigned", unsigned)
                messages = [f["message"] for f in report["findings"] if f["check"] == "unsigned"]
                if expected is None:
                    self.assertEqual(status, 0, report["findings"])
                    self.assertIn("only the checksum and the security directory differ", report["checks"]["unsigned"])
                else:
                    self.assertEqual(status, 1)
                    self.assertTrue(any(expected in m for m in messages), report["findings"])

    def test_a_root_not_given_is_told_in_one_line_with_how_to_give_it(self):
        other_pki = fx.make_pki(os.path.join(self.scratch, "other-pki"))
        root = os.path.join(self.pki, "root-ca.crt")
        other = os.path.join(other_pki, "root-ca.crt")
        cases = [
            ("no --ca-file", [], "no --ca-file given",
             "give it with --ca-file, and with --tsa-ca-file for the time stamp's chain"),
            ("another root", ["--ca-file", other, "--tsa-ca-file", other], "not in --ca-file " + other,
             "give it with --ca-file"),
            ("the right root for the time stamp only", ["--ca-file", other, "--tsa-ca-file", root],
             "not in --ca-file " + other, "give it with --ca-file"),
        ]
        for case, options, given, how in cases:
            with self.subTest(case=case):
                result = fx.run([fx.PYTHON, fx.VERIFIER, "--json", "--probe", fx.HZL_PROBE] + options + [self.clean])
                self.assertEqual(result.returncode, 1, result.stderr)
                findings = json.loads(result.stdout)["findings"]
                self.assertEqual(len(findings), 1, findings)
                message = findings[0]["message"]
                self.assertEqual(findings[0]["check"], "signature")
                self.assertIn('ends in the root "/CN=Launcher Test Root (throw-away)"', message)
                self.assertIn(given, message)
                self.assertTrue(message.endswith(how), message)
                # Not in a build folder: no throw-away root is named.
                self.assertNotIn("signing-test-pki", message)
                self.assertNotIn("\n", message)
                table = fx.run([fx.PYTHON, fx.VERIFIER, "--probe", fx.HZL_PROBE] + options + [self.clean])
                text = (table.stdout + table.stderr).decode()
                self.assertNotIn("routines:", text, "OpenSSL's error stack is shown")
                self.assertNotIn("PKCS7_verify", text)
        # A launcher in a build folder with a throw-away PKI: its root is
        # named only when it issued the signer. Fault caught: any build's
        # root named for a launcher signed by another.
        for case, pki, named in (("the build's root issued the signer", self.pki, True),
                                 ("another root in the build folder", other_pki, False)):
            with self.subTest(case=case):
                build = os.path.join(self.scratch, "build " + case)
                os.makedirs(os.path.join(build, "resources"))
                shutil.copytree(pki, os.path.join(build, "signing-test-pki"))
                launcher = fx.copy(self.clean, os.path.join(build, "resources", "launcher.exe"))
                result = fx.run([fx.PYTHON, fx.VERIFIER, "--probe", fx.HZL_PROBE, launcher])
                self.assertEqual(result.returncode, 1)
                text = result.stdout.decode()
                self.assertIn("which the verifier was not given", text)
                if named:
                    self.assertIn("(this build's throw-away root is %s)"
                                  % os.path.join(build, "signing-test-pki", "root-ca.crt"), text)
                else:
                    self.assertNotIn("signing-test-pki", text)

    def test_usage_errors_say_what_was_wrong_before_the_usage(self):
        cases = [
            ([], "missing operand: the launcher executable to check"),
            (["--no-such-option", self.clean], "unknown option or extra operand: --no-such-option"),
            ([self.clean, self.clean], "unknown option or extra operand: " + self.clean),
            ([self.clean, "--payload"], "argument --payload: expected one argument"),
        ]
        fx.check_usage_errors(self, [fx.PYTHON, fx.VERIFIER], "verify_launcher.py", cases)
        for option, what in (("--payload", "no such folder"), ("--unsigned", "no such file")):
            with self.subTest(option=option):
                absent = os.path.join(self.scratch, "absent")
                result = fx.run([fx.PYTHON, fx.VERIFIER, "--probe", fx.HZL_PROBE, option, absent, self.clean])
                self.assertEqual(result.returncode, 2)
                self.assertIn("%s %s: %s" % (option, absent, what), result.stderr.decode())

    def test_probe_usage_errors_say_what_was_wrong_before_the_usage(self):
        cases = [
            ([], "missing operand: FILE, or --manifest"),
            (["--manifest", self.clean], "--manifest takes no FILE"),
            (["--no-such-option", self.clean], "unknown option --no-such-option"),
        ]
        fx.check_usage_errors(self, [fx.HZL_PROBE], "hzl-probe", cases)

    def test_usage(self):
        self.assertEqual(fx.run([fx.PYTHON, fx.VERIFIER]).returncode, 2)
        self.assertEqual(fx.run([fx.PYTHON, fx.VERIFIER, "--no-such-option", self.clean]).returncode, 2)
        self.assertEqual(fx.run([fx.PYTHON, fx.VERIFIER, "--probe", fx.HZL_PROBE,
                                 os.path.join(self.scratch, "absent.exe")]).returncode, 2)
        helped = fx.run([fx.PYTHON, fx.VERIFIER, "--help"])
        self.assertEqual(helped.returncode, 0)
        self.assertIn(b"--json", helped.stdout)


def fix_checksum(path):
    pe = pefile.PE(path, fast_load=True)
    offset = pe.OPTIONAL_HEADER.get_file_offset() + 64
    pe.close()
    import sys
    sys.path.insert(0, os.path.join(fx.SOURCE, "tools", "verify"))
    import pe_layout
    with open(path, "rb") as handle:
        data = handle.read()
    patch(path, offset, struct.pack("<I", pe_layout.pe_checksum(data, offset)))


if __name__ == "__main__":
    unittest.main()
