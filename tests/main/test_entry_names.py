"""Entry names through the ZIP pages under Wine, as a user expands, adds and
renames them: names Windows would store under another name, and names the
ANSI code page cannot hold, are refused and named in the closing message;
the files of the others bear their names on the host, and a user's file of
the name Windows would have made stays as it was.  Names the program writes
(files added with Start or a drop, entries renamed in the list) are read
back by Python's zipfile (both headers), Info-ZIP's unzip, 7-Zip and the
Windows 7-Zip build (7za.exe, under Wine).

The archives come from the peers (Python's zipfile, Info-ZIP's zip, GNU
tar); the pages are driven by the ZIP jobs' and the archive lists' test
programs (--drive).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("KQ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
EMULATOR = os.environ.get("KQ_EMULATOR", "")
DRIVER = os.path.join(BINARY_DIR, "tests", "ZipJobs_test.exe")
LISTS_DRIVER = os.path.join(BINARY_DIR, "tests", "ArchiveLists_test.exe")
SEVEN_ZA = os.path.join(SOURCE_DIR, "tools", "node_modules", "7zip-bin", "win", "x64", "7za.exe")
CI = os.environ.get("CI") == "true"
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "archive"))
from make_name_fixtures import write_oem_zip  # noqa: E402
from zip_name_records import check_names, name_records  # noqa: E402

REFUSED_BY_WINDOWS = {
    "x.": "ends in a dot or a blank",
    "x. ": "ends in a dot or a blank",
    "x ": "ends in a dot or a blank",
    "tail.": "ends in a dot or a blank",
    "sp ": "ends in a dot or a blank",
}
LATIN = ["n/grüße/ö.txt", "n/café.txt", "n/naïve é.txt"]
BEYOND = {"n/日本.txt": "<U+65E5><U+672C>.txt", "n/Ελλάδα/α.txt": "<U+0395><U+03BB><U+03BB><U+03AC><U+03B4><U+03B1>"}
# Names the ANSI code page holds and the OEM one does not, with one each
# holds and a plain one: (name, how it is stored).
ADDED = [("€uro.txt", "utf-8"), ("São Paulo.txt", "utf-8"), ("Søren.txt", "utf-8"),
         ("Résumé – final.txt", "utf-8"), ("café.txt", "cp437"), ("plain.txt", "cp437")]


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def files_below(folder):
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


@unittest.skipUnless(EMULATOR and os.path.exists(DRIVER) or CI, "needs the win64 build")
class EntryNamesTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("tar"):
            if CI:
                raise AssertionError("GNU tar is missing")
            self.skipTest("GNU tar is missing")
        scratch = os.path.join(BINARY_DIR, "scratch")
        self.folder = tempfile.mkdtemp(prefix="names-", dir=scratch if os.path.isdir(scratch) else None)
        self.dest = os.path.join(self.folder, "dest")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def archives(self, names, info_zip=False):
        """A Python ZIP and a GNU tar of files that hold their own names, and
        with info_zip one of Info-ZIP's zip under a UTF-8 locale."""
        src = os.path.join(self.folder, "src")
        zip_path = os.path.join(self.folder, "names.zip")
        with zipfile.ZipFile(zip_path, "w") as z:
            for name in names:
                z.writestr(name, name.encode())
                path = os.path.join(src, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(name.encode())
        tar_path = os.path.join(self.folder, "names.tar")
        top = sorted({n.split("/")[0] for n in names})
        utf8 = dict(os.environ, LC_ALL="C.UTF-8")
        subprocess.run(["tar", "--format=gnu", "-cf", tar_path] + top, cwd=src, check=True, env=utf8)
        made = [zip_path, tar_path]
        if info_zip:
            self.need("zip")
            made.append(os.path.join(self.folder, "infozip.zip"))
            subprocess.run(["zip", "-qr", made[-1]] + top, cwd=src, check=True, env=utf8)
        return made

    def need(self, *tools):
        for tool in tools:
            if not (shutil.which(tool) or os.path.exists(tool)):
                if CI:
                    raise AssertionError(tool + " is missing")
                self.skipTest(tool + " is missing")

    def seven_za(self, archive, out):
        """The Windows 7-Zip build extracts the archive into out; the files
        it made, as the host sees them."""
        self.need(SEVEN_ZA)
        run = subprocess.run([EMULATOR, SEVEN_ZA, "x", "-y", "-o" + windows_path(out), windows_path(archive)],
                             capture_output=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace"))
        return files_below(out)

    def lists(self, *commands):
        """The archive lists' driver: its output."""
        result = subprocess.run([EMULATOR, LISTS_DRIVER, "--drive", *commands], capture_output=True, timeout=240,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        out = result.stdout.decode("cp1252", errors="replace")
        self.assertIn("END", out, "exit code %d\n%s" % (result.returncode, out))
        self.assertNotIn("EXCEPTION", out)
        return out

    def expand(self, archive, panel, *rows):
        """The rows as the page lists them, selected by caption; the closing
        boxes' texts."""
        os.makedirs(self.dest, exist_ok=True)
        result = subprocess.run([EMULATOR, DRIVER, "--drive", "expand", windows_path(archive), windows_path(self.dest),
                                 panel, "--listed", *rows], capture_output=True, timeout=240)
        out = result.stdout.decode("cp1252", errors="replace")
        self.assertEqual(result.returncode, 0, out + result.stderr.decode(errors="replace"))
        self.assertNotIn("EXCEPTION", out)
        return [line[5:] for line in out.splitlines() if line.startswith("BOX: ")]

    def test_names_windows_would_change_are_refused_and_the_users_file_stays(self):
        for archive in self.archives(["D/x"] + ["D/" + n for n in REFUSED_BY_WINDOWS] + ["D/ok.txt"]):
            with self.subTest(archive=os.path.basename(archive)):
                shutil.rmtree(self.dest, ignore_errors=True)
                os.makedirs(os.path.join(self.dest, "D"))
                with open(os.path.join(self.dest, "D", "tail"), "wb") as f:
                    f.write(b"the user's tail")
                boxes = self.expand(archive, "-", "D:D")
                self.assertEqual(len(boxes), 1, boxes)
                box = boxes[0]
                self.assertTrue(box.startswith("Warning: ZIP Expansion complete."), box)
                self.assertIn("5 entries failed:", box)
                for name, reason in REFUSED_BY_WINDOWS.items():
                    self.assertIn("D/%s ('%s' %s" % (name, name, reason), box)
                self.assertEqual(files_below(self.dest),
                                 {"D/x": b"D/x", "D/ok.txt": b"D/ok.txt", "D/tail": b"the user's tail"})

    def test_a_folder_with_a_dot_and_a_name_with_a_colon_are_refused(self):
        for archive in self.archives(["E/dir./f.txt", "E/a:b.txt", "E/ok.txt"]):
            with self.subTest(archive=os.path.basename(archive)):
                shutil.rmtree(self.dest, ignore_errors=True)
                boxes = self.expand(archive, "-", "D:E")
                self.assertEqual(len(boxes), 1, boxes)
                # GNU tar keeps the folder as an entry of its own.
                if archive.endswith(".tar"):
                    self.assertIn("3 entries failed:", boxes[0])
                    self.assertIn("E/dir./ ('dir.' ends in a dot or a blank", boxes[0])
                else:
                    self.assertIn("2 entries failed:", boxes[0])
                self.assertIn("E/dir./f.txt ('dir.' ends in a dot or a blank", boxes[0])
                self.assertIn("E/a:b.txt (the name holds ':', a character that file names cannot hold", boxes[0])
                self.assertEqual(files_below(self.dest), {"E/ok.txt": b"E/ok.txt"})

    def test_names_come_out_as_the_archive_holds_them_or_are_refused(self):
        # Info-ZIP's zip on Linux stores UTF-8 without saying so, in entries
        # made by Unix.
        for archive in self.archives(LATIN + list(BEYOND), info_zip=True):
            with self.subTest(archive=os.path.basename(archive)):
                shutil.rmtree(self.dest, ignore_errors=True)
                boxes = self.expand(archive, "-", "D:N")
                self.assertEqual(len(boxes), 1, boxes)
                box = boxes[0]
                self.assertTrue(box.startswith("Warning: ZIP Expansion complete."), box)
                # GNU tar and Info-ZIP keep the Greek folder as an entry of
                # its own.
                refused = 2 if archive.endswith("names.zip") else 3
                self.assertIn("%d entries failed:" % refused, box)
                self.assertNotIn("?", box)
                for shown in BEYOND.values():
                    self.assertIn(shown, box)
                self.assertIn("(U+65E5 U+672C) that cannot be written in this system's code page", box)
                self.assertEqual(box.count("cannot be written in this system's code page"), refused, box)
                self.assertEqual(files_below(self.dest), {n: n.encode() for n in LATIN})


    def test_oem_names_of_ms_dos_entries_come_out_as_they_were_made(self):
        archive = os.path.join(self.folder, "dos.zip")
        write_oem_zip(archive, [(0, n) for n in LATIN + ["n/αΩ.txt"]])
        boxes = self.expand(archive, "-", "D:N")
        self.assertEqual(len(boxes), 1, boxes)
        self.assertTrue(boxes[0].startswith("Warning: ZIP Expansion complete."), boxes[0])
        self.assertIn("1 entry failed:", boxes[0])
        self.assertIn("n/<U+03B1><U+03A9>.txt ('<U+03B1><U+03A9>.txt' holds characters (U+03B1 U+03A9) that cannot be written in "
                      "this system's code page", boxes[0])
        self.assertEqual(files_below(self.dest), {n: n.encode() for n in LATIN})

    def expect_written_names(self, archive, specs):
        """Both headers of each entry hold its name as specs say; Python,
        unzip, 7-Zip and the Windows 7-Zip build read the names back."""
        self.assertEqual(check_names(archive, specs), [])
        with zipfile.ZipFile(archive) as z:
            names = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        self.assertEqual(self.seven_za(archive, os.path.join(self.folder, "7za-" + os.path.basename(archive))), names)
        return names

    def test_added_names_are_stored_as_their_readers_take_them(self):
        """Through Start on ZIP Compress and a drop from Explorer alike."""
        src = os.path.join(self.folder, "pick", "names")
        os.makedirs(src)
        for name, _ in ADDED:
            with open(os.path.join(src, name), "wb") as f:
                f.write(name.encode())
        expected = {"names/" + n: n.encode() for n, _ in ADDED}
        specs = [(encoding, 0, "names/" + n) for n, encoding in ADDED]
        started = os.path.join(self.folder, "started.zip")
        run = subprocess.run([EMULATOR, DRIVER, "--drive", "compress", windows_path(os.path.dirname(src)),
                              windows_path(started), "-", "names"], capture_output=True, timeout=240)
        out = run.stdout.decode("cp1252", errors="replace")
        self.assertEqual(run.returncode, 0, out)
        self.assertIn("BOX: Information: ZIP Compression complete.", out)
        dropped = os.path.join(self.folder, "dropped.zip")
        with zipfile.ZipFile(dropped, "w") as z:
            z.writestr("old.txt", b"old")
        self.assertIn("RESULT 1", self.lists("open-zc", windows_path(dropped), "dropfiles", windows_path(src)))
        for archive in (started, dropped):
            with self.subTest(archive=os.path.basename(archive)):
                names = self.expect_written_names(archive, specs)
                self.assertEqual({n: d for n, d in names.items() if n != "old.txt"}, expected)

    def test_renamed_entries_of_unix_zippers_read_back_in_every_peer(self):
        """Python's zipfile on Linux marks its entries made by Unix, with
        Unix attributes; one holds a Unicode Path field of its old name."""
        archive = os.path.join(self.folder, "unix.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in ("a.txt", "b.txt", "c.txt", "keep.txt"):
                info = zipfile.ZipInfo(name, (2010, 1, 2, 3, 4, 6))
                info.external_attr = 0o100640 << 16
                if name == "c.txt":
                    field = struct.pack("<BI", 1, zlib.crc32(b"c.txt")) + b"c.txt"
                    info.extra = struct.pack("<HH", 0x7075, len(field)) + field
                z.writestr(info, name.encode())
        before = {r["central"][0]: (r["host"], r["attributes"]) for r in name_records(archive)}
        renames = {"a.txt": "café.txt", "b.txt": "naïve é.txt", "c.txt": "Søren.txt"}
        commands = ["open-zc", windows_path(archive)]
        for old, new in renames.items():
            commands += ["rename", old, new]
        out = self.lists(*commands)
        self.assertEqual([line for line in out.splitlines() if line.startswith("BOX ")], [])
        self.expect_written_names(archive, [("utf-8", 3, n) for n in renames.values()] + [("cp437", 3, "keep.txt")])
        after = {r["central"][0]: (r["host"], r["attributes"]) for r in name_records(archive)}
        self.assertEqual(after, {renames.get(n.decode(), n.decode()).encode(): kept for n, kept in before.items()})
        with zipfile.ZipFile(archive) as z:
            self.assertEqual({n: z.read(n) for n in z.namelist()},
                             {renames.get(n, n): n.encode() for n in ("a.txt", "b.txt", "c.txt", "keep.txt")})


if __name__ == "__main__":
    unittest.main()
