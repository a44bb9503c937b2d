// The load of a ZIP archive: the central directory read into the entry list,
// each entry checked against its volume, and Zip64 archives named for what
// they are.
#include "archive/AbDisks.h"
#include "archive/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbImgStm.h"
#include "archive/AbSpanSt.h"
#include "archive/AbTmpFile.h"
#include "archive/AbVMStrm.h"
#include "archive/AbZipBytes.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// Bytes from the local header to the data's end that any sound entry
// occupies at least: its local extra field, name and descriptor may add more.
int64_t LeastLocalExtent(const TAbZipItem& item) {
    return AbZipLocalFileHeaderSize + static_cast<int64_t>(static_cast<uint32_t>(item.CompressedSize()));
}

// The volume an entry's data lies on, and where it starts and ends there.
int32_t DiskOf(const TAbZipItem& item, bool spanned) { return spanned ? item.DiskNumberStart() : 0; }
int64_t StartOf(const TAbZipItem& item) { return item.RelativeOffset(); }
int64_t EndOf(const TAbZipItem& item) { return StartOf(item) + LeastLocalExtent(item); }

}  // namespace

void RaiseZipInvalid(const std::string& why) {
    EAbZipInvalid e;
    e.SetMessage(e.Message() + " (" + why + ")");
    throw e;
}

EAbZip64Archive::EAbZip64Archive() { SetMessage(Message() + " (Zip64 archives are not supported)"); }

namespace {

// A Zip64 archive keeps its counts, sizes and offsets in records of its own
// and leaves only markers in the 32-bit fields; read as a plain archive it
// would seem damaged, so it is named for what it is.
constexpr uint32_t AbZip64EndLocatorSignature = 0x07064B50;
constexpr uint32_t AbZip64EndRecordSignature = 0x06064B50;
constexpr int32_t AbZip64EndLocatorSize = 20;
constexpr uint16_t AbZip64ExtraTag = 0x0001;
constexpr uint32_t AbZip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t AbZip64Marker16 = 0xFFFF;

[[noreturn]] void RaiseZip64() { throw EAbZip64Archive(); }

// The locator stands right before the end record; the directory's size and
// offset are markers in an archive whose directory lies past 4 GiB.  Where
// the directory the end record gives reaches up to the end record, the
// bytes before it are the last entry's name or comment, whatever they
// look like (a name may hold "PK\x06\x07").
void RefuseZip64Archive(TStream& stream, const TAbZipDirectoryFileFooter& end, int32_t tail) {
    if (end.DirectorySize == AbZip64Marker32 || static_cast<uint32_t>(end.DirectoryOffset) == AbZip64Marker32)
        RaiseZip64();
    if (tail < AbZip64EndLocatorSize) return;
    if (static_cast<int64_t>(end.DirectoryOffset) + end.DirectorySize == tail) return;
    // A locator names where its Zip64 end record stands, before it.
    uint8_t locator[AbZip64EndLocatorSize] = {};
    stream.SetPosition(tail - AbZip64EndLocatorSize);
    if (ReadUpTo(stream, locator, sizeof locator) != sizeof locator || SignatureAt(locator) != AbZip64EndLocatorSignature)
        return;
    uint64_t recordAt = 0;
    for (int i = 15; i >= 8; --i) recordAt = recordAt << 8 | locator[i];
    if (recordAt > static_cast<uint64_t>(tail - AbZip64EndLocatorSize) - 4) return;
    uint8_t lead[4] = {};
    stream.SetPosition(static_cast<int64_t>(recordAt));
    if (ReadUpTo(stream, lead, sizeof lead) == sizeof lead && SignatureAt(lead) == AbZip64EndRecordSignature)
        RaiseZip64();
}

}  // namespace

bool HasZip64ExtraBlock(const TAbZipDirectoryFileHeader& record) {
    const uint8_t* extra = record.ExtraField();
    const size_t length = record.ExtraFieldLength();
    for (size_t at = 0; extra && at + 4 <= length;) {
        const uint16_t tag = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const size_t size = static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8);
        if (tag == AbZip64ExtraTag) return true;
        at += 4 + size;
    }
    return false;
}

namespace {

// An entry whose size, offset or disk is a marker, with its real value in a
// Zip64 block of the extra field.
void RefuseZip64Entry(const TAbZipDirectoryFileHeader& record) {
    const bool marked = record.CompressedSize == AbZip64Marker32 || record.UncompressedSize == AbZip64Marker32 ||
                        static_cast<uint32_t>(record.RelativeOffset) == AbZip64Marker32 ||
                        static_cast<uint16_t>(record.DiskNumberStart) == AbZip64Marker16;
    if (marked && HasZip64ExtraBlock(record)) RaiseZip64();
}

}  // namespace

