#!/usr/bin/env python3
"""Runs the checks the Windows tests handed over, with the host's peers that
cannot run under Wine (GNU tar, gzip, Info-ZIP, 7-Zip, Python):

  run_saved_checks.py FOLDER FIXTURES

Each folder below FOLDER (NAME.d beside the empty file NAME that reserved
its name) holds copies of what one test wrote, check.sh (run
by bash -e in that folder, with $FIXTURES the host's fixture folder and
$TEST_SCRIPTS this script's folder) and test.txt, the test that handed it
over.  A folder whose check passes is removed.
"""
import glob
import os
import shutil
import subprocess
import sys


def main():
    folder, fixtures = sys.argv[1], os.path.abspath(sys.argv[2])
    env = dict(os.environ, FIXTURES=fixtures, TEST_SCRIPTS=os.path.dirname(os.path.abspath(__file__)))
    checks = sorted(glob.glob(os.path.join(folder, "*", "check.sh")))
    failures = []
    for script in checks:
        here = os.path.dirname(script)
        run = subprocess.run(["bash", "-e", "check.sh"], cwd=here, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        test = os.path.join(here, "test.txt")
        name = open(test).read().strip() if os.path.exists(test) else "?"
        print(("passed: " if run.returncode == 0 else "FAILED: ") + name)
        if run.returncode == 0:
            shutil.rmtree(here)
            if os.path.exists(here[:-2]):
                os.remove(here[:-2])
            continue
        failures.append("%s (%s): %s" % (name, here, run.stdout.decode(errors="replace")[-1500:]))
    print("%d checks run" % len(checks))
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
