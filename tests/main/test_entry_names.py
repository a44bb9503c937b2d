"""Entry names through the ZIP Expand page under Wine, as a user expands
them: names Windows would store under another name, and names the ANSI code
page cannot hold, are refused and named in the closing message; the files
of the others bear their names on the host, and a user's file of the name
Windows would have made stays as it was.

The archives come from the peers (Python's zipfile, GNU tar); the page is
driven by the ZIP jobs' test program (--drive).
"""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
DRIVER = os.path.join(BINARY_DIR, "tests", "ZipJobs_test.exe")
CI = os.environ.get("CI") == "true"

REFUSED_BY_WINDOWS = {
    "x.": "ends in a dot or a blank",
    "x. ": "ends in a dot or a blank",
    "x ": "ends in a dot or a blank",
    "tail.": "ends in a dot or a blank",
    "sp ": "ends in a dot or a blank",
}
LATIN = ["n/grüße/ö.txt", "n/café.txt"]
BEYOND = {"n/日本.txt": "<U+65E5><U+672C>.txt", "n/Ελλάδα/α.txt": "<U+0395><U+03BB><U+03BB><U+03AC><U+03B4><U+03B1>"}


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

    def archives(self, names):
        """A Python ZIP and a GNU tar of files that hold their own names."""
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
        subprocess.run(["tar", "--format=gnu", "-cf", tar_path] + top, cwd=src, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        return [zip_path, tar_path]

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
        for archive in self.archives(LATIN + list(BEYOND)):
            with self.subTest(archive=os.path.basename(archive)):
                shutil.rmtree(self.dest, ignore_errors=True)
                boxes = self.expand(archive, "-", "D:N")
                self.assertEqual(len(boxes), 1, boxes)
                box = boxes[0]
                self.assertTrue(box.startswith("Warning: ZIP Expansion complete."), box)
                # GNU tar keeps the Greek folder as an entry of its own.
                refused = 3 if archive.endswith(".tar") else 2
                self.assertIn("%d entries failed:" % refused, box)
                self.assertNotIn("?", box)
                for shown in BEYOND.values():
                    self.assertIn(shown, box)
                self.assertIn("(U+65E5 U+672C) that cannot be written in this system's code page", box)
                self.assertEqual(box.count("cannot be written in this system's code page"), refused, box)
                self.assertEqual(files_below(self.dest), {n: n.encode() for n in LATIN})


if __name__ == "__main__":
    unittest.main()
