#!/usr/bin/env python3
"""Runs ctest with the arguments given and passes its output through.

Under Wine a Windows test program has been seen, rarely, to end before it
printed its first line.  A test whose run failed by its exit code without
printing anything at all is therefore run once more; every other failure
(one that printed anything, a timeout, a run ended by a signal) fails the
run as it is.  Each retry is named in the summary at the end, with how it went.

Exit status 0 only when every test passed on its first run or, after a
silent first run, on its retry.  With --retries-to=FILE first, the retry
lines are added to FILE as well, for the summary of a longer run.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

# A line of ctest's closing list of failed tests, "  12 - name (how)".  Its
# word for a test that ended by its own exit code is "Failed"; every other one
# ("Timeout", "SEGFAULT", "Subprocess aborted", "Subprocess killed",
# "Subprocess terminated", "SIGHUP", ...) names a test that did not.
FAILED_TEST = re.compile(r"^\s*\d+ - (.*) \(([^()]*)\)\s*$")


def run_ctest(args, junit):
    """Runs ctest, echoing its output; returns (exit code, output lines)."""
    process = subprocess.Popen(["ctest", *args, "--output-junit", junit], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace")
    lines = []
    for line in process.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        lines.append(line)
    return process.wait(), lines


def failures(junit):
    """(name, printed anything) of each failed test of a JUnit report."""
    if not os.path.exists(junit):
        return []
    found = []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") != "fail":
            continue
        out = case.find("system-out")
        found.append((case.get("name"), bool(out is not None and out.text and out.text.strip())))
    return found


def exact_name_pattern(names):
    """A ctest -R pattern that matches these names and no other."""
    def escaped(name):
        return re.sub(r"([][^$.*+?()|\\])", r"\\\1", name)
    return "^(" + "|".join(escaped(n) for n in names) + ")$"


def main(args):
    retries_file = None
    if args and args[0].startswith("--retries-to="):
        retries_file, args = args[0].split("=", 1)[1], args[1:]
    with tempfile.TemporaryDirectory(prefix="ctest-retry-") as scratch:
        first_junit = os.path.join(scratch, "first.xml")
        code, lines = run_ctest(args, first_junit)
        if code == 0:
            print("No test was run again.")
            return 0
        listed = [m.groups() for m in map(FAILED_TEST.match, lines) if m]
        by_exit_code = {name for name, how in listed if how == "Failed"}
        failed = failures(first_junit)
        silent = [name for name, printed in failed if not printed and name in by_exit_code]
        # A failure ctest reports without a failed test (no tests, a broken
        # configuration) fails the run too, and so does a test it lists as
        # not run (a missing program), which the JUnit report does not count.
        not_retried = [name for name, how in listed if name not in silent]
        status = 1 if not failed or len(silent) < len(failed) or not_retried else 0
        if not silent:
            print("No test was run again.")
            return status
        print("\nRunning again the tests whose first run failed without printing anything: " + ", ".join(silent))
        retry_junit = os.path.join(scratch, "retry.xml")
        # Fixtures were set up by the first run: only the tests named run.
        retry_code, _ = run_ctest([*args, "-R", exact_name_pattern(silent), "-FA", ".*"], retry_junit)
        failed_again = {name for name, _ in failures(retry_junit)}
        ran = {case.get("name") for case in ElementTree.parse(retry_junit).getroot().iter("testcase")} \
            if os.path.exists(retry_junit) else set()
        print("\nTests run again (their first run failed without printing anything):")
        for name in silent:
            outcome = ("failed again" if name in failed_again else
                       "passed on its second run" if name in ran else "was not run again")
            line = "  RETRIED %s: %s" % (name, outcome)
            print(line)
            if retries_file:
                with open(retries_file, "a") as f:
                    f.write(line + "\n")
            if outcome != "passed on its second run":
                status = 1
        if retry_code != 0:
            status = 1
        return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
