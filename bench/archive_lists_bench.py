"""The ZIP pages' lists and jobs at scale, beside Info-ZIP, in one run.

    /usr/bin/python3 bench/archive_lists_bench.py [build/win64] [files] [entries...]

Needs the win64 build (its drivers ArchiveLists_test.exe and
ZipJobs_test.exe and the Wine wrapper).  Measured, each on its own fresh
archive of the same small files (default 1,000), with automatic saving on as
the ZIP Compress page has it:
- ZIP Compress of a folder of N files through the page, in a driver process
  of its own: its wall time less that of the same job of one file (which is
  the making of the window, the options dialog and the closing message as
  the driver answers them), against `zip -r` once;
- adding N files by one Explorer drop of N paths on the open archive,
  against `zip` once per file and `zip` once for all;
- deleting a folder row of N entries, against `zip -d`;
- renaming a folder row of N entries by editing its caption, against
  Info-ZIP rewriting the names with `zipnote -w`;
- showing an archive of E entries (default 10,000 and 60,000) in the list
  when it is opened, and again with Up One Level from a folder, against
  listing it with `unzip -l`;
- work over a selection of every row of a flat archive of 60,000 entries:
  selecting them all (Ctrl+A), Start on ZIP Expand until the first file is
  being written (then Stop), and Delete until its question shows (the delete
  itself after Yes is timed too), against `unzip -l` and `zip -d`.  The
  goal is under 2 s to the question and to the first file.
The drivers also say how often each command wrote the archive (one save
per job, drop or list command is the goal).  Driver times are the window's
own (after a drop, delete or rename they include the time the driver leaves
the window to handle the reopen: 0.5 s after a drop, 0.3 s after the
others); Info-ZIP's are wall time of the processes.  Ratios are Info-ZIP's
time over ours (above 1: we are faster).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win64")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
ENTRIES = [int(a) for a in sys.argv[3:]] or [10000, 60000]
DRIVER = os.path.join(BUILD, "tests", "ArchiveLists_test.exe")
JOBS_DRIVER = os.path.join(BUILD, "tests", "ZipJobs_test.exe")
EMULATOR = os.path.join(BUILD, "wine-run.sh")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def drive(*commands):
    """Times (s) and saves of each command."""
    out = subprocess.run([EMULATOR, DRIVER, "--drive", *commands], capture_output=True, text=True,
                         timeout=3600).stdout
    if "EXCEPTION" in out or "END" not in out:
        raise SystemExit("driver failed: " + out[-2000:])
    times = [int(m) / 1000 for m in re.findall(r"^TIME (\d+) ms", out, re.M)]
    saves = [int(m) for m in re.findall(r"^SAVES (\d+)", out, re.M)]
    return times, saves


def timed(command, **kw):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, **kw)
    return time.perf_counter() - start


def row(what, ours, saves, peer_name, peer):
    print("%-40s %8.2f s  %5s saves | %-26s %8.2f s  ratio %6.2f"
          % (what, ours, saves if saves is not None else "-", peer_name, peer, peer / ours if ours else 0))


def compress_through_page(files, archive):
    """The ZIP Compress job of the folder `files` (one selected shell row)."""
    parent, folder = os.path.split(files)
    start = time.perf_counter()
    out = subprocess.run([EMULATOR, JOBS_DRIVER, "--drive", "compress", win_path(parent), win_path(archive), "-",
                          folder], capture_output=True, text=True, timeout=3600).stdout
    elapsed = time.perf_counter() - start
    if "EXCEPTION" in out or "ZIP Compression complete." not in out:
        raise SystemExit("compress driver failed: " + out[-2000:])
    return elapsed, int(re.search(r"^SAVES: (\d+)", out, re.M).group(1))


def large_archive(path, entries):
    """`entries` small entries at the root and one folder SUB of one entry."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries - 1):
            z.writestr("entry%06d.txt" % i, b"x")
        z.writestr("sub/inner.txt", b"y")


