#!/usr/bin/env python3
"""Checks that every .exe in a folder is a 32-bit x86 Windows program whose
imports are system DLLs only (the runtime is linked in statically)."""
import pathlib
import struct
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "advapi32.dll", "msvcrt.dll", "shlwapi.dll", "ws2_32.dll",
    "wsock32.dll", "version.dll", "winmm.dll", "imm32.dll", "uxtheme.dll",
}


def imports(data, pe):
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    opt = pe + 24
    dirs = opt + (96 if magic == 0x10B else 112)
    rva, _ = struct.unpack_from("<II", data, dirs + 8)
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    sec = opt + struct.unpack_from("<H", data, pe + 20)[0]
    sections = [struct.unpack_from("<IIII", data, sec + i * 40 + 8) for i in range(nsec)]

    def off(r):
        for vsize, vaddr, rawsize, rawptr in sections:
            if vaddr <= r < vaddr + max(vsize, rawsize):
                return r - vaddr + rawptr
        raise ValueError("rva outside sections")

    names, at = [], off(rva)
    while True:
        entry = struct.unpack_from("<IIIII", data, at)
        if entry == (0, 0, 0, 0, 0):
            return names
        name_at = off(entry[3])
        names.append(data[name_at:data.index(b"\0", name_at)].decode().lower())
        at += 20


def main(folder):
    programs = sorted(pathlib.Path(folder).glob("*.exe"))
    if not programs:
        print("no programs in", folder)
        return 1
    failed = 0
    for exe in programs:
        data = exe.read_bytes()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        machine = struct.unpack_from("<H", data, pe + 4)[0]
        foreign = [d for d in imports(data, pe) if d not in SYSTEM_DLLS]
        ok = data[pe:pe + 4] == b"PE\0\0" and machine == 0x14C and not foreign
        print(("ok   " if ok else "FAIL ") + exe.name, hex(machine), " ".join(foreign))
        failed += not ok
    print(f"{len(programs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
