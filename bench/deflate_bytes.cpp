// The encoder's output is part of its contract: stored archives, peers and
// the golden tests rely on the exact bytes.  This program deflates every file
// of a corpus folder (whole, and cut to a few small prefixes, which take the
// short-input paths) at every effort setting and either records a hash of
// each output or compares the outputs with hashes recorded before, so that a
// change made for speed can show it kept every byte.
//   deflate_bytes record CORPUS-DIR HASH-FILE
//   deflate_bytes check  CORPUS-DIR HASH-FILE   (exit 1 on any difference)
// With --workspace (before the command) every call of the run takes one
// deflate workspace, as a ZIP save does: its outputs must equal those of
// fresh calls, whatever the calls before left in it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "deflate/AbDfBase.h"
#include "deflate/AbDfEnc.h"
#include "rtl/Classes.h"

using namespace kq;
using Bytes = std::vector<uint8_t>;

namespace {

// The settings callers use: the ZIP entry writer applies '0' and then its
// letter; the gzip writer deflates with the constructor's values; the
// block-type options and Deflate64 take paths of their own.
struct Setting {
    const char* name;
    char letter;     // 0: constructor defaults
    int32_t options; // 0: as the letter leaves them
};

const Setting kSettings[] = {
    {"default", 0, 0},   {"0", '0', 0},      {"2", '2', 0},      {"s", 's', 0},
    {"f", 'f', 0},       {"n", 'n', 0},      {"x", 'x', 0},      {"static", 'n', 0x0A},
    {"dynamic", 'n', 0x0C}, {"n64", 'n', 0x1F}, {"x64", 'x', 0x1F},
};

const size_t kPrefixes[] = {0, 1, 2, 3, 100, 2300, 70000, 300000};

uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Run(const uint8_t* data, size_t size, const Setting& s, TAbDeflateWorkspace* workspace) {
    TMemoryStream input, output;
    if (size > 0) input.WriteBuffer(data, static_cast<int32_t>(size));
    input.SetPosition(0);
    TAbDeflateHelper h;
    if (s.letter != 0) {
        h.SetOptionLetter('0');
        h.SetOptionLetter(s.letter);
    }
    if (s.options != 0) h.SetOptions(s.options);
    h.SetWorkspace(workspace);
    const uint32_t crc = Deflate(input, output, &h);
    char line[96];
    std::snprintf(line, sizeof line, "%lld %016llx %08x", static_cast<long long>(output.Size()),
                  static_cast<unsigned long long>(Fnv1a(output.Memory(), static_cast<size_t>(output.Size()))), crc);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<TAbDeflateWorkspace> workspace;
    if (argc > 1 && std::strcmp(argv[1], "--workspace") == 0) {
        workspace = std::make_unique<TAbDeflateWorkspace>();
        --argc;
        ++argv;
    }
    if (argc != 4 || (std::strcmp(argv[1], "record") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s [--workspace] record|check CORPUS-DIR HASH-FILE\n", argv[0]);
        return 2;
    }
    const bool record = std::strcmp(argv[1], "record") == 0;
    std::vector<std::string> files;
    if (DIR* d = opendir(argv[2])) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no files in %s\n", argv[2]);
        return 2;
    }

    std::map<std::string, std::string> expected;
    if (!record) {
        std::ifstream in(argv[3]);
        std::string key, rest;
        while (in >> key && std::getline(in, rest)) expected[key] = rest.substr(rest.find_first_not_of(' '));
        if (expected.empty()) {
            std::fprintf(stderr, "no hashes in %s\n", argv[3]);
            return 2;
        }
    }
    std::ostringstream out;
    int compared = 0, differing = 0;
    for (const std::string& name : files) {
        const Bytes data = ReadFile(std::string(argv[2]) + "/" + name);
        for (const size_t prefix : kPrefixes) {
            const size_t size = prefix == 0 ? data.size() : std::min(prefix, data.size());
            if (prefix != 0 && size == data.size()) continue;
            for (const Setting& s : kSettings) {
                const std::string key = name + ":" + std::to_string(prefix == 0 ? data.size() : size) + ":" + s.name;
                const std::string got = Run(data.data(), size, s, workspace.get());
                out << key << ' ' << got << '\n';
                if (!record) {
                    ++compared;
                    const auto it = expected.find(key);
                    if (it == expected.end() || it->second != got) {
                        ++differing;
                        std::printf("DIFFERS %s: %s, expected %s\n", key.c_str(), got.c_str(),
                                    it == expected.end() ? "(none)" : it->second.c_str());
                    }
                }
                std::fflush(stdout);
            }
        }
    }
    if (record) {
        std::ofstream(argv[3]) << out.str();
        std::printf("recorded %s\n", argv[3]);
        return 0;
    }
    std::printf("%d outputs compared, %d differ\n", compared, differing);
    return differing == 0 && compared == static_cast<int>(expected.size()) ? 0 : 1;
}
