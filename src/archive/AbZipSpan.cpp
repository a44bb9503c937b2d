// TAbZipArchive's volume requests: opening a volume of a spanned set for
// reading, the prompts for the last, the nth and a blank disk, naming image
// files, and routing a span stream's requests to them.
//
// Image files of a set are named in one of two ways.  A set this engine
// writes starts with the archive's own name and goes on in numbered files
// (x.zip, x.z01, x.z02, ...; the last one holds the end record).  A set that
// other tools write ends with the archive's name (x.z01, x.z02, ..., x.zip).
// Which one a loaded set uses shows in how it was found: when the archive
// file itself holds the end record of a later disk, it is the last volume.
#include "archive/AbDisks.h"
#include "archive/AbZipTyp.h"

#include <algorithm>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

void RaiseUserAbortIf(bool abort) {
    if (abort) throw EAbUserAbort();
}

// The default prompt: a task-modal OK/Cancel box; Cancel aborts.
void AskUser(const std::string& text, int32_t captionCode, bool& abort) {
    abort = !abplatform::AskOkCancel(text, AbErrorMessage(captionCode));
}

}  // namespace

std::unique_ptr<TAbSpanStream> TAbZipArchive::OpenReadingStream(const std::string& path,
                                                                TAbSpanMediaKind mediaKind, int32_t firstVolume) {
    auto stream = std::make_unique<TAbSpanStream>(path, fmOpenRead | fmShareDenyWrite | fmShareDelete, mediaKind,
                                                  GetSpanningThreshold(), firstVolume);
    stream->OnNeedVolume = [this](TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                  bool& abort) { RequestSpanMedia(sender, imageNumber, imageName, abort); };
    stream->OnWriteProgress = [this](uint8_t progress, bool& abort) { DoArchiveSaveProgress(progress, abort); };
    return stream;
}

void TAbZipArchive::DoRequestLastDisk(bool& abort) {
    abort = false;
    if (OnRequestLastDisk)
        OnRequestLastDisk(this, abort);
    else
        AskUser(AbErrorMessage(AbCode::InsertLastDisk), AbCode::InsertFloppy, abort);
}

void TAbZipArchive::DoRequestNthDisk(uint8_t diskNumber, bool& abort) {
    abort = false;
    if (OnRequestNthDisk)
        OnRequestNthDisk(this, diskNumber, abort);
    else
        AskUser(Format(AbErrorMessage(AbCode::InsertDiskNumber).c_str(), diskNumber), AbCode::InsertFloppy, abort);
}

void TAbZipArchive::DoRequestBlankDisk(bool& abort) {
    Spanned = true;
    abort = false;
    if (OnRequestBlankDisk)
        OnRequestBlankDisk(this, abort);
    else
        AskUser(AbErrorMessage(AbCode::InsertBlankFloppy), AbCode::InsertFloppy, abort);
}

bool TAbZipArchive::LastVolumeIsArchiveFile() const {
    return !AutoVolumeNames && EndRecord.DiskNumber > 0;
}

std::string TAbZipArchive::SpanDiskFileName(int32_t disk) const {
    std::string name = ArchivePath;
    if (LastVolumeIsArchiveFile()) {
        if (disk != EndRecord.DiskNumber) SpanVolumeFileName(name, static_cast<uint16_t>(disk + 1));
    } else if (disk > 0) {
        SpanVolumeFileName(name, static_cast<uint16_t>(disk));
    }
    return name;
}

void TAbZipArchive::CheckDiskOfSet(int32_t disk) const {
    // Before the end record is read the set's size is not known yet.
    if (CurrentVolume == 0xFFFF) return;
    if (disk < 0 || disk > EndRecord.DiskNumber) throw EAbZipInvalid();
}

