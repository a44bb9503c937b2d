#!/usr/bin/env python3
"""Tar and gzip files the tar and gzip tests read, made on the host by the
peers before those tests run (natively and under Wine alike):

  make_tar_fixtures.py OUTDIR

OUTDIR/tar/src and OUTDIR/gzip/src hold the files the peers pack; every other
file is made by one row of TAR or GZIP below, in order: its name, how it is
made (a shell command run in the src folder, {out} its path and {dir} the
folder of the rows, or a Python function given that path) and the program
it needs.  A row whose program is missing is left out (the tests that read
it then skip), except with CI=true, where it fails the run.
"""
import gzip
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import zlib

sys.dont_write_bytecode = True  # no cache of the module below in the sources
from make_zip_fixtures import have, missing_verdict, peer_command  # noqa: E402


# --- tar ---------------------------------------------------------------------

# A path of 126 characters whose head a ustar header keeps in its prefix, and
# two names that share their first 100 characters (no ustar header holds them).
DEEP_PATH = "d" * 70 + "/" + "e" * 40 + "/deep.txt"
LONG_STEM = "long/" + "n" * 110


def tar_sources(src):
    """Two files at the top, one below a folder, a link, a deep path, two long names."""
    os.makedirs(os.path.join(src, "sub"))
    os.makedirs(os.path.join(src, os.path.dirname(DEEP_PATH)))
    os.makedirs(os.path.join(src, "long"))
    write(os.path.join(src, "a.txt"), b"hello, tar\n")
    write(os.path.join(src, "b.bin"), random.Random(70001).randbytes(70001))
    write(os.path.join(src, "sub", "c.txt"), b"nested file\n")
    os.symlink("a.txt", os.path.join(src, "link.txt"))
    write(os.path.join(src, DEEP_PATH), b"deep file\n")
    write(os.path.join(src, LONG_STEM + "1.txt"), b"long one\n")
    write(os.path.join(src, LONG_STEM + "2.txt"), random.Random(3000).randbytes(3000))


def kinds_sources(src):
    """Every kind of member besides regular files: a folder with nothing
    under it, a hard link to a file before it, a symbolic link and a pipe;
    and sparse files: two runs of data, all hole, thirty runs."""
    kinds = os.path.join(src, "kinds")
    os.makedirs(os.path.join(kinds, "empty"))
    write(os.path.join(kinds, "first.txt"), b"the file a hard link names\n")
    os.link(os.path.join(kinds, "first.txt"), os.path.join(kinds, "hard.txt"))
    os.symlink("first.txt", os.path.join(kinds, "sym.txt"))
    os.mkfifo(os.path.join(kinds, "pipe"))
    write(os.path.join(kinds, "last.txt"), b"after the others\n")
    sparse = os.path.join(src, "sparse")
    os.makedirs(sparse)
    with open(os.path.join(sparse, "runs.bin"), "wb") as f:
        f.seek(100000)
        f.write(random.Random(5000).randbytes(5000))
        f.seek(600000)
        f.write(b"B" * 4168)
        f.truncate(1000400)
    with open(os.path.join(sparse, "hole.bin"), "wb") as f:
        f.truncate(300000)
    # More runs than an old GNU header holds: its map goes on in extension
    # blocks.
    with open(os.path.join(sparse, "many.bin"), "wb") as f:
        for run in range(30):
            f.seek(run * 65536)
            f.write(b"%c" % (65 + run) * 100)
        f.truncate(30 * 65536 + 1000)
    write(os.path.join(sparse, "after.txt"), b"a plain file after the sparse ones\n")
    for name in ("one.txt", "two.txt", "three.txt"):
        write(os.path.join(src, name), b"the file %s\n" % name.encode())
    write(os.path.join(src, "cut.bin"), random.Random(20000).randbytes(20000))
    incremental = os.path.join(src, "incr")
    os.makedirs(os.path.join(incremental, "empty"))
    os.makedirs(os.path.join(incremental, "sub"))
    write(os.path.join(incremental, "sub", "f.txt"), b"in an incremental dump\n")


def sparse_tar(form, version=None):
    """GNU tar's sparse members; refuses to make a row whose members came out
    as plain files (a file system without holes)."""
    def make(out):
        command = ["tar", "--format=" + form, "--sparse", "-cf", out, "sparse/runs.bin", "sparse/hole.bin",
                   "sparse/many.bin", "sparse/after.txt"]
        if version:
            command.insert(2, "--sparse-version=" + version)
        subprocess.run(command, check=True)
        with tarfile.open(out) as t:
            if not all(t.getmember(n).sparse is not None for n in ("sparse/runs.bin", "sparse/hole.bin", "sparse/many.bin")):
                raise SystemExit(out + ": tar wrote no sparse members")
    return make


