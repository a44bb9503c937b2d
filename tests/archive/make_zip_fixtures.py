#!/usr/bin/env python3
"""Archives the ZIP extraction and archive tests read, made on the host before
those tests run (natively and under Wine alike):

  make_zip_fixtures.py OUTDIR

OUTDIR/src holds the files the peers pack (with a fixed last-write time);
OUTDIR/peer-*.zip are written by Info-ZIP, 7-Zip, bsdtar and Python's
zipfile, OUTDIR/split-*/ are Info-ZIP's split sets; OUTDIR/craft-*.zip are
damaged or hostile archives put together byte by byte, one per fault the
engine must refuse.  A peer program that is
missing leaves its archives out (the tests that need them then skip), except
with CI=true, where it fails the run.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

IN_CI = os.environ.get("CI") == "true"
SOURCES = [("a.txt", b"".join(b"line %d of the sample text\n" % i for i in range(3000))[:70000]),
           ("b.bin", bytes((i * 7919 + (i >> 3)) & 0xFF for i in range(30000))),
           ("e.dat", b""),
           ("sub/c.txt", b"line of the sub folder\n" * 40)]
SOURCE_TIME = time.mktime((2021, 3, 4, 5, 6, 8, 0, 0, -1))
missing = []


def make_sources(src):
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "sub"))
    for name, data in SOURCES:
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(src, name), (SOURCE_TIME, SOURCE_TIME))


def peer(out, label, command, tool):
    """Runs command (with {zip} for the archive) in the source folder."""
    path = os.path.join(out, "peer-%s.zip" % label)
    peer_command(command.format(zip=path), os.path.join(out, "src"), tool)


def have(tool):
    """Whether the peer program is there; a missing one is noted."""
    if shutil.which(tool):
        return True
    missing.append(tool)
    return False


def peer_command(command, folder, tool):
    if have(tool):
        subprocess.run(command, shell=True, check=True, cwd=folder, stdout=subprocess.DEVNULL)


def missing_verdict():
    """Names the peer programs found missing: 1 in CI, where they are
    required, else 0."""
    if not missing:
        return 0
    print("missing peer programs: " + ", ".join(sorted(set(missing))), file=sys.stderr)
    return 1 if IN_CI else 0


def python_archive(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            z.writestr(info, data)


# --- records put together by hand ------------------------------------------

def local(name, method, crc, csize, usize, flags=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5284, crc, csize, usize,
                       len(name), 0) + name


def central(name, method, crc, csize, usize, offset, flags=0, disk=0):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0x6000, 0x5284, crc, csize, usize,
                       len(name), 0, 0, disk, 0, 0, offset) + name


def end(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def assemble(entries, directory_offset=None, offsets=None):
    """entries: (name, method, crc, csize, usize, data[, local_method[,
    local_csize]]).  The local headers and data follow each other; offsets
    and the directory offset may be given to place the central records
    elsewhere."""
    body = b""
    places = []
    for e in entries:
        name, method, crc, csize, usize, data = e[:6]
        places.append(len(body))
        local_method = e[6] if len(e) > 6 and e[6] is not None else method
        local_csize = e[7] if len(e) > 7 else csize
        body += local(name, local_method, crc, local_csize, usize) + data
    directory = b""
    for i, e in enumerate(entries):
        name, method, crc, csize, usize = e[:5]
        directory += central(name, method, crc, csize, usize, offsets[i] if offsets else places[i])
    start = len(body) if directory_offset is None else directory_offset
    return body + directory + end(len(entries), len(directory), start)


def crafted(out):
    def put(label, data):
        with open(os.path.join(out, "craft-%s.zip" % label), "wb") as f:
            f.write(data)

    # Folder entries and files in them, as zipfile writes them.
    python_archive(os.path.join(out, "craft-folders.zip"),
                   [(zipfile.ZipInfo("top/"), b""), (zipfile.ZipInfo("top/sub/"), b""),
                    (zipfile.ZipInfo("top/sub/f.txt"), b"in sub"), (zipfile.ZipInfo("top/g.txt"), b"in top")])

    # Deflate output far longer than the declared size, its CRC matching.
    big = b"A" * 200000
    put("inflate-longer", assemble([(b"big.txt", 8, zlib.crc32(big), len(deflated(big)), 100, deflated(big))]))
    # Deflate output shorter than the declared size, its CRC matching.
    small = b"short data " * 10
    put("inflate-shorter", assemble([(b"small.txt", 8, zlib.crc32(small), len(deflated(small)), 2 * len(small),
                                      deflated(small))]))
    # A stored entry whose sizes disagree: copied by the larger size it would
    # take in the next entry's header, which its CRC-32 was made to match.
    second = local(b"next.txt", 0, zlib.crc32(b"next!"), 5, 5) + b"next!"
    first_data = b"hello"
    put("stored-sizes", assemble([(b"first.txt", 0, zlib.crc32(first_data + second[:45]), 5, 50, first_data),
                                  (b"next.txt", 0, zlib.crc32(b"next!"), 5, 5, b"next!")]))
    # The local header names another method than the central record.
    plain = b"plain text, stored"
    put("method-mismatch", assemble([(b"m.txt", 8, zlib.crc32(plain), len(plain), len(plain), plain, 0)]))

    # A local header that disagrees with its central record, the entry
    # followed by one that a rename touches: the central compressed size
    # short of the deflate data (local header right), long of it (padding
    # the data), and another method named locally.
    text = b"kept as it was, kept as it was, kept as it was"
    packed = deflated(text)
    other = (b"b.txt", 0, zlib.crc32(b"bee"), 3, 3, b"bee")
    put("central-size-short", assemble([(b"a.txt", 8, zlib.crc32(text), len(packed) - 4, len(text), packed, None,
                                         len(packed)), other]))
    put("central-size-long", assemble([(b"a.txt", 8, zlib.crc32(text), len(packed) + 4, len(text), packed + b"PAD!",
                                        None, len(packed)), other]))
    put("local-method-other", assemble([(b"a.txt", 8, zlib.crc32(text), len(packed), len(text), packed, 0), other]))

    # Every central record points at one local entry.
    one = b"x" * 1000
    entry = local(b"one.txt", 8, zlib.crc32(one), len(deflated(one)), len(one)) + deflated(one)
    directory = b"".join(central(b"copy%d.txt" % i, 8, zlib.crc32(one), len(deflated(one)), len(one), 0)
                         for i in range(3))
    put("overlap-entries", entry + directory + end(3, len(directory), len(entry)))
    # An entry whose data would reach into the central directory.
    data = b"0123456789"
    body = local(b"d.txt", 0, zlib.crc32(data), 10, 10) + data
    directory = central(b"d.txt", 0, zlib.crc32(data), 60, 60, 0)
    put("overlap-directory", body + directory + end(1, len(directory), len(body)))

    # The central directory offset lies past the end of the file.
    body = local(b"s.txt", 0, zlib.crc32(data), 10, 10) + data
    directory = central(b"s.txt", 0, zlib.crc32(data), 10, 10, 0)
    put("directory-past-end", body + directory + end(1, len(directory), len(body) + len(directory) + 1000))
    # Entry offsets far past the end of the file: 2 GiB (negative as a
    # signed value) and a positive one.
    for label, offset in (("offset-2gib", 0x80000000), ("offset-past-end", 0x10000000)):
        body = local(b"o.txt", 0, zlib.crc32(data), 10, 10) + data
        directory = central(b"o.txt", 0, zlib.crc32(data), 10, 10, offset)
        put(label, body + directory + end(1, len(directory), len(body)))

    # An entry whose uncompressed size is the Zip64 marker, the real size in
    # a Zip64 block of its extra field, behind a plain end record.
    data = b"zip64 sized"
    extra = struct.pack("<HHQ", 1, 8, len(data))
    body = local(b"z.txt", 0, zlib.crc32(data), len(data), len(data)) + data
    record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x6000, 0x5284, zlib.crc32(data),
                         len(data), 0xFFFFFFFF, 5, len(extra), 0, 0, 0, 0, 0) + b"z.txt" + extra
    put("zip64-entry", body + record + end(1, len(record), len(body)))
    # An entry that needs version 4.5 for its Zip64 block, its sizes plain.
    record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x6000, 0x5284, zlib.crc32(data),
                         len(data), len(data), 5, len(extra), 0, 0, 0, 0, 0) + b"z.txt" + extra
    put("zip64-versioned", body + record + end(1, len(record), len(body)))


def local_headers(out):
    """Entries whose local header differs from the central record: in what
    Info-ZIP, 7-Zip and Python all read past (craft-local-tolerated.zip: the
    deflate level bits, the UTF-8 mark, the extra field, the version and the
    time), and in what one of them calls damage (craft-local-damaged.zip: a
    data descriptor announced, the name's case, the CRC-32)."""
    def entry(name, data, local_flags=0, local_extra=b"", local_version=20, local_time=0x6000, local_name=None,
              local_crc=None):
        packed = deflated(data)
        crc = zlib.crc32(data)
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, local_version, local_flags, 8, local_time, 0x5284,
                           crc if local_crc is None else local_crc, len(packed), len(data),
                           len(local_name or name), len(local_extra)) + (local_name or name) + local_extra
        return head + packed, (name, crc, len(packed), len(data))

    def put(label, entries):
        body, directory = b"", b""
        for blob, (name, crc, csize, usize) in entries:
            directory += central(name, 8, crc, csize, usize, len(body))
            body += blob
        with open(os.path.join(out, "craft-%s.zip" % label), "wb") as f:
            f.write(body + directory + end(len(entries), len(directory), len(body)))

    text = b"the same text in every entry, the same text in every entry\n" * 3
    put("local-tolerated", [entry(b"level.txt", text, local_flags=0x0002),
                            entry(b"utf8.txt", text, local_flags=0x0800),
                            entry(b"extra.txt", text, local_extra=struct.pack("<HHI", 0x5455, 5, 0x01) + b"\0"),
                            entry(b"version.txt", text, local_version=45),
                            entry(b"time.txt", text, local_time=0x6001)])
    put("local-damaged", [entry(b"descriptor.txt", text, local_flags=0x0008),
                          entry(b"name.txt", text, local_name=b"Name.txt"),
                          entry(b"crc.txt", text, local_crc=zlib.crc32(text) ^ 1),
                          entry(b"sound.txt", text)])


