// The road of a change a user makes to an archive through the kit: open a
// ZIP, tar, gzip or gzipped tar file, delete or rename one entry, save, open
// the file again and test and extract every entry.  Any input may raise the
// engine's exceptions; none may crash, hang, leak, read outside its buffers
// or write outside the scratch folder, and a save that returns must leave an
// archive that opens again with the change made and every other entry as
// it was: an entry that extracted before extracts to the same bytes after,
// an entry that passed its test passes it again.  A save that fails must
// leave an archive that still opens.
//
// An input is an archive, opened under the extension its content suggests,
// unless it begins with "KQOP": then come a byte of choices (bits 0-1 the
// extension: .ZIP, .TAR, .GZ, .TGZ; bit 2 rename instead of delete; bit 3
// the gzipped tar seen as its tar; bit 4 each change saved at once), a byte
// that picks the entry, a byte with the length of the new name, the new
// name, and then the archive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/AbGzTyp.h"
#include "archive/AbZipKit.h"
#include "archive/AbZipTyp.h"
#include "rtl/Classes.h"
#include "write_fence.h"

using namespace kq;
namespace fs = std::filesystem;

namespace {

// --- the scratch folder ------------------------------------------------------

// Everything the engine writes goes here: the archive, the files a save
// writes beside it, the paged streams' swap files (TMPDIR points here too).
struct TScratch {
    fs::path root;

    TScratch() {
        char pattern[] = "/tmp/kqsave-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root = pattern;
        setenv("TMPDIR", root.c_str(), 1);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void Clear() const {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path(), ignored);
    }
};

const TScratch& Scratch() {
    static const TScratch scratch;
    return scratch;
}

[[noreturn]] void Fail(const char* what, int index = -1) {
    if (index >= 0) std::fprintf(stderr, "==kqsave== %s, entry %d\n", what, index);
    else std::fprintf(stderr, "==kqsave== %s\n", what);
    kqfuzz::TWriteFence::StandDown();
    std::abort();
}

// --- the input -------------------------------------------------------------------

enum TKind { kZip, kTar, kGzip, kGzippedTar };
const char* const Extensions[] = {".ZIP", ".TAR", ".GZ", ".TGZ"};

struct TChange {
    TKind kind = kZip;
    bool rename = false;
    bool tarView = true;
    bool autoSave = false;
    int pick = 0;
    std::string newName = "renamed.txt";
    const uint8_t* archive = nullptr;
    size_t size = 0;
};

TKind KindByContent(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
        TMemoryStream stream;
        stream.WriteBuffer(data, static_cast<int32_t>(size));
        stream.SetPosition(0);
        try {
            return IsGzipStream(stream) == akGzippedTar ? kGzippedTar : kGzip;
        } catch (const kq::Exception&) {
            return kGzip;
        }
    }
    if (size >= 262 && std::memcmp(data + 257, "ustar", 5) == 0) return kTar;
    return kZip;
}

TChange ReadChange(const uint8_t* data, size_t size) {
    TChange change;
    constexpr char Tag[] = "KQOP";
    constexpr size_t TagLength = sizeof Tag - 1;
    if (size >= TagLength + 3 && std::memcmp(data, Tag, TagLength) == 0) {
        const uint8_t choices = data[TagLength];
        const size_t nameLength = data[TagLength + 2];
        const size_t header = TagLength + 3 + nameLength;
        if (header <= size) {
            change.kind = static_cast<TKind>(choices & 3);
            change.rename = (choices & 4) != 0;
            change.tarView = (choices & 8) != 0;
            change.autoSave = (choices & 16) != 0;
            change.pick = data[TagLength + 1];
            // A name as a text box gives it: it ends at a zero byte.
            const char* name = reinterpret_cast<const char*>(data + TagLength + 3);
            change.newName.assign(name, strnlen(name, nameLength));
            change.archive = data + header;
            change.size = size - header;
            return change;
        }
    }
    change.kind = KindByContent(data, size);
    change.rename = size % 2 != 0;
    change.pick = static_cast<int>(size / 2);
    change.archive = data;
    change.size = size;
    return change;
}

// --- what an archive holds ---------------------------------------------------------

