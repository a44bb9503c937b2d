// Codec benchmark: our Deflate, Inflate and CRC-32 beside zlib and libdeflate
// in one run, over a corpus folder.  Each figure is the median of several
// runs; ratios are peer time / our time, so above 1 means we are faster.
// Run it pinned to one core (taskset -c N) on a machine as quiet as it gets;
// times are the thread's processor time, which a loaded machine disturbs
// less than the wall clock.
//   deflate_bench DIR [runs] [--inflate]   (runs per figure, default 5)
// With --inflate only the inflate and CRC-32 rows are timed (the streams
// are still made by our deflater, once, untimed).
//
// Printed: per file and effort level, bytes and MB/s of both deflaters and
// of the three inflaters (all three read our stream), then the summary rows:
// deflate per level over the whole corpus, inflate, inflate of stored data
// against memcpy, CRC-32 on 16 MB and on 100-byte buffers, and the peak heap
// of one deflate call (ours counted through operator new, zlib's through its
// allocation hooks).
//
// Deflate at equal compression: zlib is timed at every level 1 to 9 on each
// file; each of our levels is set against the fastest zlib level whose output
// is no larger than ours (a '*' after the zlib level marks a file on which no
// zlib level is that small: zlib -9 stands in, the smallest it makes).  The
// summary gives per level the geometric mean of these ratios over the files.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "rtl/AbCrc32.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbDfDec.h"
#include "deflate/AbDfEnc.h"
#include "rtl/Classes.h"

// ---------------------------------------------------------------------------
// Heap accounting: live bytes and their peak, through every operator new.

namespace {
size_t g_live = 0, g_peak = 0;
}

void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    g_live += n;
    g_peak = std::max(g_peak, g_live);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - 16;
    g_live -= *reinterpret_cast<size_t*>(base);
    std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

using namespace kq;
using Bytes = std::vector<uint8_t>;

namespace {

int g_runs = 5;

// The thread's processor time (user and system, page faults included): on
// a shared machine it leaves out the time the thread waited for the core.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Median processor time of g_runs runs.
double MedianSeconds(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < g_runs; ++i) {
        const double t0 = ThreadSeconds();
        run();
        times.push_back(ThreadSeconds() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// Our codec over memory streams made before the clock starts, so only the
// codec's own work is timed.
struct OurCodec {
    TMemoryStream input, output;
    OurCodec(const uint8_t* in, size_t size, size_t outCapacity) {
        if (size > 0) input.WriteBuffer(in, static_cast<int32_t>(size));
        output.SetSize(static_cast<int64_t>(outCapacity));
    }
    size_t Deflate(char letter) {
        input.SetPosition(0);
        output.SetPosition(0);
        TAbDeflateHelper h;
        h.SetOptionLetter('0');  // as the ZIP entry writer does
        h.SetOptionLetter(letter);
        kq::Deflate(input, output, &h);
        return static_cast<size_t>(output.Position());
    }
    size_t Inflate() {
        input.SetPosition(0);
        output.SetPosition(0);
        kq::Inflate(input, output, nullptr);
        return static_cast<size_t>(output.Position());
    }
    Bytes Output(size_t size) const { return Bytes(output.Memory(), output.Memory() + size); }
};

size_t g_zlibLive = 0, g_zlibPeak = 0;
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    const size_t n = size_t(items) * size;
    auto* p = static_cast<size_t*>(std::malloc(n + 16));
    *p = n;
    g_zlibLive += n;
    g_zlibPeak = std::max(g_zlibPeak, g_zlibLive);
    return reinterpret_cast<char*>(p) + 16;
}
void ZFree(voidpf, voidpf p) {
    char* base = static_cast<char*>(p) - 16;
    g_zlibLive -= *reinterpret_cast<size_t*>(base);
    std::free(base);
}

size_t ZDeflate(const uint8_t* in, size_t size, int level, Bytes& out) {
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    return z.total_out;
}

size_t ZInflate(const uint8_t* in, size_t size, Bytes& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return z.total_out;
}

size_t LdInflate(libdeflate_decompressor* d, const Bytes& in, Bytes& out) {
    size_t n = 0;
    libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), &n);
    return n;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// zlib at each of its levels 1 to 9 on one file: output size and median time.
struct ZlibLevels {
    size_t size[10] = {};
    double seconds[10] = {};

    // The fastest level whose output is no larger than ourSize, or 9 (and
    // reached false) when none is.
    int FastestNoLarger(size_t ourSize, bool& reached) const {
        int chosen = 0;
        for (int level = 1; level <= 9; ++level)
            if (size[level] <= ourSize && (chosen == 0 || seconds[level] < seconds[chosen])) chosen = level;
        reached = chosen != 0;
        return reached ? chosen : 9;
    }
};

// Times every level; untimed (the inflate-only run), only sizes the levels
// listed, which the rows print.
ZlibLevels MeasureZlibLevels(const Bytes& data, Bytes& out, bool timed, const std::vector<int>& untimedLevels) {
    ZlibLevels z;
    if (!timed) {
        for (const int level : untimedLevels) z.size[level] = ZDeflate(data.data(), data.size(), level, out);
        return z;
    }
    for (int level = 1; level <= 9; ++level)
        z.seconds[level] = MedianSeconds([&] { z.size[level] = ZDeflate(data.data(), data.size(), level, out); });
    return z;
}

// One row of the equal-compression table.
struct EqualRow {
    std::string file;
    char letter;
    size_t ourSize, zlibSize;
    int zlibLevel;
    bool reached;
    double ratio;  // zlib time / our time
};

double GeometricMean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double logSum = 0;
    for (const double v : values) logSum += std::log(v);
    return std::exp(logSum / double(values.size()));
}

