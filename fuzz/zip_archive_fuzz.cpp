// The whole road of an archive a user opens: load the directory, list every
// entry, extract every entry to memory and to files, and test every entry,
// as the kit fills the hooks.  Any input may raise the engine's exceptions;
// none may crash, hang, read outside its buffers, yield more data than an
// entry declares, or make, rename or remove anything outside the folder it
// extracts to.  What an archive read from memory yields is held against its
// central directory read without the engine (zip_model.h): an entry the
// engine extracts, to memory or to a file, without a word of failure holds
// the size and CRC-32 (zlib's) its record declares, and no entry whose name
// Windows would write under another name is extracted.
//
// An input is one archive, read from memory, unless it begins with "KQSET":
// then the next byte gives the number of volumes (1 to 4) and every volume
// but the last is preceded by its length in four bytes (little-endian); the
// last takes the rest.  The volumes are written as x.zip, x.z01, x.z02 and
// x.z03, and x.zip is opened as the user would open it, so that a set in
// either naming (the first volume or the last one under the archive's name)
// is read across its volumes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/AbExtPath.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipTyp.h"
#include "name_model.h"
#include "rtl/Classes.h"
#include "write_fence.h"
#include "zip_model.h"

using namespace kq;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& why, int index) {
    std::fprintf(stderr, "==kqzip== %s, entry %d\n", why.c_str(), index);
    kqfuzz::TWriteFence::StandDown();
    std::abort();
}

// Keeps only a count of what was written and its CRC-32, so that a large
// entry costs time but no memory.
class TCountingSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return count;
        written_ += count;
        crc_ = crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(count));
        return count;
    }
    uint32_t Crc() const { return static_cast<uint32_t>(crc_); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == soBeginning) return offset;
        return written_ + offset;
    }
    int64_t Written() const { return written_; }

private:
    int64_t written_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
};

// Entries that declare more than this are listed but not decoded: a sound
// entry of that size would only spend the fuzzer's time.
constexpr int64_t LargestDecodedEntry = 4 << 20;

bool Decodable(const TAbZipItem& item) {
    return static_cast<uint32_t>(item.UncompressedSize()) <= LargestDecodedEntry;
}

// --- the scratch folder ------------------------------------------------------

// root/set holds the volumes, root/out receives the files.  What the archive
// may write is fenced to out (see write_fence.h): a name that reaches
// outside it in any way (climbing any number of levels, absolute, through a
// link) aborts at the call that would make it.
constexpr int MostVolumes = 4;

struct TScratch {
    fs::path root;
    fs::path set;
    fs::path out;

