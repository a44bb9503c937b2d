// Tar benchmark: extracting, testing and listing tar and gzipped tar files of
// 1,000 to 100,000 files of 100 bytes with this engine beside GNU tar
// (`tar -x`, `tar -xO` for a test, `tar -t`, with -z for the .tgz).  GNU tar writes the archives,
// so the engine reads what a user would bring.  The run ends with the
// headline rows as ratios peer time / our time and our time per 1,000
// entries at each size (equal figures: growth is linear), all from this one
// run.  Every figure comes from a child process, timed by the harness.
//
// Beside them, one plain gzip file per size (the tar behind a line of text,
// so that no tar is seen in it) in the gzip view, against gzip -dc
// and gzip -t: opening it must not inflate it before the extraction or the
// test does.
//
// The run also checks what it measures: what the engine extracts must equal
// the source byte for byte, and its list must name every file; a failed
// check makes the program exit with 1.
//
// Then two archives whose extraction must cost what GNU tar's does in time
// and disk, made here by GNU tar: one 10 MB file with 2,000 hard links to it
// (links made as links), and a 2.0 GB sparse file holding 10 KB of data
// (holes kept as holes).  Their rows give both times and the disk each
// extraction took (blocks of every file, each file once), and the check
// that the extracted files are links of one file and equal the source.
//
// And the test of a tar of 10,000 files of 1 to 300 bytes as whole
// processes beside `tar -xOf ARCHIVE > /dev/null`: the processor time (user
// and system) of each process, pinned to one processor (the last the bench
// may use: taskset -c N), ours and GNU tar's runs taken in turn, the median
// of --cpu-runs with the lowest and highest beside it.  The same of a tar of
// one file gives what each process spends before the first entry, and the
// difference what it spends on each further one.
//
// And what the disk is asked for, from /proc/self/io of each process (its
// rchar and wchar: every byte read or written through the system, cached or
// not) beside GNU tar's, as ratios to the archive's size: the extraction of
// the tar of 100,000 files of 100 bytes (the largest count run) beside
// tar -x, and a rename in a tar of 1.0 GB (one file of zeros and a small
// one) beside GNU tar copying that tar (tar -Af appending it to an empty
// one), the least a rewrite of it reads and writes.
//
// Usage: tar_bench [--work DIR] [--counts LIST] [--repeat R] [--cpu-runs N]
//   --work     scratch folder (default build/tar-bench)
//   --counts   comma-separated numbers of files (default 1000,10000,100000)
//   --repeat   runs per measurement, the fastest one is kept (default 1)
//   --cpu-runs runs of each whole-process figure, the median is kept
//              (default 7)
//
// The same program is also the child that drives our engine:
//   tar_bench --engine extract ARCHIVE TARGET_DIR
//   tar_bench --engine test ARCHIVE
//   tar_bench --engine list ARCHIVE     (the stored names, one a line)
//   tar_bench --engine rename ARCHIVE NAME NEWNAME

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "archive/AbExtPath.h"
#include "archive/AbZipKit.h"
#include "rtl/FileSys.h"

using namespace benchsupport;

