#!/usr/bin/env python3
"""Writes small ZIP archives whose entries use the old methods: shrunk (1),
reduced with factors 1 to 4 (2 to 5) and imploded (6, with 4 KB and 8 KB
dictionaries, with and without a literal tree), one of them encrypted.  No
tool in reach writes these methods any more, so the encoders are here: plain
greedy ones, enough to give the decoders real codes, width changes, partial
clears, follower sets, DLE escapes and back-references to chew on.

Usage: make_legacy_seeds.py ZIP_DIR [FUZZ_CORPUS_DIR]
Each archive also gets a stored copy of every entry ("NAME.plain") so that
a reader can compare what it decoded with what was meant.  With a second
folder, the bare streams are written too, as the decoder programs take them
(unshrink_fuzz/, unreduce_fuzz/ and explode_fuzz/ below it; see
legacy_unzip.h for the three bytes before the stream).
"""
import os
import struct
import sys
import zlib


# --- bits -------------------------------------------------------------------

class BitWriter:
    """Bits least significant first, as the ZIP methods read them."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def bits(self, value, n):
        assert 0 <= value < (1 << n), (value, n)
        self.acc |= value << self.count
        self.count += n
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def code(self, code, length):
        """A tree code whose first bit is its most significant one."""
        for i in range(length - 1, -1, -1):
            self.bits((code >> i) & 1, 1)

    def data(self):
        return bytes(self.out) + (bytes([self.acc]) if self.count else b"")


def longest_match(data, at, window, longest):
    """(distance, length) of the longest earlier copy, distance 1-based."""
    best = (0, 0)
    end = min(len(data), at + longest)
    for start in range(max(0, at - window), at):
        n = 0
        while at + n < end and data[start + n] == data[at + n]:
            n += 1
        if n > best[1] or (n == best[1] and n and at - start < best[0]):
            best = (at - start, n)
    return best


# --- shrink (method 1) --------------------------------------------------------

SHRINK_TABLE = 8192
FREE = None


def shrink(data, clear_at=(), widen_at=()):
    """LZW over 9 to 13 bit codes.  The table is kept exactly as the reader
    keeps it (an entry is added after the code that completes it), so a
    partial clear (control code 256, 2) empties the same leaves on both
    sides; a clear asked for at an offset in clear_at is made after the next
    literal code, so that the entry the reader adds next has a prefix that
    survives it.  At the first code from each offset in widen_at the width is
    raised before it has to be (control code 256, 1), to reach 13 bits on
    little data."""
    prefix = [FREE] * SHRINK_TABLE
    suffix = [0] * SHRINK_TABLE
    for c in range(256):
        prefix[c] = 0
        suffix[c] = c
    lookup = {}
    next_free = 257
    width = 9
    out = BitWriter()
    previous = None
    at = 0
    clears, widenings = sorted(clear_at), sorted(widen_at)

    def emit(code):
        nonlocal width
        while code >= (1 << width):
            out.bits(256, width)
            out.bits(1, width)
            width += 1
        out.bits(code, width)

    def first_byte(code):
        while code >= 257:
            code = prefix[code]
        return suffix[code]

    def partial_clear():
        nonlocal next_free, lookup
        leaves = {c for c in range(257, next_free) if prefix[c] is not FREE}
        for c in range(257, next_free):
            if prefix[c] is not FREE and prefix[c] >= 257:
                leaves.discard(prefix[c])
        for c in leaves:
            prefix[c] = FREE
        next_free = 257
        while next_free < SHRINK_TABLE and prefix[next_free] is not FREE:
            next_free += 1
        lookup = {(prefix[c], suffix[c]): c for c in range(257, SHRINK_TABLE) if prefix[c] is not FREE}

    while at < len(data):
        if widenings and at >= widenings[0] and width < 13:
            widenings.pop(0)
            out.bits(256, width)
            out.bits(1, width)
            width += 1
        code = data[at]
        n = 1
        while at + n < len(data) and (code, data[at + n]) in lookup:
            code = lookup[(code, data[at + n])]
            n += 1
        emit(code)
        if previous is not None and next_free < SHRINK_TABLE:
            prefix[next_free] = previous
            suffix[next_free] = first_byte(code)
            lookup[(previous, suffix[next_free])] = next_free
            while next_free < SHRINK_TABLE and prefix[next_free] is not FREE:
                next_free += 1
        previous = code
        at += n
        if code < 256 and clears and at >= clears[0]:
            clears.pop(0)
            out.bits(256, width)
            out.bits(2, width)
            partial_clear()
    return out.data()


# --- reduce (methods 2 to 5) --------------------------------------------------

DLE = 144


def reduce_symbols(data, factor):
    """The byte stream before the follower sets: literals, DLE 0 for the byte
    144, DLE V [extra] low for a copy."""
    mask = 0xFF >> factor
    window = (1 << factor) * 256
    symbols = []
    at = 0
    while at < len(data):
        distance, length = longest_match(data, at, window, mask + 255 + 3)
        # V may not be 0: that is the escaped 144, so a copy of 3 from within
        # the first 256 bytes back is not taken.
        if length >= 3 and (length > 3 or distance > 256):
            d = distance - 1
            v = ((d >> 8) << (8 - factor)) | min(length - 3, mask)
            symbols += [DLE, v]
            if length - 3 >= mask:
                symbols.append(length - 3 - mask)
            symbols.append(d & 0xFF)
            at += length
            continue
        symbols += [DLE, 0] if data[at] == DLE else [data[at]]
        at += 1
    return symbols


def follower_bits(count):
    return 1 if count <= 2 else (count - 1).bit_length()


def reduce(data, factor):
    symbols = reduce_symbols(data, factor)
    seen = {}
    previous = 0
    for s in symbols:
        seen.setdefault(previous, {}).setdefault(s, 0)
        seen[previous][s] += 1
        previous = s
    followers = {}
    for p, counts in seen.items():
        ranked = sorted(counts, key=lambda s: (-counts[s], s))
        # Only followers seen more than once are worth an index.
        followers[p] = [s for s in ranked if counts[s] > 1][:32]
    out = BitWriter()
    for p in range(255, -1, -1):
        chosen = followers.get(p, [])
        out.bits(len(chosen), 6)
        for s in chosen:
            out.bits(s, 8)
    previous = 0
    for s in symbols:
        chosen = followers.get(previous, [])
        if not chosen:
            out.bits(s, 8)
        elif s in chosen:
            out.bits(0, 1)
            out.bits(chosen.index(s), follower_bits(len(chosen)))
        else:
            out.bits(1, 1)
            out.bits(s, 8)
        previous = s
    return out.data()


# --- implode (method 6) -------------------------------------------------------

def limited_lengths(counts, limit=16):
    """Huffman code lengths of at most limit bits, every value with a code,
    the code complete, so that the reader's code assignment lines up."""
    counts = [c + 1 for c in counts]
    while True:
        nodes = [(c, i, [i]) for i, c in enumerate(counts)]
        lengths = [0] * len(counts)
        import heapq
        heapq.heapify(nodes)
        serial = len(counts)
        while len(nodes) > 1:
            a = heapq.heappop(nodes)
            b = heapq.heappop(nodes)
            for v in a[2] + b[2]:
                lengths[v] += 1
            heapq.heappush(nodes, (a[0] + b[0], serial, a[2] + b[2]))
            serial += 1
        if max(lengths) <= limit:
            return lengths
        counts = [(c + 1) // 2 for c in counts]


def tree_codes(lengths):
    """The codes the reader derives from the bit lengths: sorted by length,
    ties by value, assigned from the longest one up."""
    order = sorted(range(len(lengths)), key=lambda v: (lengths[v], v))
    codes = {}
    code = increment = last = 0
    for v in reversed(order):
        code = (code + increment) & 0xFFFF
        if lengths[v] != last:
            last = lengths[v]
            increment = 1 << (16 - last)
        codes[v] = code >> (16 - lengths[v])
    return codes


def write_tree(out, lengths):
    runs = []
    for length in lengths:
        if runs and runs[-1][0] == length and runs[-1][1] < 16:
            runs[-1][1] += 1
        else:
            runs.append([length, 1])
    out.bits(len(runs) - 1, 8)
    for length, count in runs:
        out.bits(((count - 1) << 4) | (length - 1), 8)


def implode(data, dictionary, literal_tree):
    low_bits = 7 if dictionary == 8192 else 6
    least = 3 if literal_tree else 2
    tokens = []
    at = 0
    while at < len(data):
        distance, length = longest_match(data, at, dictionary, least + 63 + 255)
        if length >= least:
            tokens.append((distance - 1, length - least))
            at += length
        else:
            tokens.append(data[at])
            at += 1
    literal_counts, length_counts, distance_counts = [0] * 256, [0] * 64, [0] * 64
    for t in tokens:
        if isinstance(t, int):
            literal_counts[t] += 1
        else:
            distance_counts[t[0] >> low_bits] += 1
            length_counts[min(t[1], 63)] += 1
    trees = []
    if literal_tree:
        trees.append(limited_lengths(literal_counts))
    trees += [limited_lengths(length_counts), limited_lengths(distance_counts)]
    out = BitWriter()
    for lengths in trees:
        write_tree(out, lengths)
    codes = [tree_codes(lengths) for lengths in trees]
    literals = (trees[0], codes[0]) if literal_tree else None
    lengths_tree = (trees[-2], codes[-2])
    distances_tree = (trees[-1], codes[-1])
    for t in tokens:
        if isinstance(t, int):
            out.bits(1, 1)
            if literals:
                out.code(literals[1][t], literals[0][t])
            else:
                out.bits(t, 8)
            continue
        d, extra = t
        out.bits(0, 1)
        out.bits(d & ((1 << low_bits) - 1), low_bits)
        high = d >> low_bits
        out.code(distances_tree[1][high], distances_tree[0][high])
        symbol = min(extra, 63)
        out.code(lengths_tree[1][symbol], lengths_tree[0][symbol])
        if symbol == 63:
            out.bits(extra - 63, 8)
    return out.data()


# --- traditional encryption ---------------------------------------------------

class ZipCrypto:
    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    @staticmethod
    def crc(value, byte):
        return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, byte):
        k = self.keys
        k[0] = self.crc(k[0], byte)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self.crc(k[2], (k[1] >> 24) & 0xFF)

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(b)
        return bytes(out)


