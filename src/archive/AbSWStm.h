// The output stream of the legacy ZIP decoders: a write-behind window over the
// real output that keeps the last 32 KiB or more readable, so back-references
// can be copied from it without reading the output stream again.  The window
// is five chunks of 8 KiB; chunk 4 is being filled, and when it is full the
// oldest chunk goes out to the stream behind.  At the start the four older
// chunks stand for the bytes before position 0, which read as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rtl/Classes.h"

namespace kq {

class TabSlidingWindowStream : public TStream {
public:
    static constexpr int32_t ChunkSize = 8192;
    static constexpr int32_t ChunkCount = 5;
    static constexpr int32_t MaxTransfer = 32768;

    // Output goes to stream from its position 0 on.
    explicit TabSlidingWindowStream(TStream& stream);
    // Writes out what the window still holds; a failure there is lost, so
    // callers that need to know call Flush first.
    ~TabSlidingWindowStream() override;

    // At most 32 KiB per call, and only from the current position to the end.
    int32_t Read(void* buffer, int32_t count) override;
    // Appends at most 32 KiB per call; only at the end of the stream.
    int32_t Write(const void* buffer, int32_t count) override;
    // Within the window: from the oldest byte held to the end.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return Size_; }

    // Writes the chunks still held to the stream behind.
    void Flush();
    // Writes chunk i (0 the oldest) at its place in the stream behind.
    void bsWriteChunk(int i);

private:
    void Shift();
    int64_t Position() const { return BufferStart + PositionInBuffer; }

    TStream& Stream;
    std::array<std::vector<uint8_t>, ChunkCount> Chunks;
    int64_t BufferStart = -int64_t{ChunkSize} * (ChunkCount - 1);  // stream position of chunk 0
    int32_t PositionInBuffer = ChunkSize * (ChunkCount - 1);
    int32_t CurrentChunk = ChunkCount - 1;
    int32_t PositionInChunk = 0;
    int32_t LastPosition = 0;  // bytes in chunk 4
    int64_t Size_ = 0;
    bool Dirty = false;        // something was written that is not out yet
};

}  // namespace kq
