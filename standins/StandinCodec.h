// The reversible file transform shared by our stand-in compressor and
// precompressor.  Each writes files with its own four-byte magic, so either
// refuses what the other (or anyone else) wrote.
//
// File layout, all numbers little-endian:
//   offset 0   magic, 4 bytes
//   offset 4   format version, 1 byte (1)
//   offset 5   original size, 8 bytes
//   offset 13  CRC-32 of the original bytes, 4 bytes
//   offset 17  run-length coded body
// Body: a control byte c below 128 is followed by c + 1 literal bytes; a
// control byte c of 128 or more is followed by one byte that stands for
// c - 125 copies of itself (runs of 3 to 130).  The body ends exactly at the
// end of the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rtl/FileSys.h"

namespace kqstandin {

constexpr int kHeaderSize = 17;
constexpr uint8_t kVersion = 1;
constexpr int kMinRun = 3;
constexpr int kMaxRun = 130;
constexpr int kMaxLiterals = 128;
constexpr int32_t kChunk = 64 * 1024;

// Called after each chunk with the running totals of bytes read and written.
using Progress = std::function<void(int64_t read, int64_t written)>;

class ByteWriter {
public:
    explicit ByteWriter(kq::TStream* out) : out_(out) {}
    void Put(uint8_t b) {
        buffer_.push_back(b);
        if (buffer_.size() >= static_cast<size_t>(kChunk)) Flush();
    }
    void Put(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(p[i]);
    }
    void Flush() {
        if (out_ && !buffer_.empty()) out_->WriteBuffer(buffer_.data(), static_cast<int32_t>(buffer_.size()));
        written_ += static_cast<int64_t>(buffer_.size());
        buffer_.clear();
    }
    int64_t Written() const { return written_ + static_cast<int64_t>(buffer_.size()); }

private:
    kq::TStream* out_;  // null: count only
    std::vector<uint8_t> buffer_;
    int64_t written_ = 0;
};

// CRC-32 (reflected 0xEDB88320) computed bit by bit: the stand-ins keep apart
// from the program's own code, so they check it rather than share it.
inline uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

inline void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Reads the whole input once for its size and CRC, so the header can be
// written first and the output stays a plain forward stream.
inline void MeasureFile(const std::string& path, int64_t& size, uint32_t& crc) {
    kq::TFileStream in(path, kq::fmOpenRead | kq::fmShareDenyWrite);
    std::vector<uint8_t> buf(kChunk);
    size = 0;
    crc = 0xFFFFFFFFu;
    for (int32_t n; (n = in.Read(buf.data(), kChunk)) > 0;) {
        crc = Crc32(crc, buf.data(), static_cast<size_t>(n));
        size += n;
    }
    crc = ~crc;
}

// Writes the coded form of input into output.
inline void EncodeFile(const std::string& input, const std::string& output, const char magic[4],
                       const Progress& progress) {
    int64_t size = 0;
    uint32_t crc = 0;
    MeasureFile(input, size, crc);

    kq::TFileStream in(input, kq::fmOpenRead | kq::fmShareDenyWrite);
    kq::TFileStream out(output, kq::fmCreate);
    uint8_t header[kHeaderSize];
    std::memcpy(header, magic, 4);
    header[4] = kVersion;
    PutLE(header + 5, static_cast<uint64_t>(size), 8);
    PutLE(header + 13, crc, 4);
    ByteWriter writer(&out);
    writer.Put(header, kHeaderSize);

    std::vector<uint8_t> literals;
    auto flushLiterals = [&] {
        if (literals.empty()) return;
        writer.Put(static_cast<uint8_t>(literals.size() - 1));
        writer.Put(literals.data(), literals.size());
        literals.clear();
    };
    int run = 0;
    uint8_t runByte = 0;
    auto flushRun = [&] {
        if (run >= kMinRun) {
            flushLiterals();
            writer.Put(static_cast<uint8_t>(run + 125));
            writer.Put(runByte);
        } else {
            for (int i = 0; i < run; ++i) {
                literals.push_back(runByte);
                if (literals.size() == static_cast<size_t>(kMaxLiterals)) flushLiterals();
            }
        }
        run = 0;
    };

    std::vector<uint8_t> buf(kChunk);
    int64_t read = 0;
    for (int32_t n; (n = in.Read(buf.data(), kChunk)) > 0;) {
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t b = buf[static_cast<size_t>(i)];
            if (run > 0 && (b != runByte || run == kMaxRun)) flushRun();
            runByte = b;
            ++run;
        }
        read += n;
        if (progress) progress(read, writer.Written());
    }
    flushRun();
    flushLiterals();
    writer.Flush();
    if (progress) progress(read, writer.Written());
}

// Decodes the body of in into writer; false when the data is not ours.
inline bool DecodeBody(kq::TStream& in, ByteWriter& writer, uint64_t expectedSize, uint32_t expectedCrc,
                       const Progress& progress) {
    std::vector<uint8_t> buf(kChunk);
    int32_t have = 0, pos = 0;
    int64_t read = kHeaderSize;
    auto next = [&](uint8_t& b) {
        if (pos == have) {
            have = in.Read(buf.data(), kChunk);
            pos = 0;
            if (have <= 0) return false;
            read += have;
        }
        b = buf[static_cast<size_t>(pos++)];
        return true;
    };
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t produced = 0;
    int64_t reported = 0;
    for (uint8_t control; next(control);) {
        const int count = control < 128 ? control + 1 : control - 125;
        if (produced + static_cast<uint64_t>(count) > expectedSize) return false;
        uint8_t b = 0;
        for (int i = 0; i < count; ++i) {
            // A literal group reads every byte, a run only its first.
            if ((control < 128 || i == 0) && !next(b)) return false;
            crc = Crc32(crc, &b, 1);
            writer.Put(b);
        }
        produced += static_cast<uint64_t>(count);
        if (progress && read - reported >= kChunk) {
            reported = read;
            progress(read, writer.Written());
        }
    }
    writer.Flush();
    if (progress) progress(read, writer.Written());
    return produced == expectedSize && ~crc == expectedCrc;
}

// Restores input into output.  Input that this transform did not write (wrong
// magic or version, wrong length or CRC) is refused and nothing is written:
// the whole input is checked before the output is created.
inline bool DecodeFile(const std::string& input, const std::string& output, const char magic[4],
                       const Progress& progress) {
    uint64_t size = 0;
    uint32_t crc = 0;
    {
        kq::TFileStream in(input, kq::fmOpenRead | kq::fmShareDenyWrite);
        uint8_t header[kHeaderSize];
        if (in.Read(header, kHeaderSize) != kHeaderSize) return false;
        if (std::memcmp(header, magic, 4) != 0 || header[4] != kVersion) return false;
        size = GetLE(header + 5, 8);
        crc = static_cast<uint32_t>(GetLE(header + 13, 4));
        ByteWriter counter(nullptr);
        if (!DecodeBody(in, counter, size, crc, nullptr)) return false;
    }
    kq::TFileStream in(input, kq::fmOpenRead | kq::fmShareDenyWrite);
    in.Seek(kHeaderSize, kq::TSeekOrigin::soBeginning);
    kq::TFileStream out(output, kq::fmCreate);
    ByteWriter writer(&out);
    return DecodeBody(in, writer, size, crc, progress);
}

}  // namespace kqstandin
