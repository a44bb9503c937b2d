"""Setup and removal end to end under Wine, as a user runs them.

Each test class owns a fresh Wine prefix (HOME set to a folder of its own
before the prefix is made, so shortcuts land there and not in a real home),
and every test copies the laid-out installation tree into a folder whose
name has spaces.  The programs are driven through their windows by the
kqsetupdrive helper; the registry is read back with `wine reg query`, the
shortcuts through the shell-link object, and the association by opening a
".kq" file through the shell.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs, wait_until, wine_display  # noqa: E402

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
TREE = os.path.join(BINARY_DIR, "tree")
DRIVE = os.path.join(BINARY_DIR, "tests", "kqsetupdrive.exe")
PROBE = os.path.join(BINARY_DIR, "tests", "Jrmf_test.exe")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

ASSOCIATION = "Associate Kestrum with .kq files"
DESKTOP = "Create Kestrum folder on your Desktop"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrum"
STANDIN_KEY = r"HKCU\Software\Lurvanek stand-in"
OUR_KEYS = [r"HKCR\.KQ", r"HKCR\KQfile", r"HKCR\KQfile_jr", UNINSTALL_KEY, r"HKLM\SOFTWARE\JR\Kestrum", STANDIN_KEY]


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def listing(folder):
    names = []
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            names.append(os.path.relpath(os.path.join(here, name), folder))
    return sorted(names)


@needs(EMULATOR and os.path.isdir(TREE) and os.path.exists(DRIVE) and os.path.exists(PROBE),
       "needs the win64 build with its installation tree")
class SetupProgramsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        scratch = os.path.join(BINARY_DIR, "scratch")
        os.makedirs(scratch, exist_ok=True)
        cls.base = tempfile.mkdtemp(prefix="kq-setup-", dir=scratch)
        cls.home = os.path.join(cls.base, "home")
        os.mkdir(cls.home)
        # The build's wrapper keeps a virtual display running: borrow it.
        subprocess.run([EMULATOR, "cmd", "/c", "exit"], capture_output=True, timeout=300)
        display = wine_display()
        cls.env = dict(os.environ, HOME=cls.home, XDG_DATA_HOME=os.path.join(cls.home, ".local", "share"),
                       WINEPREFIX=os.path.join(cls.base, "prefix"), WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", DISPLAY=display)
        subprocess.run([WINE, "wineboot", "-i"], env=cls.env, capture_output=True, timeout=300)
        subprocess.run([WINESERVER, "-w"], env=cls.env, timeout=300)
        # A kept-alive server, and the prefix's services started apart from
        # our pipes: a service that inherited them would hold them open.
        subprocess.run([WINESERVER, "-p"], env=cls.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        subprocess.run([WINE, "wineboot"], env=cls.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        programs = glob.glob(os.path.join(cls.base, "prefix", "drive_c", "users", "*", "AppData", "Roaming",
                                          "Microsoft", "Windows", "Start Menu", "Programs"))
        assert len(programs) == 1, programs
        cls.programs_folder = os.path.join(programs[0], "Kestrum")
        cls.desktop_folder = os.path.join(cls.home, "Kestrum")  # the prefix's Desktop is HOME
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=cls.env, timeout=60)
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        for key in OUR_KEYS + [r"HKCR\OtherApp.Document"]:
            self.wine("reg", "delete", key, "/f")
        for folder in (self.programs_folder, self.desktop_folder):
            shutil.rmtree(folder, ignore_errors=True)
        SetupProgramsTest.count += 1
        self.root = os.path.join(self.base, "Program Files %d" % self.count, "Kestrum tree")
        shutil.copytree(TREE, self.root)
        self.setup = os.path.join(self.root, "YWInstaller", "KQSetup.exe")
        self.uninstall = os.path.join(self.root, "YWUninstaller", "KQUninstall.exe")

    # ------------------------------------------------------------ helpers

    def wine(self, *args, env=None, timeout=120):
        return subprocess.run([WINE, *args], env=env or self.env, capture_output=True, text=True, timeout=timeout)

    def drive(self, program, button, *rules):
        """Runs a program through its window; returns the boxes it showed."""
        result = self.wine(DRIVE, "run", "60", windows_path(program), button, *rules, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)
        lines = result.stdout.splitlines()
        self.assertTrue(lines and lines[-1].startswith("EXIT "), result.stdout)
        return [line[4:] for line in lines if line.startswith("BOX ")], int(lines[-1].split()[1])

    def values(self, key):
        """The values of one key as {name: data}, or None when the key is missing."""
        result = self.wine("reg", "query", key)
        if result.returncode != 0:
            return None
        found = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2) if line.startswith("    ") else []
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                found[parts[0]] = parts[2] if len(parts) > 2 else ""
            elif line.startswith("    (Default)"):
                found["(Default)"] = line.split("REG_SZ", 1)[1].strip()
        return found

    def link(self, path):
        result = self.wine(DRIVE, "link", windows_path(path))
        self.assertEqual(result.returncode, 0, result.stdout)
        return dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)

    def registry_snapshot(self):
        """Every key that setup and removal write or delete, with its subkeys."""
        keys = [r"HKCR\.KQ", r"HKCR\KQfile", r"HKCR\KQfile_jr", r"HKLM\SOFTWARE\JR", STANDIN_KEY,
                r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
        return [(key, self.wine("reg", "query", key, "/s").stdout) for key in keys]

    def win_root(self):
        return windows_path(self.root) + "\\"

    # ------------------------------------------------------------ tests

    def test_setup_registers_the_tree_and_removal_takes_everything_away(self):
        boxes, _ = self.drive(self.setup, "Continue", "check:%s=1" % DESKTOP, "Show help file?=No",
                              "Installation complete=OK")
        self.assertEqual(boxes, ["Kestrum | Show help file? -> No", "Kestrum | Installation complete -> OK"])
        root = self.win_root()
        program = root + "JR32\\Kestrum.exe"
        self.assertEqual(self.values(r"HKCR\.KQ"), {"(Default)": "KQfile"})
        self.assertEqual(self.values(r"HKCR\KQfile_jr"), {})
        self.assertEqual(self.values(r"HKCR\KQfile\DefaultIcon"), {"(Default)": program + ",0"})
        self.assertEqual(self.values(r"HKCR\KQfile\shell\open\command"),
                         {"(Default)": '"%s" E "%%1"' % program})
        self.assertEqual(self.values(UNINSTALL_KEY), {
            "DisplayName": "Kestrum", "UninstallString": '"%sYWUninstaller\\KQUninstall.exe"' % root})
        self.assertEqual(self.values(r"HKLM\SOFTWARE\JR\Kestrum\1.0"), {"RootDir": root})
        # Registration runs on its own: give it a moment.
        wait_until(lambda: self.values(STANDIN_KEY))
        self.assertEqual(self.values(STANDIN_KEY), {"Registered": root + "lurvanek\\lurvanek.dll"})

        for folder in (self.programs_folder, self.desktop_folder):
            self.assertEqual(sorted(os.listdir(folder)), ["Kestrum Help.lnk", "Kestrum.lnk"])
            self.assertEqual(self.link(os.path.join(folder, "Kestrum.lnk")),
                             {"TARGET": program, "ARGS": "", "FOLDER": root + "JR32\\"})
            self.assertEqual(self.link(os.path.join(folder, "Kestrum Help.lnk")),
                             {"TARGET": root + "JR32\\HELP\\KESTRUM.HLP", "ARGS": "", "FOLDER": root + "JR32\\HELP\\"})

        # Opening a Kestrum file as Explorer does starts Kestrum on its
        # Kestrum Expand page with the file in the What box.
        archive = os.path.join(self.base, "my archive.zip.kq")
        with open(archive, "wb") as f:
            f.write(b"PK\5\6" + bytes(18))
        # Kestrum, started by the helper, would hold a captured output open.
        opened = subprocess.run([WINE, DRIVE, "open", windows_path(archive)], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120)
        self.assertEqual(opened.returncode, 0)
        probe_env = dict(self.env, KQ_PROBE_PROGRAM=program)
        seen = self.wine(PROBE, "--probe", "window", "30", env=probe_env)
        self.assertEqual(seen.returncode, 0, "Kestrum did not show")
        self.assertIn("PAGE 2", seen.stdout)
        self.assertIn("COMBO\tvisible\t" + windows_path(archive), seen.stdout)
        self.wine(PROBE, "--probe", "close", "5", env=probe_env)

        # What a run of Kestrum leaves: its settings file (written by the main
        # window's own code) and short-lived files in TEMP; and a user's file
        # in the Programs shortcut folder.
        ini = os.path.join(self.root, "JR32", "Kestrum.ini")
        wait_until(lambda: not self.kestrum_running())
        self.wine(PROBE, "--probe", "append", windows_path(ini), "2", windows_path(archive), "C:\\a.zip")
        self.assertTrue(os.path.exists(ini))
        os.makedirs(os.path.join(self.root, "JR32", "TEMP"), exist_ok=True)
        for name in ("NEW1.zip", "new2.txt"):
            open(os.path.join(self.root, "JR32", "TEMP", name), "w").close()
        with open(os.path.join(self.programs_folder, "my notes.txt"), "w") as f:
            f.write("mine")

        boxes, _ = self.drive(self.uninstall, "Uninstall", "Kestrum.ini=Yes")
        self.assertEqual(boxes, ["Warning | Unknown file Kestrum.ini    in folder %sJR32    "
                                 "Delete all unknown files? -> Yes" % root])
        for key in OUR_KEYS:
            self.assertIsNone(self.values(key), key)
        self.assertEqual(self.values(r"HKLM\SOFTWARE\JR"), {})  # the maker's key stays
        self.assertEqual(listing(self.root), ["YWUninstaller", os.path.join("YWUninstaller", "KQUninstall.exe")])
        self.assertEqual(os.listdir(self.programs_folder), ["my notes.txt"])
        self.assertFalse(os.path.exists(self.desktop_folder))

    def remove_over_users_files(self, answer):
        """Sets the tree up, puts the settings file of a run of Kestrum and a
        file of the user's into JR32, and removes it, answering the question
        as answer says; checks the question and that the registry entries are
        gone, and returns the boxes."""
        self.drive(self.setup, "Continue", "Show help file?=No", "*=OK")
        wait_until(lambda: self.values(STANDIN_KEY))  # the registration program, which runs on its own
        jr32 = os.path.join(self.root, "JR32")
        with open(os.path.join(jr32, "Kestrum.ini"), "w") as f:
            f.write("[Email]\nPort=25\n")
        with open(os.path.join(jr32, "my notes.txt"), "w") as f:
            f.write("mine, not Kestrum's")
        boxes, code = self.drive(self.uninstall, "Uninstall", "Delete all unknown files?=" + answer, "stays:=OK")
        self.assertEqual(code, 0)
        root = self.win_root()
        self.assertEqual(boxes[0], "Warning | Unknown files  %sJR32\\Kestrum.ini  %sJR32\\my notes.txt    "
                                   "Delete all unknown files? -> %s" % (root, root, answer))
        for key in OUR_KEYS:
            self.assertIsNone(self.values(key), key)
        self.assertEqual(self.values(r"HKLM\SOFTWARE\JR"), {})  # the maker's key stays
        self.assertFalse(os.path.exists(self.programs_folder))
        return boxes

    def test_removal_answered_no_keeps_the_users_files_and_removes_all_of_ours(self):
        boxes = self.remove_over_users_files("No")
        self.assertEqual(boxes[1:], ["Warning | The folder %sJR32 stays: it holds Kestrum.ini, my notes.txt, which "
                                     "are not Kestrum's and were kept. -> OK" % self.win_root()])
        self.assertEqual(listing(self.root), ["JR32", os.path.join("JR32", "Kestrum.ini"),
                                              os.path.join("JR32", "my notes.txt"), "YWUninstaller",
                                              os.path.join("YWUninstaller", "KQUninstall.exe")])
        with open(os.path.join(self.root, "JR32", "my notes.txt")) as f:
            self.assertEqual(f.read(), "mine, not Kestrum's")

    def test_removal_answered_yes_deletes_the_files_it_named(self):
        boxes = self.remove_over_users_files("Yes")
        self.assertEqual(len(boxes), 1, boxes)
        self.assertEqual(listing(self.root), ["YWUninstaller", os.path.join("YWUninstaller", "KQUninstall.exe")])

    def kestrum_running(self):
        return self.wine(PROBE, "--probe", "ping", "0.1", env=dict(self.env, KQ_PROBE_PROGRAM=self.win_root() +
                                                                  "JR32\\Kestrum.exe")).returncode == 0

    def test_foreign_association_and_earlier_uninstall_entry_survive(self):
        self.assertEqual(self.wine("reg", "add", r"HKCR\.KQ", "/ve", "/d", "OtherApp.Document", "/f").returncode, 0)
        self.wine("reg", "add", r"HKCR\OtherApp.Document\shell\open\command", "/ve", "/d", "other.exe %1", "/f")
        earlier = {"DisplayName": "Kestrum", "UninstallString": "C:\\old tree\\YWUninstaller\\KQUninstall.exe"}
        for name, data in earlier.items():
            self.wine("reg", "add", UNINSTALL_KEY, "/v", name, "/d", data, "/f")

        self.drive(self.setup, "Continue", "check:%s=0" % ASSOCIATION, "Show help file?=No", "*=OK")
        self.assertEqual(self.values(r"HKCR\.KQ"), {"(Default)": "OtherApp.Document"})
        self.assertIsNone(self.values(r"HKCR\KQfile_jr"))
        self.assertEqual(self.values(UNINSTALL_KEY), earlier)

        self.drive(self.uninstall, "Uninstall", "*=Yes")
        self.assertEqual(self.values(r"HKCR\.KQ"), {"(Default)": "OtherApp.Document"})
        self.assertEqual(self.values(r"HKCR\OtherApp.Document\shell\open\command"), {"(Default)": "other.exe %1"})
        self.assertIsNone(self.values(UNINSTALL_KEY))

    def test_cancel_deletes_the_tree_and_leaves_the_registry_alone(self):
        before = self.registry_snapshot()
        boxes, _ = self.drive(self.setup, "Cancel")
        self.assertEqual(boxes, [])
        self.assertEqual(self.registry_snapshot(), before)
        self.assertEqual(listing(self.root), ["YWInstaller", os.path.join("YWInstaller", "KQSetup.exe")])
        self.assertFalse(os.path.exists(self.programs_folder))

    def test_removal_cancel_and_close_box_change_nothing(self):
        self.drive(self.setup, "Continue", "Show help file?=No", "*=OK")
        wait_until(lambda: self.values(STANDIN_KEY))  # the registration program, which runs on its own
        before, tree = self.registry_snapshot(), listing(self.root)
        for button in ("Cancel", "close"):
            boxes, _ = self.drive(self.uninstall, button)
            self.assertEqual(boxes, [])
        self.assertEqual(self.registry_snapshot(), before)
        self.assertEqual(listing(self.root), tree)
        self.assertEqual(sorted(os.listdir(self.programs_folder)), ["Kestrum Help.lnk", "Kestrum.lnk"])

    def test_programs_started_outside_their_folder_refuse_and_change_nothing(self):
        misplaced = [
            (self.setup, os.path.join(self.root, "JR32", "KQSetup.exe"), "Kestrum Setup"),
            (self.uninstall, os.path.join(self.root, "YWInstaller", "KQUninstall.exe"), "Kestrum Uninstall"),
            (self.setup, os.path.join(self.base, "Downloads %d" % self.count, "YWInstaller", "KQSetup.exe"),
             "Kestrum Setup"),
        ]
        for source, target, title in misplaced:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(source, target)
        # A folder beside the misplaced setup that a wrong root would hit.
        beside = os.path.dirname(os.path.dirname(misplaced[2][1]))
        for name in ("license.txt", "lurvanek"):
            open(os.path.join(beside, name), "w").close()
        before, trees = self.registry_snapshot(), (listing(self.root), listing(beside))
        for _, program, title in misplaced:
            with self.subTest(program=program):
                boxes, code = self.drive(program, "-", "*=OK")
                self.assertEqual(len(boxes), 1, boxes)
                self.assertTrue(boxes[0].startswith(title + " | " + title + " runs only from the folder"), boxes)
                self.assertNotEqual(code, 0)
        self.assertEqual(self.registry_snapshot(), before)
        self.assertEqual((listing(self.root), listing(beside)), trees)
        self.assertFalse(os.path.exists(self.programs_folder))

    def test_registry_error_is_shown_and_the_program_ends(self):
        # A volatile key can hold no lasting subkey: the product key fails.
        self.assertEqual(self.wine(DRIVE, "volatile", r"SOFTWARE\JR\Kestrum").returncode, 0)
        self.addCleanup(self.wine, "reg", "delete", r"HKLM\SOFTWARE\JR\Kestrum", "/f")
        boxes, _ = self.drive(self.setup, "Continue", "*=OK")
        self.assertEqual(boxes, ["Kestrum Setup | Failed to create key \\SOFTWARE\\JR\\Kestrum\\1.0 -> OK"])
        self.assertIsNone(self.values(STANDIN_KEY))  # nothing after the error ran


if __name__ == "__main__":
    unittest.main()
