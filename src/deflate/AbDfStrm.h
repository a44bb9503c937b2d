// The buffered streams between the deflate algorithms and the byte streams:
// the bit reader inflate decodes from, the bit writer deflate encodes into,
// the token buffer that collects one block's literals and matches with the
// symbol statistics that decide its coding, and the run-length coded code
// lengths of a dynamic block header.  Bits are packed least significant first
// (RFC 1951); both bit streams work through a 16 KB byte buffer so that the
// underlying stream sees large reads and writes only.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate/AbDfBase.h"
#include "deflate/AbDfHufD.h"
#include "deflate/AbDfXlat.h"
#include "rtl/Classes.h"

namespace kq {

class TAbDfInputWindow;

inline uint64_t AbDfLoad64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void AbDfStore32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads bits from a stream.  Decoding is always peek, look up, discard.
// The bit buffer holds up to 64 bits; the bits above the valid count are
// zero or the very bytes that follow, so a peek past the end of the data
// reads zeros, while consuming bits that the source never delivered fails.
class TAbDfInBitStream {
public:
    static constexpr size_t kBufferSize = 16384;

    // inputSize, when above 0, is the size of the compressed data (reads do
    // not go far past it) and the denominator of the progress.  The byte
    // buffer is borrowed from store for the reader's life when one is given
    // (a workspace kept across calls), else the reader takes its own.
    TAbDfInBitStream(TStream& source, int32_t inputSize, TAbCodecProgressEvent onProgress,
                     std::vector<uint8_t>* store = nullptr);
    // Leaves the source just after the last byte from which a bit was used,
    // so that a container can read what follows the deflate data.
    ~TAbDfInBitStream();
    TAbDfInBitStream(const TAbDfInBitStream&) = delete;
    TAbDfInBitStream& operator=(const TAbDfInBitStream&) = delete;

    // The bits at hand are taken here; only a call that needs more goes to
    // the buffer (a block's header reads many small fields).
    uint32_t ReadBit() {
        if (bitsLeft_ < 1 && !Need(1)) NoMoreData("ReadBit");
        const uint32_t bit = static_cast<uint32_t>(bitBuf_ & 1);
        bitBuf_ >>= 1;
        --bitsLeft_;
        return bit;
    }
    uint32_t ReadBits(int count) {  // 1 to 16
        if (count < 1 || count > 16) BadCount("ReadBits");
        if (bitsLeft_ < count && !Need(count)) NoMoreData("ReadBits");
        const uint32_t value = static_cast<uint32_t>(bitBuf_ & ((1u << count) - 1));
        bitBuf_ >>= count;
        bitsLeft_ -= count;
        return value;
    }
    uint32_t PeekBits(int count) {  // up to 32; missing bits read as 0
        AbDfAssert(count >= 0 && count <= 32,
                   "TAbDfInBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
        peekCount_ = count;
        if (bitsLeft_ < count) Need(count);
        return static_cast<uint32_t>(bitBuf_ & ((uint64_t(1) << count) - 1));
    }
    void DiscardBits(int count) {  // 1 to 32, at most the last peek
        if (count < 1 || count > 32) BadCount("DiscardBits");
        AbDfAssert(count <= peekCount_, "TAbDfInBitStream.DiscardBits: discarding more bits than peeked");
        peekCount_ = 0;
        if (bitsLeft_ < count && !Need(count)) NoMoreData("DiscardBits");
        bitBuf_ >>= count;
        bitsLeft_ -= count;
    }
    void ReadBuffer(void* buffer, int32_t count);  // byte-aligned only
    void AlignToByte();

    // The fast decoding loop works on a copy of the reader's state held in
    // locals, as long as at least kSlack bytes are buffered (three refills),
    // or, once the source has ended, up to the end of the data: the zeros
    // of the padding after it then take the refills' reads, and EndFast
    // finds out whether a code took any of their bits.  A small entry is
    // thus decoded in the fast loop from its first bit to its last.
    struct Cursor {
        static constexpr int kSlack = 32;
        const uint8_t* next;
        // The end the slack is measured to: the data's end, or once the
        // source has ended, a little past it (next then stands at most at
        // the data's end when the loop is entered, and at least one symbol
        // is decoded before the loop's bound, 8 bytes past it, is reached).
        const uint8_t* end;
        uint64_t bits;
        // The valid bits are counted in the low byte only: ConsumeEntry
        // subtracts whole table entries, whose higher bits land above it.
        uint32_t count;
        bool HasSlack() const { return end - next >= kSlack; }
        // Tops the bit buffer up to at least 56 bits.
        void Refill() {
            bits |= AbDfLoad64(next) << (count & 63);
            next += (~count & 63) >> 3;
            count |= 56;
        }
        // Consumes the bits that a decoding-table entry gives in its low
        // byte (bits 0-5, with bits 6 and 7 clear): one subtraction, no mask.
        void ConsumeEntry(uint32_t entry) {
            bits >>= (entry & 63);
            count -= entry;
        }
    };
    Cursor BeginFast() const {
        const size_t end = end_ + (sourceEnded_ ? Cursor::kSlack + 8 : 0);
        return Cursor{buf_.data() + pos_, buf_.data() + end, bitBuf_, static_cast<uint32_t>(bitsLeft_)};
    }
    // Takes the cursor's state back; EAbInternalInflateError when a code
    // took bits from beyond the end of the data.
    void EndFast(const Cursor& c) {
        pos_ = static_cast<size_t>(c.next - buf_.data());
        bitBuf_ = c.bits;
        bitsLeft_ = static_cast<int>(c.count & 0xFF);
        peekCount_ = 0;
        if (pos_ > end_) TrimPastEnd();
    }
    // Makes sure the buffer holds its fill of bytes (when the source has them).
    void TopUp();
    // The compressed bytes not yet taken, when the caller gave their size;
    // otherwise as many as any data holds.
    int64_t InputLeft() const {
        if (inputSize_ <= 0) return INT64_MAX;
        return inputSize_ - (bufferBase_ + static_cast<int64_t>(pos_) - bitsLeft_ / 8);
    }

private:
    // Zeros after the data: what the fast loop's refills may read beyond it.
    static constexpr size_t kPadding = 64;
    // After a fast loop that read into the padding: the bits from there are
    // no data (see Cursor).
    void TrimPastEnd();
    bool Need(int count);  // at least count valid bits, when the data has them
    bool Refill();
    [[noreturn]] static void NoMoreData(const char* routine);
    [[noreturn]] static void BadCount(const char* routine);

    TStream& source_;
    int64_t startPosition_;
    int32_t inputSize_;
    TAbCodecProgressEvent onProgress_;
    std::vector<uint8_t>* store_;
    std::vector<uint8_t> buf_;  // only bytes read are used, and the kPadding zeros after them
    size_t pos_ = 0;
    size_t end_ = 0;
    int64_t bufferBase_ = 0;  // source bytes before buf_[0]
    int64_t bytesRead_ = 0;
    bool sourceEnded_ = false;
    // After a long stored run, refills read only a little: the next block is
    // most often stored too, and its data then goes straight to its target
    // instead of through the byte buffer.  Decoding a coded block ends it.
    bool shortRefills_ = false;
    uint64_t bitBuf_ = 0;
    int bitsLeft_ = 0;
    int peekCount_ = 0;
};

// Writes bits to a stream.
class TAbDfOutBitStream {
public:
    static constexpr size_t kBufferSize = 16384;

