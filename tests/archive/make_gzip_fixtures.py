#!/usr/bin/env python3
"""Gzip files of several members, damaged headers and plain tar, gzip and tgz
files that the gzip tests read, made on the host before those tests run
(natively and under Wine alike):

  make_gzip_fixtures.py OUTDIR

OUTDIR/NAME.gz is a file as GNU gzip, cat or Python's gzip wrote it and
OUTDIR/NAME.out what Python's gzip module reads from it (the members' data in
order) and OUTDIR/NAME.rest its bytes after the first member, which a save
keeps as they are; OUTDIR/cut-*.gz are cut-off headers put together byte by
byte, and cut-data.gz a member cut off in its data; OUTDIR/src holds the
files of the tars; OUTDIR/big-*.gz are members of zeros of 2 and 4 GiB and
16 MiB (a few MB on disk, with OUTDIR/big-*.size holding the size);
OUTDIR/empty-*.tgz are tars of nothing; OUTDIR/nameless/ holds members that
store no name, OUTDIR/othernames/ gzip files under names without ".gz";
OUTDIR/timeN.gz holds timeN.txt with N as its MTIME, times a DOS time
cannot hold.  A missing GNU gzip or tar leaves the folder empty (the tests
that need it then skip), or fails the run with CI=true.
"""
import gzip
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import zlib

IN_CI = os.environ.get("CI") == "true"
TEXT = b"".join(b"line %d of the gzip sample\n" % i for i in range(1, 3001))
NOISE = bytes((i * 7919 + (i >> 3)) & 0xFF for i in range(20000))
# 1970-01-01 00:00:01, 1975-01-28 01:02:03, an odd second, 2100-01-01 00:00:45.
GZIP_TIMES = [1, 160102923, 1234567891, 4102444845]
LOG_LINES = [b"first run of the job\n" * 50, b"second run of the job\n" * 70, b"third run\n" * 9]


def gnu_gzip(data, *options):
    return subprocess.run(["gzip", "-c"] + list(options), input=data, stdout=subprocess.PIPE, check=True).stdout


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def with_output(out, name, data, first_length):
    """The file and, beside it, what Python's gzip module reads from it and
    the bytes after its first member."""
    stem = name[: name.rindex(".")]
    write(out, name, data)
    write(out, stem + ".out", gzip.decompress(data))
    write(out, stem + ".rest", data[first_length:])


def python_log(path):
    """Each append opens a new member, as logs written with mode "ab" do;
    returns the length of the first."""
    lengths = []
    for lines in LOG_LINES:
        with gzip.open(path, "ab") as g:
            g.write(lines)
        lengths.append(os.path.getsize(path))
    return lengths[0]


def cut_headers(out):
    fixed = b"\x1f\x8b\x08"
    write(out, "cut-fixed.gz", fixed + b"\x00" + b"\x00" * 6)
    write(out, "cut-xlen.gz", fixed + b"\x04" + b"\x00" * 6 + struct.pack("<H", 100) + b"12345")
    write(out, "cut-name.gz", fixed + b"\x08" + b"\x00" * 6 + b"a-name-without-its-zero-byte")
    write(out, "cut-magic.gz", fixed + b"\x00\x00")


