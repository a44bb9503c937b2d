"""What the script tests share: the rule that a test lacking its peer program
or build is skipped on a developer's machine but fails in CI (CI=true), so
that a run that checked nothing cannot pass."""
import os
import unittest


def needs(condition, why):
    """A class decorator: the tests of the class run when condition holds;
    otherwise they are skipped, or fail in CI."""
    if condition:
        return lambda cls: cls
    if os.environ.get("CI") == "true":
        def failing(cls):
            cls.setUp = lambda self: self.fail(why + " (required in CI)")
            return cls
        return failing
    return unittest.skip(why)


def wine_session():
    """The folder of the Wine session the script's programs run in (its
    prefix, home and display file): the one wine-run.sh --own-desktop gave
    the script, else the build's shared one."""
    return os.environ.get("KQ_WINE_SESSION") or os.path.join(os.environ.get("KQ_BINARY_DIR", ""), "wine")


def wine_prefix():
    return os.path.join(wine_session(), "prefix")


def wine_display():
    """The X display of the script's Wine session, e.g. ":3"."""
    with open(os.path.join(wine_session(), "display")) as f:
        return f.read().strip()


def wait_until(done, seconds=10):
    """Looks every 20 ms whether done() holds, for at most `seconds`; what
    done() said last.  Waiting this way ends as soon as it can."""
    import time
    deadline = time.monotonic() + seconds
    while True:
        result = done()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.02)


def windows_path(unix_path):
    """A host path as Wine's programs name it, on drive Z:."""
    return "Z:" + unix_path.replace("/", "\\")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def scratch_folder(binary_dir, prefix):
    """A new folder below the build's scratch folder."""
    import tempfile
    scratch = os.path.join(binary_dir, "scratch")
    os.makedirs(scratch, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=scratch)


def zip_jobs_beside_stub(binary_dir, folder):
    """A copy of the ZIP jobs' test program in folder with the stub pindru.exe
    next to it, where the ZIP Compress job takes the stub from; its path."""
    import shutil
    program = os.path.join(folder, "ZipJobs_test.exe")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(binary_dir, "tests", "ZipJobs_test.exe"), program)
    shutil.copy(os.path.join(binary_dir, "bin", "pindru.exe"), os.path.join(folder, "pindru.exe"))
    return program


def run_with_a_change_between(command, ready, change, flag, timeout=400):
    """Runs `command`, a driver that prints the line `ready` and then waits
    until the file `flag` exists: once it said so, `change()` runs (another
    process changes what the driver has open) and `flag` is made.  Returns
    the driver's exit code, all it printed and its standard error."""
    import subprocess
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    for line in process.stdout:
        lines.append(line)
        if line.strip() == ready:
            break
    change()
    write_file(flag, b"")
    out, err = process.communicate(timeout=timeout)
    return process.returncode, "".join(lines) + out, err
