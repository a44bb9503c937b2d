#!/usr/bin/env python3
"""Writes seeds for tar_gzip_archive_fuzz: what GNU tar and bsdtar write of a
small tree whose files and folders have times of their own (odd seconds, one
before 1970), named as they are and with "./" before each name, in every
format and GNU tar's sparse forms; tars with names in UTF-8 (characters the
ANSI code page holds and one it does not), with names Windows would write
under another name (devices, a dot or a blank at the end, a ':') beside
plain ones, with an entry named only by its pax path (its header's name
field empty, so that the header begins with a zero byte), with pax times (a
fraction, before 1970); a gzipped tar of the tree and plain gzip files of
one member and of two.

Usage: make_tar_seeds.py OUT_DIR
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from make_save_seeds import add_member, pax_block, pax_record, run_peers, trimmed

TIMES = {"a.txt": 1500000001, "dir": 1400000003, "dir/b.txt": 1300000005, "dir/sub": 1200000007,
         "dir/sub/c.txt": 1100000009, "old.txt": -86399, "holes.bin": 1000000011}


def make_tree(work):
    os.makedirs(os.path.join(work, "dir", "sub"))
    for name, data in (("a.txt", b"first file\n"), ("dir/b.txt", b"in the folder\n"),
                       ("dir/sub/c.txt", b"deeper\n" * 20), ("old.txt", b"from 1969\n")):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    with open(os.path.join(work, "holes.bin"), "wb") as f:
        f.seek(8192)
        f.write(b"data after a hole\n")
        f.truncate(16384)
    for name in sorted(TIMES, key=len, reverse=True):
        os.utime(os.path.join(work, name), (TIMES[name], TIMES[name]))


def peer_tars():
    """The tree through GNU tar and bsdtar; only the programs found are run."""
    made = []
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        out = os.path.join(work, "out.tar")
        runs = []
        names = ["a.txt", "dir", "old.txt"]
        if shutil.which("tar"):
            for form in ("gnu", "ustar", "posix", "v7"):
                # A time before 1970 is past what ustar and v7 headers hold.
                kept = [n for n in names if form in ("gnu", "posix") or n != "old.txt"]
                runs.append(("gnutar-%s.tar" % form, ["tar", "--format=" + form, "-cf", out] + kept))
            runs.append(("gnutar-dot-names.tar", ["tar", "--format=gnu", "-cf", out, "--exclude=holes.bin", "."]))
            runs.append(("gnutar-sparse-old.tar", ["tar", "--format=gnu", "--sparse", "-cf", out, "holes.bin", "a.txt"]))
            for version in ("0.0", "0.1", "1.0"):
                runs.append(("gnutar-sparse-%s.tar" % version,
                             ["tar", "--format=posix", "--sparse", "--sparse-version=" + version, "-cf", out,
                              "holes.bin", "a.txt"]))
        if shutil.which("bsdtar"):
            for form in ("pax", "ustar", "gnutar"):
                kept = [n for n in names if form != "ustar" or n != "old.txt"]
                runs.append(("bsdtar-%s.tar" % form, ["bsdtar", "--format", form, "-cf", out] + kept))
        made = run_peers(runs, tree, out)
    finally:
        shutil.rmtree(work)
    return made


def tar_of(members, form=tarfile.PAX_FORMAT):
    """members: (name, data or None for a folder, mtime)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=form) as tar:
        for name, data, mtime in members:
            info = tarfile.TarInfo(name)
            info.mtime = mtime
            add_member(tar, info, data)
    return trimmed(out.getvalue())


def header_with_sum(block):
    block = bytearray(block)
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def pax_named_without_header_name():
    """A file named only by its pax path, its header's name field empty,
    between two plain files."""
    def entry(name, data):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mtime = 1500000021
        return info.tobuf(tarfile.USTAR_FORMAT), data + bytes(-len(data) % 512)

    first, first_data = entry("first.txt", b"before\n")
    header, data = entry("unnamed", b"named by the pax path\n")
    header = header_with_sum(bytes(100) + header[100:])
    last, last_data = entry("last.txt", b"after\n")
    return (first + first_data + pax_block(pax_record("path", "pax-named.txt")) + header + data + last + last_data +
            bytes(1024))


def two_members():
    """A gzip file of two members, as appended logs are: its data is both."""
    return (gzip.compress(b"the first member\n" * 10, mtime=1500000075) +
            gzip.compress(b"the second member\n" * 10, mtime=1500000077))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    seeds = peer_tars()
    seeds.append(("utf8-names.tar", tar_of([
        ("caf\u00e9.txt", b"latin\n", 1500000031), ("\u20acuro/", None, 1500000033),
        ("\u20acuro/f\u00fcr.txt", b"in a folder of UTF-8\n", 1500000035),
        ("\u65e5\u672c.txt", b"not in the code page\n", 1500000037), ("plain.txt", b"plain\n", 1500000039)])))
    seeds.append(("windows-names.tar", tar_of([
        ("plain.txt", b"plain\n", 1500000041), ("CON", b"device\n", 1500000043),
        ("aux.txt", b"device with an extension\n", 1500000045), ("dot.", b"dot\n", 1500000047),
        ("blank ", b"blank\n", 1500000049), ("dir/nul.txt", b"device in a folder\n", 1500000051),
        ("a:b", b"colon\n", 1500000053), ("com1.log", b"port\n", 1500000055), ("last.txt", b"last\n", 1500000057)],
        tarfile.USTAR_FORMAT)))
    seeds.append(("pax-times.tar", tar_of([
        ("fraction.txt", b"a time with a fraction\n", 1500000061.75), ("before-1970.txt", b"old\n", -1000001),
        ("folder/", None, 1500000063), ("folder/in.txt", b"in\n", 1500000065)])))
    seeds.append(("pax-named-empty-header-name.tar", pax_named_without_header_name()))
    gnu_tree = dict(seeds)["gnutar-gnu.tar"] if "gnutar-gnu.tar" in dict(seeds) else seeds[0][1]
    seeds.append(("tree.tgz", gzip.compress(gnu_tree, mtime=1500000071)))
    seeds.append(("text.gz", gzip.compress(b"a plain gzip file's text\n" * 40, mtime=1500000073)))
    seeds.append(("two-members.gz", two_members()))
    for name, data in seeds:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
