"""The ZIP pages as a user meets them: a refused password and the job after
it, Stop during a compression and an extraction, Test on a sound and on a
damaged archive, a failed open, one double-click and the archive meter over
many entries.

The driver is the ZIP jobs' test program run with --drive (see
test_zip_jobs.py); this script makes the archives with Info-ZIP and Python's
zipfile and checks the results with them.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib

import test_zip_jobs as base

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import make_tar_fixtures  # noqa: E402
from kq_script_support import run_with_a_change_between  # noqa: E402

windows_path, write, read = base.windows_path, base.write, base.read


@unittest.skipUnless(base.EMULATOR and os.path.exists(base.DRIVER) or base.CI, "needs the win64 build")
class ZipPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("zip", "unzip"):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + " is missing") if not base.CI else AssertionError(tool + " is missing")

    def setUp(self):
        scratch = os.path.join(base.BINARY_DIR, "scratch")
        self.folder = tempfile.mkdtemp(prefix="zippages-", dir=scratch if os.path.isdir(scratch) else None)
        os.makedirs(self.path("dest"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def drive(self, *args):
        result = subprocess.run([base.EMULATOR, base.DRIVER, "--drive", *args], capture_output=True, text=True,
                                timeout=400)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("EXCEPTION", result.stdout)
        run = base.Run(result.stdout)
        self.assertEqual(run.values.get("LOCKED"), "0", "the window stays locked")
        return run

    def expand(self, archive, *rows, options=()):
        return self.drive("expand", windows_path(archive), windows_path(self.path("dest")), "-", *rows, *options)

    def zip_archive(self, name, entries, method=zipfile.ZIP_DEFLATED):
        archive = self.path(name)
        with zipfile.ZipFile(archive, "w", method) as z:
            for entry, data in entries:
                z.writestr(zipfile.ZipInfo(entry, (2022, 6, 1, 12, 0, 0)), data, compress_type=method)
        return archive

    def encrypted_archive(self, name, files, password):
        """Info-ZIP's archive of `files` (name: data), each entry encrypted with `password`."""
        for entry, data in files.items():
            write(self.path("plain", entry), data)
        archive = self.path(name)
        subprocess.run(["zip", "-q", "-P", password, archive, *files], cwd=self.path("plain"), check=True)
        return archive

    # ---------------------------------------------------------------- passwords

    def test_refused_password_names_the_reason_and_the_next_job_works(self):
        notes = b"# Notes\r\n" + b"private line\r\n" * 200
        write(self.path("plain", "Notes.md"), notes)
        archive = self.path("secret.zip")
        subprocess.run(["zip", "-q", "-P", "right one", archive, "Notes.md"], cwd=self.path("plain"), check=True)
        # Start, a wrong password, OK, Cancel at the second question; then
        # Start again with the right one.
        run = self.expand(archive, "F:Notes.md", options=["--need-password=wrong;<cancel>;right one", "--again"])
        self.assertEqual(len(run.boxes), 2, run.boxes)
        self.assertTrue(run.boxes[0].startswith("Warning: ZIP Expansion complete."), run.boxes)
        self.assertIn("Notes.md (wrong password; no other password was given)", run.boxes[0])
        self.assertNotIn("aborted", run.boxes[0])
        self.assertEqual(run.boxes[1], "Information: ZIP Expansion complete.")
        self.assertEqual(read(self.path("dest", "Notes.md")), notes)
        self.assertEqual((run.values["ZEUSABLE"], run.values["ZEWHAT"]), ("1", windows_path(archive)))

    def test_no_password_at_all_says_so(self):
        write(self.path("plain", "a.txt"), b"a" * 500)
        archive = self.path("nopw.zip")
        subprocess.run(["zip", "-q", "-P", "pw", archive, "a.txt"], cwd=self.path("plain"), check=True)
        run = self.expand(archive, "F:a.txt", options=["--need-password=<cancel>"])
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("a.txt (no password given)", run.boxes[0])
        self.assertEqual(run.values["ZEUSABLE"], "1")
        self.assertFalse(os.path.exists(self.path("dest", "a.txt")))

    # ---------------------------------------------------------------- Stop

    def test_stop_during_a_long_compression_keeps_the_old_archive(self):
        old = self.zip_archive("old.zip", [("kept.txt", b"what the archive held\r\n" * 10)])
        before = read(old)
        # Text that takes the codec some seconds under Wine.
        write(self.path("src", "big.txt"), os.urandom(40 * 1024 * 1024).hex().encode())
        run = self.drive("compress", windows_path(self.path("src")), windows_path(old), "-", "big.txt",
                         "--stop-after-ms=800")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("ZIP Compression stopped.", run.boxes[0])
        self.assertNotIn("Compression complete", run.boxes[0])
        self.assertIn("big.txt (cut short by Stop)", run.boxes[0])
        self.assertEqual(read(old), before, "the stopped save left the old archive as it was")
        self.assertEqual(sorted(os.listdir(self.folder)), ["dest", "old.zip", "src"], "no temporary file is left")
        check = subprocess.run(["unzip", "-tq", old], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertEqual(run.values["STOPENABLED"], "0")
        self.assertEqual(run.values["ZCROWS"], "1", "the list shows the archive as it is")

    def test_stop_during_an_extraction_keeps_what_was_extracted(self):
        entries = [("data/f%03d.txt" % i, os.urandom(150 * 1024).hex().encode()) for i in range(300)]
        archive = self.zip_archive("many.zip", entries)
        run = self.expand(archive, "D:DATA", options=["--stop-after-ms=400"])
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("ZIP Expansion stopped.", run.boxes[0])
        self.assertNotIn("Expansion complete", run.boxes[0])
        written = sorted(os.listdir(self.path("dest", "data"))) if os.path.isdir(self.path("dest", "data")) else []
        self.assertGreater(len(written), 0)
        self.assertLess(len(written), len(entries))
        contents = dict(entries)
        for name in written:
            self.assertEqual(read(self.path("dest", "data", name)), contents["data/" + name],
                             name + " is whole: an entry cut short is not left behind")
        self.assertEqual(run.values["ZEUSABLE"], "1")

    def test_stop_during_an_overwrite_keeps_the_users_files(self):
        entries = [("data/f%03d.txt" % i, os.urandom(150 * 1024).hex().encode()) for i in range(300)]
        archive = self.zip_archive("over.zip", entries)
        old = {name: ("the user's own %s\r\n" % name).encode() * 20 for name, _ in entries}
        for name, data in old.items():
            write(self.path("dest", *name.split("/")), data)
        # Every "Overwrite ...?" answered OK, Stop in the middle.
        run = self.expand(archive, "D:DATA", options=["--stop-after-ms=400"])
        self.assertTrue(run.boxes, run.out)
        self.assertIn("ZIP Expansion stopped.", run.boxes[-1])
        self.assertIn("(cut short by Stop)", run.boxes[-1], "Stop came in the middle of an entry")
        self.assertTrue(any(b.startswith("Confirmation: Overwrite") for b in run.boxes), run.boxes)
        contents = dict(entries)
        replaced = 0
        for name, data in old.items():
            path = self.path("dest", *name.split("/"))
            self.assertTrue(os.path.exists(path), name + " was there before the job and is still there")
            now = read(path)
            self.assertIn(now, (data, contents[name]), name + " is either the user's file or the whole entry")
            replaced += now == contents[name]
        self.assertLess(replaced, len(entries))
        self.assertEqual(sorted(os.listdir(self.path("dest", "data"))), sorted(n.split("/")[1] for n in old),
                         "no temporary file is left")

    def test_entries_that_cannot_be_written_say_why(self):
        archive = self.zip_archive("why.zip", [("taken.txt", b"a" * 100), ("locked.txt", b"b" * 100),
                                               ("fine.txt", b"c" * 100)])
        os.makedirs(self.path("dest", "taken.txt"))
        locked = self.path("dest", "locked.txt")
        write(locked, b"the user's own\r\n")
        os.chmod(locked, 0o444)
        run = self.expand(archive, "F:taken.txt", "F:locked.txt", "F:fine.txt")
        self.assertTrue(run.boxes, run.out)
        self.assertIn("2 entries failed", run.boxes[-1])
        self.assertIn("taken.txt", run.boxes[-1])
        self.assertIn("is a folder", run.boxes[-1])
        self.assertIn("read-only", run.boxes[-1])
        self.assertEqual(read(locked), b"the user's own\r\n")
        self.assertEqual(read(self.path("dest", "fine.txt")), b"c" * 100)

    # ---------------------------------------------------------------- Test

    def damaged_archive(self):
        """good.txt and bad.txt, whose CRC-32 (in both headers) is wrong."""
        bad = b"the stored CRC of this entry is wrong\r\n" * 50
        archive = self.zip_archive("crc.zip", [("good.txt", b"sound data\r\n" * 50), ("bad.txt", bad)])
        data = read(archive)
        right = zlib.crc32(bad).to_bytes(4, "little")
        wrong = (zlib.crc32(bad) ^ 0x5A5A).to_bytes(4, "little")
        self.assertEqual(data.count(right), 2)
        write(archive, data.replace(right, wrong))
        check = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True)
        self.assertIn("bad CRC", check.stdout)
        return archive

    def test_test_names_sound_and_damaged_entries(self):
        archive = self.damaged_archive()
        run = self.drive("test", windows_path(archive), "good.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("Test complete: the entry tested is sound.", run.boxes[0])
        run = self.drive("test", windows_path(archive), "good.txt", "bad.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("Test complete: 1 of 2 entries tested are sound.", run.boxes[0])
        self.assertIn("1 entry failed: / bad.txt (Failed CRC Check)", run.boxes[0])
        self.assertEqual(run.values["STOPENABLED"], "0")

    def test_test_of_a_header_that_differs_goes_on_with_the_next_entry(self):
        archive = self.zip_archive("lfh.zip", [("first.txt", b"first\r\n" * 20), ("second.txt", b"second\r\n" * 20)])
        data = bytearray(read(archive))
        # The local header's flags of first.txt announce a data descriptor
        # that its central ones do not.
        data[6] ^= 0x08
        write(archive, bytes(data))
        run = self.drive("test", windows_path(archive), "first.txt", "second.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("1 of 2 entries tested are sound", run.boxes[0])
        self.assertIn("first.txt (Invalid Local File Header entry)", run.boxes[0])

    def local_flags_archive(self):
        """Three entries whose local flags differ from their central ones: the
        level bits, the UTF-8 mark (both of which Info-ZIP, 7-Zip and Python
        read past) and a data descriptor that is not there (which they call
        damage)."""
        names = ("level.txt", "utf8.txt", "descriptor.txt")
        archive = self.zip_archive("flags.zip", [(name, (name + " data\r\n").encode() * 20) for name in names])
        data = bytearray(read(archive))
        at = 0
        for flip in ((6, 0x02), (7, 0x08), (6, 0x08)):
            at = data.index(b"PK\x03\x04", at)
            data[at + flip[0]] ^= flip[1]
            at += 4
        write(archive, bytes(data))
        return archive, names

    def test_test_and_expand_judge_a_local_header_alike(self):
        archive, names = self.local_flags_archive()
        run = self.drive("test", windows_path(archive), *names)
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("Test complete: 2 of 3 entries tested are sound.", run.boxes[0])
        self.assertIn("1 entry failed: / descriptor.txt (Invalid Local File Header entry)", run.boxes[0])
        run = self.expand(archive, *("F:" + name for name in names))
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("1 entry failed: / descriptor.txt (Invalid Local File Header entry)", run.boxes[0])
        for name in names[:2]:
            self.assertEqual(read(self.path("dest", name)), (name + " data\r\n").encode() * 20)
        self.assertFalse(os.path.exists(self.path("dest", "descriptor.txt")))

    def test_aes_and_zip64_entries_say_what_they_need(self):
        if not shutil.which("7z"):
            raise unittest.SkipTest("7z is missing") if not base.CI else AssertionError("7z is missing")
        write(self.path("plain", "secret.txt"), b"secret\r\n" * 10)
        aes = self.path("aes.zip")
        subprocess.run(["7z", "a", "-tzip", "-mem=AES256", "-ppw", aes, "secret.txt"], cwd=self.path("plain"),
                       check=True, stdout=subprocess.DEVNULL)
        # An entry whose Zip64 block needs version 4.5, its sizes plain.
        zip64 = self.zip_archive("zip64.zip", [("big.txt", b"zip64 entry\r\n" * 10)], zipfile.ZIP_STORED)
        data = bytearray(read(zip64))
        central = data.index(b"PK\x01\x02")
        data[central + 6] = 45
        name_size, extra_size = struct.unpack_from("<HH", data, central + 28)
        block = struct.pack("<HHQ", 1, 8, struct.unpack_from("<I", data, central + 24)[0])
        struct.pack_into("<H", data, central + 30, extra_size + len(block))
        data[central + 46 + name_size:central + 46 + name_size] = block
        end = data.rindex(b"PK\x05\x06")
        struct.pack_into("<I", data, end + 12, struct.unpack_from("<I", data, end + 12)[0] + len(block))
        write(zip64, bytes(data))
        for archive, entry, says in ((aes, "secret.txt", "AES encryption is not supported"),
                                     (zip64, "big.txt", "Zip64 entries are not supported")):
            run = self.drive("test", windows_path(archive), entry, "--need-password=pw")
            self.assertIn("1 entry failed: / %s (Cannot extract file - %s)" % (entry, says), run.boxes[-1])
            run = self.expand(archive, "F:" + entry, options=["--need-password=pw"])
            self.assertIn("1 entry failed: / %s (Cannot extract file - %s)" % (entry, says), run.boxes[-1])

    def test_a_tar_hard_link_with_a_size_field_tests_sound(self):
        # The link's header says 321 bytes and none follow: GNU tar reads it
        # as none, and so do the test and the extraction.
        archive = self.path("sized.tar")
        make_tar_fixtures.sized_link(archive)
        run = self.drive("test", windows_path(archive), "first.txt", "sized.txt", "after.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertTrue(run.boxes[0].endswith(": Test complete: the 3 entries tested are sound."), run.boxes)
        run = self.expand(archive, "F:first.txt", "F:sized.txt", "F:after.txt")
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertEqual(read(self.path("dest", "sized.txt")), b"the file the link names\n")
        self.assertEqual(read(self.path("dest", "after.txt")), b"after the link\n")

    def test_a_tar_time_windows_cannot_hold_keeps_the_data_and_is_named(self):
        # 2^62 seconds (GNU tar's base-256 form) and -2^40, before 1601: as
        # GNU tar, the data comes out; the file takes the nearest time
        # Windows holds, and the closing message names the entry and both
        # times.
        archive = self.path("far.tar")
        with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
            for name, seconds in (("future.txt", 2 ** 62), ("past.txt", -(2 ** 40)), ("now.txt", 1500000001)):
                data = ("data of %s\n" % name).encode()
                info = tarfile.TarInfo(name)
                info.size, info.mtime = len(data), seconds
                tar.addfile(info, io.BytesIO(data))
        run = self.expand(archive, "F:future.txt", "F:past.txt", "F:now.txt")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("2 entries failed", run.boxes[0])
        for name, held, wanted in (("future.txt", "30828-09-14 02:48:05 UTC", "146138514283-06-19 07:45:04 UTC"),
                                   ("past.txt", "1601-01-01 00:00:00 UTC", "-32873-11-12 23:23:44 UTC")):
            self.assertIn("has the time %s, the nearest this system holds to its time in the archive, %s." %
                          (held, wanted), run.boxes[0])
            self.assertIn(name, run.boxes[0])
        for name in ("future.txt", "past.txt", "now.txt"):
            self.assertEqual(read(self.path("dest", name)), ("data of %s\n" % name).encode())
        self.assertEqual(os.stat(self.path("dest", "now.txt")).st_mtime, 1500000001)

    def test_a_damaged_tar_header_is_named_when_the_archive_opens(self):
        # 26 zero bytes before the second of three headers: GNU tar and
        # bsdtar call it damaged, and it ends nothing.
        for name in ("one.txt", "two.txt", "three.txt"):
            write(self.path("src", name), name.encode() + b"\n")
        sound = self.path("sound.tar")
        subprocess.run(["tar", "--format=gnu", "-cf", sound, "one.txt", "two.txt", "three.txt"], cwd=self.path("src"),
                       check=True)
        damaged = self.path("damaged.tar")
        write(damaged, read(sound)[:1024] + bytes(26) + read(sound)[1024:])
        for page in ("zc", "ze"):
            run = self.drive("open", page, windows_path(sound), windows_path(damaged))
            self.assertEqual((run.values["ROWS1"], run.values["ROWS2"]), ("3", "0"), page)
            self.assertEqual(len(run.boxes), 1, run.boxes)
            self.assertIn("Invalid Item: the tar header at byte 1024, after one.txt, is damaged (its checksum does "
                          "not match)", run.boxes[0])
            self.assertIn(windows_path(damaged) + " is damaged: it cannot be read as an archive.", run.boxes[0])

    # ---------------------------------------------------------------- the path box, rows, passwords

    def test_start_and_test_work_on_the_path_the_box_shows(self):
        a = self.zip_archive("A.zip", [("old.txt", b"old\r\n" * 10)])
        before = read(a)
        write(self.path("src", "new.txt"), b"new\r\n" * 10)
        b = self.path("B.zip")
        # B.zip typed over A.zip without Enter, then Start.
        run = self.drive("compress", windows_path(self.path("src")), windows_path(a), "-", "new.txt",
                         "--typed=" + windows_path(b))
        self.assertEqual(run.boxes, ["Information: ZIP Compression complete."])
        self.assertEqual(read(a), before, "the archive open before is not touched")
        with zipfile.ZipFile(b) as z:
            self.assertEqual(z.namelist(), ["new.txt"])
        self.assertEqual((run.values["WHERE"], run.values["KITNAME"]), (windows_path(b), windows_path(b)))
        # A path that cannot be opened stops the job with both paths named.
        nowhere = self.path("no such folder", "C.zip")
        run = self.drive("compress", windows_path(self.path("src")), windows_path(a), "-", "new.txt",
                         "--typed=" + windows_path(nowhere))
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn(windows_path(nowhere), run.boxes[0])
        self.assertIn(windows_path(a), run.boxes[0])
        self.assertIn("Nothing was done.", run.boxes[0])
        self.assertEqual(read(a), before)
        self.assertFalse(os.path.exists(nowhere))
        # ZIP Expand and Test open the typed archive too: the rows of the one
        # before are gone with it, and nothing is reported as done.
        run = self.expand(a, "F:old.txt", options=["--typed=" + windows_path(b)])
        self.assertEqual(run.boxes, ["Information: No entries are selected to expand."])
        self.assertEqual((run.values["ZEKIT"], os.listdir(self.path("dest"))), (windows_path(b), []))
        run = self.drive("test", windows_path(a), "old.txt", "--typed=" + windows_path(b))
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("No entries are selected to test.", run.boxes[0])
        self.assertEqual(run.values["KITNAME"], windows_path(b))

    def test_rows_no_longer_in_the_archive_are_named_as_failed(self):
        archive = self.zip_archive("rows.zip", [("kept.txt", b"kept\r\n")])
        run = self.expand(archive, "F:kept.txt", "F:gone.txt", "D:GONE")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertTrue(run.boxes[0].startswith("Warning: ZIP Expansion complete."), run.boxes)
        self.assertIn("2 entries failed: / gone.txt (it is no longer in the archive) / "
                      "GONE/ (it is no longer in the archive)", run.boxes[0])
        self.assertEqual(read(self.path("dest", "kept.txt")), b"kept\r\n")

    def test_test_asks_for_the_password(self):
        archive = self.encrypted_archive("locked.zip", {"one.txt": b"one\r\n" * 100, "two.txt": b"two\r\n" * 100},
                                         "sesame")
        run = self.drive("test", windows_path(archive), "one.txt", "two.txt", "--need-password=sesame")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("Test complete: the 2 entries tested are sound.", run.boxes[0])
        self.assertEqual(run.values["PASSWORD"], "", "the typed password is not the one new entries get")
        run = self.drive("test", windows_path(archive), "one.txt", "two.txt", "--need-password=<cancel>")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("0 of 2 entries tested are sound", run.boxes[0])
        self.assertIn("one.txt (no password given)", run.boxes[0])
        self.assertNotIn("invalid password", run.boxes[0])

    def test_each_cancelled_password_prompt_is_no_password_given(self):
        archive = self.encrypted_archive("two.zip", {"Readme.TXT": b"read me\r\n" * 100,
                                                     "Guide.md": b"# Guide\r\n" * 100}, "sesame")
        # Cancel at both prompts; then a test with the right password and
        # one more with Cancel at both.
        for answers, runs in (("<cancel>;<cancel>", 1), ("sesame;<cancel>;<cancel>", 2)):
            run = self.drive("test", windows_path(archive), "Readme.TXT", "Guide.md", "--need-password=" + answers,
                             *(["--again"] if runs == 2 else []))
            self.assertEqual(len(run.boxes), runs, run.boxes)
            last = run.boxes[-1]
            self.assertIn("0 of 2 entries tested are sound", last)
            self.assertIn("Readme.TXT (no password given)", last)
            self.assertIn("Guide.md (no password given)", last)
            self.assertNotIn("wrong password", last)

    def test_a_test_where_every_entry_fails_goes_once_over_the_entries(self):
        names = ["f%02d.txt" % i for i in range(12)]
        archive = self.encrypted_archive("all.zip", {name: name.encode() * 200 for name in names}, "right")
        # A wrong password for the first entry, Cancel at every later prompt.
        run = self.drive("test", windows_path(archive), *names, "--need-password=wrong" + ";<cancel>" * 40)
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("0 of 12 entries tested are sound", run.boxes[0])
        self.assertIn("12 entries failed", run.boxes[0])
        meter = [int(v) for v in run.values["TESTMETER"].split(",")]
        self.assertEqual(meter, sorted(meter), "the test never starts over: its meter only advances")
        self.assertEqual(meter[-1], 100)

    # ---------------------------------------------------------------- the archive on disk

    def drive_with_a_rewrite(self, archive, rewrite, *args):
        """Runs the driver with --wait-for; once it has listed the archive, another
        process rewrites the file (`rewrite` is Python source run by a second
        interpreter), then the driver presses Start."""
        flag = self.path("go-ahead")
        if os.path.exists(flag):
            os.remove(flag)
        code, out, err = run_with_a_change_between(
            [base.EMULATOR, base.DRIVER, "--drive", *args, "--wait-for=" + windows_path(flag)], "LISTED",
            lambda: subprocess.run([sys.executable, "-c", rewrite, archive], check=True, timeout=60), flag)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("EXCEPTION", out)
        return base.Run(out)

    REWRITES = {
        "in place": "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('b.txt', b'b2')\n",
        "replaced": "import os, sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1] + '.new', 'w') as z: z.writestr('b.txt', b'b2')\n"
                    "os.replace(sys.argv[1] + '.new', sys.argv[1])\n",
    }

    def test_an_archive_another_program_rewrote_is_opened_again_not_read(self):
        for how, rewrite in self.REWRITES.items():
            with self.subTest(how):
                shutil.rmtree(self.path("dest"))
                os.makedirs(self.path("dest"))
                archive = self.zip_archive("Gone.zip", [("a.txt", b"a1" * 500), ("c.txt", b"c1" * 500)])
                run = self.drive_with_a_rewrite(archive, rewrite, "expand", windows_path(archive),
                                                windows_path(self.path("dest")), "-", "F:a.txt", "--listed")
                self.assertEqual(len(run.boxes), 1, run.boxes)
                self.assertIn(windows_path(archive) + " was changed by another program", run.boxes[0])
                self.assertIn("the list shows what it holds now", run.boxes[0])
                self.assertNotIn("CRC", run.boxes[0])
                self.assertEqual(os.listdir(self.path("dest")), [], "no bytes of b.txt came out as a.txt")
                self.assertEqual(run.values["ZEROWS"], "b.txt")
                self.assertEqual(run.values["ZEUSABLE"], "1")
                # Start again, now on the rows of the archive as it is.
                run = self.expand(archive, "F:b.txt", options=["--listed"])
                self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
                self.assertEqual(read(self.path("dest", "b.txt")), b"b2")

    def test_test_and_compress_check_the_archive_is_the_one_listed(self):
        write(self.path("src", "new.txt"), b"new\r\n")
        for how, rewrite in self.REWRITES.items():
            with self.subTest(how):
                archive = self.zip_archive("Gone.zip", [("a.txt", b"a1" * 500)])
                run = self.drive_with_a_rewrite(archive, rewrite, "test", windows_path(archive), "a.txt")
                self.assertEqual(len(run.boxes), 1, run.boxes)
                self.assertIn("was changed by another program", run.boxes[0])
                self.assertEqual(run.values["ZCCAPTIONS"], "b.txt")
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.namelist(), ["b.txt"])
                archive = self.zip_archive("Gone.zip", [("a.txt", b"a1" * 500)])
                run = self.drive_with_a_rewrite(archive, rewrite, "compress", windows_path(self.path("src")),
                                                windows_path(archive), "-", "new.txt")
                self.assertEqual(len(run.boxes), 1, run.boxes)
                self.assertIn("was changed by another program", run.boxes[0])
                self.assertEqual(run.values["SAVES"], "0")
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.namelist(), ["b.txt"], "the other program's archive is as it left it")

    def test_start_stores_nothing_below_a_folder_windows_cannot_hold(self):
        write(self.path("src", "Notes.md"), b"# Notes\r\n")
        archive = self.zip_archive("odd.zip", [("DOTS./old.md", b"dots"), ("  /old.md", b"blanks")])
        before = read(archive)
        for panel, reason in (("DOTS./", "end of a name"), ("  /", "dots and blanks"), ("ok//", "cannot be empty")):
            run = self.drive("compress", windows_path(self.path("src")), windows_path(archive), panel, "Notes.md")
            self.assertEqual(len(run.boxes), 1, run.boxes)
            self.assertIn("No files are added to the folder '%s'" % panel, run.boxes[0])
            self.assertIn(reason, run.boxes[0])
            self.assertNotIn("complete", run.boxes[0])
            self.assertEqual(read(archive), before)

    # ---------------------------------------------------------------- the path boxes

    def test_a_folder_in_a_path_box_is_named_as_a_folder(self):
        archive = self.zip_archive("A.zip", [("a.txt", b"a")])
        os.makedirs(self.path("a folder"))
        run = self.expand(archive, "F:a.txt", options=["--typed=" + windows_path(self.path("a folder"))])
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn("names the folder " + windows_path(self.path("a folder")) + ", not an archive", run.boxes[0])
        self.assertNotIn("No entries are selected", run.boxes[0])
        write(self.path("src", "new.txt"), b"new\r\n")
        run = self.drive("compress", windows_path(self.path("src")), windows_path(archive), "-", "new.txt",
                         "--typed=" + windows_path(self.path("a folder")))
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn(windows_path(self.path("a folder")) + " is a folder, not an archive", run.boxes[0])
        self.assertNotIn("does not exist", run.boxes[0])
        self.assertIn("Nothing was done.", run.boxes[0])

    def test_a_job_on_one_page_keeps_the_path_typed_on_the_other(self):
        a = self.zip_archive("A.zip", [("a.txt", b"a")])
        b = self.zip_archive("B.zip", [("b.txt", b"b")])
        typed = windows_path(self.path("Typed.zip"))
        # ZIP Compress works while ZIP Expand's box holds a path typed there.
        write(self.path("src", "new.txt"), b"new\r\n")
        run = self.drive("compress", windows_path(self.path("src")), windows_path(a), "-", "new.txt",
                         "--ze-what=" + windows_path(b), "--ze-typed=" + typed)
        self.assertEqual(run.boxes, ["Information: ZIP Compression complete."])
        self.assertEqual((run.values["ZEWHAT"], run.values["ZEKIT"]), (typed, windows_path(b)))
        # And the other way round.
        run = self.expand(b, "F:b.txt", options=["--listed", "--zc-where=" + windows_path(a), "--zc-typed=" + typed])
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        self.assertEqual((run.values["ZCWHERE"], run.values["ZCKIT"]), (typed, windows_path(a)))

    # ---------------------------------------------------------------- failed opens

    def test_a_failed_open_empties_the_list_and_says_why(self):
        good = self.zip_archive("good.zip", [("one.txt", b"1"), ("two.txt", b"2")])
        write(self.path("notes.txt"), b"just some text, no archive\r\n" * 10)
        damaged = bytearray(read(good))
        directory = damaged.find(b"PK\x01\x02")
        damaged[directory:directory + 4] = b"XXXX"
        write(self.path("damaged.zip"), bytes(damaged))
        # The head of an Info-ZIP archive: local headers, no directory.
        write(self.path("plain", "big.bin"), os.urandom(80000))
        subprocess.run(["zip", "-q", self.path("whole.zip"), "big.bin"], cwd=self.path("plain"), check=True)
        write(self.path("cut.zip"), read(self.path("whole.zip"))[:5000])
        missing = self.path("missing.zip")
        for page in ("zc", "ze"):
            for bad, reason in ((self.path("notes.txt"), "is not an archive"),
                                (self.path("damaged.zip"), "is damaged"),
                                (self.path("cut.zip"), "is damaged: it cannot be read as an archive.")):
                run = self.drive("open", page, windows_path(good), windows_path(bad))
                self.assertEqual((run.values["ROWS1"], run.values["ROWS2"]), ("2", "0"), (page, bad))
                self.assertEqual(len(run.boxes), 1, run.boxes)
                self.assertIn(windows_path(bad) + " " + reason, run.boxes[0])
                self.assertEqual((run.values["OPEN"], run.values["KITNAME"]), ("0", ""))
        # A missing path: ZIP Expand says so, ZIP Compress starts a new archive.
        run = self.drive("open", "ze", windows_path(good), windows_path(missing))
        self.assertEqual(run.values["ROWS2"], "0")
        self.assertEqual(len(run.boxes), 1, run.boxes)
        self.assertIn(windows_path(missing) + " does not exist.", run.boxes[0])
        run = self.drive("open", "zc", windows_path(good), windows_path(missing))
        self.assertEqual((run.values["ROWS2"], run.values["OPEN"], run.boxes), ("0", "1", []))

    # ---------------------------------------------------------------- one double-click, the meter

    def test_one_double_click_opens_a_row_once(self):
        name = "row-%s.kqtest" % os.urandom(4).hex()  # a fresh name in the temporary folder
        archive = self.zip_archive("dbl.zip", [(name, b"opened once")])
        for page in ("ze", "zc"):
            run = self.drive("dblclick", page, windows_path(archive), name)
            self.assertEqual(run.values["EXTRACTED"], "1", page)
            self.assertFalse(any(b.startswith("Confirmation") for b in run.boxes), run.boxes)

    def test_the_archive_meter_advances_over_the_entries(self):
        entries = [("many/f%02d.txt" % i, b"small entry %d\r\n" % i) for i in range(40)]
        archive = self.zip_archive("meter.zip", entries)
        run = self.expand(archive, "D:MANY")
        self.assertEqual(run.boxes, ["Information: ZIP Expansion complete."])
        meter = [int(v) for v in run.values["METER"].split(",")]
        self.assertEqual(meter, sorted(meter), "the meter only advances")
        self.assertGreaterEqual(len({v for v in meter if 0 < v < 100}), 30, meter)
        self.assertEqual(run.values["FINALMETER"], "100")


if __name__ == "__main__":
    unittest.main()