struct Totals {
    double ours = 0, peer = 0, peer2 = 0;
    double Ratio() const { return ours > 0 ? peer / ours : 0; }
    double Ratio2() const { return ours > 0 ? peer2 / ours : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIR [runs] [--inflate]\n", argv[0]);
        return 2;
    }
    if (argc > 2) g_runs = std::max(1, std::atoi(argv[2]));
    const bool inflateOnly = argc > 3 && std::strcmp(argv[3], "--inflate") == 0;
    std::vector<std::string> files;
    if (DIR* d = opendir(argv[1])) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(std::string(argv[1]) + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();

    // Our letters beside the zlib level nearest in effort.
    struct Pair {
        char letter;
        int zlibLevel;
        const char* name;
    };
    const Pair pairs[] = {{'s', 1, "super fast"}, {'f', 1, "fast"}, {'n', 6, "normal"}, {'x', 9, "maximum"}};
    Totals deflateTotals[4];
    std::vector<EqualRow> equalRows[4];  // per level of ours, one per file
    Totals inflateTotals;  // peer: zlib, peer2: libdeflate
    std::printf("%d runs per figure, medians; speed ratios are peer time / our time\n\n", g_runs);
    std::printf("%-16s %-5s %10s %10s %6s %8s %8s %6s %8s %8s %8s %6s %6s\n", "file", "level", "ours", "zlib",
                "size", "def", "zlib", "speed", "inf", "zlib", "libdefl", "vs z", "vs ld");
    bool allRight = true;
    for (const std::string& path : files) {
        const Bytes data = ReadFile(path);
        if (data.empty()) continue;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const size_t room = data.size() + data.size() / 8 + 1024;
        Bytes zOut(room);
        std::vector<int> pairedLevels;
        for (const Pair& p : pairs) pairedLevels.push_back(p.zlibLevel);
        const ZlibLevels zlib = MeasureZlibLevels(data, zOut, !inflateOnly, pairedLevels);
        for (size_t k = 0; k < 4; ++k) {
            const Pair& p = pairs[k];
            OurCodec packer(data.data(), data.size(), room);
            size_t ourSize = 0;
            double od = 0;
            if (inflateOnly)
                ourSize = packer.Deflate(p.letter);
            else
                od = MedianSeconds([&] { ourSize = packer.Deflate(p.letter); });
            const size_t zSize = zlib.size[p.zlibLevel];
            const double zd = zlib.seconds[p.zlibLevel];
            if (!inflateOnly) {
                EqualRow row{name, p.letter, ourSize, 0, 0, false, 0};
                row.zlibLevel = zlib.FastestNoLarger(ourSize, row.reached);
                row.zlibSize = zlib.size[row.zlibLevel];
                row.ratio = zlib.seconds[row.zlibLevel] / od;
                equalRows[k].push_back(row);
            }
            const Bytes ours = packer.Output(ourSize);
            OurCodec unpacker(ours.data(), ours.size(), data.size() + 16);
            Bytes back(data.size() + 16);
            size_t ourBack = 0, zBack = 0, ldBack = 0;
            const double oi = MedianSeconds([&] { ourBack = unpacker.Inflate(); });
            const double zi = MedianSeconds([&] { zBack = ZInflate(ours.data(), ours.size(), back); });
            const double li = MedianSeconds([&] { ldBack = LdInflate(ld, ours, back); });
            if (ourBack != data.size() || zBack != data.size() || ldBack != data.size() ||
                unpacker.Output(ourBack) != data || !std::equal(data.begin(), data.end(), back.begin())) {
                std::printf("ROUND TRIP FAILED: %s %c\n", name.c_str(), p.letter);
                allRight = false;
            }
            deflateTotals[k].ours += od;
            deflateTotals[k].peer += zd;
            inflateTotals.ours += oi;
            inflateTotals.peer += zi;
            inflateTotals.peer2 += li;
            char level[8];
            std::snprintf(level, sizeof level, "%c/z%d", p.letter, p.zlibLevel);
            std::printf("%-16s %-5s %10zu %10zu %6.3f %8.1f %8.1f %6.2f %8.1f %8.1f %8.1f %6.2f %6.2f\n",
                        name.c_str(), level, ours.size(), zSize, double(ours.size()) / double(zSize),
                        MBps(data.size(), od), MBps(data.size(), zd), zd / od, MBps(data.size(), oi),
                        MBps(data.size(), zi), MBps(data.size(), li), zi / oi, li / oi);
            std::fflush(stdout);
        }
    }

    // Stored data: inflating a stored stream is a copy plus the CRC-32.
    Bytes block(16 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    OurCodec storer(block.data(), block.size(), block.size() + block.size() / 100 + 64);
    const size_t storedSize = storer.Deflate('0');
    OurCodec storedInflater(storer.output.Memory(), storedSize, block.size() + 16);
    Bytes copy(block.size());
    const double si = MedianSeconds([&] { storedInflater.Inflate(); });
    const double mc = MedianSeconds([&] {
        std::memcpy(copy.data(), block.data(), block.size());
        asm volatile("" ::"r"(copy.data()) : "memory");
    });
    if (storedInflater.Output(block.size()) != block) {
        std::printf("STORED ROUND TRIP FAILED\n");
        allRight = false;
    }

    // CRC-32 on one 16 MB buffer and on 100-byte buffers.
    uint32_t a = 0, b = 0, a100 = 0, b100 = 0;
    const double oc = MedianSeconds([&] { a = ~Crc32Update(0xFFFFFFFF, block.data(), block.size()); });
    const double lc = MedianSeconds([&] { b = libdeflate_crc32(0, block.data(), block.size()); });
    const double oc100 = MedianSeconds([&] {
        uint32_t x = 0;
        for (size_t at = 0; at + 100 <= block.size(); at += 100) x ^= ~Crc32Update(0xFFFFFFFF, &block[at], 100);
        a100 = x;
    });
    const double lc100 = MedianSeconds([&] {
        uint32_t x = 0;
        for (size_t at = 0; at + 100 <= block.size(); at += 100) x ^= libdeflate_crc32(0, &block[at], 100);
        b100 = x;
    });
    if (a != b || a100 != b100) {
        std::printf("CRC-32 VALUES DIFFER\n");
        allRight = false;
    }

    if (!inflateOnly) {
        std::printf("\ndeflate at equal compression: the fastest zlib level no larger than ours "
                    "(*: none is, zlib -9)\n");
        std::printf("%-16s %-5s %10s %6s %10s %6s\n", "file", "level", "ours", "zlib", "size", "speed");
        for (const auto& rows : equalRows)
            for (const EqualRow& r : rows)
                std::printf("%-16s %-5c %10zu %5d%c %10zu %6.2f\n", r.file.c_str(), r.letter, r.ourSize,
                            r.zlibLevel, r.reached ? ' ' : '*', r.zlibSize, r.ratio);
    }

    // Peak heap of one deflate call, on a small file and on the whole of a
    // large one, ours at each level against zlib at the paired level.
    std::printf("\npeak heap per deflate call (KB), ours / zlib:\n");
    double heapWorst = 0, zlibHeapWorst = 0;
    if (!inflateOnly) {
        const Bytes sample = files.empty() ? Bytes(100000, 'a') : ReadFile(files.back());
        for (const size_t size : {size_t(2300), sample.size()}) {
            const size_t n = std::min(size, sample.size());
            std::printf("  %9zu bytes:", n);
            for (const Pair& p : pairs) {
                OurCodec packer(sample.data(), n, n + n / 8 + 1024);
                const size_t before = g_live;
                g_peak = g_live;
                packer.Deflate(p.letter);
                const double ours = double(g_peak - before) / 1024;
                Bytes zOut(n + n / 8 + 1024);
                g_zlibPeak = g_zlibLive = 0;
                ZDeflate(sample.data(), n, p.zlibLevel, zOut);
                const double theirs = double(g_zlibPeak) / 1024;
                heapWorst = std::max(heapWorst, ours);
                zlibHeapWorst = std::max(zlibHeapWorst, theirs);
                std::printf("  %c %.0f / %.0f", p.letter, ours, theirs);
            }
            std::printf("\n");
        }
    }

    std::printf("\nsummary (ratio = peer time / our time; above 1: we are faster)\n");
    for (size_t k = 0; k < 4 && !inflateOnly; ++k)
        std::printf("  deflate %-10s vs zlib -%d          %5.2f\n", pairs[k].name, pairs[k].zlibLevel,
                    deflateTotals[k].Ratio());
    for (size_t k = 0; k < 4 && !inflateOnly; ++k) {
        std::vector<double> ratios;
        for (const EqualRow& r : equalRows[k]) ratios.push_back(r.ratio);
        std::printf("  deflate %-10s at equal compression  %5.2f  (geometric mean over the files)\n",
                    pairs[k].name, GeometricMean(ratios));
    }
    std::printf("  inflate vs zlib / vs libdeflate        %5.2f / %.2f\n", inflateTotals.Ratio(),
                inflateTotals.Ratio2());
    std::printf("  inflate of stored data vs memcpy       %5.2f\n", mc / si);
    std::printf("  CRC-32 vs libdeflate, 16 MB / 100 B    %5.2f / %.2f  (ours %.0f / %.0f MB/s)\n", lc / oc,
                lc100 / oc100, MBps(block.size(), oc), MBps(block.size(), oc100));
    if (!inflateOnly)
        std::printf("  deflate heap per call, worst           %.0f KB (zlib %.0f KB)\n", heapWorst, zlibHeapWorst);
    libdeflate_free_decompressor(ld);
    return allRight ? 0 : 1;
}
