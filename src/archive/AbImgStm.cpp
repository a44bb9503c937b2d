/*
 * Buffers the temporary archive image in memory and gives a stream an offset view.
 * TAbTemporaryImage splits its bytes into onDisk_ bytes in the file and pending_ bytes after them,
 * so GetSize is their sum. Writes at or inside the buffer stay in memory. Reads, and writes
 * outside the buffer, first push the buffer out through WritePending. Finish empties the buffer
 * before it sets finished_, and from then on File() throws.
 */
#include "archive/AbImgStm.h"

#include <algorithm>
#include <cstring>

#include "archive/AbCopyBytes.h"
#include "archive/AbReplace.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

// Large enough that the many small entries of a typical save reach the disk
// in few writes, small beside the codec's own buffers.
constexpr size_t PendingLimit = 256 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// TAbTemporaryImage

TAbTemporaryImage::TAbTemporaryImage(const std::string& folder, const std::string& archivePath)
    : file_(folder), archivePath_(archivePath) {
    // Write never lets pending_ pass PendingLimit and SetSize only shortens it, so this one
    // reservation means the buffer never reallocates.
    pending_.reserve(PendingLimit);
}

TAbTemporaryImage::~TAbTemporaryImage() = default;

TFileStream& TAbTemporaryImage::File() {
    if (finished_) throw EInOutError("The temporary archive file is complete already", 0);
    return file_.File();
}

// Only the split between file and buffer moves here: GetSize and position_ are unchanged.
void TAbTemporaryImage::WritePending() {
    if (pending_.empty()) return;
    WriteThrough(onDisk_, pending_.data(), static_cast<int32_t>(pending_.size()));
    onDisk_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
}

int32_t TAbTemporaryImage::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    WritePending();
    TFileStream& file = File();
    file.SetPosition(position_);
    const int32_t n = file.Read(buffer, count);
    position_ += n;
    return n;
}

int32_t TAbTemporaryImage::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const int64_t end = GetSize();
    if (position_ >= onDisk_ && position_ <= end) {
        // Within the buffer or right after it.
        const size_t at = static_cast<size_t>(position_ - onDisk_);
        // Keeps pending_ within PendingLimit. Example: 200000 bytes are buffered, the position is
        // at their end and count is 100000. The total of 300000 passes 262144, so the buffer goes
        // out and onDisk_ grows by 200000. The retry then starts at offset 0 of an empty buffer
        // and buffers the 100000 bytes.
        if (at + static_cast<size_t>(count) > PendingLimit) {
            WritePending();
            // A block of at least the limit that starts at the new onDisk_ bypasses the buffer.
            // Otherwise the retry either buffers it or, when position_ now lies below onDisk_,
            // writes it through.
            if (static_cast<size_t>(count) >= PendingLimit && position_ == onDisk_) {
                WriteThrough(position_, bytes, count);
                position_ += count;
                onDisk_ = std::max(onDisk_, position_);
                return count;
            }
            return Write(buffer, count);
        }
        // Appending is the common case: the bytes go in without the buffer
        // being cleared first.
        if (at == pending_.size()) {
            pending_.insert(pending_.end(), bytes, bytes + count);
        } else {
            if (at + static_cast<size_t>(count) > pending_.size()) pending_.resize(at + static_cast<size_t>(count));
            std::memcpy(pending_.data() + at, bytes, static_cast<size_t>(count));
        }
        position_ += count;
        return count;
    }
    // Before the buffer, or past the end.
    WritePending();
    // For a write past the end, the buffer must reach the file first so that onDisk_ can jump to
    // the end of this write.
    WriteThrough(position_, bytes, count);
    position_ += count;
    onDisk_ = std::max(onDisk_, position_);
    return count;
}

int64_t TAbTemporaryImage::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = offset;
    if (origin == soCurrent) target = position_ + offset;
    else if (origin == soEnd) target = GetSize() + offset;
    // Negative targets stop at 0. Targets past GetSize are kept, and a later Write there takes the
    // write-through path.
    position_ = std::max<int64_t>(0, target);
    return position_;
}

void TAbTemporaryImage::SetSize(int64_t newSize) {
    if (newSize >= onDisk_ && newSize <= GetSize()) {
        pending_.resize(static_cast<size_t>(newSize - onDisk_));
        return;
    }
    WritePending();
    File().SetSize(newSize);
    onDisk_ = newSize;
}

// A short write names the file and the system's reason (a full disk).
void TAbTemporaryImage::WriteThrough(int64_t at, const uint8_t* bytes, int32_t count) {
    TFileStream& file = File();
    file.SetPosition(at);
    if (file.Write(bytes, count) != count) {
        writeFailed_ = true;
        // RaiseArchiveNotWritten never returns, so the EInOutError below applies only to an image
        // with no archive path.
        if (!archivePath_.empty()) RaiseArchiveNotWritten(archivePath_, WriteFailureText(file));
        throw EInOutError(WriteFailureText(file), file.LastWriteError());
    }
}

TAbTemporaryFile& TAbTemporaryImage::Finish() {
    WritePending();
    File().Flush();
    finished_ = true;
    return file_;
}

// ---------------------------------------------------------------------------
// TAbStreamTail

TAbStreamTail::TAbStreamTail(TStream& base, int64_t origin) : base_(base), origin_(origin) {
    base_.SetPosition(origin);
}

int64_t TAbStreamTail::Seek(int64_t offset, TSeekOrigin origin) {
    // Only absolute seeks are shifted, and the base's answer is made relative again. Example: with
    // origin_ 30, Seek(5, soBeginning) puts the base at 35 and returns 5.
    const int64_t target = origin == soBeginning ? origin_ + offset : offset;
    return base_.Seek(target, origin) - origin_;
}

}  // namespace kq
