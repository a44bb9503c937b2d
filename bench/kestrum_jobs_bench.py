"""Kestrum Compress and Kestrum Expand through the window, beside 7za's own run.

    /usr/bin/python3 bench/kestrum_jobs_bench.py [build/win64] [megabytes] [cpu]

Needs the win64 build (Kestrum.exe, the driver kqdrive.exe and the Wine
wrapper) and tools/node_modules/7zip-bin/win/x64/7za.exe.  A ZIP of about
the given size (default 50 MB) of text and incompressible files is made
with Python's zipfile; then, each process pinned to one processor (`taskset
-c cpu`, default the last one) and under the same Wine server:
- Kestrum Compress of it with 7-Zip and the ZIP section's default templates,
  from the program's start to the closing box, against 7za's own `x` and
  `a -tzip ... -mx9` of the same archive run one after the other;
- Kestrum Expand of the Kestrum file it wrote, against 7za's `x` and
  `a -tzip` of that file.
The rows give the wall times, their ratio (ours over 7za's; the start of the
window, the options dialog and the closing box are in ours) and the
processor time the main program itself used, from the kernel's count for
its Wine process, beside the Wine server's over the same run.  A wait that
polls shows as about one processor-second per second of archiver time.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win64")
MEGABYTES = int(sys.argv[2]) if len(sys.argv) > 2 else 50
CPU = sys.argv[3] if len(sys.argv) > 3 else str(os.cpu_count() - 1)
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEVEN_ZA = os.path.join(SOURCE_DIR, "tools", "node_modules", "7zip-bin", "win", "x64", "7za.exe")
EMULATOR = os.path.join(BUILD, "wine-run.sh")
KQDRIVE = os.path.join(BUILD, "tests", "kqdrive.exe")
PIN = ["taskset", "-c", CPU]


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def processor_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def processes_named(first_argument):
    """Linux processes whose first argument ends in first_argument."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if f.read().split(b"\0")[0].endswith(first_argument.encode()):
                        found.append(int(pid))
            except OSError:
                pass
    return found


def make_source(path):
    rng = random.Random(5)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        index = 0
        while z.fp.tell() < MEGABYTES * 1_000_000:
            if index % 3 == 2:
                data = os.urandom(600_000)
            else:
                data = b" ".join(rng.choice(words) for _ in range(300_000))
            z.writestr("part%02d/file%04d.%s" % (index % 7, index, "bin" if index % 3 == 2 else "txt"), data)
            index += 1


def run_7za(*arguments, cwd=None):
    start = time.perf_counter()
    subprocess.run([*PIN, EMULATOR, SEVEN_ZA, *arguments], check=True, capture_output=True, cwd=cwd)
    return time.perf_counter() - start


def seven_za_round(archive, packed, work, *level):
    """7za's own unpack and pack of archive into packed, in work."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if os.path.exists(packed):
        os.remove(packed)
    unpack = run_7za("x", win_path(archive), "-o" + win_path(work) + "\\", "*", "-r", "-y")
    pack = run_7za("a", "-tzip", win_path(packed), "-r", "*", *level, cwd=work)
    return unpack + pack


def server_seconds():
    """The processor time of this build's Wine server (other builds' run beside it)."""
    prefix = ("WINEPREFIX=" + os.path.join(BUILD, "wine", "prefix")).encode()
    total = 0.0
    for pid in processes_named("wineserver") + processes_named("wineserver64"):
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if prefix in f.read().split(b"\0"):
                    total += processor_seconds(pid)
        except OSError:
            pass
    return total


def kestrum_job(program_dir, mode, what, where):
    """Wall time of one job from the start to its closing box, the main
    program's processor time and the Wine server's over the run."""
    program = os.path.join(program_dir, "Kestrum.exe")
    last = {"cpu": 0.0}
    done = threading.Event()

    def sample():
        while not done.is_set():
            for pid in processes_named(program):
                try:
                    last["cpu"] = processor_seconds(pid)
                except OSError:
                    pass
            time.sleep(0.1)

    sampler = threading.Thread(target=sample)
    sampler.start()
    server_before = server_seconds()
    start = time.perf_counter()
    kestrum = subprocess.Popen([*PIN, EMULATOR, program, mode, win_path(what), win_path(where)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    said = subprocess.run([EMULATOR, KQDRIVE, "run-job", "3600"], capture_output=True, text=True).stdout
    wall = time.perf_counter() - start
    kestrum.wait(timeout=60)
    done.set()
    sampler.join()
    box = [l for l in said.splitlines() if l.startswith("BOX: ")]
    if not box or "complete" not in box[0]:
        raise SystemExit("%s job failed: %s" % (mode, said))
    return wall, last["cpu"], server_seconds() - server_before


def main():
    for needed in (SEVEN_ZA, EMULATOR, KQDRIVE, os.path.join(BUILD, "bin", "Kestrum.exe")):
        if not os.path.exists(needed):
            raise SystemExit("missing " + needed)
    root = tempfile.mkdtemp(prefix="kq-jobs-bench-")
    try:
        program_dir = os.path.join(root, "JR32")
        os.mkdir(program_dir)
        # No precompressor: with 7-Zip nothing else converts a member, so
        # both sides unpack and pack the same files.
        for name in ("Kestrum.exe", "jrkq.exe"):
            shutil.copy(os.path.join(BUILD, "bin", name), program_dir)
        with open(os.path.join(program_dir, "Kestrum.ini"), "w") as f:
            f.write("[ZIP]\nProgramName=7-Zip (7z.exe, 7za.exe)\nFullFileName=%s\n" % win_path(SEVEN_ZA))
        source = os.path.join(root, "data", "photos.zip")
        os.makedirs(os.path.dirname(source))
        make_source(source)
        print("source: %s, %.1f MB; pinned to processor %s" % (os.path.basename(source),
                                                                os.path.getsize(source) / 1e6, CPU))
        kq_file = source + ".kq"
        restored = os.path.join(root, "data", "restored.zip")
        peer = seven_za_round(source, os.path.join(root, "peer.zip"), os.path.join(root, "peer-work"), "-mx9")
        wall, cpu, server = kestrum_job(program_dir, "C", source, kq_file)
        print("%-16s %7.2f s | 7za x + a %7.2f s | ratio %5.2f | Kestrum %6.2f cpu-s, wineserver %6.2f cpu-s"
              % ("Kestrum Compress", wall, peer, wall / peer, cpu, server))
        peer = seven_za_round(kq_file, os.path.join(root, "peer2.zip"), os.path.join(root, "peer-work"))
        wall, cpu, server = kestrum_job(program_dir, "E", kq_file, restored)
        print("%-16s %7.2f s | 7za x + a %7.2f s | ratio %5.2f | Kestrum %6.2f cpu-s, wineserver %6.2f cpu-s"
              % ("Kestrum Expand", wall, peer, wall / peer, cpu, server))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
