"""Round trips of our stand-in compressor and precompressor under Wine.

Both must give back every byte, refuse what they did not write (and then
write nothing), and the compressor must report its byte counts to the window
handle on its command line.
"""
import os
import random
import shutil
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs  # noqa: E402

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(args, cwd=None):
    return subprocess.run([EMULATOR] + args, cwd=cwd, capture_output=True, text=True, timeout=120)


def samples():
    rng = random.Random(7)
    return {
        "empty": b"",
        "one": b"x",
        "runs": b"a" * 1000 + b"bc" + b"\0" * 131 + b"d" * 130 + b"e" * 3 + b"ff",
        "random": bytes(rng.getrandbits(8) for _ in range(200_000)),
        "text": b"The quick brown fox jumps over the lazy dog.\r\n" * 3000,
    }



@needs(BINARY_DIR and EMULATOR, "needs the win64 build and its Wine wrapper")
class StandinTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kq-standins-")
        self.jrkq = os.path.join(BINARY_DIR, "bin", "jrkq.exe")
        self.precomp = os.path.join(BINARY_DIR, "bin", "precomp.exe")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def jrkq_run(self, command, source, target):
        return run([self.jrkq, command, "4096", win_path(source), win_path(target), "0"])

    def test_compressor_round_trip(self):
        for name, data in samples().items():
            with self.subTest(name):
                source = self.write(name, data)
                packed = source + ".kq"
                packing = self.jrkq_run("c", source, packed)
                self.assertEqual(packing.returncode, 0, packing.stderr)
                restored = os.path.join(self.dir, name + ".back")
                unpacking = self.jrkq_run("e", packed, restored)
                self.assertEqual(unpacking.returncode, 0, unpacking.stderr)
                self.assertEqual(self.read(restored), data)

    def test_precompressor_round_trip_in_working_folder(self):
        sub = os.path.join(self.dir, "sub")
        os.mkdir(sub)
        for name, data in samples().items():
            with self.subTest(name):
                member = "-" + name + ".pdf"  # a name that looks like an option
                with open(os.path.join(sub, member), "wb") as f:
                    f.write(data)
                result = run([self.precomp, '-o%s.pcf' % member, ".\\" + member], cwd=sub)
                self.assertEqual(result.returncode, 0, result.stderr)
                os.remove(os.path.join(sub, member))
                result = run([self.precomp, "-d", '-o%s' % member, ".\\%s.pcf" % member], cwd=sub)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(os.path.join(sub, member)), data)

    def test_foreign_input_is_refused_and_nothing_written(self):
        data = samples()["text"]
        source = self.write("t.txt", data)
        self.assertEqual(self.jrkq_run("c", source, source + ".kq").returncode, 0)
        packed = self.read(source + ".kq")
        self.assertEqual(run([self.precomp, '-ot.txt.pcf', ".\\t.txt"], cwd=self.dir).returncode, 0)
        corrupt = bytearray(packed)
        corrupt[len(corrupt) // 2] ^= 0x55
        cases = {
            "plain text": data,
            "empty": b"",
            "short header": packed[:10],
            "truncated": packed[:-5],
            "trailing bytes": packed + b"\0",
            "flipped byte": bytes(corrupt),
            "precompressor's": self.read(os.path.join(self.dir, "t.txt.pcf")),
        }
        for name, content in cases.items():
            with self.subTest(name):
                foreign = self.write("foreign.kq", content)
                target = os.path.join(self.dir, "foreign")
                self.assertEqual(self.jrkq_run("e", foreign, target).returncode, 1)
                self.assertFalse(os.path.exists(target))
        foreign = self.write("foreign.pcf", packed)
        self.assertEqual(run([self.precomp, "-d", '-oforeign', ".\\foreign.pcf"], cwd=self.dir).returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "foreign")))

    def test_command_lines_other_than_the_programs_are_refused(self):
        source = self.write("a.txt", b"abc")
        for args in (["x", "4096", win_path(source), win_path(source + ".kq"), "0"],
                     ["c", "4096", win_path(source), win_path(source + ".kq")],
                     ["c", "4096", win_path(source), win_path(source + ".kq"), "12ab"]):
            with self.subTest(args):
                self.assertEqual(run([self.jrkq] + args).returncode, 2)
        self.assertEqual(run([self.precomp, "a.txt"], cwd=self.dir).returncode, 2)
        self.assertFalse(os.path.exists(source + ".kq"))

    def test_compressor_reports_running_counts_to_the_window(self):
        drive = os.path.join(BINARY_DIR, "tests", "kqdrive.exe")
        data = samples()["random"] + samples()["text"]
        source = self.write("big.mp3", data)
        packed = source + ".kq"
        restored = os.path.join(self.dir, "big.back")
        line = '"%s" c 4096 "%s" "%s"' % (win_path(self.jrkq), win_path(source), win_path(packed))
        out = run([drive, "progress", line]).stdout.split()
        self.assertEqual(out[0], "COUNTS", out)
        self.assertEqual([int(x) for x in out[1:5]], [len(data), os.path.getsize(packed), 0, 0])
        line = '"%s" e 4096 "%s" "%s"' % (win_path(self.jrkq), win_path(packed), win_path(restored))
        out = run([drive, "progress", line]).stdout.split()
        self.assertEqual([int(x) for x in out[1:5]], [0, 0, os.path.getsize(packed), len(data)])
        self.assertEqual(self.read(restored), data)


if __name__ == "__main__":
    unittest.main()
