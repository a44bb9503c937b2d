"""Spanned ZIP sets on a removable drive under Wine.

The test declares a floppy drive R: in its Wine session's prefix on the host
(the dosdevices link and the "floppy" type in HKLM\\Software\\Wine\\Drives).
Wine's mount manager reads drive types only when it starts, and the
prefix's server is kept alive between tests, so the helper floppyset.exe
also tells the running mount manager the same, and swaps "disks" (host
folders, small tmpfs mounts where the host allows, so that the free space is
a floppy's) by pointing R: at another folder.  Wine keeps a drive's label in
the file .windows-label in its root, which is where the labels are checked.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs, read_file as read, scratch_folder, windows_path, wine_prefix, write_file as write  # noqa: E402,E501

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
HELPER = os.path.join(BINARY_DIR, "tests", "floppyset.exe")
PREFIX = wine_prefix()
LETTER = "r:"
DISK_KIB = 64          # the room of each small disk
CHOSEN = 1457664       # the volume size chosen, above a disk's room
BLANK_LABEL = b"BLANK\n"


def wine(*args, timeout=120):
    return subprocess.run([EMULATOR, *args], capture_output=True, text=True, timeout=timeout)


def can_mount_tmpfs(folder):
    probe = os.path.join(folder, "probe")
    os.makedirs(probe)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", probe], capture_output=True)
    if done.returncode == 0:
        subprocess.run(["umount", probe])
    os.rmdir(probe)
    return done.returncode == 0


@needs(EMULATOR and os.path.exists(HELPER), "needs the win64 build")
class FloppySetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = scratch_folder(BINARY_DIR, "floppy-")
        cls.small_disks = can_mount_tmpfs(cls.root)
        # The drive on the host side: a link in dosdevices and its type.
        wine(HELPER)  # makes the prefix when the build has none yet
        cls.parked = os.path.join(cls.root, "empty-drive")
        os.makedirs(cls.parked)
        link = os.path.join(PREFIX, "dosdevices", LETTER)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(cls.parked, link)
        done = wine("reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", LETTER, "/d", "floppy", "/f")
        assert done.returncode == 0, done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        wine(HELPER, "remove", LETTER)
        wine("reg", "delete", "HKLM\\Software\\Wine\\Drives", "/v", LETTER, "/f")
        link = os.path.join(PREFIX, "dosdevices", LETTER)
        if os.path.islink(link):
            os.remove(link)
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=self.root)
        self.mounts = []
        self.addCleanup(self.unmount)

    def unmount(self):
        for m in self.mounts:
            if subprocess.run(["umount", m], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", m], capture_output=True)

    def disks(self, count, kib=DISK_KIB):
        """Formatted floppies: empty but for a label, each of kib KiB where
        the host allows small mounts."""
        made = []
        for n in range(1, count + 1):
            disk = os.path.join(self.folder, "disk%d" % n)
            os.makedirs(disk)
            if self.small_disks:
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kib, "tmpfs", disk], check=True)
                self.mounts.append(disk)
            write(os.path.join(disk, ".windows-label"), BLANK_LABEL)
            made.append(disk)
        return made

    def sources(self):
        rng = random.Random(14)
        files = {
            "a.bin": bytes(rng.getrandbits(8) for _ in range(90000)),
            "b.txt": b"".join(b"line %d of the floppy text\r\n" % i for i in range(2500)),
            "c.bin": bytes(rng.getrandbits(8) for _ in range(60000)),
            "e.dat": b"",
        }
        src = os.path.join(self.folder, "src")
        os.makedirs(src)
        for name, data in files.items():
            write(os.path.join(src, name), data)
        return src, files

    def run_helper(self, *args, answered=False):
        helper = [windows_path(HELPER)] if answered else [HELPER]
        command = [HELPER, "answer", "--disks=" + ";".join(self.disk_list)] if answered else []
        done = wine(*command, *helper, *args, "--disks=" + ";".join(self.disk_list),
                    *(["--no-events", "--once"] if answered else []))
        lines = done.stdout.splitlines()
        return done.returncode, lines

    def write_set(self, disks, answered=False):
        src, files = self.sources()
        self.disk_list = disks
        code, lines = self.run_helper("write", "R:\\set.zip", str(CHOSEN), windows_path(src), *files,
                                      answered=answered)
        self.assertEqual(0, code, lines)
        self.assertIn("SAVED spanned=1", lines)
        return files, lines

    def read_set(self, disks, files, answered=False):
        out = os.path.join(self.folder, "out-%d" % len(os.listdir(self.folder)))
        os.makedirs(out)
        self.disk_list = disks
        code, lines = self.run_helper("read", "R:\\set.zip", windows_path(out), answered=answered)
        self.assertEqual(0, code, lines)
        self.assertIn("EXTRACTED", lines)
        for name, data in files.items():
            self.assertEqual(data, read(os.path.join(out, name)), name)
        return lines

    def check_volumes(self, used):
        """The labels follow the disks of the set; every volume but the last
        has the one size planned; 7-Zip tests the set."""
        sizes = [os.path.getsize(os.path.join(d, "set.zip")) for d in used]
        for n, disk in enumerate(used, 1):
            self.assertEqual(b"PKBACK# %03d" % n, read(os.path.join(disk, ".windows-label")).strip(), disk)
        self.assertEqual(1, len(set(sizes[:-1])), sizes)
        if self.small_disks:
            # The first disk's room, less than the chosen size.
            self.assertEqual((DISK_KIB - 4) * 1024, sizes[0])
        joined = os.path.join(self.folder, "renamed")
        os.makedirs(joined)
        for n, disk in enumerate(used, 1):
            name = "x.zip" if n == len(used) else "x.z%02d" % n
            shutil.copy(os.path.join(disk, "set.zip"), os.path.join(joined, name))
        check = subprocess.run(["7z", "t", os.path.join(joined, "x.zip")], capture_output=True, text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)

    def test_with_events_the_disks_are_asked_for_labelled_and_read_back(self):
        disks = self.disks(6)
        # The second disk offered has too little room for a volume: it is
        # refused, left unlabelled, and the next one is asked for.
        write(os.path.join(disks[1], "filler"), b"x" * (32 * 1024 if self.small_disks else 1))
        files, lines = self.write_set(disks)
        used = [d for d in disks if os.path.exists(os.path.join(d, "set.zip"))]
        self.assertGreaterEqual(len(used), 3, lines)
        if self.small_disks:
            self.assertNotIn(disks[1], used)
            self.assertEqual(BLANK_LABEL, read(os.path.join(disks[1], ".windows-label")))
        self.assertEqual(len(disks[:disks.index(used[-1])]), lines.count("EVENT blank"), lines)
        self.check_volumes(used)

        lines = self.read_set(used, files)
        self.assertIn("EVENT last", lines)
        asked = {int(line.split()[2]) for line in lines if line.startswith("EVENT nth ")}
        self.assertEqual(set(range(1, len(used) + 1)), asked, lines)

    def test_without_events_the_default_boxes_are_answered(self):
        disks = self.disks(4)
        files, lines = self.write_set(disks, answered=True)
        used = [d for d in disks if os.path.exists(os.path.join(d, "set.zip"))]
        self.assertGreaterEqual(len(used), 3, lines)
        self.assertEqual(["BOX: Insert a blank floppy disk"] * (len(used) - 1), [l for l in lines if l.startswith("BOX")])
        self.check_volumes(used)

        # Loaded from the first disk: the last one is asked for, then the
        # entries' disks from the first on.
        lines = self.read_set(used, files, answered=True)
        boxes = [l for l in lines if l.startswith("BOX")]
        self.assertEqual("BOX: Insert the last disk in the spanned disk set", boxes[0], boxes)
        self.assertEqual(["BOX: Insert disk number %d of the spanned disk set" % n for n in range(1, len(used) + 1)],
                         boxes[1:])

    def test_a_full_disk_fails_before_anything_is_written(self):
        if not self.small_disks:
            self.skipTest("the host allows no small mounts") if os.environ.get("CI") != "true" else \
                self.fail("the host allows no small mounts (required in CI)")
        disks = self.disks(2, kib=16)
        os.remove(os.path.join(disks[0], ".windows-label"))
        with open(os.path.join(disks[0], "filler"), "wb") as f:
            try:
                f.write(b"x" * (16 * 1024))
                f.flush()
            except OSError:
                pass
        src, files = self.sources()
        self.disk_list = disks
        code, lines = self.run_helper("write", "R:\\set.zip", str(CHOSEN), windows_path(src), *files)
        self.assertEqual(1, code, lines)
        self.assertTrue(any(l.startswith("ERROR 21 ") for l in lines), lines)
        self.assertNotIn("EVENT blank", lines)
        self.assertEqual(0, os.path.getsize(os.path.join(disks[0], "set.zip")))


if __name__ == "__main__":
    unittest.main()
