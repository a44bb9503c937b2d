#!/usr/bin/env python3
"""Archives whose entry names test how names are read and written, made by
the peers on the host before the tests run (natively and under Wine alike):

  make_name_fixtures.py OUTDIR

OUTDIR/names/table.zip (Python) and table.tar (GNU tar) hold names that
Windows would store under another name or not at all, each file holding its
own name: D/x, D/x. , D/x , D/tail., D/sp , D/dir./f.txt, D/a:b.txt and
D/ok.txt.

OUTDIR/names/<peer>.zip and <format>.tar hold the same files with names that
are not ASCII: Latin ones that the ANSI code page 1252 holds, Greek and CJK
ones that it does not; each file holds its name in UTF-8.  The ZIPs come from
Python (flag bit 11), Info-ZIP and 7-Zip, the tars from GNU tar in its GNU
and pax formats and from Python in ustar; <n>.gz are gzip files of one such
file each, named by gzip.  Info-ZIP's zip writes the bytes of the names as
the host holds them, UTF-8, without flag or Unicode Path field, in entries
made by Unix: UTF-8 names for every reader that knows what Unix stores.
unicode-path.zip holds OEM names with the Info-ZIP Unicode Path field
(0x7075) that gives their real name, and one field left behind by a rename
(its CRC-32 is another name's).  dos.zip holds OEM (code page 437) names
without flag, as MS-DOS and Windows zippers wrote them: entries made by
MS-DOS, one by Windows NTFS whose OEM bytes happen to be UTF-8 as well, and
one made by Unix whose bytes are not UTF-8; all of them read as OEM.

OUTDIR/names/typed.zip (Python) holds a.txt, b.txt, Readme.txt, dir/ and
dir/d.txt, for renames to typed names.  OUTDIR/names/adds/ holds files to add whose names Windows cannot open as
they stand (tail., sp , dotdir./f.txt) beside ok.txt.  OUTDIR/names/linked/
is a target folder for extraction whose folder dir is a symbolic link to
../outside (Wine shows it as a reparse point; it makes no links itself),
with linked.zip (Python) and linked.tar (Python) holding dir/, dir/f.txt and
ok.txt; outside/ holds keep.txt.

names.txt lists, for each file of each archive,
"ARCHIVE<TAB>NAME<TAB>PROGRAM-TEXT<TAB>CONTENT": the name in UTF-8 as the
archive's rules read it, the name as a Windows program with the ANSI code
page 1252 holds it (a character that code page lacks written as <U+XXXX>)
and what the file holds.  Without a peer its archives are not made (the tests then skip),
except with CI=true, where it fails.
"""
import gzip as _gzip  # noqa: F401  (the gzip files come from the gzip program)
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

sys.dont_write_bytecode = True
from make_zip_fixtures import have, missing_verdict  # noqa: E402

TABLE = ["D/x", "D/x.", "D/x. ", "D/x ", "D/tail.", "D/sp ", "D/dir./f.txt", "D/a:b.txt", "D/ok.txt"]
LATIN = ["grüße/ö.txt", "café.txt", "naïve é.txt"]
BEYOND = ["日本.txt", "Ελλάδα/α.txt"]
NAMES = LATIN + BEYOND
GZIP_NAMES = ["grüße.txt", "日本.txt"]
TYPED = ["a.txt", "b.txt", "Readme.txt", "dir/", "dir/d.txt"]
ADDS = ["tail.", "sp ", "dotdir./f.txt", "ok.txt"]
LINKED = ["dir/", "dir/f.txt", "ok.txt"]


def program_text(name):
    out = b""
    for ch in name:
        try:
            out += ch.encode("cp1252")
        except UnicodeEncodeError:
            out += ("<U+%04X>" % ord(ch)).encode()
    return out


def write_files(folder, names):
    for name in names:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path) or folder, exist_ok=True)
        with open(path, "wb") as f:
            f.write(name.encode())


def linked_target(folder):
    """A target folder whose dir is a link to a folder beside it, and the
    archives whose entries would go through it."""
    write_files(folder, ["outside/keep.txt"])
    os.makedirs(os.path.join(folder, "target"))
    os.symlink(os.path.join("..", "outside"), os.path.join(folder, "target", "dir"))
    with zipfile.ZipFile(os.path.join(folder, "linked.zip"), "w") as z:
        for name in LINKED:
            z.writestr(name, b"" if name.endswith("/") else name.encode())
    with tarfile.open(os.path.join(folder, "linked.tar"), "w", format=tarfile.USTAR_FORMAT) as t:
        for name in LINKED:
            info = tarfile.TarInfo(name.rstrip("/"))
            data = b"" if name.endswith("/") else name.encode()
            info.type = tarfile.DIRTYPE if name.endswith("/") else tarfile.REGTYPE
            info.mode = 0o755 if name.endswith("/") else 0o644
            info.mtime = 1500000000
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def unicode_path(path, rows):
    """OEM names, each with a Unicode Path field (version 1, the CRC-32 of
    the OEM name, the UTF-8 name); the last field's CRC-32 is of another
    name, so the OEM name stands."""
    entries = [(b"gr??e.txt", "grüße.txt", None), (b"??.txt", "日本.txt", None),
               (b"old.txt", "new.txt", b"other.txt")]
    with zipfile.ZipFile(path, "w") as z:
        for oem, real, crc_of in entries:
            info = zipfile.ZipInfo(oem.decode("cp437"))
            field = struct.pack("<BI", 1, zlib.crc32(crc_of or oem)) + real.encode()
            info.extra = struct.pack("<HH", 0x7075, len(field)) + field
            z.writestr(info, real.encode())
            read = oem.decode("cp437") if crc_of else real
            rows.append(("unicode-path.zip", read, real))