def selection_rows(work, entries=60000):
    """Every row of a flat archive selected, then expanded and deleted."""
    flat = os.path.join(work, "flat.zip")
    with zipfile.ZipFile(flat, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr("entry%06d.txt" % i, b"x")
    doomed = os.path.join(work, "flat-delete.zip")
    shutil.copy(flat, doomed)
    target = os.path.join(work, "flat-out")
    os.makedirs(target)
    out = subprocess.run([EMULATOR, DRIVER, "--drive", "open-ze", win_path(flat), "selectall", "ze",
                          "expand-selected", win_path(target), "open-zc", win_path(doomed), "selectall", "zc",
                          "delete-selected"], capture_output=True, text=True, timeout=3600).stdout
    if "EXCEPTION" in out or "END" not in out:
        raise SystemExit("driver failed: " + out[-2000:])
    times = [int(m) / 1000 for m in re.findall(r"^TIME (\d+) ms", out, re.M)]
    first = int(re.search(r"^FIRST (\d+) ms", out, re.M).group(1)) / 1000
    question = int(re.search(r"^SEEN (\d+) ms\nBOX Confirm Multiple", out, re.M).group(1)) / 1000
    with zipfile.ZipFile(doomed) as z:
        assert z.namelist() == [], len(z.namelist())
    listed = timed(["unzip", "-l", flat])
    theirs = os.path.join(work, "flat-zip.zip")
    shutil.copy(flat, theirs)
    zip_delete = timed(["zip", "-q", "-d", theirs, "entry*"])
    print("selection of all %d rows of a flat archive (goal: under 2 s to the question and the first file)"
          % entries)
    row("select all %d rows (Ctrl+A), ZIP Expand" % entries, times[1], None, "unzip -l", listed)
    row("Start to the first file, %d selected" % entries, first, None, "unzip -l", listed)
    row("select all %d rows (Ctrl+A), ZIP Compress" % entries, times[4], None, "unzip -l", listed)
    row("Delete to its question, %d selected" % entries, question, None, "unzip -l", listed)
    row("Delete with Yes, %d selected" % entries, times[5], None, "zip -d", zip_delete)


def main():
    work = tempfile.mkdtemp(prefix="lists-bench-")
    try:
        files = os.path.join(work, "files")
        os.makedirs(files)
        for i in range(COUNT):
            with open(os.path.join(files, "f%04d.txt" % i), "wb") as f:
                f.write(("line %d of a small text file\n" % i).encode() * 40)
        names = sorted(os.listdir(files))
        seed = os.path.join(work, "seed.zip")
        with zipfile.ZipFile(seed, "w") as z:
            z.writestr("seed.txt", b"seed\n")
        print("files: %d of %d bytes" % (COUNT, os.path.getsize(os.path.join(files, names[0]))))

        # ZIP Compress of the whole folder through the page.
        one = os.path.join(work, "one")
        os.makedirs(one)
        with open(os.path.join(one, "a.txt"), "wb") as f:
            f.write(b"one file\n")
        baseline, _ = compress_through_page(one, os.path.join(work, "one.zip"))
        ours_job = os.path.join(work, "job.zip")
        job_time, job_saves = compress_through_page(files, ours_job)
        with zipfile.ZipFile(ours_job) as z:
            assert len(z.namelist()) == COUNT, len(z.namelist())
        theirs_job = os.path.join(work, "job-zip.zip")
        zip_job = timed(["zip", "-q", "-r", theirs_job, "files"], cwd=work)
        print("ZIP Compress job: driver run %.2f s, of one file %.2f s" % (job_time, baseline))
        row("ZIP Compress job of %d files" % COUNT, max(job_time - baseline, 0.01), job_saves, "zip -r once",
            zip_job)

        # Adding by one drop of every path.
        ours = os.path.join(work, "ours.zip")
        shutil.copy(seed, ours)
        # The paths go through a file: a thousand do not fit a command line.
        drop = os.path.join(work, "drop.txt")
        with open(drop, "w") as f:
            f.write("\n".join(win_path(os.path.join(files, n)) for n in names))
        times, saves = drive("open-zc", win_path(ours), "dropfiles", "@" + win_path(drop))
        with zipfile.ZipFile(ours) as z:
            assert len(z.namelist()) == COUNT + 1, len(z.namelist())
        per_file = os.path.join(work, "perfile.zip")
        shutil.copy(seed, per_file)
        start = time.perf_counter()
        for n in names:
            subprocess.run(["zip", "-q", per_file, n], cwd=files, check=True)
        zip_per_file = time.perf_counter() - start
        once = os.path.join(work, "once.zip")
        shutil.copy(seed, once)
        zip_once = timed(["zip", "-q", once, *names], cwd=files)
        row("drop of %d files from Explorer" % COUNT, times[1], saves[1], "zip once for all", zip_once)
        row("", times[1], saves[1], "zip once per file", zip_per_file)

        # A folder row of COUNT entries: deleted, and renamed.
        folder_zip = os.path.join(work, "folder.zip")
        with zipfile.ZipFile(folder_zip, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("keep.txt", b"kept\n")
            for n in names:
                z.write(os.path.join(files, n), "docs/" + n)
        ours_delete = os.path.join(work, "delete.zip")
        shutil.copy(folder_zip, ours_delete)
        times, saves = drive("open-zc", win_path(ours_delete), "delete", "DOCS")
        with zipfile.ZipFile(ours_delete) as z:
            assert z.namelist() == ["keep.txt"], z.namelist()[:5]
        theirs_delete = os.path.join(work, "delete-zip.zip")
        shutil.copy(folder_zip, theirs_delete)
        zip_delete = timed(["zip", "-q", "-d", theirs_delete, "docs/*"])
        row("delete folder row of %d entries" % COUNT, times[1], saves[1], "zip -d", zip_delete)

        ours_rename = os.path.join(work, "rename.zip")
        shutil.copy(folder_zip, ours_rename)
        times, saves = drive("open-zc", win_path(ours_rename), "rename", "DOCS", "papers")
        with zipfile.ZipFile(ours_rename) as z:
            assert all(n.startswith("papers/") for n in z.namelist() if n != "keep.txt")
        theirs_rename = os.path.join(work, "zipnote.zip")
        shutil.copy(folder_zip, theirs_rename)
        start = time.perf_counter()
        listing = subprocess.run(["zipnote", theirs_rename], check=True, capture_output=True, text=True).stdout
        script = re.sub(r"^@ (docs/\S+)$", lambda m: "@ %s\n@=%s" % (m.group(1), m.group(1).replace("docs/", "papers/", 1)),
                        listing, flags=re.M)
        subprocess.run(["zipnote", "-w", theirs_rename], input=script, text=True, check=True, capture_output=True)
        zipnote_time = time.perf_counter() - start
        with zipfile.ZipFile(theirs_rename) as z:
            assert all(n.startswith("papers/") for n in z.namelist() if n != "keep.txt")
        row("rename folder row of %d entries" % COUNT, times[1], saves[1], "zipnote -w", zipnote_time)

        # Large archives shown in the list: opened, and again by Up One Level.
        for entries in ENTRIES:
            big = os.path.join(work, "big%d.zip" % entries)
            large_archive(big, entries)
            times, _ = drive("open-zc", win_path(big), "into", "zc", "SUB", "up", "zc")
            listed = timed(["unzip", "-l", big])
            row("open archive of %d entries" % entries, times[0], None, "unzip -l", listed)
            row("Up One Level to its %d rows" % entries, times[2], None, "unzip -l", listed)

        selection_rows(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
