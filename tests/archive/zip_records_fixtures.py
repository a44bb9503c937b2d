#!/usr/bin/env python3
"""Archives for the ZIP record tests, made by Python's zipfile and Info-ZIP,
and what zipfile reports about them.

  zip_records_fixtures.py make OUTDIR        archives and OUTDIR/manifest.txt
  zip_records_fixtures.py describe ZIP OUT   one archive described into OUT

The manifest holds one line per archive and one per entry, "kind label
key=value ...", numbers in decimal and byte strings in hex.  When a run ends,
OUT.done (OUTDIR/manifest.txt.done) appears holding "ok" or the failure, so a
caller that cannot wait for the process (a test under Wine) can poll for it.
Paths may come in Windows form (Z:\\dir\\file) when the caller runs under Wine.
"""
import glob
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import traceback
import zipfile

ZIP = "/usr/bin/zip"


def host_path(path):
    if len(path) > 2 and path[1] == ":":
        return path[2:].replace("\\", "/")
    return path


def dos_time_date(date_time):
    y, mo, d, h, mi, s = date_time
    return (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d


def raw_name(info):
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def fields(pairs):
    out = []
    for key, value in pairs:
        out.append("%s=%s" % (key, value.hex() if isinstance(value, bytes) else value))
    return " ".join(out)


def describe(path, label, out):
    with open(path, "rb") as f:
        data = f.read()
        f.seek(0)
        end = zipfile._EndRecData(f)
    if end is None:
        out.write("archive %s %s\n" % (label, fields([("size", len(data)), ("eocd", -1)])))
        return
    eocd = end[zipfile._ECD_LOCATION]
    # Bytes in front of the archive that its offsets do not count (a stub
    # joined without adjusting them): zipfile adds them to every offset.
    concat = eocd - end[zipfile._ECD_SIZE] - end[zipfile._ECD_OFFSET]
    with zipfile.ZipFile(path) as z:
        z.setpassword(b"secret")  # the Info-ZIP encrypted fixture
        bad = z.testzip()
        infos = z.infolist()
    out.write("archive %s %s\n" % (label, fields([
        ("size", len(data)), ("eocd", eocd), ("concat", concat), ("disk", end[zipfile._ECD_DISK_NUMBER]),
        ("startdisk", end[zipfile._ECD_DISK_START]), ("ondisk", end[zipfile._ECD_ENTRIES_THIS_DISK]),
        ("total", end[zipfile._ECD_ENTRIES_TOTAL]), ("dirsize", end[zipfile._ECD_SIZE]),
        ("diroffset", end[zipfile._ECD_OFFSET]), ("comment", end[zipfile._ECD_COMMENT]),
        ("testzip", "ok" if bad is None else "bad")])))
    for index, info in enumerate(infos):
        time, date = dos_time_date(info.date_time)
        offset = info.header_offset - concat
        local = struct.unpack_from("<IHHHHHIIIHH", data, info.header_offset)
        name_at = info.header_offset + 30
        local_name = data[name_at:name_at + local[9]]
        local_extra = data[name_at + local[9]:name_at + local[9] + local[10]]
        out.write("entry %s %s\n" % (label, fields([
            ("index", index), ("name", raw_name(info)),
            ("made", info.create_version | (info.create_system << 8)),
            ("needed", info.extract_version | (info.reserved << 8)), ("flag", info.flag_bits),
            ("method", info.compress_type), ("time", time), ("date", date), ("crc", info.CRC),
            ("csize", info.compress_size), ("usize", info.file_size), ("extra", info.extra),
            ("comment", info.comment), ("disk", info.volume), ("iattr", info.internal_attr),
            ("eattr", info.external_attr), ("offset", offset),
            ("lsig", local[0]), ("lneeded", local[1]), ("lflag", local[2]), ("lmethod", local[3]),
            ("ltime", local[4]), ("ldate", local[5]), ("lcrc", local[6]), ("lcsize", local[7]),
            ("lusize", local[8]), ("lname", local_name), ("lextra", local_extra)])))


def noise(rng, count):
    return bytes(rng.getrandbits(8) for _ in range(count))


def make_comment_archives(outdir, rng):
    # Comment lengths around the places where a backwards search in windows
    # of 512, 1,024, 2,048... bytes can lose a record, and the largest one.
    payload = noise(rng, 8 * 1024)
    names = []
    for length in (0, 490, 491, 507, 508, 600, 1511, 1527, 65535):
        name = "comment-%d.zip" % length
        with zipfile.ZipFile(os.path.join(outdir, name), "w") as z:
            z.writestr("a.txt", b"text that deflates well " * 40, zipfile.ZIP_DEFLATED)
            z.writestr("b.bin", payload, zipfile.ZIP_STORED)
            z.comment = bytes(rng.choice(b"abcdefghij klmnop") for _ in range(length))
        names.append(name)
    return names


def make_python_archive(path, rng):
    with zipfile.ZipFile(path, "w") as z:
        info = zipfile.ZipInfo("docs/readme.txt", date_time=(2019, 7, 14, 23, 59, 58))
        info.comment = b"an entry comment"
        info.external_attr = 0o100644 << 16
        info.extra = b"\xfe\xca\x04\x00abcd"
        z.writestr(info, b"read me " * 100, zipfile.ZIP_DEFLATED)
        z.writestr("docs/", b"")
        z.writestr("stored.bin", noise(rng, 777), zipfile.ZIP_STORED)
        z.writestr("Gr\u00fc\u00dfe/\u00f1.txt", b"utf-8 name", zipfile.ZIP_DEFLATED)
        z.writestr("empty.txt", b"")
        z.comment = b"archive comment"


def make_streamed_archive(path, rng):
    # Written to a stream that cannot seek back: the sizes follow the data in
    # data descriptors and flag bit 3 is set.
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(path, "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("one.txt", b"one " * 300)
            with z.open("two.bin", "w") as member:
                member.write(noise(rng, 1500))


def make_infozip_archives(outdir, rng):
    tree = os.path.join(outdir, "tree")
    os.makedirs(os.path.join(tree, "sub", "empty"), exist_ok=True)
    with open(os.path.join(tree, "hello.txt"), "wb") as f:
        f.write(b"Hello from Info-ZIP.\n" * 200)
    with open(os.path.join(tree, "sub", "data.bin"), "wb") as f:
        f.write(noise(rng, 3000))
    open(os.path.join(tree, "empty.txt"), "wb").close()
    plain = os.path.join(outdir, "infozip.zip")
    subprocess.run([ZIP, "-q", "-r", "-n", ".bin", plain, "hello.txt", "sub", "empty.txt"], cwd=tree, check=True)
    subprocess.run([ZIP, "-q", "-z", plain], cwd=tree, check=True, input=b"Made by Info-ZIP for the record tests\n")
    subprocess.run([ZIP, "-q", "-c", plain, "hello.txt"], cwd=tree, check=True, input=b"a file comment\n")
    encrypted = os.path.join(outdir, "infozip-encrypted.zip")
    subprocess.run([ZIP, "-q", "-P", "secret", encrypted, "hello.txt", "sub/data.bin"], cwd=tree, check=True)
    shutil.rmtree(tree)
    return ["infozip.zip", "infozip-encrypted.zip"]


def join(outdir, name, *parts):
    with open(os.path.join(outdir, name), "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())


def windows_program():
    for pattern in ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/hostname.exe",
                    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.exe", "/usr/lib/wine/*/*.exe"):
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    return None


def make(outdir):
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(2107)
    expected = {}  # label -> the value IsSelfExtractingZipStream should give
    for name in make_comment_archives(outdir, rng):
        expected[name] = 0
    make_python_archive(os.path.join(outdir, "python.zip"), rng)
    make_streamed_archive(os.path.join(outdir, "python-streamed.zip"), rng)
    for name in ["python.zip", "python-streamed.zip"] + make_infozip_archives(outdir, rng):
        expected[name] = 0
    # Two archives one after the other: the later one's end record counts.
    join(outdir, "joined.zip", os.path.join(outdir, "comment-600.zip"), os.path.join(outdir, "python.zip"))
    expected["joined.zip"] = 0
    # Self-extracting files: an ELF program and a Windows program with an
    # archive appended; Info-ZIP's -A makes the second one's offsets count the stub.
    join(outdir, "sfx-elf.exe", "/bin/true", os.path.join(outdir, "infozip.zip"))
    expected["sfx-elf.exe"] = 3
    shutil.copyfile("/bin/true", os.path.join(outdir, "stub-only.exe"))
    expected["stub-only.exe"] = 0
    pe = windows_program()
    if pe:
        join(outdir, "sfx-pe.exe", pe, os.path.join(outdir, "python.zip"))
        subprocess.run([ZIP, "-q", "-A", os.path.join(outdir, "sfx-pe.exe")], check=True)
        expected["sfx-pe.exe"] = 3
    manifest = os.path.join(outdir, "manifest.txt")
    with open(manifest, "w") as out:
        for label in sorted(expected):
            out.write("expect %s sfx=%d\n" % (label, expected[label]))
            describe(os.path.join(outdir, label), label, out)
    return manifest


def finish(target, status):
    with open(target + ".done.tmp", "w") as f:
        f.write(status)
    os.replace(target + ".done.tmp", target + ".done")


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        target = os.path.join(host_path(argv[2]), "manifest.txt")
        action = lambda: make(host_path(argv[2]))
    elif len(argv) == 4 and argv[1] == "describe":
        target = host_path(argv[3])

        def action():
            with open(target, "w") as out:
                describe(host_path(argv[2]), os.path.basename(host_path(argv[2])), out)
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        action()
    except Exception:
        finish(target, traceback.format_exc())
        return 1
    finish(target, "ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
