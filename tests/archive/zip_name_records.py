#!/usr/bin/env python3
"""How a ZIP stores its entries' names, read from both headers of each entry
rather than through zipfile, which reads only the central one:

  zip_name_records.py ARCHIVE SPEC...

Each SPEC is ENCODING:HOST:NAME (NAME in UTF-8; ENCODING cp437 or utf-8;
HOST the system the entry must say made it, or '-').  The archive must hold
an entry of each NAME whose central and local headers both hold the name's
bytes in ENCODING, flag bit 11 set exactly for utf-8, no Info-ZIP Unicode
Path field (0x7075) in either, and the made-by system asked for; Info-ZIP's
unzip -t and 7-Zip's t must pass it without a warning.  Tests import
name_records and check_names as well.
"""
import shutil
import struct
import subprocess
import sys
import zipfile

UNICODE_PATH = 0x7075


def field_ids(extra):
    ids = []
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        ids.append(tag)
        at += 4 + size
    return ids


def name_records(path):
    """For each entry in central order: its name bytes, flags and extra field
    ids in the central and the local header, and its made-by system and
    external attributes."""
    records = []
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    for info in infos:
        at = info.header_offset
        assert data[at:at + 4] == b"PK\x03\x04", "no local header at %d" % at
        flags, = struct.unpack_from("<H", data, at + 6)
        name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
        local_name = data[at + 30:at + 30 + name_length]
        local_extra = data[at + 30 + name_length:at + 30 + name_length + extra_length]
        central_name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        records.append({
            "central": (central_name, info.flag_bits & 0x800, field_ids(info.extra)),
            "local": (local_name, flags & 0x800, field_ids(local_extra)),
            "host": info.create_system,
            "attributes": info.external_attr,
        })
    return records


def peer_checks(path):
    """unzip -t and 7z t, each without a warning; a missing peer is a failure."""
    problems = []
    for command in (["unzip", "-t", path], ["7z", "t", path]):
        if not shutil.which(command[0]):
            problems.append(command[0] + " is missing")
            continue
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        said = run.stdout.decode("utf-8", errors="replace")
        if run.returncode != 0 or "warning" in said.lower():
            problems.append("%s (code %d): %s" % (" ".join(command[:2]), run.returncode, said[-800:]))
    return problems


def check_names(path, specs):
    """specs: (encoding, host or None, name); returns what is wrong."""
    problems = []
    records = name_records(path)
    for encoding, host, name in specs:
        want = name.encode(encoding)
        found = [r for r in records if r["central"][0] == want]
        if len(found) != 1:
            problems.append("%r: %d central names of its %s bytes %r among %r" %
                            (name, len(found), encoding, want, [r["central"][0] for r in records]))
            continue
        record = found[0]
        flag = 0x800 if encoding == "utf-8" else 0
        for header in ("central", "local"):
            stored, bit, ids = record[header]
            if (stored, bit) != (want, flag):
                problems.append("%r: the %s header holds %r with bit 11 %s" % (name, header, stored, hex(bit)))
            if UNICODE_PATH in ids:
                problems.append("%r: the %s header keeps a Unicode Path field" % (name, header))
        if host is not None and record["host"] != host:
            problems.append("%r: made by system %d, not %d" % (name, record["host"], host))
    return problems + peer_checks(path)


def main():
    specs = []
    for spec in sys.argv[2:]:
        encoding, host, name = spec.split(":", 2)
        specs.append((encoding, None if host == "-" else int(host), name))
    problems = check_names(sys.argv[1], specs)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
