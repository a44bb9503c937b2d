#!/usr/bin/env python3
"""Checks a tar that our engine saved against the tar it was loaded from,
block by block:

  tar_kept_blocks.py ORIGINAL SAVED [--deleted NAME]... [--renamed OLD=NEW]...
                     [--listings BEFORE AFTER]

Both files are cut into units: an entry with the long-name and pax blocks
before it ('L', 'K', 'x') and its data (with an old GNU sparse header's
extension blocks), or a block that stands alone ('g').  The saved file must
hold the original's units in their order, each byte for byte, without the
deleted ones; a renamed entry must carry its new name (as GNU tar resolves
it) and its data unchanged.  The saved file must end with two zero blocks.  With --listings, AFTER
(GNU tar's list of the saved file) must be BEFORE (its list of the original)
without the deleted names and with the renamed ones, in the same order.
"""
import argparse
import sys

BLOCK = 512
OWN = b"LKx"


def octal(field):
    text = field.split(b"\0")[0].strip()
    return int(text, 8) if text else 0


def pax_records(data):
    records, at = {}, 0
    while at < len(data):
        space = data.index(b" ", at)
        length = int(data[at:space])
        key, _, value = data[space + 1:at + length - 1].partition(b"=")
        records[key] = value
        at += length
    return records


def units(raw):
    """(name or None, bytes of the unit, data bytes) in file order, and the end."""
    out, at, own_start, long_name, pax, global_pax = [], 0, None, None, {}, {}
    while at + BLOCK <= len(raw):
        head = raw[at:at + BLOCK]
        if head[0] == 0:
            return out, at
        kind = head[156:157]
        size = int(pax.get(b"size", b"0")) if b"size" in pax and kind not in OWN + b"g" else octal(head[124:136])
        data_at = at + BLOCK
        if kind == b"S" and head[482]:
            while raw[data_at + 504]:
                data_at += BLOCK
            data_at += BLOCK
        end = data_at + (size + BLOCK - 1) // BLOCK * BLOCK
        data = raw[data_at:data_at + size]
        if kind in OWN:
            own_start = at if own_start is None else own_start
            if kind == b"L":
                long_name = data.rstrip(b"\0")
            elif kind == b"x":
                pax.update(pax_records(data))
        elif kind == b"g":
            global_pax.update(pax_records(data))
            out.append((None, raw[at:end], data))
        else:
            name = pax.get(b"GNU.sparse.name") or pax.get(b"path") or long_name or global_pax.get(b"path")
            if name is None:
                name = head[0:100].split(b"\0")[0]
                if head[257:263] == b"ustar\0" and head[345]:
                    name = head[345:500].split(b"\0")[0] + b"/" + name
            start = at if own_start is None else own_start
            out.append((name.decode("latin-1"), raw[start:end], data))
            own_start, long_name, pax = None, None, {}
        at = end
    return out, at


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("original")
    parser.add_argument("saved")
    parser.add_argument("--deleted", action="append", default=[])
    parser.add_argument("--renamed", action="append", default=[])
    parser.add_argument("--listings", nargs=2)
    args = parser.parse_args()
    renamed = dict(r.split("=", 1) for r in args.renamed)
    original, _ = units(open(args.original, "rb").read())
    raw = open(args.saved, "rb").read()
    saved, end = units(raw)
    expected = [u for u in original if u[0] not in args.deleted]
    problems = []
    if len(expected) != len(saved):
        problems.append("%d units saved, %d expected: %s" % (len(saved), len(expected), [u[0] for u in saved]))
    for want, got in zip(expected, saved):
        if want[0] in renamed:
            if got[0] != renamed[want[0]] or got[2] != want[2]:
                problems.append("renamed %r saved as %r (data same: %s)" % (want[0], got[0], got[2] == want[2]))
        elif want[1] != got[1]:
            problems.append("%r not kept byte for byte (saved as %r)" % (want[0], got[0]))
    if args.listings:
        before, after = (open(path, encoding="latin-1").read().splitlines() for path in args.listings)
        listed = [renamed.get(name, name) for name in before if name not in args.deleted]
        if after != listed:
            problems.append("GNU tar lists %r, expected %r" % (after, listed))
    if raw[end:] != b"\0" * (2 * BLOCK):
        problems.append("the file does not end with exactly two zero blocks after its last unit")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
