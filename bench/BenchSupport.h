// What the benchmarks share: their children (one process per measurement,
// wall time from the harness's clock, peak memory from the child's resource
// usage), the sets of small files they make, and the byte-for-byte check of
// an extracted tree, and the engine's kit as the children prepare it.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/AbZipKit.h"
#include "rtl/FileSys.h"

namespace benchsupport {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    // The child's processor time (user and system), which another program
    // on the machine disturbs far less than the wall clock.
    double cpuSeconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// How a child runs besides its arguments: its standard input (nothing when
// empty), where its standard output goes (the log when empty) and the one
// processor it is pinned to (none when negative).
struct ChildSetup {
    std::string inputPath;
    std::string outputPath;
    int cpu = -1;
};

// Runs argv in cwd with its output going to the log; waits and collects the
// wall time, the processor time and the child's peak resident set.  The
// harness keeps its own memory small because a child's ru_maxrss starts from
// the harness's size at the fork.
inline Run RunChildWith(const std::vector<std::string>& argv, const std::string& cwd, const std::string& logPath,
                        const ChildSetup& setup) {
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return {};
    }
    if (pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int out = setup.outputPath.empty() ? log : open(setup.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open(setup.inputPath.empty() ? "/dev/null" : setup.inputPath.c_str(), O_RDONLY);
        if (out >= 0) dup2(out, 1);
        if (log >= 0) dup2(log, 2);
        if (null >= 0) dup2(null, 0);
        if (setup.cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(setup.cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        return {};
    }
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// As RunChildWith, with standard input inputPath (or nothing) and no pin.
inline Run RunChild(const std::vector<std::string>& argv, const std::string& cwd, const std::string& logPath,
                    const std::string& inputPath = "") {
    return RunChildWith(argv, cwd, logPath, ChildSetup{inputPath, "", -1});
}

// Bytes a process asked the system to read and write (rchar and wchar of
// /proc/PID/io: through the page cache or not, as a program asks for them).
struct IoBytes {
    double read = 0, written = 0;
};

// This process's counts, which include those of every child it has waited
// for: the kernel adds a reaped child's counts to its parent's.
inline IoBytes SelfIo() {
    IoBytes io;
    std::ifstream in("/proc/self/io");
    std::string key;
    for (double value = 0; in >> key >> value;) {
        if (key == "rchar:") io.read = value;
        if (key == "wchar:") io.written = value;
    }
    return io;
}

// Runs argv as RunChild does and returns what it read and wrote; a child
// that fails clears ok.  The harness itself reads only the few hundred
// bytes of /proc/self/io meanwhile (the log is written by the child).
inline IoBytes ChildIo(const std::vector<std::string>& argv, const std::string& logPath, bool& ok) {
    const IoBytes before = SelfIo();
    const bool ran = RunChild(argv, "", logPath).ok;
    const IoBytes after = SelfIo();
    ok = ok && ran;
    return {after.read - before.read, after.written - before.written};
}

// The processor whole-process figures are pinned to: the last one the
// harness may run on (taskset -c N chooses it).
inline int PinnedCpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) last = cpu;
    return last;
}

// A whole process's processor time over several runs: the median, and the
// lowest and highest for the spread.
struct CpuFigure {
    double median = 0, lowest = 0, highest = 0;
    bool ok = false;
};

// The median, lowest and highest of the times.
inline CpuFigure Summarize(std::vector<double> times, bool ok) {
    CpuFigure figure;
    figure.ok = ok && !times.empty();
    if (!figure.ok) return figure;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    figure.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    figure.lowest = times.front();
    figure.highest = times.back();
    return figure;
}

// Our child and the peer, each as a whole process pinned to one processor,
// alternately runs times, so that both meet the same load; their processor
// times.  The peer's standard output goes to peerOutput (the log when
// empty).
inline std::pair<CpuFigure, CpuFigure> CompareWholeProcesses(const std::vector<std::string>& ours,
                                                           const std::vector<std::string>& peer,
                                                           const std::string& peerOutput, const std::string& logPath,
                                                           int runs) {
    std::vector<double> oursTimes, peerTimes;
    bool oursOk = true, peerOk = true;
    const int cpu = PinnedCpu();
    for (int i = 0; i < runs; ++i) {
        const Run a = RunChildWith(ours, "", logPath, ChildSetup{"", "", cpu});
        const Run b = RunChildWith(peer, "", logPath, ChildSetup{"", peerOutput, cpu});
        oursOk = oursOk && a.ok;
        peerOk = peerOk && b.ok;
        oursTimes.push_back(a.cpuSeconds);
        peerTimes.push_back(b.cpuSeconds);
    }
    return {Summarize(oursTimes, oursOk), Summarize(peerTimes, peerOk)};
}

// One line of whole-process figures: peer / ours of the medians, both
// medians and their spreads (lowest-highest).
inline std::string WholeProcessLine(const CpuFigure& ours, const CpuFigure& peer) {
    if (!ours.ok || !peer.ok) return "-";
    char text[160];
    std::snprintf(text, sizeof text, "%.2f (ours %.4f s [%.4f-%.4f], peer %.4f s [%.4f-%.4f])",
                  peer.median / std::max(ours.median, 1e-6), ours.median, ours.lowest, ours.highest, peer.median,
                  peer.lowest, peer.highest);
    return text;
}

// The whole process split into what it spends before the first entry (the
// run on an archive of one entry) and on each further one, ours and the
// peer's, from the figures of many entries and of one.
inline std::string PerEntryLine(const CpuFigure& ours, const CpuFigure& peer, const CpuFigure& oursOne,
                                const CpuFigure& peerOne, int count) {
    if (!ours.ok || !peer.ok || !oursOne.ok || !peerOne.ok || count < 2) return "-";
    const double oursEach = (ours.median - oursOne.median) / (count - 1);
    const double peerEach = (peer.median - peerOne.median) / (count - 1);
    char text[200];
    std::snprintf(text, sizeof text,
                  "before the first entry ours %.2f ms, peer %.2f ms; each further entry ours %.2f us, peer %.2f us "
                  "(peer / ours %.2f)",
                  oursOne.median * 1e3, peerOne.median * 1e3, oursEach * 1e6, peerEach * 1e6,
                  peerEach / std::max(oursEach, 1e-12));
    return text;
}

// The three whole-process lines of a test of count entries and of one:
// each beside the peer's, and what comes before the first entry and each
// further one.
inline void AddWholeProcessLines(std::vector<std::pair<std::string, std::string>>& lines, const std::string& many,
                                 const std::string& one, const std::pair<CpuFigure, CpuFigure>& manyFigures,
                                 const std::pair<CpuFigure, CpuFigure>& oneFigures, int count) {
    lines.push_back({many, WholeProcessLine(manyFigures.first, manyFigures.second)});
    lines.push_back({one, WholeProcessLine(oneFigures.first, oneFigures.second)});
    lines.push_back({"  of which", PerEntryLine(manyFigures.first, manyFigures.second, oneFigures.first,
                                                oneFigures.second, count)});
    std::fprintf(stderr, "  whole processes: %s\n", lines[lines.size() - 3].second.c_str());
}

// ---------------------------------------------------------------------------
// Files

// count files named tNNN/fNNNNN.txt, 100 to a folder, of the sizes that
// sizeOf gives (from the generator's state), of printable bytes from the
// same generator seeded with seed.
template <class SizeOf>
void MakeNumberedFiles(const fs::path& dir, int count, uint32_t seed, SizeOf sizeOf) {
    fs::remove_all(dir);
    for (int i = 0; i < count; ++i) {
        char folder[16], name[32];
        std::snprintf(folder, sizeof folder, "t%03d", i / 100);
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        if (i % 100 == 0) fs::create_directories(dir / folder);
        std::string text(sizeOf(seed), ' ');
        for (char& c : text) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>('a' + (seed >> 24) % 16);
        }
        std::ofstream(dir / folder / name, std::ios::binary) << text;
    }
}

// count files of exactly size bytes each: the set on which the per-entry
// costs of an archiver show.  The deflated entries are a little smaller
// than the files.
inline void MakeTinyFiles(const fs::path& dir, int count, size_t size) {
    MakeNumberedFiles(dir, count, 100100, [size](uint32_t&) { return size; });
}

// count files of 1 to largest bytes each.
inline void MakeVariedFiles(const fs::path& dir, int count, size_t largest) {
    MakeNumberedFiles(dir, count, 300300, [largest](uint32_t& seed) {
        seed = seed * 1664525u + 1013904223u;
        return 1 + (seed >> 8) % largest;
    });
}

// Relative paths ('/' separators) of every regular file below dir, sorted.
inline std::vector<std::string> ListFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

inline uint64_t TotalSize(const fs::path& dir, const std::vector<std::string>& names) {
    uint64_t total = 0;
    for (const std::string& n : names) total += fs::file_size(dir / n);
    return total;
}

inline bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (fa && fb) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), fa.gcount()) != 0) return false;
    }
    return fa.eof() && fb.eof();
}