def dos_folders(out):
    """Folders as MS-DOS archivers wrote them: no data, the folder attribute
    and no '/' at the end of the name; a file inside one, an empty one, and
    an empty file beside them."""
    entries = []
    for name, attr, data in (("DIR", 0x10, b""), ("DIR/FILE.TXT", 0x20, b"in the folder\r\n"), ("EMPTY", 0x10, b""),
                             ("NOTHING.TXT", 0x20, b"")):
        info = zipfile.ZipInfo(name, date_time=(1995, 6, 7, 8, 9, 10))
        info.create_system = 0
        info.external_attr = attr
        entries.append((info, data))
    python_archive(os.path.join(out, "craft-dos-folders.zip"), entries)


def unsafe_names(out):
    # Each would leave the target folder or name a device on Windows: parent
    # references (also in the forms Windows trims to one), drives, roots,
    # shares, streams and device names.
    names = ["../x", "a/../../x", "..\\..\\x", "a\\..\\..\\b", ".../x", ".. /x", "C:/x", "C:x", "/abs/x",
             "\\\\srv\\share\\x", "x.txt:stream", "CON", "NUL.txt", "sub/aux", "COM1.zip"]
    python_archive(os.path.join(out, "craft-unsafe.zip"),
                   [(zipfile.ZipInfo("good/ok.txt"), b"ok")] + [(zipfile.ZipInfo(n), b"evil") for n in names])
    with open(os.path.join(out, "craft-unsafe.txt"), "w") as f:
        f.write("%d\n" % len(names))
    # A refused name and a deflate stream that cannot be inflated (a block of
    # the reserved type 3): each must be reported with its reason.
    corrupt = b"\x07" + b"\x55" * 40
    with open(os.path.join(out, "craft-reasons.zip"), "wb") as f:
        f.write(assemble([(b"../x", 0, zlib.crc32(b"evil"), 4, 4, b"evil"),
                          (b"bad.txt", 8, zlib.crc32(b"lost"), len(corrupt), 4, corrupt),
                          (b"good.txt", 0, zlib.crc32(b"good"), 4, 4, b"good")]))


