// Canonical Huffman codes of deflate (RFC 1951): one class turns a list of code
// lengths into a decoding table, an encoding table or both; the constant
// tables of the length and distance codes (with the Deflate64 extensions) and
// the two fixed trees of static blocks live here too.
#pragma once

#include <cstdint>
#include <vector>

namespace kq {

// Length codes 257 to 287, indexed by code - 257.  Code 285 has base 3 and 16
// extra bits (the Deflate64 meaning, lengths 3 to 65538); plain deflate reads
// it as 258 with no extra bits.  99 marks 286 and 287, which are never valid.
extern const uint8_t AbDfLengthExtraBits[31];
extern const uint16_t AbDfLengthBase[31];
// Distance codes 0 to 31; 30 and 31 exist only in Deflate64.
extern const uint8_t AbDfDistanceExtraBits[32];
extern const uint32_t AbDfDistanceBase[32];
// The order in which a dynamic block header lists the code-length code lengths.
extern const uint8_t AbDfCodeLengthOrder[19];

enum class TAbHuffmanUsage { huEncoding, huDecoding, huBoth };

// Decode entries: bits 0-15 the symbol, 16-23 the code length, 24-31 the extra
// bits of the symbol; an index that no code reaches holds 0xFFFFFFFF.
// Encode entries: bits 0-15 the code bit-reversed (ready to be sent least
// significant bit first), 16-23 the length, 24-31 the extra bits; unused
// symbols hold 0xFFFFFFFF.
constexpr uint32_t AbDfUnusedEntry = 0xFFFFFFFF;

class TAbDfDecodeHuffmanTree {
public:
    TAbDfDecodeHuffmanTree(int alphabetSize, int defaultMaxCodeLength, TAbHuffmanUsage usage);

    // Builds the tables for count symbols whose lengths are
    // codeLengths[startIndex ...]; symbol i >= extraOffset carries
    // extraBits[i - extraOffset] extra bits.  A length set that over-subscribes
    // the code space (possible only in corrupt data) raises
    // EAbInternalInflateError.
    void Build(const int* codeLengths, int startIndex, int count, const uint8_t* extraBits, int extraOffset);

    int LookupBitLength() const { return lookupBitLength_; }
    int AlphabetSize() const { return alphabetSize_; }
    // The decode entry for bits (at most LookupBitLength bits).
    uint32_t Decode(uint32_t bits) const;
    uint32_t Encode(int symbol) const;

    // Fast access for the inflate loop: the root table is indexed by the low
    // RootBits() bits; an entry whose length field has bit 0x80 set (and is
    // not 0xFF) points to a sub-table: bits 0-15 its offset in the table,
    // length field and 0x7F its index width, indexed by the bits that follow
    // the root bits.
    const uint32_t* Table() const { return table_.data(); }
    int RootBits() const { return rootBits_; }
    static bool IsSubTable(uint32_t entry) { return (entry & 0x00800000) != 0 && entry != AbDfUnusedEntry; }
    static uint32_t SubEntry(const uint32_t* table, uint32_t entry, uint64_t bits, int rootBits) {
        const uint32_t width = (entry >> 16) & 0x7F;
        return table[(entry & 0xFFFF) + ((bits >> rootBits) & ((1u << width) - 1))];
    }
    const uint32_t* EncodeTable() const { return encode_.data(); }

private:
    int alphabetSize_;
    int defaultMaxCodeLength_;
    TAbHuffmanUsage usage_;
    int lookupBitLength_ = 0;
    int rootBits_ = 0;
    uint32_t mask_ = 0;
    std::vector<uint32_t> table_;   // root table followed by the sub-tables
    std::vector<uint32_t> encode_;
};

// The fixed literal/length tree (288 symbols) and the fixed distance tree (32
// symbols) of static blocks, built when the program starts and read-only
// afterwards; both decode and encode.
const TAbDfDecodeHuffmanTree& AbDfFixedLiteralTree();
const TAbDfDecodeHuffmanTree& AbDfFixedDistanceTree();

}  // namespace kq
