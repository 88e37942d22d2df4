#!/usr/bin/python3
"""The signing step: a signed file that is not laid out right fails the step and
leaves no file under the launcher's name; the key password reaches osslsigncode
on its standard input, never on its command line; a time stamp is required.

A stand-in osslsigncode, first on PATH, runs the real one and then damages its
output the way a faulty tool or a later step could."""

import os
import shutil
import struct
import tempfile
import unittest

import package_fixtures as fx

REAL_OSSLSIGNCODE = shutil.which("osslsigncode")
PASSWORD = "geheim-3141-nur-auf-stdin"

STAND_IN = """#!/bin/bash
# Records its arguments and, per command (sign, verify, ...), its standard
# input; runs the real tool, then damages the signed output as FAKE_DAMAGE asks.
printf '%s\\n' "$*" >>"$FAKE_LOG/argv"
cat >"$FAKE_LOG/stdin.$1"
"$REAL_OSSLSIGNCODE" "$@" <"$FAKE_LOG/stdin.$1"
status=$?
out=
while [ $# -gt 0 ]; do [ "$1" = -out ] && out=$2; shift; done
if [ $status -eq 0 ] && [ -n "$out" ]; then
  case "$FAKE_DAMAGE" in
    append) printf 'trailing' >>"$out" ;;
    checksum) @PYTHON@ -c 'import sys, struct
d = open(sys.argv[1], "r+b"); d.seek(0x3C); pe = struct.unpack("<I", d.read(4))[0]
d.seek(pe + 24 + 64); d.write(b"\\x01\\x02\\x03\\x04")' "$out" ;;
  esac
fi
exit $status
"""


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="signing-test.")
        cls.pki = fx.make_pki(os.path.join(cls.scratch, "pki"), password=PASSWORD)
        payload = fx.make_payload(os.path.join(cls.scratch, "payload"))
        rc = os.path.join(cls.scratch, "mini.rc")
        fx.write_resource_script(rc, payload)
        cls.unsigned = fx.build_executable(cls.scratch, "mini", rc)
        cls.bin = os.path.join(cls.scratch, "bin")
        fx.write_program(cls.bin, "osslsigncode", STAND_IN.replace("@PYTHON@", fx.PYTHON))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def sign_with_stand_in(self, name, damage="", key=None, password=None, wrapper=()):
        log = os.path.join(self.scratch, name + ".log")
        os.mkdir(log)
        exe = fx.copy(self.unsigned, os.path.join(self.scratch, name + ".exe"))
        env = fx.env_with_password(password, PATH=self.bin + os.pathsep + os.environ["PATH"], FAKE_LOG=log,
                                   FAKE_DAMAGE=damage, REAL_OSSLSIGNCODE=REAL_OSSLSIGNCODE)
        result = fx.run(list(wrapper) + [fx.SIGN, "--in", exe, "--cert", os.path.join(self.pki, "codesign-chain.pem"),
                         "--key", key or os.path.join(self.pki, "codesign.key"),
                         "--tsa-certs", os.path.join(self.pki, "tsa-chain.pem"),
                         "--tsa-key", os.path.join(self.pki, "tsa.key"),
                         "--remove-on-failure", exe], env=env)
        return exe, log, result

    def test_a_badly_laid_out_signed_file_fails_and_leaves_nothing(self):
        cases = [
            ("append", "the signature is not the last thing in the file"),
            ("checksum", "header checksum 0x04030201 is wrong"),
        ]
        for damage, expected in cases:
            with self.subTest(damage=damage):
                exe, _, result = self.sign_with_stand_in("damage-" + damage, damage)
                errors = result.stderr.decode()
                self.assertEqual(result.returncode, 1, errors)
                self.assertIn(expected, errors)
                self.assertIn("not laid out as required", errors)
                self.assertFalse(os.path.exists(exe), "the unsigned launcher is left")
                self.assertFalse(os.path.exists(exe + ".signing"), "the rejected signed file is left")

    def test_undamaged_signing_through_the_stand_in_passes(self):
        exe, _, result = self.sign_with_stand_in("plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        status, report = fx.verify(exe, self.pki)
        self.assertEqual(status, 0, report["findings"])

    def test_password_goes_to_standard_input_only(self):
        trace = os.path.join(self.scratch, "password.trace")
        exe, log, result = self.sign_with_stand_in(
            "password", key=os.path.join(self.pki, "codesign-encrypted.key"), password=PASSWORD,
            wrapper=fx.traced(trace))
        self.assertEqual(result.returncode, 0, result.stderr)
        # No program the signing starts (openssl that checks the password
        # among them) sees it on its command line or in its environment.
        started = fx.started_programs(trace)
        os.remove(trace)
        for program, call in started:
            self.assertNotIn("LAUNCHER_SIGN_KEY_PASSWORD=", call, program)
            self.assertNotIn(PASSWORD, call, program)
        # The trace saw them all.
        self.assertLessEqual({"dirname", "mktemp", "openssl", "osslsigncode"}, {program for program, _ in started})
        with open(os.path.join(log, "argv")) as handle:
            argv = handle.read()
        with open(os.path.join(log, "stdin.sign")) as handle:
            self.assertEqual(handle.read(), PASSWORD)
        with open(os.path.join(log, "stdin.verify")) as handle:
            self.assertEqual(handle.read(), "", "the password reached the check after signing")
        self.assertIn("-readpass -", argv)
        self.assertNotIn(PASSWORD, argv)
        self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)

    def test_a_missing_or_wrong_password_stops_before_signing_with_one_line(self):
        key = os.path.join(self.pki, "codesign-encrypted.key")
        cases = [
            ("no password", None,
             "sign-launcher: the key %s needs a password: set LAUNCHER_SIGN_KEY_PASSWORD in the environment "
             "of the build (or it is not a private key)" % key),
            ("wrong password", "falsch-" + PASSWORD[::-1],
             "sign-launcher: LAUNCHER_SIGN_KEY_PASSWORD does not open the key %s: wrong password "
             "(or not a private key)" % key),
            ("empty password", "",
             "sign-launcher: LAUNCHER_SIGN_KEY_PASSWORD does not open the key %s: wrong password "
             "(or not a private key)" % key),
        ]
        for case, password, expected in cases:
            with self.subTest(case=case):
                exe, log, result = self.sign_with_stand_in("password-" + case.replace(" ", "-"), key=key,
                                                           password=password)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(lines, [expected, "sign-launcher: removed " + exe])
                self.assertFalse(os.path.exists(os.path.join(log, "argv")), "osslsigncode ran all the same")
                self.assertFalse(os.path.exists(exe))
                if password:
                    self.assertNotIn(password.encode(), result.stdout + result.stderr)

    def test_an_output_in_a_missing_folder_is_named(self):
        exe = fx.copy(self.unsigned, os.path.join(self.scratch, "missing-out.exe"))
        missing = os.path.join(self.scratch, "no such folder")
        result = fx.sign(exe, self.pki, out=os.path.join(missing, "launcher.exe"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["sign-launcher: cannot write %s/launcher.exe: the folder %s does not exist" % (missing, missing)])
        self.assertTrue(os.path.exists(exe), "the input is not the output and must stay")

    def test_without_a_time_stamp_or_key_it_refuses(self):
        exe = fx.copy(self.unsigned, os.path.join(self.scratch, "refused.exe"))
        cert = os.path.join(self.pki, "codesign-chain.pem")
        key = os.path.join(self.pki, "codesign.key")
        no_stamp = fx.run([fx.SIGN, "--in", exe, "--cert", cert, "--key", key])
        self.assertEqual(no_stamp.returncode, 2)
        self.assertIn(b"a time stamp is required", no_stamp.stderr)
        no_key = fx.run([fx.SIGN, "--in", exe, "--cert", cert, "--tsa-url", "http://tsa.invalid"])
        self.assertEqual(no_key.returncode, 2)
        with open(exe, "rb") as handle:
            self.assertEqual(struct.unpack_from("<H", handle.read(2))[0], 0x5A4D)

    def test_option_combinations_that_make_no_sense_are_usage_errors(self):
        not_seconds = ("the time limit of a time-stamp try (--tsa-timeout, LAUNCHER_SIGN_TSA_TIMEOUT) is "
                       "whole seconds, 1 or more: not '%s'")
        exe = fx.copy(self.unsigned, os.path.join(self.scratch, "usage.exe"))
        cert = os.path.join(self.pki, "codesign-chain.pem")
        key = os.path.join(self.pki, "codesign.key")
        local_tsa = ["--tsa-certs", os.path.join(self.pki, "tsa-chain.pem"), "--tsa-key", os.path.join(self.pki, "tsa.key")]
        url = ["--cert", cert, "--key", key, "--tsa-url", "http://tsa.invalid"]
        cases = [
            ("extract with a key", ["--extract-data", exe + ".p7", "--key", key], "--extract-data takes only --in"),
            ("attach without --out", ["--attach-signature", exe + ".p7"], "--attach-signature needs --out"),
            ("attach with a key", ["--attach-signature", exe + ".p7", "--out", exe + ".signed", "--cert", cert,
                                   "--key", key], "--attach-signature takes no --cert, --key or --pkcs11-module"),
            ("URL and local authority", ["--cert", cert, "--key", key, "--tsa-url", "http://tsa.invalid"] + local_tsa,
             "give either --tsa-url or --tsa-certs/--tsa-key, not both"),
            ("half a local authority", ["--cert", cert, "--key", key] + local_tsa[:2],
             "a local time-stamp authority needs both --tsa-certs and --tsa-key"),
            ("no time limit", url + ["--tsa-timeout", "0"], not_seconds % "0"),
            ("a time limit that is not whole seconds", url + ["--tsa-timeout", "1.5"], not_seconds % "1.5"),
            ("a time limit from the environment", url, not_seconds % "soon", {"LAUNCHER_SIGN_TSA_TIMEOUT": "soon"}),
            ("the option before the environment", url + ["--tsa-timeout", "-3"], not_seconds % "-3",
             {"LAUNCHER_SIGN_TSA_TIMEOUT": "20"}),
        ]
        for case, options, expected, *env in cases:
            with self.subTest(case=case):
                result = fx.run([fx.SIGN, "--in", exe] + options, env=dict(os.environ, **(env[0] if env else {})))
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("sign-launcher: " + expected), lines)
                self.assertEqual(sorted(n for n in os.listdir(self.scratch) if n.startswith("usage.exe")),
                                 ["usage.exe"])


if __name__ == "__main__":
    unittest.main()
