// The whole road of a tar, gzip or gzipped tar file a user opens, through
// the archive classes over a file: load, list every entry, extract every
// entry to files in a scratch folder with the options the program extracts
// with and test every entry; the same bytes as a tar, as a gzip file and as
// a gzipped tar in the tar view.  Any input may raise the engine's
// exceptions; none may crash, hang, read outside its buffers or make, rename
// or remove anything outside the folder it extracts to (the write fence
// checks every such call as it is made, to the last one the archive makes).
// A tar read without the engine (tar_model.h) that the engine loads must be
// listed entry for entry under the same names, and what its first
// extraction left is held against it: each file holds its entry's bytes (a
// sparse file's laid out by its map), each hard link those of the entry it
// names, files and folders have their entries' times, no file is linked to
// one outside the folder, and no name Windows would change is extracted.  A
// gzip file's entry holds what zlib inflates of its members.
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

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "==kqtar== %s\n", why.c_str());
    kqfuzz::TWriteFence::StandDown();
    std::abort();
}

// Extracts every entry as one run, to its end (where the run's folders get
// their times); which of them failed, by index.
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
    Guarded([&] { archive.FinishExtractions(); });
    archive.OnProcessItemFailure = nullptr;
    return failed;
}

// The engine's entries against the model's: a tar the model cuts cleanly
// and the engine loads is listed entry for entry, each under its name as
// the program shows it (where the model can tell).
void CheckEntries(TAbTarArchive& archive, const std::vector<kqfuzz::TModelEntry>& entries) {
    if (archive.Count() != static_cast<int>(entries.size()))
        Fail("the engine lists " + std::to_string(archive.Count()) + " entries where the tar holds " +
             std::to_string(entries.size()));
    for (int i = 0; i < archive.Count(); ++i) {
        const std::optional<std::string> shown = kqfuzz::ShownName(entries[static_cast<size_t>(i)].name);
        const std::string listed = archive.ItemTable->ItemAt(i)->StoredName();
        if (shown && listed != *shown)
            Fail("entry " + std::to_string(i) + " is listed as \"" + listed + "\" where the tar names it \"" + *shown +
                 "\"");
    }
}

void CheckAgainstModel(TAbTarArchive& archive, const std::optional<std::string>& tar, const std::vector<bool>& failed,
                       const fs::path& out) {
    if (!tar) return;
    const std::optional<std::vector<kqfuzz::TModelEntry>> entries = kqfuzz::ModelEntries(*tar);
    if (!entries) return;
    CheckEntries(archive, *entries);
    const std::optional<kqfuzz::TModelOutcome> outcome = kqfuzz::ModelExtraction(*entries, failed);
    if (!outcome) return;
    const std::string wrong = kqfuzz::CompareWithModel(out, *outcome);
    if (!wrong.empty()) Fail(wrong);
}

// Reads no more than this much of a gzip file's data to compare: a bomb
// would only spend the fuzzer's time.
constexpr size_t LargestComparedData = 4 << 20;

// A gzip file's one entry holds its members' data, as zlib inflates them,
// whenever the engine gives it at all.
void CheckGzipData(TAbTarArchive& archive, const std::string& bytes) {
    const std::optional<std::string> data = kqfuzz::Gunzip(bytes);
    if (!data || data->size() > LargestComparedData || archive.Count() != 1) return;
    TMemoryStream extracted;
    try {
        archive.ExtractItemToStream(0, extracted);
    } catch (const kq::Exception&) {
        return;
    }
    const std::string got(reinterpret_cast<const char*>(extracted.Memory()), static_cast<size_t>(extracted.Size()));
    if (got != *data)
        Fail("the gzip file's entry extracts to " + std::to_string(got.size()) + " bytes other than the " +
             std::to_string(data->size()) + " its members hold");
}

// Extraction with the options the program uses (stored folders created and
// kept), once below the folder named as the base and once with no base,
// relative to the current folder, so that absolute names meet the checks
// too; the second pass overwrites what the first wrote.  Each pass is a run
// of its own, ended (its folders' times set) in its own current folder; the
// archive goes while the fence stands, so that nothing it does last is
// unseen.  tar: the bytes of the tar the archive holds, for the model; gzip:
// those of a gzip file seen as such.
void Exercise(std::unique_ptr<TAbTarArchive> archive, const fs::path& out, const std::optional<std::string>& tar,
              const std::optional<std::string>& gzip) {
    archive->SetBaseDirectory(out.string());
    archive->ExtractOptions = eoCreateDirs | eoRestorePath;
    try {
        archive->Load();
    } catch (const kq::Exception&) {
        return;
    }
    const kqfuzz::TWriteFence fence(out.string());
    for (int i = 0; i < archive->Count(); ++i) {
        TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
        static_cast<void>(item.StoredName());
        static_cast<void>(item.UncompressedSize());
        static_cast<void>(item.LastModFileDate());
    }
    if (gzip) CheckGzipData(*archive, *gzip);
    CheckAgainstModel(*archive, tar, ExtractEach(*archive, out.string()), out);
    {
        const kqfuzz::TCurrentFolder current(out.string());
        ExtractEach(*archive, std::string());
    }
    for (int i = 0; i < archive->Count(); ++i) Guarded([&] { archive->TestItem(i); });
    archive.reset();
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
            Exercise(std::make_unique<TAbTarArchive>(file.string(), mode), out, bytes, std::nullopt);
        } else {
            auto gzip = std::make_unique<TAbGzipArchive>(file.string(), mode);
            const bool tarView = std::string(name) == "fuzz.tgz";
            gzip->IsGzippedTar = tarView;
            gzip->SetTarAutoHandle(tarView);
            Exercise(std::move(gzip), out, tarView ? kqfuzz::Gunzip(bytes) : std::nullopt,
                     tarView ? std::nullopt : std::optional<std::string>(bytes));
        }
        fs::remove(file);
    }
    fs::remove_all(out);
    return 0;
}
