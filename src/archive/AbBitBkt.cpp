/*
 * Implements the ring stream. A write copies into the ring at Tail in at most two pieces, wrapping
 * to the start, and moves the position to the end. A read copies out from RingPosition the same
 * way. A seek maps a logical position back to a ring index: Tail minus the distance from the end.
 */
#include "archive/AbBitBkt.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"

namespace kq {

namespace {

int32_t RingSizeFor(int32_t requestedSize) {
    const bool known = requestedSize == 4096 || requestedSize == 8192 || requestedSize == 32768;
    // For example, 8192 gives a 9216-byte ring, and 1000 gives 33792.
    return (known ? requestedSize : 32768) + 1024;
}

}  // namespace

TAbBitBucketStream::TAbBitBucketStream(int32_t requestedSize)
    : RingSize_(RingSizeFor(requestedSize)) {}

int32_t TAbBitBucketStream::Write(const void* buffer, int32_t count) {
    if (count > RingSize()) throw EAbBBSWriteTooManyBytes(count);
    if (count <= 0) return 0;
    if (!Ring) Ring.reset(new uint8_t[static_cast<size_t>(RingSize_)]);
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Example with a 9216-byte ring, Tail 9000 and 500 bytes: 216 bytes go at the end, 284 at the
    // start, and Tail becomes 284.
    const int32_t first = std::min(count, RingSize() - Tail);
    std::memcpy(Ring.get() + Tail, in, static_cast<size_t>(first));
    std::memcpy(Ring.get(), in + first, static_cast<size_t>(count - first));
    Tail = (Tail + count) % RingSize();
    Size_ += count;
    Position_ = Size_;
    RingPosition = Tail;
    return count;
}

int32_t TAbBitBucketStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    // Before any write, Size_ - Position_ is 0, so any positive count throws before the
    // unallocated ring is touched.
    if (count > RingSize() || count > Size_ - Position_) throw EAbBBSReadTooManyBytes(count);
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t first = std::min(count, RingSize() - RingPosition);
    std::memcpy(out, Ring.get() + RingPosition, static_cast<size_t>(first));
    std::memcpy(out + first, Ring.get(), static_cast<size_t>(count - first));
    RingPosition = (RingPosition + count) % RingSize();
    Position_ += count;
    return count;
}

int64_t TAbBitBucketStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = 0;
    switch (origin) {
        case soBeginning: target = offset; break;
        case soCurrent: target = Position_ + offset; break;
        case soEnd:
            if (offset == 0) {
                Position_ = Size_;
                RingPosition = Tail;
                return Position_;
            }
            target = Size_ + offset;
            break;
        default: throw EAbBBSInvalidOrigin();
    }
    // Only bytes still in the ring can be reached, and none before the first.
    if (target <= Size_ - RingSize() || target > Size_ || target < 0) throw EAbBBSSeekOutsideBuffer();
    Position_ = target;
    RingPosition = Tail - static_cast<int32_t>(Size_ - Position_);
    // A position that lies before Tail's wrap point gives a negative index, which is brought back
    // into the ring.
    if (RingPosition < 0) RingPosition += RingSize();
    return Position_;
}

}  // namespace kq
