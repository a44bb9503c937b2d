// Codec benchmark: for each file of a corpus folder and each effort level,
// bytes out and MB/s of our Deflate and Inflate beside zlib at levels 1, 6
// and 9 in the same run, and CRC-32 speed beside zlib's crc32.
//   deflate_bench DIR [repeat-seconds]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/AbUtils.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbDfDec.h"
#include "deflate/AbDfEnc.h"
#include "rtl/Classes.h"

using namespace kq;
using Bytes = std::vector<uint8_t>;

namespace {

double g_minSeconds = 0.5;

// Best time of repeated runs, at least g_minSeconds in total.
double BestSeconds(const std::function<void()>& run) {
    double best = 1e30, total = 0;
    int runs = 0;
    while (total < g_minSeconds || runs < 2) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
        ++runs;
    }
    return best;
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// Each codec gets its input and a large enough output buffer before the
// clock starts, so only the codec's own work is timed.
struct OurCodec {
    TMemoryStream input, output;
    explicit OurCodec(const Bytes& in, size_t outCapacity) {
        input.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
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

size_t ZDeflate(const Bytes& in, int level, Bytes& out) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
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

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

}  // namespace

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIR [seconds per figure]\n", argv[0]);
        return 2;
    }
    if (argc > 2) g_minSeconds = std::atof(argv[2]);
    std::vector<std::string> files;
    if (DIR* d = opendir(argv[1])) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(std::string(argv[1]) + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());

    // Our letters beside the zlib level nearest in effort.
    struct Pair {
        char letter;
        int zlibLevel;
    };
    const Pair pairs[] = {{'s', 1}, {'f', 1}, {'n', 6}, {'x', 9}};
    std::printf("%-16s %-5s %11s %11s %7s %9s %9s %7s %9s %9s %7s\n", "file", "level", "ours bytes", "zlib bytes",
                "ratio", "ours def", "zlib def", "speed", "ours inf", "zlib inf", "speed");
    std::printf("%-16s %-5s %11s %11s %7s %9s %9s %7s %9s %9s %7s\n", "", "", "", "", "o/z", "MB/s", "MB/s", "o/z",
                "MB/s", "MB/s", "o/z");
    bool allRight = true;
    for (const std::string& path : files) {
        const Bytes data = ReadFile(path);
        if (data.empty()) continue;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (const Pair& p : pairs) {
            const size_t room = data.size() + data.size() / 8 + 1024;
            OurCodec ourPacker(data, room);
            Bytes zOut(room);
            size_t ourSize = 0, zSize = 0;
            const double od = BestSeconds([&] { ourSize = ourPacker.Deflate(p.letter); });
            const double zd = BestSeconds([&] { zSize = ZDeflate(data, p.zlibLevel, zOut); });
            const Bytes ours = ourPacker.Output(ourSize);
            const Bytes theirs = Prefix(zOut, zSize);
            OurCodec ourUnpacker(ours, data.size() + 16);
            Bytes zBack(data.size() + 16);
            size_t ourBack = 0, zBackSize = 0;
            const double oi = BestSeconds([&] { ourBack = ourUnpacker.Inflate(); });
            const double zi = BestSeconds([&] { zBackSize = ZInflate(theirs.data(), theirs.size(), zBack); });
            // Each inflater also reads the other's stream, as a check.
            OurCodec cross(theirs, data.size() + 16);
            const size_t crossSize = cross.Inflate();
            const size_t zCrossSize = ZInflate(ours.data(), ours.size(), zBack);
            if (ourBack != data.size() || zBackSize != data.size() || cross.Output(crossSize) != data ||
                zCrossSize != data.size() || Prefix(zBack, zCrossSize) != data) {
                std::printf("ROUND TRIP FAILED: %s %c\n", name.c_str(), p.letter);
                allRight = false;
            }
            char level[8];
            std::snprintf(level, sizeof level, "%c/z%d", p.letter, p.zlibLevel);
            std::printf("%-16s %-5s %11zu %11zu %7.3f %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f\n", name.c_str(), level,
                        ours.size(), theirs.size(), double(ours.size()) / double(theirs.size()), MBps(data.size(), od),
                        MBps(data.size(), zd), zd / od, MBps(data.size(), oi), MBps(data.size(), zi), zi / oi);
            std::fflush(stdout);
        }
    }
    Bytes block(64 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    uint32_t a = 0, b = 0;
    const double oc = BestSeconds([&] { a = ~Crc32Update(0xFFFFFFFF, block.data(), block.size()); });
    const double zc = BestSeconds([&] { b = static_cast<uint32_t>(crc32(0, block.data(), static_cast<uInt>(block.size()))); });
    std::printf("\nCRC-32 over 64 MB: ours %.0f MB/s, zlib %.0f MB/s (speed o/z %.2f)%s\n", MBps(block.size(), oc),
                MBps(block.size(), zc), zc / oc, a == b ? "" : "  VALUES DIFFER");
    return allRight && a == b ? 0 : 1;
}