    TScratch() {
        char pattern[] = "/tmp/kqfuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root = pattern;
        set = root / "set";
        out = root / "out";
        fs::create_directories(set);
        fs::create_directories(out);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static fs::path VolumeName(const fs::path& set, int volume) {
        char name[8];
        std::snprintf(name, sizeof name, volume == 0 ? "x.zip" : "x.z%02d", volume);
        return set / name;
    }
    fs::path ArchiveFile() const { return VolumeName(set, 0); }

    void Clear() {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(set)) fs::remove_all(entry.path(), ignored);
        fs::permissions(out, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(out, ignored);
        fs::create_directories(out);
    }
};

TScratch& Scratch() {
    static TScratch scratch;
    return scratch;
}

// --- inputs -------------------------------------------------------------------

constexpr char SetTag[] = "KQSET";
constexpr size_t SetTagLength = sizeof SetTag - 1;

// The volumes of a set input; empty when the input is one archive or its
// lengths run past its end.
std::vector<std::string> SplitSet(const uint8_t* data, size_t size) {
    std::vector<std::string> volumes;
    if (size <= SetTagLength || std::memcmp(data, SetTag, SetTagLength) != 0) return volumes;
    size_t at = SetTagLength;
    const int count = 1 + data[at++] % MostVolumes;
    for (int v = 0; v + 1 < count; ++v) {
        if (size - at < 4) return {};
        const size_t length = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<size_t>(data[at + 3]) << 24;
        at += 4;
        if (length > size - at) return {};
        volumes.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    volumes.emplace_back(reinterpret_cast<const char*>(data + at), size - at);
    return volumes;
}

void WriteVolumes(const std::vector<std::string>& volumes) {
    for (size_t v = 0; v < volumes.size(); ++v) {
        std::ofstream file(TScratch::VolumeName(Scratch().set, static_cast<int>(v)), std::ios::binary);
        file.write(volumes[v].data(), static_cast<std::streamsize>(volumes[v].size()));
        if (!file) std::abort();
    }
}

// --- the road -----------------------------------------------------------------

// The model's entries where they speak for the archive: a plain archive
// the engine lists entry for entry.
using TModel = std::optional<std::vector<kqfuzz::TZipModelEntry>>;

const kqfuzz::TZipModelEntry* ModelOf(const TModel& model, TAbZipArchive& archive, int index) {
    if (!model || static_cast<int>(model->size()) != archive.Count()) return nullptr;
    const kqfuzz::TZipModelEntry& entry = (*model)[static_cast<size_t>(index)];
    const bool folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    return entry.consistent && !folder ? &entry : nullptr;
}

// What an extraction that reported no failure wrote must be the entry.
void CheckData(const kqfuzz::TZipModelEntry* entry, int index, int64_t written, uint32_t crc, const char* where) {
    if (!entry) return;
    if (written != entry->size)
        Fail(std::string(where) + " holds " + std::to_string(written) + " bytes where the directory declares " +
                 std::to_string(entry->size),
             index);
    if (crc != entry->crc) Fail(std::string(where) + " holds other bytes than the directory's CRC-32 says", index);
}

void ExtractEachToMemory(TAbZipArchive& archive, const TModel& model) {
    for (int i = 0; i < archive.Count(); ++i) {
        const TAbZipItem& item = archive.ZipItem(i);
        static_cast<void>(item.StoredName());
        if (!Decodable(item)) continue;
        TCountingSink sink;
        try {
            archive.ExtractItemToStream(i, sink);
        } catch (const kq::Exception&) {
            continue;
        }
        if (sink.Written() > static_cast<uint32_t>(item.UncompressedSize())) std::abort();
        CheckData(ModelOf(model, archive, i), i, sink.Written(), sink.Crc(), "the entry extracted to memory");
    }
}

// Through the archive's own extraction with the options the program uses
// (stored folders created and kept), once below the folder named as the
// base and once with no base, relative to the current folder: every name
// must pass the checks that keep it in its folder, those that are absolute
// too.  The second pass meets the files of the first and overwrites them.
// Which entries failed, by index.
std::vector<bool> ExtractEachToFiles(TAbZipArchive& archive, const std::string& base) {
    archive.SetBaseDirectory(base);
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    std::vector<bool> failed(static_cast<size_t>(archive.Count()), false);
    archive.OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        const int index = archive.ItemTable->IndexOf(item);
        if (index >= 0 && static_cast<size_t>(index) < failed.size()) failed[static_cast<size_t>(index)] = true;
    };
    for (int i = 0; i < archive.Count(); ++i) {
        if (!Decodable(archive.ZipItem(i))) continue;
        try {
            archive.ExtractItemAt(i, std::string());
        } catch (const kq::Exception&) {
            failed[static_cast<size_t>(i)] = true;
        }
    }
    archive.OnProcessItemFailure = nullptr;
    return failed;
}

// The files the first pass left: each entry that did not fail under a
// plain name (ASCII, which every reading of a name takes alike) that no
// other entry's path meets, holds what the directory declares; none whose
// name Windows would change was made.
void CheckFiles(TAbZipArchive& archive, const TModel& model, const std::vector<bool>& failed) {
    if (!model || static_cast<int>(model->size()) != archive.Count()) return;
    std::vector<std::optional<std::string>> paths;
    for (const kqfuzz::TZipModelEntry& entry : *model) {
        const bool ascii = std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return c > 0 && c < 0x7F; });
        paths.push_back(ascii ? kqfuzz::ModelPath(entry.name) : std::nullopt);
    }
    for (int i = 0; i < archive.Count(); ++i) {
        const kqfuzz::TZipModelEntry& entry = (*model)[static_cast<size_t>(i)];
        const std::optional<std::string>& path = paths[static_cast<size_t>(i)];
        if (failed[static_cast<size_t>(i)] || !Decodable(archive.ZipItem(i))) continue;
        const bool ascii = std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return c > 0 && c < 0x7F; });
        if (ascii && kqfuzz::WindowsChangesName(entry.name))
            Fail("an entry Windows would write under another name was extracted: " + entry.name, i);
        const kqfuzz::TZipModelEntry* checked = ModelOf(model, archive, i);
        if (!checked || !path) continue;
        // Alone at its path: no other entry there, below it, or a file on
        // its way (a folder entry on its way is the folder it goes into).
        bool alone = true;
        const std::string own = kqfuzz::Folded(*path);
        for (size_t j = 0; j < paths.size() && alone; ++j) {
            if (j == static_cast<size_t>(i)) continue;
            const std::string& otherName = (*model)[j].name;
            const bool otherFolder = !otherName.empty() && (otherName.back() == '/' || otherName.back() == '\\');
            const std::string other = paths[j] ? kqfuzz::Folded(*paths[j]) : std::string();
            alone = paths[j] && other != own && other.compare(0, own.size() + 1, own + "/") != 0 &&
                    (otherFolder || own.compare(0, other.size() + 1, other + "/") != 0);
        }
        if (!alone) continue;
        std::ifstream file(Scratch().out / *path, std::ios::binary);
        if (!file) Fail("an entry extracted without a failure made no file " + *path, i);
        TCountingSink sink;
        char buffer[16384];
        while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
            sink.Write(buffer, static_cast<int32_t>(file.gcount()));
        CheckData(checked, i, sink.Written(), sink.Crc(), ("the extracted file " + *path).c_str());
    }
}

