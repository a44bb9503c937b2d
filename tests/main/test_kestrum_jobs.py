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

    def test_a_compressor_that_cannot_start_replaces_nothing_and_says_so(self):
        # Without jrkq.exe, Compress would pack photos it was to convert and
        # Expand would pack members only the compressor can restore: both
        # stop with the user's files as they were and nothing of ours left.
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        restored = os.path.join(self.data, "restored.zip")
        with zipfile.ZipFile(restored, "w") as z:
            z.writestr("earlier.txt", b"the user's archive")
        users = {name: read_file(os.path.join(self.data, name)) for name in os.listdir(self.data)}
        os.remove(os.path.join(self.program_dir, "jrkq.exe"))
        for mode, what, where, step in (("C", self.source, "", "convert"), ("E", kq_file, restored, "restore")):
            box = self.run_job(mode, win_path(what), win_path(where) if where else "")
            self.assertRegex(box, r"^The compressor jrkq\.exe could not be started to %s \S+; nothing was replaced\."
                             % step)
            self.assertEqual(sorted(os.listdir(self.data)), sorted(users))
            for name, content in users.items():
                self.assertEqual(read_file(os.path.join(self.data, name)), content, name)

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
        # code.  An archiver that does not start says so.  With the exit
        # code ignored every case would write over the user's file.
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        restored = os.path.join(self.data, "restored.zip")
        with open(kq_file, "wb") as f:
            f.write(b"the user's Kestrum file")
        shutil.copy(self.source, restored)
        users = {name: read_file(os.path.join(self.data, name)) for name in os.listdir(self.data)}
        not_a_program = os.path.join(self.dir, "notaprogram.exe")
        with open(not_a_program, "wb") as f:
            f.write(b"plain text, no program")
        cases = [
            ("C", "", {"MaxCompression": "write 2 4016 %archive"},
             "The archiver testarc.exe ended with code 2 while packing bundle.zip.kq; nothing was replaced."),
            ("C", "", {"ExtractFiles": "write 2 19952 %path_to_extract"},
             "The archiver testarc.exe ended with code 2 while unpacking bundle.zip; nothing was replaced."),
            ("E", restored, {"NormalCompression": "write 2 4016 %archive"},
             "The archiver testarc.exe ended with code 2 while packing restored.zip; nothing was replaced."),
            ("E", restored, {"ExtractFiles": "write 1 100 %path_to_extract"},
             "The archiver testarc.exe ended with code 1 while unpacking bundle.zip.kq; nothing was replaced."),
            ("E", restored, {"program": not_a_program},
             "The archiver notaprogram.exe could not be started to unpack bundle.zip.kq; nothing was replaced."),
        ]
        for mode, where, templates, expected in cases:
            with self.subTest(expected):
                templates = dict(templates)
                program = templates.pop("program", None)
                self.configure_testarc("ZIP", **templates)
                if program:
                    self.configure("ZIP", "Other", {"FullFileName": win_path(program)})
                what = self.source if mode == "C" else kq_file
                box = self.run_job(mode, win_path(what), win_path(where) if where else "")
                self.assertIn(expected, box)
                if not program:
                    self.assertIn("The archiver's own window showed why.", box)
                self.assertNotIn("complete", box)
                self.assertEqual(sorted(os.listdir(self.data)), sorted(users))
                for name, content in users.items():
                    self.assertEqual(read_file(os.path.join(self.data, name)), content, name)

    def test_a_killed_job_leaves_marked_files_that_the_next_run_removes(self):
        self.configure("ZIP", "Other", OTHER_TEMPLATES)
        kq_file = os.path.join(self.data, "bundle.zip.kq")
        self.assertEqual(self.compress(""), "Compression complete.")
        restored = os.path.join(self.data, "restored.zip")
        with zipfile.ZipFile(restored, "w") as z:
            z.writestr("earlier.txt", b"the user's archive")
        users = {name: read_file(os.path.join(self.data, name)) for name in os.listdir(self.data)}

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
        self.assertTrue(any(n.endswith(".kqout.kq") for n in litter), litter)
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


if __name__ == "__main__":
    unittest.main()
