"""Kestrum Compress and Kestrum Expand from end to end under Wine.

The main program runs with the real Windows archiver (7za.exe) configured in
the archiver sections of its settings file, our stand-in compressor and
precompressor beside it, and is driven from outside as a user would drive it:
the C or E command line fills the page, kqdrive presses Start, confirms the
archiver options dialog and answers the box that ends the job (or kills the
job while its archiver runs).  Python's zipfile and Info-ZIP check what the
jobs wrote; an archiver of the tests' own (testarc) fails on purpose.
"""
import configparser
import os
import random
import re
import shutil
import subprocess
import tempfile
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs, read_file, wine_prefix  # noqa: E402

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("KQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EMULATOR = os.environ.get("KQ_EMULATOR", "")
SEVEN_ZA = os.path.join(SOURCE_DIR, "tools", "node_modules", "7zip-bin", "win", "x64", "7za.exe")
PROGRAMS = ("Kestrum.exe", "jrkq.exe", "precomp.exe")
KQDRIVE = os.path.join(BINARY_DIR, "tests", "kqdrive.exe")
# The tests' own failing archiver (tests/standins/testarc.cpp), set up as
# "Other": "write CODE BYTES PATH" writes BYTES bytes into PATH (a folder gets
# them as a member) and ends with CODE; "hang BYTES PIDFILE PATH" writes and
# then waits until it is killed.
TESTARC = os.path.join(BINARY_DIR, "tests", "testarc.exe")
# What a job leaves beside its target while the archiver writes: the file
# the archiver writes and the record that names it, with one checked mark.
LITTER = re.compile(r"^~kq([0-9a-f]{16})\.(kqset|kqout\..+)$")

# Hand-written templates for 7za.exe as "Other": it is not run in the work
# folder then, so the folder comes from %temp_path; 7-Zip's "*.*" (what
# %files gives for "Other") would miss members without a point, hence "*".
OTHER_TEMPLATES = {
    "ExtractFiles": "x %archive -o%path_to_extract -y",
    "NormalCompression": 'a -tzip %archive "%temp_path\\*"',
    "MaxCompression": 'a -tzip -mx9 %archive "%temp_path\\*"',
}


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sample_members():
    rng = random.Random(11)

    def noise(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    return {
        "photo.jpg": b"\xff\xd8\xff\xe0\0\x10JFIF\0" + noise(30_000) + b"\xff\xd9",
        "song.mp3": b"ID3\x03\0\0\0\0\0\0" + noise(20_000),
        "doc.pdf": b"%PDF-1.4\n" + b"1 0 obj << /Type /Catalog >> endobj\n" * 200 + b"%%EOF\n",
        "-opt.pdf": b"%PDF-1.4\n% a name that looks like an option\n%%EOF\n",
        "image.png": b"\x89PNG\r\n\x1a\n" + noise(5_000),
        "notes.txt": b"Plain text stays as it is.\r\n" * 100,
        "README": b"A member without an extension.\n",
        # Compressed again (old.kq.kq) through the compressor; kept as it is
        # with 7-Zip, and then the compressor refuses it on expanding, so it
        # must stay in the archive.
        "old.kq": b"not written by our compressor " + noise(3_000),
        "nested/more.txt": b"nested text\n" * 50,
        "nested/deeper/inner.JPG": b"\xff\xd8\xff" + noise(8_000),
    }


# What Kestrum Compress turns each member into.
COMPRESSED_NAMES = {"photo.jpg": "photo.jpg.kq", "song.mp3": "song.mp3.kq", "old.kq": "old.kq.kq",
                    "nested/deeper/inner.JPG": "nested/deeper/inner.JPG.kq"}
PRECOMPRESSED_NAMES = {"doc.pdf": "doc.pdf.pcf", "-opt.pdf": "-opt.pdf.pcf", "image.png": "image.png.pcf"}


def wine_temp_folders():
    """The user's temporary folders of the Wine prefix, where the jobs keep their work folders."""
    users = os.path.join(wine_prefix(), "drive_c", "users")
    return [os.path.join(users, u, "Temp") for u in os.listdir(users) if os.path.isdir(os.path.join(users, u, "Temp"))]


def files_of_zip(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}


def cut_short(data, kept=2 / 3):
    """The first part of an archive, as a full drive leaves it."""
    return data[:int(len(data) * kept)]


def zip_with_a_changed_byte(path, members):
    """A stored ZIP whose first entry's data has one byte changed: it opens,
    and the entry fails its CRC-32."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, content in members.items():
            z.writestr(name, content)
    data = bytearray(read_file(path))
    name_length, extra_length = int.from_bytes(data[26:28], "little"), int.from_bytes(data[28:30], "little")
    data[30 + name_length + extra_length + 5] ^= 0x20
    with open(path, "wb") as f:
        f.write(bytes(data))


def gnu_tar(path, folder, names):
    subprocess.run(["tar", "--format=gnu", "-cf", path, "-C", folder, *names], check=True)


def linux_process_of(program_path):
    """The Linux process id of the Wine process started from program_path
    (Wine shows it by that path), or None."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                first = f.read().split(b"\0")[0]
        except OSError:
            continue
        if first == program_path.encode():
            return int(pid)
    return None


def processor_seconds(pid):
    """User and system time of every thread of a Linux process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_file(path, seconds):
    """Polls until path exists; False when the deadline passed first."""
    import time
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def immutable_folders_work():
    """chattr +i refuses new files in a folder, root's too (a read-only
    folder to Wine's programs)."""
    if not shutil.which("chattr"):
        return False
    probe = tempfile.mkdtemp(prefix="kq-immutable-")
    try:
        if subprocess.run(["chattr", "+i", probe], capture_output=True).returncode != 0:
            return False
        try:
            open(os.path.join(probe, "x"), "wb").close()
            return False
        except OSError:
            return True
        finally:
            subprocess.run(["chattr", "-i", probe], capture_output=True)
    finally:
        shutil.rmtree(probe, ignore_errors=True)


@needs(BINARY_DIR and EMULATOR and os.path.exists(SEVEN_ZA), "needs the win64 build, Wine and 7za.exe")
class KestrumJobsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kq-jobs-")
        self.ended = set()  # the archivers this test has ended
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.program_dir = os.path.join(self.dir, "JR32")
        os.mkdir(self.program_dir)
        for name in PROGRAMS:
            shutil.copy(os.path.join(BINARY_DIR, "bin", name), self.program_dir)
        self.ini = os.path.join(self.program_dir, "Kestrum.ini")
        self.data = os.path.join(self.dir, "data")
        os.mkdir(self.data)
        self.members = sample_members()
        self.source = os.path.join(self.data, "bundle.zip")
        with zipfile.ZipFile(self.source, "w", zipfile.ZIP_DEFLATED) as z:
            for name, content in self.members.items():
                z.writestr(name, content)

    def configure(self, section, program, templates=None):
        ini = configparser.RawConfigParser()
        ini.optionxform = str
        if os.path.exists(self.ini):
            ini.read(self.ini)
        ini[section] = {"ProgramName": program, "FullFileName": win_path(SEVEN_ZA)}
        for key, value in (templates or {}).items():
            ini[section][key] = value
        with open(self.ini, "w") as f:
            ini.write(f, space_around_delimiters=False)

    def run_job(self, mode, what, where="", answer="yes"):
        """Starts the program on a page, runs its job and returns the text of
        the closing box (None when the job ended without one); the questions
        asked on the way, answered with answer, are kept in self.asked."""
        kestrum = subprocess.Popen([EMULATOR, os.path.join(self.program_dir, "Kestrum.exe"), mode, what, where],
                                   cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            said = self.drive("run-job", "120", answer)
            kestrum.wait(timeout=30)
        finally:
            if kestrum.poll() is None:
                kestrum.kill()
        self.asked = [l[5:] for l in said if l.startswith("ASK: ")]
        lines = [l for l in said if l.startswith("BOX: ")]
        if "NO BOX" in said:
            return None
        self.assertTrue(lines, said)
        return lines[0][5:]

    def drive(self, *args):
        """Runs kqdrive and returns the lines it printed.  They go through a
        file, and the wait is for its end: a Wine service that a process
        starts on demand keeps the process's pipes, which then never close."""
        output = os.path.join(self.dir, "kqdrive.out")
        with open(output, "wb") as out:
            drive = subprocess.Popen([EMULATOR, KQDRIVE, *args], stdout=out, stderr=subprocess.STDOUT)
        try:
            drive.wait(timeout=240)
        except subprocess.TimeoutExpired:
            drive.kill()
            drive.wait()
            self.fail("kqdrive did not end: %r" % read_file(output))
        return read_file(output).decode(errors="replace").splitlines()

    def compress(self, target):
        return self.run_job("C", win_path(self.source), win_path(target) if target else "")

    def kill_job(self, mode, what, where, pid_file):
        """Runs a job until its archiver (testarc hang) has written its process
        id into pid_file, then ends the main program's process at once; the
        archiver goes on.  Returns the archiver's process id."""
        kestrum = subprocess.Popen([EMULATOR, os.path.join(self.program_dir, "Kestrum.exe"), mode, what, where],
                                   cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The archiver is ended with the test, whatever happens.
        def end_left_archiver():
            if os.path.exists(pid_file) and int(read_file(pid_file)) not in self.ended:
                self.end_archiver(int(read_file(pid_file)), check=False)
        self.addCleanup(end_left_archiver)
        try:
            said = self.drive("kill-job", "120", win_path(pid_file))
            kestrum.wait(timeout=30)
        finally:
            if kestrum.poll() is None:
                kestrum.kill()
        killed = [l for l in said if l.startswith("KILLED ")]
        self.assertTrue(killed, said)
        return int(killed[0].split()[1])

    def end_archiver(self, pid, check=True):
        self.ended.add(pid)
        subprocess.run([EMULATOR, KQDRIVE, "terminate", str(pid)], check=check, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def configure_testarc(self, section, **templates):
        self.configure(section, "Other", {"ExtractFiles": "write 0 100 %path_to_extract",
                                          "NormalCompression": "write 0 500 %archive",
                                          "MaxCompression": "write 0 500 %archive", **templates})
        ini = configparser.RawConfigParser()
        ini.optionxform = str
        ini.read(self.ini)
        ini[section]["FullFileName"] = win_path(TESTARC)
        with open(self.ini, "w") as f:
            ini.write(f, space_around_delimiters=False)

    def litter_of(self, folder, users_files):
        """The files in folder besides the user's: each must bear our mark,
        the archiver's output and its record with the same digits."""
        left = sorted(set(os.listdir(folder)) - set(users_files))
        marks = {LITTER.match(n).group(1) for n in left if LITTER.match(n)}
        self.assertEqual(len(left), 2, left)
        self.assertEqual(len(marks), 1, left)
        return left

    def test_other_archiver_converts_members_through_compressor_and_precompressor(self):
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(os.path.join(self.data, "bundle")), "Compression complete.")

        packed = files_of_zip(kq_file)
        expected = {COMPRESSED_NAMES.get(n, PRECOMPRESSED_NAMES.get(n, n)) for n in self.members}
        self.assertEqual(set(packed), expected)
        for original, converted in {**COMPRESSED_NAMES, **PRECOMPRESSED_NAMES}.items():
            self.assertNotEqual(packed[converted], self.members[original])
        for name in ("notes.txt", "README", "nested/more.txt"):
            self.assertEqual(packed[name], self.members[name])

        # Histories: the source as the next ZIP archive, the Kestrum file as
        # the next Kestrum Expand source.
        ini = configparser.RawConfigParser()
        ini.optionxform = str
        ini.read(self.ini)
        self.assertEqual(ini["CWhat"]["Filename1"], win_path(self.source))
        self.assertEqual(ini["EWhat"]["Filename1"], win_path(os.path.join(self.data, "bundle")))  # the Where text

        # Expanding into an existing archive replaces it rather than adding to it.
        restored = os.path.join(self.dir, "out", "restored.zip")
        os.mkdir(os.path.dirname(restored))
        with zipfile.ZipFile(restored, "w") as z:
            z.writestr("stale.txt", b"from an earlier run")
        # Both jobs on bundle use the work folder "bundle"; what the compress
        # job left there is removed before extracting, so it is not packed.
        work_folders = [os.path.join(t, "bundle") for t in wine_temp_folders()]
        self.assertTrue(any(os.path.isdir(w) for w in work_folders))
        for w in work_folders:
            if os.path.isdir(w):
                with open(os.path.join(w, "stale.member"), "wb") as f:
                    f.write(b"left by an earlier job")
        # An existing target is replaced only after a Yes.
        self.assertEqual(self.run_job("E", win_path(kq_file), win_path(restored)), "Expansion complete.")
        self.assertEqual(len(self.asked), 1)
        self.assertIn("restored.zip", self.asked[0])
        self.assertEqual(files_of_zip(restored), self.members)
        self.assertEqual([n for n in os.listdir(os.path.dirname(restored))], ["restored.zip"])

    def test_7zip_with_default_templates_leaves_compressed_members_alone(self):
        # The ZIP section's default templates write ZIP archives: the Kestrum
        # file and the archive rebuilt from it are read by a ZIP reader.
        self.configure("ZIP", "7-Zip (7z.exe, 7za.exe)")
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")  # empty Where: source + ".kq"

        packed = files_of_zip(kq_file)
        expected = {PRECOMPRESSED_NAMES.get(n, n) for n in self.members}
        self.assertEqual(set(packed), expected)
        for name in COMPRESSED_NAMES:
            self.assertEqual(packed[name], self.members[name])

        restored = os.path.join(self.dir, "restored")  # no extension: the inner ".zip" is added
        self.assertEqual(self.run_job("E", win_path(kq_file), win_path(restored)), "Expansion complete.")
        self.assertEqual(files_of_zip(restored + ".zip"), self.members)
        subprocess.run(["unzip", "-tq", restored + ".zip"], check=True, capture_output=True)

    def test_7za_on_a_cut_source_or_kestrum_file_replaces_nothing(self):
        # 7za unpacks what it can of an archive cut short and ends with code
        # 2: the job stops there, and the user's complete Kestrum file, or
        # archive, stays byte for byte.
        self.configure("ZIP", "7-Zip (7z.exe, 7za.exe)")
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        restored = os.path.join(self.data, "restored2.zip")
        shutil.copy(self.source, restored)
        cut = os.path.join(self.dir, "cut")
        os.mkdir(cut)
        cases = [("C", self.source, kq_file, "unpacking bundle.zip;"),
                 ("E", kq_file, restored, "unpacking bundle.zip.kq;")]
        for mode, whole, users_file, step in cases:
            with self.subTest(mode):
                cut_file = os.path.join(cut, os.path.basename(whole))
                with open(whole, "rb") as f:
                    data = f.read()
                with open(cut_file, "wb") as f:
                    f.write(data[:len(data) * 2 // 3])
                # The premise: 7za itself takes the cut file for a failure.
                test = subprocess.run([EMULATOR, SEVEN_ZA, "t", win_path(cut_file)], capture_output=True)
                self.assertNotEqual(test.returncode, 0, test.stdout)
                with open(users_file, "rb") as f:
                    before = f.read()
                listing = sorted(os.listdir(self.data))
                box = self.run_job(mode, win_path(cut_file), win_path(users_file))
                self.assertIn("The archiver 7za.exe ended with code 2 while " + step, box)
                self.assertIn("nothing was replaced", box)
                with open(users_file, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(os.listdir(self.data)), listing)

    def test_failed_pack_keeps_the_old_target_and_reports_no_success(self):
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        self.configure("ZIP", "Other", {**OTHER_TEMPLATES, "NormalCompression": "no-such-command %archive"})
        restored = os.path.join(self.dir, "restored.zip")
        with open(restored, "wb") as f:
            f.write(b"old archive")
        box = self.run_job("E", win_path(kq_file), win_path(restored))
        self.assertNotEqual(box, "Expansion complete.")
        self.assertIn("restored.zip", box)
        with open(restored, "rb") as f:
            self.assertEqual(f.read(), b"old archive")

    def test_failed_compress_keeps_the_old_kestrum_file(self):
        # The pack fails: the Kestrum file the user had stays as it was, and
        # nothing of the job is left beside it.  A pack that works then
        # replaces it.
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        with open(kq_file, "wb") as f:
            f.write(b"old kestrum file")
        self.configure("ZIP", "Other", {**OTHER_TEMPLATES, "MaxCompression": "no-such-command %archive"})
        box = self.compress("")
        self.assertNotEqual(box, "Compression complete.")
        self.assertIn("bundle.zip.kq", box)
        with open(kq_file, "rb") as f:
            self.assertEqual(f.read(), b"old kestrum file")
        self.assertEqual(sorted(os.listdir(self.data)), ["bundle.zip", "bundle.zip.kq"])
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        self.assertEqual(self.compress(""), "Compression complete.")
        self.assertIn("notes.txt", files_of_zip(kq_file))
        self.assertEqual(sorted(os.listdir(self.data)), ["bundle.zip", "bundle.zip.kq"])

    def kestrum_file_beside_users_archive(self):
        """A Kestrum file made through the compressor and the precompressor,
        and an archive of the user's beside it as Expand's target; returns
        both and the data folder's files with their bytes."""
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        restored = os.path.join(self.data, "restored.zip")
        with zipfile.ZipFile(restored, "w") as z:
            z.writestr("earlier.txt", b"the user's archive")
        return kq_file, restored, self.users_files()

    def test_a_compressor_that_cannot_start_replaces_nothing_and_says_so(self):
        # Without jrkq.exe, Compress would pack photos it was to convert and
        # Expand would pack members only the compressor can restore: both
        # stop with the user's files as they were and nothing of ours left.
        kq_file, restored, users = self.kestrum_file_beside_users_archive()
        os.remove(os.path.join(self.program_dir, "jrkq.exe"))
        for mode, what, where, step in (("C", self.source, "", "convert"), ("E", kq_file, restored, "restore")):
            box = self.run_job(mode, win_path(what), win_path(where) if where else "")
            self.assertRegex(box, r"^The compressor jrkq\.exe could not be started to %s \S+; nothing was replaced\."
                             % step)
            self.assert_unchanged(users)

    def test_a_compressor_that_fails_half_way_loses_no_member(self):
        # A compressor that ends with a code other than 0 may leave its output
        # cut short (a full disk): converting, the member is packed as it is;
        # restoring, the job stops with the user's archive as it was.
        kq_file, restored, users = self.kestrum_file_beside_users_archive()
        cutconv = os.path.join(BINARY_DIR, "tests", "cutconv.exe")
        self.require(os.path.exists(cutconv), "needs cutconv.exe")
        shutil.copy(cutconv, os.path.join(self.program_dir, "jrkq.exe"))

        box = self.run_job("E", win_path(kq_file), win_path(restored))
        self.assertRegex(box, r"^The compressor jrkq\.exe ended with code 1 while it was to restore \S+\.kq; "
                              r"nothing was replaced\.")
        self.assert_unchanged(users)

        again = os.path.join(self.dir, "again.zip.kq")
        self.assertEqual(self.run_job("C", win_path(self.source), win_path(again)), "Compression complete.")
        packed = files_of_zip(again)
        for name in COMPRESSED_NAMES:
            self.assertEqual(packed[name], self.members[name], name)

    def test_default_target_is_kept_when_the_user_says_no(self):
        # The default Where is the archive beside the Kestrum file, here the
        # very source it was made from.
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        with open(self.source, "rb") as f:
            before = f.read()
        work_folders = [os.path.join(t, "bundle") for t in wine_temp_folders()]
        for w in work_folders:
            if os.path.isdir(w):
                with open(os.path.join(w, "marker"), "wb") as f:
                    f.write(b"the work folder of the compress job")
        self.assertIsNone(self.run_job("E", win_path(kq_file), "", answer="no"))
        self.assertEqual(len(self.asked), 1)
        self.assertIn("bundle.zip", self.asked[0])
        with open(self.source, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertTrue(any(os.path.exists(os.path.join(w, "marker")) for w in work_folders))
        self.assertEqual(sorted(os.listdir(self.data)), ["bundle.zip", "bundle.zip.kq"])

    def test_source_without_a_base_name_is_refused_before_anything_is_deleted(self):
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        dotted = os.path.join(self.data, "..zip")
        shutil.copy(self.source, dotted)
        box = self.run_job("C", win_path(dotted), "")
        self.assertIn("work folder", box)
        self.assertFalse(os.path.exists(dotted + ".kq"))

    def test_a_failing_archiver_replaces_nothing_and_says_so(self):
        # Each archiver run that ends with a code other than 0 (also 1, which
        # archivers use for warnings) stops the job before anything of the
        # user's is replaced: the new output goes, the user's file stays
        # byte for byte, and the box names the archiver, the step and the
        # code.  An archiver that does not start says so, naming the program
        # where the system's text leaves a place for it.  A crash's code is
        # the system's, so the box does not send the user to the archiver's
        # window.  With the exit code ignored every case would write over
        # the user's file.
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        restored = os.path.join(self.data, "restored.zip")
        with open(kq_file, "wb") as f:
            f.write(b"the user's Kestrum file")
        shutil.copy(self.source, restored)
        users = {name: read_file(os.path.join(self.data, name)) for name in os.listdir(self.data)}
        not_a_program = os.path.join(self.dir, "notaprogram.exe")
        with open(not_a_program, "wb") as f:
            f.write(b"plain text, no program")
        own_window = "The archiver's own window showed why."
        crashed = "That code is the system's: the archiver crashed or was ended, and said nothing itself."
        cases = [
            ("C", "", {"MaxCompression": "write 2 4016 %archive"},
             "The archiver testarc.exe ended with code 2 while packing bundle.zip.kq; nothing was replaced.",
             own_window),
            ("C", "", {"ExtractFiles": "write 2 19952 %path_to_extract"},
             "The archiver testarc.exe ended with code 2 while unpacking bundle.zip; nothing was replaced.",
             own_window),
            ("E", restored, {"NormalCompression": "write 2 4016 %archive"},
             "The archiver testarc.exe ended with code 2 while packing restored.zip; nothing was replaced.",
             own_window),
            ("E", restored, {"ExtractFiles": "write 1 100 %path_to_extract"},
             "The archiver testarc.exe ended with code 1 while unpacking bundle.zip.kq; nothing was replaced.",
             own_window),
            ("C", "", {"MaxCompression": "write 3221225477 4016 %archive"},
             "The archiver testarc.exe ended with code 3221225477 (0xC0000005) while packing bundle.zip.kq; "
             "nothing was replaced.", crashed),
            ("E", restored, {"ExtractFiles": "write 3221225725 100 %path_to_extract"},
             "The archiver testarc.exe ended with code 3221225725 (0xC00000FD) while unpacking bundle.zip.kq; "
             "nothing was replaced.", crashed),
            ("E", restored, {"program": not_a_program},
             "The archiver notaprogram.exe could not be started to unpack bundle.zip.kq; nothing was replaced.",
             win_path(not_a_program)),
        ]
        for mode, where, templates, expected, closing in cases:
            with self.subTest(expected):
                templates = dict(templates)
                program = templates.pop("program", None)
                self.configure_testarc("ZIP", **templates)
                if program:
                    self.configure("ZIP", "Other", {"FullFileName": win_path(program)})
                what = self.source if mode == "C" else kq_file
                box = self.run_job(mode, win_path(what), win_path(where) if where else "")
                self.assertIn(expected, box)
                self.assertIn(closing, box)
                if closing != own_window:
                    self.assertNotIn(own_window, box)
                self.assertNotIn("%1", box)
                self.assertNotIn("complete", box)
                self.assert_unchanged(users)

    def test_a_killed_job_leaves_marked_files_that_the_next_run_removes(self):
        kq_file, restored, users = self.kestrum_file_beside_users_archive()

        def unchanged():
            for name, content in users.items():
                self.assertEqual(read_file(os.path.join(self.data, name)), content, name)

        # Kestrum Compress killed while the archiver packs: the old Kestrum
        # file stays; beside it only the two files of ours.  The next
        # Compress removes them and writes the Kestrum file.
        pid_file = os.path.join(self.dir, "compress.pid")
        self.configure_testarc("ZIP", MaxCompression="hang 4016 %s %%archive" % win_path(pid_file))
        self.end_archiver(self.kill_job("C", win_path(self.source), "", pid_file))
        litter = self.litter_of(self.data, users)
        # Written under the source's extension, by which an archiver such
        # as 7-Zip chooses the format.
        self.assertTrue(any(n.endswith(".kqout.zip") for n in litter), litter)
        unchanged()
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        self.assertEqual(self.compress(""), "Compression complete.")
        self.assertEqual(sorted(os.listdir(self.data)), sorted(users))
        users["bundle.zip.kq"] = read_file(kq_file)

        # Kestrum Expand killed the same way, its archiver left running and
        # holding what it writes: the next Expand replaces the archive after
        # the user's Yes and leaves the files of that archiver alone; once it
        # has ended, the Expand after removes them.
        pid_file = os.path.join(self.dir, "expand.pid")
        self.configure_testarc("ZIP", NormalCompression="hang 4016 %s %%archive" % win_path(pid_file))
        archiver = self.kill_job("E", win_path(kq_file), win_path(restored), pid_file)
        litter = self.litter_of(self.data, users)
        self.assertTrue(any(n.endswith(".kqout.zip") for n in litter), litter)
        unchanged()
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        try:
            self.assertEqual(self.run_job("E", win_path(kq_file), win_path(restored)), "Expansion complete.")
            self.assertEqual(files_of_zip(restored), self.members)
            self.assertEqual(self.litter_of(self.data, users), litter)
        finally:
            self.end_archiver(archiver)
        self.assertEqual(self.run_job("E", win_path(kq_file), win_path(restored)), "Expansion complete.")
        self.assertEqual(sorted(os.listdir(self.data)), sorted(users))
        self.assertEqual(files_of_zip(restored), self.members)

    def users_files(self):
        return {name: read_file(os.path.join(self.data, name)) for name in os.listdir(self.data)}

    def assert_unchanged(self, users):
        self.assertEqual(sorted(os.listdir(self.data)), sorted(users))
        for name, content in users.items():
            self.assertEqual(read_file(os.path.join(self.data, name)), content, name)

    def test_an_archiver_that_ends_with_0_after_a_broken_pack_replaces_nothing(self):
        # A full disk lets an archiver end with code 0 after a cut write.
        # What the pack wrote is checked first: an empty file, and a ZIP or
        # tar that the engine cannot open or whose entry fails its test,
        # stop the job; the user's Kestrum file and archive stay byte for
        # byte and the box names the file and the fault.
        peer = os.path.join(self.dir, "peer")
        os.mkdir(peer)
        cut_zip = os.path.join(peer, "cut.zip")
        with open(cut_zip, "wb") as f:
            f.write(cut_short(read_file(self.source)))
        changed_zip = os.path.join(peer, "changed.zip")
        zip_with_a_changed_byte(changed_zip, {"notes.txt": self.members["notes.txt"]})
        for name in ("notes.txt", "README"):
            with open(os.path.join(peer, name), "wb") as f:
                f.write(self.members[name])
        whole_tar = os.path.join(peer, "whole.tar")
        gnu_tar(whole_tar, peer, ["notes.txt", "README"])
        cut_tar = os.path.join(peer, "cut.tar")
        with open(cut_tar, "wb") as f:
            f.write(cut_short(read_file(whole_tar), 0.4))
        # The premise: the host's peers take the cut and changed files for damaged ones.
        for damaged in (cut_zip, changed_zip):
            self.assertNotEqual(subprocess.run(["unzip", "-tqq", damaged], capture_output=True).returncode, 0)
        self.assertNotEqual(subprocess.run(["tar", "-xOf", cut_tar], capture_output=True).returncode, 0)

        kq_file = os.path.join(self.data, "bundle.zip.kq")
        with open(kq_file, "wb") as f:
            f.write(b"the user's Kestrum file")
        restored_zip = os.path.join(self.data, "restored.zip")
        shutil.copy(self.source, restored_zip)
        restored_tar = os.path.join(self.data, "restored.tar")
        shutil.copy(whole_tar, restored_tar)
        users = self.users_files()
        kq_shown, zip_shown, tar_shown = win_path(kq_file), win_path(restored_zip), win_path(restored_tar)
        cases = [
            ("C", "", "nothing 0 %archive",
             'The archiver did not write the Kestrum file "%s"; nothing was replaced.' % kq_shown),
            ("C", "", "write 0 0 %archive",
             'The archiver testarc.exe ended with code 0, but the file it wrote for "%s" is empty; '
             "nothing was replaced." % kq_shown),
            ("C", "", "copy 0 -1 %s %%archive" % win_path(cut_zip),
             'the file it wrote for "%s" does not open as a ZIP archive (' % kq_shown),
            ("C", "", "copy 0 -1 %s %%archive" % win_path(changed_zip),
             'the file it wrote for "%s" fails the test of its entry notes.txt (' % kq_shown),
            ("E", restored_zip, "nothing 0 %archive",
             'The archiver did not write the archive "%s"; nothing was replaced.' % zip_shown),
            ("E", restored_zip, "write 0 0 %archive",
             'The archiver testarc.exe ended with code 0, but the file it wrote for "%s" is empty; '
             "nothing was replaced." % zip_shown),
            ("E", restored_zip, "copy 0 -1 %s %%archive" % win_path(cut_zip),
             'the file it wrote for "%s" does not open as a ZIP archive (' % zip_shown),
            ("E", restored_tar, "copy 0 -1 %s %%archive" % win_path(cut_tar),
             'the file it wrote for "%s" ' % tar_shown),
        ]
        for mode, where, pack, expected in cases:
            with self.subTest(mode=mode, pack=pack):
                self.configure_testarc("ZIP", **{"MaxCompression" if mode == "C" else "NormalCompression": pack})
                what = self.source if mode == "C" else kq_file
                box = self.run_job(mode, win_path(what), win_path(where) if where else "")
                self.assertIn(expected, box)
                self.assertTrue(box.endswith("; nothing was replaced."), box)
                self.assertNotIn("complete", box)
                self.assert_unchanged(users)
        # The same packs whole are put in place: the check passes sound files.
        self.configure_testarc("ZIP", NormalCompression="copy 0 -1 %s %%archive" % win_path(whole_tar))
        self.assertEqual(self.run_job("E", win_path(kq_file), win_path(restored_tar)), "Expansion complete.")
        self.assertEqual(read_file(restored_tar), read_file(whole_tar))

    def require(self, condition, why):
        """Skips the test without its peer, or fails it in CI."""
        if condition:
            return
        if os.environ.get("CI") == "true":
            self.fail(why + " (required in CI)")
        self.skipTest(why)

    def test_7zip_defaults_keep_a_tar_a_tar_through_both_jobs(self):
        # With 7-Zip chosen for a format other than ZIP, the default
        # templates give no type: 7-Zip writes the format of the name, so a
        # GNU tar comes back as a tar from both jobs, and GNU tar reads both.
        self.require(shutil.which("tar"), "needs GNU tar")
        self.configure("Other", "7-Zip (7z.exe, 7za.exe)")
        members = {"notes.txt": self.members["notes.txt"], "photo.jpg": self.members["photo.jpg"],
                   "README": self.members["README"], "nested/more.txt": self.members["nested/more.txt"]}
        tree = os.path.join(self.dir, "tree")
        for name, content in members.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(content)
        photos = os.path.join(self.data, "photos.tar")
        gnu_tar(photos, tree, ["notes.txt", "photo.jpg", "README", "nested"])
        self.assertEqual(self.run_job("C", win_path(photos), ""), "Compression complete.")
        kq_file = photos + ".kq"

        def tar_files(path):
            out = os.path.join(tempfile.mkdtemp(dir=self.dir), "x")
            os.mkdir(out)
            subprocess.run(["tar", "-xf", path, "-C", out], check=True, capture_output=True)
            found = {}
            for folder, _, files in os.walk(out):
                for name in files:
                    found[os.path.relpath(os.path.join(folder, name), out)] = read_file(os.path.join(folder, name))
            return found

        self.assertEqual(tar_files(kq_file), members)
        restored = os.path.join(self.dir, "restored")  # the inner ".tar" is added
        self.assertEqual(self.run_job("E", win_path(kq_file), win_path(restored)), "Expansion complete.")
        self.assertEqual(tar_files(restored + ".tar"), members)

        # A format 7-Zip cannot write: given no type, 7-Zip writes a 7z
        # archive under that name and ends with code 0; the job takes it for
        # what it is, and the user's file of that name stays as it was.
        rar = os.path.join(self.data, "photos.rar")
        with open(rar, "wb") as f:
            f.write(b"the user's rar archive")
        users = self.users_files()
        box = self.run_job("E", win_path(kq_file), win_path(rar))
        self.assertIn('The archiver 7za.exe ended with code 0, but the file it wrote for "%s" is a 7z archive, '
                      "not of the format its name says (.rar): the archiver does not write that format; "
                      "nothing was replaced." % win_path(rar), box)
        self.assert_unchanged(users)
        # A Kestrum file's name tells no format: of a source 7-Zip cannot
        # write, 7-Zip makes a 7z Kestrum file.
        old_rar = os.path.join(self.dir, "old.rar")  # 7-Zip reads it by its content
        subprocess.run([EMULATOR, SEVEN_ZA, "a", "-t7z", win_path(old_rar), win_path(os.path.join(tree, "notes.txt"))],
                       check=True, capture_output=True)
        self.configure("RAR", "7-Zip (7z.exe, 7za.exe)")
        self.assertEqual(self.run_job("C", win_path(old_rar), ""), "Compression complete.")
        self.assertEqual(read_file(old_rar + ".kq")[:6], b"7z\xbc\xaf\x27\x1c")

    def mount_small_drive(self, folder, kilobytes):
        """A file system of its own at folder, of the given size; False when
        none can be mounted here."""
        os.mkdir(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kilobytes, "tmpfs", folder],
                          capture_output=True).returncode != 0:
            return False
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        return True

    def test_7za_on_a_full_drive_replaces_nothing(self):
        # On a full drive Wine lets a short write pass for a whole one, and
        # 7za.exe may end with code 0 after writing a cut archive.  Whatever
        # its code, the user's Kestrum file and archive on that drive stay
        # byte for byte, and no "complete" is said.
        self.configure("ZIP", "7-Zip (7z.exe, 7za.exe)")
        self.assertEqual(self.compress(""), "Compression complete.")
        full = os.path.join(self.dir, "full")
        self.require(self.mount_small_drive(full, 512), "needs a small tmpfs mounted (root)")
        kq_file = os.path.join(full, "bundle.zip.kq")
        shutil.copy(os.path.join(self.data, "bundle.zip.kq"), kq_file)
        restored = os.path.join(full, "restored.zip")
        shutil.copy(self.source, restored)
        stat = os.statvfs(full)
        with open(os.path.join(full, "filler"), "wb") as f:
            f.write(b"\0" * max(0, stat.f_bavail * stat.f_frsize - 24 * 1024))
        users = {name: read_file(os.path.join(full, name)) for name in os.listdir(full)}
        for mode, what, where in (("C", self.source, kq_file), ("E", os.path.join(self.data, "bundle.zip.kq"),
                                                                  restored)):
            with self.subTest(mode):
                box = self.run_job(mode, win_path(what), win_path(where))
                # Wine 8 lets 7za end with 0 here; an archiver that sees its
                # write fail ends with a code of its own.
                self.assertRegex(box, r"The archiver 7za\.exe ended with code (0, but the file it wrote for "
                                      r"\S+ does not open as a ZIP archive|[1-9]\d* while packing)")
                self.assertIn("nothing was replaced", box)
                self.assertIn(os.path.basename(where), box)
                self.assertNotIn("complete", box)
                self.assertEqual(sorted(os.listdir(full)), sorted(users))
                for name, content in users.items():
                    self.assertEqual(read_file(os.path.join(full, name)), content, name)

    def test_a_where_that_names_a_folder_does_nothing_and_says_so(self):
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        with zipfile.ZipFile(os.path.join(self.dir, "out.zip"), "w") as z:
            z.writestr("earlier.txt", b"the user's archive beside the folder")
        with open(os.path.join(self.dir, "out.zip.kq"), "wb") as f:
            f.write(b"the user's Kestrum file beside the folder")
        beside = {name: read_file(os.path.join(self.dir, name)) for name in ("out.zip", "out.zip.kq")}
        users = self.users_files()
        for mode, what in (("C", self.source), ("E", kq_file)):
            for where in (win_path(out) + "\\", win_path(out), win_path(os.path.join(self.dir, "new")) + "\\"):
                with self.subTest(mode=mode, where=where):
                    box = self.run_job(mode, win_path(what), where)
                    self.assertIn("The Where box names the folder %s, not a file." % where.rstrip("\\"), box)
                    self.assertIn("Nothing was done.", box)
                    self.assertEqual(self.asked, [])
                    self.assertEqual(os.listdir(out), [])
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "new")))
                    for name, content in beside.items():
                        self.assertEqual(read_file(os.path.join(self.dir, name)), content, name)
                    self.assert_unchanged(users)

    def test_a_read_only_folder_is_named_not_a_file_of_ours(self):
        self.require(immutable_folders_work(), "needs chattr +i on the test's file system")
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        with open(kq_file, "wb") as f:
            f.write(b"the user's Kestrum file")
        users = self.users_files()
        subprocess.run(["chattr", "+i", self.data], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", self.data])
        box = self.compress("")
        self.assertIn('Cannot write "%s". The folder "%s" is read-only' % (win_path(kq_file), win_path(self.data)),
                      box)
        self.assertNotIn(".kqset", box)
        self.assertNotIn("~kq", box)
        self.assertNotIn("complete", box)
        self.assert_unchanged(users)

    def test_waiting_for_an_archiver_costs_next_to_no_processor_time(self):
        # The archiver sleeps; the main program waits on it and its message
        # queue together.  Its processor time over the sleep, from the
        # kernel's count for the Wine process, stays well under 5 % of the
        # time (a waiting loop that polls burns a whole core).
        mark = os.path.join(self.dir, "sleeping")
        self.configure_testarc("ZIP", ExtractFiles="pause 6000 %s 100 %%path_to_extract" % win_path(mark),
                               MaxCompression="copy 0 -1 %s %%archive" % win_path(self.source))
        import threading
        import time
        outcome = {}
        job = threading.Thread(target=lambda: outcome.update(box=self.compress("")))
        job.start()
        try:
            self.assertTrue(wait_for_file(mark + ".start", 120), "the archiver did not start")
            kestrum = linux_process_of(os.path.join(self.program_dir, "Kestrum.exe"))
            self.assertIsNotNone(kestrum)
            started, cpu_started = time.monotonic(), processor_seconds(kestrum)
            self.assertTrue(wait_for_file(mark + ".end", 60), "the archiver did not end its sleep")
            elapsed, cpu = time.monotonic() - started, processor_seconds(kestrum) - cpu_started
        finally:
            job.join(240)
        self.assertEqual(outcome.get("box"), "Compression complete.")
        self.assertGreater(elapsed, 5)
        print("waiting: %.3f processor seconds in %.1f s (%.2f %%)" % (cpu, elapsed, 100 * cpu / elapsed),
              file=sys.stderr)
        self.assertLess(cpu, 0.05 * elapsed / 2, "%.3f processor seconds in %.1f s" % (cpu, elapsed))


if __name__ == "__main__":
    unittest.main()
