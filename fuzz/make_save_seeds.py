#!/usr/bin/env python3
"""Writes seeds for archive_save_fuzz from archives of the other programs'
corpora: each archive as it is (its content picks the extension and the
change) and, for each kind it could be opened as, with a "KQOP" header that
asks for a delete, a rename to a plain, a long, a climbing or a folder name,
each saved at the end or at once (see archive_save_fuzz.cpp for the layout).
Tars (and gzipped tars) with blocks of no entry between and after their
entries (links, a FIFO, a device, pax global and extended headers) are
written too, each with those changes to every entry.

Usage: make_save_seeds.py OUT_DIR ARCHIVE...
"""
import gzip
import io
import os
import sys
import tarfile

KINDS = {".zip": [0], ".tar": [1], ".gz": [2], ".tgz": [3, 3 | 8]}
CHANGES = [
    (0, b""),                         # delete
    (4, b"renamed.txt"),              # rename
    (4 | 16, b"sub/" + b"n" * 120),   # rename past the tar name field, at once
    (4, b"../climbs.txt"),            # a name no extraction may use
    (16, b""),                        # delete, saved at once
]


def headed(kind, change, pick, name, archive):
    return b"KQOP" + bytes([kind | change, pick, len(name)]) + name + archive


def kept_block_tars():
    """Tars whose entries have blocks of no entry around them."""
    def tar(form, members, pax_headers=None):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=form, pax_headers=pax_headers) as t:
            for name, kind, extra in members:
                info = tarfile.TarInfo(name)
                info.mtime = 1600000000
                info.mode = 0o640
                if kind == "file":
                    data = (name * 40).encode()
                    info.size = len(data)
                    if extra:
                        info.pax_headers = extra
                    t.addfile(info, io.BytesIO(data))
                else:
                    info.type = {"symlink": tarfile.SYMTYPE, "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}[kind]
                    info.linkname = extra or ""
                    t.addfile(info)
        # The end blocks without the record's padding: small seeds run fast.
        body = buffer.getvalue().rstrip(b"\0")
        return body + bytes(-len(body) % 512 + 1024)
    between = [("a.txt", "file", None), ("to-a", "symlink", "a.txt"), ("pipe", "fifo", None),
               ("b.txt", "file", None), ("c.txt", "file", None)]
    after = [("a.txt", "file", None), ("b.txt", "file", None), ("to-b", "symlink", "b.txt"), ("tty", "chr", None)]
    pax = [("a.txt", "file", {"comment": "kept"}), ("to-a", "symlink", "a.txt"), ("b.txt", "file", None)]
    gnu = tar(tarfile.GNU_FORMAT, between)
    return [("kept-between.tar", gnu), ("kept-after.tar", tar(tarfile.USTAR_FORMAT, after)),
            ("kept-pax.tar", tar(tarfile.PAX_FORMAT, pax, {"comment": "a global record"})),
            ("kept-between.tgz", gzip.compress(gnu, mtime=0))]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, archive in kept_block_tars():
        base, ext = os.path.splitext(name)
        for kind in KINDS[ext]:
            for pick in range(4):
                for number, (change, new_name) in enumerate(CHANGES):
                    with open(os.path.join(out_dir, "%s-k%d-p%d-c%d%s" % (base, kind, pick, number, ext)), "wb") as f:
                        f.write(headed(kind, change, pick, new_name, archive))
    for path in sys.argv[2:]:
        base, ext = os.path.splitext(os.path.basename(path))
        with open(path, "rb") as f:
            archive = f.read()
        with open(os.path.join(out_dir, base + ext), "wb") as f:
            f.write(archive)
        for kind in KINDS.get(ext.lower(), []):
            for number, (change, name) in enumerate(CHANGES):
                seed = headed(kind, change, number, name, archive)
                with open(os.path.join(out_dir, "%s-k%d-c%d%s" % (base, kind, number, ext)), "wb") as f:
                    f.write(seed)


if __name__ == "__main__":
    main()
