#!/usr/bin/env python3
"""Writes one small archive per name that climbs out of the folder it is
extracted to, for the extraction fuzz programs: as ZIP entries, as tar
entries (plain and gzipped) and as the name in a gzip header.  The engine
must refuse each of them; with its name check taken away the write fence of
the fuzz programs must abort on each (see fuzz/README.md).  Tars of hard
links whose targets climb or are absolute, and of a link to a file that a
later entry of another spelling replaced on the disk, are written too: the
tar program holds what they extracted against the archive.

Usage: make_escape_inputs.py ZIP_DIR TAR_GZIP_DIR
"""
import gzip
import io
import os
import struct
import sys
import tarfile

from make_legacy_seeds import zip_archive

NAMES = {
    "parent": "../x",
    "grandparent": "../../x",
    "absolute": "/abs",
    "deep": "../" * 18 + "x",
    "parent-folder": "../d/",
}
DATA = b"escaped\n"


def zip_with(name):
    data = b"" if name.endswith("/") else DATA
    return zip_archive([("inside.txt", 0, 0, DATA, DATA), (name, 0, 0, data, data)])


def tar_with(name):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as t:
        for entry, data in (("inside.txt", DATA), (name, b"" if name.endswith("/") else DATA)):
            info = tarfile.TarInfo(entry)
            info.size = len(data)
            info.mtime = 946684800
            t.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


LINKS = [
    ("up", "../inside.txt"),
    ("grand", "../../inside.txt"),
    ("absolute", "/etc/passwd"),
    ("absolute-inside", "/inside.txt"),
    ("deep", "../" * 18 + "inside.txt"),
    ("dot", "./inside.txt"),
    ("plain", "inside.txt"),
    ("archive", "../fuzz.tar"),  # the archive itself, beside the folder the program extracts to
]


def tar_of(members):
    """A GNU tar of (name, data) files and (name, None, target) hard links."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as t:
        for member in members:
            info = tarfile.TarInfo(member[0])
            info.mtime = 946684800
            if member[1] is None:
                info.type = tarfile.LNKTYPE
                info.linkname = member[2]
                t.addfile(info)
            else:
                info.size = len(member[1])
                t.addfile(info, io.BytesIO(member[1]))
    return buffer.getvalue()


def link_tars():
    """Hard links that climb or are absolute beside sound ones, and a link
    to x/y after "x\\y" (one file on Windows, another name for the link
    look-up) replaced it: the link must hold x/y's bytes as the archive has
    them."""
    climbing = tar_of([("inside.txt", DATA)] + [(name, None, target) for name, target in LINKS])
    twice = tar_of([("x/y", b"the file the link names\n"), ("x\\y", b"another file in its place\n"),
                    ("l", None, "x/y")])
    return [("escape-links.tar", climbing), ("link-after-replaced.tar", twice)]


def gzip_named(name, data):
    """A gzip member whose FNAME is name, as written by hand: the gzip
    module keeps only the base name."""
    body = gzip.compress(data, mtime=946684800)
    header = bytes([0x1F, 0x8B, 8, 0x08]) + struct.pack("<I", 946684800) + bytes([0, 3])
    return header + name.encode() + b"\0" + body[10:]


def main():
    zip_dir, tar_dir = sys.argv[1], sys.argv[2]
    os.makedirs(zip_dir, exist_ok=True)
    os.makedirs(tar_dir, exist_ok=True)
    for label, name in NAMES.items():
        with open(os.path.join(zip_dir, "escape-%s.zip" % label), "wb") as f:
            f.write(zip_with(name))
        tar = tar_with(name)
        with open(os.path.join(tar_dir, "escape-%s.tar" % label), "wb") as f:
            f.write(tar)
        with open(os.path.join(tar_dir, "escape-%s.tgz" % label), "wb") as f:
            f.write(gzip_named("escape.tar", tar))
        if not name.endswith("/"):
            with open(os.path.join(tar_dir, "escape-fname-%s.gz" % label), "wb") as f:
                f.write(gzip_named(name, DATA))
    for name, tar in link_tars():
        with open(os.path.join(tar_dir, name), "wb") as f:
            f.write(tar)
        with open(os.path.join(tar_dir, name[:-4] + ".tgz"), "wb") as f:
            f.write(gzip_named(name, tar))
    # Only a ZIP name, counted rather than ended by a zero byte, can hold one:
    # the system reads the name up to it, "..", whatever the check saw.
    with open(os.path.join(zip_dir, "escape-zero-byte.zip"), "wb") as f:
        f.write(zip_with("..\0x"))


if __name__ == "__main__":
    main()