uint64_t Digest(TMemoryStream& stream) {
    uint64_t hash = 1469598103934665603ull;
    const uint8_t* bytes = static_cast<const uint8_t*>(stream.Memory());
    for (int64_t i = 0; i < stream.Size(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash ^ static_cast<uint64_t>(stream.Size());
}

struct TEntryState {
    std::string name;
    bool extracts = false;
    uint64_t digest = 0;
    bool passesTest = false;
};

std::vector<TEntryState> Survey(TAbZipKit& kit) {
    TAbArchive& archive = *kit.CurrentArchive();
    std::vector<TEntryState> entries(static_cast<size_t>(archive.Count()));
    for (int i = 0; i < archive.Count(); ++i) {
        TEntryState& entry = entries[static_cast<size_t>(i)];
        entry.name = archive.ItemTable->ItemAt(i)->StoredName();
        try {
            TMemoryStream out;
            archive.ExtractItemToStream(i, out);
            entry.extracts = true;
            entry.digest = Digest(out);
        } catch (const kq::Exception&) {
        }
        try {
            kit.ClearItemMarks();
            archive.ItemTable->ItemAt(i)->Marked = true;
            kit.TestMarkedItems();
            entry.passesTest = true;
        } catch (const kq::Exception&) {
        }
    }
    return entries;
}

// Every entry that was sound before is sound after, with the same data.
void CheckKept(const std::vector<TEntryState>& before, const std::vector<TEntryState>& after) {
    if (before.size() != after.size()) Fail("the reloaded archive has another number of entries");
    for (size_t i = 0; i < before.size(); ++i) {
        const int index = static_cast<int>(i);
        if (before[i].extracts && (!after[i].extracts || before[i].digest != after[i].digest))
            Fail("an entry extracts differently after the save", index);
        if (before[i].passesTest && !after[i].passesTest) Fail("an entry fails its test after the save", index);
    }
}

// --- the road ----------------------------------------------------------------------

void Open(TAbZipKit& kit, const std::string& path, bool tarView) {
    kit.SetTempDirectory(Scratch().root.string());
    kit.SetTarAutoHandle(tarView);
    kit.SetPassword("pw");
    kit.SetFileName(path);
}

bool Reopens(const std::string& path, const TChange& change, std::vector<TEntryState>& entries,
             TAbArchiveKind& kind) {
    TAbZipKit kit;
    try {
        Open(kit, path, change.tarView);
    } catch (const kq::Exception&) {
        return false;
    }
    if (!kit.CurrentArchive()) return false;
    kind = kit.ArchiveKind();
    entries = Survey(kit);
    return true;
}

// Makes the change and saves; the result is what the entries should look
// like when the archive is opened again.
std::vector<TEntryState> ChangeAndSave(TAbZipKit& kit, const TChange& change, std::vector<TEntryState> entries) {
    const int count = kit.CurrentArchive()->Count();
    const int index = count > 0 ? change.pick % count : -1;
    if (index >= 0 && change.rename) {
        kit.MoveItem(kit.CurrentArchive()->ItemTable->ItemAt(index), change.newName);
    } else if (index >= 0) {
        kit.ClearItemMarks();
        kit.CurrentArchive()->ItemTable->ItemAt(index)->Marked = true;
        kit.DeleteMarkedItems();
    }
    kit.Save();
    // A refused change (a duplicate name, say) leaves the entries as they
    // were; the names are those the archive gives its entries now.
    TAbArchive& archive = *kit.CurrentArchive();
    if (index >= 0 && !change.rename && archive.Count() == count - 1) entries.erase(entries.begin() + index);
    if (static_cast<int>(entries.size()) != archive.Count()) Fail("a save left another number of entries");
    for (int i = 0; i < archive.Count(); ++i)
        entries[static_cast<size_t>(i)].name = archive.ItemTable->ItemAt(i)->StoredName();
    return entries;
}

void Exercise(const TChange& change) {
    const std::string path = (Scratch().root / (std::string("fuzz") + Extensions[change.kind])).string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(change.archive), static_cast<std::streamsize>(change.size));
        if (!file) std::abort();
    }
    const kqfuzz::TWriteFence fence(Scratch().root.string());
    std::vector<TEntryState> original;
    TAbArchiveKind kind = akUnknown;
    if (!Reopens(path, change, original, kind)) return;

    std::vector<TEntryState> expected = original;
    bool saved = false;
    {
        TAbZipKit kit;
        Open(kit, path, change.tarView);
        kit.SetAutoSave(change.autoSave);
        try {
            expected = ChangeAndSave(kit, change, original);
            saved = true;
        } catch (const kq::Exception&) {
        }
        try {
            kit.SetFileName("");
        } catch (const kq::Exception&) {
            saved = false;
        }
    }
    std::vector<TEntryState> after;
    TAbArchiveKind kindAfter = akUnknown;
    if (!Reopens(path, change, after, kindAfter))
        Fail(saved ? "a saved archive does not open again" : "a failed save spoilt the archive");
    // A save that failed part of the way may have written the change or not.
    if (!saved) return;
    // Left without entries, a gzip file and a gzipped tar look alike to the
    // probe (a tar of one end block, or nothing at all): either may come back
    // as the other.
    const bool gzipKinds = (kind == akGzip || kind == akGzippedTar) && (kindAfter == akGzip || kindAfter == akGzippedTar);
    if (gzipKinds && expected.empty()) return;
    if (kindAfter != kind) Fail("the saved archive opens as another kind");
    CheckKept(expected, after);
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i].name != expected[i].name) Fail("an entry has another name after the save", static_cast<int>(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inflated data grows a thousand times at most: small inputs keep every
    // run fast.
    if (size > 1 << 14) return 0;
    Exercise(ReadChange(data, size));
    Scratch().Clear();
    return 0;
}
