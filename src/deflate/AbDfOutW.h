// Inflate's output window: keeps the history that back-references copy from,
// computes the checksum, passes the output on in 32 KB steps, and supports a
// test-only mode (count, do not write) and a part-size mode (stop after the
// first bytes, for probes).
//
// The buffer holds the write point plus the longest match (plus a little
// slack for word-wise copies).  Whenever the position reaches the write point
// everything but the last 32 KB of history (64 KB with Deflate64) goes out
// and the history moves down, so a match that starts below the write point
// always fits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate/AbDfBase.h"
#include "rtl/Classes.h"

namespace kq {

class TAbDfOutputWindow {
public:
    static constexpr size_t kOutputStep = 262144;  // bytes passed out per step
    // Room after the longest match for the decoding loop's overshoot: word
    // copies and the literals it writes before it checks the limit again.
    static constexpr int32_t kCopySlack = 64;

    // The buffer comes from store when one is given (a workspace kept across
    // calls), else the window takes its own.
    TAbDfOutputWindow(TStream& dest, bool deflate64, bool useCrc32, int32_t partSize, bool testOnly,
                      TAbDfBlock<uint8_t>* store = nullptr);
    // Passes out what is still held; errors are dropped here, so Inflate
    // calls FlushWindow(true) on its normal path.
    ~TAbDfOutputWindow();
    TAbDfOutputWindow(const TAbDfOutputWindow&) = delete;
    TAbDfOutputWindow& operator=(const TAbDfOutputWindow&) = delete;

    void AddByte(uint8_t byte) {
        buffer_[pos_++] = byte;
        AfterSymbol();
    }
    // Raises EAbInternalInflateError for a distance beyond the bytes produced.
    void CopyMatch(int32_t length, int32_t distance);
    void AddBuffer(const void* buffer, int32_t count);
    // A stored block of count bytes, read by read(destination, n).  A block
    // at least as long as the history is its own history: what the window
    // holds goes out first, the block passes through the front of the buffer
    // in pieces that stay in the cache (read, checksum, write out), and only
    // its last bytes stay as the history.  Shorter blocks, and any block
    // under a part size, go into the window as decoded data does.
    template <typename Read>
    void AddStored(int32_t count, Read read) {
        auto left = static_cast<size_t>(count);
        if (partSize_ == 0 && left >= history_) {
            Emit(buffer_, pos_);
            pos_ = 0;
            for (size_t head = left - history_; head > 0;) {
                const size_t n = std::min(head, kStoredPiece);
                read(buffer_, static_cast<int32_t>(n));
                Emit(buffer_, n);
                head -= n;
            }
            read(buffer_, static_cast<int32_t>(history_));
            pos_ = history_;
            return;
        }
        while (left > 0) {
            const size_t n = std::min(left, limit_ - pos_);
            read(buffer_ + pos_, static_cast<int32_t>(n));
            pos_ += n;
            left -= n;
            AfterSymbol();
        }
    }
    // Passes out everything held and returns the final checksum.
    uint32_t Checksum();
    int64_t Position();
    void FlushWindow(bool all);

    // The fast decoding loop writes straight into the buffer below Limit()
    // and calls AfterSymbol when it reaches it.
    uint8_t* Data() { return buffer_; }
    size_t Pos() const { return pos_; }
    void SetPos(size_t pos) { pos_ = pos; }
    size_t Limit() const { return limit_; }
    void AfterSymbol() {
        if (pos_ >= limit_) ReachedLimit();
    }
    // Copies a match within the buffer and returns its end; the caller has
    // checked the distance.  Up to 31 bytes after the end may be written.
    // A distance of 16 or more (most matches) always copies its first 32
    // bytes, so a short match takes no further branch.
    static uint8_t* Copy(uint8_t* out, uint32_t length, uint32_t distance) {
        const uint8_t* src = out - distance;
        uint8_t* const end = out + length;
        if (distance >= 16) {
            // Each 16-byte step reads only bytes written before it.
            std::memcpy(out, src, 16);
            std::memcpy(out + 16, src + 16, 16);
            if (length <= 32) return end;
            if (length > 64 && distance >= length) {
                std::memcpy(out + 32, src + 32, length - 32);
                return end;
            }
            if (distance >= 32) return CopyChunks<32>(out + 32, src + 32, end);
            return CopyChunks<16>(out + 32, src + 32, end);
        }
        if (distance >= 8) return CopyChunks<8>(out, src, end);
        return CopyShort(out, end, distance);
    }

private:
    // Chunks of at most the distance: each step reads only bytes written
    // before it.
    template <size_t kChunk>
    static uint8_t* CopyChunks(uint8_t* out, const uint8_t* src, uint8_t* end) {
        do {
            std::memcpy(out, src, kChunk);
            out += kChunk;
            src += kChunk;
        } while (out < end);
        return end;
    }
    static uint8_t* CopyShort(uint8_t* out, uint8_t* end, uint32_t distance);
    void ReachedLimit();
    void Emit(const uint8_t* data, size_t count);

    // Stored data passes out in pieces of this size (they stay in the cache
    // between the read, the checksum and the write).
    static constexpr size_t kStoredPiece = 32768;

    TStream& dest_;
    TAbDfBlock<uint8_t> ownBuffer_;  // used when no store is given
    uint8_t* buffer_;                // not cleared: only written bytes are read
    size_t pos_ = 0;
    size_t history_;
    size_t writePoint_;
    size_t partSize_;
    size_t limit_;  // the part size when set, else the write point
    TAbDfChecksum checksum_;
    bool testOnly_;
    int64_t counted_ = 0;
};

}  // namespace kq
