// The stream over an archive file that may go on over further volumes:
// removable disks (one volume per disk, all under one name) or numbered image
// files on local disks (base.zip, base.z01, base.z02, ...).  It works like a
// file stream on one volume at a time; when a read runs off the end of a
// volume, a write would overflow it, or a seek goes before its start, it asks
// its owner for the next or previous volume through OnNeedVolume.  Which file
// or disk a volume number stands for is the owner's decision: the stream only
// proposes a name and takes the answer.
//
// Positions and sizes are those of the current volume: ZIP offsets are counted
// per disk, so the readers above seek within one volume at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/Classes.h"
#include "rtl/FileSys.h"

namespace kq {

enum TAbSpanDirection { sdReading = 0, sdWriting = 1 };
enum TAbSpanMediaKind { mkRemovable = 0, mkLocal = 1 };

class TAbSpanStream;

// The request for another volume.  ImageNumber identifies it (see
// TAbSpanStream); ImageName comes in as the proposed path and goes out as the
// path to use; setting Abort cancels.
using TAbNeedVolumeEvent =
    std::function<void(TAbSpanStream& Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort)>;
// Progress of a write in percent of TotalExpected; setting Abort fails the write.
using TAbSpanProgressEvent = std::function<void(uint8_t Progress, bool& Abort)>;

class TAbSpanStream : public TStream {
public:
    // fileName must be absolute.  mode is the open mode of every volume:
    // fmCreate or one with the write-only bit makes a writing stream, every
    // other mode (read-write included) a reading one.  volumeLimit is the most
    // bytes per volume, 0 for none.  firstVolume is the index of the volume
    // fileName is (0 for the first of a set), so that volume numbers asked for
    // later are counted from it.
    TAbSpanStream(const std::string& fileName, uint16_t mode, TAbSpanMediaKind mediaKind, int32_t volumeLimit,
                  int32_t firstVolume = 0);
    ~TAbSpanStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    // Whether a volume of that path can be written: true when the free space
    // of its disk can be measured, else only when no such file exists.
    static bool CheckMedia(const std::string& path);
    // Room on the current volume for writing.
    int32_t SpaceLeft() const;
    // Closes the current volume and starts the next one (writing).
    void NewImage();
    // The name proposed for the next local volume: VolumeName with the
    // extension ".z" and the next volume's index in two digits; empty from the
    // 100th volume on, which the two digits cannot name.
    std::string LocalVolumeName() const;

    TAbSpanDirection Direction() const { return Direction_; }
    TAbSpanMediaKind MediaKind() const { return MediaKind_; }
    int32_t VolumeLimit() const { return VolumeLimit_; }
    int32_t VolumeIndex() const { return VolumeIndex_; }
    // For a reader that learns only from the data which disk is in the drive.
    void SetVolumeIndex(int32_t index) { VolumeIndex_ = index; }
    const std::string& VolumeName() const { return VolumeName_; }
    uint16_t OpenMode() const { return OpenMode_; }
    int64_t VolumeBytesWritten() const { return VolumeBytesWritten_; }
    int64_t TotalWritten() const { return TotalWritten_; }
    bool AdvancedOnRead() const { return AdvancedOnRead_; }
    bool HasVolume() const { return VolumeFile != nullptr; }
    // The file of the current volume, for the identity a save checks.
    TFileStream* VolumeFileStream() const { return VolumeFile.get(); }

    // Volume numbers passed to OnNeedVolume.  Reading: the wanted volume's
    // index on local media, its 1-based disk number on removable media.
    // Writing: (index + 1) mod 256 on local media, and ((index + 2) mod 256) + 1
    // on removable media, whose handler labels the disk with the number - 1.
    TAbNeedVolumeEvent OnNeedVolume;
    TAbSpanProgressEvent OnWriteProgress;
    int64_t TotalExpected = 0;  // the total a writer expects, for progress
    // While set, reads and seeks stay inside the current volume: the search for
    // the ZIP end record must not wander onto other disks.  A seek outside the
    // volume then raises EAbZipInvalid.
    bool StayOnVolume = false;

private:
    int32_t ReadingVolumeNumber() const;
    int32_t WritingVolumeNumber() const;
    bool AskForVolume(int32_t number, std::string& name);
    void SwitchReadingVolume(int32_t step, bool byRead);
    int64_t SeekAcrossVolumes(int64_t target);
    int32_t WriteToVolume(const uint8_t* data, int32_t count);

    TAbSpanDirection Direction_;
    TAbSpanMediaKind MediaKind_;
    int32_t VolumeLimit_;
    int32_t VolumeIndex_;
    std::string VolumeName_;
    bool RequestCancelled = false;
    int64_t VolumeBytesWritten_ = 0;  // byte counts in 64 bits, as every stream's
    std::unique_ptr<TFileStream> VolumeFile;
    uint16_t OpenMode_;
    int64_t TotalWritten_ = 0;
    bool AdvancedOnRead_ = false;
};

}  // namespace kq
