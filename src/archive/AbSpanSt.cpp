#include "archive/AbSpanSt.h"

#include <algorithm>
#include <limits>

#include "archive/AbDisks.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"

namespace kq {

namespace {

constexpr int32_t NoLimitRoom = std::numeric_limits<int32_t>::max();

// A volume must be named by a full path: the owner's requests compare and
// rebuild volume names, which a relative name would tie to the current folder.
// The POSIX build also takes a path from the root.
bool IsFullPath(const std::string& name) {
#if defined(_WIN32)
    return ClassifyPath(name) == pkAbsolute;
#else
    return ClassifyPath(name) == pkAbsolute || (!name.empty() && name[0] == '/');
#endif
}

bool IsWritingMode(uint16_t mode) { return mode == fmCreate || (mode & fmOpenWrite) != 0; }

}  // namespace

TAbSpanStream::TAbSpanStream(const std::string& fileName, uint16_t mode, TAbSpanMediaKind mediaKind,
                             int32_t volumeLimit, int32_t firstVolume)
    : Direction_(IsWritingMode(mode) ? sdWriting : sdReading),
      MediaKind_(mediaKind),
      VolumeLimit_(volumeLimit),
      VolumeIndex_(firstVolume),
      VolumeName_(fileName),
      OpenMode_(mode) {
    if (!IsFullPath(fileName)) throw EAbException("Full Path Required");
    if (Direction_ == sdWriting && !CheckMedia(fileName)) throw EAbException("Invalid Media");
    VolumeFile = std::make_unique<TFileStream>(fileName, mode);
}

TAbSpanStream::~TAbSpanStream() = default;

bool TAbSpanStream::CheckMedia(const std::string& path) {
    return FreeSpaceForPath(path) >= 0 || !FileExists(path);
}

int32_t TAbSpanStream::SpaceLeft() const {
    const bool limited = VolumeLimit_ > 0;
    const auto underLimit = static_cast<int32_t>(limited ? VolumeLimit_ - VolumeBytesWritten_ : NoLimitRoom);
    if (MediaKind_ == mkLocal && limited) return underLimit;
    return std::min(underLimit, FreeSpaceForPath(VolumeName_));
}

std::string TAbSpanStream::LocalVolumeName() const {
    const int32_t next = VolumeIndex_ + 1;
    if (next < 0 || next > 99) return std::string();
    // Only a dot in the file name itself starts the extension: C:\a.b\archive
    // becomes C:\a.b\archive.z01.
    const size_t nameStart = VolumeName_.find_last_of("\\/:");
    const size_t dot = VolumeName_.rfind('.');
    const bool hasExt = dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart);
    const std::string base = hasExt ? VolumeName_.substr(0, dot) : VolumeName_;
    return base + (next < 10 ? ".z0" : ".z") + std::to_string(next);
}

int32_t TAbSpanStream::ReadingVolumeNumber() const {
    return MediaKind_ == mkRemovable ? VolumeIndex_ + 1 : VolumeIndex_;
}

int32_t TAbSpanStream::WritingVolumeNumber() const {
    return MediaKind_ == mkRemovable ? (VolumeIndex_ + 2) % 256 + 1 : (VolumeIndex_ + 1) % 256;
}

// Asks the owner for a volume; returns whether the request was cancelled.
bool TAbSpanStream::AskForVolume(int32_t number, std::string& name) {
    RequestCancelled = false;
    OnNeedVolume(*this, number, name, RequestCancelled);
    return RequestCancelled;
}

// Replaces the current reading volume by its neighbour (step +1 or -1).
// The current volume stays open until its neighbour is: after a failed or
// cancelled request the stream is still on the volume it was on, so the
// archive above it stays usable and may ask again.  AdvancedOnRead tells
// extraction that a read found the next disk by itself, whatever the answer
// to the request was.
void TAbSpanStream::SwitchReadingVolume(int32_t step, bool byRead) {
    std::string name = VolumeName_;
    VolumeIndex_ += step;
    try {
        const bool cancelled = AskForVolume(ReadingVolumeNumber(), name);
        if (byRead) AdvancedOnRead_ = true;
        if (!FileExists(name)) throw EAbFileNotFound();
        if (cancelled) throw EAbUserAbort();
        auto next = std::make_unique<TFileStream>(name, OpenMode_);
        VolumeFile = std::move(next);
        VolumeName_ = name;
    } catch (...) {
        VolumeIndex_ -= step;
        throw;
    }
}

int32_t TAbSpanStream::Read(void* buffer, int32_t count) {
    if (!VolumeFile) return 0;
    if (!StayOnVolume && count > 0 && OnNeedVolume && VolumeFile->Position() == VolumeFile->GetSize()) {
        SwitchReadingVolume(+1, true);
    }
    // A read never crosses a volume's end; the next one moves on.
    return VolumeFile->Read(buffer, count);
}

