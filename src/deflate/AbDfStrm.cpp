/*
 * Bit-level I/O and block bookkeeping for deflate. The reader pulls source bytes into a byte
 * buffer (Refill) and from there into a 64-bit bit buffer (Need); its destructor seeks the source
 * back to just after the last byte a bit was used from. The writer collects bits in a 64-bit
 * buffer, moves them out as 32-bit little-endian words, and flushes the byte buffer to the
 * destination in obsEmptyBuffer. The LZ stream collects one block's tokens and symbol counts,
 * writes them through a Sink, and Reset moves the block start past the bytes just coded. The
 * code-length stream is built once and then encoded with a tree made from its Counters.
 */
#include "deflate/AbDfStrm.h"

#include <algorithm>

#include "deflate/AbDfInW.h"

namespace kq {

namespace {
constexpr size_t kShortRefill = 64;  // bytes a refill reads after a stored run
// Stored data from this size up goes from the source straight to its target,
// not through the byte buffer.
constexpr size_t kDirectRead = 4096;
}

// ---- TAbDfInBitStream ---------------------------------------------------------

TAbDfInBitStream::TAbDfInBitStream(TStream& source, int32_t inputSize, TAbCodecProgressEvent onProgress,
                                   std::vector<uint8_t>* store)
    : source_(source),
      startPosition_(source.Position()),
      inputSize_(inputSize),
      onProgress_(std::move(onProgress)),
      store_(store) {
    // The store's vector is taken here and handed back by the swap in the destructor, so any
    // growth from the resize stays with the store.
    if (store_ != nullptr) buf_.swap(*store_);
    // A borrowed buffer may already be larger; it only has to hold a full buffer of data plus the
    // padding zeros after it.
    if (buf_.size() < kBufferSize + kPadding) buf_.resize(kBufferSize + kPadding);
    // With end_ at 0, a peek or fast cursor before the first read sees these zeros.
    std::memset(buf_.data(), 0, kPadding);
}

TAbDfInBitStream::~TAbDfInBitStream() {
    // Bytes from which no bit was used: the whole bytes still in the bit
    // buffer and everything not yet moved into it.
    const int64_t used = bufferBase_ + static_cast<int64_t>(pos_) - bitsLeft_ / 8;
    // Example: a start of 100, bufferBase_ 0, pos_ 20 and 19 bits left give 19/8 = 2 whole unused
    // bytes, so used is 18 and the seek goes to 118. The min keeps the seek within the bytes
    // actually read.
    try {
        source_.Seek(startPosition_ + std::min(used, bytesRead_), soBeginning);
    } catch (...) {
        // A source that cannot seek keeps its position; nothing else to undo.
    }
    if (store_ != nullptr) buf_.swap(*store_);
}

void TAbDfInBitStream::BadCount(const char* routine) {
    // The limit in the message depends on the routine: 16 for ReadBits and 32 for DiscardBits.
    const bool read = std::string(routine) == "ReadBits";
    throw EAbInternalInflateError(std::string("count of bits must be between 1 and ") + (read ? "16" : "32") +
                                  " inclusive [TAbDfInBitStream." + routine + "]");
}

void TAbDfInBitStream::NoMoreData(const char* routine) {
    throw EAbInternalInflateError(std::string("no more compressed data in stream [TAbDfInBitStream.") + routine + "]");
}

bool TAbDfInBitStream::Refill() {
    if (pos_ > 0) {
        // Moves the unread bytes to the front; adding pos_ to bufferBase_ keeps bufferBase_ + pos_
        // equal to the source offset of the next byte.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        bufferBase_ += static_cast<int64_t>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    const size_t before = end_;
    // A source may deliver less than asked before its end: read until a word
    // is there or a read returns nothing.
    size_t fill = shortRefills_ ? std::min(kBufferSize, end_ + kShortRefill) : kBufferSize;
    // Where the caller knows the size of the compressed data (an archive
    // entry's), reading past it would only be undone by the seek back, and
    // for a small entry that copy costs more than the decoding: read what is
    // left of it (at least a little, should the size be wrong).
    if (inputSize_ > 0) {
        // Example: inputSize_ 1000 with 990 bytes read gives max(10, 64) = 64 bytes. If more than
        // the stated size has been read, left is negative and the 64 still applies.
        const int64_t left = std::max<int64_t>(inputSize_ - bytesRead_, static_cast<int64_t>(kShortRefill));
        fill = std::min(fill, end_ + static_cast<size_t>(std::min<int64_t>(left, kBufferSize)));
    }
    while (!sourceEnded_ && end_ < fill) {
        const int32_t got = source_.Read(buf_.data() + end_, static_cast<int32_t>(fill - end_));
        if (got <= 0) {
            sourceEnded_ = true;
            break;
        }
        end_ += static_cast<size_t>(got);
        if (end_ >= 8) break;
    }
    // end_ has moved, so the zeros after the data are written again at the new end.
    std::memset(buf_.data() + end_, 0, kPadding);
    const size_t got = end_ - before;
    if (got > 0) {
        bytesRead_ += static_cast<int64_t>(got);
        if (onProgress_ && inputSize_ > 0) onProgress_(AbPercentDone(bytesRead_, inputSize_));
    }
    // True when unread bytes remain; false means the data is exhausted.
    return end_ > pos_;
}

void TAbDfInBitStream::TrimPastEnd() {
    // The bits after the last byte of the data are the padding's zeros: a
    // code that took any of them ran past the end of the data.
    const int over = static_cast<int>(pos_ - end_) * 8;
    if (over > bitsLeft_) NoMoreData("DecodeData");
    bitsLeft_ -= over;
    pos_ = end_;
}

void TAbDfInBitStream::TopUp() {
    shortRefills_ = false;
    // Refills only when fewer than 64 unread bytes (twice the slack) remain. Clearing
    // shortRefills_ first makes that refill a full-size one.
    if (end_ - pos_ < 2 * Cursor::kSlack && !sourceEnded_) Refill();
}

bool TAbDfInBitStream::Need(int count) {
    while (bitsLeft_ < count) {
        if (end_ - pos_ < 8 && !sourceEnded_) Refill();
        // PeekBits ignores this false result: the missing bits it sees are the zeros above the
        // valid count.
        if (pos_ == end_) return false;
        if (end_ - pos_ >= 8) {
            bitBuf_ |= AbDfLoad64(buf_.data() + pos_) << bitsLeft_;
            // Advances only by the bytes that fit whole. Example: 5 bits left gives 58 >> 3 = 7
            // bytes, and 5 | 56 = 61 = 5 + 56. The bits above the count are copies of the
            // following bytes.
            pos_ += static_cast<size_t>((63 - bitsLeft_) >> 3);
            bitsLeft_ |= 56;
        } else {
            // With fewer than 8 bytes left, one byte at a time, so no padding byte is counted as
            // data.
            bitBuf_ |= uint64_t(buf_[pos_++]) << bitsLeft_;
            bitsLeft_ += 8;
        }
    }
    return true;
}

void TAbDfInBitStream::AlignToByte() {
    const int drop = bitsLeft_ % 8;
    // Drops the bits up to the next byte boundary; what remains is whole bytes in stream order.
    bitBuf_ >>= drop;
    bitsLeft_ -= drop;
}

void TAbDfInBitStream::ReadBuffer(void* buffer, int32_t count) {
    AbDfAssert(bitsLeft_ % 8 == 0,
               "TAbDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
    auto* out = static_cast<uint8_t*>(buffer);
    // The whole bytes still in the bit buffer come before pos_ in the source, so they are copied
    // first.
    while (count > 0 && bitsLeft_ > 0) {
        *out++ = static_cast<uint8_t>(bitBuf_);
        bitBuf_ >>= 8;
        bitsLeft_ -= 8;
        --count;
    }
    if (count == 0) return;
    // The bit buffer is empty: drop the look-ahead copy of the bytes that are
    // now taken straight from the byte buffer.
    bitBuf_ = 0;
    while (count > 0) {
        // A direct read is used only when the byte buffer is empty, at least 4096 bytes are wanted
        // and the source has not ended.
        if (pos_ == end_ && count >= static_cast<int32_t>(kDirectRead) && !sourceEnded_) {
            // A long stored run: straight from the source, past the buffer.
            const int32_t got = source_.Read(out, count);
            if (got <= 0) {
                sourceEnded_ = true;
                // With the source now ended, the next pass takes the buffer path, where Refill
                // returns false and NoMoreData throws.
                continue;
            }
            // The next Refill then reads only 64 bytes.
            shortRefills_ = true;
            // The consumed buffer bytes and the directly read bytes both count toward bufferBase_.
            // Example: end_ 100 and got 5000 add 5100, and the buffer starts empty.
            bufferBase_ += static_cast<int64_t>(end_) + got;
            pos_ = end_ = 0;
            std::memset(buf_.data(), 0, kPadding);
            bytesRead_ += got;
            if (onProgress_ && inputSize_ > 0) onProgress_(AbPercentDone(bytesRead_, inputSize_));
            out += got;
            count -= got;
            continue;
        }
        if (pos_ == end_) {
            shortRefills_ = false;  // a short run: one full refill serves it
            if (!Refill()) NoMoreData("ReadBuffer");
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(count), end_ - pos_);
        std::memcpy(out, buf_.data() + pos_, n);
        out += n;
        pos_ += n;
        count -= static_cast<int32_t>(n);
    }
}

// ---- TAbDfOutBitStream --------------------------------------------------------

TAbDfOutBitStream::TAbDfOutBitStream(TStream& dest) : dest_(dest), buf_(new uint8_t[kBufferSize + 8]) {}

TAbDfOutBitStream::~TAbDfOutBitStream() {
    try {
        Close();
    } catch (...) {
        // Already failing: the first error is the one the caller sees.
    }
}

void TAbDfOutBitStream::obsEmptyBuffer() {
    if (used_ == 0) return;
    // used_ is cleared before the write, so after a failed write the buffer counts as empty.
    const int32_t wanted = static_cast<int32_t>(used_);
    used_ = 0;
    if (dest_.Write(buf_.get(), wanted) != wanted)
        throw EAbInternalDeflateError("could not write to the output atream [TAbDfInBitStream.obsEmptyBuffer]");
}

void TAbDfOutBitStream::StoreWord() {
    // Makes room for 4 bytes. WriteWide stores a word as soon as 32 bits are held, so fewer than
    // 32 bits remain between calls.
    if (kBufferSize - used_ < 4) obsEmptyBuffer();
    AbDfStore32(buf_.get() + used_, static_cast<uint32_t>(bitBuf_));
    used_ += 4;
    bitBuf_ >>= 32;
    bitsUsed_ -= 32;
}

void TAbDfOutBitStream::WriteBits(uint32_t bits, int count) {
    AbDfAssert(count >= 1 && count <= 16, "TAbDfOutBitStream.WriteBits: aCount should be from 1 to 16");
    AbDfAssert((bits >> count) == 0, "TAbDfOutBitStream.WriteBits: aBits has more than aCount bits");
    WriteWide(bits, count);
}

void TAbDfOutBitStream::AlignToByte() {
    // Rounds up to a whole byte, e.g. 13 bits become 16. At 25 bits the result is 32, and that
    // word is stored right away.
    bitsUsed_ = (bitsUsed_ + 7) & ~7;
    if (bitsUsed_ == 32) StoreWord();
}

void TAbDfOutBitStream::MoveWholeBytes() {
    while (bitsUsed_ >= 8) {
        if (used_ == kBufferSize) obsEmptyBuffer();
        buf_[used_++] = static_cast<uint8_t>(bitBuf_);
        bitBuf_ >>= 8;
        bitsUsed_ -= 8;
    }
}

void TAbDfOutBitStream::WriteBuffer(const void* buffer, int32_t count) {
    AbDfAssert(bitsUsed_ % 8 == 0, "TAbDfOutBitStream.WriteBuffer: must be byte aligned");
    // The whole bytes held in the bit buffer precede the raw data in the output, so they are moved
    // out first.
    MoveWholeBytes();
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        if (used_ == kBufferSize) obsEmptyBuffer();
        const size_t n = std::min<size_t>(static_cast<size_t>(count), kBufferSize - used_);
        std::memcpy(buf_.get() + used_, in, n);
        used_ += n;
        in += n;
        count -= static_cast<int32_t>(n);
    }
    // Each call ends with the buffer written to the destination.
    obsEmptyBuffer();
}

void TAbDfOutBitStream::Close() {
    // Runs once; the destructor's call after an explicit Close does nothing.
    if (closed_) return;
    closed_ = true;
    if (bitsUsed_ > 0) {
        bitsUsed_ = (bitsUsed_ + 7) & ~7;
        MoveWholeBytes();
    }
    obsEmptyBuffer();
}

// ---- TAbDfLZStream -----------------------------------------------------------

TAbDfLZStream::TAbDfLZStream(TAbDfInputWindow& window, bool deflate64)
    : window_(window),
      deflate64_(deflate64),
      tokens_(window.Workspace().Tokens.Reserve(static_cast<size_t>(kMaxTokens + 16) * (deflate64 ? 2 : 1))),
      blockStart_(window.Position()) {
    // storedSize_ is still 0, so the block starts at the window's position.
    Reset();
}

void TAbDfLZStream::Reset() {
    used_ = 0;
    literalCount_ = 0;
    matchCount_ = 0;
    std::fill(std::begin(literalCounters_), std::end(literalCounters_), 0);
    std::fill(std::begin(distanceCounters_), std::end(distanceCounters_), 0);
    // Every block ends with symbol 256, so it is counted once per block.
    literalCounters_[256] = 1;
    // The next block starts after the input bytes the previous block covered, matches included.
    blockStart_ += storedSize_;
    readOffset_ = blockStart_;
    storedSize_ = 0;
}

bool TAbDfLZStream::EarlyEnd() const {
    // An estimate in bytes: 13 bits a match, 8 a literal, plus the extra bits
    // of the longer distances.
    int64_t bits = int64_t(matchCount_) * 13 + int64_t(literalCount_) * 8;
    for (int code = 4; code < 32; ++code) bits += int64_t(distanceCounters_[code]) * AbDfDistanceExtraBits[code];
    // True when the estimated coded size is under half the input bytes. Distance codes 0 to 3 have
    // no extra bits, which is why the loop starts at 4.
    return bits / 8 < storedSize_ / 2;
}

int64_t TAbDfLZStream::StaticBitCount() const {
    int64_t bits = 0;
    // The fixed code lengths are 8 bits for literals 0-143, 9 for 144-255, 7 for 256-279 and 8 for
    // 280-287.
    for (int s = 0; s < 144; ++s) bits += int64_t(literalCounters_[s]) * 8;
    for (int s = 144; s < 256; ++s) bits += int64_t(literalCounters_[s]) * 9;
    bits += int64_t(literalCounters_[256]) * 7;
    for (int s = 257; s < 280; ++s) bits += int64_t(literalCounters_[s]) * (7 + AbDfLengthExtraBits[s - 257]);
    for (int s = 280; s < 285; ++s) bits += int64_t(literalCounters_[s]) * (8 + AbDfLengthExtraBits[s - 257]);
    // Under Deflate64, code 285 carries 16 extra bits on its 8-bit code.
    bits += int64_t(literalCounters_[285]) * (deflate64_ ? 24 : 8);
    for (int d = 0; d < 32; ++d) bits += int64_t(distanceCounters_[d]) * (5 + AbDfDistanceExtraBits[d]);
    return bits;
}

void TAbDfLZStream::Encode(TAbDfOutBitStream& bits, const TAbDfDecodeHuffmanTree& literalTree, bool deflate64,
                           const TAbDfDecodeHuffmanTree& distanceTree) const {
    const uint32_t* lit = literalTree.EncodeTable();
    const uint32_t* dist = distanceTree.EncodeTable();
    const uint32_t* p = tokens_;
    const uint32_t* end = p + used_;
    TAbDfOutBitStream::Sink sink = bits.BeginSink();
    while (p < end) {
        // A Sink needs 8 free bytes per token. When they are short, the state goes back to the
        // writer, the buffer is flushed and a new Sink is started.
        if (!sink.HasRoom()) {
            bits.EndSink(sink);
            bits.obsEmptyBuffer();
            sink = bits.BeginSink();
        }
        const uint32_t token = *p++;
        if (token < 256) {
            const uint32_t e = lit[token];
            // An encode-table entry holds the code in bits 0-15, its length in bits 16-23 and its
            // count of extra bits in bits 24-31.
            sink.Put(e & 0xFFFF, (e >> 16) & 0xFF);
            continue;
        }
        const uint32_t lengthIndex = token & 31;
        const uint32_t le = lit[257 + lengthIndex];
        const int lengthBits = (le >> 16) & 0xFF;
        // Code 285 has no extra bits in Deflate; in Deflate64 its 16 extra bits come from the
        // token's second word.
        if (lengthIndex == 285 - 257) {
            if (deflate64)
                sink.Put((le & 0xFFFF) | (*p++ << lengthBits), lengthBits + 16);
            else
                sink.Put(le & 0xFFFF, lengthBits);
        } else {
            sink.Put((le & 0xFFFF) | (((token >> 10) & 31) << lengthBits), lengthBits + static_cast<int>(le >> 24));
        }
        const uint32_t distanceCode = (token >> 5) & 31;
        AbDfAssert(deflate64 || distanceCode <= 29,
                   "TAbDfLZStream.Encode: a Deflate64 distance symbol has been generated for Deflate");
        const uint32_t de = dist[distanceCode];
        const int distanceBits = (de >> 16) & 0xFF;
        // The distance's extra bits come from token bits 15-28 and are placed above the distance
        // code.
        sink.Put((de & 0xFFFF) | (((token >> 15) & 0x3FFF) << distanceBits),
                 distanceBits + static_cast<int>(de >> 24));
    }
    bits.EndSink(sink);
}

void TAbDfLZStream::ReadStoredBuffer(void* buffer, int32_t count) {
    // Reads the block's input from the source at readOffset_, which starts at the block start
    // after Reset.
    window_.ReadSourceBytes(buffer, count, readOffset_);
    readOffset_ += count;
}

// ---- TAbDfCodeLenStream ------------------------------------------------------

void TAbDfCodeLenStream::Build(const int* codeLengths, int count) {
    // One sequence: runs may cross from the literal/length lengths into the
    // distance lengths.
    int i = 0;
    while (i < count) {
        const int value = codeLengths[i];
        int run = 1;
        while (i + run < count && codeLengths[i + run] == value) ++run;
        i += run;
        const auto v = static_cast<uint8_t>(value);
        // A run shorter than 3 is written as plain lengths.
        if (run < 3) {
            while (run-- > 0) Emit(v);
        } else if (value == 0) {
            while (run > 0) {
                if (run < 3) {
                    while (run-- > 0) Emit(0);
                    break;
                }
                // Runs of 3-10 zeros use symbol 17 (extra 0-7), and 11-138 use symbol 18 (extra
                // 0-127). Example: 150 zeros give 18 with extra 127 (138 zeros), then 12 zeros
                // give 18 with extra 1. A remainder of 1 or 2 goes out plainly.
                if (run <= 10) {
                    Emit(17, static_cast<uint8_t>(run - 3));
                    break;
                }
                const int n = std::min(run, 138);
                Emit(18, static_cast<uint8_t>(n - 11));
                run -= n;
            }
        } else {
            // Symbol 16 repeats the previous length, so the first one is written plainly. Example:
            // eight 5s give 5, then 16 with extra 3 (6 copies), then one plain 5.
            Emit(v);
            --run;
            while (run > 0) {
                if (run < 3) {
                    while (run-- > 0) Emit(v);
                    break;
                }
                const int n = std::min(run, 6);
                Emit(16, static_cast<uint8_t>(n - 3));
                run -= n;
            }
        }
    }
}

void TAbDfCodeLenStream::Encode(TAbDfOutBitStream& bits, const TAbDfDecodeHuffmanTree& codeLengthTree) const {
    // Symbols 16, 17 and 18 have 2, 3 and 7 extra bits.
    static const int kExtraBits[3] = {2, 3, 7};
    for (size_t i = 0; i < items_.size(); ++i) {
        const uint8_t symbol = items_[i];
        const uint32_t e = codeLengthTree.Encode(symbol);
        bits.WriteBits(e & 0xFFFF, (e >> 16) & 0xFF);
        // The extra value is stored in items_ right after its symbol; ++i takes it and skips it.
        if (symbol >= 16) bits.WriteBits(items_[++i], kExtraBits[symbol - 16]);
    }
}

}  // namespace kq