// ---------------------------------------------------------------------------
// TAbZipArchive: load

void TAbZipArchive::ReportLoadProgress(int done) {
    // The end record's count may be 0 or too small in a damaged archive.
    const int64_t total = EndRecord.TotalEntries;
    const int64_t percent = total > 0 ? std::min<int64_t>(100, static_cast<int64_t>(done) * 100 / total) : 0;
    bool abort = false;
    DoArchiveProgress(static_cast<uint8_t>(percent), abort);
    if (abort) {
        State = stUnusable;
        throw EAbUserAbort();
    }
}

TStream& TAbZipArchive::EntryReader() {
    if (Spanned) {
        entryReader_.reset();
        return *ArchiveStream;
    }
    if (!entryReader_ || &entryReader_->Base() != ArchiveStream.get())
        entryReader_ = std::make_unique<TBufferedReader>(*ArchiveStream);
    return *entryReader_;
}

void TAbZipArchive::DropEntryReader() {
    entryReader_.reset();
    inflateWorkspace_.reset();
}

TAbDfInflateWorkspace& TAbZipArchive::InflateWorkspace() {
    if (!inflateWorkspace_) inflateWorkspace_ = std::make_unique<TAbDfInflateWorkspace>();
    return *inflateWorkspace_;
}

void TAbZipArchive::Save() {
    const auto dropReadersAndWorkspace = [this] {
        DropEntryReader();
        deflateWorkspace_.reset();
    };
    DropEntryReader();
    try {
        TAbArchive::Save();
    } catch (...) {
        dropReadersAndWorkspace();
        throw;
    }
    dropReadersAndWorkspace();
}

TAbDeflateWorkspace& TAbZipArchive::DeflateWorkspace() {
    if (!deflateWorkspace_) deflateWorkspace_ = std::make_unique<TAbDeflateWorkspace>();
    return *deflateWorkspace_;
}

void TAbZipArchive::ReadArchive() {
    DropEntryReader();
    AutoVolumeNames = false;
    if (ArchiveStream->Size() == 0) return;

    uint8_t lead[4] = {};
    ArchiveStream->SetPosition(0);
    ArchiveStream->Read(lead, sizeof lead);
    HasStub = lead[0] == 'M' && lead[1] == 'Z';
    if (dynamic_cast<TAbSpanStream*>(ArchiveStream.get())) OnRemovableDrive = IsRemovableDrive(ArchivePath);

    const uint32_t marker = lead[0] | lead[1] << 8 | lead[2] << 16 | static_cast<uint32_t>(lead[3]) << 24;
    // The first volume of a set never holds the end record.  An archive that
    // was started as a set but fitted in one volume ("PK00") does, so it is
    // looked for there first.
    int32_t tail = marker == AbZipSpannedSetSignature ? -1 : FindEndOfCentralDirectory(*ArchiveStream);
    if (tail < 0) {
        if (lead[0] != 'P' || lead[1] != 'K') {
            State = stUnusable;
            throw EAbZipInvalid();
        }
        do {
            bool abort = false;
            OpenSpanVolume(*this, -1, ArchiveStream, abort);
            tail = FindEndOfCentralDirectory(*ArchiveStream);
        } while (tail < 0);
        Spanned = true;
    }
    EndRecord.ReadRecord(*ArchiveStream);
    RefuseZip64Archive(*ArchiveStream, EndRecord, tail);
    CurrentVolume = EndRecord.DiskNumber;
    if (auto* span = dynamic_cast<TAbSpanStream*>(ArchiveStream.get())) span->SetVolumeIndex(CurrentVolume);
    if (EndRecord.DiskNumber > 0) Spanned = true;
    ReadCentralDirectory(tail);
}

