// The whole road of an archive a user opens: load the directory, list every
// entry, extract every entry to memory and to files, and test every entry,
// as the kit fills the hooks.  Any input may raise the engine's exceptions;
// none may crash, hang, read outside its buffers, yield more data than an
// entry declares, or make, rename or remove anything outside the folder it
// extracts to.
//
// An input is one archive, read from memory, unless it begins with "KQSET":
// then the next byte gives the number of volumes (1 to 4) and every volume
// but the last is preceded by its length in four bytes (little-endian); the
// last takes the rest.  The volumes are written as x.zip, x.z01, x.z02 and
// x.z03, and x.zip is opened as the user would open it, so that a set in
// either naming (the first volume or the last one under the archive's name)
// is read across its volumes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExtPath.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/Classes.h"
#include "write_fence.h"

using namespace kq;
namespace fs = std::filesystem;

namespace {

// Keeps only a count of what was written, so that a large entry costs time
// but no memory.
class TCountingSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override {
        if (count > 0) written_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == soBeginning) return offset;
        return written_ + offset;
    }
    int64_t Written() const { return written_; }

private:
    int64_t written_ = 0;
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

void ExtractEachToMemory(TAbZipArchive& archive) {
    for (int i = 0; i < archive.Count(); ++i) {
        const TAbZipItem& item = archive.ZipItem(i);
        static_cast<void>(item.StoredName());
        if (!Decodable(item)) continue;
        TCountingSink sink;
        try {
            archive.ExtractItemToStream(i, sink);
        } catch (const kq::Exception&) {
        }
        if (sink.Written() > static_cast<uint32_t>(item.UncompressedSize())) std::abort();
    }
}

// Through the archive's own extraction with the options the program uses
// (stored folders created and kept), once below the folder named as the
// base and once with no base, relative to the current folder: every name
// must pass the checks that keep it in its folder, those that are absolute
// too.  The second pass meets the files of the first and overwrites them.
void ExtractEachToFiles(TAbZipArchive& archive, const std::string& base) {
    archive.SetBaseDirectory(base);
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    for (int i = 0; i < archive.Count(); ++i) {
        if (!Decodable(archive.ZipItem(i))) continue;
        try {
            archive.ExtractItemAt(i, std::string());
        } catch (const kq::Exception&) {
        }
    }
}

void ExtractEachToFiles(TAbZipArchive& archive) {
    const std::string out = Scratch().out.string();
    ExtractEachToFiles(archive, out);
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

void Walk(TAbZipArchive& archive) {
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
    ExtractEachToMemory(archive);
    ExtractEachToFiles(archive);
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
        Walk(archive);
    } else {
        WriteVolumes(volumes);
        try {
            TAbZipArchive archive(scratch.ArchiveFile().string(), fmOpenRead | fmShareDenyWrite);
            Walk(archive);
        } catch (const kq::Exception&) {
        }
    }
    scratch.Clear();
    return 0;
}
