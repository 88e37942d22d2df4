#!/usr/bin/python3
"""The build's input check of a payload folder: a clean folder passes; each
damaged folder stops the check with the file's name and what is wrong; every
row's file that is a link is named with the file it leads to."""

import json
import os
import shutil
import struct
import tempfile
import unittest

import package_fixtures as fx


def add_to_stated_size(path, delta):
    with open(path, "r+b") as handle:
        handle.seek(4)
        stated = struct.unpack("<i", handle.read(4))[0]
        handle.seek(4)
        handle.write(struct.pack("<i", stated + delta))


def set_stated_size(path, size):
    with open(path, "r+b") as handle:
        handle.seek(4)
        handle.write(struct.pack("<i", size))


def append(path, data):
    with open(path, "ab") as handle:
        handle.write(data)


def half(path):
    os.truncate(path, 8 + (os.path.getsize(path) - 8) // 2)


OLD = 946684800  # 2000-01-01: a time older than any stamp


def set_back(folder, *names):
    """Gives the named files and the folder itself an old modification time, as
    cp -p, rsync -t or install -p leave them."""
    for name in names:
        os.utime(os.path.join(folder, name), (OLD, OLD))
    os.utime(folder, (OLD, OLD))


def replace_keeping_old_time(folder, name, source):
    """Rewrites `name` in place with the bytes of `source` (another file of the
    folder), then sets the times back."""
    with open(os.path.join(folder, source), "rb") as handle:
        data = handle.read()
    with open(os.path.join(folder, name), "r+b") as handle:
        handle.write(data)
        handle.truncate()
    set_back(folder, name)


def change_one_byte_keeping_size(folder, name):
    path = os.path.join(folder, name)
    with open(path, "r+b") as handle:
        data = bytearray(handle.read())
        data[len(data) // 2] ^= 0x20
        handle.seek(0)
        handle.write(data)
    set_back(folder, name)


# (case, change done after a clean check with a stamp). Each change leaves a
# folder that passes the check, with times that are not newer than the stamp:
# a record built on times would call it unchanged and the build would pack the
# old bytes.
CONTENT_CHANGES = [
    ("compressed file replaced in place by another with an older time",
     lambda d: replace_keeping_old_time(d, "Kelvora.ex_", "Brondell.ex_")),
    ("one byte of a plain file changed, same size, time set back",
     lambda d: change_one_byte_keeping_size(d, "Lesehinweis.txt")),
    ("an unrelated file renamed, times set back",
     lambda d: (os.rename(os.path.join(d, "LIESMICH.md"), os.path.join(d, "NOTIZEN.md")),
                set_back(d, "NOTIZEN.md"))),
    ("an unrelated file added with an old time",
     lambda d: (fx.write(os.path.join(d, "NEU.md"), b"new\n"), set_back(d, "NEU.md"))),
    ("a compressed file replaced in place, same size, older time",
     lambda d: (fx.write(os.path.join(d, "twlink32.dl_"), open(os.path.join(d, "twlink32.dl_"), "rb").read()[:8] +
                         b"\0" * (os.path.getsize(os.path.join(d, "twlink32.dl_")) - 8)),
                set_back(d, "twlink32.dl_"))),
]


# (case, damage done to a clean folder, texts the report must contain). Each
# row is a fault the check exists to catch.
DAMAGE = [
    ("missing compressed file", lambda d: os.remove(os.path.join(d, "Setup.ex_")),
     ["Setup.ex_: missing (row 24, resource Test24)"]),
    ("missing plain file", lambda d: os.remove(os.path.join(d, "Setup.lst")),
     ["Setup.lst: missing (row 25"]),
    ("name in another letter case",
     lambda d: os.rename(os.path.join(d, "Kelvora.ex_"), os.path.join(d, "kelvora.ex_")),
     ["Kelvora.ex_: missing", "kelvora.ex_: is not in the manifest", "only in letter case"]),
    ("name one edit away",
     lambda d: os.rename(os.path.join(d, "Quistor.ex_"), os.path.join(d, "Quistor.exe")),
     ["Quistor.ex_: missing", "Quistor.exe: is not in the manifest: its name is close to \"Quistor.ex_\""]),
    ("stray file ending in _", lambda d: fx.write(os.path.join(d, "zusatz.bin_"), b"x"),
     ["zusatz.bin_: is not in the manifest but ends in \"_\""]),
    ("stray compressed file", lambda d: shutil.copyfile(os.path.join(d, "Setup.ex_"), os.path.join(d, "extra.dat")),
     ["extra.dat: is not in the manifest but starts with \"!HZL\""]),
    ("compressed row stored plain", lambda d: fx.write(os.path.join(d, "Maravex.ex_"), b"MZ plain program bytes"),
     ["Maravex.ex_: is not in the compressed format", "row 5"]),
    ("plain row in the compressed format",
     lambda d: shutil.copyfile(os.path.join(d, "Setup.ex_"), os.path.join(d, "Abkommen.txt")),
     ["Abkommen.txt: starts with \"!HZL\" but its row is stored plain"]),
    ("body cut short", lambda d: half(os.path.join(d, "Brondell.ex_")),
     ["Brondell.ex_: does not decode: LZH : Compressed data ends too early"]),
    ("header cut short", lambda d: os.truncate(os.path.join(d, "Pellquin.ex_"), 6),
     ["Pellquin.ex_: is cut short: 6 bytes"]),
    ("stated size larger than the body holds", lambda d: add_to_stated_size(os.path.join(d, "Scanlet.ex_"), 5000),
     ["Scanlet.ex_: does not decode: LZH : Compressed data ends too early"]),
    # A size of 0 or less decodes to an empty file: the body behind it is
    # never decoded, and the one verdict calls that a fault.
    ("negative stated size", lambda d: add_to_stated_size(os.path.join(d, "gfxcore.dl_"), -(1 << 31) + 100),
     ["gfxcore.dl_: uncompressed size -", ", but a body of", "follows, which is never decoded (row 22"]),
    ("size 0 with a body", lambda d: set_stated_size(os.path.join(d, "Scanlet.ex_"), 0),
     ["Scanlet.ex_: uncompressed size 0, but a body of", "(row 19, resource Test19)"]),
    # The launcher ignores bytes after the stream; hzl test reports them, and
    # so must the check, or the two disagree about the file.
    ("four bytes after the stream", lambda d: append(os.path.join(d, "Setup.ex_"), b"\0\1\2\3"),
     ["Setup.ex_: 4 bytes after the end of the stream (from offset ", ") (row 24, resource Test24)"]),
    ("directory in place of a file",
     lambda d: (os.remove(os.path.join(d, "dornel.dat")), os.mkdir(os.path.join(d, "dornel.dat"))),
     ["dornel.dat: is not a regular file"]),
]


class PayloadCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="payload-check-test.")
        cls.clean = fx.make_payload(os.path.join(cls.scratch, "clean"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def fresh_copy(self, name):
        target = os.path.join(self.scratch, name.replace(" ", "_"))
        shutil.copytree(self.clean, target)
        return target

    def check(self, directory, *extra):
        return fx.run([fx.PAYLOAD_CHECK] + list(extra) + [directory])

    def test_clean_folder_passes_and_an_unrelated_file_is_only_noted(self):
        folder = self.fresh_copy("clean with readme")
        fx.write(os.path.join(folder, "LIESMICH.md"), b"notes for the team\n")
        result = self.check(folder)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(b"all 25 payload files present", result.stdout)
        self.assertIn(b"note: " + os.path.join(folder, "LIESMICH.md").encode(), result.stdout)

    def test_each_damage_stops_the_check_and_names_the_file(self):
        for case, damage, expected in DAMAGE:
            with self.subTest(case=case):
                folder = self.fresh_copy(case)
                damage(folder)
                result = self.check(folder)
                errors = result.stderr.decode()
                self.assertEqual(result.returncode, 1, "%s: %s" % (case, errors))
                for text in expected:
                    self.assertIn(text, errors, case)
                self.assertIn("the launcher is not built", errors)

    def test_failure_removes_the_named_files_and_success_keeps_them(self):
        folder = self.fresh_copy("removal")
        launcher = os.path.join(self.scratch, "launcher.exe")
        stamp = os.path.join(self.scratch, "removal.stamp")
        fx.write(launcher, b"MZ old launcher")
        result = self.check(folder, "--stamp", stamp, "--remove-on-failure", launcher)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(launcher) and os.path.exists(stamp))

        os.remove(os.path.join(folder, "twlink32.dl_"))
        result = self.check(folder, "--stamp", stamp, "--remove-on-failure", launcher)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(launcher), "a stale launcher survived a failed check")
        self.assertFalse(os.path.exists(stamp), "the stamp of a failed check survived")

    def test_only_regular_files_are_replaced_or_removed(self):
        folder = self.fresh_copy("rules")
        # A stamp that is a link stays one; its target gets the record.
        record = os.path.join(self.scratch, "rules-record")
        fx.write(record, b"old")
        stamp = os.path.join(self.scratch, "rules.stamp")
        os.symlink(record, stamp)
        self.assertEqual(self.check(folder, "--stamp", stamp).returncode, 0)
        self.assertTrue(os.path.islink(stamp))
        with open(record, "rb") as handle:
            self.assertTrue(handle.read().startswith(b"payload checked: "))
        # On a failure, only the regular file of the named ones goes.
        os.remove(os.path.join(folder, "Setup.lst"))
        launcher = os.path.join(self.scratch, "rules-launcher.exe")
        fx.write(launcher, b"MZ")
        directory = os.path.join(self.scratch, "rules-directory")
        os.mkdir(directory)
        link = os.path.join(self.scratch, "rules-link")
        os.symlink(record, link)
        result = self.check(folder, "--remove-on-failure", launcher, "--remove-on-failure", directory,
                            "--remove-on-failure", link)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(launcher))
        self.assertTrue(os.path.isdir(directory))
        self.assertTrue(os.path.islink(link) and os.path.isfile(record))
        errors = result.stderr.decode()
        self.assertIn("%s: not removed: not a regular file" % directory, errors)
        self.assertIn("%s: not removed: not a regular file" % link, errors)

    def test_every_link_it_packs_is_named_with_where_it_ends(self):
        folder = self.fresh_copy("links")
        outside = os.path.join(self.scratch, "links-outside")
        os.mkdir(outside)
        # A link to a file outside, and a chain of two links.
        for name, chain in (("Lesehinweis.txt", 1), ("Setup.ex_", 2)):
            real = os.path.join(outside, name + ".real")
            os.rename(os.path.join(folder, name), real)
            target = real
            for step in range(chain - 1):
                middle = os.path.join(outside, "%s.link%d" % (name, step))
                os.symlink(target, middle)
                target = middle
            os.symlink(target, os.path.join(folder, name))
        expected = ["payload-check: row 13, Lesehinweis.txt: %s is a symbolic link, packed from %s"
                    % (os.path.join(folder, "Lesehinweis.txt"), os.path.join(outside, "Lesehinweis.txt.real")),
                    "payload-check: row 24, Setup.ex_: %s is a symbolic link, packed from %s"
                    % (os.path.join(folder, "Setup.ex_"), os.path.join(outside, "Setup.ex_.real"))]
        stamp = os.path.join(self.scratch, "links.stamp")
        # Checked, and then unchanged: named each time, as each build packs them.
        for run in ("checked", "unchanged"):
            with self.subTest(run=run):
                result = self.check(folder, "--stamp", stamp)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                lines = [line for line in result.stdout.decode().splitlines() if "symbolic link" in line]
                self.assertEqual(lines, expected)
                if run == "unchanged":
                    self.assertIn(b"unchanged since the last clean check", result.stdout)

    def test_stamp_skips_an_unchanged_folder_and_sees_every_change(self):
        folder = self.fresh_copy("stamp")
        stamp = os.path.join(self.scratch, "stamp.stamp")
        launcher = os.path.join(self.scratch, "stamp-launcher.exe")
        fx.write(launcher, b"MZ launcher of an earlier payload")
        self.assertEqual(self.check(folder, "--stamp", stamp, "--remove-when-checked", launcher).returncode, 0)
        self.assertFalse(os.path.exists(launcher), "a full check keeps the launcher of an earlier payload")
        fx.write(launcher, b"MZ launcher of this payload")
        again = self.check(folder, "--stamp", stamp, "--remove-when-checked", launcher)
        self.assertEqual(again.returncode, 0)
        self.assertIn(b"unchanged since the last clean check", again.stdout)
        self.assertTrue(os.path.exists(launcher), "a skipped check removed the current launcher")
        # A file rewritten in place (the folder's own time does not change).
        half(os.path.join(folder, "osd.glyphdat_"))
        os.utime(os.path.join(folder, "osd.glyphdat_"), None)
        changed = self.check(folder, "--stamp", stamp)
        self.assertEqual(changed.returncode, 1)
        self.assertIn(b"osd.glyphdat_: does not decode", changed.stderr)

    def test_stamp_is_content_based_whatever_the_times(self):
        for case, change in CONTENT_CHANGES:
            with self.subTest(case=case):
                folder = self.fresh_copy("content " + case)
                fx.write(os.path.join(folder, "LIESMICH.md"), b"notes\n")
                stamp = folder + ".stamp"
                launcher = folder + ".exe"
                first = self.check(folder, "--stamp", stamp)
                self.assertEqual(first.returncode, 0, first.stderr)
                with open(stamp, "rb") as handle:
                    recorded = handle.read()
                fx.write(launcher, b"MZ launcher of the folder before the change")
                change(folder)
                again = self.check(folder, "--stamp", stamp, "--remove-when-checked", launcher)
                self.assertNotIn(b"unchanged since the last clean check", again.stdout, case)
                self.assertFalse(os.path.exists(launcher), "%s: the launcher of the old bytes is kept" % case)
                if again.returncode == 0:
                    with open(stamp, "rb") as handle:
                        self.assertNotEqual(handle.read(), recorded, case)
                    third = self.check(folder, "--stamp", stamp)
                    self.assertIn(b"unchanged since the last clean check", third.stdout, case)
                else:
                    self.assertFalse(os.path.exists(stamp), case)

    def test_new_times_alone_do_not_make_a_folder_changed(self):
        folder = self.fresh_copy("touched")
        stamp = folder + ".stamp"
        self.assertEqual(self.check(folder, "--stamp", stamp).returncode, 0)
        for name in os.listdir(folder):
            os.utime(os.path.join(folder, name), None)
        os.utime(stamp, (OLD, OLD))
        again = self.check(folder, "--stamp", stamp)
        self.assertEqual(again.returncode, 0)
        self.assertIn(b"unchanged since the last clean check", again.stdout)

    def test_the_check_and_hzl_test_agree_on_every_damaged_file(self):
        # One verdict: each compressed file that the check refuses, hzl test
        # refuses with the same words, and each it passes, hzl test passes.
        for case, damage, expected in DAMAGE:
            with self.subTest(case=case):
                folder = self.fresh_copy("agree " + case)
                damage(folder)
                result = self.check(folder)
                for row in fx.manifest_rows():
                    path = os.path.join(folder, row["file"])
                    if row["form"] != "compressed" or not os.path.isfile(path):
                        continue
                    tested = fx.run([fx.HZL, "test", path])
                    refused = ("%s: " % path).encode() in result.stderr
                    self.assertEqual(tested.returncode != 0, refused, "%s: %s" % (case, tested.stderr))
                    # hzl-probe, through which the verifier judges each row.
                    probed = fx.run([fx.HZL_PROBE, "--json", "--", path])
                    report = json.loads(probed.stdout)[0]
                    self.assertEqual(report.get("clean", False), not refused, "%s: %s" % (case, report))
                    self.assertEqual(probed.returncode, 1 if refused and report["form"] == "compressed" else 0)
                    if refused and report["form"] == "compressed":
                        self.assertIn(report["error"], tested.stderr.decode())
                    if refused and b"after the end of the stream" in tested.stderr:
                        words = tested.stderr.decode().split(": ", 2)[2].strip()
                        self.assertIn(words, result.stderr.decode())

    def test_a_folder_of_uncompressed_files_is_told_once(self):
        folder = os.path.join(self.scratch, "product")
        os.mkdir(folder)
        for row in fx.manifest_rows():
            name = row["file"]
            if row["form"] == "compressed":
                name = name[:-1] + {"ex_": "e", "dl_": "l", "pd_": "f"}.get(name[-3:], "")
            fx.write(os.path.join(folder, name), b"product bytes of " + name.encode())
        result = self.check(folder)
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("holds the product's uncompressed files", lines[0])
        self.assertIn("payload-make %s OUT" % folder, lines[0])
        self.assertIn("of the 20 compressed rows", lines[0])
        self.assertIn("the launcher is not built", lines[1])

    def test_options_end_and_version(self):
        folder = self.fresh_copy("-dash")
        result = fx.run([fx.PAYLOAD_CHECK, "--", os.path.basename(folder)], cwd=self.scratch)
        self.assertEqual(result.returncode, 0, result.stderr)
        for tool, name in ((fx.PAYLOAD_CHECK, "payload-check"), (fx.HZL_PROBE, "hzl-probe"), (fx.HZL, "hzl")):
            version = fx.run([tool, "--version"])
            self.assertEqual(version.returncode, 0)
            self.assertRegex(version.stdout.decode(), r"^%s \d+\.\d+" % name)

    def test_usage_errors_say_what_was_wrong_before_the_usage(self):
        folder = self.fresh_copy("usage")
        cases = [
            ([], "missing operand: the payload folder DIR"),
            ([folder, folder + "2"], "one payload folder only: %s and %s2 given" % (folder, folder)),
            (["--no-such-option", folder], "unknown option --no-such-option"),
            ([folder, "--stamp"], "option --stamp needs a file name after it"),
            ([folder, "--remove-on-failure"], "option --remove-on-failure needs a file name after it"),
        ]
        fx.check_usage_errors(self, [fx.PAYLOAD_CHECK], "payload-check", cases)

    def test_a_stamp_in_a_missing_folder_is_named(self):
        folder = self.fresh_copy("stamp folder")
        missing = os.path.join(self.scratch, "no such build folder")
        result = self.check(folder, "--stamp", os.path.join(missing, "launcher.payload-checked"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write the stamp: the folder %s does not exist" % missing, result.stderr.decode())

    def test_usage_and_unreadable_folder(self):
        self.assertEqual(fx.run([fx.PAYLOAD_CHECK]).returncode, 2)
        self.assertEqual(fx.run([fx.PAYLOAD_CHECK, "a", "b"]).returncode, 2)
        missing = self.check(os.path.join(self.scratch, "no such folder"))
        self.assertEqual(missing.returncode, 2)
        self.assertIn(b"cannot read the payload folder", missing.stderr)


if __name__ == "__main__":
    unittest.main()
