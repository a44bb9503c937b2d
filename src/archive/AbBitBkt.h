// The stream a test decodes an entry into: it keeps only the last bytes written,
// in a ring, so that testing an entry of any size needs no more memory than
// the decoder's window.  Writes always append at the end; reads and seeks
// reach back at most one ring's worth.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/Classes.h"

namespace kq {

class TAbBitBucketStream : public TStream {
public:
    // The ring holds requestedSize + 1024 bytes, where requestedSize is 4096,
    // 8192 or 32768 (any other value counts as 32768): a full window of the
    // codec and a margin for its pending output.
    explicit TAbBitBucketStream(int32_t requestedSize);

    // Raises EAbBBSReadTooManyBytes for more bytes than the ring holds or than
    // lie between the position and the end.
    int32_t Read(void* buffer, int32_t count) override;
    // Appends at the end whatever the position; raises EAbBBSWriteTooManyBytes
    // for more bytes than the ring holds.
    int32_t Write(const void* buffer, int32_t count) override;
    // Raises EAbBBSInvalidOrigin for an unknown origin and
    // EAbBBSSeekOutsideBuffer for a target that the ring no longer (or never)
    // held.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return Size_; }

    int32_t RingSize() const { return RingSize_; }

private:
    // Taken on the first write and never cleared: only written bytes can be
    // read back, and a test whose decoder only counts (inflate) never writes.
    std::unique_ptr<uint8_t[]> Ring;
    int32_t RingSize_;
    // 64-bit, so that testing an entry above 2 GiB counts on correctly.
    int64_t Size_ = 0;          // bytes written since creation
    int64_t Position_ = 0;      // logical position
    int32_t Tail = 0;           // ring index of the next byte written
    int32_t RingPosition = 0;   // ring index of the byte at Position_
};

}  // namespace kq
