#!/usr/bin/python3
"""The build record and bill of materials of a real cross build of a
launcher-shaped executable (tests/package/mini_project, signed with a key
file): the verifier accepts them with --provenance, and so do the
independent checks of record_checks.py; neither names a path of the build
machine. Each way a record can fail to vouch for a launcher is named by the
verifier: a record of another launcher, a changed byte in the record, a
signature by another key, a payload file changed, a changed bill of
materials, an unsigned record. A record that cannot be signed fails the
build and leaves no launcher behind, as a launcher that cannot be signed does.
"""

import base64
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest

import package_fixtures as fx
import record_checks

sys.path.insert(0, os.path.join(fx.SOURCE, "tools", "verify"))

TOOLCHAIN = os.path.join(fx.SOURCE, "cmake", "toolchain-i686-w64-mingw32.cmake")
PROJECT = os.path.join(fx.SOURCE, "tests", "package", "mini_project")
SIGN_RECORD = os.path.join(fx.SOURCE, "scripts", "sign-record.sh")

# An openssl that refuses to sign with `dgst` and is itself otherwise.
REFUSING_OPENSSL = """#!/bin/sh
for argument in "$@"; do [ "$argument" = -sign ] && { echo "refused for the test" >&2; exit 1; }; done
exec "$REAL_OPENSSL" "$@"
"""


def is_git_checkout(folder):
    return fx.run(["git", "-C", folder, "rev-parse", "HEAD"]).returncode == 0


class BuildRecordTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="package-record-test.")
        cls.pki = fx.make_pki(os.path.join(cls.scratch, "pki"))
        cls.other_pki = fx.make_pki(os.path.join(cls.scratch, "other-pki"))
        cls.rows = fx.manifest_rows()
        cls.payload = fx.make_payload(os.path.join(cls.scratch, "payload"))
        cls.launcher, cls.output = cls.build_mini("signed", cls.payload)
        # The same launcher with one payload file changed, signed with the same key.
        cls.changed_payload = os.path.join(cls.scratch, "changed payload")
        shutil.copytree(cls.payload, cls.changed_payload)
        cls.changed_row = next(r for r in cls.rows if r["form"] == "plain")
        with open(os.path.join(cls.changed_payload, cls.changed_row["file"]), "ab") as handle:
            handle.write(b"!")
        cls.changed_launcher, _ = cls.build_mini("changed", cls.changed_payload)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    @classmethod
    def build_mini(cls, name, payload, *options, env=None):
        """Configures and builds the mini project signed with the key file of
        self.pki: (launcher path, build output)."""
        build = os.path.join(cls.scratch, name)
        rc = os.path.join(cls.scratch, name + ".rc")
        fx.write_resource_script(rc, payload)
        pki = cls.pki
        configure = ["cmake", "-S", PROJECT, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                     "-DLAUNCHER_SOURCE_DIR=" + fx.SOURCE, "-DMINI_RESOURCE_SCRIPT=" + rc,
                     "-DMINI_PAYLOAD_DIR=" + payload, "-DLAUNCHER_PAYLOAD_CHECK=" + fx.PAYLOAD_CHECK,
                     "-DLAUNCHER_SIGN_CERT=" + os.path.join(pki, "codesign-chain.pem"),
                     "-DLAUNCHER_SIGN_KEY=" + os.path.join(pki, "codesign.key"),
                     "-DLAUNCHER_SIGN_TSA_CERTS=" + os.path.join(pki, "tsa-chain.pem"),
                     "-DLAUNCHER_SIGN_TSA_KEY=" + os.path.join(pki, "tsa.key"),
                     "-DLAUNCHER_SIGN_CA_FILE=" + os.path.join(pki, "root-ca.crt"),
                     "-DLAUNCHER_SIGN_TSA_CA_FILE=" + os.path.join(pki, "root-ca.crt")] + fx.RECORD_TOOLS
        env = env or fx.env_with_password(None)
        result = fx.run(configure + list(options), env=env)
        assert result.returncode == 0, result.stderr.decode()
        result = fx.run(["cmake", "--build", build], env=env)
        output = (result.stdout + result.stderr).decode()
        if result.returncode == 0:
            assert os.path.isfile(os.path.join(build, "mini_launcher.exe")), output
        return os.path.join(build, "mini_launcher.exe"), output

    def verify(self, launcher, record):
        status, report = fx.verify(launcher, self.pki, "--provenance", record)
        return status, [f["message"] for f in report["findings"] if f["check"] == "provenance"], report

    def test_record_and_bill_of_materials_pass_the_verifier_and_the_independent_checks(self):
        record = self.launcher + ".intoto.jsonl"
        self.assertIn("wrote %s (signed by CN=Launcher Test Code Signing (throw-away))" % record, self.output)
        status, findings, report = self.verify(self.launcher, record)
        self.assertEqual(status, 0, report["findings"])
        self.assertIn("25 of 25 payload files as recorded; mini_launcher.exe.cdx.json", report["checks"]["provenance"])
        paths = [self.scratch, fx.SOURCE] + ([os.environ["HOME"]] if os.environ.get("HOME", "/") != "/" else [])
        fingerprint = record_checks.check_all(self, self.launcher, self.payload, fx.HZL, self.rows, paths,
                                              source=fx.SOURCE if is_git_checkout(fx.SOURCE) else None)
        _, _, statement = record_checks.envelope_and_statement(record)
        signing = statement["predicate"]["buildDefinition"]["externalParameters"]["signing"]
        self.assertEqual(signing, {"route": "key file", "certificateSha256": fingerprint,
                                   "certificateSubject": "CN=Launcher Test Code Signing (throw-away)",
                                   "timeStamp": "local time-stamp authority"})

    def tampered(self, name, statement=None, sign_with=None, keyid=None, raw=None, sbom=True):
        """A copy of the launcher's record beside a copy of its bill of
        materials (unless not `sbom`): with `statement` changed (a function
        of the decoded Statement's bytes), signed anew with `sign_with` (a key
        file), or with its file bytes changed by `raw`."""
        folder = os.path.join(self.scratch, "tampered", name)
        os.makedirs(folder)
        if sbom:
            shutil.copy(self.launcher + ".cdx.json", folder)
        record = os.path.join(folder, os.path.basename(self.launcher) + ".intoto.jsonl")
        data = fx.read(self.launcher + ".intoto.jsonl")
        envelope = json.loads(data)
        body = base64.b64decode(envelope["payload"])
        if statement:
            body = statement(body)
            envelope["payload"] = base64.b64encode(body).decode()
        if sign_with:
            kind = envelope["payloadType"].encode()
            fx.write(os.path.join(folder, "pae"), b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(body), body))
            result = fx.run(["openssl", "dgst", "-sha256", "-sign", sign_with, "-out", os.path.join(folder, "sig"),
                             os.path.join(folder, "pae")])
            self.assertEqual(result.returncode, 0, result.stderr)
            envelope["signatures"] = [{"keyid": keyid, "sig": base64.b64encode(fx.read(os.path.join(folder, "sig")))
                                       .decode()}]
        data = (json.dumps(envelope, separators=(",", ":")) + "\n").encode()
        fx.write(record, raw(data) if raw else data)
        return record

    def test_each_tampering_is_named(self):
        other_keyid = hashlib.sha256(fx.run(["openssl", "x509", "-in", os.path.join(self.other_pki, "codesign.crt"),
                                             "-outform", "DER"]).stdout).hexdigest()
        own_keyid = hashlib.sha256(fx.run(["openssl", "x509", "-in", os.path.join(self.pki, "codesign.crt"),
                                           "-outform", "DER"]).stdout).hexdigest()
        own_key = os.path.join(self.pki, "codesign.key")
        own = record_checks.sha256(os.path.join(self.changed_payload, self.changed_row["file"]))
        setup = next(r for r in self.rows if r["setup"])

        def edited(change):
            """A Statement changed by `change` (a function of the Statement)."""
            def edit(body):
                statement = json.loads(body)
                change(statement)
                return json.dumps(statement, indent=2).encode()
            return edit

        def dependency(statement, name):
            return next(d for d in statement["predicate"]["buildDefinition"]["resolvedDependencies"]
                        if d["name"] == name)

        def signing(statement):
            return statement["predicate"]["buildDefinition"]["externalParameters"]["signing"]
        # The launcher signed again later: the same image, another file.
        resigned = fx.copy(self.launcher, os.path.join(self.scratch, "resigned.exe"))
        unsigned = os.path.join(self.scratch, "stripped.exe")
        self.assertEqual(fx.run(["osslsigncode", "remove-signature", "-in", resigned, "-out", unsigned]).returncode, 0)
        self.assertEqual(fx.sign(unsigned, self.pki, out=resigned + ".new").returncode, 0)
        os.replace(resigned + ".new", resigned)
        record = self.launcher + ".intoto.jsonl"
        with_sbom = os.path.join(self.scratch, "tampered", "sbom")
        os.makedirs(with_sbom)
        changed_sbom = fx.copy(record, os.path.join(with_sbom, os.path.basename(record)))
        fx.write(os.path.join(with_sbom, os.path.basename(self.launcher) + ".cdx.json"),
                 fx.read(self.launcher + ".cdx.json").replace(b'"version": 1', b'"version": 2', 1))
        cases = [
            # case, launcher, record, the start of a finding it must give
            ("the launcher's own record", self.launcher, record, None),
            ("a record of another launcher", resigned, record,
             "the record is of another launcher: its subject mini_launcher.exe has SHA-256 "),
            ("a changed byte in the record", self.launcher,
             self.tampered("byte", statement=lambda body: body.replace(b'"clean": ', b'"clean":', 1)),
             "the record was changed after it was signed: its signature does not verify with the key of the "
             "certificate that signed the launcher (CN=Launcher Test Code Signing (throw-away))"),
            ("a changed byte in the record file", self.launcher,
             self.tampered("raw", raw=lambda data: data.replace(b'"payload":"', b'"payload":"A', 1)),
             "the record "),
            ("a signature by another key", self.launcher,
             self.tampered("other-key", sign_with=os.path.join(self.other_pki, "codesign.key"), keyid=other_keyid),
             "the record is signed by another key (keyid %s) than the certificate that signed the launcher"
             % other_keyid),
            ("a payload file changed", self.changed_launcher, record,
             "%s (row %d, %s): the launcher carries SHA-256 %s, the record names "
             % (self.changed_row["name"].upper(), self.changed_row["row"], self.changed_row["file"], own)),
            ("the bill of materials changed", self.launcher, changed_sbom,
             "mini_launcher.exe.cdx.json beside the record has SHA-256 "),
            ("no bill of materials beside the record", self.launcher, self.tampered("no-sbom", sbom=False),
             "the record names mini_launcher.exe.cdx.json, which is not beside it"),
            # Records that the launcher's own key signed, but that do not
            # describe this launcher.
            ("another signing certificate named", self.launcher,
             self.tampered("other-certificate", edited(lambda st: signing(st).update(certificateSha256="0" * 64)),
                           sign_with=own_key, keyid=own_keyid),
             "the record names the signing certificate %s, the launcher was signed by %s" % ("0" * 64, own_keyid)),
            ("a payload file the record does not name", self.launcher,
             self.tampered("renamed-row", edited(lambda st: dependency(st, self.changed_row["file"]).update(
                 name="Nirgends.txt")), sign_with=own_key, keyid=own_keyid),
             "the record names no payload file %s (row %d)" % (self.changed_row["file"], self.changed_row["row"])),
            ("another decoded inner setup", self.launcher,
             self.tampered("decoded", edited(lambda st: dependency(st, setup["file"])["annotations"]["decoded"]
                                             .update(sha256="f" * 64)), sign_with=own_key, keyid=own_keyid),
             "%s (row %d) decodes to Setup.exe with SHA-256 " % (setup["file"], setup["row"])),
        ]
        for case, launcher, record_file, expected in cases:
            with self.subTest(case=case):
                status, findings, report = self.verify(launcher, record_file)
                if expected is None:
                    self.assertEqual(status, 0, report["findings"])
                    continue
                self.assertEqual(status, 1)
                self.assertTrue(any(f.startswith(expected) for f in findings), findings)
                other = [f for f in report["findings"] if f["check"] != "provenance"]
                self.assertEqual(other, [], "only the record is at fault")

    def test_the_repository_url_is_written_without_credentials_or_a_local_path(self):
        import make_record
        cases = [
            ("https://builder:s3cret-token@git.example.org:8443/tarnwick/launcher.git",
             "https://git.example.org:8443/tarnwick/launcher.git"),
            ("git@git.example.org:tarnwick/launcher.git", "ssh://git.example.org/tarnwick/launcher.git"),
            ("ssh://git@git.example.org/tarnwick/launcher.git", "ssh://git.example.org/tarnwick/launcher.git"),
            ("/home/builder/src/launcher", None),
            ("../launcher", None),
            ("file:///home/builder/src/launcher", None),
            ("", None),
        ]
        for url, expected in cases:
            with self.subTest(url=url):
                self.assertEqual(make_record.public_url(url), expected)

    def test_an_unsigned_build_writes_the_record_unsigned_and_says_so(self):
        launcher, output = self.build_mini("unsigned", self.payload, "-DLAUNCHER_SIGNING=OFF")
        self.assertIn("UNSIGNED: %s.intoto.jsonl is not signed (LAUNCHER_SIGNING=OFF)" % launcher, output)
        envelope, _, statement = record_checks.envelope_and_statement(launcher + ".intoto.jsonl")
        self.assertEqual(envelope["signatures"], [])
        self.assertEqual(statement["predicate"]["buildDefinition"]["externalParameters"]["signing"], {"route": "none"})
        self.assertEqual(statement["subject"][0]["digest"]["sha256"], record_checks.sha256(launcher))
        _, findings, _ = self.verify(launcher, launcher + ".intoto.jsonl")
        self.assertIn("the record is not signed (a build with LAUNCHER_SIGNING=OFF): nothing vouches for it", findings)

    def test_a_record_that_cannot_be_signed_fails_the_build_and_leaves_nothing(self):
        bin_dir = os.path.join(self.scratch, "refusing-bin")
        fx.write_program(bin_dir, "openssl", REFUSING_OPENSSL)
        env = dict(fx.env_with_password(None), PATH=bin_dir + os.pathsep + os.environ["PATH"],
                   REAL_OPENSSL=shutil.which("openssl"))
        launcher, output = self.build_mini("refused", self.payload, env=env)
        self.assertIn("sign-record: openssl could not sign ", output)
        self.assertIn("sign-record: removed %s" % launcher, output)
        for path in (launcher, launcher + ".intoto.jsonl", launcher + ".cdx.json"):
            self.assertFalse(os.path.exists(path), path + " is left")

    def test_sign_record_refuses_a_key_it_cannot_open_or_a_certificate_of_another_key(self):
        message = os.path.join(self.scratch, "message")
        fx.write(message, b"DSSEv1 3 abc 2 {}")
        encrypted = fx.make_pki(os.path.join(self.scratch, "encrypted-pki"), password="Geheim-1")
        cases = [
            # case, key, certificate, password, the line (None: signs)
            ("key file", os.path.join(self.pki, "codesign.key"), self.pki, None, None),
            ("encrypted key file", os.path.join(encrypted, "codesign-encrypted.key"), encrypted, "Geheim-1", None),
            ("wrong password", os.path.join(encrypted, "codesign-encrypted.key"), encrypted, "falsch",
             "sign-record: the key %s cannot be opened" % os.path.join(encrypted, "codesign-encrypted.key")),
            ("certificate of another key", os.path.join(self.pki, "codesign.key"), self.other_pki, None,
             "sign-record: the certificate %s does not belong to the key"
             % os.path.join(self.other_pki, "codesign-chain.pem")),
        ]
        for case, key, pki, password, expected in cases:
            with self.subTest(case=case):
                out = os.path.join(self.scratch, "record-%s.sig" % case.replace(" ", "-"))
                cert = os.path.join(pki, "codesign-chain.pem")
                result = fx.run([SIGN_RECORD, "--in", message, "--out", out, "--cert", cert, "--key", key],
                                env=fx.env_with_password(password))
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    public = os.path.join(self.scratch, "public.pem")
                    fx.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout", "-out", public])
                    check = fx.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", out, message])
                    self.assertEqual(check.stdout.strip(), b"Verified OK")
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(len(result.stderr.decode().splitlines()), 1, result.stderr.decode())
                    self.assertTrue(result.stderr.decode().startswith(expected), result.stderr.decode())
                    self.assertFalse(os.path.exists(out))
                if password:
                    self.assertNotIn(password.encode(), result.stdout + result.stderr)

        # The record is written only with a signature that verifies.
        work = os.path.join(os.path.dirname(self.launcher), "mini_launcher-record")
        wrong = os.path.join(self.scratch, "wrong.sig")
        fx.write(wrong, fx.read(os.path.join(work, "statement.sig"))[::-1])
        out = os.path.join(self.scratch, "never.intoto.jsonl")
        result = fx.run([fx.PYTHON, os.path.join(fx.SOURCE, "tools", "verify", "make_record.py"), "envelope",
                         "--work", work, "--out", out, "--signature", wrong,
                         "--cert", os.path.join(self.pki, "codesign-chain.pem")])
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.decode().startswith(
            "make_record.py: the record's signature %s does not verify with the public key of " % wrong))
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
