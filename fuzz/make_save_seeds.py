#!/usr/bin/env python3
"""Writes seeds for archive_save_fuzz from archives of the other programs'
corpora: each archive as it is (its content picks the extension and the
change) and, for each kind it could be opened as, with a "KQOP" header that
asks for a delete, a rename to a plain, a long, a climbing or a folder name,
each saved at the end or at once (see archive_save_fuzz.cpp for the layout).
Tars (and gzipped tars) with blocks of no entry between and after their
entries (links, a FIFO, a device, pax global and extended headers), with
entries a pax path record names, with folders, and with a pax record the
engine's reader does not take are written too, and what GNU tar and bsdtar
write of a small tree (every format, GNU tar's sparse forms), each with
those changes to every entry.

Usage: make_save_seeds.py OUT_DIR ARCHIVE...
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

KINDS = {".zip": [0], ".tar": [1], ".gz": [2], ".tgz": [3, 3 | 8]}
CHANGES = [
    (0, b""),                         # delete
    (4, b"renamed.txt"),              # rename
    (4 | 16, b"sub/" + b"n" * 120),   # rename past the tar name field, at once
    (4, b"../climbs.txt"),            # a name no extraction may use
    (16, b""),                        # delete, saved at once
    (4, b"renamed/"),                 # a folder's name, for a file too
]


def trimmed(tar):
    """The end blocks without the record's padding: small seeds run fast."""
    body = tar.rstrip(b"\0")
    return body + bytes(-len(body) % 512 + 1024)


def pax_block(records):
    """A pax 'x' block of raw record bytes, as the header before an entry."""
    info = tarfile.TarInfo("././@PaxHeader")
    info.type = tarfile.XHDTYPE
    info.size = len(records)
    return info.tobuf(tarfile.USTAR_FORMAT) + records + bytes(-len(records) % 512)


def pax_record(key, value):
    body = " %s=%s\n" % (key, value)
    length = len(body) + 1
    while len(str(length)) + len(body) != length:
        length = len(str(length)) + len(body)
    return ("%d%s" % (length, body)).encode()


def add_member(tar, info, data):
    """A file of data, or a folder when data is None."""
    if data is None:
        info.type = tarfile.DIRTYPE
        tar.addfile(info)
    else:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))


def named_tars():
    """Entries named by pax path records (short and long), folders, and a pax
    block whose records the engine's reader does not all take."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name, path, data in (("header-name.txt", "named-by-pax.txt", b"short path record\n"),
                                 ("dir/" + "p" * 120 + ".txt", None, b"long path record\n"),
                                 ("folder", None, None), ("folder/in.txt", None, b"inside\n")):
            info = tarfile.TarInfo(name)
            info.mtime = 1600000000
            if path:
                info.pax_headers = {"path": path}
            add_member(t, info, data)
    odd = pax_block(pax_record("comment", "before") + b"12 noequals\n" + pax_record("mtime", "1234567890"))
    plain = tarfile.TarInfo("odd-records.txt")
    plain.size = 6
    odd_tar = odd + plain.tobuf(tarfile.USTAR_FORMAT) + b"odd\n\n\n" + bytes(506) + bytes(1024)
    # A sparse file of 2 GB from one stored block: the survey must not read it.
    huge = pax_block(pax_record("GNU.sparse.size", "2147483000") + pax_record("GNU.sparse.map", "2147482000,512"))
    member = tarfile.TarInfo("huge.bin")
    member.size = 512
    huge_tar = huge + member.tobuf(tarfile.USTAR_FORMAT) + b"h" * 512 + bytes(1024)
    return [("pax-path.tar", trimmed(buffer.getvalue())), ("pax-odd.tar", odd_tar), ("pax-huge-sparse.tar", huge_tar)]


def run_peers(runs, cwd, out):
    """Runs each (seed name, command) in cwd; each writes the tar out."""
    made = []
    for name, command in runs:
        subprocess.run(command, cwd=cwd, check=True, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            made.append((name, trimmed(f.read())))
    return made


def peer_tars():
    """What GNU tar and bsdtar write of a small tree: a file, a folder and a
    file in it, a long name, a hard link, and (GNU tar) a sparse file in each
    sparse form.  Only the programs found are run."""
    made = []
    work = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(work, "dir"))
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(b"first file\n")
        with open(os.path.join(work, "dir", "b.txt"), "wb") as f:
            f.write(b"in the folder\n")
        with open(os.path.join(work, "l" * 110 + ".txt"), "wb") as f:
            f.write(b"long name\n")
        os.link(os.path.join(work, "a.txt"), os.path.join(work, "hard.txt"))
        with open(os.path.join(work, "holes.bin"), "wb") as f:
            f.seek(8192)
            f.write(b"data after a hole\n")
            f.truncate(16384)
        tree = ["a.txt", "dir", "l" * 110 + ".txt", "hard.txt"]
        out = os.path.join(work, "out.tar")
        runs = []
        if shutil.which("tar"):
            for form in ("gnu", "oldgnu", "ustar", "posix", "v7"):
                names = [n for n in tree if form not in ("ustar", "v7") or len(n) < 100]
                runs.append(("gnutar-%s.tar" % form, ["tar", "--format=" + form, "-cf", out] + names))
            for version in ("0.0", "0.1", "1.0"):
                runs.append(("gnutar-sparse-%s.tar" % version,
                             ["tar", "--format=posix", "--sparse", "--sparse-version=" + version, "-cf", out,
                              "a.txt", "holes.bin", "dir"]))
            runs.append(("gnutar-sparse-old.tar", ["tar", "--format=gnu", "--sparse", "-cf", out, "holes.bin", "a.txt"]))
        if shutil.which("bsdtar"):
            for form in ("pax", "ustar", "gnutar"):
                names = [n for n in tree if form != "ustar" or len(n) < 100]
                runs.append(("bsdtar-%s.tar" % form, ["bsdtar", "--format", form, "-cf", out] + names))
        made = run_peers(runs, work, out)
    finally:
        shutil.rmtree(work)
    return made + [(name[:-4] + ".tgz", gzip.compress(tar, mtime=0)) for name, tar in made if "posix" in name or "sparse-1.0" in name]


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
        return trimmed(buffer.getvalue())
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
    for name, archive in kept_block_tars() + named_tars() + peer_tars():
        base, ext = os.path.splitext(name)
        for kind in KINDS[ext]:
            for pick in range(6):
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
