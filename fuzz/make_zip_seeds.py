#!/usr/bin/env python3
"""Writes seeds for zip_archive_fuzz: what Info-ZIP zip writes of a small tree
(stored, deflated, encrypted with the password "pw" the program tries),
what Python's zipfile writes to a stream (data descriptors after the data),
and an archive whose names Windows would write under another name (devices,
a dot or a blank at the end, a ':') beside plain ones.

Usage: make_zip_seeds.py OUT_DIR
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

TREE = {"a.txt": b"first file\n" * 30, "dir/b.txt": b"in the folder\n", "dir/sub/c.bin": bytes(range(256)) * 8,
        "empty.txt": b""}


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in: it writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def infozip_seeds():
    if not shutil.which("zip"):
        return []
    made = []
    work = tempfile.mkdtemp()
    try:
        for name, data in TREE.items():
            os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for seed, options in (("infozip-stored.zip", ["-0"]), ("infozip-deflated.zip", ["-9"]),
                              ("infozip-encrypted.zip", ["-P", "pw"])):
            out = os.path.join(work, "..", "kq-seed.zip")
            if os.path.exists(out):
                os.remove(out)
            subprocess.run(["zip", "-q", "-r", "-X"] + options + [out, "."], cwd=work, check=True)
            with open(out, "rb") as f:
                made.append((seed, f.read()))
            os.remove(out)
    finally:
        shutil.rmtree(work)
    return made


def streamed_seed():
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in TREE.items():
            z.writestr(name, data)
    return bytes(stream.data)


def windows_names_seed():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name in ("plain.txt", "CON", "aux.txt", "dot.", "blank ", "dir/nul.txt", "a:b", "LPT1.log", "last.txt"):
            z.writestr(name, b"entry " + name.encode() + b"\n")
    return out.getvalue()


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    seeds = infozip_seeds() + [("python-streamed.zip", streamed_seed()), ("windows-names.zip", windows_names_seed())]
    for name, data in seeds:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
