// The whole road of a tar, gzip or gzipped tar file a user opens, through
// the archive classes over a file: load, list every entry, extract every
// entry to files in a scratch folder with the options the program extracts
// with and test every entry; the same bytes as a tar, as a gzip file and as
// a gzipped tar in the tar view.  Any input may raise the engine's
// exceptions; none may crash, hang, read outside its buffers or make, rename
// or remove anything outside the folder it extracts to (the write fence
// checks every such call as it is made).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "rtl/Classes.h"
#include "rtl/FileSys.h"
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

void ExtractEach(TAbTarArchive& archive, const std::string& base) {
    archive.SetBaseDirectory(base);
    for (int i = 0; i < archive.Count(); ++i) Guarded([&] { archive.ExtractItemAt(i, ""); });
}

// Extraction with the options the program uses (stored folders created and
// kept), once below the folder named as the base and once with no base,
// relative to the current folder, so that absolute names meet the checks
// too; the second pass overwrites what the first wrote.
void Exercise(TAbTarArchive& archive, const fs::path& out) {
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
    ExtractEach(archive, out.string());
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
        if (std::string(name) == "fuzz.tar") {
            TAbTarArchive tar(file.string(), mode);
            Exercise(tar, out);
        } else {
            TAbGzipArchive gzip(file.string(), mode);
            const bool tarView = std::string(name) == "fuzz.tgz";
            gzip.IsGzippedTar = tarView;
            gzip.SetTarAutoHandle(tarView);
            Exercise(gzip, out);
        }
        fs::remove(file);
    }
    fs::remove_all(out);
    return 0;
}
