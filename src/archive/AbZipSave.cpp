// The save of a ZIP archive: kept entries copied and new ones compressed into
// an image, which then replaces the archive file or is written out as volumes.
#include "archive/AbDisks.h"
#include "archive/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "archive/AbCopyBytes.h"
#include "archive/AbExcept.h"
#include "archive/AbImgStm.h"
#include "archive/AbSpanSt.h"
#include "archive/AbReplace.h"
#include "archive/AbSetRec.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbVMStrm.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

constexpr int32_t NoVolumeLimit = 0x7FFFFFFF;

void RaiseUserAbortIf(bool abort) {
    if (abort) throw EAbUserAbort();
}

// Offsets and sizes are signed 32-bit values throughout the engine, so a
// saved archive must stay below 2 GiB: one that would not is refused before
// the archive file is touched, and it opens again after every save.
constexpr int64_t LargestArchive = 0x7FFFFFFF;

void RefuseIfTooLarge(int64_t size) {
    if (size > LargestArchive)
        throw EAbException("The archive would grow past 2 GiB, more than a ZIP archive of this program can hold");
}

// The end record counts the entries in 16 bits: a save of more would write
// a count that wrapped round, and readers that trust it would see only some
// of the entries.  Entries that fail while they are compressed would lower
// the count, but the refusal comes before anything is built.
constexpr int LargestEntryCount = 0xFFFF;

void RefuseIfTooMany(const TAbArchiveList& items) {
    int written = 0;
    for (int i = 0; i < items.ItemCount(); ++i) {
        const TAbItemAction action = items.ItemAt(i)->PendingAction;
        if (action != iaDelete && action != iaFailed) ++written;
    }
    if (written > LargestEntryCount)
        throw EAbException("The archive would hold " + std::to_string(written) +
                           " entries, more than the 65,535 a ZIP archive of this program can count");
}

}  // namespace

// ---------------------------------------------------------------------------
// TAbZipArchive: save

// Where the entries of the new image go: volumes of volumeSize bytes (one
// unbounded volume when no new set is possible).
struct TAbZipArchive::TVolumePlan {
    bool newSetPossible = false;
    int32_t volumeSize = NoVolumeLimit;
    int32_t volume = 0;
    int32_t offset = 0;
    // What may still be copied of damaged kept entries beyond their central
    // sizes (below): at most the old archive's size, whatever they claim.
    int64_t extentBudget = 0;

    void PlaceAfter(int64_t imagePosition) {
        volume = static_cast<int32_t>(imagePosition / volumeSize);
        offset = static_cast<int32_t>(imagePosition - static_cast<int64_t>(volume) * volumeSize);
    }
};

// What the stub, the kept entries with their directory records and the end
// record take in the new archive, before any new entry is compressed.
int64_t TAbZipArchive::KeptSize() const {
    int64_t size = (HasStub ? StubLength : 0) + AbZipEndCentralDirectorySize + EndRecord.ZipfileCommentLength();
    for (int i = 0; i < Count(); ++i) {
        const TAbZipItem& item = ZipItem(i);
        if (item.PendingAction != iaNone && item.PendingAction != iaMove) continue;
        const TAbZipDirectoryFileHeader& record = item.CentralRecord();
        const int64_t names = 2 * (static_cast<int64_t>(record.FileNameLength()) + record.ExtraFieldLength());
        size += AbZipLocalFileHeaderSize + AbZipDirectoryFileHeaderSize + names + record.FileCommentLength() +
                static_cast<uint32_t>(item.CompressedSize()) +
                ((item.GeneralPurposeBitFlag() & 0x0008) ? AbZipDataDescriptorSize : 0);
    }
    return size;
}