// The extracted tree holds exactly the source's files, byte for byte.
inline std::string CompareTrees(const fs::path& source, const fs::path& extracted) {
    const std::vector<std::string> want = ListFiles(source);
    const std::vector<std::string> got = ListFiles(extracted);
    if (want != got)
        return "file lists differ (" + std::to_string(want.size()) + " expected, " + std::to_string(got.size()) +
               " extracted)";
    for (const std::string& n : want)
        if (!SameBytes(source / n, extracted / n)) return n + " differs";
    return std::string();
}

// The program's own path, for running itself as the engine's child.
inline std::string SelfPath(const char* argv0) {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0) : p.string();
}

// The last lines of a run: the checks that failed, or what every check proved.
inline int CheckVerdict(int failedChecks, const std::string& logPath, const char* allPassed) {
    if (failedChecks) {
        std::printf("\n%d CHECK(S) FAILED: see the messages above and %s\n", failedChecks, logPath.c_str());
        return 1;
    }
    std::printf("\nAll checks passed: %s\n", allPassed);
    return 0;
}

// A benchmark runs itself as the engine's child: "--engine ARGS..." runs
// engineMain on ARGS and ends the program with its result.
template <class EngineMain>
bool RunsAsEngine(const std::vector<std::string>& args, const char* program, EngineMain engineMain, int& result) {
    if (args.empty() || args[0] != "--engine") return false;
    try {
        result = engineMain(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s --engine: %s\n", program, e.what());
        result = 1;
    }
    return true;
}

// The positive counts of a comma-separated list, each at most limit.
inline std::vector<int> CountList(const std::string& text, int limit) {
    std::vector<int> counts;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const int n = std::atoi(text.substr(at, end - at).c_str());
        if (n > 0) counts.push_back(std::min(n, limit));
        at = end + 1;
    }
    return counts;
}

