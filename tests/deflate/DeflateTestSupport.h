// Inputs and one-call helpers shared by the codec's test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/AbCrc32.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbDfDec.h"
#include "deflate/AbDfEnc.h"
#include "rtl/Classes.h"

namespace dftest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Rewinds to position 0 so that the codec reads the data from its start; an empty input writes
// nothing and leaves an empty stream at position 0.
inline void Fill(kq::TMemoryStream& stream, const Bytes& data) {
    if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    stream.SetPosition(0);
}

inline Bytes Contents(const kq::TMemoryStream& stream) { return stream.Bytes(); }

struct Result {
    Bytes data;
    uint32_t checksum = 0;
};

// Runs the codec between two memory streams. The returned checksum is whatever Deflate yields: the
// tests compare it with CRC-32 by default and with Adler-32 once dfc_UseAdler32 is set in the
// helper's options.
inline Result OurDeflate(const Bytes& input, kq::TAbDeflateHelper* helper) {
    kq::TMemoryStream source, dest;
    Fill(source, input);
    Result r;
    r.checksum = kq::Deflate(source, dest, helper);
    r.data = Contents(dest);
    return r;
}

// Same path as OurDeflate in the other direction; the tests also pass a null helper here.
inline Result OurInflate(const Bytes& input, kq::TAbDeflateHelper* helper) {
    kq::TMemoryStream source, dest;
    Fill(source, input);
    Result r;
    r.checksum = kq::Inflate(source, dest, helper);
    r.data = Contents(dest);
    return r;
}

// Starts the register at all ones and inverts the result, so the value equals zlib's crc32(0,
// data, size), as the oracle test checks.
inline uint32_t Crc32Of(const Bytes& data) { return ~kq::Crc32Update(0xFFFFFFFF, data.data(), data.size()); }

// A small deterministic generator (xorshift), so inputs are the same on
// every run and every platform.
class Random {
public:
    // A zero seed becomes 1, because an xorshift state of zero would stay zero forever and yield
    // only zeros.
    explicit Random(uint32_t seed) : state_(seed ? seed : 1) {}
    // Shifts by 13, 17 and 5 and returns the new state, which is never zero once the seed is not.
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

// English-like text: words from a small vocabulary with punctuation.
inline Bytes Text(size_t size, uint32_t seed = 7) {
    static const char* const words[] = {"the",     "archive", "engine", "of",     "a",       "deflate", "stream",
                                        "window",  "match",   "and",    "to",     "is",      "block",   "code",
                                        "length",  "distance","Huffman","literal","tree",    "bits",    "in",
                                        "output",  "input",   "with",   "that",   "for",     "each",    "table"};
    Random rnd(seed);
    Bytes out;
    out.reserve(size + 16);
    while (out.size() < size) {
        // Picks one of the 28 words by the remainder of the next value.
        const std::string w = words[rnd.Next() % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), w.begin(), w.end());
        // p lies in 0..15, so each of '.', newline and ',' comes after a word with chance 1/16,
        // and a space comes otherwise.
        const uint32_t p = rnd.Next() % 16;
        out.push_back(p == 0 ? '.' : p == 1 ? '\n' : p == 2 ? ',' : ' ');
    }
    // The last word can overshoot, so the output is cut to exactly size bytes, possibly in the
    // middle of a word.
    out.resize(size);
    return out;
}

inline Bytes Noise(size_t size, uint32_t seed = 11) {
    Random rnd(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rnd.Next() >> 24);
    return out;
}

// Structured binary: little-endian counters, small values and sparse zeros.
inline Bytes Binary(size_t size, uint32_t seed = 3) {
    Random rnd(seed);
    Bytes out;
    out.reserve(size + 8);
    uint32_t counter = 0;
    while (out.size() < size) {
        // Four kinds, each with chance 1/4: a 4-byte little-endian counter that steps by 3, a
        // value 0..7, a run of 0..11 zeros (possibly empty), or a random byte.
        const uint32_t kind = rnd.Next() % 4;
        if (kind == 0) {
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(counter >> (8 * k)));
            counter += 3;
        } else if (kind == 1) {
            out.push_back(static_cast<uint8_t>(rnd.Next() % 8));
        } else if (kind == 2) {
            out.insert(out.end(), rnd.Next() % 12, 0);
        } else {
            out.push_back(static_cast<uint8_t>(rnd.Next() >> 24));
        }
    }
    out.resize(size);
    return out;
}

struct NamedInput {
    std::string name;
    Bytes data;
};

// The table of inputs every round trip runs over.
inline std::vector<NamedInput> StandardInputs() {
    std::vector<NamedInput> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"one_byte", {'Q'}});
    inputs.push_back({"two_bytes", {'Q', 'R'}});
    inputs.push_back({"ten_a", Bytes(10, 'a')});
    inputs.push_back({"run_100k", Bytes(100000, 'x')});
    inputs.push_back({"zeros_70k", Bytes(70000, 0)});
    inputs.push_back({"text_200k", Text(200000)});
    inputs.push_back({"binary_150k", Binary(150000)});
    inputs.push_back({"noise_100k", Noise(100000)});
    // Sizes on either side of 32 KiB and 64 KiB, each seeded with its own size so that every text
    // differs.
    for (size_t size : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u}) {
        inputs.push_back({"text_" + std::to_string(size), Text(size, static_cast<uint32_t>(size))});
    }
    // Repeats exactly one window apart and just beyond it.
    Bytes far = Noise(1000, 5);
    // Layout: far (1000 bytes), 31768 bytes of filler, far again at offset 32768 (exactly one
    // window from the first copy), '!' and a third copy at offset 33769, out of reach of the first
    // copy but 1001 bytes after the second.
    Bytes gapped = far;
    Bytes filler = Text(32768 - 1000, 9);
    gapped.insert(gapped.end(), filler.begin(), filler.end());
    gapped.insert(gapped.end(), far.begin(), far.end());
    gapped.push_back('!');
    gapped.insert(gapped.end(), far.begin(), far.end());
    inputs.push_back({"window_edge_repeat", gapped});
    // 3.3 MB in three sections (text, binary, noise), so that block choices change as the stream
    // crosses each section.
    Bytes mixed = Text(1500000, 21);
    Bytes bin = Binary(1500000, 22);
    mixed.insert(mixed.end(), bin.begin(), bin.end());
    Bytes noise = Noise(300000, 23);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    inputs.push_back({"mixed_3mb", mixed});
    return inputs;
}

}  // namespace dftest
