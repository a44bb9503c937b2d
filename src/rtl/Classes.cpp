/*
 * TStream's shared behaviour rests only on the Read, Write and Seek of each subclass: size by
 * seeking to the end and back, exact transfers that throw when short, and copying in 64 KiB
 * chunks. TMemoryStream keeps its bytes in a vector with a separate position, growing on writes
 * past the end.
 */
#include "rtl/Classes.h"

#include <algorithm>
#include <cstring>

namespace kq {

int64_t TStream::GetSize() {
    // Moves the position to the end and back, so a stream whose seeks have side effects should
    // override this.
    const int64_t here = Seek(0, soCurrent);
    const int64_t end = Seek(0, soEnd);
    Seek(here, soBeginning);
    return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // A zero or negative count makes no call at all.
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Count 0 rewinds the source and takes its whole size, whatever its position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int32_t kChunk = 64 * 1024;
    // The buffer is no larger than needed: count 100 allocates 100 bytes, not 64 KiB.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kChunk)));
    int64_t left = count;
    while (left > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
        // A short read throws EReadError, leaving the bytes copied so far already written.
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    // Writing past the end grows the vector; a gap is zero-filled, e.g. size 4, position 10, a
    // 3-byte write gives size 13 with bytes 4 to 9 zero.
    if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = position_;
    if (origin == soEnd) base = static_cast<int64_t>(data_.size());
    const int64_t target = base + offset;
    // Unlike TBufferedReader, which returns -1, a memory stream throws here.
    if (target < 0) throw EStreamError("Seek before the start of a memory stream");
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative stream size");
    data_.resize(static_cast<size_t>(newSize));
    // Shrinking below the position pulls the position back to the new end.
    if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.Size();
    data_.resize(static_cast<size_t>(size));
    // The whole source goes in one ReadBuffer, so its size must fit in 32 bits.
    if (size > 0) source.ReadBuffer(data_.data(), static_cast<int32_t>(size));
    position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& target) {
    // Writes at the target's position; this stream's own position is untouched.
    if (!data_.empty()) target.WriteBuffer(data_.data(), static_cast<int32_t>(data_.size()));
}

}  // namespace kq
