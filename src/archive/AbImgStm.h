// The streams a save builds its new archive with: the temporary file beside
// the archive file that holds the new archive as it grows and then takes the
// archive's place, and (for a ZIP save) a view of that file behind an
// entry's local header into which the entry's data is compressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbTmpFile.h"
#include "rtl/Classes.h"
#include "rtl/FileSys.h"

namespace kq {

// A new temporary file of ours in a folder, written through a buffer that
// holds the bytes after what is on disk: a save appends, and goes back only a
// few bytes to complete the local header of the entry it has just
// compressed, which is then still in the buffer.  Reads, seeks before the
// buffer and truncations below it write the buffer out first.  The file is
// removed when the stream is destroyed, unless it was put in place.
class TAbTemporaryImage : public TStream {
public:
    // A write the file refuses (a full disk) is the failure of the save of
    // archivePath, named so (EAbBadStream), when it is given.
    explicit TAbTemporaryImage(const std::string& folder, const std::string& archivePath = std::string());
    ~TAbTemporaryImage() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return onDisk_ + static_cast<int64_t>(pending_.size()); }
    void SetSize(int64_t newSize) override;

    const std::string& Path() const { return file_.Path(); }
    // Writes everything to the disk (not only the OS cache); the file stays
    // open, and so held, until it is put in place.  The stream cannot be
    // written afterwards.
    TAbTemporaryFile& Finish();
    // True once the file refused a write.
    bool WriteFailed() const { return writeFailed_; }

    TAbTemporaryImage(const TAbTemporaryImage&) = delete;
    TAbTemporaryImage& operator=(const TAbTemporaryImage&) = delete;

private:
    void WritePending();
    void WriteThrough(int64_t at, const uint8_t* bytes, int32_t count);
    TFileStream& File();

    TAbTemporaryFile file_;
    std::string archivePath_;
    std::vector<uint8_t> pending_;  // the bytes from onDisk_ on
    int64_t onDisk_ = 0;            // bytes written to the file
    int64_t position_ = 0;
    bool finished_ = false;
    bool writeFailed_ = false;
};

// The part of a stream from a fixed offset to its end, as a stream of its
// own: position 0 is that offset, and its size is what lies behind it.
class TAbStreamTail : public TStream {
public:
    TAbStreamTail(TStream& base, int64_t origin);

    int32_t Read(void* buffer, int32_t count) override { return base_.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override { return base_.Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return base_.Size() - origin_; }
    void SetSize(int64_t newSize) override { base_.SetSize(origin_ + newSize); }

private:
    TStream& base_;
    int64_t origin_;
};

}  // namespace kq
