// The road of a change a user makes to an archive through the kit: open a
// ZIP, tar, gzip or gzipped tar file, delete or rename one entry, save, open
// the file again and test and extract every entry.  Any input may raise the
// engine's exceptions; none may crash, hang, leak, read outside its buffers
// or write outside the scratch folder, and a save that returns must leave an
// archive that opens again with the change made and every other entry as
// it was: an entry that extracted before extracts to the same bytes after,
// an entry that passed its test passes it again.  The names and the count
// the archive must show after the save come from the input's entries and
// the operation, never from the kit after it.  A tar (and the tar inside a
// gzipped tar) is compared with the original run by run (tar_blocks.h):
// every block the operation did not touch (blocks of no entry between and
// after the entries, the other entries' headers with their modes, times and
// pax records, the data) is there byte for byte, in its place.  A ZIP file's
// central directory (read without the engine, zip_model.h) keeps each
// entry's times, CRC-32 and sizes, in its central record and its local
// header.  A save that fails must leave the file byte for byte as it was.
//
// An input is an archive, opened under the extension its content suggests,
// unless it begins with "KQOP": then come a byte of choices (bits 0-1 the
// extension: .ZIP, .TAR, .GZ, .TGZ; bit 2 rename instead of delete; bit 3
// the gzipped tar seen as its tar; bit 4 each change saved at once), a byte
// that picks the entry, a byte with the length of the new name, the new
// name, and then the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbGzTyp.h"
#include "archive/AbZipKit.h"
#include "archive/AbZipTyp.h"
#include "gunzip.h"
#include "name_model.h"
#include "rtl/Classes.h"
#include "tar_blocks.h"
#include "write_fence.h"
#include "zip_model.h"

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

// Entries that declare more than this are listed but not read, and a read
// that yields more is given up: a sparse entry of 2 GB or a gzip bomb would
// only spend the fuzzer's time (and, held, its memory).
constexpr int64_t LargestSurveyedEntry = 4 << 20;

// Keeps a digest of what is written, not the bytes.
class TDigestSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        if (size_ + count > LargestSurveyedEntry) throw kq::Exception("the survey reads no more of an entry");
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (int32_t i = 0; i < count; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211ull;
        size_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // Holes are skipped by a seek forward and read as zeros.
        const int64_t target = origin == soBeginning ? offset : size_ + offset;
        if (target > size_) {
            static const uint8_t zeros[4096] = {};
            while (size_ < target) Write(zeros, static_cast<int32_t>(std::min<int64_t>(sizeof zeros, target - size_)));
        }
        return size_;
    }
    void SetSize(int64_t size) override { Seek(size, soBeginning); }
    uint64_t Digest() const { return hash_ ^ static_cast<uint64_t>(size_); }

