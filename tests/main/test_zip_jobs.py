"""The ZIP Compress and ZIP Expand jobs driven through the main window.

The driver (the ZIP jobs' test program run with --drive) builds the main
window under Wine, chooses source and target on the page as a user does,
presses Start and answers the dialogs; this script makes the fixtures and
checks what the jobs wrote with Info-ZIP's unzip and Python's zipfile.
"""
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
DRIVER = os.path.join(BINARY_DIR, "tests", "ZipJobs_test.exe")
STUB = os.path.join(BINARY_DIR, "bin", "jrkq.exe")  # any Windows program stands in for the stub
CI = os.environ.get("CI") == "true"


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Run:
    def __init__(self, out):
        self.out = out
        self.boxes = [line[5:] for line in out.splitlines() if line.startswith("BOX: ")]
        self.values = dict(line.split(": ", 1) for line in out.splitlines()
                           if ": " in line and not line.startswith("BOX: "))


@unittest.skipUnless(EMULATOR and os.path.exists(DRIVER) or CI, "needs the win64 build")
class ZipJobsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("unzip",):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + " is missing") if not CI else AssertionError(tool + " is missing")

    def setUp(self):
        scratch = os.path.join(BINARY_DIR, "scratch")
        self.folder = tempfile.mkdtemp(prefix="zipjobs-", dir=scratch if os.path.isdir(scratch) else None)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def drive(self, *args, program=DRIVER):
        result = subprocess.run([EMULATOR, program, "--drive", *args], capture_output=True, text=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("EXCEPTION", result.stdout)
        run = Run(result.stdout)
        self.assertEqual(run.values.get("LOCKED"), "0", "the window stays locked")
        return run

    def source_tree(self):
        """A folder with files at the top and in nested folders, one name twice."""
        rng = random.Random(11)
        files = {
            "a.txt": b"top level a\r\n" * 40,
            "other.txt": b"not selected\r\n",
            "sub/a.txt": b"a of sub\r\n" * 30,
            "sub/b.bin": bytes(rng.getrandbits(8) for _ in range(20000)),
            "sub/deep/c.txt": b"deep down\r\n" * 50,
            "sub/Mixed Case.TXT": b"Mixed\r\n" * 20,
        }
        for name, data in files.items():
            write(self.path("src", name), data)
        return files

    def compress(self, archive, panel, *names, options=(), program=DRIVER):
        return self.drive("compress", windows_path(self.path("src")), windows_path(archive), panel or "-", *names,
                          *options, program=program)

    # ---------------------------------------------------------------- ZIP Compress

    def test_compress_folder_and_file_with_panel_prefix(self):
        files = self.source_tree()
        archive = self.path("out", "new.zip")
        os.makedirs(self.path("out"))
        run = self.compress(archive, "pre/", "sub", "a.txt")
        self.assertEqual(run.boxes, ["Information: ZIP Compression complete."])
        expected = {"pre/" + n: d for n, d in files.items() if n.startswith("sub/") or n == "a.txt"}
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), sorted(expected))
            for name, data in expected.items():
                self.assertEqual(z.read(name), data, name)
        check = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)

        # A single file adds only itself, not its namesakes in subfolders.
        single = self.path("out", "single.zip")
        self.compress(single, "", "a.txt")
        with zipfile.ZipFile(single) as z:
            self.assertEqual(z.namelist(), ["a.txt"])

    def test_compress_with_password_from_the_dialog(self):
        files = {"secret/one.txt": b"first secret line\r\n" * 60, "secret/in/two.txt": b"second\r\n" * 80}
        for name, data in files.items():
            write(self.path("src", name), data)
        archive = self.path("pw.zip")
        self.compress(archive, "", "secret", options=["--password=Se cret!"])
        with zipfile.ZipFile(archive) as z:
            self.assertTrue(all(i.flag_bits & 1 for i in z.infolist()), "entries are encrypted")
        target = self.path("x")
        result = subprocess.run(["unzip", "-P", "Se cret!", "-d", target, archive], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name, data in files.items():
            self.assertEqual(read(os.path.join(target, name)), data, name)
        wrong = subprocess.run(["unzip", "-P", "wrong", "-t", archive], capture_output=True, text=True)
        self.assertNotEqual(wrong.returncode, 0)

    def test_compress_with_volume_size_saves_once_at_the_end(self):
        rng = random.Random(5)
        write(self.path("src", "big", "one.bin"), bytes(rng.getrandbits(8) for _ in range(1000000)))
        write(self.path("src", "big", "two.bin"), bytes(rng.getrandbits(8) for _ in range(1000000)))
        archive = self.path("vol.zip")
        run = self.compress(archive, "", "big", options=["--volume=1"])
        self.assertEqual(run.boxes, ["Information: ZIP Compression complete."])
        self.assertEqual(run.values["SAVES"], "1")
        volumes = sorted(n for n in os.listdir(self.folder) if n.startswith("vol."))
        self.assertIn("vol.z01", volumes)
        sizes = [os.path.getsize(self.path(n)) for n in volumes]
        self.assertTrue(all(s <= 1457664 for s in sizes), sizes)
        self.assertGreater(sum(sizes), 2000000)

        # Without a volume size the job writes the archive once too.
        run = self.compress(self.path("each.zip"), "", "big")
        self.assertEqual(run.values["SAVES"], "1")

    def test_compress_of_hundreds_of_files_writes_the_archive_once(self):
        files = {"many/f%03d.txt" % i: (b"file %d\r\n" % i) * (i % 7 + 1) for i in range(300)}
        files["many/inner/last.txt"] = b"last\r\n"
        for name, data in files.items():
            write(self.path("src", name), data)
        # Into an archive that holds an entry already: it is kept as it was.
        archive = self.path("many.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("old.txt", b"old entry\n")
        run = self.compress(archive, "", "many")
        self.assertEqual(run.boxes, ["Information: ZIP Compression complete."])
        self.assertEqual(run.values["SAVES"], "1")
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), sorted(["old.txt", *files]))
            self.assertEqual(z.read("old.txt"), b"old entry\n")
            for name, data in files.items():
                self.assertEqual(z.read(name), data, name)
        check = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)

    def test_self_extracting_output_and_existing_exe(self):
        files = self.source_tree()
        program = self.path("prog", "ZipJobs_test.exe")
        os.makedirs(self.path("prog"))
        shutil.copy(DRIVER, program)
        shutil.copy(STUB, self.path("prog", "pindru.exe"))
        archive = self.path("s.zip")
        run = self.compress(archive, "", "sub", options=["--sfx"], program=program)
        self.assertEqual(run.values["WHERE"], windows_path(self.path("s.exe")))
        self.assertEqual(read(self.path("s.exe"))[:2], b"MZ")
        with zipfile.ZipFile(self.path("s.exe")) as z:
            self.assertEqual(sorted(z.namelist()), sorted(n for n in files if n.startswith("sub/")))
            self.assertEqual(z.read("sub/b.bin"), files["sub/b.bin"])
        check = subprocess.run(["unzip", "-t", self.path("s.exe")], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertTrue(os.path.exists(archive), "the ZIP file stays next to the program")

        # An unrelated program of the target's name is kept when the user says No.
        write(self.path("t.exe"), b"MZ unrelated program")
        run = self.compress(self.path("t.zip"), "", "a.txt", options=["--sfx", "--confirm=cancel"], program=program)
        self.assertTrue(any("t.exe already exists" in b for b in run.boxes), run.boxes)
        self.assertEqual(read(self.path("t.exe")), b"MZ unrelated program")
        self.assertEqual(run.values["WHERE"], windows_path(self.path("t.zip")))
        # ... and replaced when the user says Yes.
        run = self.compress(self.path("t.zip"), "", "a.txt", options=["--sfx"], program=program)
        with zipfile.ZipFile(self.path("t.exe")) as z:
            self.assertEqual(z.namelist(), ["a.txt"])

    # ---------------------------------------------------------------- ZIP Expand

    def expand(self, archive, panel, *rows, options=()):
        os.makedirs(self.path("dest"), exist_ok=True)
        return self.drive("expand", windows_path(archive), windows_path(self.path("dest")), panel or "-", *rows,
                          *options)

    def python_archive(self, name, entries):
        """entries: (name, data or None for a folder entry, date_time, method)."""
        archive = self.path(name)
        with zipfile.ZipFile(archive, "w") as z:
            for entry, data, stamp, method in entries:
                info = zipfile.ZipInfo(entry, stamp)
                info.compress_type = method
                info.external_attr = (0o40755 << 16 | 0x10) if data is None else 0o644 << 16
                z.writestr(info, b"" if data is None else data)
        return archive

    def assert_time(self, path, stamp):
        expected = time.mktime(stamp + (0, 0, -1))
        self.assertLessEqual(abs(os.path.getmtime(path) - expected), 2, path)

    def test_expand_folder_row_and_file_rows_with_times(self):
        stamp1, stamp2 = (2019, 5, 17, 13, 45, 30), (2001, 1, 2, 3, 4, 6)
        entries = [
            ("docs/", None, stamp1, zipfile.ZIP_STORED),
            ("docs/Report.txt", b"report\r\n" * 100, stamp1, zipfile.ZIP_DEFLATED),
            ("docs/sub/deep.bin", bytes(range(256)) * 20, stamp2, zipfile.ZIP_DEFLATED),
            ("top.txt", b"top file", stamp2, zipfile.ZIP_STORED),
            ("other.txt", b"not chosen", stamp2, zipfile.ZIP_STORED),
        ]
        archive = self.python_archive("py.zip", entries)
        run = self.expand(archive, "", "D:DOCS", "F:top.txt")
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertEqual(run.values["SELECTED"], "0")
        for name, data, stamp, _ in entries[1:4]:
            path = self.path("dest", *name.split("/"))
            self.assertEqual(read(path), data, name)
            self.assert_time(path, stamp)
        self.assertFalse(os.path.exists(self.path("dest", "other.txt")))

        # A folder row below the root: its entries land below the destination
        # with their paths below the folder the list shows.
        shutil.rmtree(self.path("dest"))
        self.expand(archive, "docs/", "D:SUB")
        self.assertEqual(read(self.path("dest", "sub", "deep.bin")), entries[2][1])
        self.assertFalse(os.path.exists(self.path("dest", "docs")))

    def test_expand_of_an_info_zip_archive_with_a_password(self):
        write(self.path("plain", "dir", "secret.txt"), b"classified\r\n" * 30)
        archive = self.path("enc.zip")
        subprocess.run(["zip", "-q", "-r", "-P", "pass word", archive, "dir"], cwd=self.path("plain"), check=True)
        run = self.expand(archive, "", "D:DIR", options=["--need-password=pass word"])
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertEqual(read(self.path("dest", "dir", "secret.txt")), b"classified\r\n" * 30)

    def test_damaged_and_unsafe_entries_are_named_in_the_message(self):
        stamp = (2020, 2, 2, 2, 2, 2)
        entries = [
            ("good.txt", b"good data\r\n", stamp, zipfile.ZIP_STORED),
            ("bad.txt", b"this entry will be damaged", stamp, zipfile.ZIP_STORED),
            ("../escape.txt", b"outside", stamp, zipfile.ZIP_STORED),
        ]
        archive = self.python_archive("bad.zip", entries)
        data = bytearray(read(archive))
        at = data.find(b"this entry will be damaged")
        data[at] ^= 0x20
        write(archive, bytes(data))
        run = self.expand(archive, "", "F:good.txt", "F:bad.txt", "F:../escape.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        box = run.boxes[0]
        self.assertTrue(box.startswith("Warning: ZIP Expansion complete."), box)
        self.assertIn("2 entries failed", box)
        self.assertIn("bad.txt", box)
        self.assertIn("../escape.txt", box)
        self.assertNotIn("good.txt", box)
        self.assertEqual(read(self.path("dest", "good.txt")), b"good data\r\n")
        self.assertFalse(os.path.exists(self.path("escape.txt")))

    def test_a_cut_tar_entry_says_what_is_wrong(self):
        # The first volume of a set GNU tar wrote: the second entry goes on
        # in a volume that is not there.
        source = self.path("src")
        os.makedirs(source, exist_ok=True)
        write(os.path.join(source, "one.txt"), b"one\n")
        write(os.path.join(source, "cut.bin"), bytes(range(256)) * 80)
        archive = self.path("first.tar")
        rest = [archive + ".2", archive + ".3"]
        subprocess.run(["tar", "--format=gnu", "-c", "-M", "-L", "10", "-f", archive, "-f", rest[0], "-f", rest[1],
                        "-C", source, "one.txt", "cut.bin"], check=True)
        for volume in rest:
            if os.path.exists(volume):
                os.remove(volume)
        run = self.expand(archive, "", "F:one.txt", "F:cut.bin")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("cut.bin (cut.bin is cut short: the archive ends", run.boxes[0])
        self.assertEqual(read(self.path("dest", "one.txt")), b"one\n")
        self.assertFalse(os.path.exists(self.path("dest", "cut.bin")))

    def test_a_tar_of_many_small_files_expands_as_gnu_tar_extracts_it(self):
        # All of them are on the disk, with the times the archive holds
        # (odd seconds, 1970, 1975 and 2100 among them), when the job says
        # it is complete, and the folders with theirs; a file of the user's
        # and an earlier entry of the same name are asked about and
        # replaced.
        source = self.path("src")
        special = {0: 0, 1: 160102923, 2: 4102444845}
        for i in range(300):
            name = os.path.join(source, "small", "abc"[i % 3], "f%03d.txt" % i)
            write(name, bytes((i + k) & 0xFF for k in range(i * 53 % 4000)))
            seconds = special.get(i, 1200000001 + i * 7201)
            os.utime(name, (seconds, seconds))
        for folder, seconds in (("small/a", 1300000001), ("small/b", 1300000003), ("small/c", 1300000005),
                                ("small", 1300000007)):
            os.utime(os.path.join(source, folder), (seconds, seconds))
        write(self.path("later", "small", "a", "f000.txt"), b"the later version\n")
        os.utime(self.path("later", "small", "a", "f000.txt"), (1700000001, 1700000001))
        archive = self.path("small.tar")
        subprocess.run(["tar", "--format=gnu", "--sort=name", "-cf", archive, "-C", source, "small"], check=True)
        subprocess.run(["tar", "-rf", archive, "-C", self.path("later"), "small/a/f000.txt"], check=True)
        gnu = self.path("gnu")
        os.makedirs(gnu)
        subprocess.run(["tar", "-xf", archive, "-C", gnu], check=True)
        write(self.path("dest", "small", "b", "f001.txt"), b"mine")
        run = self.expand(archive, "", "D:small")
        self.assertEqual(run.boxes[-1], "Information: ZIP Expansion complete.", run.boxes)
        questions = sorted(box for box in run.boxes[:-1] if box.startswith("Confirmation: Overwrite "))
        self.assertEqual(len(questions), 2, run.boxes)
        self.assertIn("f000.txt?", questions[0])
        self.assertIn("f001.txt?", questions[1])
        for folder in "abc":
            names = sorted(os.listdir(os.path.join(gnu, "small", folder)))
            self.assertEqual(names, sorted(os.listdir(self.path("dest", "small", folder))))
            for name in names:
                theirs = os.path.join(gnu, "small", folder, name)
                ours = self.path("dest", "small", folder, name)
                self.assertEqual(read(theirs), read(ours), name)
                self.assertEqual(os.stat(theirs).st_mtime_ns, os.stat(ours).st_mtime_ns, name)
        self.assertEqual(os.stat(self.path("dest", "small", "a", "f003.txt")).st_mtime, 1200000001 + 3 * 7201)
        for i, seconds in special.items():
            ours = self.path("dest", "small", "abc"[i % 3], "f%03d.txt" % i)
            if i:
                self.assertEqual(os.stat(ours).st_mtime, seconds)
        # The later f000.txt changes small/a after its time was set, in
        # GNU tar's extraction too.
        for folder, seconds in (("small/b", 1300000003), ("small/c", 1300000005), ("small", 1300000007)):
            self.assertEqual(os.stat(os.path.join(gnu, folder)).st_mtime, seconds, folder)
            self.assertEqual(os.stat(self.path("dest", folder)).st_mtime, seconds, folder)

    def test_files_whose_names_end_in_a_dot_or_a_blank_are_named_when_added(self):
        # Made on the host, as another system or a share would: Windows
        # cannot open them by these names (nor the folder dotdir., which is
        # named itself).
        for name in ("odd/tail.", "odd/sp ", "odd/dotdir./f.txt", "odd/ok.txt"):
            write(self.path("src", name), name.encode())
        archive = self.path("out", "odd.zip")
        os.makedirs(self.path("out"))
        run = self.compress(archive, "", "odd")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        box = run.boxes[0]
        self.assertTrue(box.startswith("Warning: ZIP Compression complete."), box)
        self.assertIn("3 entries failed", box)
        for stored, part in (("odd/tail.", "tail."), ("odd/sp ", "sp "), ("odd/dotdir./", "dotdir.")):
            self.assertIn("%s ('%s' ends in a dot or a blank, which Windows drops" % (stored, part), box)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), ["odd/ok.txt"])
            self.assertEqual(z.read("odd/ok.txt"), b"odd/ok.txt")

    def test_nothing_is_written_through_a_link_in_the_target(self):
        # The user's target holds dir as a link to a folder beside it (made
        # on the host: Wine shows it as a reparse point and makes none).
        write(self.path("outside", "keep.txt"), b"kept\n")
        os.utime(self.path("outside"), (1400000000, 1400000000))
        stamp = (2020, 2, 2, 2, 2, 2)
        zip_archive = self.python_archive("linked.zip", [
            ("dir/", None, stamp, zipfile.ZIP_STORED), ("dir/f.txt", b"through\n", stamp, zipfile.ZIP_STORED),
            ("ok.txt", b"ok\n", stamp, zipfile.ZIP_STORED)])
        write(self.path("tree", "dir", "f.txt"), b"through\n")
        write(self.path("tree", "ok.txt"), b"ok\n")
        tar_archive = self.path("linked.tar")
        subprocess.run(["tar", "--format=gnu", "-cf", tar_archive, "-C", self.path("tree"), "dir", "ok.txt"],
                       check=True)
        for archive in (zip_archive, tar_archive):
            with self.subTest(archive=os.path.basename(archive)):
                shutil.rmtree(self.path("dest"), ignore_errors=True)
                os.makedirs(self.path("dest"))
                os.symlink(os.path.join("..", "outside"), self.path("dest", "dir"))
                run = self.expand(archive, "", "D:DIR", "F:ok.txt")
                self.assertEqual(len(run.boxes), 1, run.boxes)
                box = run.boxes[0]
                self.assertTrue(box.startswith("Warning: ZIP Expansion complete."), box)
                self.assertIn("2 entries failed", box)
                self.assertIn("dir/ ('dir' in the target folder is a link", box)
                self.assertIn("dir/f.txt ('dir' in the target folder is a link", box)
                self.assertTrue(os.path.islink(self.path("dest", "dir")))
                self.assertEqual(os.listdir(self.path("outside")), ["keep.txt"])
                self.assertEqual(os.stat(self.path("outside")).st_mtime, 1400000000)
                self.assertEqual(read(self.path("dest", "ok.txt")), b"ok\n")

    def test_tar_links_and_fifos_are_listed_and_named_as_not_made(self):
        # GNU tar's archive of a file, a symbolic link to it, a FIFO and a
        # hard link whose size field says 321 (GNU tar reads it as none).
        source = self.path("src", "kinds")
        write(os.path.join(source, "a.txt"), b"the file\n")
        os.symlink("a.txt", os.path.join(source, "link.txt"))
        os.mkfifo(os.path.join(source, "pipe"))
        write(os.path.join(source, "z.txt"), b"after them\n")
        archive = self.path("kinds.tar")
        subprocess.run(["tar", "--format=gnu", "--sort=name", "-cf", archive, "-C", self.path("src"), "kinds"],
                       check=True)
        run = self.expand(archive, "kinds/", "F:a.txt", "F:link.txt", "F:pipe", "F:z.txt", options=["--listed"])
        self.assertEqual(run.values["ZEROWS"], "a.txt|link.txt|pipe|z.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        box = run.boxes[0]
        self.assertTrue(box.startswith("Warning: ZIP Expansion complete."), box)
        self.assertIn("2 entries failed: / kinds/link.txt (kinds/link.txt is a symbolic link to a.txt, which this "
                      "program does not make) / kinds/pipe (kinds/pipe is a FIFO (a named pipe), which this program "
                      "does not make)", box)
        self.assertEqual(read(self.path("dest", "a.txt")), b"the file\n")
        self.assertEqual(read(self.path("dest", "z.txt")), b"after them\n")
        self.assertEqual(sorted(os.listdir(self.path("dest"))), ["a.txt", "z.txt"])
        # Info-ZIP's archive of the same link (zip -y): the ZIP side writes
        # it as a small file holding the link's target.
        shutil.rmtree(self.path("dest"))
        os.remove(os.path.join(source, "pipe"))
        zipped = self.path("kinds.zip")
        subprocess.run(["zip", "-q", "-y", zipped, "a.txt", "link.txt"], cwd=source, check=True)
        run = self.expand(zipped, "", "F:a.txt", "F:link.txt")
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertFalse(os.path.islink(self.path("dest", "link.txt")))
        self.assertEqual(read(self.path("dest", "link.txt")), b"a.txt")

    def test_folders_marked_only_by_the_dos_attribute_expand_as_folders(self):
        # As MS-DOS archivers wrote them: no '/' at the end of the name.
        archive = self.path("dos.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, attr, data in (("DIR", 0x10, b""), ("DIR/FILE.TXT", 0x20, b"inside\r\n"), ("EMPTY", 0x10, b"")):
                info = zipfile.ZipInfo(name, (1995, 6, 7, 8, 9, 10))
                info.create_system = 0
                info.external_attr = attr
                z.writestr(info, data)
        run = self.expand(archive, "", "D:DIR", "D:EMPTY", options=["--listed"])
        self.assertEqual(run.values["ZEROWS"], "DIR|EMPTY")
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertEqual(read(self.path("dest", "DIR", "FILE.TXT")), b"inside\r\n")
        self.assertTrue(os.path.isdir(self.path("dest", "EMPTY")))

    def test_overwrite_question_cancel_keeps_the_file(self):
        archive = self.python_archive("ow.zip", [("keep.txt", b"from the archive", (2020, 1, 1, 0, 0, 0),
                                                  zipfile.ZIP_STORED)])
        write(self.path("dest", "keep.txt"), b"mine")
        run = self.expand(archive, "", "F:keep.txt", options=["--confirm=cancel"])
        self.assertEqual(len(run.boxes), 2, run.boxes)
        self.assertTrue(run.boxes[0].startswith("Confirmation: Overwrite "), run.boxes)
        self.assertIn("keep.txt?", run.boxes[0])
        self.assertEqual(read(self.path("dest", "keep.txt")), b"mine")
        run = self.expand(archive, "", "F:keep.txt")
        self.assertEqual(read(self.path("dest", "keep.txt")), b"from the archive")

    def test_start_without_selection_says_so(self):
        archive = self.python_archive("none.zip", [("a.txt", b"a", (2020, 1, 1, 0, 0, 0), zipfile.ZIP_STORED)])
        before = read(archive)
        run = self.expand(archive, "")
        self.assertEqual(run.boxes, ["Information: No entries are selected to expand."])
        self.assertEqual(os.listdir(self.path("dest")) if os.path.isdir(self.path("dest")) else [], [])
        write(self.path("src", "a.txt"), b"a")
        run = self.compress(archive, "", "no such row")  # nothing selected in the shell list
        self.assertEqual(run.boxes, ["Information: No files are selected to compress."])
        self.assertEqual(read(archive), before)

    def test_where_in_a_missing_folder_leaves_both_pages_usable(self):
        missing = self.path("no such folder", "new.zip")
        # ZIP Compress: no archive can be made there, the job says so.
        write(self.path("src", "a.txt"), b"a")
        run = self.compress(missing, "", "a.txt")
        self.assertEqual(run.boxes, ["Warning: No archive to compress to. / Choose or name one with Where first."])
        self.assertEqual(run.values["WHERE"], windows_path(missing))
        # ZIP Expand: its job reopens the ZIP Compress page's archive at the
        # end; the failed reopen neither hides the outcome nor the path.
        archive = self.python_archive("x.zip", [("x.txt", b"x data", (2020, 1, 1, 0, 0, 0), zipfile.ZIP_STORED)])
        run = self.expand(archive, "", "F:x.txt", options=["--zc-where=" + windows_path(missing)])
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertEqual(read(self.path("dest", "x.txt")), b"x data")
        self.assertEqual((run.values["ZCWHERE"], run.values["ZCOPEN"]), (windows_path(missing), "0"))
        self.assertFalse(os.path.exists(self.path("no such folder")))


if __name__ == "__main__":
    unittest.main()