def git_archive(out):
    """What git archive writes: a pax global header with the commit id first."""
    repo = os.path.abspath("repo")
    shutil.rmtree(repo, ignore_errors=True)
    os.makedirs(repo)
    env = dict(os.environ, GIT_AUTHOR_DATE="2001-09-09T01:46:40Z", GIT_COMMITTER_DATE="2001-09-09T01:46:40Z",
               GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
    for args in (["init", "-q"], ["add", "."], ["-c", "user.name=k", "-c", "user.email=k@k", "commit", "-q", "-m", "m"],
                 ["archive", "--format=tar", "-o", out, "HEAD"]):
        if args[0] == "add":
            write(os.path.join(repo, "one.txt"), b"first entry\n")
            write(os.path.join(repo, "two.txt"), b"second entry\n")
        subprocess.run(["git"] + args, cwd=repo, env=env, check=True)
    shutil.rmtree(repo)


def signed_sum(out):
    """A header whose checksum sums its bytes as signed ones, as older
    writers did: its name holds bytes from 0x80.  A POSIX header, whose magic
    does not pass the check by itself."""
    data = b"signed sum\n"
    info = tarfile.TarInfo("caf\xe9-\xfc.txt")
    info.size = len(data)
    info.mtime = 1000000000
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT, encoding="latin-1") as t:
        t.addfile(info, io.BytesIO(data))
    raw = bytearray(buf.getvalue())
    raw[148:156] = b" " * 8
    signed = sum(b - 256 if b >= 128 else b for b in raw[:512])
    if signed == sum(raw[:512]):
        raise SystemExit("the name has no byte from 0x80")
    raw[148:156] = b"%06o\0 " % signed
    write(out, bytes(raw))
    subprocess.run(["tar", "-tf", out], check=True, stdout=subprocess.DEVNULL)


def peer_refuses(out):
    """GNU tar fails on it, bsdtar says it is damaged, Python reads only what
    comes before the damage."""
    if subprocess.run(["tar", "-tf", out], capture_output=True).returncode == 0:
        raise SystemExit(out + ": GNU tar reads it")
    if have("bsdtar") and b"Damaged" not in subprocess.run(["bsdtar", "-tf", out], capture_output=True).stderr:
        raise SystemExit(out + ": bsdtar reads it")
    with tarfile.open(out) as t:
        if t.getnames() != ["one.txt"]:
            raise SystemExit(out + ": Python reads " + repr(t.getnames()))


def stale_sum(out):
    """GNU tar's default format with two.txt's size field set to 1,028 and its
    checksum left as it was."""
    subprocess.run(["tar", "--format=gnu", "-cf", out, "one.txt", "two.txt", "three.txt"], check=True)
    raw = bytearray(read(out))
    second = 1024  # one.txt: a header and one block of data
    if raw[second:second + 7] != b"two.txt":
        raise SystemExit(out + ": two.txt is not the second header")
    raw[second + 124:second + 136] = b"%011o\0" % 1028
    write(out, bytes(raw))
    peer_refuses(out)


def zero_led(out):
    """GNU tar's default format with 26 zero bytes put in before two.txt's
    header: a block that begins with zeros but is no end block."""
    subprocess.run(["tar", "--format=gnu", "-cf", out, "one.txt", "two.txt", "three.txt"], check=True)
    raw = read(out)
    second = 1024
    if raw[second:second + 7] != b"two.txt":
        raise SystemExit(out + ": two.txt is not the second header")
    write(out, raw[:second] + bytes(26) + raw[second:])
    peer_refuses(out)


def sized_link(out):
    """A hard link whose header's size field says 321 with no data after it,
    between two files; GNU tar and Python take the size for none."""
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as t:
        for name, data in (("first.txt", b"the file the link names\n"), ("after.txt", b"after the link\n")):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
            if name == "first.txt":
                link = tarfile.TarInfo("sized.txt")
                link.type = tarfile.LNKTYPE
                link.linkname = "first.txt"
                t.addfile(link)
    raw = bytearray(read(out))
    at = raw.index(b"sized.txt")
    raw[at + 124:at + 136] = b"%011o\0" % 321
    raw[at + 148:at + 156] = b" " * 8
    raw[at + 148:at + 156] = b"%06o\0 " % sum(raw[at:at + 512])
    write(out, bytes(raw))
    listed = subprocess.run(["tar", "-tf", out], check=True, capture_output=True).stdout
    if listed != b"first.txt\nsized.txt\nafter.txt\n":
        raise SystemExit(out + ": GNU tar lists " + repr(listed))
    with tarfile.open(out) as t:
        if t.getnames() != ["first.txt", "sized.txt", "after.txt"]:
            raise SystemExit(out + ": Python reads " + repr(t.getnames()))