// ---------------------------------------------------------------------------
// Engine side (runs in a child process)

// Failures the kit reported; the child's exit status says whether there were any.
inline int g_engineFailures = 0;

// The percentage the child's meters were last given (nothing reads it: the
// program's meters paint it), and the Stop the child's events answer, never
// pressed.
inline volatile int g_meterShown = 0;
inline bool g_stopRequested = false;

// The meters of the entry and of the archive, as the program's ZIP pages link
// them to their kits.
inline kq::TAbCallbackMeterLink& ChildMeter(bool item) {
    static kq::TAbCallbackMeterLink meters[2];
    kq::TAbCallbackMeterLink& meter = meters[item ? 1 : 0];
    if (!meter.OnShowProgress) {
        meter.OnShowProgress = [](uint8_t progress) { g_meterShown = progress; };
        meter.OnResetMeter = [] { g_meterShown = 0; };
    }
    return meter;
}

// Our engine as the program drives it: a kit component that owns the archive
// and copies its settings into it, with the program's meters and its answers
// to the progress and confirmation events (Stop is never pressed here), so
// that the engine takes every per-entry step it takes in the program.  Every
// failure it reports counts.
inline void PrepareKit(kq::TAbZipKit& kit, const std::string& baseDir) {
    kit.OnProcessItemFailure = [](kq::TAbBaseBrowser*, kq::TAbArchiveItem* item, kq::TAbProcessType type,
                                  kq::TAbErrorClass errorClass, int32_t code) {
        ++g_engineFailures;
        std::fprintf(stderr, "engine failure: %s process %d class %d code %d\n",
                     item ? item->StoredName().c_str() : "?", int(type), int(errorClass), int(code));
    };
    kit.SetItemProgressMeter(&ChildMeter(true));
    kit.SetArchiveProgressMeter(&ChildMeter(false));
    kit.SetArchiveSaveProgressMeter(&ChildMeter(false));
    auto answerStop = [](kq::TAbBaseBrowser*, uint8_t, bool& abort) { abort = abort || g_stopRequested; };
    kit.OnArchiveProgress = answerStop;
    kit.OnArchiveSaveProgress = answerStop;
    kit.OnArchiveItemProgress = [](kq::TAbBaseBrowser*, kq::TAbArchiveItem*, uint8_t, bool& abort) {
        abort = abort || g_stopRequested;
    };
    kit.OnConfirmProcessItem = [](kq::TAbBaseBrowser*, kq::TAbArchiveItem*, kq::TAbProcessType, bool&) {};
    kit.SetBaseDirectory(baseDir);
    kit.SetTempDirectory(kq::GetTempDir());
}

}  // namespace benchsupport
