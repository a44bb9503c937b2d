// ZIP archive benchmark: creating, extracting and testing archives with this
// engine beside Info-ZIP zip/unzip (`unzip -t` for the test) and 7z, on a
// fixed corpus, on 1,000 small text files and on 10,000 files of 100 bytes,
// and adding files to an archive one by one (automatic saving on) against
// one batch.  The opt-in scale sets (--sets scale) create archives of many
// small files named dNNNN/fNNNNNN.txt beside zip -r, edit them (add one
// file, delete one entry, rename one entry) beside zip, zip -d and
// zipnote -w, each editing its own archive of the same files, and measure
// the memory of listing them beyond the memory of listing one entry.  The run ends with the headline rows as ratios peer time / our
// time, all from this one run.  Every figure comes from a child process: wall time from
// the harness's clock, peak memory from the child's resource usage
// (ru_maxrss), so our engine and the peers are measured the same way.
//
// The run also checks what it measures: every archive the engine writes must
// pass `unzip -t`, and what the engine extracts must equal the source byte for
// byte; a failed check makes the program exit with 1.
//
// The test of the 10,000 entries of 100 bytes is also measured as whole
// processes beside `unzip -tqq`: the processor time (user and system) of
// each process, pinned to one processor (the last the bench may use:
// taskset -c N), ours and unzip's runs taken in turn, the median of
// --cpu-runs with the lowest and highest beside it; the same of an archive
// of one such entry gives what each process spends before the first entry,
// and the difference what it spends on each further one.
//
// Usage: zip_bench CORPUS_DIR [--work DIR] [--add N] [--repeat R] [--no-7z]
//                   [--sets LIST] [--scale COUNTS] [--cpu-runs N]
//   CORPUS_DIR  the corpus that make-corpus.sh builds
//   --work      scratch folder (default build/zip-bench); the small files go
//               to DIR/small-files and DIR/tiny-files, archives and
//               extractions below it
//   --add       files added one by one and as a batch (default 200)
//   --repeat    runs per measurement, the fastest one is kept (default 1)
//   --sets      comma-separated subset of corpus,small,tiny,add,scale (default
//               all but scale)
//   --scale     comma-separated entry counts of the scale sets (default 60000;
//               the records count at most 65,535)
//   --cpu-runs  runs of each whole-process figure, the median is kept
//               (default 7)
//
// The same program is also the child that drives our engine:
//   zip_bench --engine create LEVEL SOURCE_DIR ARCHIVE
//   zip_bench --engine extract ARCHIVE TARGET_DIR
//   zip_bench --engine test ARCHIVE
//   zip_bench --engine add-each|add-batch LEVEL SOURCE_DIR ARCHIVE LISTFILE
//   zip_bench --engine delete ARCHIVE NAME
//   zip_bench --engine rename ARCHIVE NAME NEWNAME
//   zip_bench --engine list ARCHIVE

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
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "archive/AbExtPath.h"
#include "archive/AbZipKit.h"
#include "rtl/FileSys.h"

using namespace benchsupport;