namespace {

// Writes the local header of an entry whose data has just been compressed
// behind a provisional one, and leaves the image at its end.  A hook that
// changed the entry's name or extra field changed the header's length: the
// data then moves to make room.
void CompleteLocalHeader(TStream& image, const TAbZipItem& item, int64_t start, int64_t dataStart) {
    const int64_t end = image.Size();
    TMemoryStream header;
    item.WriteLocalHeader(header);
    if (header.Size() == dataStart - start) {
        image.SetPosition(start);
        image.WriteBuffer(header.Memory(), static_cast<int32_t>(header.Size()));
        image.SetPosition(end);
        return;
    }
    TAbVirtualMemoryStream data;
    image.SetPosition(dataStart);
    if (end > dataStart) data.CopyFrom(image, end - dataStart);
    image.SetSize(start);
    image.SetPosition(start);
    image.WriteBuffer(header.Memory(), static_cast<int32_t>(header.Size()));
    if (data.Size() > 0) image.CopyFrom(data, 0);
}

// Copies count bytes through a buffer on the stack: most kept entries are
// small, and a buffer allocated and cleared for each would cost more than
// their copy.
void CopyEntryData(TStream& from, TStream& to, int64_t count) {
    uint8_t chunk[16384];
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, sizeof chunk));
        from.ReadBuffer(chunk, n);
        to.WriteBuffer(chunk, n);
        count -= n;
    }
}

// Reads a kept entry's old local header, writes the one it keeps and
// returns how many bytes of data follow it.  A sound entry gets a header from
// its central record and its central compressed size.  A damaged one, whose
// local header disagrees, keeps its old header, and its data reaches as far
// as either header says: this program reads it by the central size, other
// readers by the local one, and each finds after the save what it found
// before.  An entry being renamed gets its new name whatever it held.
int64_t WriteKeptLocalHeader(TStream& old, TStream& image, const TAbZipItem& item, int64_t& extentBudget) {
    TAbZipLocalFileHeader header;
    header.ReadRecord(old);
    const int64_t central = static_cast<uint32_t>(item.CompressedSize());
    if (item.PendingAction != iaNone || LocalHeaderReadsAsCentral(header, item)) {
        item.WriteLocalHeader(image);
        return central;
    }
    header.WriteRecord(image);
    const bool descriptor = (header.GeneralPurposeBitFlag & 0x0008) != 0;
    const int64_t local = descriptor ? 0 : static_cast<int64_t>(header.CompressedSize);
    const int64_t extra =
        std::clamp<int64_t>(std::min(local, old.Size() - old.Position()) - central, 0, extentBudget);
    extentBudget -= extra;
    return central + extra;
}

}  // namespace

void TAbZipArchive::CopyKeptEntry(TStream& image, TStream& directory, TAbZipItem& item, TVolumePlan& plan) {
    // Through the buffered entry reader: a run of small kept entries then
    // costs a few large reads of the old archive, not a seek and several
    // small reads each.
    TStream& old = EntryReader();
    old.SetPosition(item.RelativeOffset());
    item.SetDiskNumberStart(static_cast<int16_t>(plan.volume));
    item.SetRelativeOffset(plan.offset);
    // The size is an unsigned field: counted in 64 bits, a kept entry of
    // 2 GiB or more is copied whole (or the copy fails), never skipped.
    CopyEntryData(old, image, WriteKeptLocalHeader(old, image, item, plan.extentBudget));
    ++EndRecord.EntriesOnDisk;
    ++EndRecord.TotalEntries;
    item.WriteCentralEntry(directory);
}

// Compresses a new, freshened or replaced entry into the image.  Returns
// whether a data descriptor was written.  A failure leaves the image as it
// was and is reported: a new entry is dropped, a freshened or replaced one
// keeps its archived copy.
bool TAbZipArchive::CompressNewEntry(TStream& image, TStream& directory, int index, TVolumePlan& plan) {
    TAbZipItem& item = ZipItem(index);
    const TAbZipDirectoryFileHeader archived = item.CentralRecord();
    const int64_t start = image.Position();
    try {
        item.SetDiskNumberStart(static_cast<int16_t>(plan.volume));
        item.SetRelativeOffset(plan.offset);
        // The data goes straight into the image behind a local header that
        // has its final length already; sizes and CRC-32 are filled in after.
        item.WriteLocalHeader(image);
        const int64_t dataStart = image.Position();
        {
            TAbStreamTail data(image, dataStart);
            InsertItemAt(index, data);
        }
        CompleteLocalHeader(image, item, start, dataStart);
        const bool descriptor = item.Encrypted();
        if (descriptor) item.WriteDataDescriptor(image);
        ++EndRecord.EntriesOnDisk;
        ++EndRecord.TotalEntries;
        item.WriteCentralEntry(directory);
        return descriptor;
    } catch (...) {
        // The new archive's own file refusing a write (a full disk) is the
        // save's failure, not the entry's.
        if (auto* built = dynamic_cast<TAbTemporaryImage*>(&image); built && built->WriteFailed()) throw;
        image.SetSize(start);
        image.SetPosition(start);
        const bool keepsArchivedCopy = item.PendingAction == iaFreshen || item.PendingAction == iaReplace;
        const TAbProcessType process =
            item.PendingAction == iaFreshen ? ptFreshen : item.PendingAction == iaReplace ? ptReplace : ptAdd;
        if (!keepsArchivedCopy) {
            item.PendingAction = iaDelete;
            DoProcessItemFailure(&item, process, ecFileOpenError, 0);
            return false;
        }
        item.RestoreCentralRecord(archived);
        DoProcessItemFailure(&item, process, ecFileOpenError, 0);
        CopyKeptEntry(image, directory, item, plan);
        return false;
    }
}

