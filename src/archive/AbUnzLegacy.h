// The decoder of the old ZIP methods: shrunk entries (method 1, LZW with
// 9 to 13 bit codes and partial clearing), reduced entries (methods 2 to 5,
// follower sets and DLE-escaped back-references) and imploded entries
// (method 6, Shannon-Fano trees over a 4 KiB or 8 KiB dictionary).  Every
// decoder stops at the entry's compressed and uncompressed sizes and keeps
// inside its tables whatever the input holds: damaged data ends the entry
// early or decodes to wrong bytes, which the caller's CRC check reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtl/Classes.h"

namespace kq {

class TAbZDecoder;

class TAbUnzipHelper {
public:
    using TProgressEvent = std::function<void(uint8_t percent, bool& abort)>;

    // Input stands at the entry's data (for an encrypted entry at its
    // encryption header, which the decoder checks first).
    TAbUnzipHelper(TStream& input, TAbZDecoder* decoder, TStream& output);
    virtual ~TAbUnzipHelper() = default;
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // Reports percent when it differs from the last one reported.
    virtual void DoProgress(int percent);
    // Decodes the whole entry; returns the CRC-32 of what was written.
    uint32_t Execute();

    int32_t DictionarySize = 4096;     // imploded: 4096 or 8192
    int32_t CompressedSize = 0;
    int32_t UncompressedSize = 0;
    uint8_t CompressionMethod = 0;
    int ShannonFanoTreeCount = 2;      // imploded: 3 with a literal tree
    bool Spanned = false;              // an entry must then end within its volume
    TProgressEvent OnProgress;

private:
    struct SfEntry {
        uint16_t code;    // bit-reversed, to match bits read low first
        uint8_t length;   // 0: value not described
        uint16_t value;
    };

    void ReadNextInput();
    uint32_t ReadBits(int count);
    void WriteByte(uint8_t value);
    void FlushOutput();
    bool OutputDone() const { return OutputCount() >= Uncompressed(); }
    int64_t OutputCount() const { return bytesSent_ + static_cast<int64_t>(outPos_); }
    int64_t Uncompressed() const { return static_cast<uint32_t>(UncompressedSize); }
    uint8_t ByteAt(int64_t position);
    void CopyBack(int64_t distance, int64_t length);

    void Unshrink();
    void Unreduce();
    void Explode();
    std::vector<SfEntry> ReadTree(int valueCount);
    uint32_t DecodeSymbol(const std::vector<SfEntry>& tree);

    TStream& input_;
    TAbZDecoder* decoder_;
    TStream& output_;
    TStream* writer_ = nullptr;

    std::vector<uint8_t> outBuf_;
    size_t outPos_ = 0;
    int64_t bytesSent_ = 0;
    uint32_t crc_ = 0xFFFFFFFF;
    int lastPercent_ = -1;

    std::vector<uint8_t> inBuf_;
    size_t inCount_ = 0;
    size_t inIndex_ = 0;
    int64_t inputLeft_ = 0;
    bool eof_ = false;
    uint8_t curByte_ = 0;
    int bitsLeft_ = 0;
};

}  // namespace kq