def encrypted(data, password, crc):
    crypto = ZipCrypto(password)
    header = bytes((i * 37 + 11) & 0xFF for i in range(11)) + bytes([crc >> 24])
    return crypto.encrypt(header + data)


# --- the container --------------------------------------------------------------

def zip_archive(entries):
    """entries: (name, method, flags, compressed, plain)."""
    body = bytearray()
    directory = bytearray()
    dos_time, dos_date = (12 << 11) | (30 << 5), ((1994 - 1980) << 9) | (6 << 5) | 15
    for name, method, flags, compressed, plain in entries:
        crc = zlib.crc32(plain)
        raw = name.encode()
        version = 20 if flags & 1 else 10
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, dos_time, dos_date, crc,
                            len(compressed), len(plain), len(raw), 0)
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, flags, method, dos_time,
                                 dos_date, crc, len(compressed), len(plain), len(raw), 0, 0, 0, 0, 0x20,
                                 len(body)) + raw
        body += local + raw + compressed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    return bytes(body + directory + end)


def text(lines):
    words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()
    out = bytearray()
    for i in range(lines):
        out += b" ".join(words[(i * 7 + k) % len(words)] for k in range(3 + i % 5)) + b"\r\n"
    return bytes(out)


def samples():
    prose = text(60)
    binary = bytes((i * i + (i >> 3)) & 0xFF for i in range(700)) + bytes([DLE]) * 9 + bytes([DLE, 0, DLE, 1])
    # A copy from 4,096 bytes back, above 8 KB of output.
    far = bytes((i * 131) & 0xFF for i in range(4096))
    return prose, binary, bytes(9000) + far + far[:600]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    prose, binary, far = samples()
    mixed = prose + binary + prose[:500]
    archives = {
        "legacy-shrink.zip": [("prose.txt", 1, 0, shrink(prose), prose),
                              ("mixed.bin", 1, 0, shrink(mixed, clear_at=(1500, 2600), widen_at=(1800, 1900, 2000, 2100)),
                               mixed)],
        "legacy-implode.zip": [("i4k2.txt", 6, 0, implode(prose, 4096, False), prose),
                               ("i4k3.bin", 6, 4, implode(mixed, 4096, True), mixed),
                               ("i8k2.bin", 6, 2, implode(mixed, 8192, False), mixed),
                               ("i8k3.txt", 6, 6, implode(prose, 8192, True), prose)],
        "legacy-encrypted.zip": [],
    }
    for factor in range(1, 5):
        archives["legacy-reduce%d.zip" % factor] = [("r%d.bin" % factor, factor + 1, 0, reduce(mixed, factor), mixed)]
    archives["legacy-reduce4.zip"].append(("far.bin", 5, 0, reduce(far, 4), far))
    crc = zlib.crc32(prose)
    archives["legacy-encrypted.zip"] = [("secret.txt", 1, 1, encrypted(shrink(prose), b"pw", crc), prose)]
    for name, entries in archives.items():
        plain = [(e[0] + ".plain", 0, 0, e[4], e[4]) for e in entries]
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(zip_archive(entries + plain))
    if len(sys.argv) > 2:
        write_bare_streams(sys.argv[2], archives)


def write_bare_streams(corpus_dir, archives):
    """The first byte picks the method and the implode variant, the next two
    the size in units of four bytes."""
    programs = {1: "unshrink_fuzz", 2: "unreduce_fuzz", 3: "unreduce_fuzz", 4: "unreduce_fuzz",
                5: "unreduce_fuzz", 6: "explode_fuzz"}
    for entries in archives.values():
        for name, method, flags, compressed, plain in entries:
            if flags & 1:
                continue
            variant = (method - 2 if 2 <= method <= 5 else 0) | (0x10 if flags & 2 else 0) | (0x20 if flags & 4 else 0)
            units = (len(plain) + 3) // 4
            folder = os.path.join(corpus_dir, programs[method])
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "legacy-" + name.replace(".", "-")), "wb") as f:
                f.write(bytes([variant, units & 0xFF, units >> 8]) + compressed)


if __name__ == "__main__":
    main()
