"""Drops and renames through the ZIP Compress list beside Info-ZIP, in one run.

    /usr/bin/python3 bench/archive_lists_bench.py [build/win64] [files]

Needs the win64 build (its list driver ArchiveLists_test.exe and Wine
wrapper).  Measured, each on its own fresh archive of the same files:
- adding N files by one Explorer drop of N paths on the open archive, with
  automatic saving on (every file is written at once, as a drop does it),
  against `zip` once per file and `zip` once for all;
- renaming a folder row of N entries by editing its caption, against
  Info-ZIP rewriting the names with `zipnote -w`.
Driver times are the window's own (they include the time the driver leaves
the window to handle the reopen after a change: 0.5 s after a drop, 0.3 s
after a rename); Info-ZIP's are wall time of the processes.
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
DRIVER = os.path.join(BUILD, "tests", "ArchiveLists_test.exe")
EMULATOR = os.path.join(BUILD, "wine-run.sh")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def drive(*commands):
    out = subprocess.run([EMULATOR, DRIVER, "--drive", *commands], capture_output=True, text=True,
                         timeout=3600).stdout
    if "EXCEPTION" in out or "END" not in out:
        raise SystemExit("driver failed: " + out[-2000:])
    return [int(m) / 1000 for m in re.findall(r"^TIME (\d+) ms", out, re.M)]


def timed(command, **kw):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True, **kw)
    return time.perf_counter() - start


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

        # Adding by one drop of every path, automatic saving on.
        ours = os.path.join(work, "ours.zip")
        shutil.copy(seed, ours)
        # The paths go through a file: a thousand do not fit a command line.
        drop = os.path.join(work, "drop.txt")
        with open(drop, "w") as f:
            f.write("\n".join(win_path(os.path.join(files, n)) for n in names))
        times = drive("open-zc", win_path(ours), "dropfiles", "@" + win_path(drop))
        with zipfile.ZipFile(ours) as z:
            assert len(z.namelist()) == COUNT + 1, len(z.namelist())
        drop_time = times[1]

        per_file = os.path.join(work, "perfile.zip")
        shutil.copy(seed, per_file)
        start = time.perf_counter()
        for n in names:
            subprocess.run(["zip", "-q", per_file, n], cwd=files, check=True)
        zip_per_file = time.perf_counter() - start
        once = os.path.join(work, "once.zip")
        shutil.copy(seed, once)
        zip_once = timed(["zip", "-q", once, *names], cwd=files)

        # Renaming a folder of COUNT entries.
        folder_zip = os.path.join(work, "folder.zip")
        with zipfile.ZipFile(folder_zip, "w", zipfile.ZIP_DEFLATED) as z:
            for n in names:
                z.write(os.path.join(files, n), "docs/" + n)
        ours_rename = os.path.join(work, "rename.zip")
        shutil.copy(folder_zip, ours_rename)
        times = drive("open-zc", win_path(ours_rename), "rename", "DOCS", "papers")
        with zipfile.ZipFile(ours_rename) as z:
            assert all(n.startswith("papers/") for n in z.namelist())
        rename_time = times[1]

        theirs_rename = os.path.join(work, "zipnote.zip")
        shutil.copy(folder_zip, theirs_rename)
        start = time.perf_counter()
        listing = subprocess.run(["zipnote", theirs_rename], check=True, capture_output=True, text=True).stdout
        script = re.sub(r"^@ (docs/\S+)$", lambda m: "@ %s\n@=%s" % (m.group(1), m.group(1).replace("docs/", "papers/", 1)),
                        listing, flags=re.M)
        subprocess.run(["zipnote", "-w", theirs_rename], input=script, text=True, check=True, capture_output=True)
        zipnote_time = time.perf_counter() - start
        with zipfile.ZipFile(theirs_rename) as z:
            assert all(n.startswith("papers/") for n in z.namelist())

        print("files: %d of %d bytes" % (COUNT, os.path.getsize(os.path.join(files, names[0]))))
        print("add by drop, automatic saving   %8.2f s" % drop_time)
        print("Info-ZIP zip once per file      %8.2f s" % zip_per_file)
        print("Info-ZIP zip once for all       %8.2f s" % zip_once)
        print("rename folder row (%d entries) %8.2f s" % (COUNT, rename_time))
        print("Info-ZIP zipnote -w             %8.2f s" % zipnote_time)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
