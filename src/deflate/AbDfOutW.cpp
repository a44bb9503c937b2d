#include "deflate/AbDfOutW.h"

#include <algorithm>
#include <cstring>

namespace kq {

TAbDfOutputWindow::TAbDfOutputWindow(TStream& dest, bool deflate64, bool useCrc32, int32_t partSize, bool testOnly,
                                     TAbDfBlock<uint8_t>* store)
    : dest_(dest),
      history_(deflate64 ? 65536 : 32768),
      writePoint_(history_ + kOutputStep),
      checksum_(useCrc32),
      testOnly_(testOnly) {
    const size_t longestMatch = deflate64 ? 65538 : 258;
    buffer_ = (store != nullptr ? store : &ownBuffer_)->Reserve(writePoint_ + longestMatch + kCopySlack);
    // A probe stops within the first 64 KB (96 KB with Deflate64) as ever.
    const size_t probeLimit = deflate64 ? 98304 : 65536;
    partSize_ = partSize > 0 ? std::min<size_t>(static_cast<size_t>(partSize), probeLimit) : 0;
    limit_ = partSize_ != 0 ? partSize_ : writePoint_;
}

TAbDfOutputWindow::~TAbDfOutputWindow() {
    try {
        if (pos_ > 0) FlushWindow(true);
    } catch (...) {
        // Already failing: the first error is the one the caller sees.
    }
}

void TAbDfOutputWindow::Emit(const uint8_t* data, size_t count) {
    checksum_.Update(data, count);
    if (testOnly_)
        counted_ += static_cast<int64_t>(count);
    else
        dest_.WriteBuffer(data, static_cast<int32_t>(count));
}

void TAbDfOutputWindow::FlushWindow(bool all) {
    if (all) {
        Emit(buffer_, pos_);
        pos_ = 0;
        return;
    }
    // All but the history goes out at once: one checksum run, one write and
    // one move of the history per step.
    const size_t out = pos_ - history_;
    Emit(buffer_, out);
    std::memmove(buffer_, buffer_ + out, history_);
    pos_ = history_;
}

void TAbDfOutputWindow::ReachedLimit() {
    // The part size is at most the write point, so it is checked before the
    // first slide: the bytes held are the bytes produced.
    if (partSize_ != 0 && pos_ >= partSize_) throw EAbPartSizedInflate();
    if (pos_ >= writePoint_) FlushWindow(false);
}

uint8_t* TAbDfOutputWindow::CopyShort(uint8_t* out, uint8_t* end, uint32_t distance) {
    const uint8_t* src = out - distance;
    if (distance == 1) {
        std::memset(out, *src, static_cast<size_t>(end - out));
        return end;
    }
    // A short distance repeats the last few bytes.  The first eight go byte
    // by byte; after them the pattern repeats at a multiple of the distance
    // of at least eight, so the rest can go eight bytes at a time.
    static const uint8_t kStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    uint8_t* const bytewiseEnd = end - out < 8 ? end : out + 8;
    while (out < bytewiseEnd) *out++ = *src++;
    if (out == end) return end;
    return CopyChunks<8>(out, out - kStride[distance], end);
}

void TAbDfOutputWindow::CopyMatch(int32_t length, int32_t distance) {
    if (distance <= 0 || static_cast<size_t>(distance) > pos_)
        throw EAbInternalInflateError("distance is greater than the data produced so far [DecodeData]");
    Copy(buffer_ + pos_, static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
    pos_ += static_cast<size_t>(length);
    AfterSymbol();
}

void TAbDfOutputWindow::AddBuffer(const void* buffer, int32_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        // Stored data counts against the part size like decoded data.
        const size_t room = limit_ - pos_;
        const size_t n = std::min<size_t>(static_cast<size_t>(count), room);
        std::memcpy(buffer_ + pos_, in, n);
        pos_ += n;
        in += n;
        count -= static_cast<int32_t>(n);
        AfterSymbol();
    }
}

uint32_t TAbDfOutputWindow::Checksum() {
    FlushWindow(true);
    return checksum_.Final();
}

int64_t TAbDfOutputWindow::Position() {
    return (testOnly_ ? counted_ : dest_.Position()) + static_cast<int64_t>(pos_);
}

}  // namespace kq