void TAbZipArchive::CheckChangeCanBeSaved() const {
    if (Spanned) throw EAbZipSpanOverwrite();
    TAbArchive::CheckChangeCanBeSaved();
}

void TAbZipArchive::ReadListAgain() {
    if (!Spanned) TAbArchive::ReadListAgain();
}

// The save gives every entry its place in the new image as it goes, and a
// freshened or replaced one its new record; a save that fails reads the
// list again from the file it left as it was, which is no new set.
void TAbZipArchive::WriteArchive() {
    const bool wasSpanned = Spanned;
    try {
        BuildAndWriteArchive();
    } catch (...) {
        Spanned = wasSpanned;
        throw;
    }
}

void TAbZipArchive::BuildAndWriteArchive() {
    if (Spanned) {
        for (int i = 0; i < Count(); ++i)
            if (ItemTable->ItemAt(i)->PendingAction != iaFailed) ItemTable->ItemAt(i)->PendingAction = iaNone;
        Modified = false;
        throw EAbZipSpanOverwrite();
    }
    RefuseIfTooMany(*ItemTable);
    if (auto* span = dynamic_cast<TAbSpanStream*>(ArchiveStream.get()); span && span->Direction() == sdWriting) {
        const TAbSpanMediaKind media = span->MediaKind();
        ArchiveStream.reset();
        ArchiveStream = OpenReadingStream(ArchivePath, media);
    }

    RefuseIfTooLarge(KeptSize());

    TVolumePlan plan;
    OnRemovableDrive = !ArchivePath.empty() && IsRemovableDrive(ArchivePath);
    if (OnRemovableDrive) {
        // One size for every disk, the offsets of the directory count on it:
        // the chosen size, or less when the first disk holds less.
        plan.newSetPossible = ArchiveStream->Size() == 0;
        const int32_t room = FreeSpaceForPath(ArchivePath);
        if (plan.newSetPossible && room <= 0) throw EAbBadStream();  // no disk, or a full one
        const int32_t chosen = GetSpanningThreshold();
        plan.volumeSize = chosen > 0 ? std::min(chosen, room) : room;
    } else {
        plan.newSetPossible = GetSpanningThreshold() > 0;
        plan.volumeSize = GetSpanningThreshold();
    }
    if (!plan.newSetPossible || plan.volumeSize <= 0) plan.volumeSize = NoVolumeLimit;

    std::unique_ptr<TStream> imageStream = NewImage();
    TStream& image = *imageStream;
    if (HasStub) {
        ArchiveStream->SetPosition(0);
        if (StubLength > 0) image.CopyFrom(*ArchiveStream, StubLength);
    } else if (plan.newSetPossible) {
        const uint32_t marker = AbZipPossiblySpannedSignature;
        image.WriteBuffer(&marker, 4);
    }

    TMemoryStream directory;
    EndRecord.EntriesOnDisk = 0;
    EndRecord.TotalEntries = 0;
    plan.volume = 0;
    plan.offset = static_cast<int32_t>(image.Position());
    ArchiveStream->SetPosition(0);
    plan.extentBudget = Spanned ? 0 : ArchiveStream->Size();

    const int count = Count();
    for (int i = 0; i < count; ++i) {
        TAbZipItem& item = ZipItem(i);
        ActiveItem = &item;
        bool descriptorWritten = false;
        switch (item.PendingAction) {
            case iaNone:
            case iaMove:
                CopyKeptEntry(image, directory, item, plan);
                break;
            case iaAdd:
            case iaFreshen:
            case iaReplace:
            case iaStreamAdd:
                descriptorWritten = CompressNewEntry(image, directory, i, plan);
                break;
            case iaFailed:
            case iaDelete:
                break;
        }
        // Flag bit 3 promises a descriptor after the data, whatever the
        // method: a kept entry that has it gets one again.
        if (item.PendingAction != iaDelete && item.PendingAction != iaFailed &&
            (item.GeneralPurposeBitFlag() & 0x0008) && !descriptorWritten)
            item.WriteDataDescriptor(image);
        RefuseIfTooLarge(image.Position());
        bool abort = false;
        DoArchiveProgress(static_cast<uint8_t>(PercentOf(9 * (i + 1), 10 * count)), abort);
        RaiseUserAbortIf(abort);
        plan.PlaceAfter(image.Position());
    }
    // Writing the image out may replace the archive stream it reads.
    DropEntryReader();

    EndRecord.StartDiskNumber = static_cast<int16_t>(plan.volume);
    EndRecord.DirectoryOffset = plan.offset;
    directory.SetPosition(0);
    image.CopyFrom(directory, 0);
    int32_t volume = plan.volume;
    if (GetSpanningThreshold() > 0) volume = static_cast<int32_t>(image.Position() / plan.volumeSize);
    EndRecord.DirectorySize = static_cast<uint32_t>(directory.Size());
    EndRecord.DiskNumber = static_cast<uint16_t>(volume);
    EndRecord.WriteRecord(image);

    Spanned = volume > 0 && plan.volumeSize < image.Size() && plan.newSetPossible;
    // The set's marker would overwrite the stub's "MZ".
    if (Spanned && HasStub)
        throw EAbZipException(AbErrorMessage(AbCode::NoSpannedSelfExtractor), AbCode::NoSpannedSelfExtractor);
    if (Spanned) {
        const uint32_t marker = AbZipSpannedSetSignature;
        image.SetPosition(0);
        image.WriteBuffer(&marker, 4);
    }
    WriteImageOut(image, plan);

    FinishSave();
}

