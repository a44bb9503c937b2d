// The whole road of a tar, gzip or gzipped tar file a user opens, through
// the archive classes over a file: load, list every entry, extract every
// entry to files in a scratch folder with the options the program extracts
// with and test every entry; the same bytes as a tar, as a gzip file and as
// a gzipped tar in the tar view.  Any input may raise the engine's
// exceptions; none may crash, hang, read outside its buffers or make, rename
// or remove anything outside the folder it extracts to (the write fence
// checks every such call as it is made).  What a tar's first extraction
// left is held against the archive read without the engine (tar_model.h):
// each file holds its entry's bytes, each hard link those of the entry it
// names, and no file is linked to one outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbExtPath.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "gunzip.h"
#include "rtl/Classes.h"
#include "rtl/FileSys.h"
#include "tar_model.h"
#include "write_fence.h"

using namespace kq;
namespace fs = std::filesystem;

namespace {

// One folder per fuzzing process, removed when it ends: the archive file
// beside the folder that the entries are extracted to.
class TScratchFolder {
public:
    TScratchFolder() : path_(CreateTempFile(GetTempDir(), "kqf")) {
        fs::remove(path_);
        fs::create_directories(path_);
    }
    ~TScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& ScratchFolder() {
    static const TScratchFolder folder;
    return folder.Path();
}

template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (const kq::Exception&) {
    }
}

// Extracts every entry; which of them failed, by index.
std::vector<bool> ExtractEach(TAbTarArchive& archive, const std::string& base) {
    archive.SetBaseDirectory(base);
    std::vector<bool> failed(static_cast<size_t>(archive.Count()), false);
    archive.OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        const int index = archive.ItemTable->IndexOf(item);
        if (index >= 0 && static_cast<size_t>(index) < failed.size()) failed[static_cast<size_t>(index)] = true;
    };
    for (int i = 0; i < archive.Count(); ++i) {
        bool ended = false;
        Guarded([&] {
            archive.ExtractItemAt(i, "");
            ended = true;
        });
        if (!ended) failed[static_cast<size_t>(i)] = true;
    }
    archive.OnProcessItemFailure = nullptr;
    return failed;
}

// The engine's entries against the model's: the same names in the same
// order, or the model does not speak for this archive.
bool SameEntries(TAbTarArchive& archive, const std::vector<kqfuzz::TModelEntry>& entries) {
    if (archive.Count() != static_cast<int>(entries.size())) return false;
    for (int i = 0; i < archive.Count(); ++i)
        if (archive.ItemTable->ItemAt(i)->StoredName() != entries[static_cast<size_t>(i)].name) return false;
    return true;
}

void CheckAgainstModel(TAbTarArchive& archive, const std::optional<std::string>& tar, const std::vector<bool>& failed,
                       const fs::path& out) {
    if (!tar) return;
    const std::optional<std::vector<kqfuzz::TModelEntry>> entries = kqfuzz::ModelEntries(*tar);
    if (!entries || !SameEntries(archive, *entries)) return;
    const std::optional<kqfuzz::TModelOutcome> outcome = kqfuzz::ModelExtraction(*entries, failed);
    if (!outcome) return;
    const std::string wrong = kqfuzz::CompareWithModel(out, *outcome);
    if (wrong.empty()) return;
    std::fprintf(stderr, "==kqtar== %s\n", wrong.c_str());
    kqfuzz::TWriteFence::StandDown();
    std::abort();
}

// Extraction with the options the program uses (stored folders created and
// kept), once below the folder named as the base and once with no base,
// relative to the current folder, so that absolute names meet the checks
// too; the second pass overwrites what the first wrote.  tar: the bytes of
// the tar the archive holds, for the model.
void Exercise(TAbTarArchive& archive, const fs::path& out, const std::optional<std::string>& tar) {
    archive.SetBaseDirectory(out.string());
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    try {
        archive.Load();
    } catch (const kq::Exception&) {
        return;
    }
    const kqfuzz::TWriteFence fence(out.string());
    for (int i = 0; i < archive.Count(); ++i) {
        TAbArchiveItem& item = *archive.ItemTable->ItemAt(i);
        static_cast<void>(item.StoredName());
        static_cast<void>(item.UncompressedSize());
        static_cast<void>(item.LastModFileDate());
    }
    CheckAgainstModel(archive, tar, ExtractEach(archive, out.string()), out);
    {
        const kqfuzz::TCurrentFolder current(out.string());
        ExtractEach(archive, std::string());
    }
    for (int i = 0; i < archive.Count(); ++i) Guarded([&] { archive.TestItem(i); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const fs::path& scratch = ScratchFolder();
    const fs::path out = scratch / "out";
    for (const char* name : {"fuzz.tar", "fuzz.gz", "fuzz.tgz"}) {
        const fs::path file = scratch / name;
        {
            std::ofstream writer(file, std::ios::binary | std::ios::trunc);
            writer.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
        fs::remove_all(out);
        fs::create_directories(out);
        const uint16_t mode = fmOpenReadWrite | fmShareDenyNone;
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        if (std::string(name) == "fuzz.tar") {
            TAbTarArchive tar(file.string(), mode);
            Exercise(tar, out, bytes);
        } else {
            TAbGzipArchive gzip(file.string(), mode);
            const bool tarView = std::string(name) == "fuzz.tgz";
            gzip.IsGzippedTar = tarView;
            gzip.SetTarAutoHandle(tarView);
            Exercise(gzip, out, tarView ? kqfuzz::Gunzip(bytes) : std::nullopt);
        }
        fs::remove(file);
    }
    fs::remove_all(out);
    return 0;
}