    explicit TAbDfOutBitStream(TStream& dest);
    // Flushes what is left; errors are dropped here, so the encoder calls
    // Close on its normal path.
    ~TAbDfOutBitStream();
    TAbDfOutBitStream(const TAbDfOutBitStream&) = delete;
    TAbDfOutBitStream& operator=(const TAbDfOutBitStream&) = delete;

    void WriteBits(uint32_t bits, int count);  // 1 to 16 bits
    // Up to 32 bits at once, without the checks (codes with their extra bits).
    void WriteWide(uint32_t bits, int count) {
        bitBuf_ |= uint64_t(bits) << bitsUsed_;
        bitsUsed_ += count;
        if (bitsUsed_ >= 32) StoreWord();
    }
    void AlignToByte();
    void WriteBuffer(const void* buffer, int32_t count);  // byte-aligned only
    void obsEmptyBuffer();
    // Aligns, writes out everything held.
    void Close();

    // The token encoder writes through a local copy of the state; it needs
    // room for 8 bytes before each token.
    struct Sink {
        uint8_t* out;
        uint8_t* end;
        uint64_t bits;
        int count;
        void Put(uint32_t value, int n) {
            bits |= uint64_t(value) << count;
            count += n;
            if (count >= 32) {
                AbDfStore32(out, static_cast<uint32_t>(bits));
                out += 4;
                bits >>= 32;
                count -= 32;
            }
        }
        bool HasRoom() const { return end - out >= 8; }
    };
    Sink BeginSink() { return Sink{buf_.get() + used_, buf_.get() + kBufferSize, bitBuf_, bitsUsed_}; }
    void EndSink(const Sink& s) {
        used_ = static_cast<size_t>(s.out - buf_.get());
        bitBuf_ = s.bits;
        bitsUsed_ = s.count;
    }

private:
    void StoreWord();
    void MoveWholeBytes();

