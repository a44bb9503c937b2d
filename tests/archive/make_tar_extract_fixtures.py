#!/usr/bin/env python3
"""Tar files whose extraction must cost what the archive holds, made by GNU
tar on the host before the tests run (natively and under Wine alike), with
GNU tar's own extraction of each beside them as the oracle:

  make_tar_extract_fixtures.py OUTDIR

OUTDIR/tarx/links.tar holds links/file.bin (256 KiB) and 40 hard links to
it; OUTDIR/tarx/sparse-gnu.tar and sparse-1.0.tar hold sparse/big.bin, a
file of 256 MiB with three runs of data and a hole at its end.
OUTDIR/tarx/small.tar holds small/a, small/b and small/c with 40 files
each of 0 to about 3,000 bytes, each with its own time and some read-only,
and after them a second small/a/f01.txt, which GNU tar writes over the
first; OUTDIR/tarx/fill.tar holds fill/f00.bin to f11.bin of 40 KiB each
and fill/f09b.bin of 1.5 MiB, more than a small disk takes.
OUTDIR/tarx/times.tar holds files and folders of times that a DOS time
cannot hold (0, 1, 1975, 2100, odd seconds, and before 1970 in GNU tar's
base-256 form), with times.tar.txt listing each entry's name, its mtime
and that time in UTC as Python's tarfile reads them.
OUTDIR/tarx/far-times.tar (by Python's tarfile) holds far/ and files in it
whose times lie past what a Windows file time holds (2^62 seconds, in
GNU tar's base-256 form) or before it (-2^40 seconds), and one of 2017.
OUTDIR/tarx/gnu-<archive>/ is what `tar -xf` made of each.  Without GNU tar
nothing is made (the tests then skip), except with CI=true, where it fails.
"""
import datetime
import io
import os
import shutil
import subprocess
import sys
import tarfile

sys.dont_write_bytecode = True  # no cache of the module below in the sources
from make_zip_fixtures import have, missing_verdict  # noqa: E402

LINKS = 40
SPARSE_SIZE = 256 << 20
# Offsets and lengths of the runs of data (the rest is holes).
SPARSE_RUNS = [(0, 5000), (100 << 20, 70000), (200 << 20, 4096)]
SMALL_FILES = 40
FILL_FILES = 12


def sources(src):
    time_sources(src)
    os.makedirs(os.path.join(src, "links"))
    first = os.path.join(src, "links", "file.bin")
    with open(first, "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(256 << 10)))
    for i in range(LINKS):
        os.link(first, os.path.join(src, "links", "link%02d.bin" % i))
    os.makedirs(os.path.join(src, "sparse"))
    with open(os.path.join(src, "sparse", "big.bin"), "wb") as f:
        for offset, length in SPARSE_RUNS:
            f.seek(offset)
            f.write(bytes((offset // 4096 + i) % 251 + 1 for i in range(length)))
        f.truncate(SPARSE_SIZE)
    for folder in "abc":
        os.makedirs(os.path.join(src, "small", folder))
        for i in range(SMALL_FILES):
            path = small_file(src, folder, i)
            size = (i * 379 + ord(folder) * 13) % 3000 if i % 7 else 0
            with open(path, "wb") as f:
                f.write(bytes((i + k * 31 + ord(folder)) & 0xFF for k in range(size)))
            os.utime(path, (1000000000 + i * 3600 + ord(folder), 1000000000 + i * 3600 + ord(folder)))
            if i % 11 == 5:
                os.chmod(path, 0o444)
    # The second version of a name, appended after the rest.
    later = os.path.join(src, "later")
    os.makedirs(os.path.join(later, "small", "a"))
    with open(os.path.join(later, "small", "a", "f01.txt"), "wb") as f:
        f.write(b"the later version, which wins\n")
    os.makedirs(os.path.join(src, "fill"))
    for i in range(FILL_FILES):
        with open(os.path.join(src, "fill", "f%02d.bin" % i), "wb") as f:
            f.write(bytes((i * 13 + k * 7 + k // 509) & 0xFF for k in range(40 << 10)))
    # Larger than the rest, after f09.bin.
    with open(os.path.join(src, "fill", "f09b.bin"), "wb") as f:
        f.write(bytes(k * 11 & 0xFF for k in range(3 << 19)))


# Name and Unix seconds; folders after their files, as their times are set.
TIMES = [
    ("times/epoch.txt", 0),
    ("times/one.txt", 1),
    ("times/1975.txt", 160099200 + 3723),        # 1975-01-28 01:02:03
    ("times/2100.txt", 4102444800 + 45),         # 2100-01-01 00:00:45
    ("times/odd.txt", 1234567891),
    ("times/before1970.txt", -315619199),        # 1960-01-01 00:00:01
    ("times/sub/in.txt", 1400000001),
    ("times/sub/", 1500000003),
    ("times/empty/", 999999999),
    ("times/", 1111111111),
]


def time_sources(src):
    for name, _ in TIMES:
        path = os.path.join(src, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(name.encode() + b"\n")
    for name, seconds in TIMES:
        os.utime(os.path.join(src, name), (seconds, seconds))


def list_times(archive):
    with tarfile.open(archive) as tar, open(archive + ".txt", "w") as out:
        for member in tar.getmembers():
            when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=member.mtime)
            name = member.name + ("/" if member.isdir() else "")
            out.write("%s %d %s\n" % (name, member.mtime, when.strftime("%Y-%m-%d %H:%M:%S")))


FAR_TIMES = [("far/", 2 ** 62), ("far/future.txt", 2 ** 62), ("far/past.txt", -(2 ** 40)),
             ("far/now.txt", 1500000001)]


def far_times(folder):
    with tarfile.open(os.path.join(folder, "far-times.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
        for name, seconds in FAR_TIMES:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = seconds
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                data = ("data of %s\n" % name).encode()
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))


def small_file(src, folder, i):
    return os.path.join(src, "small", folder, "f%02d.txt" % i)


ROWS = [
    # By name: file.bin is the file, every other name a link to it.
    ("links.tar", ["tar", "--format=gnu", "--sort=name", "-cf", "{out}", "links"]),
    ("sparse-gnu.tar", ["tar", "--format=gnu", "--sparse", "-cf", "{out}", "sparse"]),
    ("sparse-1.0.tar", ["tar", "--format=posix", "--sparse", "--sparse-version=1.0", "-cf", "{out}", "sparse"]),
    ("small.tar", ["sh", "-c", "tar --format=gnu --sort=name -cf \"$0\" small && tar -rf \"$0\" -C later small/a/f01.txt",
                   "{out}"]),
    ("fill.tar", ["tar", "--format=gnu", "--sort=name", "-cf", "{out}", "fill"]),
    ("times.tar", ["tar", "--format=gnu", "--sort=name", "-cf", "{out}", "times"]),
]


def main():
    folder = os.path.join(os.path.abspath(sys.argv[1]), "tarx")
    shutil.rmtree(folder, ignore_errors=True)
    if have("tar"):
        src = os.path.join(folder, "src")
        sources(src)
        for name, command in ROWS:
            out = os.path.join(folder, name)
            subprocess.run([part.format(out=out) for part in command], check=True, cwd=src)
            gnu = os.path.join(folder, "gnu-" + name[:-4])
            os.makedirs(gnu)
            subprocess.run(["tar", "-xf", out, "-C", gnu], check=True)
            if name == "times.tar":
                list_times(out)
        shutil.rmtree(src)
    os.makedirs(folder, exist_ok=True)
    far_times(folder)
    return missing_verdict()


if __name__ == "__main__":
    sys.exit(main())
