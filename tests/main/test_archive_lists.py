"""The archive lists and drag and drop of the two ZIP pages under Wine.

Archives are made here by Info-ZIP and Python's zipfile (folder entries,
mixed case, a zero DOS date, nested folders, names that climb out of the
target).  The driver (ArchiveLists_test.exe --drive) opens them in a real
main window, walks their folders through the lists, renames, deletes, makes
folders, moves and drops through the window, and drags rows onto the folder
list; it prints what the lists show and every dialog it answered.  Python
then checks the rows against zipfile.namelist(), and the archives the
window wrote with unzip -t, 7z t and zipfile.
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs, run_with_a_change_between, wine_display  # noqa: E402

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
DRIVER = os.path.join(BINARY_DIR, "tests", "ArchiveLists_test.exe")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def expected_rows(names, folder):
    """The rows of one folder level that the stored names imply."""
    rows, seen = [], set()
    for name in names:
        if not name.lower().startswith(folder.lower()):
            continue
        rest = name[len(folder):].replace("\\", "/")
        if not rest:
            continue
        if "/" in rest:
            part = rest.split("/")[0].upper()
            if part.lower() not in seen:
                seen.add(part.lower())
                rows.append(("D", part))
        else:
            rows.append(("F", rest))
    return rows


def expected_levels(names, folder=""):
    """Every folder level reachable from `folder` by opening folder rows."""
    levels = {folder: expected_rows(names, folder)}
    for kind, caption in levels[folder]:
        if kind == "D":
            levels.update(expected_levels(names, folder + caption + "/"))
    return levels


def parse(output):
    """FOLDER blocks by page: {page: [(folder, [(kind, caption, cells...)])]}, and the BOX lines."""
    pages, boxes, current = {}, [], None
    for line in output.splitlines():
        if line.startswith("FOLDER "):
            parts = line.split(" ", 2)
            current = []
            pages.setdefault(parts[1], []).append((parts[2] if len(parts) > 2 else "", current))
        elif line.startswith(("D\t", "F\t")) and current is not None:
            current.append(tuple(line.split("\t")))
        elif line.startswith("BOX "):
            boxes.append(line)
        elif line.startswith("> "):
            current = None
    return pages, boxes


@needs(EMULATOR and os.path.exists(DRIVER), "needs the win64 build")
class ArchiveListsTest(unittest.TestCase):
    def setUp(self):
        scratch = os.path.join(BINARY_DIR, "scratch")
        os.makedirs(scratch, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="lists-", dir=scratch)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def drive(self, *commands, timeout=120):
        result = subprocess.run([EMULATOR, DRIVER, "--drive", *commands], capture_output=True, text=True,
                                timeout=timeout)
        self.assertIn("END", result.stdout, "exit code %d\n%s%s" % (result.returncode, result.stdout, result.stderr))
        self.assertNotIn("EXCEPTION", result.stdout, result.stdout)
        return result.stdout

    def make_tree(self, root, files):
        for name, data in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def info_zip(self):
        """Info-ZIP with its folder entries ("docs/") and two spellings of one folder."""
        tree = self.path("tree")
        self.make_tree(tree, {"a.txt": b"a" * 100, "docs/b.txt": b"b" * 200, "docs/sub/c.txt": b"c" * 50,
                              "Docs/d.txt": b"d" * 70, "n1/n2/n3/deep.dat": b"deep\n" * 40})
        archive = self.path("info.zip")
        subprocess.run(["zip", "-q", "-r", archive, "a.txt", "docs", "Docs", "n1"], cwd=tree, check=True)
        return archive

    def python_zip(self):
        """zipfile: mixed case, a zero DOS date, nested folders, a bare folder entry."""
        archive = self.path("py.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("Mixed/Case.TXT", b"upper " * 30)
            z.writestr("mixed/lower.txt", b"lower " * 30)
            z.writestr(zipfile.ZipInfo("zero.dat", date_time=(1980, 0, 0, 0, 0, 0)), b"zero date\n" * 9)
            z.writestr(zipfile.ZipInfo("stamped.dat", date_time=(2004, 5, 6, 7, 8, 10)), b"stamped\n")
            z.writestr("N1/n2/N3/deep.txt", b"deep " * 100)
            z.writestr("empty/", b"")
        return archive

    def assert_lists_match(self, archive, page):
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            infos = {i.filename: i for i in z.infolist()}
        levels = expected_levels(names)
        shown, _ = parse(self.drive("open-" + page, win_path(archive), "walk", page))
        shown = dict(shown[page])
        self.assertEqual(sorted(shown), sorted(levels))
        for folder, rows in levels.items():
            self.assertEqual(sorted(r[:2] for r in shown[folder]), sorted(rows), folder)
            for row in shown[folder]:
                if row[0] != "F":
                    self.assertEqual(row[2], "", "a folder row shows no packed size")
                    continue
                info = next(i for n, i in infos.items() if n.lower() == (folder + row[1]).lower())
                self.assertEqual((int(row[2]), int(row[5])), (info.compress_size, info.file_size), row)
                self.assertNotEqual(row[3], "", "every row has a type name")
        return shown

    def test_lists_show_the_folders_info_zip_and_python_stored(self):
        self.assert_lists_match(self.info_zip(), "zc")
        shown = self.assert_lists_match(self.python_zip(), "ze")
        stamps = {row[1]: row[4] for row in shown[""] if row[0] == "F"}
        self.assertEqual(stamps["zero.dat"], "", "a zero DOS date shows no time stamp")
        self.assertIn("2004", stamps["stamped.dat"])
        # Sorted by name with folder rows first: the zero date stopped nothing.
        self.assertEqual([r[1] for r in shown[""]], ["EMPTY", "MIXED", "N1", "stamped.dat", "zero.dat"])

    def check_archive(self, archive, names):
        subprocess.run(["unzip", "-tq", archive], check=True, capture_output=True)
        subprocess.run(["7z", "t", archive], check=True, capture_output=True)
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), sorted(names))

    def test_rename_delete_new_folder_move_and_drop_keep_a_sound_archive(self):
        archive = self.info_zip()
        extra = self.path("extra.bin")
        with open(extra, "wb") as f:
            f.write(bytes(range(256)) * 40)
        out = self.drive("open-zc", win_path(archive),
                         # Empty, unchanged and clashing names change nothing.
                         "rename", "a.txt", "", "rename", "a.txt", "A.TXT", "rename", "a.txt", "docs",
                         "rename", "DOCS", "Papers",
                         "delete", "N1",
                         "newfolder", "inbox", "dblclick", "zc", "INBOX", "dropfiles", win_path(extra),
                         "goto", "zc", "", "move", "a.txt", "archive/")
        _, boxes = parse(out)
        self.assertTrue(any("already exists" in b for b in boxes), boxes)
        self.assertTrue(any("Are you sure you want to remove the folder 'N1'" in b for b in boxes), boxes)
        self.check_archive(archive, ["Papers/", "Papers/b.txt", "Papers/sub/", "Papers/sub/c.txt", "Papers/d.txt",
                                     "INBOX/extra.bin", "archive/a.txt"])
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.read("INBOX/extra.bin"), bytes(range(256)) * 40)
            self.assertEqual(z.read("Papers/d.txt"), b"d" * 70)

    def test_new_folder_and_move_refuse_unsafe_names(self):
        archive = self.info_zip()
        with zipfile.ZipFile(archive) as z:
            before = sorted(z.namelist())
        extra = self.path("extra.txt")
        with open(extra, "wb") as f:
            f.write(b"extra\n")
        refused = ["..", ".", "", "  ", "a/b", "a\\b", "C:", "NUL", "com1.txt", "a.txt", "Docs", "what?"]
        commands = ["open-zc", win_path(archive)]
        for name in refused:
            commands += ["newfolder", name]
        commands += ["newfolder", " inbox ", "newfolder", "INBOX", "move", "a.txt", "../", "move", "a.txt", "/"]
        out = self.drive(*commands)
        pages, boxes = parse(out)
        cannot = [b for b in boxes if "Cannot make the folder" in b]
        self.assertEqual(len(cannot), len(refused) + 1, boxes)
        self.assertTrue(any("already exists" in b and "'INBOX'" in b for b in cannot), cannot)
        self.assertEqual(len([b for b in boxes if "Cannot move to" in b]), 2, boxes)
        # Only the one good name made a row (shown until the moves refill the
        # list); no row holds a separator or dots.
        last = pages["zc"][-3][1]
        folders = [r[1] for r in last if r[0] == "D"]
        self.assertEqual(sorted(folders), ["DOCS", "INBOX", "N1"], last)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), before, "nothing was stored or moved")

    # Names Windows cannot hold as typed, and the words of the reason each is refused with.
    HOSTILE_NAMES = [
        (". .", "dots and blanks"),
        ("name. ", "end of a name"),  # trimmed to "name.", which Windows would store as "name"
        ("a.", "end of a name"),
        ("COM0", "names a device"),
        ("conout$", "names a device"),
        ("CON", "names a device"),
        ("aux.txt", "names a device"),
        ("L" * 300, "longer than 255"),
        ("a:b", "which file names cannot hold"),
        ("x<y", "which file names cannot hold"),
        ("a\tb", "control character"),
        ("a//b", "no '/'"),
        ("Docs", "already exists"),
    ]
    HOSTILE_MOVES = [
        ("  /", "dots and blanks"),
        (". ./", "dots and blanks"),
        ("dir./", "end of a name"),
        ("ok/last /", "end of a name"),
        ("a//b/", "cannot be empty"),
        ("COM0/", "names a device"),
        ("x<y/", "which file names cannot hold"),
        ("L" * 300 + "/", "longer than 255"),
        ("../", "no names"),
        ("/", "cannot be empty"),
    ]

    def test_new_folder_move_and_rename_refuse_names_windows_cannot_hold(self):
        archive = self.info_zip()
        with zipfile.ZipFile(archive) as z:
            before = sorted(z.namelist())
        commands = ["open-zc", win_path(archive)]
        for name, _ in self.HOSTILE_NAMES:
            commands += ["newfolder", name]
        for path, _ in self.HOSTILE_MOVES:
            commands += ["move", "a.txt", path]
        for name in ("b.", "con.txt", "a?.txt", "  "):
            commands += ["rename", "a.txt", name]
        # A name with a leading blank is one Windows holds: New Folder trims it.
        commands += ["newfolder", " lead"]
        out = self.drive(*commands, timeout=600)
        pages, boxes = parse(out)
        folders = [b for b in boxes if "Cannot make the folder" in b]
        self.assertEqual(len(folders), len(self.HOSTILE_NAMES), boxes)
        for (name, reason), box in zip(self.HOSTILE_NAMES, folders):
            self.assertIn(reason, box, name)
        moves = [b for b in boxes if "Cannot move to" in b]
        self.assertEqual(len(moves), len(self.HOSTILE_MOVES), boxes)
        for (path, reason), box in zip(self.HOSTILE_MOVES, moves):
            self.assertIn(reason, box, path)
        self.assertEqual(len([b for b in boxes if "Cannot rename 'a.txt'" in b]), 4, boxes)
        rows = pages["zc"][-1][1]
        self.assertEqual(sorted(r[1] for r in rows if r[0] == "D"), ["DOCS", "LEAD", "N1"], rows)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), before, "nothing was stored, moved or renamed")

    # Names that would make a file and a folder of one name, with the folder
    # each command runs in and the words of the reason it is refused with.
    CLASHES = [
        ("", ["move", "b.txt", "c.txt/"], "'c.txt' is a file"),
        ("", ["move", "b.txt", "C.TXT/"], "'C.TXT' is a file"),
        ("", ["rename", "a.txt", "c.txt/y.txt"], "'c.txt' is a file"),
        ("", ["rename", "DIR", "C.Txt/dir"], "'C.Txt' is a file"),
        ("", ["move", "KEEP", "a.txt/sub/"], "'a.txt' is a file"),
        ("", ["move", "D.TXT", "dir/"], "'D.TXT' is not moved, as an item named 'dir/D.TXT' already exists"),
        ("", ["dropfiles", "dir"], "'dir' is a folder"),
        ("", ["dropfiles", "C.TXT"], "'C.TXT' is a file"),
        ("KEEP/", ["move", "DIR", "SUB/"], "'SUB/DIR' is a folder"),
        ("X.DAT/", ["newfolder", "n"], "'X.DAT' is a file"),
        ("X.DAT/", ["dropfiles", "one.txt"], "No files are added to the folder 'X.DAT/'"),
    ]

    def test_no_name_given_is_both_a_file_and_a_folder(self):
        archive = self.path("kinds.zip")
        names = ["a.txt", "b.txt", "c.txt", "D.TXT", "dir/", "dir/d.txt", "keep/x.txt", "keep/DIR", "sub/dir/z.txt",
                 "other/dir/", "x.dat", "X.DAT/in.txt", "tree/SUB/s.txt"]
        with zipfile.ZipFile(archive, "w") as z:
            for name in names:
                z.writestr(name, b"" if name.endswith("/") else name.encode() * 10)
        with open(archive, "rb") as f:
            before = f.read()
        self.make_tree(self.path("drops"), {"dir": b"a file named dir\n", "C.TXT/f.txt": b"f\n", "one.txt": b"1\n",
                                            "tree/sub": b"a file named sub\n", "tree/ok.txt": b"ok\n"})
        commands = ["open-zc", win_path(archive)]
        for folder, command, _ in self.CLASHES:
            if command[0] == "dropfiles":
                command = ["dropfiles", win_path(self.path("drops", command[1]))]
            commands += ["goto", "zc", folder, *command]
        out = self.drive(*commands)
        blocks = ["> " + b for b in out.split("\n> ")[1:]]
        checked = [b for b in blocks if not b.startswith(("> goto", "> open-zc"))]
        self.assertEqual(len(checked), len(self.CLASHES), out)
        for (folder, command, reason), block in zip(self.CLASHES, checked):
            self.assertIn(reason, block, (folder, command))
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before, "nothing was stored, moved or renamed")

        # A file moved into a folder of its name in another case, and a
        # folder moved where a folder entry of its name is, still move; a
        # dropped folder's files go in but for one named as a folder is.
        out = self.drive("open-zc", win_path(archive), "move", "b.txt", "Dir/", "move", "DIR", "other/",
                         "dropfiles", win_path(self.path("drops", "tree")))
        self.assertIn("1 entry failed:", out)
        self.assertIn("tree/sub ('tree/sub' is a folder", out)
        self.check_archive(archive, ["a.txt", "c.txt", "D.TXT", "other/dir/", "other/dir/d.txt", "other/Dir/b.txt",
                                     "keep/x.txt", "keep/DIR", "sub/dir/z.txt", "x.dat", "X.DAT/in.txt",
                                     "tree/SUB/s.txt", "tree/ok.txt"])

    # Typed names with the words each is refused with: a marker counts only
    # as the program shows one (a character the code page cannot hold, or
    # '<' as <U+003C>), a file's name does not end in '/', and no part ends
    # in a dot or a blank.
    TYPED = [
        (["rename", "b.txt", "<U+0061>.txt"], "'<U+0061>' is no marker this program writes"),
        (["rename", "b.txt", "na<U+00EF>ve <U+00E9>.txt"], "'<U+00EF>' is no marker this program writes"),
        (["rename", "b.txt", "<U+0065E5>.txt"], "'<U+0065E5>' is no marker this program writes"),
        (["rename", "b.txt", "<u+65e5>.txt"], "'<u+65e5>' is no marker this program writes"),
        (["rename", "b.txt", "x<U+0000>y.txt"], "'<U+0000>' is no marker this program writes"),
        (["rename", "b.txt", "<U+003C>b.txt"], "which file names cannot hold"),
        (["newfolder", "<U+0064>IR"], "'<U+0064>' is no marker this program writes"),
        (["move", "b.txt", "<U+002E><U+002E>/"], "'<U+002E>' is no marker this program writes"),
        (["rename", "a.txt", "dir/"], "a file's name cannot end in '/'"),
        (["rename", "b.txt", "x/"], "a file's name cannot end in '/'"),
        (["rename", "b.txt", "x\\"], "a file's name cannot end in '\\'"),
        (["rename", "a.txt", "dir"], "an item named 'dir' already exists"),
        (["rename", "b.txt", "tail."], "Windows drops a dot or a blank at the end of a name"),
        (["rename", "b.txt", "sp "], "Windows drops a dot or a blank at the end of a name"),
        (["rename", "b.txt", "dotdir./f.txt"], "'dotdir.': Windows drops a dot or a blank"),
        (["move", "b.txt", "dotdir./"], "Windows drops a dot or a blank"),
    ]

    def test_typed_names_are_checked_as_they_will_be_stored(self):
        archive = self.path("typed.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in ["a.txt", "b.txt", "Readme.txt", "dir/", "dir/d.txt"]:
                z.writestr(name, b"" if name.endswith("/") else name.encode())
        with open(archive, "rb") as f:
            before = f.read()
        commands = ["open-zc", win_path(archive)]
        for command, _ in self.TYPED:
            commands += command
        out = self.drive(*commands, timeout=600)
        blocks = ["> " + b for b in out.split("\n> ")[1:]]
        checked = [b for b in blocks if not b.startswith("> open-zc")]
        self.assertEqual(len(checked), len(self.TYPED), out)
        for (command, reason), block in zip(self.TYPED, checked):
            self.assertIn("BOX", block, command)
            self.assertIn(reason, block, command)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before, "nothing was stored, moved or renamed")

        # The forms the program shows are the characters they stand for.
        self.drive("open-zc", win_path(archive), "rename", "b.txt", "<U+65E5>.txt")
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), sorted(["a.txt", "\u65e5.txt", "Readme.txt", "dir/", "dir/d.txt"]))
            self.assertEqual(z.read("\u65e5.txt"), b"b.txt")

    def test_dropped_files_whose_names_end_in_a_dot_or_a_blank_are_named(self):
        archive = self.path("drop.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("keep.txt", b"keep")
        # Made on the host, as another system or a share would.
        self.make_tree(self.path("odd"), {"tail.": b"t", "sp ": b"s", "dotdir./f.txt": b"f", "ok.txt": b"ok"})
        out = self.drive("open-zc", win_path(archive), "dropfiles", win_path(self.path("odd")))
        self.assertIn("3 entries failed:", out)
        for stored, part in (("odd/tail.", "tail."), ("odd/sp ", "sp "), ("odd/dotdir./", "dotdir.")):
            self.assertIn("%s ('%s' ends in a dot or a blank, which Windows drops" % (stored, part), out)
        self.check_archive(archive, ["keep.txt", "odd/ok.txt"])

    def test_nothing_is_dropped_below_a_folder_windows_cannot_hold(self):
        archive = self.path("odd.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("DOTS./Notes.md", b"dots")
            z.writestr("  /Notes.md", b"blanks")
            z.writestr("ok.dat", b"fine")
        extra = self.path("Top File.txt")
        with open(extra, "wb") as f:
            f.write(b"top\n")
        for row in ("DOTS.", "  "):
            out = self.drive("open-zc", win_path(archive), "into", "zc", row, "dropfiles", win_path(extra))
            self.assertIn("unsafe names", out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["  /Notes.md", "DOTS./Notes.md", "ok.dat"])

    def namesakes(self):
        """An archive Python writes with two entries whose names differ in case only."""
        archive = self.path("namesakes.zip")
        if os.path.exists(archive):
            os.remove(archive)
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("Readme", b"the lower-case one\n" * 20)
            z.writestr("README", b"THE UPPER-CASE ONE\n" * 30)
            z.writestr("keep.txt", b"kept\n")
        return archive

    def test_a_row_acts_on_its_own_entry_not_a_namesake(self):
        lower, upper = b"the lower-case one\n" * 20, b"THE UPPER-CASE ONE\n" * 30
        archive = self.namesakes()
        out = self.drive("open-zc", win_path(archive), "delete", "README")
        self.assertIn("delete 'README'", out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["Readme", "keep.txt"])
            self.assertEqual(z.read("Readme"), lower)
        archive = self.namesakes()
        self.drive("open-zc", win_path(archive), "rename", "README", "Notes")
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["Notes", "Readme", "keep.txt"])
            self.assertEqual((z.read("Notes"), z.read("Readme")), (upper, lower))
        self.check_archive(archive, ["Notes", "Readme", "keep.txt"])
        archive = self.namesakes()
        for row, data in (("README", upper), ("Readme", lower)):
            target = self.path("out-" + row)
            os.makedirs(target)
            out = self.drive("open-ze", win_path(archive), "drag", row, win_path(target))
            self.assertIn("DROPPED", out)
            self.assertEqual(os.listdir(target), [row], out)
            with open(os.path.join(target, row), "rb") as f:
                self.assertEqual(f.read(), data, row)

    def test_nothing_is_stored_below_a_folder_that_climbs_out(self):
        archive = self.path("climb.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("../evil.dat", b"evil")
            z.writestr("ok.dat", b"fine")
        extra = self.path("Top File.txt")
        with open(extra, "wb") as f:
            f.write(b"top\n")
        out = self.drive("open-zc", win_path(archive), "into", "zc", "..", "dropfiles", win_path(extra))
        self.assertIn("FOLDER zc ../", out)
        self.assertIn("unsafe names", out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["../evil.dat", "ok.dat"])

    def test_the_zip_expand_list_follows_a_delete_of_the_same_archive(self):
        archive = self.python_zip()
        out = self.drive("open-zc", win_path(archive), "open-ze", win_path(archive), "delete", "zero.dat",
                         "pump", "300", "goto", "ze", "")
        rows = dict(parse(out)[0]["ze"])[""]
        self.assertNotIn("zero.dat", [r[1] for r in rows])
        self.assertIn("stamped.dat", [r[1] for r in rows])

    def test_a_change_refused_on_an_archive_another_program_replaced(self):
        """Another program moves an archive over the one the ZIP Compress list
        shows; a Delete answered Yes is refused once, the list shows what the
        file holds now, and that archive and any other typed afterwards open
        and take changes as usual."""
        listed = self.path("C.zip")
        with zipfile.ZipFile(listed, "w") as z:
            z.writestr("a.txt", b"a" * 300)
            z.writestr("b.txt", b"b" * 300)
        replacement = self.path("replacement.zip")
        with zipfile.ZipFile(replacement, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("r1.txt", b"r1 " * 100)
            z.writestr("a.txt", b"the other program's a.txt\n")
        other = self.path("other.zip")
        with zipfile.ZipFile(other, "w") as z:
            z.writestr("x.txt", b"x" * 50)
            z.writestr("y.txt", b"y" * 50)
        flag = self.path("go-ahead")
        _, out, err = run_with_a_change_between(
            [EMULATOR, DRIVER, "--drive", "open-zc", win_path(listed), "wait-for", win_path(flag),
             "delete", "a.txt", "goto", "zc", "",
             "open-zc", win_path(listed), "goto", "zc", "",
             "delete", "r1.txt", "goto", "zc", "",
             "open-zc", win_path(other), "goto", "zc", "",
             "type-zc", win_path(listed), "test", "x.txt"], "WAITING",
            lambda: subprocess.run(["mv", replacement, listed], check=True, timeout=60), flag, timeout=300)
        self.assertIn("END", out, out + err)
        # Said once, with what the page did about it; nothing else refused.
        self.assertEqual(out.count("was changed by another program"), 1, out)
        self.assertEqual(out.count("the list shows what it holds now"), 1, out)
        self.assertNotIn("damaged", out)
        self.assertNotIn("EXCEPTION", out)
        shown = [sorted(r[1] for r in rows) for _, rows in parse(out)[0]["zc"]]
        self.assertEqual(shown[1:], [["a.txt", "r1.txt"], ["a.txt", "r1.txt"], ["a.txt"], ["a.txt"], ["x.txt", "y.txt"],
                                     ["a.txt"]], out)
        # Test opened the typed archive as the path box names it.
        self.assertIn("No entries are selected to test.", out.split("> test", 1)[1])
        self.check_archive(listed, ["a.txt"])
        with zipfile.ZipFile(listed) as z:
            self.assertEqual(z.read("a.txt"), b"the other program's a.txt\n")
        self.check_archive(other, ["x.txt", "y.txt"])

    def test_ctrl_a_selects_every_row_for_a_delete(self):
        archive = self.python_zip()
        out = self.drive("open-zc", win_path(archive), "selectall", "zc", "delete-selected")
        self.assertIn("SELECTED 5", out)
        self.assertIn("delete these 3 folder(s) and ", out)
        self.assertIn("2 file(s)?", out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), [])

    def assert_stop_keeps_the_archive(self, archive, work, *commands):
        """Stop during `commands` says that `work` stopped and leaves the archive as it was."""
        with open(archive, "rb") as f:
            before = f.read()
        out = self.drive("open-zc", win_path(archive), *commands, timeout=300)
        _, boxes = parse(out)
        self.assertTrue(any("Information: %s stopped." % work in b for b in boxes), boxes)
        self.assertIn("the archive file holds what it held before it.", out)
        self.assertNotIn("aborted", out.lower())
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before, "the archive holds what it held before")

    def test_stop_during_a_drop_says_what_happened(self):
        big = self.path("big.txt")
        with open(big, "wb") as f:
            f.write(os.urandom(40 * 1024 * 1024).hex().encode())
        self.assert_stop_keeps_the_archive(self.info_zip(), "Adding the dropped files",
                                           "stop-after", "800", "dropfiles", win_path(big))

    def test_stop_during_a_delete_or_a_rename_says_what_happened(self):
        archive = self.path("kept.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            # Text that deflates: the save copies it without inflating, but it is long.
            z.writestr("big.txt", os.urandom(60 * 1024 * 1024).hex().encode())
            z.writestr("small.txt", b"small\n")
        self.assert_stop_keeps_the_archive(archive, "Delete", "stop-after", "20", "delete", "small.txt")
        self.assert_stop_keeps_the_archive(archive, "Rename", "stop-after", "20", "rename", "small.txt", "other.txt")

    def test_a_drop_goes_to_the_archive_the_box_shows(self):
        archive = self.info_zip()
        with open(archive, "rb") as f:
            before = f.read()
        typed = self.path("typed.zip")
        one = self.path("one.txt")
        with open(one, "wb") as f:
            f.write(b"one\n")
        out = self.drive("open-zc", win_path(archive), "type-zc", win_path(typed), "dropfiles", win_path(one))
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before, "the archive open before is not touched")
        with zipfile.ZipFile(typed) as z:
            self.assertEqual(z.namelist(), ["one.txt"])
        self.check_archive(typed, ["one.txt"])
        self.assertNotIn("BOX Warning", out)

    def test_files_dropped_from_explorer_land_in_the_open_archive(self):
        archive = self.info_zip()
        drops = self.path("drops")
        self.make_tree(drops, {"one.txt": b"one\n" * 10, "tree/two.txt": b"two\n", "tree/deep/three.txt": b"3"})
        out = self.drive("open-zc", win_path(archive), "goto", "zc", "DOCS/",
                         "dropfiles", win_path(os.path.join(drops, "one.txt")) + "," + win_path(os.path.join(drops, "tree")))
        self.assertIn("RESULT 1", out)
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            self.assertEqual(z.read("DOCS/one.txt"), b"one\n" * 10)
            self.assertEqual(z.read("DOCS/tree/deep/three.txt"), b"3")
        self.assertIn("DOCS/tree/two.txt", names)
        self.check_archive(archive, names)

    def saves_of(self, out, command):
        """The saves the driver counted for the first `command`."""
        block = out.split("> " + command + "\n", 1)[1]
        return int(block.split("SAVES ", 1)[1].split()[0])

    def test_a_drop_and_a_delete_of_hundreds_write_the_archive_once_each(self):
        drops = self.path("drops")
        count = 250
        self.make_tree(drops, {"f%03d.txt" % i: b"dropped %d\n" % i for i in range(count)})
        self.make_tree(drops, {"tree/g%03d.txt" % i: b"in a tree %d\n" % i for i in range(count)})
        archive = self.path("batch.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("keep.txt", b"kept\n")
        listing = self.path("drop.txt")
        with open(listing, "w") as f:
            f.write("\n".join([win_path(os.path.join(drops, "f%03d.txt" % i)) for i in range(count)] +
                              [win_path(os.path.join(drops, "tree"))]))
        out = self.drive("open-zc", win_path(archive), "dropfiles", "@" + win_path(listing))
        self.assertEqual(self.saves_of(out, "dropfiles"), 1, out[-3000:])
        dropped = ["f%03d.txt" % i for i in range(count)] + ["tree/g%03d.txt" % i for i in range(count)]
        self.check_archive(archive, ["keep.txt", *dropped])
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.read("tree/g007.txt"), b"in a tree 7\n")

        out = self.drive("open-zc", win_path(archive), "delete", "TREE")
        self.assertEqual(self.saves_of(out, "delete"), 1, out[-3000:])
        self.check_archive(archive, ["keep.txt"] + ["f%03d.txt" % i for i in range(count)])

    def test_deleting_the_only_row_of_a_tgz_or_a_gz(self):
        for tool in ("gzip", "tar"):
            self.assertTrue(shutil.which(tool), tool + " is missing")
        self.make_tree(self.path("src"), {"only.txt": b"the only file\n" * 100})
        # The list shows a .tgz as its one member, the tar: deleted, it is an
        # empty tar, which gzip and GNU tar read, and the row of that tar stays.
        tgz = self.path("one.tgz")
        subprocess.run(["tar", "-czf", tgz, "-C", self.path("src"), "only.txt"], check=True)
        out = self.drive("open-zc", win_path(tgz), "delete", "one.tar")
        pages, boxes = parse(out)
        self.assertFalse([b for b in boxes if "Error" in b or "Warning" in b], out)
        self.assertEqual(subprocess.run(["gzip", "-t", tgz]).returncode, 0)
        listing = subprocess.run(["tar", "-tzf", tgz], capture_output=True, text=True, check=True)
        self.assertEqual(listing.stdout, "")
        rows = dict(parse(self.drive("open-zc", win_path(tgz), "goto", "zc", ""))[0]["zc"])[""]
        self.assertEqual([(r[1], r[5]) for r in rows], [("one.tar", "1024")], rows)
        # A .gz cannot hold nothing: the delete is refused with a message and
        # the file and its row stay.
        gz = self.path("notes.txt.gz")
        with open(gz, "wb") as f, open(self.path("src", "only.txt"), "rb") as plain:
            subprocess.run(["gzip", "-c"], stdin=plain, stdout=f, check=True)  # no name stored
        with open(gz, "rb") as f:
            before = f.read()
        # The refusal reaches the window's error box, which the driver
        # prints as EXCEPTION; the next commands run as in the window.
        result = subprocess.run([EMULATOR, DRIVER, "--drive", "open-zc", win_path(gz), "delete", "notes.txt",
                                 "goto", "zc", ""], capture_output=True, text=True, timeout=120)
        out = result.stdout
        self.assertIn("END", out, out + result.stderr)
        self.assertIn("EXCEPTION 'notes.txt.gz' is a gzip file, which holds one file and cannot be left empty; "
                      "to remove it, delete the gzip file itself. Nothing was changed.", out)
        with open(gz, "rb") as f:
            self.assertEqual(f.read(), before, "the refused delete left the file as it was")
        self.assertEqual(subprocess.run(["gzip", "-t", gz]).returncode, 0)
        pages, _ = parse(out)
        self.assertEqual([r[1] for r in dict(pages["zc"])[""]], ["notes.txt"], out)

    def test_a_rename_that_a_full_disk_refuses_leaves_the_row_and_the_file(self):
        """On a disk with no room for the new archive a rename is refused once,
        with the reason; the list shows the entry under its old name, and the
        file stays byte for byte (nothing of the rename is written later, when
        the window opens the archive again or closes it)."""
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("needs root to mount a small file system (required in CI)")
            self.skipTest("needs root to mount a small file system")
        disk = self.path("full")
        os.makedirs(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "kqfull", disk], check=True)
        try:
            data = {"a.txt": os.urandom(100000), "b.txt": b"the other entry\n"}
            for name in ("x.zip", "x.tar", "x.tgz"):
                with self.subTest(name):
                    for old in os.listdir(disk):
                        os.remove(os.path.join(disk, old))
                    archive = os.path.join(disk, name)
                    if name.endswith(".zip"):
                        with zipfile.ZipFile(archive, "w") as z:
                            for member, content in data.items():
                                z.writestr(member, content)
                    else:
                        tar = io.BytesIO()
                        with tarfile.open(fileobj=tar, mode="w") as t:
                            for member, content in data.items():
                                info = tarfile.TarInfo(member)
                                info.size = len(content)
                                t.addfile(info, io.BytesIO(content))
                        with open(archive, "wb") as f:
                            f.write(gzip.compress(tar.getvalue()) if name.endswith(".tgz") else tar.getvalue())
                    room = os.statvfs(disk)
                    with open(os.path.join(disk, "filler"), "wb") as f:
                        f.write(b"f" * max(0, room.f_bavail * room.f_frsize - 4096))
                    with open(archive, "rb") as f:
                        before = f.read()
                    # The list shows a .tgz as its one member, the tar.
                    rows = ["x.tar"] if name.endswith(".tgz") else ["a.txt", "b.txt"]
                    result = subprocess.run([EMULATOR, DRIVER, "--drive", "open-zc", win_path(archive), "rename",
                                             rows[0], "renamed.txt", "goto", "zc", ""],
                                            capture_output=True, text=True, timeout=120)
                    out = result.stdout
                    self.assertIn("END", out, out + result.stderr)
                    refusals = [line for line in out.splitlines() if line.startswith("EXCEPTION")]
                    self.assertEqual(len(refusals), 1, out)
                    self.assertIn("could not be written", refusals[0])
                    pages, _ = parse(out)
                    self.assertEqual(sorted(r[1] for r in pages["zc"][-1][1]), rows, out)
                    with open(archive, "rb") as f:
                        self.assertEqual(f.read(), before, "the refused rename left the file as it was")
        finally:
            subprocess.run(["umount", disk], check=False)

    def test_a_large_archive_shows_its_rows_at_every_level(self):
        archive = self.path("large.zip")
        names = []
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for i in range(6000):
                # Root files, folders in two spellings, nested levels.
                name = ["r%05d.txt", "Docs/d%05d.txt", "docs/sub/s%05d.dat", "Deep/a/b/%05d.bin"][i % 4] % i
                z.writestr(name, b"x" * (i % 50))
                names.append(name)
        self.assert_lists_match(archive, "zc")
        # Up One Level from a folder shows the root again, row for row.
        out = self.drive("open-ze", win_path(archive), "into", "ze", "DOCS", "up", "ze", "goto", "ze", "")
        rows = dict(parse(out)[0]["ze"])[""]
        self.assertEqual(sorted(r[:2] for r in rows), sorted(expected_rows(names, "")))
        self.assertIn("ROWS %d" % len(expected_rows(names, "")), out)

    def test_rows_dragged_to_the_folder_list_are_extracted(self):
        archive = self.python_zip()
        target = self.path("out")
        os.makedirs(target)
        out = self.drive("open-ze", win_path(archive), "drag", "zero.dat,N1", win_path(target))
        self.assertIn("DROPPED", out)
        found = {os.path.relpath(os.path.join(d, f), target).replace(os.sep, "/")
                 for d, _, fs in os.walk(target) for f in fs}
        self.assertIn("zero.dat", {os.path.basename(f) for f in found}, out)
        self.assertIn("deep.txt", {os.path.basename(f) for f in found}, out)

    def test_names_that_climb_out_are_refused_on_drag_and_open(self):
        archive = self.path("slip.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("../evil.dat", b"evil")
            z.writestr("ok.dat", b"fine")
        target = self.path("out", "inner")
        os.makedirs(target)
        out = self.drive("open-ze", win_path(archive), "drag", "..", win_path(target),
                         "dblclick", "ze", "..", "dblclick", "ze", "evil.dat")
        _, boxes = parse(out)
        # The drag ran the ZIP Expand job, which names the refused entry.
        self.assertIn("1 entry failed:", out)
        self.assertIn("../evil.dat", out.split("1 entry failed:")[1])
        self.assertTrue(any("not a safe name" in b for b in boxes), out)
        for root in (self.path("out"), self.folder):
            self.assertFalse(os.path.exists(os.path.join(root, "evil.dat")), out)
        self.assertFalse(os.path.exists(os.path.join(target, "evil.dat")), out)

    def test_screenshots_of_both_zip_pages_show_rows(self):
        archive = self.python_zip()
        display = wine_display()
        process = subprocess.Popen([EMULATOR, DRIVER, "--drive", "open-zc", win_path(self.info_zip()),
                                    "show", "zc", "3000", "open-ze", win_path(archive), "show", "ze", "3000"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        shots = []
        rect = None
        try:
            for line in process.stdout:
                if line.startswith("LISTRECT "):
                    rect = [int(v) for v in line.split()[1:]]
                elif line.startswith("READY"):
                    shot = os.path.join(BINARY_DIR, "scratch", "zip-page-%d.png" % len(shots))
                    subprocess.run(["import", "-display", display, "-window", "root", shot], check=True, timeout=60)
                    shots.append((shot, rect))
        finally:
            process.wait(timeout=60)
        self.assertEqual(len(shots), 2)
        for shot, (left, top, right, bottom) in shots:
            # The list area holds drawn rows: text and icons in many colours,
            # and its rows are not the empty window colour alone.
            crop = "%dx%d+%d+%d" % (right - left, bottom - top - 40, left, top + 24)
            colours = int(subprocess.run(["convert", shot, "-crop", crop, "+repage", "-format", "%k", "info:"],
                                         capture_output=True, text=True, check=True).stdout)
            self.assertGreater(colours, 8, shot)


if __name__ == "__main__":
    unittest.main()