void TAbZipArchive::RequestImage(TAbSpanDirection direction, int32_t imageNumber, bool& abort,
                                 std::string& imageName) {
    if (OnRequestImage) {
        OnRequestImage(this, imageNumber, imageName, abort);
    } else if (direction == sdReading) {
        // The volumes of a loaded set are found by their names; only one that
        // is missing is asked for, and it must then be put in place.
        if (AutoVolumeNames || CurrentVolume != 0xFFFF) {
            imageName = SpanDiskFileName(imageNumber);
            if (FileExists(imageName)) return;
        }
        AskUser(Format(AbErrorMessage(AbCode::InsertSpanNumber).c_str(), imageNumber), AbCode::ImageFileName, abort);
    } else if (AutoVolumeNames) {
        SpanVolumeFileName(imageName, static_cast<uint16_t>(imageNumber));
    }
}

void TAbZipArchive::RequestSpanMedia(TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                     bool& abort) {
    if (sender.Direction() == sdReading) {
        // A read that runs off the last volume of the set follows a damaged
        // entry: that is an error of the archive, not a disk to ask for.
        CheckDiskOfSet(sender.MediaKind() == mkRemovable ? imageNumber - 1 : imageNumber);
        if (sender.MediaKind() == mkLocal)
            RequestImage(sdReading, imageNumber, abort, imageName);
        else
            DoRequestNthDisk(static_cast<uint8_t>(imageNumber), abort);
        return;
    }
    if (sender.MediaKind() == mkLocal) {
        RequestImage(sdWriting, imageNumber, abort, imageName);
        return;
    }
    // Every disk of the set holds the planned volume size (the offsets of the
    // directory count on it), so a disk with less room is asked for again.
    const int64_t left = sender.TotalExpected - sender.TotalWritten();
    const int64_t needed = sender.VolumeLimit() > 0 ? std::min<int64_t>(sender.VolumeLimit(), left) : left;
    do {
        DoRequestBlankDisk(abort);
    } while (!abort && FreeSpaceForPath(imageName) < needed);
    if (!abort) SetDiskLabel(Format("PKBACK# %3.3d", imageNumber - 1), DriveLetterOf(ArchivePath));
}

std::string TAbZipArchive::NameWrittenVolume(int32_t imageNumber, bool& abort) {
    std::string name = ArchivePath;
    SpanVolumeFileName(name, static_cast<uint16_t>(imageNumber));
    abort = false;
    if (OnRequestImage) OnRequestImage(this, imageNumber, name, abort);
    return name;
}

// The new stream is opened before the old one is let go: a request that
// fails or is cancelled leaves the archive on the volume it was on.
void OpenSpanVolume(TAbZipArchive& archive, int32_t disk, std::unique_ptr<TStream>& stream, bool& abort) {
    abort = false;
    if (disk < -1) throw EAbZipInvalid();
    if (disk >= 0) archive.CheckDiskOfSet(disk);
    std::string name = archive.ArchivePath;
    const int32_t first = disk >= 0 ? disk : 0;
    if (archive.OnRemovableDrive) {
        if (disk >= 0) {
            archive.DoRequestNthDisk(static_cast<uint8_t>(disk + 1), abort);
            RaiseUserAbortIf(abort);
        }
        auto next = archive.OpenReadingStream(name, mkRemovable, first);
        if (archive.CurrentVolume == 0xFFFF && FindEndOfCentralDirectory(*next) < 0) {
            archive.DoRequestLastDisk(abort);
            RaiseUserAbortIf(abort);
        }
        stream = std::move(next);
        return;
    }
    if (archive.OnRequestImage) {
        archive.OnRequestImage(&archive, disk, name, abort);
        RaiseUserAbortIf(abort);
        stream = archive.OpenReadingStream(name, mkLocal, first);
        return;
    }
    if (disk >= 0) {
        name = archive.SpanDiskFileName(disk);
        if (!FileExists(name)) throw EAbFileNotFound();
        stream = archive.OpenReadingStream(name, mkLocal, disk);
        return;
    }
    // The last volume of image files: the first numbered one that holds the
    // end record.
    for (uint16_t n = 1; n <= 99; ++n) {
        SpanVolumeFileName(name, n);
        if (!FileExists(name)) throw EAbFileNotFound();
        auto candidate = archive.OpenReadingStream(name, mkLocal, n);
        if (FindEndOfCentralDirectory(*candidate) >= 0) {
            archive.AutoVolumeNames = true;
            stream = std::move(candidate);
            return;
        }
    }
    throw EAbFileNotFound();
}

}  // namespace kq
