#!/usr/bin/python3
"""Every native tool fails when its standard output cannot be written: each
of hzl, payload-check, hzl-probe and payload-make, for each kind of report it
prints there, run once into a pipe that is read (exit 0, the report) and once
into a pipe whose reader has closed it, with SIGPIPE ignored so that the
write fails with EPIPE: exit 1 and one line on stderr that says so. A tool
that never checks its writes reports success there with nothing delivered."""

import errno
import os
import shutil
import subprocess
import tempfile
import unittest

import package_fixtures as fx


def run_into_closed_pipe(command):
    """`command` with its standard output a pipe whose read end is closed, and
    SIGPIPE left ignored (as this interpreter has it), so that a write there
    fails with EPIPE instead of ending the program."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run(command, stdout=writer, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              restore_signals=False, timeout=120)
    finally:
        os.close(writer)


class StandardOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="standard-output-test.")
        cls.payload = fx.make_payload(os.path.join(cls.scratch, "payload"))
        cls.product = os.path.join(cls.scratch, "product")
        fx.make_product(cls.product)
        cls.packed = os.path.join(cls.payload, "Setup.ex_")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_a_report_that_cannot_be_written_fails_the_tool(self):
        made = os.path.join(self.scratch, "made")
        cases = [
            ("hzl", [fx.HZL, "--version"]),
            ("hzl", [fx.HZL, "--help"]),
            ("hzl", [fx.HZL, "info", self.packed]),
            ("hzl", [fx.HZL, "test", "-v", self.packed]),
            ("hzl", [fx.HZL, "decompress", self.packed, "-"]),
            ("payload-check", [fx.PAYLOAD_CHECK, "--version"]),
            ("payload-check", [fx.PAYLOAD_CHECK, self.payload]),
            ("hzl-probe", [fx.HZL_PROBE, "--version"]),
            ("hzl-probe", [fx.HZL_PROBE, self.packed]),
            ("hzl-probe", [fx.HZL_PROBE, "--json", "--manifest"]),
            ("hzl-probe", [fx.HZL_PROBE, "--work-dir-name"]),
            ("payload-make", [fx.PAYLOAD_MAKE, "--version"]),
            ("payload-make", [fx.PAYLOAD_MAKE, self.product, made]),
        ]
        broken = "cannot write: " + os.strerror(errno.EPIPE)
        for program, command in cases:
            with self.subTest(command=" ".join(os.path.basename(a) for a in command)):
                read = fx.run(command, timeout=120)
                self.assertEqual(read.returncode, 0, read.stderr.decode())
                self.assertTrue(read.stdout, "the case prints a report")
                closed = run_into_closed_pipe(command)
                lines = closed.stderr.decode().splitlines()
                self.assertEqual(closed.returncode, 1, lines)
                self.assertTrue(lines and lines[-1].startswith(program + ": ") and lines[-1].endswith(broken),
                                lines)


if __name__ == "__main__":
    unittest.main()
