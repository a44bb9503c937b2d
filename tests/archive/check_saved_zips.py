#!/usr/bin/env python3
"""Checks the archives the Windows tests saved and handed over (FOLDER/*.zip,
each with its password in a .pw file beside it) with the peers the tests
cannot run under Wine: Python's zipfile, Info-ZIP's unzip -t and 7-Zip's t.

  check_saved_zips.py FOLDER

Each archive checked is removed; a missing peer fails with CI=true.
"""
import glob
import os
import shutil
import subprocess
import sys
import zipfile


def main():
    folder = sys.argv[1]
    failures = []
    tools = [t for t in ("unzip", "7z") if shutil.which(t)]
    if len(tools) < 2 and os.environ.get("CI") == "true":
        failures.append("missing peer programs (unzip, 7z)")
    archives = sorted(glob.glob(os.path.join(folder, "*.zip")))
    for path in archives:
        pw_file = path[:-4] + ".pw"
        password = open(pw_file).read() if os.path.exists(pw_file) else ""
        try:
            with zipfile.ZipFile(path) as z:
                if password:
                    z.setpassword(password.encode())
                if z.testzip() is not None:
                    raise ValueError("testzip found a bad entry")
                for info in z.infolist():
                    z.read(info)
        except Exception as e:
            failures.append("%s: zipfile: %s" % (path, e))
        commands = []
        if "unzip" in tools:
            commands.append(["unzip", "-t"] + (["-P", password] if password else []) + [path])
        if "7z" in tools:
            commands.append(["7z", "t", "-p" + password, path])
        for command in commands:
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if run.returncode != 0:
                failures.append("%s: %s: %s" % (path, command[0], run.stdout.decode(errors="replace")[-600:]))
        if not any(path in f for f in failures):
            for done in (path, pw_file, path[:-4]):  # the last: the name's empty reservation
                if os.path.exists(done):
                    os.remove(done)
    print("%d archives checked" % len(archives))
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
