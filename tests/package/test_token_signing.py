#!/usr/bin/python3
"""Signing with a key that never leaves its token, a real SoftHSM2 token in
this test's own folder: a key pair generated on the token, its certificate
issued by the throw-away root. Through scripts/sign-launcher.sh and through a
cmake build: the launcher signs and verifies; each failure (PIN wrong or
missing, no such token or key, a module that is missing or no module) is one
line naming the setting, leaves no file under the output's name and shows no
PIN; a wrong PIN is tried once. The two-step flow (extract the data, sign it
where the key is, attach) and a list of time-stamping services whose first
does not answer, with a small RFC 3161 responder on 127.0.0.1.

A recording osslsigncode first on PATH runs the real one and notes which
commands ran (and what the signing command read on its standard input)."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import package_fixtures as fx
from tsa_service import Responder, SilentService, closed_port_url
import record_checks

SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "7319-Token-PIN-nur-stdin"
TOKEN, KEY = "Launcher Release", "codesign"
URI = "pkcs11:token=%s;object=%s;type=private" % (TOKEN.replace(" ", "%20"), KEY)
SIGNER = "/CN=Launcher Test Token Signer"
TOOLCHAIN = os.path.join(fx.SOURCE, "cmake", "toolchain-i686-w64-mingw32.cmake")
PROJECT = os.path.join(fx.SOURCE, "tests", "package", "mini_project")

RECORDER = """#!/bin/bash
# Notes the command and its arguments; keeps what the signing command reads
# on standard input.
echo "$1" >>"$RECORD_DIR/commands"
printf '%s\n' "$*" >>"$RECORD_DIR/argv"
if [ "$1" = sign ]; then
  cat >"$RECORD_DIR/stdin.sign"
  exec "$REAL_OSSLSIGNCODE" "$@" <"$RECORD_DIR/stdin.sign"