void TAbZipArchive::WriteImageOut(TStream& image, const TVolumePlan& plan) {
    PutImageInPlace(image, [&] {
        if (Spanned && OnRemovableDrive)
            WriteSpannedInPlace(image, plan.volumeSize);
        else
            ReplaceArchiveFile(image);
    });
}

// The new archive is built where it will stay: in a temporary file beside
// the archive file that then takes its place.  Only a new set of disks (whose
// first disk is the archive's own), an archive in memory and a stream of the
// caller's are built in a paged memory stream and copied over at the end.
std::unique_ptr<TStream> TAbZipArchive::NewImage() const {
    return OnRemovableDrive ? NewPagedImage() : NewArchiveImage();
}

// A new volume set on removable disks: the archive file was empty, so there
// is nothing to lose; the set is written disk by disk under the archive's
// name.
void TAbZipArchive::WriteSpannedInPlace(TStream& image, int32_t volumeSize) {
    ArchiveStream.reset();
    try {
        SetDiskLabel(Format("PKBACK# %3.3d", 1), DriveLetterOf(ArchivePath));
        auto writer = std::make_unique<TAbSpanStream>(ArchivePath, fmOpenWrite | fmShareDenyWrite, mkRemovable,
                                                      volumeSize);
        writer->OnNeedVolume = [this](TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                      bool& abort) { RequestSpanMedia(sender, imageNumber, imageName, abort); };
        writer->OnWriteProgress = [this](uint8_t progress, bool& abort) { DoArchiveSaveProgress(progress, abort); };
        writer->SetSize(0);
        writer->SetPosition(0);
        writer->TotalExpected = image.Size();
        writer->CopyFrom(image, image.Size());
        ArchiveStream = std::move(writer);
    } catch (...) {
        throw EAbBadStream();
    }
}

