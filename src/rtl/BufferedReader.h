// A read-only stream over another stream that reads it in large pieces and
// answers small reads and seeks from memory.  Readers of archives that take
// a few bytes here and there (a record, a name, then the data, then the next
// record) cost one read of the stream behind per piece instead of one per
// field, and no seek at all while they stay inside the piece.
//
// The buffer holds the bytes [start, start + length) of the stream behind as
// they were when it was filled; the stream behind must not change while the
// reader is in use (Reset drops what it holds).  The reader keeps its own
// position: the stream behind stands wherever the last fill left it, until
// SyncPosition puts it at the reader's position.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/Classes.h"

namespace kq {

class TBufferedReader : public TStream {
public:
    static constexpr int32_t DefaultCapacity = 65536;

    // Starts at the stream's current position.
    explicit TBufferedReader(TStream& base, int32_t capacity = DefaultCapacity);

    // Fills count bytes unless the stream behind ends first (at the size it
    // gave, or by a short read); never reads at or past that size.  Requests
    // of at least the capacity beyond what the buffer holds go straight into
    // the caller's buffer.
    int32_t Read(void* buffer, int32_t count) override;
    // Read-only: writes nothing and returns 0.
    int32_t Write(const void* buffer, int32_t count) override;
    // Moves the reader's position only (a target before the start returns -1
    // and moves nothing); the size is that of the stream behind, asked once.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;

    TStream& Base() const { return base_; }
    // Puts the stream behind at the reader's position.
    void SyncPosition();
    // Forgets the buffered bytes and the size; the position stays.
    void Reset();

private:
    // Copies what the buffer holds at the position; returns the count.
    int32_t TakeBuffered(uint8_t* out, int32_t count);
    int32_t ReadBase(void* out, int32_t count);

    TStream& base_;
    int32_t capacity_;
    // Left unfilled until a read fills it: a reader over a small file, or
    // one that only seeks and asks the size, touches none of its memory.
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t start_ = 0;       // stream position of buffer_[0]
    int32_t length_ = 0;      // valid bytes in buffer_
    int64_t position_ = 0;    // the reader's position
    int64_t basePosition_;    // where the stream behind stands
    int64_t size_ = -1;       // of the stream behind, once asked
};

}  // namespace kq