fi
exec "$REAL_OSSLSIGNCODE" "$@"
"""

OPENSSL_CONF = """openssl_conf = openssl_init
[openssl_init]
engines = engines
[engines]
pkcs11 = pkcs11
[pkcs11]
engine_id = pkcs11
MODULE_PATH = %s
init = 0
[req]
distinguished_name = dn
[dn]
""" % SOFTHSM_MODULE

# Bits of a token's flags (PKCS#11 CK_TOKEN_INFO) for the user PIN's tries.
CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED = 0x10000, 0x20000, 0x40000
PIN_FLAGS = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED

# The same for openssl, which signs the build record: its arguments and
# environment.
OPENSSL_RECORDER = """#!/bin/bash
printf '%s\\n' "$*" >>"$RECORD_DIR/openssl.argv"
env >>"$RECORD_DIR/openssl.environment"
exec "$REAL_OPENSSL" "$@"
"""


class TokenSigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="token-signing-test.")
        cls.pki = fx.make_pki(os.path.join(cls.scratch, "pki"))
        cls.tmp = os.path.join(cls.scratch, "tmp")
        os.mkdir(cls.tmp)
        cls.token_dir = token_dir = os.path.join(cls.scratch, "token")
        os.mkdir(token_dir)
        softhsm_conf = os.path.join(cls.scratch, "softhsm2.conf")
        with open(softhsm_conf, "w") as handle:
            handle.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % token_dir)
        # OpenSSL reads this folder's configurations only: an empty one for
        # everything, and one that loads the PKCS#11 engine for the request
        # that the token's key signs (osslsigncode finds the engine itself).
        openssl_conf = os.path.join(cls.scratch, "openssl.cnf")
        fx.write(openssl_conf, b"")
        engine_conf = os.path.join(cls.scratch, "openssl-engine.cnf")
        with open(engine_conf, "w") as handle:
            handle.write(OPENSSL_CONF)
        cls.records = os.path.join(cls.scratch, "records")   # holds the PIN the recorder saw
        bin_dir = os.path.join(cls.scratch, "bin")
        fx.write_program(bin_dir, "osslsigncode", RECORDER)
        fx.write_program(bin_dir, "openssl", OPENSSL_RECORDER)
        cls.env = dict(os.environ, SOFTHSM2_CONF=softhsm_conf, OPENSSL_CONF=openssl_conf, TMPDIR=cls.tmp,
                       PATH=bin_dir + os.pathsep + os.environ["PATH"], RECORD_DIR=cls.records,
                       REAL_OSSLSIGNCODE=shutil.which("osslsigncode"), REAL_OPENSSL=shutil.which("openssl"),
                       LAUNCHER_SIGN_PIN=PIN)
        cls.env.pop("LAUNCHER_SIGN_KEY_PASSWORD", None)

        # The token, a key pair made on it, and a certificate for its public key.
        cls.setup_step(["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--pin", PIN,
                        "--so-pin", "S0-" + PIN])
        cls.setup_step(["pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", TOKEN, "--login",
                        "--pin", PIN, "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label", KEY])
        csr = os.path.join(cls.scratch, "token.csr")
        cls.setup_step(["openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", URI,
                        "-passin", "env:LAUNCHER_SIGN_PIN", "-subj", SIGNER, "-out", csr],
                       OPENSSL_CONF=engine_conf)
        cert = os.path.join(cls.scratch, "token.crt")
        cls.setup_step(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(cls.pki, "root-ca.crt"),
                        "-CAkey", os.path.join(cls.pki, "root-ca.key"), "-CAcreateserial", "-days", "30",
                        "-extfile", os.path.join(cls.pki, "extensions.cnf"), "-extensions", "codesign",
                        "-out", cert])
        cls.chain = os.path.join(cls.scratch, "token-chain.pem")
        with open(cls.chain, "wb") as handle:
            for part in (cert, os.path.join(cls.pki, "root-ca.crt")):
                handle.write(fx.read(part))

        payload = fx.make_payload(os.path.join(cls.scratch, "payload"))
        cls.rc = os.path.join(cls.scratch, "mini.rc")
        fx.write_resource_script(cls.rc, payload)
        cls.payload = payload
        cls.unsigned = fx.build_executable(cls.scratch, "mini", cls.rc)
        # Another launcher: the same but for the link time in its header.
        cls.other = fx.copy(cls.unsigned, os.path.join(cls.scratch, "other.exe"))
        with open(cls.other, "r+b") as handle:
            handle.seek(0x3C)
            handle.seek(struct.unpack("<I", handle.read(4))[0] + 8)
            handle.write(struct.pack("<I", 0x5EED1234))
        cls.responder = Responder(cls.scratch, cls.pki)

    @classmethod
    def setup_step(cls, command, **env):
        result = fx.run(command, env=dict(cls.env, **env))
        assert result.returncode == 0, (command[0], result.stdout, result.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.responder.stop()
        shutil.rmtree(cls.scratch)

    def setUp(self):
        shutil.rmtree(self.records, ignore_errors=True)
        os.mkdir(self.records)

    def commands(self):
        path = os.path.join(self.records, "commands")
        return fx.read(path).decode().split() if os.path.exists(path) else []

    def sign_command(self, name, *options, key=URI, module=SOFTHSM_MODULE, cert=None, tsa=None):
        """A fresh copy of the launcher and the command that signs it in place
        as the build does."""
        exe = fx.copy(self.unsigned, os.path.join(self.scratch, name + ".exe"))
        if tsa is None:
            tsa = ["--tsa-certs", os.path.join(self.pki, "tsa-chain.pem"), "--tsa-key", os.path.join(self.pki, "tsa.key")]
        command = [fx.SIGN, "--in", exe, "--cert", cert or self.chain, "--key", key, "--remove-on-failure", exe]
        return exe, command + (["--pkcs11-module", module] if module else []) + tsa + list(options)

    def sign(self, name, *options, env=None, wrapper=(), **settings):
        """Signs a fresh copy of the launcher in place as the build does
        (under `wrapper`, a command that runs the rest): the copy's path and
        the finished process."""
        exe, command = self.sign_command(name, *options, **settings)
        return exe, fx.run(list(wrapper) + command, env=env or self.env)

    def sign_watching_the_lines(self, name, *options, **settings):
        """Signs as sign() does, noting when each line of output (stdout and
        stderr together) came: the copy's path, the exit status and a list
        of (seconds since the start, line), the end of the output last."""
        exe, command = self.sign_command(name, *options, **settings)
        started = time.monotonic()
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=self.env) as process:
            lines = [(time.monotonic() - started, line.decode().rstrip("\n")) for line in process.stdout]
            lines.append((time.monotonic() - started, None))
        return exe, process.returncode, lines

    def token_flags(self):
        """The flags the token reports, as pkcs11-tool prints them."""
        listing = fx.run(["pkcs11-tool", "--module", SOFTHSM_MODULE, "--list-token-slots"], env=self.env)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        return re.search(r"token label +: %s\n(?:.*\n)*? +token flags +: (.*)" % re.escape(TOKEN),
                         listing.stdout.decode()).group(1)

    def set_token_pin_flags(self, flags):
        """Puts `flags` among the user PIN bits of the token's flags as
        SoftHSM2 keeps them in its object store in this test's folder (an
        attribute record: type, kind 2 for a number, value; 64-bit big
        endian). SoftHSM2 itself only ever sets the count-low bit (after a
        wrong PIN); the store lets the other states be reported too."""
        path, = [os.path.join(self.token_dir, d, "token.object") for d in os.listdir(self.token_dir)]
        data = bytearray(fx.read(path))
        record = struct.pack(">QQ", 0x8000534B, 2)   # SoftHSM2's CKA_OS_TOKENFLAGS
        self.assertEqual(data.count(record), 1, "the token's flags are not where SoftHSM2 2.6 keeps them")
        at = data.index(record) + len(record)
        value = struct.unpack_from(">Q", data, at)[0]
        struct.pack_into(">Q", data, at, value & ~PIN_FLAGS | flags)
        fx.write(path, bytes(data))

    def trust(self):
        root = os.path.join(self.pki, "root-ca.crt")
        return ["--ca-file", root, "--tsa-ca-file", root]

    def assert_no_pin_in(self, *texts):
        for text in texts:
            self.assertNotIn(PIN.encode(), text if isinstance(text, bytes) else text.encode())

    def assert_nothing_left(self, exe):
        for path in (exe, exe + ".signing", exe + ".stamping"):
            self.assertFalse(os.path.exists(path), path + " is left")

    def assert_verifies(self, exe):
        root = os.path.join(self.pki, "root-ca.crt")
        result = fx.run(["osslsigncode", "verify", "-CAfile", root, "-TSA-CAfile", root, "-in", exe])
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        status, report = fx.verify(exe, self.pki, "--payload", self.payload)
        self.assertEqual(status, 0, report["findings"])
        # The signature row names the signer and the time of the time stamp.
        self.assertRegex(report["checks"]["signature"],
                         r"signer %s, time stamp \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} GMT," % re.escape(SIGNER))

    def test_signs_through_the_token_with_the_pin_on_standard_input_only(self):
        # Every program the signing starts, traced: strace writes each
        # execve with its arguments and its whole environment.
        trace = os.path.join(self.records, "execve.trace")
        exe, result = self.sign("token", *self.trust(), wrapper=fx.traced(trace))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        # None of the programs the signing starts sees the PIN, on its
        # command line or in its environment; osslsigncode reads it on its
        # standard input.
        started = fx.started_programs(trace)
        for program, call in started:
            self.assertNotIn("LAUNCHER_SIGN_PIN=", call, program)
            self.assertNotIn(PIN, call, program)
        # The trace saw them all.
        self.assertLessEqual({"dirname", "mktemp", "bash", "pkcs11-tool", "osslsigncode"}, {program for program, _ in started})
        self.assertIn("signer %s, time stamp of " % SIGNER, result.stdout.decode())
        self.assert_verifies(exe)
        self.assertEqual(self.commands(), ["sign", "verify"])
        self.assertEqual(fx.read(os.path.join(self.records, "stdin.sign")), PIN.encode())
        self.assertIn(b" -readpass - ", fx.read(os.path.join(self.records, "argv")))
        self.assert_no_pin_in(fx.read(os.path.join(self.records, "argv")))
        self.assert_no_pin_in(result.stdout, result.stderr)
        for folder, _, files in os.walk(self.scratch):
            if folder != self.records:
                for name in files:
                    self.assertNotIn(PIN.encode(), fx.read(os.path.join(folder, name)), os.path.join(folder, name))

    def test_each_failure_is_one_line_naming_the_setting_and_leaves_nothing(self):
        without_pin = dict(self.env)
        del without_pin["LAUNCHER_SIGN_PIN"]
        not_a_module = os.path.join(self.scratch, "not-a-module.so")
        fx.write(not_a_module, b"\x7fELF and nothing more")
        missing_module = os.path.join(self.scratch, "no-such-module.so")
        other_token = URI.replace("token=", "token=Nirgends")
        other_key = URI.replace("object=" + KEY, "object=fremd")
        pin_needed = "sign-launcher: the key %s is on a PKCS#11 token: set LAUNCHER_SIGN_PIN to its PIN" % URI
        cases = [
            # case, options for sign(), the line, signing runs
            ("wrong PIN", dict(env=dict(self.env, LAUNCHER_SIGN_PIN="0000-" + PIN[::-1])),
             "sign-launcher: LAUNCHER_SIGN_PIN is wrong: the token refused it for %s (not tried again" % URI, 1),
            ("no PIN", dict(env=without_pin), pin_needed, 0),
            ("empty PIN", dict(env=dict(self.env, LAUNCHER_SIGN_PIN="")), pin_needed, 0),
            ("unknown token", dict(key=other_token),
             "sign-launcher: no token matches the key URI %s (--key, LAUNCHER_SIGN_KEY)" % other_token, 1),
            ("unknown key", dict(key=other_key),
             "sign-launcher: no private key on the token matches the key URI %s (--key, LAUNCHER_SIGN_KEY)"
             % other_key, 1),
            ("missing module", dict(module=missing_module),
             "sign-launcher: the PKCS#11 module %s does not exist or cannot be read "
             "(--pkcs11-module, LAUNCHER_SIGN_PKCS11_MODULE)" % missing_module, 0),
            ("not a module", dict(module=not_a_module),
             "sign-launcher: the PKCS#11 module %s cannot be loaded (--pkcs11-module, LAUNCHER_SIGN_PKCS11_MODULE): "
             % not_a_module, 1),
            ("no module for a URI", dict(module=None),
             "sign-launcher: the key %s is a PKCS#11 URI: name the token's PKCS#11 library with --pkcs11-module "
             "(LAUNCHER_SIGN_PKCS11_MODULE)" % URI, 0),
            ("PIN in the URI", dict(key=URI + ";pin-value=" + PIN),
             "sign-launcher: the key URI (--key, LAUNCHER_SIGN_KEY) carries a PIN", 0),
            ("certificate of another key", dict(cert=os.path.join(self.pki, "codesign-chain.pem")),
             "sign-launcher: the certificate %s (--cert, LAUNCHER_SIGN_CERT) does not belong to the key %s"
             % (os.path.join(self.pki, "codesign-chain.pem"), URI), 1),
        ]
        for case, options, expected, signing_runs in cases:
            with self.subTest(case=case):
                self.setUp()
                exe, result = self.sign("failure-" + case.replace(" ", "-"), **options)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(result.returncode, 1, lines)
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith(expected), lines)
                self.assertEqual(lines[1], "sign-launcher: removed " + exe)
                self.assertEqual(self.commands().count("sign"), signing_runs)
                self.assert_no_pin_in(result.stdout, result.stderr)
                given = options.get("env", self.env).get("LAUNCHER_SIGN_PIN")
                if given:
                    self.assertNotIn(given.encode(), result.stdout + result.stderr)
                self.assert_nothing_left(exe)
        # The wrong PIN cost one try, not a locked token.
        self.setUp()
        exe, result = self.sign("after-failures")
        self.assertEqual(result.returncode, 0, result.stderr.decode())

    def test_the_token_state_is_read_before_the_pin_is_tried(self):
        wrong = "0000-" + PIN[::-1]
        refused = ("sign-launcher: LAUNCHER_SIGN_PIN is wrong: the token refused it for %s (not tried again: a token "
                   "locks after a few wrong PINs)" % URI)
        # Every program of the system but pkcs11-tool.
        without_tool = os.path.join(self.scratch, "bin-without-pkcs11-tool")
        os.mkdir(without_tool)
        for name in os.listdir("/usr/bin"):
            if name != "pkcs11-tool":
                os.symlink(os.path.join("/usr/bin", name), os.path.join(without_tool, name))
        path_without_tool = self.env["PATH"].split(os.pathsep)[0] + os.pathsep + without_tool
        cases = [
            # case, user PIN flags of the token before, the PIN, PATH, the line (None: signs), signing runs
            ("a wrong PIN: SoftHSM2 counts it", 0, wrong, None,
             refused + "; the token reports that few tries are left", 1),
            ("the right PIN when few tries are left", CKF_USER_PIN_COUNT_LOW, PIN, None, None, 1),
            ("one try left", CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, PIN, None,
             "sign-launcher: the token reports that one PIN try is left (\"user PIN final try\"): LAUNCHER_SIGN_PIN "
             "was not tried for %s, since a wrong one would lock the token; log in once by hand with the right PIN "
             "(pkcs11-tool --module %s --login --list-objects), which resets the count, or have the security "
             "officer reset it" % (URI, SOFTHSM_MODULE), 0),
            ("locked", CKF_USER_PIN_LOCKED, PIN, None,
             "sign-launcher: the token's PIN is locked: %s cannot be used until the token's security officer "
             "unlocks it (the token reports \"user PIN locked\"; LAUNCHER_SIGN_PIN was not tried)" % URI, 0),
            ("no pkcs11-tool to read the state", 0, PIN, path_without_tool,
             "sign-launcher: pkcs11-tool (Debian package opensc) is not installed: it reads the token's PIN state "
             "before LAUNCHER_SIGN_PIN is tried", 0),
        ]
        store, = [os.path.join(self.token_dir, d, "token.object") for d in os.listdir(self.token_dir)]
        unused = fx.read(store)
        try:
            for index, (case, flags, pin, path, expected, signing_runs) in enumerate(cases):
                with self.subTest(case=case):
                    self.setUp()
                    fx.write(store, unused)
                    self.set_token_pin_flags(flags)
                    env = dict(self.env, LAUNCHER_SIGN_PIN=pin, PATH=path or self.env["PATH"])
                    exe, result = self.sign("state-%d" % index, env=env)
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(self.commands().count("sign"), signing_runs)
                    if expected is None:
                        self.assertEqual(result.returncode, 0, lines)
                        # A login with the right PIN ends the count.
                        self.assertNotIn("user PIN count low", self.token_flags())
                        continue
                    self.assertEqual(result.returncode, 1, lines)
                    self.assertEqual(lines, [expected, "sign-launcher: removed " + exe])
                    self.assert_no_pin_in(result.stdout, result.stderr)
                    self.assertNotIn(wrong.encode(), result.stdout + result.stderr)
                    self.assert_nothing_left(exe)
                    if pin == wrong:
                        # The note comes from the token: SoftHSM2 counted the wrong PIN.
                        self.assertIn("user PIN count low", self.token_flags())
        finally:
            fx.write(store, unused)

    def test_two_step_signing_attaches_only_to_the_file_it_was_made_for(self):
        source = fx.copy(self.unsigned, os.path.join(self.scratch, "two-step.exe"))
        data = os.path.join(self.scratch, "two-step.p7")
        result = fx.run([fx.SIGN, "--in", source, "--extract-data", data], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertLess(os.path.getsize(data), 400)
        self.assertEqual(os.listdir(self.scratch).count("two-step.p7.signing"), 0)

        # The signing side, as a signing service runs it: the data file is all
        # it sees; once with a time stamp and once without.
        def signed_by_the_service(name, *stamp):
            out = os.path.join(self.scratch, name)
            result = subprocess.run(
                ["osslsigncode", "sign", "-pkcs11module", SOFTHSM_MODULE, "-certs", self.chain, "-key", URI,
                 "-readpass", "-", "-h", "sha256"] + list(stamp) + ["-in", data, "-out", out],
                input=PIN.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            return out
        stamped = signed_by_the_service("two-step.signed.p7", "-TSA-certs", os.path.join(self.pki, "tsa-chain.pem"),
                                        "-TSA-key", os.path.join(self.pki, "tsa.key"))
        unstamped = signed_by_the_service("two-step.unstamped.p7")

        local_tsa = ["--tsa-certs", os.path.join(self.pki, "tsa-chain.pem"), "--tsa-key",
                     os.path.join(self.pki, "tsa.key")]
        other_file = "sign-launcher: the signature %s was made for another file: it signs the digest " % stamped
        cases = [
            # case, launcher, signed data, options, the line on failure (None: signs)
            ("its own launcher", source, stamped, self.trust(), None),
            ("its own launcher, time-stamped on attaching", source, unstamped, self.trust() + local_tsa, None),
            ("its own launcher, no time stamp anywhere", source, unstamped, self.trust(),
             "sign-launcher: the signature %s carries no RFC 3161 time stamp" % unstamped),
            ("another launcher", self.other, stamped, self.trust(), other_file),
            ("another launcher, no trust anchors given", self.other, stamped, [], other_file),
        ]
        for index, (case, launcher, signed_data, options, expected) in enumerate(cases):
            with self.subTest(case=case):
                out = os.path.join(self.scratch, "attached-%d.exe" % index)
                result = fx.run([fx.SIGN, "--in", launcher, "--out", out, "--attach-signature", signed_data]
                                + options, env=self.env)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    self.assertIn("signer %s" % SIGNER, result.stdout.decode())
                    self.assert_verifies(out)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(len(result.stderr.decode().splitlines()), 1, result.stderr.decode())
                    self.assertTrue(result.stderr.decode().startswith(expected), result.stderr.decode())
                    self.assert_nothing_left(out)

    def test_the_record_signer_through_the_token_names_each_failure_in_one_line(self):
        message = os.path.join(self.scratch, "record-message")
        fx.write(message, b"DSSEv1 3 abc 2 {}")
        without_pin = dict(self.env)
        del without_pin["LAUNCHER_SIGN_PIN"]
        missing_module = os.path.join(self.scratch, "no-such-module.so")
        other_token = URI.replace("token=", "token=Nirgends")
        cases = [
            # case, key, module, environment, the line (None: signs), signing tries
            ("the token's key", URI, SOFTHSM_MODULE, self.env, None, 1),
            ("wrong PIN", URI, SOFTHSM_MODULE, dict(self.env, LAUNCHER_SIGN_PIN="0000-" + PIN[::-1]),
             "sign-record: LAUNCHER_SIGN_PIN is wrong: the token refused it for %s (not tried again" % URI, 1),
            ("no PIN", URI, SOFTHSM_MODULE, without_pin,
             "sign-record: the key %s is on a PKCS#11 token: set LAUNCHER_SIGN_PIN" % URI, 0),
            ("PIN in the URI", URI + ";pin-value=" + PIN, SOFTHSM_MODULE, self.env,
             "sign-record: the key URI carries a PIN", 0),
            ("no module", URI, None, self.env, "sign-record: the key %s is a PKCS#11 URI: name the token's" % URI, 0),
            ("missing module", URI, missing_module, self.env,
             "sign-record: the PKCS#11 module %s does not exist or cannot be read" % missing_module, 0),
            ("unknown token", other_token, SOFTHSM_MODULE, self.env,
             "sign-record: no token matches the key URI %s" % other_token, 1),
        ]
        for case, key, module, env, expected, tries in cases:
            with self.subTest(case=case):
                self.setUp()
                out = os.path.join(self.scratch, "record-%s.sig" % case.replace(" ", "-"))
                command = [os.path.join(fx.SOURCE, "scripts", "sign-record.sh"), "--in", message, "--out", out,
                           "--cert", self.chain, "--key", key] + (["--pkcs11-module", module] if module else [])
                # Every program it starts, traced (as for the launcher's signing).
                trace = os.path.join(self.records, "execve.trace")
                result = fx.run(fx.traced(trace) + command, env=env)
                started = fx.started_programs(trace)
                for program, call in started:
                    self.assertNotIn("LAUNCHER_SIGN_PIN=", call, program)
                    self.assertNotIn(PIN, call, program)
                argv_file = os.path.join(self.records, "openssl.argv")
                argv = fx.read(argv_file).decode() if os.path.exists(argv_file) else ""
                self.assertEqual(argv.count(" -sign "), tries, argv)
                self.assert_no_pin_in(result.stdout, result.stderr, argv)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    self.assertTrue(os.path.isfile(out))
                    self.assertIn("openssl", {program for program, _ in started})
                    continue
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.decode().splitlines()), 1, result.stderr.decode())
                self.assertTrue(result.stderr.decode().startswith(expected), result.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_two_step_signing_signs_the_build_record_with_the_same_key(self):
        # An unsigned build: the launcher and its unsigned record.
        build = os.path.join(self.scratch, "two-step build")
        configure = ["cmake", "-S", PROJECT, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                     "-DLAUNCHER_SOURCE_DIR=" + fx.SOURCE, "-DMINI_RESOURCE_SCRIPT=" + self.rc,
                     "-DMINI_PAYLOAD_DIR=" + self.payload, "-DLAUNCHER_PAYLOAD_CHECK=" + fx.PAYLOAD_CHECK,
                     "-DLAUNCHER_SIGNING=OFF"] + fx.RECORD_TOOLS
        for command in (configure, ["cmake", "--build", build]):
            result = fx.run(command, env=self.env)
            self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode())
        unsigned = os.path.join(build, "mini_launcher.exe")
        # Another launcher with this one's record beside it is refused.
        elsewhere = os.path.join(self.scratch, "record beside another launcher")
        os.mkdir(elsewhere)
        other = fx.copy(self.other, os.path.join(elsewhere, "mini_launcher.exe"))
        for suffix in (".intoto.jsonl", ".cdx.json"):
            fx.copy(unsigned + suffix, other + suffix)
        result = fx.run([fx.SIGN, "--in", other, "--extract-data", os.path.join(elsewhere, "data.p7")], env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("make_record.py: %s.intoto.jsonl is the record of another launcher than %s" % (other, other),
                      result.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(elsewhere, "data.p7.intoto.pae")))
        data = os.path.join(self.scratch, "launcher.data.p7")
        result = fx.run([fx.SIGN, "--in", unsigned, "--extract-data", data], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn("wrote %s.intoto.pae" % data, result.stdout.decode())

        # The signing side: the launcher's data through osslsigncode, the
        # record's encoding through openssl, both with the token's key.
        signed_data = os.path.join(self.scratch, "launcher.data.signed.p7")
        result = subprocess.run(
            ["osslsigncode", "sign", "-pkcs11module", SOFTHSM_MODULE, "-certs", self.chain, "-key", URI,
             "-readpass", "-", "-h", "sha256", "-TSA-certs", os.path.join(self.pki, "tsa-chain.pem"),
             "-TSA-key", os.path.join(self.pki, "tsa.key"), "-in", data, "-out", signed_data],
            input=PIN.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        record_signature = os.path.join(self.scratch, "record.sig")
        result = subprocess.run(
            ["openssl", "dgst", "-sha256", "-engine", "pkcs11", "-keyform", "engine", "-sign", URI, "-passin",
             "stdin", "-out", record_signature, data + ".intoto.pae"], input=PIN.encode() + b"\n",
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(self.env, PKCS11_MODULE_PATH=SOFTHSM_MODULE, OPENSSL_CONF="/dev/null"))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        # A record signature by another key than the launcher's.
        other_signature = os.path.join(self.scratch, "record-other.sig")
        result = fx.run(["openssl", "dgst", "-sha256", "-sign", os.path.join(self.pki, "codesign.key"), "-out",
                         other_signature, data + ".intoto.pae"])
        self.assertEqual(result.returncode, 0, result.stderr.decode())

        cases = [
            # case, --record-signature, the line on failure (None: signs)
            ("no record signature", None, "sign-launcher: %s has a build record" % unsigned),
            ("signed by another key", other_signature,
             "make_record.py: the record's signature %s does not verify with the key that signed the launcher"
             % other_signature),
            ("its own record signature", record_signature, None),
        ]
        for index, (case, signature, expected) in enumerate(cases):
            with self.subTest(case=case):
                out = os.path.join(self.scratch, "two-step-%d" % index, "mini_launcher.exe")
                os.makedirs(os.path.dirname(out))
                command = [fx.SIGN, "--in", unsigned, "--out", out, "--attach-signature", signed_data] + self.trust()
                result = fx.run(command + (["--record-signature", signature] if signature else []), env=self.env)
                if expected is not None:
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.decode().startswith(expected), result.stderr.decode())
                    self.assertEqual(os.listdir(os.path.dirname(out)), [])
                    continue
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertIn("build record %s.intoto.jsonl" % out, result.stdout.decode())
                status, report = fx.verify(out, self.pki, "--provenance", out + ".intoto.jsonl")
                self.assertEqual(status, 0, report["findings"])
                record_checks.check_dsse_signature(self, out, out + ".intoto.jsonl")
                record_checks.validate_sbom(self, out + ".cdx.json")
                # The signed file did not exist when the key signed: the
                # record names the image digest its signature signs.
                _, _, statement = record_checks.envelope_and_statement(out + ".intoto.jsonl")
                verified = fx.run(["osslsigncode", "verify", "-in", out]).stdout.decode()
                image = re.search(r"Current message digest\s*:\s*(\S+)", verified).group(1).lower()
                self.assertEqual(statement["subject"][0]["digest"], {"authenticodeSha256": image})
                self.assertEqual(statement["subject"][1]["digest"]["sha256"], record_checks.sha256(out + ".cdx.json"))

    def test_time_stamp_services_are_tried_in_order_until_one_answers(self):
        closed = closed_port_url()
        before = self.responder.requests
        exe, result = self.sign("tsa-list", *self.trust(), tsa=["--tsa-url", closed, "--tsa-url", self.responder.url])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        # A line for each try that failed, as it failed.
        refused = "sign-launcher: time stamp: no time stamp from %s: Connection refused (try %d of 3); %s"
        self.assertEqual(result.stderr.decode().splitlines(), [
            refused % (closed, 1, "trying again"), refused % (closed, 2, "trying again"),
            refused % (closed, 3, "trying " + self.responder.url)])
        self.assertIn("from %s after %s did not answer)" % (self.responder.url, closed), result.stdout.decode())
        self.assertEqual(self.responder.requests, before + 1)
        self.assert_verifies(exe)
        # The key signed once; the closed port was asked three times.
        self.assertEqual(self.commands(), ["sign", "add", "add", "add", "add", "verify"])

        # None answers; the pause between tries is never longer than a try
        # may be (here 1 s).
        self.setUp()
        closed_too = closed_port_url()
        exe, status, lines = self.sign_watching_the_lines("tsa-none", "--tsa-timeout", "1",
                                                          tsa=["--tsa-url", closed, "--tsa-url", closed_too])
        self.assertEqual(status, 1)
        self.assertEqual([text for _, text in lines[:-1]], [
            refused % (closed, 1, "trying again"), refused % (closed, 2, "trying again"),
            refused % (closed, 3, "trying " + closed_too),
            refused % (closed_too, 1, "trying again"), refused % (closed_too, 2, "trying again"),
            refused % (closed_too, 3, "giving up"),
            "sign-launcher: no time-stamping service answered (--tsa-url, LAUNCHER_SIGN_TSA_URL; each tried 3 times): "
            "%s (Connection refused), %s (Connection refused)" % (closed, closed_too),
            "sign-launcher: removed " + exe])
        # Between the first line and the last of the tries: four pauses of 1 s
        # (of 2 s, 8 s, were the pause not held to the time limit).
        self.assertLess(lines[5][0] - lines[0][0], 6, lines)
        self.assertEqual(self.commands(), ["sign"] + ["add"] * 6)
        self.assert_nothing_left(exe)

    def test_a_silent_service_is_never_quiet_for_longer_than_one_try(self):
        silent = SilentService()
        self.addCleanup(silent.stop)
        exe, status, lines = self.sign_watching_the_lines(
            "tsa-silent", "--tsa-timeout", "2", *self.trust(), tsa=["--tsa-url", silent.url, "--tsa-url", self.responder.url])
        texts = [text for _, text in lines[:-1]]
        self.assertEqual(status, 0, texts)
        silence = "sign-launcher: time stamp: no answer from %s within 2 s (try %d of 3); %s"
        self.assertEqual(texts[:3], [silence % (silent.url, 1, "trying again"), silence % (silent.url, 2, "trying again"),
                                     silence % (silent.url, 3, "trying " + self.responder.url)])
        self.assertEqual(len(texts), 4, texts)
        self.assertIn("from %s after %s did not answer)" % (self.responder.url, silent.url), texts[3])
        # From the start to the end, no wait between two lines is much longer
        # than one try may take (2 s): the tries do not add up in silence.
        times = [0.0] + [at for at, _ in lines]
        self.assertLess(max(b - a for a, b in zip(times, times[1:])), 2 + 1.5, lines)
        self.assert_verifies(exe)
        self.assertEqual(self.commands(), ["sign", "add", "add", "add", "add", "verify"])

    def test_a_cmake_build_signs_through_the_token(self):
        silent = SilentService()
        self.addCleanup(silent.stop)
        build = os.path.join(self.scratch, "build")
        root = os.path.join(self.pki, "root-ca.crt")
        configure = ["cmake", "-S", PROJECT, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                     "-DLAUNCHER_SOURCE_DIR=" + fx.SOURCE, "-DMINI_RESOURCE_SCRIPT=" + self.rc,
                     "-DMINI_PAYLOAD_DIR=" + self.payload, "-DLAUNCHER_PAYLOAD_CHECK=" + fx.PAYLOAD_CHECK,
                     "-DLAUNCHER_SIGN_PKCS11_MODULE=" + SOFTHSM_MODULE, "-DLAUNCHER_SIGN_KEY=" + URI,
                     "-DLAUNCHER_SIGN_CERT=" + self.chain,
                     "-DLAUNCHER_SIGN_TSA_URL=%s;%s" % (silent.url, self.responder.url), "-DLAUNCHER_SIGN_TSA_TIMEOUT=1",
                     "-DLAUNCHER_SIGN_CA_FILE=" + root, "-DLAUNCHER_SIGN_TSA_CA_FILE=" + root] + fx.RECORD_TOOLS
        # A PIN handed to cmake is refused and kept out of the cache.
        refused = fx.run(configure + ["-DLAUNCHER_SIGN_PIN=" + PIN], env=self.env)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(b"LAUNCHER_SIGN_PIN was given to cmake", refused.stderr)
        self.assertNotIn(PIN.encode(), fx.read(os.path.join(build, "CMakeCache.txt")))

        configured = fx.run(configure, env=self.env)
        self.assertEqual(configured.returncode, 0, configured.stderr.decode())
        built = fx.run(["cmake", "--build", build], env=self.env)
        output = (configured.stdout + configured.stderr + built.stdout + built.stderr).decode()
        self.assertEqual(built.returncode, 0, output)
        exe = os.path.join(build, "mini_launcher.exe")
        self.assertIn("signed %s (Authenticode SHA-256, signer %s" % (exe, SIGNER), output)
        # The build's time limit per try reached the signing.
        self.assertIn("sign-launcher: time stamp: no answer from %s within 1 s (try 1 of 3); trying again" % silent.url,
                      output)
        self.assert_verifies(exe)
        self.assert_no_pin_in(output)
        # Its build record is signed through the token with the same key.
        status, report = fx.verify(exe, self.pki, "--provenance", exe + ".intoto.jsonl")
        self.assertEqual(status, 0, report["findings"])
        paths = [self.scratch, fx.SOURCE] + ([os.environ["HOME"]] if os.environ.get("HOME", "/") != "/" else [])
        source = fx.SOURCE if fx.run(["git", "-C", fx.SOURCE, "rev-parse", "HEAD"]).returncode == 0 else None
        record_checks.check_all(self, exe, self.payload, fx.HZL, fx.manifest_rows(), paths, source=source)
        _, _, statement = record_checks.envelope_and_statement(exe + ".intoto.jsonl")
        self.assertEqual(statement["predicate"]["buildDefinition"]["externalParameters"]["signing"]["route"],
                         "PKCS#11 token")
        # openssl signed it, and saw the PIN on no command line and in no
        # environment.
        self.assertIn(b"dgst -sha256 -sign %s" % URI.encode(), fx.read(os.path.join(self.records, "openssl.argv")))
        for name in ("openssl.argv", "openssl.environment"):
            self.assert_no_pin_in(fx.read(os.path.join(self.records, name)))
        for folder, _, files in os.walk(build):
            for name in files:
                self.assertNotIn(PIN.encode(), fx.read(os.path.join(folder, name)), os.path.join(folder, name))

        # A wrong PIN at build time: the line, and no launcher under its name.
        os.remove(exe)
        wrong = "falsch-4711-" + PIN[::-1]
        built = fx.run(["cmake", "--build", build], env=dict(self.env, LAUNCHER_SIGN_PIN=wrong))
        output = (built.stdout + built.stderr).decode()
        self.assertNotEqual(built.returncode, 0, output)
        self.assertIn("sign-launcher: LAUNCHER_SIGN_PIN is wrong", output)
        self.assertNotIn(wrong, output)
        self.assertFalse(os.path.exists(exe))


if __name__ == "__main__":
    unittest.main()
