/*
 * Serves reads from one buffered window of the stream behind, tracking its own position apart from
 * that stream's. Read first takes what the window holds at the position, then either reads large
 * requests straight into the caller's buffer or refills the window at the position. ReadBase seeks
 * the stream behind only when it no longer stands at the reader's position. The size is asked once
 * and cached; Reset drops the window and that cache.
 */
#include "rtl/BufferedReader.h"

#include <algorithm>
#include <cstring>

namespace kq {

// The capacity is raised to at least 512, and the reader starts wherever the stream behind stands.
TBufferedReader::TBufferedReader(TStream& base, int32_t capacity)
    : base_(base), capacity_(std::max(capacity, 512)), buffer_(new uint8_t[static_cast<size_t>(capacity_)]),
      position_(base.Position()), basePosition_(position_) {}

int32_t TBufferedReader::TakeBuffered(uint8_t* out, int32_t count) {
    // An empty window (length_ 0) always lands here, so a fresh or reset reader never copies stale
    // bytes.
    if (position_ < start_ || position_ >= start_ + length_) return 0;
    const auto offset = static_cast<int32_t>(position_ - start_);
    const int32_t n = std::min(count, length_ - offset);
    std::memcpy(out, buffer_.get() + offset, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TBufferedReader::ReadBase(void* out, int32_t count) {
    // Skipping the seek when the positions agree keeps sequential fills free of seeks.
    if (basePosition_ != position_) basePosition_ = base_.Seek(position_, soBeginning);
    const int32_t n = base_.Read(out, count);
    if (n > 0) basePosition_ += n;
    // A negative count from the stream behind is treated as nothing read.
    return std::max(n, 0);
}

int32_t TBufferedReader::Read(void* buffer, int32_t count) {
    // Nothing is asked of the stream behind at or past its end: a volume
    // stream takes such a read for a request to go on to the next volume.
    const int64_t left = GetSize() - position_;
    if (count <= 0 || left <= 0) return 0;
    // Example: size 100, position 90, count 50 gives count 10.
    count = static_cast<int32_t>(std::min<int64_t>(count, left));
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int32_t taken = TakeBuffered(out + done, count - done);
        if (taken > 0) {
            done += taken;
            continue;
        }
        const int32_t wanted = count - done;
        // With the default capacity, a request of 65,536 or more bytes beyond the window bypasses
        // it, saving a copy.
        if (wanted >= capacity_) {
            const int32_t n = ReadBase(out + done, wanted);
            position_ += n;
            done += n;
            if (n < wanted) break;  // the stream behind ended early
            continue;
        }
        start_ = position_;
        // Emptied first so that a fill that throws leaves no old bytes standing under the new
        // start.
        length_ = 0;
        // The fill stops at the cached size, so the stream behind is never asked past its end.
        length_ = ReadBase(buffer_.get(), static_cast<int32_t>(std::min<int64_t>(capacity_, GetSize() - position_)));
        if (length_ < wanted) {  // the stream behind ended early
            done += TakeBuffered(out + done, wanted);
            break;
        }
    }
    return done;
}

int32_t TBufferedReader::Write(const void*, int32_t) { return 0; }

int64_t TBufferedReader::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = offset;
    if (origin == soCurrent)
        target += position_;
    else if (origin == soEnd)
        target += GetSize();
    // Position may be set past the end; a later Read then returns 0.
    if (target < 0) return -1;  // as a file stream answers; the position stays
    position_ = target;
    return position_;
}

int64_t TBufferedReader::GetSize() {
    if (size_ < 0) size_ = base_.Size();
    return size_;
}

void TBufferedReader::SyncPosition() {
    if (basePosition_ != position_) basePosition_ = base_.Seek(position_, soBeginning);
}

void TBufferedReader::Reset() {
    length_ = 0;
    size_ = -1;
    basePosition_ = base_.Position();
}

}  // namespace kq