void ExtractEachToFiles(TAbZipArchive& archive, const TModel& model) {
    const std::string out = Scratch().out.string();
    CheckFiles(archive, model, ExtractEachToFiles(archive, out));
    const kqfuzz::TCurrentFolder current(out);
    ExtractEachToFiles(archive, std::string());
}

void TestEach(TAbZipArchive& archive) {
    for (int i = 0; i < archive.Count(); ++i) {
        if (!Decodable(archive.ZipItem(i))) continue;
        archive.ClearItemMarks();
        archive.ItemTable->ItemAt(i)->Marked = true;
        try {
            archive.TestMarkedItems();
        } catch (const kq::Exception&) {
        }
    }
}

// model: the directory read without the engine, for an archive read from
// memory.
void Walk(TAbZipArchive& archive, const TModel& model) {
    archive.ExtractHook = ExtractZipItemToFile;
    archive.ExtractToStreamHook = ExtractZipItemToStream;
    archive.TestHook = TestZipItem;
    archive.Password = "pw";
    const kqfuzz::TWriteFence fence(Scratch().out.string());
    try {
        archive.Load();
    } catch (const kq::Exception&) {
        return;
    }
    ExtractEachToMemory(archive, model);
    ExtractEachToFiles(archive, model);
    TestEach(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    TScratch& scratch = Scratch();
    const std::vector<std::string> volumes = SplitSet(data, size);
    if (volumes.empty()) {
        auto memory = std::make_unique<TMemoryStream>();
        memory->WriteBuffer(data, static_cast<int32_t>(size));
        memory->SetPosition(0);
        TAbZipArchive archive(std::move(memory), "fuzz.zip", fmOpenRead);
        Walk(archive, kqfuzz::ZipModelEntries(std::string(reinterpret_cast<const char*>(data), size)));
    } else {
        WriteVolumes(volumes);
        try {
            TAbZipArchive archive(scratch.ArchiveFile().string(), fmOpenRead | fmShareDenyWrite);
            Walk(archive, std::nullopt);
        } catch (const kq::Exception&) {
        }
    }
    scratch.Clear();
    return 0;
}