def attributes(out):
    entries = []
    for name, host, attr in (("dos.txt", 0, 0x21), ("unix.txt", 3, (0o100644 << 16) | 0x01),
                             ("ntfs.txt", 10, 0x21)):
        info = zipfile.ZipInfo(name)
        info.create_system = host
        info.external_attr = attr
        entries.append((info, b"x"))
    python_archive(os.path.join(out, "craft-attributes.zip"), entries)


def not_zip64(out):
    """Archives that are no Zip64 archives, however they look: entries that
    need version 4.5 (the version of Zip64) but hold no Zip64 field, an empty
    stored one among them, and names holding the Zip64 signatures, the last
    one ending where a Zip64 locator would stand before the end record."""
    path = os.path.join(out, "craft-version45.zip")
    python_archive(path, [(zipfile.ZipInfo("empty.txt", date_time=(2020, 1, 2, 3, 4, 6)), b""),
                          (zipfile.ZipInfo("note.txt", date_time=(2020, 1, 2, 3, 4, 6)), b"needs 4.5, holds no Zip64\n")])
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for signature, at in ((b"PK\x03\x04", 4), (b"PK\x01\x02", 6)):
        start = 0
        while (start := data.find(signature, start)) >= 0:
            struct.pack_into("<H", data, start + at, 45)
            start += 4
    with open(path, "wb") as f:
        f.write(data)
    names = ["a PK\x06\x06 b.txt", "c PK\x06\x07 d.txt",
             "PK\x06\x06" + "x" * 52 + "PK\x06\x07" + "abcdefghijklmnop"]
    python_archive(os.path.join(out, "craft-zip64-magic-names.zip"),
                   [(zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6)), ("data of %d\n" % i).encode())
                    for i, name in enumerate(names)])