int32_t TAbSpanStream::WriteToVolume(const uint8_t* data, int32_t count) {
    if (!VolumeFile || count <= 0) return 0;
    const int32_t written = VolumeFile->Write(data, count);
    VolumeBytesWritten_ += written;
    return written;
}

int32_t TAbSpanStream::Write(const void* buffer, int32_t count) {
    // After a cancelled volume request there is no volume to write to.
    if (Direction_ == sdReading || !VolumeFile || count <= 0) return 0;
    const auto* data = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    if (MediaKind_ == mkLocal && VolumeLimit_ <= 0) {
        done = WriteToVolume(data, count);
    } else {
        const int32_t room = std::max(0, SpaceLeft());
        if (room > count) {
            done = WriteToVolume(data, count);
        } else {
            done = WriteToVolume(data, room);
            bool volumeFull = done == room;
            // Without an owner to ask, the write ends with the current volume.
            while (volumeFull && done < count && OnNeedVolume) {
                NewImage();
                const int32_t piece = std::min(count - done, std::max(0, SpaceLeft()));
                const int32_t written = WriteToVolume(data + done, piece);
                done += written;
                volumeFull = written == piece;  // else the disk took less than it offered
            }
        }
    }
    TotalWritten_ += done;
    if (OnWriteProgress) {
        bool abort = false;
        OnWriteProgress(static_cast<uint8_t>(PercentOf(TotalWritten_, TotalExpected)), abort);
        if (abort) return 0;
    }
    return done;
}

void TAbSpanStream::NewImage() {
    VolumeFile.reset();
    std::string name = MediaKind_ == mkLocal ? LocalVolumeName() : VolumeName_;
    const int32_t number = WritingVolumeNumber();
    // A refused volume is asked for again: on removable media the user may
    // change the disk.  A local file does not change between two answers, so
    // the same refused name given twice ends the loop instead of repeating it.
    std::string refused;
    for (;;) {
        if (AskForVolume(number, name)) throw EAbUserAbort();
        if (CheckMedia(name)) break;
        if (MediaKind_ == mkLocal && name == refused) throw EAbException("Invalid Media");
        refused = name;
    }
    VolumeName_ = name;
    ++VolumeIndex_;
    VolumeBytesWritten_ = 0;
    if (OpenMode_ == fmCreate) {
        VolumeFile = std::make_unique<TFileStream>(name, fmCreate);
    } else {
        { TFileStream emptied(name, fmCreate); }  // the new volume starts empty
        VolumeFile = std::make_unique<TFileStream>(name, OpenMode_);
    }
}

int64_t TAbSpanStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (!VolumeFile) return 0;
    const int64_t current = VolumeFile->Position();
    if (Direction_ == sdWriting) return current;
    int64_t target = current;
    switch (origin) {
        case soBeginning: target = offset; break;
        case soCurrent: target = current + offset; break;
        case soEnd: target = VolumeFile->GetSize() + offset; break;
        default: break;
    }
    if (target >= 0 && target <= VolumeFile->GetSize()) return VolumeFile->Seek(target, soBeginning);
    // An offset read from a damaged archive must not land anywhere else:
    // a target that no volume holds is refused, never moved into range.
    if (StayOnVolume) throw EAbZipInvalid();
    return SeekAcrossVolumes(target);
}

// A target before the start of the current volume lies on the volumes before
// it, counted back from their ends; one beyond its end on the volumes after
// it.  Without an owner to ask, or before the first volume, there is no such
// place.  The result is the position in the volume the target lies on.
int64_t TAbSpanStream::SeekAcrossVolumes(int64_t target) {
    if (!OnNeedVolume || (target < 0 && VolumeIndex_ <= 0)) throw EAbZipInvalid();
    while (target < 0) {
        if (VolumeIndex_ <= 0) throw EAbZipInvalid();
        SwitchReadingVolume(-1, false);
        target += VolumeFile->GetSize();
    }
    while (target > VolumeFile->GetSize()) {
        target -= VolumeFile->GetSize();
        SwitchReadingVolume(+1, false);
    }
    return VolumeFile->Seek(target, soBeginning);
}

int64_t TAbSpanStream::GetSize() { return VolumeFile ? VolumeFile->GetSize() : 0; }

void TAbSpanStream::SetSize(int64_t newSize) {
    if (!VolumeFile) return;
    if (newSize <= 0) {
        VolumeFile->SetSize(0);
        return;
    }
    const int64_t room = VolumeFile->GetSize() + std::max<int32_t>(0, FreeSpaceForPath(VolumeName_));
    VolumeFile->SetSize(std::min(newSize, room));
}

}  // namespace kq
