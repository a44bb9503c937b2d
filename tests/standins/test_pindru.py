"""The stand-in self-extractor stub under Wine: joined in front of an archive
that Info-ZIP made (offsets moved as the engine's joiner moves them), it
extracts every file byte-exact into its own folder and refuses names that
would leave it."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")


def join(stub, archive):
    end = archive.rindex(b"PK\x05\x06")
    directory = struct.unpack("<I", archive[end + 16:end + 20])[0]
    out = bytearray(stub + archive[:directory])
    pos = directory
    while pos < end:
        n, x, c = struct.unpack("<HHH", archive[pos + 28:pos + 34])
        record = bytearray(archive[pos:pos + 46 + n + x + c])
        offset = struct.unpack("<I", record[42:46])[0] + len(stub)
        record[42:46] = struct.pack("<I", offset)
        out += record
        pos += len(record)
    tail = bytearray(archive[end:])
    tail[16:20] = struct.pack("<I", directory + len(stub))
    return bytes(out + tail)


@unittest.skipUnless(BINARY_DIR and EMULATOR, "needs the win64 build and its Wine wrapper")
class PindruTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kq-pindru-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(BINARY_DIR, "bin", "pindru.exe"), "rb") as f:
            self.stub = f.read()

    def run_sfx(self, entries):
        zpath = os.path.join(self.dir, "in.zip")
        with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in entries.items():
                z.writestr(name, data)
        run = os.path.join(self.dir, "run")
        os.makedirs(run, exist_ok=True)
        exe = os.path.join(run, "out.exe")
        with open(zpath, "rb") as f, open(exe, "wb") as out:
            out.write(join(self.stub, f.read()))
        done = subprocess.run([EMULATOR, exe], capture_output=True, text=True, timeout=120)
        return run, done

    def test_extracts_byte_exact_into_its_folder(self):
        entries = {"a.bin": os.urandom(70000), "sub/b.txt": b"hello\r\n" * 100, "empty.dat": b""}
        run, done = self.run_sfx(entries)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        for name, data in entries.items():
            with open(os.path.join(run, *name.split("/")), "rb") as f:
                self.assertEqual(data, f.read(), name)

    def test_a_name_leaving_the_folder_is_refused(self):
        run, done = self.run_sfx({"../escaped.txt": b"x", "ok.txt": b"y"})
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escaped.txt")))
        self.assertTrue(os.path.exists(os.path.join(run, "ok.txt")))

    def test_the_bare_stub_has_nothing_to_extract(self):
        done = subprocess.run([EMULATOR, os.path.join(BINARY_DIR, "bin", "pindru.exe")], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(3, done.returncode)


if __name__ == "__main__":
    unittest.main()
