// Stand-in for the self-extractor stub (ours, not the real program).  The
// ZIP Compress job puts it in front of an archive to make a self-extracting
// ".exe"; when that file runs, this program finds the archive appended to
// itself and extracts every entry into the folder the program lies in, with
// the stored folders, through the archive engine (so names that would leave
// the folder are refused, as in any extraction).
//
//     out.exe
//
// It prints one line per entry that failed and a summary.  Exit codes: 0 all
// extracted, 1 an entry failed, 3 no archive appended (the bare stub).
#include <windows.h>

#include <cstdio>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "archive/AbZipTyp.h"
#include "rtl/SysUtils.h"

using namespace kq;

namespace {

std::string OwnPath() {
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, n);
}

// A folder entry ("docs/") makes its folder, if its name stays below base.
void MakeFolderEntry(const std::string& base, std::string name) {
    SlashesToBackslashes(name);
    while (!name.empty() && name.back() == '\\') name.pop_back();
    if (name.empty()) return;
    if (!IsSafeRelativePath(name)) throw EAbUnsafeName(name);
    ForceDirectoryPath(base + name);
}

}  // namespace

int main() {
    const std::string self = OwnPath();
    const std::string folder = ExtractFilePath(self);
    int failed = 0;
    int extracted = 0;
    try {
        TAbZipArchive archive(self, fmOpenRead | fmShareDenyWrite);
        archive.ExtractHook = ExtractZipItemToFile;
        archive.ExtractToStreamHook = ExtractZipItemToStream;
        archive.TestHook = TestZipItem;
        archive.Load();
        if (archive.Count() == 0) {
            std::fprintf(stderr, "pindru: no archive is appended to %s\n", self.c_str());
            return 3;
        }
        archive.SetBaseDirectory(folder);
        archive.ExtractOptions = eoCreateDirs | eoRestorePath;
        archive.OnProcessItemFailure = [&failed](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                                 int32_t code) {
            ++failed;
            std::fprintf(stderr, "pindru: %s not extracted (error %d)\n", item->StoredName().c_str(),
                         static_cast<int>(code));
        };
        for (int i = 0; i < archive.Count(); ++i) {
            const std::string name = archive.ItemTable->ItemAt(i)->StoredName();
            try {
                if (!name.empty() && name.back() == '/') {
                    MakeFolderEntry(folder, name);
                    continue;
                }
            } catch (const std::exception& e) {
                ++failed;
                std::fprintf(stderr, "pindru: %s not extracted (%s)\n", name.c_str(), e.what());
                continue;
            }
            const int before = failed;
            archive.ExtractItemAt(i, std::string());
            if (failed == before) ++extracted;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pindru: %s: %s\n", self.c_str(), e.what());
        return 3;
    }
    std::printf("pindru: %d extracted, %d failed, into %s\n", extracted, failed, folder.c_str());
    return failed == 0 ? 0 : 1;
}
