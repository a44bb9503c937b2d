"""The stand-in self-extractor stub under Wine, end to end: the ZIP Compress
job (the ZIP jobs' test program run with --drive, copied next to the real
pindru.exe) makes a self-extracting archive with the engine's joiner; Info-ZIP,
Python's zipfile and 7-Zip accept it, and run under Wine it extracts every
file byte-exact into its own folder and refuses names that would leave it."""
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
STUB = os.path.join(BINARY_DIR, "bin", "pindru.exe")
DRIVER = os.path.join(BINARY_DIR, "tests", "ZipJobs_test.exe")


@needs(EMULATOR and os.path.exists(STUB) and os.path.exists(DRIVER), "needs the win64 build and its Wine wrapper")
@needs(shutil.which("unzip") and shutil.which("7z"), "needs Info-ZIP unzip and 7z")
class PindruTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = scratch_folder(BINARY_DIR, "kq-pindru-")
        cls.program = zip_jobs_beside_stub(BINARY_DIR, os.path.join(cls.root, "prog"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.root)

    def compress_sfx(self, archive, *names):
        """Runs the ZIP Compress job on the files of src with "Create SFX
        archive" on; returns the .exe it made."""
        done = subprocess.run([EMULATOR, self.program, "--drive", "compress", windows_path(os.path.join(self.dir, "src")),
                               windows_path(archive), "-", *names, "--sfx"], capture_output=True, text=True, timeout=240)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertNotIn("EXCEPTION", done.stdout)
        exe = os.path.splitext(archive)[0] + ".exe"
        self.assertIn("WHERE: " + windows_path(exe), done.stdout)
        return exe

    def run_sfx(self, exe):
        """Runs a copy of the self-extracting archive alone in a folder."""
        run = os.path.join(self.dir, "run")
        os.makedirs(run)
        copy = os.path.join(run, os.path.basename(exe))
        shutil.copy(exe, copy)
        return run, subprocess.run([EMULATOR, copy], capture_output=True, text=True, timeout=120)

    def test_made_by_the_job_passes_the_peers_and_extracts_byte_exact(self):
        rng = random.Random(3)
        entries = {"a.bin": bytes(rng.getrandbits(8) for _ in range(70000)), "sub/b.txt": b"hello\r\n" * 100,
                   "sub/deep/empty.dat": b""}
        for name, data in entries.items():
            write(os.path.join(self.dir, "src", *name.split("/")), data)
        os.makedirs(os.path.join(self.dir, "out"))
        exe = self.compress_sfx(os.path.join(self.dir, "out", "s.zip"), "a.bin", "sub")
        self.assertEqual(read(STUB), read(exe)[:os.path.getsize(STUB)], "the stub comes first, unchanged")

        check = subprocess.run(["unzip", "-t", exe], capture_output=True, text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)
        self.assertNotIn("extra bytes", check.stdout + check.stderr)
        with zipfile.ZipFile(exe) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(entries), sorted(n for n in z.namelist() if not n.endswith("/")))
        check = subprocess.run(["7z", "t", exe], capture_output=True, text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)

        run, done = self.run_sfx(exe)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        for name, data in entries.items():
            self.assertEqual(data, read(os.path.join(run, *name.split("/"))), name)

    def test_a_name_leaving_the_folder_is_refused(self):
        # An archive with such a name, made elsewhere, that the job adds to.
        archive = os.path.join(self.dir, "out", "u.zip")
        os.makedirs(os.path.dirname(archive))
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("../escaped.txt", b"x")
            z.writestr("ok.txt", b"y")
        write(os.path.join(self.dir, "src", "added.txt"), b"added by the job")
        exe = self.compress_sfx(archive, "added.txt")
        run, done = self.run_sfx(exe)
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escaped.txt")))
        self.assertEqual(b"y", read(os.path.join(run, "ok.txt")))
        self.assertEqual(b"added by the job", read(os.path.join(run, "added.txt")))

    def test_the_bare_stub_has_nothing_to_extract(self):
        done = subprocess.run([EMULATOR, STUB], capture_output=True, text=True, timeout=120)
        self.assertEqual(3, done.returncode)


if __name__ == "__main__":
    unittest.main()
