#!/usr/bin/python3
"""payload-make on a small made-up product folder: a sound folder becomes a
payload folder that the build's check passes and that decompresses back to
the product's files; a missing, an ambiguous (also by letter case alone) or a
differently cased source is named with what was found and nothing is
written; the payload folder holds only regular files of its own: a link or
anything else under a row's name is named and nothing is written."""

import os
import shutil
import subprocess
import tempfile
import unittest

import package_fixtures as fx

class PayloadMakeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="payload-make-test.")
        cls.rows = fx.manifest_rows()
        cls.product = os.path.join(cls.scratch, "product")
        cls.sources = fx.make_product(cls.product)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def product_copy(self, name):
        folder = os.path.join(self.scratch, name.replace(" ", "-"))
        shutil.copytree(self.product, folder)
        return folder

    def make(self, *args, **kwargs):
        # Bounded: a FIFO in the payload folder would hold a writer for ever.
        return fx.run([fx.PAYLOAD_MAKE] + list(args), timeout=120, **kwargs)

    def test_a_sound_product_folder_becomes_a_payload_folder(self):
        out = os.path.join(self.scratch, "payload")
        result = self.make(self.product, out)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        lines = result.stdout.decode().splitlines()
        # One line per row, in the manifest's order, with the sizes before and after.
        self.assertEqual(len(lines), 26, lines)
        for row, line in zip(self.rows, lines):
            source = os.path.join(self.product, self.sources[row["file"]])
            stored = os.path.join(out, row["file"])
            size, packed = os.path.getsize(source), os.path.getsize(stored)
            step = "[%2d/25] %s" % (row["row"], row["file"])
            if row["form"] == "compressed":
                self.assertIn("%s <- %s: %d -> %d bytes" % (step, self.sources[row["file"]], size, packed), line)
                restored = os.path.join(self.scratch, "restored")
                self.assertEqual(fx.run([fx.HZL, "decompress", stored, restored]).returncode, 0)
                with open(restored, "rb") as a, open(source, "rb") as b:
                    self.assertEqual(a.read(), b.read(), row["file"])
                self.assertEqual(fx.run([fx.HZL, "test", stored]).returncode, 0, row["file"])
            else:
                self.assertIn("%s: copied, %d bytes" % (step, size), line)
                with open(stored, "rb") as a, open(source, "rb") as b:
                    self.assertEqual(a.read(), b.read(), row["file"])
        self.assertIn("all 25 payload files present and in form", lines[-1])
        self.assertEqual(sorted(os.listdir(out)), sorted(r["file"] for r in self.rows))
        checked = fx.run([fx.PAYLOAD_CHECK, out])
        self.assertEqual(checked.returncode, 0, checked.stderr)

    def test_a_row_without_a_single_source_is_named_and_nothing_is_written(self):
        def rename(folder, old, new):
            os.rename(os.path.join(folder, old), os.path.join(folder, new))

        cases = [
            ("a missing source", lambda d: os.remove(os.path.join(d, "Setup.exe")),
             ["row 24, Setup.ex_: no source: no file named Setup.ex or Setup.ex and one more character"]),
            ("an ambiguous source", lambda d: fx.write(os.path.join(d, "ovrlib64.dlx"), b"another"),
             ["row 7, ovrlib64.dl_: 2 files could be its source: ovrlib64.dll, ovrlib64.dlx"]),
            ("the stem alone beside a longer name",
             lambda d: fx.write(os.path.join(d, "deu.glyphdatx"), b"another"),
             ["row 16, deu.glyphdat_: 2 files could be its source: deu.glyphdat, deu.glyphdatx"]),
            ("a source in another letter case", lambda d: rename(d, "Kelvora.exe", "KELVORA.EXE"),
             ["row 2, Kelvora.ex_: no source", "there is KELVORA.EXE, which differs in letter case"]),
            ("a missing plain file", lambda d: os.remove(os.path.join(d, "Setup.lst")),
             ["row 25, Setup.lst: no file Setup.lst to copy"]),
            # Names that differ only in letter case are one name on Windows:
            # which of the two is meant cannot be told.
            ("a source and its twin in upper case", lambda d: fx.write(os.path.join(d, "SETUP.EXE"), b"twin"),
             ["row 24, Setup.ex_: 2 files could be its source: SETUP.EXE, Setup.exe; names that differ only "
              "in letter case are one name on Windows; keep only one of them in "]),
            ("a source and its twin in one letter", lambda d: fx.write(os.path.join(d, "ovrlib64.dlL"), b"twin"),
             ["row 7, ovrlib64.dl_: 2 files could be its source: ovrlib64.dlL, ovrlib64.dll; names that differ"]),
            ("a plain file and its twin", lambda d: fx.write(os.path.join(d, "setup.lst"), b"twin"),
             ["row 25, Setup.lst: 2 files could be its source: Setup.lst, setup.lst; names that differ"]),
            ("two rows at once",
             lambda d: (os.remove(os.path.join(d, "Scanlet.exe")), fx.write(os.path.join(d, "gfxcore.dlx"), b"x")),
             ["row 19, Scanlet.ex_: no source", "row 22, gfxcore.dl_: 2 files could be its source",
              "2 rows have not exactly one source; nothing written"]),
        ]
        for case, change, expected in cases:
            with self.subTest(case=case):
                folder = self.product_copy("product " + case)
                change(folder)
                out = os.path.join(self.scratch, "payload " + case)
                result = self.make(folder, out)
                errors = result.stderr.decode()
                self.assertEqual(result.returncode, 1, errors)
                for text in expected:
                    self.assertIn("payload-make: %s: " % folder, errors)
                    self.assertIn(text, errors, case)
                self.assertFalse(os.path.exists(out), "%s: a payload folder was started" % case)
                self.assertEqual(result.stdout, b"")

    def test_the_payload_folder_holds_only_regular_files_of_its_own(self):
        # A stale regular file is replaced.
        out = os.path.join(self.scratch, "payload-rules")
        os.mkdir(out)
        fx.write(os.path.join(out, "Setup.ex_"), b"stale")
        result = self.make(self.product, out)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(fx.run([fx.HZL, "test", os.path.join(out, "Setup.ex_")]).returncode, 0)
        self.assertFalse([n for n in os.listdir(out) if n.startswith(".hzl-tmp-")])

        # Anything else under a row's name is named, and nothing is written:
        # a link would get the row's bytes where it leads, outside the folder.
        elsewhere = os.path.join(self.scratch, "kept-elsewhere.txt")
        cases = [
            ("a link to a file outside", "Lesehinweis.txt", lambda p: os.symlink(elsewhere, p),
             "is a symbolic link to %s (row 13)" % elsewhere),
            ("a link to nothing yet", "Setup.ex_", lambda p: os.symlink("../made-outside.ex_", p),
             "is a symbolic link to ../made-outside.ex_ (row 24)"),
            ("a link to a folder", "dornel.dat", lambda p: os.symlink(self.scratch, p),
             "is a symbolic link to %s (row 15)" % self.scratch),
            ("a directory", "Setup.lst", os.mkdir, "is a directory (row 25)"),
            ("a FIFO", "Abkommen.txt", os.mkfifo, "is not a regular file (row 14)"),
        ]
        for case, name, make, expected in cases:
            with self.subTest(case=case):
                folder = os.path.join(self.scratch, "payload " + case)
                os.mkdir(folder)
                fx.write(os.path.join(folder, "Kelvora.ex_"), b"stale")
                fx.write(elsewhere, b"old")
                make(os.path.join(folder, name))
                before = sorted(os.listdir(folder))
                result = self.make(self.product, folder)
                errors = result.stderr.decode()
                self.assertEqual(result.returncode, 1, errors)
                self.assertIn("payload-make: %s: %s; the payload folder holds only regular files of its own"
                              % (os.path.join(folder, name), expected), errors)
                self.assertIn("1 entry is not a regular file; nothing written", errors)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(sorted(os.listdir(folder)), before)
                with open(os.path.join(folder, "Kelvora.ex_"), "rb") as handle:
                    self.assertEqual(handle.read(), b"stale")
                with open(elsewhere, "rb") as handle:
                    self.assertEqual(handle.read(), b"old", "a file outside the payload folder was written")
                self.assertFalse(os.path.lexists(os.path.join(self.scratch, "made-outside.ex_")))

        # An entry that becomes a link after that check, while payload-make
        # runs, is refused as it is written: a FIFO as the first row's source
        # holds payload-make at that row until the link is in place.
        product = self.product_copy("product with a FIFO")
        first = os.path.join(product, self.sources["tarnwick.ex_"])
        with open(first, "rb") as handle:
            first_bytes = handle.read()
        os.remove(first)
        os.mkfifo(first)
        folder = os.path.join(self.scratch, "payload changed meanwhile")
        fx.write(elsewhere, b"old")
        running = subprocess.Popen([fx.PAYLOAD_MAKE, product, folder], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            with open(first, "wb") as fifo:  # waits until payload-make reads the first row
                os.symlink(elsewhere, os.path.join(folder, "Setup.lst"))
                fifo.write(first_bytes)
            _, errors = running.communicate(timeout=120)
        finally:
            running.kill()
            running.wait()
        self.assertEqual(running.returncode, 1, errors)
        self.assertIn("payload-make: %s: is a symbolic link; not written" % os.path.join(folder, "Setup.lst"),
                      errors.decode())
        with open(elsewhere, "rb") as handle:
            self.assertEqual(handle.read(), b"old", "a file outside the payload folder was written")

        # The source folder itself is no payload folder.
        result = self.make(self.product, self.product)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is the source folder itself", result.stderr.decode())

    def test_usage_version_and_options_end(self):
        cases = [
            ([], "missing operand SRC"),
            ([self.product], "missing operand DIR"),
            ([self.product, "a", "b"], "extra operand 'b'"),
            (["--fast", self.product, "a"], "unknown option '--fast'"),
        ]
        fx.check_usage_errors(self, [fx.PAYLOAD_MAKE], "payload-make", cases)
        version = self.make("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^payload-make \d+\.\d+")
        # After "--", a folder whose name begins with "-".
        shutil.copytree(self.product, os.path.join(self.scratch, "-product"))
        result = self.make("--", "-product", "-payload", cwd=self.scratch)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(os.path.isfile(os.path.join(self.scratch, "-payload", "Setup.ex_")))


if __name__ == "__main__":
    unittest.main()