def dot_links(out):
    """A file stored as "./dot/a.txt" and hard links naming it as "dot/a.txt"
    and "dot//a.txt"; GNU tar links them all to one file."""
    data = b"the file the links name\n"
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as t:
        info = tarfile.TarInfo("./dot/a.txt")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
        for name, target in (("dot/b.txt", "dot/a.txt"), ("dot/c.txt", "dot//a.txt")):
            link = tarfile.TarInfo(name)
            link.type = tarfile.LNKTYPE
            link.linkname = target
            t.addfile(link)
    check = os.path.abspath("dot-check")
    shutil.rmtree(check, ignore_errors=True)
    os.makedirs(check)
    subprocess.run(["tar", "-xf", out, "-C", check], check=True)
    if read(os.path.join(check, "dot", "c.txt")) != data:
        raise SystemExit(out + ": GNU tar did not link dot/c.txt")
    shutil.rmtree(check)


def global_path(out):
    """A pax global header whose path record names the entry after it."""
    data = b"named by the global header\n"
    with tarfile.open(out, "w", format=tarfile.PAX_FORMAT, pax_headers={"path": "named.txt"}) as t:
        info = tarfile.TarInfo("header-name.txt")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    listed = subprocess.run(["tar", "-tf", out], check=True, capture_output=True).stdout
    if listed != b"named.txt\n":
        raise SystemExit(out + ": GNU tar lists " + repr(listed))


def big_member_parts(size, form):
    """The tar of small.txt, big.bin of size bytes of zeros and after.txt:
    its blocks as bytes, and the zeros of big.bin as their count."""
    for name, data, length in (("small.txt", b"before the big one\n", None), ("big.bin", None, size),
                               ("after.txt", b"after the big one\n", None)):
        info = tarfile.TarInfo(name)
        info.size = len(data) if data is not None else length
        info.mtime = 1000000000
        yield info.tobuf(format=form)
        yield data + b"\0" * (-len(data) % 512) if data is not None else (length + 511) // 512 * 512
    yield b"\0" * 1024


def expect_big_member_listed(out, list_flags):
    listed = subprocess.run(["tar", list_flags, out], check=True, capture_output=True).stdout
    if listed != b"small.txt\nbig.bin\nafter.txt\n":
        raise SystemExit(out + ": GNU tar lists " + repr(listed))


def big_member(size, form):
    """That tar, with big.bin a hole in the file on the host: the zeros are
    not written."""
    def make(out):
        with open(out, "wb") as f:
            for part in big_member_parts(size, form):
                if isinstance(part, int):
                    f.seek(part, os.SEEK_CUR)
                else:
                    f.write(part)
        expect_big_member_listed(out, "-tf")
    return make


