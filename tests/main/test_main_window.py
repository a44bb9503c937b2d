"""The main program as a user starts it: the window shows, the command line
fills the right page, the path histories come back from Kestrum.ini after a
restart, and the window answers while it is up.

Kestrum runs under Wine from a copy in a folder of the test's own, so its
settings file (next to the program) is the test's.  A probe (the main-window
test program run with --probe) reads the window from outside.
"""
import configparser
import os
import shutil
import subprocess
import tempfile
import time
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs, wine_display  # noqa: E402

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
KESTRUM = os.path.join(BINARY_DIR, "bin", "Kestrum.exe")
PROBE = os.path.join(BINARY_DIR, "tests", "Jrmf_test.exe")


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


def probe(*args, program=None, timeout=180):
    """Runs the probe; with a program, it keeps to that program's window."""
    env = dict(os.environ, KQ_PROBE_PROGRAM=windows_path(program) if program else "")
    result = subprocess.run([EMULATOR, PROBE, "--probe", *args], capture_output=True, text=True, timeout=timeout,
                            env=env)
    return result.returncode, result.stdout


class Window:
    """What the probe saw: rectangle, page index and combo boxes."""

    def __init__(self, text):
        self.rect, self.page, self.combos = None, None, []
        for line in text.splitlines():
            if line.startswith("WINDOW "):
                self.rect = tuple(int(v) for v in line.split()[1:5])
            elif line.startswith("PAGE "):
                self.page = int(line.split()[1])
            elif line.startswith("COMBO\t"):
                fields = line.split("\t")
                self.combos.append({"visible": fields[1] == "visible", "text": fields[2], "items": fields[3:]})

    def visible_texts(self):
        return [c["text"] for c in self.combos if c["visible"]]



@needs(EMULATOR and os.path.exists(KESTRUM) and os.path.exists(PROBE), "needs the win64 build")
class MainWindowTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestrum-", dir=os.path.join(BINARY_DIR, "scratch")
                                       if os.path.isdir(os.path.join(BINARY_DIR, "scratch")) else None)
        self.program = os.path.join(self.folder, "Kestrum.exe")
        shutil.copy(KESTRUM, self.program)
        self.ini = os.path.join(self.folder, "Kestrum.ini")
        self.process = None

    def tearDown(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, *args):
        self.process = subprocess.Popen([EMULATOR, self.program, *args], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        code, out = probe("window", "30", program=self.program)
        self.assertEqual(code, 0, "the main window did not show")
        return Window(out)

    def stop(self):
        if not self.process:
            return
        probe("close", "2", program=self.program)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def screenshot_colours(self, rect):
        display = wine_display()
        shot = os.path.join(self.folder, "shot.png")
        subprocess.run(["import", "-display", display, "-window", "root", shot], check=True, timeout=60)
        left, top, right, bottom = rect
        crop = "%dx%d+%d+%d" % (right - left, bottom - top, max(left, 0), max(top, 0))
        out = subprocess.run(["convert", shot, "-crop", crop, "+repage", "-format", "%k %w %h", "info:"],
                             capture_output=True, text=True, check=True).stdout.split()
        return int(out[0]), int(out[1]), int(out[2])

    def test_window_shows_kestrum_compress_page_from_command_line(self):
        source, target = "C:\\in\\photos.rar", "C:\\out\\photos.rar.kq"
        window = self.start("c", source, target)
        self.assertEqual(window.page, 1)
        self.assertEqual(window.visible_texts(), [source, target])
        self.assertEqual(len(window.combos), 8)  # six path boxes and two shell folder boxes
        # The screen holds a drawn window there, not an empty area.
        colours, width, height = self.screenshot_colours(window.rect)
        self.assertGreater(width, 500)
        self.assertGreater(height, 350)
        self.assertGreater(colours, 20)
        code, out = probe("ping", "5", program=self.program)
        self.assertEqual(code, 0, out)

    def test_expand_argument_with_one_path_leaves_where_empty(self):
        window = self.start("E", "C:\\in\\backup.zip.kq")
        self.assertEqual(window.page, 2)
        self.assertEqual(window.visible_texts(), ["C:\\in\\backup.zip.kq", ""])

    def test_other_first_argument_keeps_zip_compress(self):
        window = self.start("x", "C:\\a", "C:\\b")
        self.assertEqual(window.page, 0)
        self.assertNotIn("C:\\a", [c["text"] for c in window.combos])

    def test_path_histories_survive_a_restart(self):
        ini = windows_path(self.ini)
        self.assertEqual(probe("append", ini, "1", "C:\\d\\a.zip", "C:\\d\\a.zip.kq")[0], 0)
        settings = configparser.ConfigParser()
        settings.optionxform = str
        settings.read(self.ini)
        for section in ("ZCWhere", "CWhat", "EWhere", "ZEWhat"):
            self.assertEqual(dict(settings[section]), {"Filename1": "C:\\d\\a.zip"}, section)
        for section in ("CWhere", "EWhat"):
            self.assertEqual(dict(settings[section]), {"Filename1": "C:\\d\\a.zip.kq"}, section)

        # A Kestrum Expand job next: every history gets its second key.
        self.assertEqual(probe("append", ini, "2", "C:\\d\\b.zip.kq", "C:\\d\\b.zip")[0], 0)
        settings = configparser.ConfigParser()
        settings.optionxform = str
        settings.read(self.ini)
        self.assertEqual(settings["ZCWhere"]["Filename2"], "C:\\d\\b.zip")
        self.assertEqual(settings["EWhat"]["Filename2"], "C:\\d\\b.zip.kq")
        self.assertEqual(settings["CWhere"]["Filename2"], "C:\\d\\b.zip.kq")

        window = self.start()
        lists = sorted(c["items"] for c in window.combos if c["items"] and c["items"][0].startswith("C:\\d"))
        self.assertEqual(lists, sorted([["C:\\d\\a.zip", "C:\\d\\b.zip"]] * 4 +
                                       [["C:\\d\\a.zip.kq", "C:\\d\\b.zip.kq"]] * 2))


if __name__ == "__main__":
    unittest.main()