namespace {

// ---------------------------------------------------------------------------
// Levels.  The deflation options map onto Info-ZIP's levels by the two level
// bits both write into the general purpose flag: 0x0006 super fast (zip -1),
// 0x0004 fast (zip -2), 0 normal (zip -6, its default), 0x0002 maximum (zip -9).
// 7z's deflate levels 1, 3, 5 and 9 stand beside them.

struct Level {
    const char* name;
    kq::TAbZipDeflationOption option;
    const char* zipFlag;
    const char* sevenZipFlag;
};

const Level kLevels[] = {
    {"superfast", kq::doSuperFast, "-1", "-mx=1"},
    {"fast", kq::doFast, "-2", "-mx=3"},
    {"normal", kq::doNormal, "-6", "-mx=5"},
    {"maximum", kq::doMaximum, "-9", "-mx=9"},
};

const Level* FindLevel(const std::string& name) {
    for (const Level& level : kLevels)
        if (name == level.name) return &level;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Engine side (runs in a child process)

void PrepareKitForAdding(kq::TAbZipKit& kit, const Level& level, const std::string& sourceDir, bool recurse) {
    PrepareKit(kit, sourceDir);
    kit.SetCompressionMethodToUse(kq::smBestMethod);
    kit.SetDeflationOption(level.option);
    kit.SetStoreOptions(kq::soStripDrive | kq::soRemoveDots | (recurse ? kq::soRecurse : 0));
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The archive classes want full paths.
std::string FullPath(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

// The entry of that stored name in the kit's archive; raises when there is
// none, so that the harness sees a failed edit.
kq::TAbArchiveItem& EntryNamed(kq::TAbZipKit& kit, const std::string& name) {
    kq::TAbArchive& archive = *kit.CurrentArchive();
    const int index = archive.ItemTable->Find(name);
    if (index < 0) throw std::runtime_error("no entry " + name);
    return *archive.ItemTable->ItemAt(index);
}

int EngineMain(std::vector<std::string> args) {
    const std::string op = args.empty() ? std::string() : args[0];
    // Stored names stay as given; paths become full paths.
    const size_t pathArgs = op == "delete" || op == "rename" ? 2 : args.size();
    for (size_t i = 1; i < pathArgs; ++i)
        if (!FindLevel(args[i])) args[i] = FullPath(args[i]);
    kq::TAbZipKit kit;
    if (op == "create" && args.size() == 4) {
        const Level* level = FindLevel(args[1]);
        if (!level) return 2;
        PrepareKitForAdding(kit, *level, args[2], true);
        kit.SetFileName(args[3]);
        kit.CurrentArchive()->AddFilesMatching("*", "", "", kq::faAnyFile);
        kit.Save();
    } else if (op == "extract" && args.size() == 3) {
        fs::create_directories(args[2]);
        PrepareKit(kit, args[2]);
        kit.SetExtractOptions(kq::eoCreateDirs | kq::eoRestorePath);
        kit.SetFileName(args[1]);
        for (int i = 0; i < kit.CurrentArchive()->Count(); ++i) kit.ExtractByIndex(i, "");
    } else if (op == "test" && args.size() == 2) {
        // As the program tests an archive: every entry marked, one call; a
        // failed test raises, and the harness counts the non-zero exit.
        PrepareKit(kit, kq::GetCurrentDir());
        kit.SetFileName(args[1]);
        kq::TAbArchive& archive = *kit.CurrentArchive();
        for (int i = 0; i < archive.Count(); ++i) archive.ItemTable->ItemAt(i)->Marked = true;
        kit.TestMarkedItems();
    } else if ((op == "add-each" || op == "add-batch") && args.size() == 5) {
        const Level* level = FindLevel(args[1]);
        if (!level) return 2;
        PrepareKitForAdding(kit, *level, args[2], false);
        kit.SetAutoSave(op == "add-each");
        kit.SetFileName(args[3]);
        for (const std::string& name : ReadLines(args[4]))
            kit.CurrentArchive()->AddFilesMatching(name, "", "", kq::faAnyFile);
        kit.Save();
    } else if (op == "delete" && args.size() == 3) {
        PrepareKit(kit, kq::GetCurrentDir());
        kit.SetFileName(args[1]);
        kq::TAbArchive& archive = *kit.CurrentArchive();
        archive.DeleteItemAt(archive.ItemTable->IndexOf(&EntryNamed(kit, args[2])));
        kit.Save();
    } else if (op == "rename" && args.size() == 4) {
        PrepareKit(kit, kq::GetCurrentDir());
        kit.SetFileName(args[1]);
        kit.CurrentArchive()->MoveItem(&EntryNamed(kit, args[2]), args[3]);
        kit.Save();
    } else if (op == "list" && args.size() == 2) {
        // As a list view fills: every entry's name, size and date read once.
        PrepareKit(kit, kq::GetCurrentDir());
        kit.SetFileName(args[1]);
        kq::TAbArchive& archive = *kit.CurrentArchive();
        uint64_t sum = 0;
        for (int i = 0; i < archive.Count(); ++i) {
            const kq::TAbArchiveItem& item = *archive.ItemTable->ItemAt(i);
            sum += item.StoredName().size() + static_cast<uint32_t>(item.UncompressedSize()) + item.LastModFileDate();
        }
        std::printf("%d entries (%llu)\n", archive.Count(), static_cast<unsigned long long>(sum));
    } else {
        std::cerr << "zip_bench --engine: unknown request\n";
        return 2;
    }
    return g_engineFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Files

// 1,000 text files of 200 bytes to about 4 KB in ten folders, the same bytes
// on every run: words drawn by a fixed linear congruential generator.
void MakeSmallFiles(const fs::path& dir, int count) {
    static const char* const words[] = {
        "archive", "entry", "header", "folder", "window", "deflate", "stream", "record", "volume",
        "the", "of", "and", "to", "a", "in", "is", "that", "for", "with", "data", "file", "name",
        "size", "table", "block", "match", "length", "distance", "code", "tree", "value", "user"};
    const int wordCount = sizeof(words) / sizeof(words[0]);
    uint32_t seed = 20261215;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    fs::remove_all(dir);
    for (int i = 0; i < count; ++i) {
        char folder[16], name[32];
        std::snprintf(folder, sizeof folder, "d%02d", i / 100);
        std::snprintf(name, sizeof name, "note%04d.txt", i);
        fs::create_directories(dir / folder);
        const size_t size = 200 + next() % 3900;
        std::string text;
        size_t column = 0;
        while (text.size() < size) {
            const char* word = words[next() % wordCount];
            text += word;
            column += std::strlen(word);
            if (column > 68) {
                text += "\r\n";
                column = 0;
            } else {
                text += ' ';
                ++column;
            }
        }
        text.resize(size);
        std::ofstream(dir / folder / name, std::ios::binary) << text;
    }
}

// count files of 60 to 400 bytes named dNNNN/fNNNNNN.txt, 100 to a folder:
// names that differ only in their digits, as a numbered tree has them.
void MakeScaleFiles(const fs::path& dir, int count) {
    uint32_t seed = 60000;
    fs::remove_all(dir);
    for (int i = 0; i < count; ++i) {
        char folder[16], name[32];
        std::snprintf(folder, sizeof folder, "d%04d", i / 100);
        std::snprintf(name, sizeof name, "f%06d.txt", i);
        if (i % 100 == 0) fs::create_directories(dir / folder);
        seed = seed * 1664525u + 1013904223u;
        std::string text = "entry " + std::to_string(i) + " of the scale set\n";
        text.resize(60 + (seed >> 8) % 340, static_cast<char>('a' + i % 26));
        std::ofstream(dir / folder / name, std::ios::binary) << text;
    }
}

// The general purpose flag's level bits of the archive's first central
// directory entry, or -1 when no central directory is found.
int FirstEntryLevelBits(const fs::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 65557);
    std::vector<unsigned char> buf(tail);
    in.seekg(size - tail);
    in.read(reinterpret_cast<char*>(buf.data()), tail);
    auto u32 = [](const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
    for (std::streamoff i = tail - 22; i >= 0; --i) {
        if (u32(&buf[i]) != 0x06054B50) continue;
        const uint32_t dirOffset = u32(&buf[i + 16]);
        unsigned char rec[10];
        in.clear();
        in.seekg(dirOffset);
        in.read(reinterpret_cast<char*>(rec), sizeof rec);
        if (!in || u32(rec) != 0x02014B50) return -1;
        return (rec[8] | rec[9] << 8) & 0x0006;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The benchmark

struct Figure {
    std::string dataset, operation, level, tool;
    Run run;
    uint64_t archiveBytes = 0;  // create and add rows
    bool isOurs = false;
    std::string oursLevel;      // peer rows: the level of the row of ours they follow
    double timeRatio = 0;       // peer rows: peer time / our time, 0 when either failed
};

class Bench {
public:
    Bench(std::string self, fs::path corpus, fs::path work, int addCount, int repeat, bool with7z,
          std::string sets, std::vector<int> scaleCounts, int cpuRuns)
        : self_(std::move(self)), corpus_(std::move(corpus)), work_(std::move(work)), addCount_(addCount),
          repeat_(repeat), with7z_(with7z), sets_("," + sets + ","), scaleCounts_(std::move(scaleCounts)),
          cpuRuns_(cpuRuns) {}

    int Main();

private:
    Run Measure(const std::vector<std::string>& argv, const std::string& cwd,
                const std::function<void()>& before = {}, const std::string& inputPath = "");
    void CheckFailed(const std::string& what) {
        std::cerr << "CHECK FAILED: " << what << "\n";
        ++failedChecks_;
    }
    void Record(const std::string& dataset, const std::string& op, const std::string& level,
                const std::string& tool, const Run& run, uint64_t bytes, bool ours);
    void BenchDataset(const std::string& dataset, const fs::path& source);
    void BenchExtract(const std::string& dataset, const std::string& level, const fs::path& source,
                      const fs::path& ours, const fs::path& out, bool with7z);
    void BenchTest(const std::string& dataset, const fs::path& archive);
    void CreateAtNormalLevel(const std::string& dataset, const std::string& src, const fs::path& ours,
                             const fs::path& infoZip);
    void BenchTiny(const fs::path& source);
    // The whole-process test rows of the tiny set's archive (count entries)
    // and of one of one entry made from source.
    void BenchWholeProcessTest(const fs::path& archive, int count, const fs::path& source);
    void BenchAdding(const fs::path& source);
    void BenchScale(int count);
    void BenchScaleEdits(const std::string& dataset, const fs::path& source, const fs::path& ours,
                         const fs::path& infoZip);
    void BenchListMemory(const std::string& dataset, const fs::path& ours, int count);
    void PrintTable() const;
    void PrintHeadlines() const;
    bool Wanted(const std::string& set) const { return sets_.find("," + set + ",") != std::string::npos; }

    std::string self_;
    fs::path corpus_, work_;
    int addCount_, repeat_;
    bool with7z_;
    std::string sets_;
    std::vector<int> scaleCounts_;
    int cpuRuns_;
    // The whole-process lines, printed with the headlines.
    std::vector<std::pair<std::string, std::string>> wholeProcess_;
    // Per scale set: listing's peak beyond listing one entry, in bytes an
    // entry, ours without the names' bytes, and unzip -l's.
    std::vector<std::string> listMemory_;
    std::string log_;
    std::vector<Figure> figures_;
    std::map<std::string, uint64_t> inputBytes_;
    std::vector<std::string> levelBits_;  // flag bits 1-2 of each archive's first entry
    int failedChecks_ = 0;
};

Run Bench::Measure(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::function<void()>& before, const std::string& inputPath) {
    Run best;
    for (int i = 0; i < repeat_; ++i) {
        if (before) before();
        const Run run = RunChild(argv, cwd, log_, inputPath);
        if (!run.ok) return run;
        if (i == 0 || run.seconds < best.seconds) best = run;
    }
    return best;
}

void Bench::Record(const std::string& dataset, const std::string& op, const std::string& level,
                   const std::string& tool, const Run& run, uint64_t bytes, bool ours) {
    if (!run.ok) CheckFailed(tool + " " + op + " " + dataset + " " + level + " failed (see " + log_ + ")");
    Figure figure{dataset, op, level, tool, run, bytes, ours, "", 0};
    if (!ours) {
        for (auto it = figures_.rbegin(); it != figures_.rend(); ++it) {
            if (!it->isOurs) continue;
            figure.oursLevel = it->level;
            if (it->run.ok && run.ok) figure.timeRatio = run.seconds / std::max(it->run.seconds, 1e-6);
            break;
        }
    }
    figures_.push_back(figure);
    std::fprintf(stderr, "  %-6s %-8s %-9s %-8s %7.2f s %8.1f MB\n", dataset.c_str(), op.c_str(), level.c_str(),
                 tool.c_str(), run.seconds, run.peakKiB / 1024.0);
}

uint64_t SizeOr0(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

void Bench::BenchDataset(const std::string& dataset, const fs::path& source) {
    const std::vector<std::string> names = ListFiles(source);
    inputBytes_[dataset] = TotalSize(source, names);
    const fs::path dir = work_ / ("archives-" + dataset);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string src = fs::absolute(source).string();

    for (const Level& level : kLevels) {
        const fs::path ours = dir / (std::string("ours-") + level.name + ".zip");
        const fs::path infoZip = dir / (std::string("zip-") + level.name + ".zip");
        const fs::path sevenZip = dir / (std::string("7z-") + level.name + ".zip");
        auto removing = [](const fs::path& p) { return [p]() { fs::remove(p); }; };

        // Create.
        Run run = Measure({self_, "--engine", "create", level.name, src, ours.string()}, "", removing(ours));
        Record(dataset, "create", level.name, "ours", run, SizeOr0(ours), true);
        run = Measure({"zip", "-q", "-r", "-D", "-X", level.zipFlag, infoZip.string(), "."}, src, removing(infoZip));
        Record(dataset, "create", level.zipFlag, "zip", run, SizeOr0(infoZip), false);
        if (with7z_) {
            run = Measure({"7z", "a", "-tzip", level.sevenZipFlag, "-mmt=1", "-bd", sevenZip.string(), "."}, src,
                          removing(sevenZip));
            Record(dataset, "create", level.sevenZipFlag, "7z", run, SizeOr0(sevenZip), false);
        }

        // The archive we wrote is a valid ZIP with the peer's level bits.
        if (!RunChild({"unzip", "-tqq", ours.string()}, "", log_).ok)
            CheckFailed("unzip -t rejects " + ours.string());
        char bits[128];
        std::snprintf(bits, sizeof bits, "%-6s %-9s ours 0x%04X   zip %s 0x%04X   7z %s 0x%04X", dataset.c_str(),
                      level.name, FirstEntryLevelBits(ours), level.zipFlag, FirstEntryLevelBits(infoZip),
                      level.sevenZipFlag, with7z_ ? FirstEntryLevelBits(sevenZip) : -1);
        levelBits_.push_back(bits);

        // Extract our archive with each tool.
        const fs::path out = dir / "out";
        auto clearing = [out]() { fs::remove_all(out); fs::create_directories(out); };
        BenchExtract(dataset, level.name, source, ours, out, with7z_);

        if (std::string(level.name) == "normal") BenchTest(dataset, ours);

        // Our engine also reads what Info-ZIP wrote.
        clearing();
        if (!RunChild({self_, "--engine", "extract", infoZip.string(), out.string()}, "", log_).ok)
            CheckFailed("our extraction of " + infoZip.string() + " failed");
        else if (const std::string diff = CompareTrees(source, out); !diff.empty())
            CheckFailed("our extraction of " + infoZip.string() + ": " + diff);
        fs::remove_all(out);
    }
}

// Extracting our archive with our engine (the result compared with the
// source), unzip and, when asked, 7z, each into a fresh out.
void Bench::BenchExtract(const std::string& dataset, const std::string& level, const fs::path& source,
                         const fs::path& ours, const fs::path& out, bool with7z) {
    auto clearing = [out]() { fs::remove_all(out); fs::create_directories(out); };
    Run run = Measure({self_, "--engine", "extract", ours.string(), out.string()}, "", clearing);
    Record(dataset, "extract", level, "ours", run, 0, true);
    if (run.ok) {
        const std::string diff = CompareTrees(source, out);
        if (!diff.empty()) CheckFailed("our extraction of " + ours.string() + ": " + diff);
    }
    run = Measure({"unzip", "-qq", "-o", ours.string(), "-d", out.string()}, "", clearing);
    Record(dataset, "extract", level, "unzip", run, 0, false);
    if (with7z) {
        run = Measure({"7z", "x", "-y", "-bd", "-o" + out.string(), ours.string()}, "", clearing);
        Record(dataset, "extract", level, "7z", run, 0, false);
    }
}

// Testing every entry of our archive: our engine as the program tests
// (local headers compared, data decoded and checked) beside `unzip -t`.
void Bench::BenchTest(const std::string& dataset, const fs::path& archive) {
    Run run = Measure({self_, "--engine", "test", archive.string()}, "");
    Record(dataset, "test", "normal", "ours", run, 0, true);
    run = Measure({"unzip", "-tqq", archive.string()}, "");
    Record(dataset, "test", "normal", "unzip", run, 0, false);
}

// Our archive of the folder src at the normal level beside zip -r -6's, which
// unzip -t must accept.
void Bench::CreateAtNormalLevel(const std::string& dataset, const std::string& src, const fs::path& ours,
                                const fs::path& infoZip) {
    const Level& level = *FindLevel("normal");
    Run run = Measure({self_, "--engine", "create", level.name, src, ours.string()}, "",
                      [ours]() { fs::remove(ours); });
    Record(dataset, "create", level.name, "ours", run, SizeOr0(ours), true);
    run = Measure({"zip", "-q", "-r", "-D", "-X", level.zipFlag, infoZip.string(), "."}, src,
                  [infoZip]() { fs::remove(infoZip); });
    Record(dataset, "create", level.zipFlag, "zip", run, SizeOr0(infoZip), false);
    if (!RunChild({"unzip", "-tqq", ours.string()}, "", log_).ok) CheckFailed("unzip -t rejects " + ours.string());
}

// 10,000 files of 100 bytes at the normal level: create beside zip -6,
// extract beside unzip, test beside unzip -t, with the same checks as the
// other sets.
void Bench::BenchTiny(const fs::path& source) {
    const std::string dataset = "tiny";
    const std::vector<std::string> names = ListFiles(source);
    inputBytes_[dataset] = TotalSize(source, names);
    const fs::path dir = work_ / ("archives-" + dataset);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string src = fs::absolute(source).string();
    const Level& level = *FindLevel("normal");
    const fs::path ours = dir / "ours-normal.zip";
    const fs::path infoZip = dir / "zip-normal.zip";

    CreateAtNormalLevel(dataset, src, ours, infoZip);

    const fs::path out = dir / "out";
    BenchExtract(dataset, level.name, source, ours, out, false);
    fs::remove_all(out);

    BenchTest(dataset, ours);
    BenchWholeProcessTest(ours, static_cast<int>(names.size()), source);
}

void Bench::BenchWholeProcessTest(const fs::path& archive, int count, const fs::path& source) {
    const fs::path dir = archive.parent_path();
    const fs::path oneSource = dir / "one-source";
    const fs::path one = dir / "one.zip";
    fs::remove_all(oneSource);
    fs::create_directories(oneSource);
    fs::copy_file(source / ListFiles(source).front(), oneSource / "f.txt");
    fs::remove(one);
    if (!RunChild({self_, "--engine", "create", "normal", oneSource.string(), one.string()}, "", log_).ok)
        return CheckFailed("ours could not create " + one.string());
    std::vector<std::pair<CpuFigure, CpuFigure>> figures;
    for (const fs::path& zip : {archive, one})
        figures.push_back(CompareWholeProcesses({self_, "--engine", "test", zip.string()},
                                                {"unzip", "-tqq", zip.string()}, "", log_, cpuRuns_));
    for (const auto& [ours, peer] : figures) {
        if (!ours.ok) CheckFailed("ours test of " + archive.string() + " failed (see " + log_ + ")");
        if (!peer.ok) CheckFailed("unzip -tqq of " + archive.string() + " failed (see " + log_ + ")");
    }
    AddWholeProcessLines(wholeProcess_, "ZIP test, 10,000 entries of 100 bytes vs unzip -tqq",
                         "ZIP test, 1 entry vs unzip -tqq", figures[0], figures[1], count);
    fs::remove_all(oneSource);
    fs::remove(one);
}

void Bench::BenchAdding(const fs::path& source) {
    const std::string dataset = "add" + std::to_string(addCount_);
    std::vector<std::string> names = ListFiles(source);
    if (static_cast<int>(names.size()) > addCount_) names.resize(addCount_);
    inputBytes_[dataset] = TotalSize(source, names);
    const fs::path dir = work_ / ("archives-" + dataset);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string src = fs::absolute(source).string();
    const fs::path list = dir / "names.txt";
    {
        std::ofstream out(list);
        for (const std::string& n : names) out << n << "\n";
    }
    const Level& level = *FindLevel("normal");

    // Peers run once per file; their figures are the sum of the times and
    // the largest peak.
    auto eachFile = [&](const std::vector<std::string>& command, const fs::path& archive) {
        Run total;
        for (int r = 0; r < repeat_; ++r) {
            fs::remove(archive);
            Run sum{0, 0, true};
            for (const std::string& n : names) {
                std::vector<std::string> argv = command;
                argv.push_back(n);
                const Run one = RunChild(argv, src, log_);
                sum.seconds += one.seconds;
                sum.peakKiB = std::max(sum.peakKiB, one.peakKiB);
                sum.ok = sum.ok && one.ok;
            }
            if (r == 0 || sum.seconds < total.seconds) total = sum;
        }
        return total;
    };
    auto batch = [&](std::vector<std::string> command, const fs::path& archive) {
        command.insert(command.end(), names.begin(), names.end());
        return Measure(command, src, [archive]() { fs::remove(archive); });
    };
    auto verify = [&](const fs::path& archive) {
        if (!RunChild({"unzip", "-tqq", archive.string()}, "", log_).ok)
            CheckFailed("unzip -t rejects " + archive.string());
        const fs::path out = dir / "out";
        fs::remove_all(out);
        if (!RunChild({"unzip", "-qq", archive.string(), "-d", out.string()}, "", log_).ok) return;
        if (ListFiles(out) != names) CheckFailed(archive.string() + " does not hold the added files");
        for (const std::string& n : names)
            if (!SameBytes(fs::path(src) / n, out / n)) CheckFailed(archive.string() + ": " + n + " differs");
        fs::remove_all(out);
    };

    for (const char* mode : {"add-each", "add-batch"}) {
        const std::string op = mode;
        const fs::path ours = dir / ("ours-" + op + ".zip");
        const Run run = Measure({self_, "--engine", mode, level.name, src, ours.string(), list.string()}, "",
                                [ours]() { fs::remove(ours); });
        Record(dataset, op, level.name, "ours", run, SizeOr0(ours), true);
        if (run.ok) verify(ours);

        const fs::path infoZip = dir / ("zip-" + op + ".zip");
        const std::vector<std::string> zipCommand = {"zip", "-q", "-X", level.zipFlag, infoZip.string()};
        const Run zipRun = op == "add-each" ? eachFile(zipCommand, infoZip) : batch(zipCommand, infoZip);
        Record(dataset, op, level.zipFlag, "zip", zipRun, SizeOr0(infoZip), false);

        if (with7z_) {
            const fs::path sevenZip = dir / ("7z-" + op + ".zip");
            const std::vector<std::string> command = {"7z", "a", "-tzip", level.sevenZipFlag, "-mmt=1", "-bd",
                                                      sevenZip.string()};
            const Run sevenRun = op == "add-each" ? eachFile(command, sevenZip) : batch(command, sevenZip);
            Record(dataset, op, level.sevenZipFlag, "7z", sevenRun, SizeOr0(sevenZip), false);
        }
    }
}

// One scale set: count files created by our engine and by zip -r -6, then
// the edits and the listing memory on both archives.
void Bench::BenchScale(int count) {
    const std::string dataset = "scale" + std::to_string(count);
    const fs::path source = work_ / ("scale-files-" + std::to_string(count));
    MakeScaleFiles(source, count);
    inputBytes_[dataset] = TotalSize(source, ListFiles(source));
    const fs::path dir = work_ / ("archives-" + dataset);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string src = fs::absolute(source).string();
    const fs::path ours = dir / "ours.zip";
    const fs::path infoZip = dir / "zip.zip";

    CreateAtNormalLevel(dataset, src, ours, infoZip);

    BenchScaleEdits(dataset, source, ours, infoZip);
    BenchListMemory(dataset, ours, count);
}

// Each tool edits a fresh copy of its own archive for every run; the copy is
// made before the clock starts.  The edited archive must pass unzip -t and
// hold the expected names.
void Bench::BenchScaleEdits(const std::string& dataset, const fs::path& source, const fs::path& ours,
                            const fs::path& infoZip) {
    const fs::path dir = ours.parent_path();
    const std::string src = fs::absolute(source).string();
    const std::string added = "added.txt";  // made after the archives, so not in them
    std::ofstream(source / added, std::ios::binary) << "one more file for the edits\n";
    const std::string victim = "d0000/f000007.txt";
    const std::string renamed = "d0000/renamed.txt";
    const fs::path oursCopy = dir / "ours-edit.zip";
    const fs::path zipCopy = dir / "zip-edit.zip";
    auto copying = [](const fs::path& from, const fs::path& to) {
        return [from, to]() { fs::copy_file(from, to, fs::copy_options::overwrite_existing); };
    };
    auto expectEntry = [&](const fs::path& archive, const std::string& name, bool present) {
        if (!RunChild({"unzip", "-tqq", archive.string()}, "", log_).ok) CheckFailed("unzip -t rejects " + archive.string());
        const bool found = RunChild({"unzip", "-qql", archive.string(), name}, "", log_).ok;
        if (found != present)
            CheckFailed(archive.string() + (present ? " lacks " : " still holds ") + name);
    };
    const fs::path zipnoteScript = dir / "zipnote-rename.txt";
    std::ofstream(zipnoteScript) << "@ " << victim << "\n@=" << renamed << "\n";

    Run run = Measure({self_, "--engine", "add-batch", "normal", src, oursCopy.string(), (dir / "added.lst").string()},
                      "", [&, copy = copying(ours, oursCopy)]() {
                          copy();
                          std::ofstream(dir / "added.lst") << added << "\n";
                      });
    Record(dataset, "add-one", "normal", "ours", run, SizeOr0(oursCopy), true);
    if (run.ok) expectEntry(oursCopy, added, true);
    run = Measure({"zip", "-q", "-X", "-6", zipCopy.string(), added}, src, copying(infoZip, zipCopy));
    Record(dataset, "add-one", "-6", "zip", run, SizeOr0(zipCopy), false);

    run = Measure({self_, "--engine", "delete", oursCopy.string(), victim}, "", copying(ours, oursCopy));
    Record(dataset, "delete", "-", "ours", run, SizeOr0(oursCopy), true);
    if (run.ok) expectEntry(oursCopy, victim, false);
    run = Measure({"zip", "-q", "-d", zipCopy.string(), victim}, "", copying(infoZip, zipCopy));
    Record(dataset, "delete", "-", "zip -d", run, SizeOr0(zipCopy), false);

    run = Measure({self_, "--engine", "rename", oursCopy.string(), victim, renamed}, "", copying(ours, oursCopy));
    Record(dataset, "rename", "-", "ours", run, SizeOr0(oursCopy), true);
    if (run.ok) expectEntry(oursCopy, renamed, true);
    run = Measure({"zipnote", "-w", zipCopy.string()}, "", copying(infoZip, zipCopy), zipnoteScript.string());
    Record(dataset, "rename", "-", "zipnote", run, SizeOr0(zipCopy), false);
    if (run.ok) expectEntry(zipCopy, renamed, true);
    fs::remove(oursCopy);
    fs::remove(zipCopy);
    fs::remove(source / added);
}

// Listing's peak memory beyond listing an archive of one entry, per entry:
// ours less the bytes of the names (the goal counts them apart), beside
// unzip -l's whole figure.
void Bench::BenchListMemory(const std::string& dataset, const fs::path& ours, int count) {
    const fs::path dir = ours.parent_path();
    const fs::path one = dir / "one-entry";
    fs::remove_all(one);
    fs::create_directories(one / "d0000");
    std::ofstream(one / "d0000" / "f000000.txt", std::ios::binary) << "one entry\n";
    const fs::path oneZip = dir / "one.zip";
    fs::remove(oneZip);
    if (!RunChild({self_, "--engine", "create", "normal", one.string(), oneZip.string()}, "", log_).ok)
        CheckFailed("creating " + oneZip.string() + " failed");
    const Run base = Measure({self_, "--engine", "list", oneZip.string()}, "");
    const Run many = Measure({self_, "--engine", "list", ours.string()}, "");
    Record(dataset, "list", "-", "ours", many, 0, true);
    const Run unzipBase = Measure({"unzip", "-l", oneZip.string()}, "");
    const Run unzipMany = Measure({"unzip", "-l", ours.string()}, "");
    Record(dataset, "list", "-", "unzip", unzipMany, 0, false);
    const double nameBytes = std::string("d0000/f000000.txt").size();
    const double oursPerEntry = (many.peakKiB - base.peakKiB) * 1024.0 / count;
    const double unzipPerEntry = (unzipMany.peakKiB - unzipBase.peakKiB) * 1024.0 / count;
    char line[200];
    std::snprintf(line, sizeof line, "%s: ours %.0f bytes an entry beyond its %.0f-byte name (%.0f with it); unzip -l %.0f",
                  dataset.c_str(), oursPerEntry - nameBytes, nameBytes, oursPerEntry, unzipPerEntry);
    listMemory_.push_back(line);
    fs::remove_all(one);
    fs::remove(oneZip);
}

void Bench::PrintTable() const {
    std::printf("\n%-7s %-9s %-9s %-6s %9s %9s %10s %7s | %9s %9s %9s\n", "data", "operation", "level", "tool",
                "wall s", "peak MB", "size MB", "size %", "time p/o", "mem p/o", "size p/o");
    std::printf("%s\n", std::string(118, '-').c_str());
    const Figure* ours = nullptr;
    for (const Figure& f : figures_) {
        if (f.isOurs) ours = &f;
        const uint64_t input = inputBytes_.at(f.dataset);
        char size[16] = "", pct[16] = "", tr[16] = "", mr[16] = "", sr[16] = "";
        if (f.archiveBytes) {
            std::snprintf(size, sizeof size, "%.2f", f.archiveBytes / 1e6);
            std::snprintf(pct, sizeof pct, "%.1f", 100.0 * f.archiveBytes / std::max<uint64_t>(input, 1));
        }
        if (!f.isOurs && ours && ours->run.ok && f.run.ok) {
            std::snprintf(tr, sizeof tr, "%.2f", f.run.seconds / std::max(ours->run.seconds, 1e-6));
            std::snprintf(mr, sizeof mr, "%.2f", double(f.run.peakKiB) / std::max(ours->run.peakKiB, 1L));
            if (f.archiveBytes && ours->archiveBytes)
                std::snprintf(sr, sizeof sr, "%.3f", double(f.archiveBytes) / ours->archiveBytes);
        }
        std::printf("%-7s %-9s %-9s %-6s %9.3f %9.1f %10s %7s | %9s %9s %9s%s\n", f.dataset.c_str(),
                    f.operation.c_str(), f.level.c_str(), f.tool.c_str(), f.run.seconds, f.run.peakKiB / 1024.0,
                    size, pct, tr, mr, sr, f.run.ok ? "" : "  FAILED");
    }
    std::printf("\nInput: ");
    for (const auto& [name, bytes] : inputBytes_) std::printf("%s %.2f MB  ", name.c_str(), bytes / 1e6);
    std::printf("\nRatios (p/o) are the peer's figure divided by ours: above 1 means we are faster, smaller in\n"
                "memory, or write the smaller archive.  Extraction rows all read our own archive.\n"
                "Peer add-each rows add up one process per file (times summed, largest peak).\n");
    std::printf("\nLevel bits (general purpose flag 0x0006) of the first entry written:\n");
    for (const std::string& line : levelBits_) std::printf("  %s\n", line.c_str());
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    std::printf("Peak memory of the harness itself (a floor under every child's figure): %.1f MB\n",
                self.ru_maxrss / 1024.0);
}

// The rows of the speed table: peer time / our time, above 1 when we are
// faster.  A row whose set was not run, or whose run failed, shows "-".
void Bench::PrintHeadlines() const {
    auto ratio = [this](const std::string& dataset, const std::string& op, const std::string& level,
                        const std::string& tool) {
        for (const Figure& f : figures_)
            if (!f.isOurs && f.dataset == dataset && f.operation == op && f.oursLevel == level && f.tool == tool &&
                f.timeRatio > 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%.2f", f.timeRatio);
                return std::string(text);
            }
        return std::string("-");
    };
    struct Row {
        const char* label;
        std::string value;
    };
    const Row rows[] = {
        {"ZIP create, corpus, super fast / normal vs zip -1 / zip -6",
         ratio("corpus", "create", "superfast", "zip") + " / " + ratio("corpus", "create", "normal", "zip")},
        {"ZIP create, 1,000 small files, super fast / normal vs zip -1 / zip -6",
         ratio("small", "create", "superfast", "zip") + " / " + ratio("small", "create", "normal", "zip")},
        {"ZIP create / extract, 10,000 files of 100 bytes vs zip / unzip",
         ratio("tiny", "create", "normal", "zip") + " / " + ratio("tiny", "extract", "normal", "unzip")},
        {"ZIP test of 10,000 entries vs unzip -t", ratio("tiny", "test", "normal", "unzip")},
        {"ZIP extract, corpus (normal) vs unzip", ratio("corpus", "extract", "normal", "unzip")},
        {"ZIP test, corpus (normal) vs unzip -t", ratio("corpus", "test", "normal", "unzip")},
        {"ZIP extract, 1,000 small files (normal) vs unzip", ratio("small", "extract", "normal", "unzip")},
        {"ZIP test, 1,000 small files (normal) vs unzip -t", ratio("small", "test", "normal", "unzip")},
    };
    std::printf("\nSpeed rows, peer time / our time (above 1: we are faster), wall time, fastest of %d:\n",
                repeat_);
    for (const Row& row : rows) std::printf("  %-72s %s\n", row.label, row.value.c_str());
    for (int count : scaleCounts_) {
        if (!Wanted("scale")) break;
        const std::string set = "scale" + std::to_string(count);
        std::printf("  %-72s %s\n", ("ZIP create, " + std::to_string(count) + " files dNNNN/fNNNNNN.txt vs zip -r -6").c_str(),
                    ratio(set, "create", "normal", "zip").c_str());
        std::printf("  %-72s %s / %s / %s\n",
                    ("ZIP add one / delete one / rename one, " + std::to_string(count) + " entries vs zip / zip -d / zipnote -w").c_str(),
                    ratio(set, "add-one", "normal", "zip").c_str(), ratio(set, "delete", "-", "zip -d").c_str(),
                    ratio(set, "rename", "-", "zipnote").c_str());
    }
    if (!wholeProcess_.empty()) {
        std::printf("\nWhole processes, processor time (user + system) pinned to cpu %d, median of %d runs taken in "
                    "turn with the peer's, [lowest-highest]; peer / ours:\n",
                    PinnedCpu(), cpuRuns_);
        for (const auto& [label, value] : wholeProcess_) std::printf("  %-52s %s\n", label.c_str(), value.c_str());
    }
    if (!listMemory_.empty()) std::printf("\nListing memory beyond listing one entry:\n");
    for (const std::string& line : listMemory_) std::printf("  %s\n", line.c_str());
}

int Bench::Main() {
    if (!fs::is_directory(corpus_)) {
        std::cerr << "zip_bench: no corpus folder " << corpus_ << " (run make-corpus.sh into it)\n";
        return 2;
    }
    fs::create_directories(work_);
    log_ = fs::absolute(work_ / "children.log").string();
    fs::remove(log_);
    const fs::path small = work_ / "small-files";
    if (Wanted("small") || Wanted("add")) MakeSmallFiles(small, 1000);
    const fs::path tiny = work_ / "tiny-files";
    if (Wanted("tiny")) MakeTinyFiles(tiny, 10000, 100);

    std::fprintf(stderr, "zip_bench: corpus %s, work %s, log %s\n", corpus_.c_str(), work_.c_str(), log_.c_str());
    if (Wanted("corpus")) BenchDataset("corpus", corpus_);
    if (Wanted("small")) BenchDataset("small", small);
    if (Wanted("tiny")) BenchTiny(tiny);
    if (Wanted("add")) BenchAdding(small);
    if (Wanted("scale"))
        for (int count : scaleCounts_) BenchScale(count);
    PrintTable();
    PrintHeadlines();
    return CheckVerdict(failedChecks_, log_, "unzip -t accepts our archives; our extractions are byte-identical.");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (int result = 0; RunsAsEngine(args, "zip_bench", EngineMain, result)) return result;
    std::optional<fs::path> corpus;
    fs::path work = "build/zip-bench";
    int addCount = 200, repeat = 1, cpuRuns = 7;
    bool with7z = true;
    std::string sets = "corpus,small,tiny,add";
    std::vector<int> scaleCounts = {60000};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--work" && i + 1 < args.size())
            work = args[++i];
        else if (a == "--add" && i + 1 < args.size())
            addCount = std::max(1, std::atoi(args[++i].c_str()));
        else if (a == "--repeat" && i + 1 < args.size())
            repeat = std::max(1, std::atoi(args[++i].c_str()));
        else if (a == "--cpu-runs" && i + 1 < args.size())
            cpuRuns = std::max(1, std::atoi(args[++i].c_str()));
        else if (a == "--no-7z")
            with7z = false;
        else if (a == "--sets" && i + 1 < args.size())
            sets = args[++i];
        else if (a == "--scale" && i + 1 < args.size()) {
            scaleCounts = CountList(args[++i], 65535);
        }
        else if (!corpus && a[0] != '-')
            corpus = a;
        else {
            std::cerr << "usage: zip_bench CORPUS_DIR [--work DIR] [--add N] [--repeat R] [--no-7z] [--sets LIST] [--scale COUNTS] [--cpu-runs N]\n";
            return 2;
        }
    }
    if (!corpus) {
        std::cerr << "usage: zip_bench CORPUS_DIR [--work DIR] [--add N] [--repeat R] [--no-7z] [--sets LIST] [--scale COUNTS] [--cpu-runs N]\n";
        return 2;
    }
    Bench bench(SelfPath(argv[0]), fs::absolute(*corpus), fs::absolute(work), addCount, repeat, with7z, sets,
                scaleCounts, cpuRuns);
    return bench.Main();
}