void TAbZipArchive::ReadCentralDirectory(int32_t tail) {
    if (Spanned && EndRecord.StartDiskNumber != static_cast<int16_t>(CurrentVolume)) {
        // The directory begins on an earlier volume than the end record.
        // 0xFFFF, the number that means no volume yet, is a disk past the
        // set like any other: taken as the current volume it would pass the
        // check of disk numbers and send the load looking for files.
        const uint16_t startDisk = static_cast<uint16_t>(EndRecord.StartDiskNumber);
        if (startDisk > EndRecord.DiskNumber) throw EAbZipInvalid();
        CurrentVolume = startDisk;
        bool abort = false;
        OpenSpanVolume(*this, CurrentVolume, ArchiveStream, abort);
    }
    // A directory offset outside the volume would read nothing (an archive
    // seemingly without entries) or something else.
    const int64_t directoryEnd = Spanned && CurrentVolume != EndRecord.DiskNumber ? ArchiveStream->Size() : tail;
    if (EndRecord.DirectoryOffset < 0 || EndRecord.DirectoryOffset > directoryEnd)
        RaiseZipInvalid("the central directory lies outside the archive");
    ArchiveStream->SetPosition(EndRecord.DirectoryOffset);
    // One archive file: its directory is read in large pieces rather than
    // field by field.  A set's volume stream goes on to the next volume
    // itself and is read directly.
    std::unique_ptr<TBufferedReader> buffered;
    if (!Spanned) buffered = std::make_unique<TBufferedReader>(*ArchiveStream);
    auto directory = [&]() -> TStream& { return buffered ? static_cast<TStream&>(*buffered) : *ArchiveStream; };
    int32_t smallestOffset = 0x7FFFFFFF;
    int n = 0;
    ItemTable->Reserve(EndRecord.TotalEntries);
    while (directory().Position() < tail || CurrentVolume != EndRecord.DiskNumber) {
        if (Spanned && ((EndRecord.DiskNumber > CurrentVolume && n == EndRecord.EntriesOnDisk) ||
                        ArchiveStream->Position() == ArchiveStream->Size())) {
            ++CurrentVolume;
            bool abort = false;
            OpenSpanVolume(*this, CurrentVolume, ArchiveStream, abort);
        }
        auto item = std::make_unique<TAbZipItem>();
        item->ReadCentralEntry(directory());
        RefuseZip64Entry(item->CentralRecord());
        if (HasStub) smallestOffset = std::min(smallestOffset, item->RelativeOffset());
        ItemTable->Add(std::move(item));
        ++n;
        ReportLoadProgress(n);
    }
    if (buffered) buffered->SyncPosition();
    CheckEntryRanges();
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    // A stub without entries reaches up to the directory.
    if (HasStub) StubLength = n > 0 ? smallestOffset : EndRecord.DirectoryOffset;
    Modified = false;
}

// Every entry's data must lie on its volume before the central directory
// and apart from every other entry's.  Central records that share their
// data (a few kilobytes that list as a gigabyte) or reach into the directory
// are a damaged or hostile archive, refused as other ZIP tools refuse it.
void TAbZipArchive::CheckEntryRanges() const {
    // The entries themselves are sorted, not copies of their ranges: the
    // check runs when the whole list is loaded, at the load's peak memory.
    std::vector<const TAbZipItem*> byPlace;
    byPlace.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        const TAbZipItem& item = ZipItem(i);
        if (item.RelativeOffset() < 0) RaiseZipInvalid("an entry lies outside the archive");
        byPlace.push_back(&item);
    }
    const bool spanned = Spanned;
    std::sort(byPlace.begin(), byPlace.end(), [spanned](const TAbZipItem* a, const TAbZipItem* b) {
        const int32_t diskA = DiskOf(*a, spanned), diskB = DiskOf(*b, spanned);
        return diskA != diskB ? diskA < diskB : StartOf(*a) < StartOf(*b);
    });
    const int32_t directoryDisk = Spanned ? EndRecord.StartDiskNumber : 0;
    const int64_t directoryStart = EndRecord.DirectoryOffset;
    const int64_t directoryEnd = directoryStart + std::max<int64_t>(1, EndRecord.DirectorySize);
    int64_t reached = 0;  // the furthest end so far on this disk
    for (size_t i = 0; i < byPlace.size(); ++i) {
        const int32_t disk = DiskOf(*byPlace[i], spanned);
        const int64_t start = StartOf(*byPlace[i]), end = EndOf(*byPlace[i]);
        const bool sameDisk = i > 0 && disk == DiskOf(*byPlace[i - 1], spanned);
        if (sameDisk && start < reached) RaiseZipInvalid("entries overlap one another");
        reached = sameDisk ? std::max(reached, end) : end;
        if (disk == directoryDisk && start < directoryEnd && end > directoryStart)
            RaiseZipInvalid("an entry overlaps the central directory");
    }
}

}  // namespace kq