def write_oem_zip(path, entries):
    """A ZIP of (host, name) entries with names in code page 437 without flag
    bit 11, each entry made by its host system (0 MS-DOS, 10 Windows NTFS, 3
    Unix) and holding its name in UTF-8."""
    # zipfile writes a name that is not ASCII as UTF-8 with bit 11: each is
    # written under an ASCII stand-in of its length and patched afterwards.
    stand_ins = {}
    with zipfile.ZipFile(path, "w") as z:
        for host, name in entries:
            oem = name.encode("cp437")
            stand_in = ("#%d#" % len(stand_ins)).ljust(len(oem), "#")
            stand_ins[stand_in.encode()] = oem
            info = zipfile.ZipInfo(stand_in, (2001, 2, 3, 4, 5, 6))
            info.create_system = host
            info.external_attr = 0x20 if host != 3 else 0o100644 << 16
            z.writestr(info, name.encode())
    with open(path, "rb") as f:
        data = f.read()
    for stand_in, oem in stand_ins.items():
        assert data.count(stand_in) == 2, stand_in
        data = data.replace(stand_in, oem)
    with open(path, "wb") as f:
        f.write(data)
    assert not any(i.flag_bits & 0x800 for i in zipfile.ZipFile(path).infolist())


def dos_names(path, rows):
    entries = [(0, "café.txt"), (0, "naïve é.txt"), (0, "grüße/ö.txt"), (0, "αΩ.txt"),
               (0, "dos-\u251c\u2310.txt"), (10, "ntfs-\u251c\u2310.txt"), (3, "unix-é.txt")]
    write_oem_zip(path, entries)
    rows.extend(("dos.zip", name, name) for _, name in entries)


def main():
    folder = os.path.join(os.path.abspath(sys.argv[1]), "names")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rows = []

    def listed(archive, names, read=lambda n: n):
        rows.extend((archive, read(n), n) for n in names)

    with zipfile.ZipFile(os.path.join(folder, "table.zip"), "w") as z:
        for name in TABLE:
            z.writestr(name, name.encode())
    listed("table.zip", TABLE)
    with zipfile.ZipFile(os.path.join(folder, "typed.zip"), "w") as z:
        for name in TYPED:
            z.writestr(name, b"" if name.endswith("/") else name.encode())
    listed("typed.zip", [n for n in TYPED if not n.endswith("/")])
    with zipfile.ZipFile(os.path.join(folder, "python.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name in NAMES:
            z.writestr(name, name.encode())
    listed("python.zip", NAMES)
    unicode_path(os.path.join(folder, "unicode-path.zip"), rows)
    dos_names(os.path.join(folder, "dos.zip"), rows)
    with tarfile.open(os.path.join(folder, "ustar.tar"), "w", format=tarfile.USTAR_FORMAT, encoding="utf-8") as t:
        for name in NAMES:
            src = os.path.join(folder, "src-ustar")
            write_files(src, [name])
        t.add(os.path.join(folder, "src-ustar"), arcname="", recursive=True)
    shutil.rmtree(os.path.join(folder, "src-ustar"))
    listed("ustar.tar", NAMES)

    env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    src = os.path.join(folder, "src")
    write_files(src, NAMES)
    top = sorted({n.split("/")[0] for n in NAMES})
    if have("zip"):
        subprocess.run(["zip", "-qr", os.path.join(folder, "infozip.zip")] + top, cwd=src, env=env, check=True)
        listed("infozip.zip", NAMES)
    if have("7z"):
        subprocess.run(["7z", "a", "-tzip", "-bd", os.path.join(folder, "7zip.zip")] + top, cwd=src, env=env,
                       check=True, stdout=subprocess.DEVNULL)
        listed("7zip.zip", NAMES)
    if have("tar"):
        for fmt in ("gnu", "pax"):
            subprocess.run(["tar", "--format=" + fmt, "-cf", os.path.join(folder, fmt + ".tar")] + top, cwd=src,
                           env=env, check=True)
            listed(fmt + ".tar", NAMES)
        table = os.path.join(folder, "src-table")
        write_files(table, TABLE)
        subprocess.run(["tar", "--format=gnu", "-cf", os.path.join(folder, "table.tar"), "D"], cwd=table, env=env,
                       check=True)
        listed("table.tar", TABLE)
        shutil.rmtree(table)
    if have("gzip"):
        for name in GZIP_NAMES:
            write_files(src, [name])
            subprocess.run(["gzip", "-kN", name], cwd=src, env=env, check=True)
            shutil.move(os.path.join(src, name + ".gz"), os.path.join(folder, "%d.gz" % GZIP_NAMES.index(name)))
            listed("%d.gz" % GZIP_NAMES.index(name), [name])
    shutil.rmtree(src)
    write_files(os.path.join(folder, "adds"), ADDS)
    linked_target(os.path.join(folder, "linked"))
    with open(os.path.join(folder, "names.txt"), "wb") as f:
        for archive, name, content in rows:
            f.write(b"\t".join([archive.encode(), name.encode(), program_text(name), content.encode()]) + b"\n")
    return missing_verdict()


if __name__ == "__main__":
    sys.exit(main())