namespace {

// ---------------------------------------------------------------------------
// Engine side (runs in a child process)

// The kit as the program opens a tar or a gzipped tar: the tar inside a
// gzip file is what it lists.
void OpenKit(kq::TAbZipKit& kit, const std::string& archive, const std::string& baseDir) {
    PrepareKit(kit, baseDir);
    kit.SetTarAutoHandle(true);
    kit.SetFileName(archive);
}

std::string FullPath(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

int EngineMain(const std::vector<std::string>& args) {
    const std::string op = args.empty() ? std::string() : args[0];
    kq::TAbZipKit kit;
    if (op == "extract" && args.size() == 3) {
        fs::create_directories(args[2]);
        kit.SetExtractOptions(kq::eoCreateDirs | kq::eoRestorePath);
        OpenKit(kit, FullPath(args[1]), FullPath(args[2]));
        // As the ZIP Expand job extracts its entries.
        kq::TAbExtractionRun run(kit);
        for (int i = 0; i < kit.CurrentArchive()->Count(); ++i) kit.ExtractByIndex(i, "");
        run.Finish();
    } else if (op == "test" && args.size() == 2) {
        OpenKit(kit, FullPath(args[1]), kq::GetCurrentDir());
        kq::TAbArchive& archive = *kit.CurrentArchive();
        for (int i = 0; i < archive.Count(); ++i) archive.ItemTable->ItemAt(i)->Marked = true;
        kit.TestMarkedItems();
    } else if (op == "list" && args.size() == 2) {
        OpenKit(kit, FullPath(args[1]), kq::GetCurrentDir());
        kq::TAbArchive& archive = *kit.CurrentArchive();
        std::string names;
        for (int i = 0; i < archive.Count(); ++i) names += archive.ItemTable->ItemAt(i)->StoredName() + '\n';
        std::fwrite(names.data(), 1, names.size(), stdout);
    } else if (op == "rename" && args.size() == 4) {
        OpenKit(kit, FullPath(args[1]), kq::GetCurrentDir());
        kq::TAbArchive& archive = *kit.CurrentArchive();
        const int index = archive.ItemTable->Find(args[2]);
        if (index < 0) {
            std::cerr << "tar_bench --engine rename: no entry " << args[2] << "\n";
            return 1;
        }
        archive.MoveItem(archive.ItemTable->ItemAt(index), args[3]);
        archive.Save();
    } else {
        std::cerr << "tar_bench --engine: unknown request\n";
        return 2;
    }
    return g_engineFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The benchmark

struct Figure {
    int count;
    std::string kind, operation, tool;
    Run ours, peer;
};

class Bench {
public:
    Bench(std::string self, fs::path work, std::vector<int> counts, int repeat, int cpuRuns)
        : self_(std::move(self)), work_(std::move(work)), counts_(std::move(counts)), repeat_(repeat),
          cpuRuns_(cpuRuns) {}

    int Main();

private:
    Run Measure(const std::vector<std::string>& argv, const std::function<void()>& before = {});
    void CheckFailed(const std::string& what) {
        std::cerr << "CHECK FAILED: " << what << "\n";
        ++failedChecks_;
    }
    // Makes the files and GNU tar's archives of them; false when it cannot.
    bool Prepare(int count, const fs::path& files, const fs::path& tar, const fs::path& tgz);
    void BenchArchive(int count, const std::string& kind, const fs::path& files, const fs::path& archive,
                      const std::string& zFlag);
    void BenchGzipView(int count, const fs::path& tar);
    // The whole-process test rows of the 10,000 files of 1 to 300 bytes.
    void BenchWholeProcessTest();
    // The links and the sparse file, each against GNU tar.
    void BenchCost();
    // Bytes read and written by an extraction and by a rename, beside GNU tar.
    void BenchIo(const fs::path& tinyTar);
    struct IoFigure {
        std::string label;
        double archiveBytes;
        IoBytes ours, peer;
        bool ok;
    };
    std::vector<IoFigure> io_;
    void BenchCostOf(const std::string& kind, const fs::path& files, const fs::path& tar,
                     const std::function<std::string(const fs::path&)>& check);
    void Record(int count, const std::string& kind, const std::string& op, const std::string& tool, const Run& ours,
                const Run& peer);
    void PrintTable() const;
    void PrintHeadlines() const;
    const Figure* Find(int count, const std::string& kind, const std::string& op) const;

    std::string self_;
    fs::path work_;
    std::vector<int> counts_;
    int repeat_;
    int cpuRuns_;
    std::string log_;
    // The whole-process lines, printed with the headlines.
    std::vector<std::pair<std::string, std::string>> wholeProcess_;
    std::vector<Figure> figures_;
    struct Cost {
        std::string kind;
        Run ours, peer;
        uint64_t oursDisk = 0, peerDisk = 0;
    };
    std::vector<Cost> costs_;
    int failedChecks_ = 0;
};

Run Bench::Measure(const std::vector<std::string>& argv, const std::function<void()>& before) {
    Run best;
    for (int i = 0; i < repeat_; ++i) {
        if (before) before();
        const Run run = RunChild(argv, "", log_);
        if (!run.ok) return run;
        if (i == 0 || run.seconds < best.seconds) best = run;
    }
    return best;
}

bool Bench::Prepare(int count, const fs::path& files, const fs::path& tar, const fs::path& tgz) {
    MakeTinyFiles(files, count, 100);
    // The folders by name, so the entries carry no "./" GNU tar would add.
    const Run made = RunChild({"sh", "-c", "tar --format=gnu -cf \"$0\" * && gzip -c \"$0\" > \"$1\"",
                               tar.string(), tgz.string()},
                              files.string(), log_);
    if (!made.ok) CheckFailed("GNU tar could not archive " + files.string());
    return made.ok;
}

void Bench::Record(int count, const std::string& kind, const std::string& op, const std::string& tool,
                   const Run& ours, const Run& peer) {
    if (!ours.ok) CheckFailed("ours " + op + " " + kind + " failed (see " + log_ + ")");
    if (!peer.ok) CheckFailed(tool + " failed (see " + log_ + ")");
    figures_.push_back({count, kind, op, tool, ours, peer});
    std::fprintf(stderr, "  %6d %-4s %-8s ours %7.3f s, %-10s %7.3f s\n", count, kind.c_str(), op.c_str(),
                 ours.seconds, tool.c_str(), peer.seconds);
}

void Bench::BenchArchive(int count, const std::string& kind, const fs::path& files, const fs::path& archive,
                         const std::string& zFlag) {
    const fs::path ours = work_ / "out-ours";
    const fs::path peer = work_ / "out-peer";
    const std::string extractFlags = "-x" + zFlag + "f";
    const std::string listFlags = "-t" + zFlag + "f";
    const Run peerExtract = Measure({"tar", extractFlags, archive.string(), "-C", peer.string()}, [peer]() {
        fs::remove_all(peer);
        fs::create_directories(peer);
    });
    const Run oursExtract = Measure({self_, "--engine", "extract", archive.string(), ours.string()},
                                    [ours]() { fs::remove_all(ours); });
    Record(count, kind, "extract", "tar " + extractFlags, oursExtract, peerExtract);
    const std::string diff = CompareTrees(files, ours);
    if (oursExtract.ok && !diff.empty()) CheckFailed(kind + " extraction of " + std::to_string(count) + ": " + diff);
    fs::remove_all(ours);
    fs::remove_all(peer);

    // GNU tar has no test of its own: reading every entry's bytes, as a
    // test does, is its extraction to standard output.
    const std::string readFlags = "-x" + zFlag + "Of";
    const Run peerRead = Measure({"sh", "-c", "tar " + readFlags + " \"$0\" > /dev/null", archive.string()});
    Record(count, kind, "test", "tar " + readFlags, Measure({self_, "--engine", "test", archive.string()}), peerRead);

    const Run oursList = Measure({self_, "--engine", "list", archive.string()});
    Record(count, kind, "list", "tar " + listFlags, oursList, Measure({"tar", listFlags, archive.string()}));
    if (oursList.ok) {
        const fs::path names = work_ / "names.txt";
        RunChild({self_, "--engine", "list", archive.string()}, "", names.string());
        std::ifstream in(names);
        size_t listed = 0;
        // The folders are entries too; every file must be among the names.
        for (std::string line; std::getline(in, line);) listed += !line.empty() && line.back() != '/';
        fs::remove(names);
        if (listed != static_cast<size_t>(count))
            CheckFailed(kind + " list of " + std::to_string(count) + " names " + std::to_string(listed));
    }
}

void Bench::BenchGzipView(int count, const fs::path& tar) {
    const fs::path data = work_ / ("files-" + std::to_string(count) + ".data");
    const fs::path gz = work_ / ("files-" + std::to_string(count) + ".gz");
    const Run made = RunChild({"sh", "-c", "{ echo data; cat \"$0\"; } > \"$1\" && gzip -c < \"$1\" > \"$2\"", tar.string(),
                               data.string(), gz.string()},
                              "", log_);
    if (!made.ok) return CheckFailed("gzip could not compress " + data.string());
    const fs::path ours = work_ / "out-ours";
    const fs::path peerOut = work_ / "out-peer.data";
    const Run peerExtract = Measure({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", gz.string(), peerOut.string()});
    const Run oursExtract = Measure({self_, "--engine", "extract", gz.string(), ours.string()},
                                    [ours]() { fs::remove_all(ours); });
    Record(count, "gz", "extract", "gzip -dc", oursExtract, peerExtract);
    // A member without a name is named after its file.
    const fs::path extracted = ours / gz.stem();
    if (oursExtract.ok && !SameBytes(data, extracted)) CheckFailed("gz extraction of " + std::to_string(count));
    Record(count, "gz", "test", "gzip -t", Measure({self_, "--engine", "test", gz.string()}),
           Measure({"gzip", "-t", gz.string()}));
    fs::remove_all(ours);
    fs::remove(peerOut);
    fs::remove(data);
}

void Bench::BenchWholeProcessTest() {
    constexpr int Count = 10000;
    const fs::path files = work_ / "varied-files";
    const fs::path tar = work_ / "varied.tar";
    const fs::path one = work_ / "varied-one.tar";
    MakeVariedFiles(files, Count, 300);
    const Run made = RunChild({"sh", "-c", "tar --format=gnu -cf \"$0\" * && tar --format=gnu -cf \"$1\" t000/f00000.txt",
                               tar.string(), one.string()},
                              files.string(), log_);
    fs::remove_all(files);
    if (!made.ok) return CheckFailed("GNU tar could not archive " + files.string());
    std::vector<std::pair<CpuFigure, CpuFigure>> figures;
    for (const fs::path& archive : {tar, one})
        figures.push_back(CompareWholeProcesses({self_, "--engine", "test", archive.string()},
                                                {"tar", "-xOf", archive.string()}, "/dev/null", log_, cpuRuns_));
    for (const auto& [ours, peer] : figures) {
        if (!ours.ok) CheckFailed("ours test of the varied files failed (see " + log_ + ")");
        if (!peer.ok) CheckFailed("tar -xOf of the varied files failed (see " + log_ + ")");
    }
    AddWholeProcessLines(wholeProcess_, "tar test, 10,000 files of 1-300 bytes vs tar -xOf", "tar test, 1 file vs tar -xOf",
                         figures[0], figures[1], Count);
    fs::remove(tar);
    fs::remove(one);
}

namespace {

// The disk a tree takes: the blocks of every file, each file (inode) once.
uint64_t DiskUse(const fs::path& dir) {
    uint64_t bytes = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second)
            bytes += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return bytes;
}

}  // namespace

void Bench::BenchCostOf(const std::string& kind, const fs::path& files, const fs::path& tar,
                        const std::function<std::string(const fs::path&)>& check) {
    const Run made = RunChild({"sh", "-c", "tar --format=gnu --sparse -cf \"$0\" *", tar.string()}, files.string(), log_);
    if (!made.ok) return CheckFailed("GNU tar could not archive " + files.string());
    const fs::path ours = work_ / "out-ours";
    const fs::path peer = work_ / "out-peer";
    Cost cost{kind, {}, {}, 0, 0};
    cost.peer = Measure({"tar", "-xf", tar.string(), "-C", peer.string()}, [peer]() {
        fs::remove_all(peer);
        fs::create_directories(peer);
    });
    cost.ours = Measure({self_, "--engine", "extract", tar.string(), ours.string()}, [ours]() { fs::remove_all(ours); });
    if (!cost.ours.ok) CheckFailed("ours extract " + kind + " failed (see " + log_ + ")");
    if (!cost.peer.ok) CheckFailed("tar -xf " + kind + " failed (see " + log_ + ")");
    if (cost.ours.ok) {
        cost.oursDisk = DiskUse(ours);
        if (const std::string why = check(ours); !why.empty()) CheckFailed(kind + ": " + why);
    }
    if (cost.peer.ok) cost.peerDisk = DiskUse(peer);
    std::fprintf(stderr, "  %-12s ours %7.3f s %10.0f KB, tar -xf %7.3f s %10.0f KB\n", kind.c_str(), cost.ours.seconds,
                 cost.oursDisk / 1e3, cost.peer.seconds, cost.peerDisk / 1e3);
    costs_.push_back(cost);
    fs::remove_all(ours);
    fs::remove_all(peer);
    fs::remove(tar);
}

void Bench::BenchCost() {
    constexpr int LinkCount = 2000;
    constexpr uintmax_t SparseSize = 2000000000;
    const fs::path links = work_ / "links";
    fs::remove_all(links);
    fs::create_directories(links);
    {
        std::ofstream file(links / "file.bin", std::ios::binary);
        std::string piece(1 << 20, '\0');
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
        for (int i = 0; i < 10; ++i) file << piece;
    }
    for (int i = 0; i < LinkCount; ++i) fs::create_hard_link(links / "file.bin", links / ("link" + std::to_string(i)));
    BenchCostOf("2,000 links", links, work_ / "links.tar", [&](const fs::path& out) {
        const fs::path file = out / "file.bin";
        if (!SameBytes(links / "file.bin", file)) return std::string("file.bin differs");
        if (fs::hard_link_count(file) != LinkCount + 1) return "file.bin has " + std::to_string(fs::hard_link_count(file)) + " names";
        for (int i = 0; i < LinkCount; ++i)
            if (!fs::equivalent(file, out / ("link" + std::to_string(i)))) return "link" + std::to_string(i) + " is no link";
        return std::string();
    });
    fs::remove_all(links);

    const fs::path sparse = work_ / "sparse";
    fs::remove_all(sparse);
    fs::create_directories(sparse);
    {
        std::fstream file(sparse / "big.bin", std::ios::binary | std::ios::out);
        for (uintmax_t at : {uintmax_t{0}, SparseSize / 3, SparseSize / 2 + 12345})
            file.seekp(static_cast<std::streamoff>(at)) << std::string(3400, static_cast<char>('A' + at % 26));
    }
    fs::resize_file(sparse / "big.bin", SparseSize);
    BenchCostOf("2 GB sparse", sparse, work_ / "sparse.tar", [&](const fs::path& out) {
        return SameBytes(sparse / "big.bin", out / "big.bin") ? std::string() : std::string("big.bin differs");
    });
    fs::remove_all(sparse);
}

void Bench::BenchIo(const fs::path& tinyTar) {
    const fs::path ours = work_ / "out-ours";
    const fs::path peer = work_ / "out-peer";
    if (fs::exists(tinyTar)) {
        fs::remove_all(ours);
        fs::remove_all(peer);
        fs::create_directories(peer);
        IoFigure f{"tar extract, " + tinyTar.filename().string() + " vs tar -x",
                   static_cast<double>(fs::file_size(tinyTar)), {}, {}, true};
        f.ours = ChildIo({self_, "--engine", "extract", tinyTar.string(), ours.string()}, log_, f.ok);
        f.peer = ChildIo({"tar", "-xf", tinyTar.string(), "-C", peer.string()}, log_, f.ok);
        if (!f.ok) CheckFailed("the extraction or tar -x of " + tinyTar.string() + " failed (see " + log_ + ")");
        io_.push_back(f);
        fs::remove_all(ours);
        fs::remove_all(peer);
    }
    // 1.0 GB of zeros (written by GNU tar, a file's holes read as zeros) and
    // a small file after it.
    const fs::path files = work_ / "io-files";
    const fs::path big = work_ / "io-big.tar";
    const fs::path copy = work_ / "io-copy.tar";
    fs::remove_all(files);
    fs::create_directories(files);
    {
        std::ofstream(files / "small.txt") << "after the large one\n";
        std::ofstream(files / "zeros.bin").close();
        fs::resize_file(files / "zeros.bin", 1000000000);
    }
    const Run made = RunChild({"tar", "--format=gnu", "-cf", big.string(), "zeros.bin", "small.txt"}, files.string(), log_);
    fs::remove_all(files);
    if (!made.ok) return CheckFailed("GNU tar could not write " + big.string());
    IoFigure f{"tar rename, 1.0 GB vs tar -Af EMPTY OLD", static_cast<double>(fs::file_size(big)), {}, {}, true};
    f.ours = ChildIo({self_, "--engine", "rename", big.string(), "small.txt", "renamed.txt"}, log_, f.ok);
    // GNU tar appending the whole tar to an empty one.
    f.peer = ChildIo({"sh", "-c", "tar -cf \"$1\" -T /dev/null && tar -Af \"$1\" \"$0\"", big.string(), copy.string()},
                     log_, f.ok);
    if (!f.ok) CheckFailed("the rename or GNU tar's copy of the 1.0 GB tar failed (see " + log_ + ")");
    if (f.ok) {
        // Only the name changed: the same size, the data where it was.
        const Run listed = RunChild({"sh", "-c", "tar -tf \"$0\" | tr '\\n' ' ' | grep -qx 'zeros.bin renamed.txt '",
                                     big.string()},
                                    "", log_);
        if (!listed.ok) CheckFailed("the renamed tar is not as GNU tar reads it");
    }
    io_.push_back(f);
    fs::remove(big);
    fs::remove(copy);
}

const Figure* Bench::Find(int count, const std::string& kind, const std::string& op) const {
    for (const Figure& f : figures_)
        if (f.count == count && f.kind == kind && f.operation == op) return &f;
    return nullptr;
}

void Bench::PrintTable() const {
    std::printf("\n%7s %-4s %-8s %9s %9s %-10s %9s %9s | %9s\n", "files", "kind", "op", "ours s", "ours MB", "peer",
                "peer s", "peer MB", "time p/o");
    std::printf("%s\n", std::string(92, '-').c_str());
    for (const Figure& f : figures_) {
        char ratio[16] = "-";
        if (f.ours.ok && f.peer.ok) std::snprintf(ratio, sizeof ratio, "%.2f", f.peer.seconds / std::max(f.ours.seconds, 1e-6));
        std::printf("%7d %-4s %-8s %9.3f %9.1f %-10s %9.3f %9.1f | %9s\n", f.count, f.kind.c_str(),
                    f.operation.c_str(), f.ours.seconds, f.ours.peakKiB / 1024.0, f.tool.c_str(), f.peer.seconds,
                    f.peer.peakKiB / 1024.0, ratio);
    }
}

// The rows of the speed table at 10,000 files (or the nearest count run),
// and the growth: our seconds per 1,000 entries at every count.
void Bench::PrintHeadlines() const {
    int headline = counts_.front();
    for (int c : counts_)
        if (std::abs(c - 10000) < std::abs(headline - 10000)) headline = c;
    auto ratioAt = [&](int count, const std::string& kind, const std::string& op) {
        const Figure* f = Find(count, kind, op);
        if (!f || !f->ours.ok || !f->peer.ok) return std::string("-");
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", f->peer.seconds / std::max(f->ours.seconds, 1e-6));
        return std::string(text);
    };
    auto ratio = [&](const std::string& kind, const std::string& op) { return ratioAt(headline, kind, op); };
    const std::string n = std::to_string(headline);
    std::printf("\nSpeed rows, peer time / our time (above 1: we are faster), wall time, fastest of %d:\n", repeat_);
    const std::pair<std::string, std::string> rows[] = {
        {"tar extract, " + n + " files vs tar -x", ratio("tar", "extract")},
        {"tar test, " + n + " files vs tar -xO", ratio("tar", "test")},
        {"tgz extract, " + n + " files vs tar -xz", ratio("tgz", "extract")},
        {"tgz test, " + n + " files vs tar -xzO", ratio("tgz", "test")},
        {"tar list, " + n + " files vs tar -t", ratio("tar", "list")},
        {"tgz list, " + n + " files vs tar -tz", ratio("tgz", "list")},
    };
    for (const auto& [label, value] : rows) std::printf("  %-48s %s\n", label.c_str(), value.c_str());
    // Extraction is the system's work of making files: its ratio at the
    // largest count too.
    if (counts_.back() != headline) {
        const std::string large = std::to_string(counts_.back());
        for (const char* kind : {"tar", "tgz"})
            std::printf("  %-48s %s\n", (std::string(kind) + " extract, " + large + " files vs tar -x" +
                                          (kind[1] == 'g' ? "z" : "")).c_str(),
                        ratioAt(counts_.back(), kind, "extract").c_str());
    }
    std::printf("  %-48s %s\n  %-48s %s\n", ("gz extract, " + n + " files' tar vs gzip -dc").c_str(),
                ratio("gz", "extract").c_str(), ("gz test, " + n + " files' tar vs gzip -t").c_str(),
                ratio("gz", "test").c_str());
    for (const Cost& c : costs_) {
        if (!c.ours.ok || !c.peer.ok) continue;
        std::printf("  %-48s %.2f (ours %.3f s, tar -xf %.3f s); disk %.0f KB, tar -xf %.0f KB (tar/ours %.2f)\n",
                    ("tar extract, " + c.kind + " vs tar -x").c_str(), c.peer.seconds / std::max(c.ours.seconds, 1e-6),
                    c.ours.seconds, c.peer.seconds, c.oursDisk / 1e3, c.peerDisk / 1e3,
                    static_cast<double>(c.peerDisk) / std::max<double>(static_cast<double>(c.oursDisk), 1.0));
    }
    // The list's memory an entry: the growth of its peak between the two
    // largest counts, less the name's bytes ("t000/f00000.txt"; the folder
    // entries, one in a hundred, are left in).
    if (counts_.size() >= 2) {
        const int small = counts_[counts_.size() - 2], large = counts_.back();
        for (const char* kind : {"tar", "tgz"}) {
            const Figure* a = Find(small, kind, "list");
            const Figure* b = Find(large, kind, "list");
            if (!a || !b || !a->ours.ok || !b->ours.ok || large <= small) continue;
            const double perEntry = (b->ours.peakKiB - a->ours.peakKiB) * 1024.0 / (large - small);
            std::printf("  %-48s %.0f B an entry beyond its 15-byte name\n",
                        (std::string(kind) + " list memory, " + std::to_string(small) + " to " + std::to_string(large)).c_str(),
                        perEntry - 15);
        }
    }
    if (!io_.empty()) {
        std::printf("\nBytes asked of the system (/proc/self/io rchar and wchar) per byte of the archive; "
                    "ours, peer:\n");
        for (const IoFigure& f : io_) {
            if (!f.ok) continue;
            std::printf("  %-48s read %.2f, %.2f; written %.2f, %.2f\n", f.label.c_str(),
                        f.ours.read / f.archiveBytes, f.peer.read / f.archiveBytes, f.ours.written / f.archiveBytes,
                        f.peer.written / f.archiveBytes);
        }
    }
    if (!wholeProcess_.empty()) {
        std::printf("\nWhole processes, processor time (user + system) pinned to cpu %d, median of %d runs taken in "
                    "turn with the peer's, [lowest-highest]; peer / ours:\n",
                    PinnedCpu(), cpuRuns_);
        for (const auto& [label, value] : wholeProcess_) std::printf("  %-52s %s\n", label.c_str(), value.c_str());
    }
    std::printf("\nGrowth, our seconds per 1,000 entries (linear: the same at every count):\n");
    for (const char* kind : {"tar", "tgz"})
        for (const char* op : {"extract", "test", "list"}) {
            std::printf("  %-4s %-8s", kind, op);
            for (int c : counts_) {
                const Figure* f = Find(c, kind, op);
                if (f && f->ours.ok) std::printf("  %d: %.4f", c, f->ours.seconds * 1000.0 / c);
            }
            std::printf("\n");
        }
}

int Bench::Main() {
    fs::create_directories(work_);
    log_ = fs::absolute(work_ / "children.log").string();
    fs::remove(log_);
    std::fprintf(stderr, "tar_bench: work %s, log %s\n", work_.c_str(), log_.c_str());
    for (int count : counts_) {
        const fs::path files = work_ / ("files-" + std::to_string(count));
        const fs::path tar = work_ / ("files-" + std::to_string(count) + ".tar");
        const fs::path tgz = work_ / ("files-" + std::to_string(count) + ".tgz");
        if (!Prepare(count, files, tar, tgz)) continue;
        BenchArchive(count, "tar", files, tar, "");
        BenchArchive(count, "tgz", files, tgz, "z");
        BenchGzipView(count, tar);
        fs::remove_all(files);
    }
    BenchCost();
    BenchIo(work_ / ("files-" + std::to_string(counts_.back()) + ".tar"));
    BenchWholeProcessTest();
    PrintTable();
    if (!figures_.empty()) PrintHeadlines();
    return CheckVerdict(failedChecks_, log_, "our extractions are byte-identical and our lists name every file.");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (int result = 0; RunsAsEngine(args, "tar_bench", EngineMain, result)) return result;
    fs::path work = "build/tar-bench";
    std::vector<int> counts{1000, 10000, 100000};
    int repeat = 1, cpuRuns = 7;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--work" && i + 1 < args.size()) {
            work = args[++i];
        } else if (a == "--repeat" && i + 1 < args.size()) {
            repeat = std::max(1, std::atoi(args[++i].c_str()));
        } else if (a == "--cpu-runs" && i + 1 < args.size()) {
            cpuRuns = std::max(1, std::atoi(args[++i].c_str()));
        } else if (a == "--counts" && i + 1 < args.size()) {
            counts = CountList(args[++i], std::numeric_limits<int>::max());
        } else {
            std::cerr << "usage: tar_bench [--work DIR] [--counts LIST] [--repeat R] [--cpu-runs N]\n";
            return 2;
        }
    }
    if (counts.empty()) {
        std::cerr << "tar_bench: no counts\n";
        return 2;
    }
    Bench bench(SelfPath(argv[0]), fs::absolute(work), counts, repeat, cpuRuns);
    return bench.Main();
}