    TStream& dest_;
    // Only the bytes before used_ are ever read: no need to clear it.
    std::unique_ptr<uint8_t[]> buf_;
    size_t used_ = 0;
    uint64_t bitBuf_ = 0;
    int bitsUsed_ = 0;
    bool closed_ = false;
};

// The tokens of one deflate block, one 32-bit word each.  A literal is its
// byte (below 256).  A match is kept as it will be written, so that the codes
// are looked up once, when it is added: bit 31 set, bits 0-4 the length code
// less 257, bits 5-9 the distance code, bits 10-14 the length's extra bits,
// bits 15-28 the distance's.  A Deflate64 length of code 285 carries its 16
// extra bits (length - 3) in a second word.
class TAbDfLZStream {
public:
    static constexpr int32_t kMaxTokens = 32768;

    TAbDfLZStream(TAbDfInputWindow& window, bool deflate64);

    bool AddLiteralToken(uint8_t literal) {
        tokens_[used_++] = literal;
        ++literalCount_;
        ++literalCounters_[literal];
        ++storedSize_;
        return IsFull();
    }
    bool AddMatchToken(int32_t length, int32_t distance) {
        const TAbDfTranslator& x = AbDfTranslator();
        const uint32_t l = static_cast<uint32_t>(length), d = static_cast<uint32_t>(distance);
        const int lengthCode = x.TranslateLength(l);
        const int distanceCode = x.TranslateDistance(d);
        const uint32_t lengthExtra = lengthCode == 285 ? 0 : l - AbDfLengthBase[lengthCode - 257];
        tokens_[used_++] = kMatchFlag | uint32_t(lengthCode - 257) | uint32_t(distanceCode) << 5 |
                           lengthExtra << 10 | (d - AbDfDistanceBase[distanceCode]) << 15;
        if (lengthCode == 285 && deflate64_) tokens_[used_++] = l - 3;
        ++matchCount_;
        storedSize_ += length;
        ++literalCounters_[lengthCode];
        ++distanceCounters_[distanceCode];
        return IsFull();
    }
    bool IsFull() const {
        const int32_t tokens = literalCount_ + matchCount_;
        if ((tokens & 8191) == 0 && matchCount_ < literalCount_ && EarlyEnd()) return true;
        return tokens >= kMaxTokens;
    }
    // Empties the buffer for the next block, which starts where the last one's
    // bytes end (not at the window's position: a match may be pending there).
    void Reset();
    void Encode(TAbDfOutBitStream& bits, const TAbDfDecodeHuffmanTree& literalTree, bool deflate64,
                const TAbDfDecodeHuffmanTree& distanceTree) const;
    // Bits of the tokens plus the end of block under the fixed codes.
    int64_t StaticBitCount() const;
    int32_t StoredSize() const { return storedSize_; }
    const int32_t* LiteralCounters() const { return literalCounters_; }
    const int32_t* DistanceCounters() const { return distanceCounters_; }
    // Copies the next count input bytes of the block from the source.
    void ReadStoredBuffer(void* buffer, int32_t count);

private:
    bool EarlyEnd() const;

    TAbDfInputWindow& window_;
    bool deflate64_;
    static constexpr uint32_t kMatchFlag = 0x80000000u;
    // Room for kMaxTokens matches (two words each for Deflate64) and the few
    // tokens the matching loop adds after the buffer first reports full.
    // Left uninitialised: every token is written before it is read, and
    // zero-filling it per call dominated the cost of small entries.  The
    // storage is the window's workspace's, kept across calls by its owner.
    uint32_t* tokens_;
    size_t used_ = 0;
    int32_t literalCount_ = 0;
    int32_t matchCount_ = 0;
    int32_t literalCounters_[286] = {};
    int32_t distanceCounters_[32] = {};
    int32_t storedSize_ = 0;
    int64_t blockStart_ = 0;
    int64_t readOffset_ = 0;
};

// The code lengths of a dynamic block, run-length coded with the symbols 16
// (repeat the previous length), 17 and 18 (runs of zeros).
class TAbDfCodeLenStream {
public:
    void Build(const int* codeLengths, int count);
    void Encode(TAbDfOutBitStream& bits, const TAbDfDecodeHuffmanTree& codeLengthTree) const;
    const int32_t* Counters() const { return counters_; }

private:
    void Emit(uint8_t symbol) {
        items_.push_back(symbol);
        ++counters_[symbol];
    }
    void Emit(uint8_t symbol, uint8_t extra) {
        Emit(symbol);
        items_.push_back(extra);
    }

    int32_t counters_[19] = {};
    std::vector<uint8_t> items_;
};

}  // namespace kq
