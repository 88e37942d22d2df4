#!/usr/bin/python3
"""The README's table of payload rows is the manifest's: scripts/payload-table.py
finds the README's table in agreement with `hzl-probe --manifest`, and it
notices a row that was edited by hand. The README is only read; edits are
made to a copy in a temporary folder."""

import os
import shutil
import tempfile
import unittest

import package_fixtures as fx

SCRIPT = os.path.join(fx.SOURCE, "scripts", "payload-table.py")
README = os.path.join(fx.SOURCE, "README.md")


class PayloadTableTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="payload-table-test.")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def script(self, *args):
        return fx.run([fx.PYTHON, SCRIPT, "--probe", fx.HZL_PROBE] + list(args))

    def test_the_readme_table_is_the_manifest(self):
        result = self.script("--check", README)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        with open(README, encoding="utf-8") as handle:
            text = handle.read()
        for row in fx.manifest_rows():
            self.assertIn("| %d | %s | `%s` | %s |" % (row["row"], row["name"], row["file"], row["form"]), text)

    def test_a_row_edited_by_hand_is_found_and_rewritten(self):
        copy = shutil.copy(README, os.path.join(self.scratch, "README.md"))
        with open(copy, encoding="utf-8") as handle:
            text = handle.read()
        edits = [
            ("a plain row called compressed", "| 13 | Test13 | `Lesehinweis.txt` | plain |",
             "| 13 | Test13 | `Lesehinweis.txt` | compressed |"),
            ("a file renamed", "| 24 | Test24 | `Setup.ex_` |", "| 24 | Test24 | `Setup.exe` |"),
            ("a row dropped", "| 25 | Test25 | `Setup.lst` | plain |\n", ""),
        ]
        for case, old, new in edits:
            with self.subTest(case=case):
                self.assertIn(old, text)
                with open(copy, "w", encoding="utf-8") as handle:
                    handle.write(text.replace(old, new, 1))
                checked = self.script("--check", copy)
                self.assertEqual(checked.returncode, 1, case)
                self.assertIn("is not the manifest's", checked.stderr.decode())
                self.assertEqual(self.script("--write", copy).returncode, 0)
                with open(copy, encoding="utf-8") as handle:
                    self.assertEqual(handle.read(), text, case)

    def test_usage_errors(self):
        cases = [
            (["--check"], "argument --check: expected one argument"),
            (["--check", README, "--write", README], "not allowed with argument"),
            (["extra"], "unrecognized arguments: extra"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.script(*args)
                self.assertEqual(result.returncode, 2)
                first = result.stderr.decode().splitlines()[0]
                self.assertTrue(first.startswith("payload-table.py: "), first)
                self.assertIn(expected, first)


if __name__ == "__main__":
    unittest.main()