namespace {

// The volumes of a set on a fixed disk, each a held temporary file beside
// its final name until the whole set is written.
struct TVolumeParts {
    std::vector<std::unique_ptr<TAbTemporaryFile>> files;
    std::vector<std::string> names;
    std::vector<uint32_t> crcs;  // of the bytes written to each
    std::vector<bool> placed;

    // Puts the further volumes in place; the first, which takes the
    // archive's name, goes last, through the checks of every save.
    void PlaceFurther() {
        for (size_t k = 1; k < files.size(); ++k) {
            files[k]->PutInPlace(names[k]);
            placed[k] = true;
        }
    }
    // The further volumes as they will stand in their places.
    std::vector<TAbPlacedVolume> Further() const {
        std::vector<TAbPlacedVolume> further;
        for (size_t k = 1; k < files.size(); ++k)
            further.push_back({names[k], FileIdentityOf(files[k]->Path()), crcs[k]});
        return further;
    }
    // A set that could not be completed leaves none of its volumes: an old
    // archive never stands beside new volumes.
    void RemovePlaced() {
        for (size_t k = 1; k < files.size(); ++k)
            if (placed[k]) RemoveFile(names[k]);
    }
};

}  // namespace

// Everything else is written next to the archive file under a temporary name
// and then put in its place in one step, so that whatever happens during the
// write (a full disk, a failure, the process ending) the file holds either
// the old archive or the new one, complete.  Further volumes of a set on a
// fixed disk are written the same way and put in their numbered places just
// before the archive file itself is replaced.
void TAbZipArchive::ReplaceArchiveFile(TStream& image) {
    const TAbArchiveFile file = ArchiveFileToReplace();
    const auto saveProgress = [this](int64_t done, int64_t total) {
        bool abort = false;
        DoArchiveSaveProgress(static_cast<uint8_t>(PercentOf(done, total)), abort);
        RaiseUserAbortIf(abort);
    };
    // Each volume of a set goes to a temporary file beside its final name.
    TVolumeParts parts;
    const auto writeVolumes = [&] {
        const int64_t total = image.Size();
        const int64_t volumeSize = GetSpanningThreshold();
        image.SetPosition(0);
        for (int64_t at = 0; at < total; at += volumeSize) {
            const auto k = static_cast<int32_t>(parts.files.size());
            bool abort = false;
            const std::string name = k == 0 ? ResolveLinks(ArchivePath) : NameWrittenVolume(k, abort);
            RaiseUserAbortIf(abort);
            parts.files.push_back(std::make_unique<TAbTemporaryFile>(ExtractFilePath(name)));
            parts.names.push_back(name);
            parts.placed.push_back(false);
            parts.crcs.push_back(0);
            TFileStream& volume = parts.files.back()->File();
            CopyBytesWithProgress(image, std::min(volumeSize, total - at), volume,
                                  [&](int64_t done, bool&) { saveProgress(at + done, total); }, &parts.crcs.back());
            volume.Flush();
        }
    };
    try {
        if (Spanned) {
            try {
                writeVolumes();
            } catch (...) {
                RaiseArchiveNotWritten(ArchivePath, CurrentFailureCause());
            }
            // While the volumes take their places, a record beside the
            // archive names them: a save killed meanwhile leaves the next
            // clean-up what it needs to take them away again.
            std::unique_ptr<TAbVolumeSetRecord> record;
            const TAbArchiveFile first{ArchivePath, file.loaded, [&] {
                                           file.releaseOld();
                                           record = std::make_unique<TAbVolumeSetRecord>(
                                               ExtractFilePath(parts.names[0]), parts.files[0]->Path(),
                                               parts.Further());
                                           parts.PlaceFurther();
                                       },
                                       file.waiting};
            try {
                PutArchiveInPlace(*parts.files[0], first);
            } catch (...) {
                parts.RemovePlaced();
                throw;
            }
        } else {
            ReplaceArchiveFileWithImage(image);
        }
    } catch (...) {
        parts.RemovePlaced();
        throw;
    }
}

}  // namespace kq
