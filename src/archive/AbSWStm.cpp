/*
 * Keeps the newest bytes of an output in a ring of chunks so they can be read back, and writes
 * older bytes to the base stream. Chunk 0 lies at BufferStart of the base stream, and the last
 * chunk holds LastPosition bytes. Write only appends; when the last chunk fills, Shift writes
 * chunk 0 out and reuses it as the last chunk. Read and Seek work only between BufferStart and
 * Size_.
 */
#include "archive/AbSWStm.h"

#include <algorithm>
#include <cstring>

#include "rtl/SysUtils.h"

namespace kq {

TabSlidingWindowStream::TabSlidingWindowStream(TStream& stream) : Stream(stream) {
    for (auto& chunk : Chunks) chunk.assign(ChunkSize, 0);
    Stream.SetPosition(0);
}

TabSlidingWindowStream::~TabSlidingWindowStream() {
    try {
        Flush();
    } catch (...) {
        // A destructor cannot report; Flush did not complete.
    }
}

void TabSlidingWindowStream::Flush() {
    if (!Dirty) return;
    for (int i = 0; i < ChunkCount; ++i) bsWriteChunk(i);
    Dirty = false;
}

void TabSlidingWindowStream::bsWriteChunk(int i) {
    const int64_t at = BufferStart + int64_t{i} * ChunkSize;
    if (at < 0) return;  // stands for the bytes before the output's start
    if (Stream.Seek(at, soBeginning) == -1) throw Exception("TabSlidingWindowStream.bsWriteChunk: seek failed");
    // Only the last chunk is partly filled; every other chunk is written whole.
    const int32_t count = i == ChunkCount - 1 ? LastPosition : ChunkSize;
    if (Stream.Write(Chunks[static_cast<size_t>(i)].data(), count) < count)
        throw Exception("TabSlidingWindowStream.bsWriteChunk: write failed");
}

// Chunk 4 is full: the oldest chunk goes out and is reused as the new chunk 4.
void TabSlidingWindowStream::Shift() {
    bsWriteChunk(0);
    std::rotate(Chunks.begin(), Chunks.begin() + 1, Chunks.end());
    BufferStart += ChunkSize;
    LastPosition = 0;
}

int32_t TabSlidingWindowStream::Write(const void* buffer, int32_t count) {
    if (Position() != Size_) throw Exception("TabSlidingWindowStream.Write: Not at end of stream");
    // A negative count writes nothing, and anything above MaxTransfer is cut, with the shorter
    // count returned.
    count = std::clamp(count, 0, MaxTransfer);
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, ChunkSize - LastPosition);
        std::memcpy(Chunks[ChunkCount - 1].data() + LastPosition, in + done, static_cast<size_t>(piece));
        Dirty = true;
        LastPosition += piece;
        done += piece;
        Size_ += piece;
        // Shift resets LastPosition to 0, so the last chunk is never left full and Read never
        // steps past it.
        if (LastPosition == ChunkSize) Shift();
    }
    // After a write the position is the end, which after a Shift is offset 0 of the fresh last
    // chunk.
    CurrentChunk = ChunkCount - 1;
    PositionInChunk = LastPosition;
    PositionInBuffer = CurrentChunk * ChunkSize + PositionInChunk;
    return count;
}

int32_t TabSlidingWindowStream::Read(void* buffer, int32_t count) {
    // Limited to the bytes between the position and Size_ and to MaxTransfer, and never below 0,
    // so stale bytes of a reused chunk past LastPosition are never read.
    count = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(count, Size_ - Position()), 0, MaxTransfer));
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, ChunkSize - PositionInChunk);
        std::memcpy(out + done, Chunks[static_cast<size_t>(CurrentChunk)].data() + PositionInChunk,
                    static_cast<size_t>(piece));
        done += piece;
        PositionInChunk += piece;
        PositionInBuffer += piece;
        if (PositionInChunk == ChunkSize) {
            ++CurrentChunk;
            PositionInChunk = 0;
        }
    }
    return count;
}

int64_t TabSlidingWindowStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = 0;
    switch (origin) {
        case soBeginning: target = offset; break;
        case soCurrent: target = Position() + offset; break;
        case soEnd: target = Size_ + offset; break;
        default: throw Exception("TabSlidingWindowStream.Seek: invalid origin");
    }
    // Bytes before BufferStart are already in the base stream and cannot be reached again.
    // Example: a target of BufferStart + 2*ChunkSize + 5 maps to chunk 2, offset 5.
    if (target < BufferStart || target > Size_) throw Exception("TabSlidingWindowStream.Seek: invalid new position");
    PositionInBuffer = static_cast<int32_t>(target - BufferStart);
    CurrentChunk = PositionInBuffer / ChunkSize;
    PositionInChunk = PositionInBuffer % ChunkSize;
    return target;
}

}  // namespace kq
