#!/usr/bin/python3
"""The build record and bill of materials of the launcher this build made and
signed (win32 preset): the verifier accepts them with --provenance, and so do
the independent checks (record_checks.py: openssl for the signature, the
published field names, CycloneDX's schema); neither names a path of the
build machine.

Environment (tests/package/CMakeLists.txt): RECORD_LAUNCHER, RECORD_PAYLOAD,
RECORD_HZL, RECORD_PROBE, RECORD_SOURCE, RECORD_BUILD, RECORD_CA.
"""

import json
import os
import subprocess
import sys
import unittest

import record_checks

ENV = {name: os.environ.get("RECORD_" + name, "") for name in
       ("LAUNCHER", "PAYLOAD", "HZL", "PROBE", "SOURCE", "BUILD", "CA")}
VERIFIER = os.path.join(ENV["SOURCE"], "tools", "verify", "verify_launcher.py")


class LauncherRecordTest(unittest.TestCase):
    def test_the_record_and_bill_of_materials_pass_the_verifier_and_the_independent_checks(self):
        launcher = ENV["LAUNCHER"]
        result = subprocess.run([sys.executable, VERIFIER, "--json", "--probe", ENV["PROBE"], "--ca-file", ENV["CA"],
                                 "--tsa-ca-file", ENV["CA"], "--provenance", launcher + ".intoto.jsonl", launcher],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, HZL=ENV["HZL"]))
        report = json.loads(result.stdout)
        self.assertEqual(result.returncode, 0, report["findings"])
        self.assertIn("signed by the launcher's signer", report["checks"]["provenance"])
        rows = json.loads(subprocess.run([ENV["PROBE"], "--json", "--manifest"], stdout=subprocess.PIPE).stdout)
        paths = [ENV["SOURCE"], ENV["BUILD"], ENV["PAYLOAD"]]
        if os.environ.get("HOME", "/") != "/":
            paths.append(os.environ["HOME"])
        record_checks.check_all(self, launcher, ENV["PAYLOAD"], ENV["HZL"], rows, paths, source=ENV["SOURCE"])


if __name__ == "__main__":
    unittest.main()