private:
    uint64_t hash_ = 1469598103934665603ull;
    int64_t size_ = 0;
};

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
        TAbArchiveItem& item = *archive.ItemTable->ItemAt(i);
        entry.name = item.StoredName();
        if (item.UncompressedSize() > LargestSurveyedEntry) continue;
        try {
            TDigestSink out;
            archive.ExtractItemToStream(i, out);
            entry.extracts = true;
            entry.digest = out.Digest();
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

// --- the file block by block ----------------------------------------------------------

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What a save did, as the input and the operation say it must be.
struct TExpected {
    enum { kNothing, kDelete, kRename } change = kNothing;
    std::string newName;  // a rename's, as the archive stores it
    int index = -1;       // the entry changed
};

bool IsLinkTarget(const std::vector<kqfuzz::TTarRun>& runs, const std::string& name) {
    for (const kqfuzz::TTarRun& run : runs)
        if (run.type == '1' && run.linkName == name) return true;
    return false;
}

// The saved tar against the original: one entry's run gone (a delete), one
// entry's run with a new name and nothing else new (a rename), or the same
// runs (nothing changed); the other runs byte for byte, the end marked by
// two zero blocks.  A change to a run that links name the entry may rewrite
// the links too, so their runs are not held to this.
void CompareTars(const std::string& before, const std::string& after, const TExpected& expected) {
    using kqfuzz::TTarRun;
    const auto* a = reinterpret_cast<const uint8_t*>(before.data());
    const auto* b = reinterpret_cast<const uint8_t*>(after.data());
    const std::optional<std::vector<TTarRun>> cutA = kqfuzz::CutTar(a, before.size());
    if (!cutA) return;  // a tar the engine may read in its own way
    const std::optional<std::vector<TTarRun>> cutB = kqfuzz::CutTar(b, after.size());
    if (!cutB) Fail("the saved tar cannot be read block by block");
    const std::vector<TTarRun>& runsA = *cutA;
    const std::vector<TTarRun>& runsB = *cutB;
    // A save with nothing to do may leave the file as it was, end and all.
    const size_t endB = runsB.empty() ? 0 : runsB.back().end;
    const bool rewritten = after != before;
    if (rewritten && (after.size() < endB + 2 * kqfuzz::TarBlock || !kqfuzz::ZeroBlock(b + endB) ||
                      !kqfuzz::ZeroBlock(b + endB + kqfuzz::TarBlock)))
        Fail("the saved tar does not end with two zero blocks");
    size_t k = 0;
    while (k < runsA.size() && k < runsB.size() && kqfuzz::SameBytes(a, runsA[k], b, runsB[k])) ++k;
    if (expected.change == TExpected::kNothing) {
        if (k != runsA.size() || k != runsB.size()) Fail("a save that changed nothing changed a block of the tar");
        return;
    }
    if (k >= runsA.size()) Fail("the change is not in the saved tar");
    if (IsLinkTarget(runsA, runsA[k].name)) return;
    const size_t skipB = expected.change == TExpected::kDelete ? 0 : 1;
    if (runsB.size() != runsA.size() - 1 + skipB) Fail("the saved tar has another number of blocks runs");
    for (size_t i = k + 1; i < runsA.size(); ++i)
        if (!kqfuzz::SameBytes(a, runsA[i], b, runsB[i - 1 + skipB]))
            Fail(expected.change == TExpected::kDelete ? "a delete took blocks that were not the entry's"
                                                       : "a rename changed blocks of other entries");
    if (expected.change == TExpected::kRename) {
        if (!kqfuzz::SameButTheName(a, runsA[k], b, runsB[k]))
            Fail("a rename changed more of the entry than its name");
        // Stored as UTF-8, the name the program shows in its code page.
        const std::optional<std::string> stored = kqfuzz::Utf8OfShown(expected.newName);
        if (stored && runsB[k].name != *stored) Fail("the renamed entry's header holds another name");
    }
}

// The ZIP file's directory against the original's: the same entries but
// the one deleted, in order, each with the times, CRC-32 and sizes it had
// (a renamed one too), in its central record and its local header.
void CompareZips(const std::string& before, const std::string& after, const TExpected& expected) {
    const int index = expected.index;
    const auto entriesBefore = kqfuzz::ZipModelEntries(before);
    const auto entriesAfter = kqfuzz::ZipModelEntries(after);
    if (!entriesBefore || !entriesAfter) return;  // an archive the engine may read in its own way
    std::vector<kqfuzz::TZipModelEntry> kept = *entriesBefore;
    if (expected.change == TExpected::kDelete && index >= 0 && static_cast<size_t>(index) < kept.size())
        kept.erase(kept.begin() + index);
    if (kept.size() != entriesAfter->size()) Fail("the saved ZIP file's directory has another number of entries");
    for (size_t i = 0; i < kept.size(); ++i) {
        const kqfuzz::TZipModelEntry& was = kept[i];
        const kqfuzz::TZipModelEntry& is = (*entriesAfter)[i];
        const int at = static_cast<int>(i);
        if (was.time != is.time || was.date != is.date) Fail("a save changed an entry's time in the directory", at);
        // A local header that told another time than the directory may be
        // written anew from the directory.
        const bool localAgreed = was.consistent && was.localTime == was.time && was.localDate == was.date;
        if (localAgreed && (was.localTime != is.localTime || was.localDate != is.localDate))
            Fail("a save changed an entry's time in its local header", at);
        if (was.crc != is.crc || was.size != is.size) Fail("a save changed an entry's CRC-32 or size", at);
    }
}

// The tar a file holds, as the block comparison reads it: the file itself,
// or the data of its gzip members; none for other kinds.
std::optional<std::string> TarOf(const std::string& bytes, TAbArchiveKind kind, bool tarView) {
    if (kind == akTar) return bytes;
    if (kind == akGzippedTar && tarView) return kqfuzz::Gunzip(bytes);
    return std::nullopt;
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

// What the change must do, from the entries the input holds and the
// operation: a rename to a name that is empty, holds a zero byte or is taken
// is refused, and the entries stay as they were.
TExpected Expect(TAbArchive& archive, const TChange& change, int index, std::vector<TEntryState>& entries) {
    TExpected expected;
    expected.index = index;
    if (index < 0) return expected;
    if (!change.rename) {
        entries.erase(entries.begin() + index);
        expected.change = TExpected::kDelete;
        return expected;
    }
    // A folder entry keeps its one '/', a file entry gets none.
    std::string stored = archive.MakeStoredName(change.newName);
    while (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) stored.pop_back();
    const std::string& old = entries[static_cast<size_t>(index)].name;
    if (!stored.empty() && !old.empty() && old.back() == '/') stored += '/';
    if (stored.empty() || stored.find('\0') != std::string::npos || archive.ItemTable->HasLiveItemNamed(stored))
        return expected;
    entries[static_cast<size_t>(index)].name = stored;
    expected.change = TExpected::kRename;
    expected.newName = stored;
    return expected;
}

// Makes the change and saves; entries become what they should look like
// when the archive is opened again.
TExpected ChangeAndSave(TAbZipKit& kit, const TChange& change, std::vector<TEntryState>& entries) {
    const int count = kit.CurrentArchive()->Count();
    const int index = count > 0 ? change.pick % count : -1;
    const TExpected expected = Expect(*kit.CurrentArchive(), change, index, entries);
    if (index >= 0 && change.rename) {
        kit.MoveItem(kit.CurrentArchive()->ItemTable->ItemAt(index), change.newName);
    } else if (index >= 0) {
        kit.ClearItemMarks();
        kit.CurrentArchive()->ItemTable->ItemAt(index)->Marked = true;
        kit.DeleteMarkedItems();
    }
    kit.Save();
    return expected;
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

    const std::string input(reinterpret_cast<const char*>(change.archive), change.size);
    std::vector<TEntryState> expected = original;
    TExpected expectedChange;
    bool saved = false;
    {
        TAbZipKit kit;
        Open(kit, path, change.tarView);
        kit.SetAutoSave(change.autoSave);
        try {
            expectedChange = ChangeAndSave(kit, change, expected);
            saved = true;
        } catch (const kq::Exception&) {
            if (ReadFile(path) != input) Fail("a failed save changed the file");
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
    if (kind == akZip) CompareZips(input, ReadFile(path), expectedChange);
    const std::optional<std::string> tarBefore = TarOf(input, kind, change.tarView);
    if (!tarBefore) return;
    const std::optional<std::string> tarAfter = TarOf(ReadFile(path), kind, change.tarView);
    if (!tarAfter) Fail("the saved gzip file cannot be read");
    CompareTars(*tarBefore, *tarAfter, expectedChange);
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