def folder_sizes(out):
    """A stored folder entry whose central record gives an uncompressed size
    of 1024 bytes and its local header none, before a file inside it."""
    path = os.path.join(out, "craft-folder-sizes.zip")
    python_archive(path, [(zipfile.ZipInfo("c/", date_time=(2020, 1, 2, 3, 4, 6)), b""),
                          (zipfile.ZipInfo("c/f.txt", date_time=(2020, 1, 2, 3, 4, 6)), b"in the folder\n")])
    with open(path, "rb") as f:
        data = bytearray(f.read())
    struct.pack_into("<I", data, data.find(b"PK\x01\x02") + 24, 1024)
    with open(path, "wb") as f:
        f.write(data)


def many_entries(out):
    # As many entries as the end record can count, and more: Python then
    # writes a Zip64 end record and its locator.
    for count in (65535, 70000):
        with zipfile.ZipFile(os.path.join(out, "peer-python-%d.zip" % count), "w") as z:
            for i in range(count):
                z.writestr("f%06d" % i, b"")


def peers(out):
    files = "a.txt b.bin e.dat sub"
    peer(out, "infozip-stored", "zip -q -0 -r {zip} " + files, "zip")
    peer(out, "infozip-deflated", "zip -q -r {zip} " + files, "zip")
    peer(out, "infozip-encrypted", "zip -q -e -P pw -r {zip} " + files, "zip")
    peer(out, "infozip-streamed", "zip -q -fz- -r - " + files + " | cat > {zip}", "zip")
    peer(out, "infozip-streamed-stored", "zip -q -0 -fz- -r - " + files + " | cat > {zip}", "zip")
    peer(out, "sevenzip-deflate", "7z a -tzip -mm=Deflate {zip} " + files, "7z")
    peer(out, "sevenzip-deflate64", "7z a -tzip -mm=Deflate64 {zip} " + files, "7z")
    peer(out, "sevenzip-zipcrypto", "7z a -tzip -mem=ZipCrypto -ppw {zip} " + files, "7z")
    peer(out, "sevenzip-zipcrypto-stored", "7z a -tzip -mm=Copy -mem=ZipCrypto -ppw {zip} " + files, "7z")
    peer(out, "bsdtar", "bsdtar -c --format zip -f {zip} " + files, "bsdtar")
    peer(out, "infozip-zip64", "zip -q -fz -r {zip} " + files, "zip")
    peer(out, "sevenzip-aes", "7z a -tzip -mem=AES256 -ppw {zip} a.txt", "7z")
    with zipfile.ZipFile(os.path.join(out, "peer-python.zip"), "w") as z:
        for name, method in (("a.txt", 8), ("b.bin", 0), ("e.dat", 8), ("sub/c.txt", 8)):
            z.write(os.path.join(out, "src", name), name, compress_type=method)
    # Entries with and without an extra field and a comment, each apart and
    # both together.
    with zipfile.ZipFile(os.path.join(out, "peer-python-texts.zip"), "w") as z:
        for name, extra, comment in TEXTS_ENTRIES:
            info = zipfile.ZipInfo(name, date_time=(2021, 4, 5, 6, 7, 8))
            info.extra = extra
            info.comment = comment
            z.writestr(info, ("data of " + name + "\n") * 20, zipfile.ZIP_DEFLATED)