def big_sparse_member(out):
    """That tar as GNU tar writes it with big.bin a sparse file of 9 GiB: its
    map and real size in the base-256 form.  The 9 GiB file (holes on the
    host) goes again once the tar is made."""
    folder = out + ".src"
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    try:
        write(os.path.join(folder, "small.txt"), b"before the big one\n")
        write(os.path.join(folder, "after.txt"), b"after the big one\n")
        big = os.path.join(folder, "big.bin")
        write(big, b"the head of the big one\n")
        subprocess.run(["truncate", "-s", "9G", big], check=True)
        with open(big, "r+b") as f:
            f.seek(-4, os.SEEK_END)
            f.write(b"end\n")
        subprocess.run(["tar", "--format=gnu", "-S", "-cf", out, "small.txt", "big.bin", "after.txt"], cwd=folder,
                       check=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    with tarfile.open(out) as t:
        member = t.getmember("big.bin")
        if member.sparse is None or member.size != 9 << 30:
            raise SystemExit(out + ": tar wrote no sparse member of 9 GiB")
    expect_big_member_listed(out, "-tf")


def cut_tar(where, gzipped=False):
    """GNU tar's tar of a.txt, sub/c.txt and b.bin, cut short: 200 bytes into
    b.bin's header, 30,000 bytes into its data, or 300 zero bytes after its
    data where the end blocks would be; gzipped whole for a .tgz.  bsdtar
    must call each truncated, and GNU tar list the entries before the cut."""
    def make(out):
        whole = out + ".whole"
        subprocess.run(["tar", "--format=gnu", "-cf", whole, "a.txt", "sub/c.txt", "b.bin"], check=True)
        with tarfile.open(whole) as t:
            last = t.getmember("b.bin")
        data = read(whole)
        os.remove(whole)
        padded_end = last.offset_data + (last.size + 511) // 512 * 512
        data = {"header": data[:last.offset + 200], "data": data[:last.offset_data + 30000],
                "tail": data[:padded_end] + b"\0" * 300}[where]
        write(out, gzip.compress(data, mtime=1000000000) if gzipped else data)
        verdict = subprocess.run(["bsdtar", "-tf", out], capture_output=True)
        if verdict.returncode == 0 or b"Truncated" not in verdict.stderr:
            raise SystemExit(out + ": bsdtar does not call it truncated")
        listed = subprocess.run(["tar", "-tf", out], capture_output=True).stdout
        if not listed.startswith(b"a.txt\nsub/c.txt\n"):
            raise SystemExit(out + ": GNU tar lists " + repr(listed))
    return make


def first_volume(out):
    """The first volume of a set GNU tar wrote: cut.bin goes on in the next."""
    rest = out + ".2"
    subprocess.run(["tar", "--format=gnu", "-c", "-M", "-L", "10", "-f", out, "-f", rest, "-f", rest + ".3",
                    "one.txt", "cut.bin"], check=True)
    os.remove(rest)
    os.remove(rest + ".3")


def python_tar(members, form=tarfile.DEFAULT_FORMAT):
    def make(out):
        with tarfile.open(out, "w", format=form) as t:
            for name in members:
                t.add(name)
    return make


def refused_names(out):
    """Members whose names would leave the target folder, and a sound one."""
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as t:
        for name, data in (("../x", b"evil"), ("C:x", b"evil"), ("good.txt", b"good")):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def empty_python_tar(out):
    tarfile.open(out, "w").close()


# Ustar headers hold no long names: those archives have the short members only.
TAR_SHORT = "a.txt b.bin sub link.txt " + DEEP_PATH
TAR_ALL = TAR_SHORT + " long"
TAR = [
    ("gnu.tar", "tar --format=gnu -cf {out} " + TAR_ALL, "tar"),
    ("ustar.tar", "tar --format=ustar -cf {out} " + TAR_SHORT, "tar"),
    ("posix.tar", "tar --format=posix -cf {out} " + TAR_ALL, "tar"),
    ("bsd.tar", "bsdtar -cf {out} " + TAR_ALL, "bsdtar"),
    ("python-GNU.tar", python_tar(TAR_ALL.split(), tarfile.GNU_FORMAT), "python3"),
    ("python-USTAR.tar", python_tar(TAR_SHORT.split(), tarfile.USTAR_FORMAT), "python3"),
    ("python-PAX.tar", python_tar(TAR_ALL.split(), tarfile.PAX_FORMAT), "python3"),
    ("empty-gnu.tar", "tar -cf {out} -T /dev/null", "tar"),
    ("empty-python.tar", empty_python_tar, "python3"),
    ("reasons.tar", refused_names, "python3"),
    ("kinds-gnu.tar", "tar --format=gnu -cf {out} kinds", "tar"),
    ("kinds-posix.tar", "tar --format=posix -cf {out} kinds", "tar"),
    ("sparse-gnu.tar", sparse_tar("gnu"), "tar"),
    ("sparse-0.0.tar", sparse_tar("posix", "0.0"), "tar"),
    ("sparse-0.1.tar", sparse_tar("posix", "0.1"), "tar"),
    ("sparse-1.0.tar", sparse_tar("posix", "1.0"), "tar"),
    ("git-archive.tar", git_archive, "git"),
    ("signed-sum.tar", signed_sum, "python3"),
    ("stale-sum-gnu.tar", stale_sum, "tar"),
    ("zero-led-gnu.tar", zero_led, "tar"),
    ("sized-link-gnu.tar", sized_link, "tar"),
    ("dot-links.tar", dot_links, "tar"),
    ("incremental.tar", "tar --format=gnu --listed-incremental={dir}/incremental.snar -cf {out} incr", "tar"),
    ("global-path.tar", global_path, "tar"),
    # Members beyond 2 GiB: in an octal size field and in the base-256 form.
    ("big-octal.tar", big_member(5 << 29, tarfile.GNU_FORMAT), "tar"),
    ("big-base256.tar", big_member(9 << 30, tarfile.GNU_FORMAT), "tar"),
    ("big-sparse-gnu.tar", big_sparse_member, "tar"),
    ("first-volume.tar", first_volume, "tar"),
    # Cut short inside a header, inside data, inside where the end blocks go.
    ("cut-header.tar", cut_tar("header"), "bsdtar"),
    ("cut-data.tar", cut_tar("data"), "bsdtar"),
    ("cut-tail.tar", cut_tar("tail"), "bsdtar"),
    ("cut-header.tgz", cut_tar("header", True), "bsdtar"),
    ("cut-data.tgz", cut_tar("data", True), "bsdtar"),
]


# --- gzip --------------------------------------------------------------------

def gzip_sources(src):
    os.makedirs(os.path.join(src, "sub"))
    write(os.path.join(src, "text.txt"), b"".join(b"line %d of the gzip sample\n" % i for i in range(1, 3001)))
    write(os.path.join(src, "noise.bin"), random.Random(40000).randbytes(40000))
    write(os.path.join(src, "sub", "n.txt"), b"nested\n")


def full_member(out):
    """Every optional header part: FHCRC | FEXTRA | FNAME | FCOMMENT."""
    data = read("text.txt")
    flags = 0x02 | 0x04 | 0x08 | 0x10
    head = b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", 1000000000) + b"\x00\x03"
    extra = b"AB\x04\x00wxyz"
    head += struct.pack("<H", len(extra)) + extra + b"full.txt\x00" + b"a comment\x00"
    head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    write(out, head + body + struct.pack("<II", zlib.crc32(data), len(data)))


def corrupt_member(out):
    """A sound header and trailer around deflate data that cannot be inflated
    to the end: after a first block (which the kind probe reads) comes one of
    the reserved type 3."""
    data = read("text.txt")
    head = b"\x1f\x8b\x08\x08" + struct.pack("<I", 1000000000) + b"\x00\x03" + b"corrupt.txt\x00"
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(data[:20000]) + c.flush(zlib.Z_FULL_FLUSH)
    write(out, head + first + b"\x07" + b"\x55" * 40 + struct.pack("<II", zlib.crc32(data), len(data)))


def python_gzip(data, **options):
    def make(out):
        with gzip.GzipFile(out, "wb", **options) as g:
            g.write(data() if callable(data) else data)
    return make


def tar_past_2gib(out):
    """That tar gzipped, with big.bin 2 GiB and 4 KiB, so that after.txt lies
    past 2 GiB; deflated as it is made, so that no tar of that size is
    written."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, 31, 9, zlib.Z_RLE)
    zeros = bytes(1 << 20)
    with open(out, "wb") as f:
        for part in big_member_parts(2 ** 31 + 4096, tarfile.GNU_FORMAT):
            if isinstance(part, int):
                for _ in range(part // len(zeros)):
                    f.write(deflate.compress(zeros))
                part = bytes(part % len(zeros))
            f.write(deflate.compress(part))
        f.write(deflate.flush())
    expect_big_member_listed(out, "-tzf")


GZIP = [
    ("named.gz", "gzip -c text.txt > {out}", "gzip"),
    ("nameless.gz", "gzip -n -c text.txt > {out}", "gzip"),
    ("both.tgz", "tar -czf {out} text.txt noise.bin sub", "tar"),
    ("two.gz", "cat {dir}/named.gz {dir}/nameless.gz > {out}", "gzip"),
    ("full.gz", full_member, "python3"),
    ("python.gz", python_gzip(lambda: read("text.txt"), mtime=0), "python3"),
    # Stored blocks only, far longer than the probe may look at.
    ("stored.gz", python_gzip(b"x" * 300000, compresslevel=0), "python3"),
    ("corrupt.gz", corrupt_member, "python3"),
    ("past-2gib.tgz", tar_past_2gib, "tar"),
]
# What gzip -t must accept of what was made by hand.
GZIP_TESTED = ["full.gz"]


# --- making ------------------------------------------------------------------

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_rows(folder, sources, rows):
    shutil.rmtree(folder, ignore_errors=True)
    src = os.path.join(folder, "src")
    sources(src)
    if sources is tar_sources:
        kinds_sources(src)
    for name, how, tool in rows:
        out = os.path.join(folder, name)
        if not callable(how):
            peer_command(how.format(out=out, dir=folder), src, tool)
        elif have(tool):
            here = os.getcwd()
            os.chdir(src)
            try:
                how(out)
            finally:
                os.chdir(here)


def main():
    out = os.path.abspath(sys.argv[1])
    make_rows(os.path.join(out, "tar"), tar_sources, TAR)
    make_rows(os.path.join(out, "gzip"), gzip_sources, GZIP)
    if have("gzip"):
        for name in GZIP_TESTED:
            subprocess.run(["gzip", "-t", os.path.join(out, "gzip", name)], check=True)
    return missing_verdict()


if __name__ == "__main__":
    sys.exit(main())