def zeros_member(path, chunks, chunk=1 << 24):
    """A member of chunks * chunk zero bytes written without holding them:
    every chunk compresses to the same bytes after a full flush, so one
    compressed chunk is written again and again."""
    zeros = bytes(chunk)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(chunks):
        crc = zlib.crc32(zeros, crc)
    size = chunks * chunk
    with open(path, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00" + b"\x00" * 4 + b"\x02\x03")
        for _ in range(chunks):
            f.write(block)
        f.write(b"\x03\x00")  # the final block, empty
        f.write(struct.pack("<II", crc, size & 0xFFFFFFFF))
    with open(path[: path.rindex(".")] + ".size", "w") as f:
        f.write(str(size))


def empty_tars(out):
    """Tars of nothing, as GNU tar and Python's tarfile write them, and a
    gzip of zeros that no tar could be."""
    subprocess.run(["tar", "-czf", os.path.join(out, "empty-gnu.tgz"), "-T", "/dev/null"], check=True)
    tarfile.open(os.path.join(out, "empty-python.tgz"), "w:gz").close()
    write(out, "zeros.gz", gnu_gzip(bytes(1000)))
    # One file each, for deleting the last entry.
    subprocess.run(["tar", "-czf", os.path.join(out, "one.tgz"), "-C", os.path.join(out, "src"), "text.txt"],
                   check=True)
    write(out, "one.txt.gz", gnu_gzip(TEXT))


def nameless(out, tar):
    """Members that store no name, under the names of files as users keep
    them; beside each, what it holds."""
    folder = os.path.join(out, "nameless")
    os.makedirs(folder)
    cases = [("notes.txt.gz", gnu_gzip(TEXT, "-n"), TEXT),
             ("README.GZ", gzip.compress(NOISE, mtime=0), NOISE),
             ("dump.bin", gnu_gzip(b"dump\n" * 100, "-n"), b"dump\n" * 100)]
    for name, data, plain in cases:
        write(folder, name, data)
        write(folder, name + ".out", plain)
    # GNU tar pipes the tar through gzip, which then stores no name.
    subprocess.run(["tar", "-czf", os.path.join(folder, "x.tgz"), "-C", os.path.join(out, "src"),
                    "text.txt", "noise.bin", "sub/n.txt"], check=True)
    write(folder, "x.tgz.out", tar)


def other_names(out, src):
    """Gzip content under names gzip reads and others of the user's, each
    with what gzip -d gives and the name it gives it (NAME.name); a member
    whose name flag holds an empty name; and text under a gzip-like name."""
    folder = os.path.join(out, "othernames")
    os.makedirs(folder)
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="inner.txt", mode="wb", fileobj=buffer, mtime=0) as g:
        g.write(TEXT)
    named = buffer.getvalue()
    cases = [("day.log-gz", gnu_gzip(TEXT, "-n"), "day.log"),
             ("notes.z", gnu_gzip(NOISE, "-n"), "notes"),
             ("notes_z", gnu_gzip(NOISE, "-n"), "notes"),
             ("report-z", gnu_gzip(TEXT, "-n"), "report"),
             ("kept.data", gzip.compress(TEXT, mtime=0), "kept")]
    # The name flag set, the name empty: the zero byte alone.
    flagged = bytearray(gnu_gzip(TEXT, "-n"))
    flagged[3] |= 0x08
    cases.append(("empty-name.txt.gz", bytes(flagged[:10]) + b"\0" + bytes(flagged[10:]), "empty-name.txt"))
    for name, data, member in cases:
        write(folder, name, data)
        write(folder, name + ".out", gzip.decompress(data))
        write(folder, name + ".name", member.encode())
    # A member that stores a name is listed by it, whatever the file's.
    write(folder, "stored.bin", named)
    write(folder, "stored.bin.out", TEXT)
    write(folder, "stored.bin.name", b"inner.txt")
    subprocess.run(["tar", "-czf", os.path.join(folder, "old.taz"), "-C", src, "text.txt", "sub/n.txt"],
                   check=True)
    write(folder, "text.z", b"plain text, not gzip\n")


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    missing = [tool for tool in ("gzip", "tar") if not shutil.which(tool)]
    if missing:
        print("missing peers: " + ", ".join(missing), file=sys.stderr)
        return 1 if IN_CI else 0
    first, second = gnu_gzip(TEXT), gnu_gzip(NOISE, "-n")
    # cat a.gz b.gz
    with_output(out, "cat2.gz", first + second, len(first))
    log_first = python_log(os.path.join(out, "log.gz"))
    with open(os.path.join(out, "log.gz"), "rb") as f:
        with_output(out, "log.gz", f.read(), log_first)
    # Padded to a block with zeros, as tape and some writers leave it.
    with_output(out, "padded.gz", first + second + b"\x00" * 1024, len(first))
    # The second member's CRC altered: the first still reads, the file does not.
    bad = bytearray(second)
    bad[-8] ^= 0x55
    write(out, "badsecond.gz", first + bytes(bad))
    # A tar cut in two, each half a member of its own.
    src = os.path.join(out, "src")
    os.makedirs(os.path.join(src, "sub"))
    write(src, "text.txt", TEXT)
    write(src, "noise.bin", NOISE)
    write(src, "sub/n.txt", b"nested\n")
    tar = subprocess.run(["tar", "-cf", "-", "-C", src, "text.txt", "noise.bin", "sub/n.txt"],
                         stdout=subprocess.PIPE, check=True).stdout
    half = len(tar) // 2
    write(out, "halves.tgz", gnu_gzip(tar[:half]) + gnu_gzip(tar[half:], "-n"))
    # Plain files of every kind, for the read-only cases.
    write(out, "plain.tar", tar)
    write(out, "plain.tgz", gnu_gzip(tar))
    write(out, "plain.gz", first)
    cut_headers(out)
    # A download cut off in its deflate data: the last 8 bytes are no trailer.
    random = bytes(hashlib.sha256(b"%d" % i).digest()[0] for i in range(70000))
    write(out, "cut-data.gz", gnu_gzip(random)[:60000])
    empty_tars(out)
    nameless(out, subprocess.run(["tar", "-cf", "-", "-C", src, "text.txt", "noise.bin", "sub/n.txt"],
                                 stdout=subprocess.PIPE, check=True).stdout)
    other_names(out, src)
    for seconds in GZIP_TIMES:
        buffer = io.BytesIO()
        with gzip.GzipFile(filename="time%d.txt" % seconds, mode="wb", fileobj=buffer, mtime=seconds) as f:
            f.write(b"written at %d\n" % seconds)
        write(out, "time%d.gz" % seconds, buffer.getvalue())
    # Just past 2^31 (negative as a signed 32-bit count) and past 2^32
    # (16 MiB modulo 2^32).
    zeros_member(os.path.join(out, "big-2g.gz"), 129)
    zeros_member(os.path.join(out, "big-4g.gz"), 257)
    return 0


if __name__ == "__main__":
    sys.exit(main())