TEXTS_ENTRIES = [
    ("notes/both.txt", b"\xfe\xca\x04\x00abcd", b"a comment beside an extra field"),
    ("notes/renamed.txt", b"\xfe\xca\x02\x00xy", b"renamed with both"),
    ("plain.txt", b"", b""),
    ("extra-only.txt", b"\xfe\xca\x01\x00z", b""),
    ("comment-only.txt", b"", b"only a comment"),
    ("gone.txt", b"\xfe\xca\x00\x00", b"deleted"),
]


SPLIT_FILES = ["a.txt", "b.bin", "c.bin", "e.dat", "f.txt"]


def split_sets(out):
    """Info-ZIP's split archives (x.z01, x.z02, ... x.zip of 64 KiB volumes),
    stored and deflated, in split-0 and split-6, of the files of split-src:
    each ends in data that does not compress, so that either set has three
    volumes or more."""
    src = os.path.join(out, "split-src")
    for folder in [src] + [os.path.join(out, "split-%d" % level) for level in (0, 6)]:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    noise = random.Random(3)
    text = b"".join(b"line %d of the sample text\n" % i for i in range(3000))
    for name, head in zip(SPLIT_FILES, (text[:60000], b"", b"", b"", text[:3000])):
        with open(os.path.join(src, name), "wb") as f:
            f.write(head + noise.randbytes(30000))
    for level in (0, 6):
        zip_path = os.path.join(out, "split-%d" % level, "x.zip")
        peer_command("zip -q -%d -s 64k %s %s" % (level, zip_path, " ".join(SPLIT_FILES)), src, "zip")


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if old.endswith(".zip"):
            os.remove(os.path.join(out, old))
    # Archives the Windows tests hand over for the peers' check start afresh.
    shutil.rmtree(os.path.join(os.path.dirname(os.path.abspath(out)), "saved"), ignore_errors=True)
    make_sources(os.path.join(out, "src"))
    crafted(out)
    unsafe_names(out)
    local_headers(out)
    dos_folders(out)
    not_zip64(out)
    folder_sizes(out)
    attributes(out)
    many_entries(out)
    peers(out)
    split_sets(out)
    return missing_verdict()


if __name__ == "__main__":
    sys.exit(main())
