#!/usr/bin/env python3
"""Writes seeds for archive_save_fuzz from archives of the other programs'
corpora: each archive as it is (its content picks the extension and the
change) and, for each kind it could be opened as, with a "KQOP" header that
asks for a delete, a rename to a plain, a long, a climbing or a folder name,
each saved at the end or at once (see archive_save_fuzz.cpp for the layout).

Usage: make_save_seeds.py OUT_DIR ARCHIVE...
"""
import os
import sys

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


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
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
