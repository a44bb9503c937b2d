"""Volumes and self-extracting archives through the ZIP jobs, end to end.

The ZIP jobs' test program (run with --drive, copied next to the real stub
pindru.exe) drives the ZIP Compress and ZIP Expand pages under Wine; 7-Zip,
Info-ZIP and the stub itself check what they wrote.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs, read_file as read, scratch_folder, windows_path, write_file as write  # noqa: E402,E501
from kq_script_support import zip_jobs_beside_stub  # noqa: E402

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
DRIVER = os.path.join(BINARY_DIR, "tests", "ZipJobs_test.exe")
STUB = os.path.join(BINARY_DIR, "bin", "pindru.exe")
FLOPPY = 1457664  # the first volume size of the options dialog


@needs(EMULATOR and os.path.exists(DRIVER) and os.path.exists(STUB), "needs the win64 build")
@needs(shutil.which("7z") and shutil.which("zip") and shutil.which("unzip"), "needs 7z and Info-ZIP")
class ZipVolumeJobsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = scratch_folder(BINARY_DIR, "zipvolumes-")
        cls.program = zip_jobs_beside_stub(BINARY_DIR, os.path.join(cls.root, "prog"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.root)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def drive(self, *args):
        done = subprocess.run([EMULATOR, self.program, "--drive", *args], capture_output=True, text=True, timeout=240)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertIn("LOCKED: 0", done.stdout)
        return done.stdout

    def compress(self, archive, *names_and_options):
        return self.drive("compress", windows_path(self.path("src")), windows_path(archive), "-", *names_and_options)

    def expand(self, archive, *rows):
        os.makedirs(self.path("dest"), exist_ok=True)
        out = self.drive("expand", windows_path(archive), windows_path(self.path("dest")), "-", *rows)
        self.assertIn("BOX: Information: ZIP Expansion complete.", out)

    def big_files(self):
        rng = random.Random(116)
        files = {"big/one.bin": rng.randbytes(1000000), "big/two.bin": rng.randbytes(700000),
                 "big/note.txt": b"a line of text\r\n" * 3000}
        for name, data in files.items():
            write(self.path("src", *name.split("/")), data)
        return files

    def renamed_set(self, volumes):
        """The volumes copied in the usual naming, x.z01 ... x.zip."""
        folder = self.path("renamed")
        os.makedirs(folder)
        for n, volume in enumerate(volumes, 1):
            shutil.copy(volume, os.path.join(folder, "x.zip" if n == len(volumes) else "x.z%02d" % n))
        return os.path.join(folder, "x.zip")

    def expect_expanded(self, files):
        for name, data in files.items():
            self.assertEqual(data, read(self.path("dest", *name.split("/"))), name)

    def test_image_volumes_of_one_size_pass_7zip_and_expand_byte_exact(self):
        files = self.big_files()
        archive = self.path("vol.zip")
        # With "Create SFX archive" on as well: a set cannot be one, so the
        # job says so and leaves the set as it is.
        out = self.compress(archive, "big", "--volume=1", "--sfx")
        self.assertIn("EXCEPTION: Cannot make a self-extracting spanned disk set", out)
        self.assertIn("WHERE: " + windows_path(archive), out)
        self.assertEqual(["vol.z01", "vol.zip"], sorted(n for n in os.listdir(self.dir) if n.startswith("vol")))
        self.assertEqual(FLOPPY, os.path.getsize(archive))
        check = subprocess.run(["7z", "t", self.renamed_set([archive, self.path("vol.z01")])], capture_output=True,
                               text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        # The expand job finds the last volume by the numbered names.
        self.expand(archive, "D:BIG")
        self.expect_expanded(files)

    def test_an_info_zip_split_set_expands_byte_exact(self):
        files = self.big_files()
        subprocess.run(["zip", "-q", "-s", "512k", "-r", self.path("iz.zip"), "big"], cwd=self.path("src"), check=True)
        self.assertTrue(os.path.exists(self.path("iz.z03")))
        self.expand(self.path("iz.zip"), "D:BIG")
        self.expect_expanded(files)

    def test_a_self_extracting_archive_stays_one_when_added_to(self):
        write(self.path("src", "first.txt"), b"first\r\n" * 500)
        write(self.path("src", "second.bin"), random.Random(2).randbytes(40000))
        out = self.compress(self.path("s.zip"), "first.txt", "--sfx")
        exe = self.path("s.exe")
        self.assertIn("WHERE: " + windows_path(exe), out)
        # The page now holds the .exe: the next job adds to it and keeps the
        # stub in front, without joining a second one.
        out = self.compress(exe, "second.bin", "--sfx")
        self.assertNotIn("EXCEPTION", out)
        self.assertIn("WHERE: " + windows_path(exe), out)
        self.assertEqual(read(STUB), read(exe)[:os.path.getsize(STUB)])
        check = subprocess.run(["unzip", "-t", exe], capture_output=True, text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        self.assertNotIn("extra bytes", check.stdout + check.stderr)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(["first.txt", "second.bin"], sorted(z.namelist()))

        run = self.path("run")
        os.makedirs(run)
        shutil.copy(exe, run)
        done = subprocess.run([EMULATOR, os.path.join(run, "s.exe")], capture_output=True, text=True, timeout=120)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertEqual(read(self.path("src", "first.txt")), read(os.path.join(run, "first.txt")))
        self.assertEqual(read(self.path("src", "second.bin")), read(os.path.join(run, "second.bin")))


if __name__ == "__main__":
    unittest.main()
