#!/usr/bin/python3
"""Archives just under 2 GiB for the save tests, made and checked by Python.

Their data is zeros with a marked tail, so that a save that loses its last
page shows it.  The tar files have holes where the zeros are; the gzip data
is built from one compressed piece of zeros repeated (after a full flush a
piece does not depend on what came before it), so neither costs disk or
the time of compressing 2 GiB.

  near_two_gib.py gz PATH SIZE        a .gz whose member holds SIZE bytes
  near_two_gib.py tar PATH SIZE       a .tar of SIZE bytes: big.bin, then last.txt
  near_two_gib.py tgz PATH SIZE       the same tar, gzipped
  near_two_gib.py check-gz PATH SIZE  the member inflates to SIZE bytes ending in the mark
  near_two_gib.py check-tar PATH SIZE [--gzip]  the tar holds both entries
                                      whole (the first under any name)

The checks read everything (gzip's CRC and ISIZE included) and print what
differs; they exit with 1 then.
"""
import gzip
import io
import sys
import tarfile
import zlib

PIECE = 1 << 20
LAST_TEXT = b"the entry in the last page of the tar\n"


def tail_mark(length):
    return bytes(1 + (i * 7 + 13) % 251 for i in range(length))


def member_mark(size):
    """The last bytes of a member: the whole last page and the one before."""
    return tail_mark(min(size, 8192 + size % 4096))


def tar_layout(size):
    """big.bin's size so that the tar (two headers, last.txt's one block and
    the two end blocks) is size bytes; size must be a multiple of 512."""
    if size % 512:
        raise SystemExit("a tar's size is a multiple of 512")
    return size - 5 * 512


def tar_header(name, size):
    info = tarfile.TarInfo(name)
    info.size = size
    info.mtime = 1500000000
    info.mode = 0o644
    return info.tobuf(format=tarfile.GNU_FORMAT)


def tar_pieces(size):
    """The tar as (offset, bytes) pieces; the rest are zeros."""
    big = tar_layout(size)
    mark = member_mark(big)
    padded = (big + 511) // 512 * 512
    last = tar_header("last.txt", len(LAST_TEXT))
    return [(0, tar_header("big.bin", big)), (512 + big - len(mark), mark),
            (512 + padded, last), (1024 + padded, LAST_TEXT.ljust(512, b"\0"))]


def write_sparse(path, size, pieces):
    with open(path, "wb") as out:
        for at, data in pieces:
            out.seek(at)
            out.write(data)
        out.truncate(size)


class ZeroDeflater:
    """Raw deflate of a stream of zeros with pieces of data between them."""

    def __init__(self, out):
        self.out = out
        self.deflater = zlib.compressobj(6, zlib.DEFLATED, -15)
        probe = zlib.compressobj(6, zlib.DEFLATED, -15)
        zeros = bytes(PIECE)
        probe.compress(b"x")
        probe.flush(zlib.Z_FULL_FLUSH)
        self.zero_piece = probe.compress(zeros) + probe.flush(zlib.Z_FULL_FLUSH)
        again = probe.compress(zeros) + probe.flush(zlib.Z_FULL_FLUSH)
        assert again == self.zero_piece
        self.crc = 0
        self.size = 0
        self.zero_crc = zlib.crc32(zeros)

    def data(self, data):
        self.out.write(self.deflater.compress(data) + self.deflater.flush(zlib.Z_FULL_FLUSH))
        self.crc = zlib.crc32(data, self.crc)
        self.size += len(data)

    def zeros(self, count):
        whole, rest = divmod(count, PIECE)
        zeros = bytes(PIECE)
        for _ in range(whole):
            self.out.write(self.zero_piece)
            self.crc = zlib.crc32(zeros, self.crc)
        self.size += whole * PIECE
        if rest:
            self.data(bytes(rest))

    def finish(self):
        self.out.write(self.deflater.flush(zlib.Z_FINISH))


def write_gzip(path, name, size, pieces):
    with open(path, "wb") as out:
        header = b"\x1f\x8b\x08\x08" + (1500000000).to_bytes(4, "little") + b"\x00\x03" + name + b"\0"
        out.write(header)
        deflater = ZeroDeflater(out)
        at = 0
        for offset, data in pieces:
            deflater.zeros(offset - at)
            deflater.data(data)
            at = offset + len(data)
        deflater.zeros(size - at)
        deflater.finish()
        out.write(deflater.crc.to_bytes(4, "little") + (deflater.size % 2**32).to_bytes(4, "little"))


class Tail(io.RawIOBase):
    """Keeps the count of bytes written and the last ones."""

    def __init__(self, keep):
        self.keep = keep
        self.count = 0
        self.last = b""

    def writable(self):
        return True

    def write(self, data):
        self.count += len(data)
        self.last = (self.last + bytes(data))[-self.keep:]
        return len(data)


def read_all(stream, sink):
    while True:
        data = stream.read(PIECE)
        if not data:
            return
        sink.write(data)


def check_gz(path, size):
    mark = member_mark(size)
    sink = Tail(len(mark))
    with gzip.open(path, "rb") as member:
        read_all(member, sink)
    problems = []
    if sink.count != size:
        problems.append("the member holds %d bytes, not %d" % (sink.count, size))
    if sink.last != mark:
        zeros = len(sink.last) - len(sink.last.rstrip(b"\0"))
        problems.append("the member's last bytes differ (%d zero bytes at its end)" % zeros)
    return problems


def check_tar(path, size, zipped):
    big = tar_layout(size)
    opened = gzip.open(path, "rb") if zipped else open(path, "rb")
    problems = []
    with opened as raw, tarfile.open(fileobj=raw, mode="r|") as tar:
        names = []
        for entry in tar:
            names.append(entry.name)
            data = tar.extractfile(entry)
            if len(names) == 1:
                mark = member_mark(big)
                sink = Tail(len(mark))
                read_all(data, sink)
                if entry.size != big or sink.count != big:
                    problems.append("%s holds %d bytes, not %d" % (entry.name, sink.count, big))
                if sink.last != mark:
                    problems.append("%s's last bytes differ" % entry.name)
            elif entry.name == "last.txt":
                if data.read() != LAST_TEXT:
                    problems.append("last.txt differs")
        if len(names) != 2 or names[1] != "last.txt":
            problems.append("the tar holds %s" % names)
    if not zipped:
        with open(path, "rb") as raw:
            raw.seek(0, 2)
            if raw.tell() != size:
                problems.append("the tar is %d bytes, not %d" % (raw.tell(), size))
            raw.seek(-1024, 2)
            if raw.read() != bytes(1024):
                problems.append("the tar does not end with two zero blocks")
    return problems


def main(argv):
    zipped = "--gzip" in argv
    kind, path, size = [a for a in argv[1:] if a != "--gzip"][:3]
    size = int(size)
    if kind == "gz":
        write_gzip(path, b"big.bin", size, [(size - len(member_mark(size)), member_mark(size))])
    elif kind == "tar":
        write_sparse(path, size, tar_pieces(size))
    elif kind == "tgz":
        write_gzip(path, b"big.tar", size, tar_pieces(size))
    else:
        problems = check_gz(path, size) if kind == "check-gz" else check_tar(path, size, zipped)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
