// TAbZipArchive's volume requests: opening a volume of a spanned set for
// reading, the prompts for the last, the nth and a blank disk, naming image
// files, and routing a span stream's requests to them.
#include "archive/AbZipTyp.h"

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

}  // namespace

std::unique_ptr<TAbSpanStream> TAbZipArchive::OpenReadingStream(const std::string& path,
                                                                TAbSpanMediaKind mediaKind) {
    auto stream = std::make_unique<TAbSpanStream>(path, fmOpenRead | fmShareDenyWrite, mediaKind,
                                                  GetSpanningThreshold());
    stream->OnNeedVolume = [this](TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                  bool& abort) { RequestSpanMedia(sender, imageNumber, imageName, abort); };
    stream->OnWriteProgress = [this](uint8_t progress, bool& abort) { DoArchiveSaveProgress(progress, abort); };
    return stream;
}

void TAbZipArchive::DoRequestLastDisk(bool& abort) {
    abort = !OnRequestLastDisk;
    if (OnRequestLastDisk) OnRequestLastDisk(this, abort);
}

void TAbZipArchive::DoRequestNthDisk(uint8_t diskNumber, bool& abort) {
    abort = !OnRequestNthDisk;
    if (OnRequestNthDisk) OnRequestNthDisk(this, diskNumber, abort);
}

void TAbZipArchive::DoRequestBlankDisk(bool& abort) {
    Spanned = true;
    abort = !OnRequestBlankDisk;
    if (OnRequestBlankDisk) OnRequestBlankDisk(this, abort);
}

void TAbZipArchive::RequestImage(TAbSpanDirection direction, int32_t imageNumber, bool& abort,
                                 std::string& imageName) {
    if (OnRequestImage)
        OnRequestImage(this, imageNumber, imageName, abort);
    else if (AutoVolumeNames)
        SpanVolumeFileName(imageName, static_cast<uint16_t>(imageNumber));
    else if (direction == sdReading)
        abort = true;  // nobody to ask
}

void TAbZipArchive::RequestSpanMedia(TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                     bool& abort) {
    if (sender.MediaKind() == mkLocal) {
        RequestImage(sender.Direction(), imageNumber, abort, imageName);
    } else if (sender.Direction() == sdWriting) {
        DoRequestBlankDisk(abort);
        SetDiskLabel(Format("PKBACK# %3.3d", imageNumber - 1), DriveLetterOf(ArchivePath));
    } else {
        DoRequestNthDisk(static_cast<uint8_t>(imageNumber), abort);
    }
}

void OpenSpanVolume(TAbZipArchive& archive, int32_t disk, std::unique_ptr<TStream>& stream, bool& abort) {
    abort = false;
    std::string name = archive.ArchivePath;
    if (archive.OnRemovableDrive) {
        if (disk >= 0) {
            archive.DoRequestNthDisk(static_cast<uint8_t>(disk + 1), abort);
            RaiseUserAbortIf(abort);
        }
        stream.reset();
        stream = archive.OpenReadingStream(name, mkRemovable);
        if (archive.CurrentVolume == 0xFFFF && FindEndOfCentralDirectory(*stream) < 0) {
            archive.DoRequestLastDisk(abort);
            RaiseUserAbortIf(abort);
        }
        return;
    }
    if (archive.OnRequestImage) {
        archive.OnRequestImage(&archive, disk, name, abort);
        RaiseUserAbortIf(abort);
        stream.reset();
        stream = archive.OpenReadingStream(name, mkLocal);
        return;
    }
    if (disk >= 0) {
        if (disk > 0) SpanVolumeFileName(name, static_cast<uint16_t>(disk));
        if (!FileExists(name)) throw EAbFileNotFound();
        stream.reset();
        stream = archive.OpenReadingStream(name, mkLocal);
        return;
    }
    // The last volume of image files: the first numbered one that holds the
    // end record.
    stream.reset();
    archive.AutoVolumeNames = true;
    for (uint16_t n = 1; n <= 99; ++n) {
        SpanVolumeFileName(name, n);
        if (!FileExists(name)) throw EAbFileNotFound();
        auto candidate = archive.OpenReadingStream(name, mkLocal);
        if (FindEndOfCentralDirectory(*candidate) >= 0) {
            stream = std::move(candidate);
            return;
        }
    }
    throw EAbFileNotFound();
}

}  // namespace kq
