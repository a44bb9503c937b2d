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

// Inflate's own decoding table for literal/length or distance codes: each
// entry carries what the decoding loop needs without further look-ups (the
// bits to consume, the length or distance base with its extra bits, up to
// two literals whose codes fit in the root bits together).
//
// Entry layout: bits 0-5 the bits the entry consumes (code length, plus
// extra bits, or both codes of a literal pair); bits 8-11 the length of the
// (first) code; bits 16-31 the value: the literal(s) (first in bits 16-23),
// the length or distance base, or the sub-table offset.  Flags: 0x4000
// literal (0x2000 with it: a pair); 0x8000 special: with 0x80 a sub-table
// (bits 8-11 its index width, indexed by the bits after the root bits), with
// 0x1000 the end of block, alone an invalid code.
class TAbDfInflateTable {
public:
    static constexpr uint32_t kLiteral = 0x4000;
    static constexpr uint32_t kPair = 0x2000;
    static constexpr uint32_t kSpecial = 0x8000;
    static constexpr uint32_t kSubTable = 0x0080;
    static constexpr uint32_t kEndOfBlock = 0x1000;
    static constexpr uint32_t kInvalid = kSpecial;

    enum class TKind { LiteralLength, Distance };

    // count code lengths (0 to 15) of the literal/length or distance
    // alphabet; an over-subscribed set raises EAbInternalInflateError.
    // Symbols the alphabet does not allow (286 and 287; distance codes 30
    // and 31 without Deflate64) and unused codes decode as invalid.
    // A wide table has a root of the full root bits whatever the longest
    // code, and literal pairs; a narrow one (for a small block, whose
    // decoding would not earn back the building of those) a root only as
    // wide as its longest code.
    void Build(const int* lengths, int count, TKind kind, bool deflate64, bool wide = true);
    // The same where the caller knows the symbols that have codes: used
    // holds the usedCount of them, ascending (the others' lengths are 0).
    void Build(const int* lengths, const uint16_t* used, int usedCount, TKind kind, bool deflate64, bool wide);

    // The widest root table; a code set of longer codes has sub-tables.
    static constexpr int kLiteralRootBits = 11;
    static constexpr int kDistanceRootBits = 8;

    // The decoding loop keeps the table pointer in a register, and the
    // root's mask too where the root is narrower than its full width (else
    // the mask is a constant).  A sub-table pointer is special, so a loop
    // that tests for literals first can leave the rare second step to its
    // special path (Root, then Sub); only a root of the full width has
    // sub-tables.
    template <int kRootBits, bool kFullRoot>
    struct View {
        const uint32_t* table;
        uint32_t mask;
        uint32_t Root(uint64_t bits) const {
            return table[bits & (kFullRoot ? (1u << kRootBits) - 1 : mask)];
        }
        uint32_t Sub(uint32_t e, uint64_t bits) const {
            return table[(e >> 16) + ((bits >> kRootBits) & ((1u << ((e >> 8) & 0xF)) - 1))];
        }
        uint32_t Entry(uint64_t bits) const {
            const uint32_t e = Root(bits);
            return (e & kSubTable) ? Sub(e, bits) : e;
        }
    };
    template <bool kFullRoot = true>
    View<kLiteralRootBits, kFullRoot> GetLiteralView() const {
        return View<kLiteralRootBits, kFullRoot>{table_.data(), rootMask_};
    }
    template <bool kFullRoot = true>
    View<kDistanceRootBits, kFullRoot> GetDistanceView() const {
        return View<kDistanceRootBits, kFullRoot>{table_.data(), rootMask_};
    }
    // The root has its kind's full width.
    bool FullRoot() const { return fullRoot_; }

    static uint32_t Bits(uint32_t e) { return e & 0x3F; }
    static uint32_t CodeLength(uint32_t e) { return (e >> 8) & 0xF; }
    // The base plus the extra bits that follow the code in bits.
    static uint32_t Value(uint32_t e, uint64_t bits) {
        return (e >> 16) + static_cast<uint32_t>((bits & ((uint64_t(1) << Bits(e)) - 1)) >> CodeLength(e));
    }

private:
    // Literal pairs in a root table rootBits wide, of the used symbols
    // (ascending) and their code lengths.
    void MakePairs(const uint16_t* used, int usedCount, const int* lengths, int rootBits);

    // Grows only: a table built again for each block keeps its room, and
    // only the entries the code set reaches are written.
    std::vector<uint32_t> table_;
    uint32_t rootMask_ = 0;
    bool fullRoot_ = false;
};

// The code of a dynamic block's code lengths: 19 symbols of at most 7 bits,
// looked up in one table of every 7-bit value.  A block's header needs no
// more, and this costs less to build than the header's other reads.
class TAbDfCodeLengthTable {
public:
    static constexpr int kBits = 7;
    // The 19 code lengths (0 to 7) in symbol order; an over-subscribed set
    // raises EAbInternalInflateError.
    explicit TAbDfCodeLengthTable(const int* lengths);
    // The symbol (low byte) and the length of its code (high byte; 0 where
    // no code begins so) that the low 7 bits begin with.
    uint16_t Lookup(uint32_t bits) const { return entries_[bits & ((1u << kBits) - 1)]; }

private:
    uint16_t entries_[1u << kBits];
};

// Inflate tables of the fixed codes, plain and Deflate64.
const TAbDfInflateTable& AbDfFixedLiteralTable(bool deflate64);
const TAbDfInflateTable& AbDfFixedDistanceTable(bool deflate64);

// The fixed literal/length tree (288 symbols) and the fixed distance tree (32
// symbols) of static blocks, built when the program starts and read-only
// afterwards; both decode and encode.
const TAbDfDecodeHuffmanTree& AbDfFixedLiteralTree();
const TAbDfDecodeHuffmanTree& AbDfFixedDistanceTree();

}  // namespace kq
