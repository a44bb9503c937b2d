// Checks the legacy-method seeds that make_legacy_seeds.py writes: every
// shrunk, reduced or imploded entry of each archive given must extract,
// through the archive as the kit sets it up, to exactly the bytes of its
// stored twin "NAME.plain", and must pass the test.  Without a failure
// handler a CRC difference is an exception, so a seed that decodes wrongly
// cannot pass unseen.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>

#include "archive/AbUnzPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/Classes.h"

using namespace kq;

namespace {

std::string Extracted(TAbZipArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// The number of legacy entries that decoded right, or -1 on the first
// that did not.
int CheckArchive(const std::string& path) {
    TAbZipArchive archive(std::filesystem::absolute(path).string(), fmOpenRead | fmShareDenyWrite);
    archive.ExtractToStreamHook = ExtractZipItemToStream;
    archive.TestHook = TestZipItem;
    archive.Password = "pw";
    archive.Load();
    std::map<std::string, int> plain;
    for (int i = 0; i < archive.Count(); ++i) plain[archive.ZipItem(i).StoredName()] = i;
    int checked = 0;
    for (int i = 0; i < archive.Count(); ++i) {
        TAbZipItem& item = archive.ZipItem(i);
        const int method = item.CompressionMethod();
        if (method < 1 || method > 6) continue;
        const auto twin = plain.find(item.StoredName() + ".plain");
        const std::string got = Extracted(archive, i);
        if (twin == plain.end() || got != Extracted(archive, twin->second)) {
            std::fprintf(stderr, "%s: %s (method %d) does not decode to its twin\n", path.c_str(),
                         item.StoredName().c_str(), method);
            return -1;
        }
        archive.ClearItemMarks();
        item.Marked = true;
        archive.TestMarkedItems();
        ++checked;
    }
    return checked;
}

}  // namespace

int main(int argc, char** argv) {
    int passed = 0, failed = 0;
    for (int a = 1; a < argc; ++a) {
        int checked = -1;
        try {
            checked = CheckArchive(argv[a]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[a], e.what());
        }
        if (checked > 0) {
            std::printf("%s: %d legacy entries decode\n", argv[a], checked);
            ++passed;
        } else {
            if (checked == 0) std::fprintf(stderr, "%s: no legacy entry\n", argv[a]);
            ++failed;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
