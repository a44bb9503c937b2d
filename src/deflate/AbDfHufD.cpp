#include "deflate/AbDfHufD.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "deflate/AbDfBase.h"

namespace kq {

const uint8_t AbDfLengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                         3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
const uint16_t AbDfLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3, 0, 0};
const uint8_t AbDfDistanceExtraBits[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const uint32_t AbDfDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                       49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                       2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t AbDfCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

namespace {

constexpr int kMaxRootBits = 10;

constexpr std::array<uint8_t, 256> MakeByteReversal() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 0x80 >> b;
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr auto kByteReversal = MakeByteReversal();

// The low length bits of code, reversed.
uint32_t ReverseCode(uint32_t code, int length) {
    const uint32_t reversed16 = (uint32_t(kByteReversal[code & 0xFF]) << 8) | kByteReversal[(code >> 8) & 0xFF];
    return reversed16 >> (16 - length);
}

}  // namespace

TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(int alphabetSize, int defaultMaxCodeLength, TAbHuffmanUsage usage)
    : alphabetSize_(alphabetSize), defaultMaxCodeLength_(defaultMaxCodeLength), usage_(usage) {
    AbDfAssert(alphabetSize >= 2, "TAbDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
    if (usage_ != TAbHuffmanUsage::huDecoding) encode_.assign(alphabetSize_, 0);
}

void TAbDfDecodeHuffmanTree::Build(const int* codeLengths, int startIndex, int count, const uint8_t* extraBits,
                                   int extraOffset) {
    const int* lengths = codeLengths + startIndex;
    int counts[16] = {};
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        const int len = lengths[i];
        if (len > defaultMaxCodeLength_ || len < 0)
            throw EAssertionFailed(
                Format("TAbDfDecodeHuffmanTree.Build: a code length is greater than %d", defaultMaxCodeLength_));
        ++counts[len];
        longest = std::max(longest, len);
    }
    lookupBitLength_ = longest;
    mask_ = ~((1u << longest) - 1);

    // Canonical first code of each length (RFC 1951, 3.2.2).
    counts[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int n = 1; n <= defaultMaxCodeLength_; ++n) {
        code = (code + counts[n - 1]) << 1;
        next[n] = code;
    }

    const bool decoding = usage_ != TAbHuffmanUsage::huEncoding;
    if (decoding) {
        // A corrupt stream may list more codes of some length than fit; such a
        // set has no canonical code and is refused before any table is filled.
        int64_t left = 1;
        for (int n = 1; n <= longest; ++n) {
            left = (left << 1) - counts[n];
            if (left < 0)
                throw EAbInternalInflateError(
                    "code lengths over-subscribe the code space [TAbDfDecodeHuffmanTree.Build]");
        }
    }

    std::vector<uint32_t> reversed(count);
    for (int i = 0; i < count; ++i) {
        const int len = lengths[i];
        if (len == 0) continue;
        reversed[i] = ReverseCode(next[len]++, len);
    }
    auto entryOf = [&](int i) {
        const uint32_t extra = i >= extraOffset ? extraBits[i - extraOffset] : 0;
        return (extra << 24) | (uint32_t(lengths[i]) << 16);
    };

    if (!encode_.empty()) {
        for (int i = 0; i < count && i < alphabetSize_; ++i)
            encode_[i] = lengths[i] == 0 ? AbDfUnusedEntry : entryOf(i) | reversed[i];
    }
    if (!decoding) return;

    // Two levels: codes up to rootBits_ long fill the root table directly,
    // longer ones a sub-table per root index, sized by its longest code.
    rootBits_ = std::min(longest, kMaxRootBits);
    const uint32_t rootSize = 1u << rootBits_;
    const uint32_t rootMask = rootSize - 1;
    std::vector<uint8_t> subWidth(rootSize, 0);
    for (int i = 0; i < count; ++i)
        if (lengths[i] > rootBits_) {
            uint8_t& w = subWidth[reversed[i] & rootMask];
            w = std::max<uint8_t>(w, static_cast<uint8_t>(lengths[i] - rootBits_));
        }
    uint32_t total = rootSize;
    std::vector<uint32_t> subOffset(rootSize, 0);
    for (uint32_t r = 0; r < rootSize; ++r)
        if (subWidth[r] != 0) {
            subOffset[r] = total;
            total += 1u << subWidth[r];
        }
    table_.assign(total, AbDfUnusedEntry);
    for (uint32_t r = 0; r < rootSize; ++r)
        if (subWidth[r] != 0) table_[r] = ((0x80u | subWidth[r]) << 16) | subOffset[r];

    for (int i = 0; i < count; ++i) {
        const int len = lengths[i];
        if (len == 0) continue;
        const uint32_t entry = entryOf(i) | static_cast<uint32_t>(i);
        const uint32_t rev = reversed[i];
        if (len <= rootBits_) {
            for (uint32_t slot = rev; slot < rootSize; slot += 1u << len) table_[slot] = entry;
        } else {
            const uint32_t r = rev & rootMask;
            const uint32_t width = subWidth[r];
            uint32_t* sub = &table_[subOffset[r]];
            for (uint32_t slot = rev >> rootBits_; slot < (1u << width); slot += 1u << (len - rootBits_))
                sub[slot] = entry;
        }
    }
}

uint32_t TAbDfDecodeHuffmanTree::Decode(uint32_t bits) const {
    AbDfAssert((bits & mask_) == 0,
               "TAbDfDecodeHuffmanTree.Decode: trying to decode too many bits, use LookupBitLength property");
    if (table_.empty()) return AbDfUnusedEntry;
    const uint32_t entry = table_[bits & ((1u << rootBits_) - 1)];
    return IsSubTable(entry) ? SubEntry(table_.data(), entry, bits, rootBits_) : entry;
}

uint32_t TAbDfDecodeHuffmanTree::Encode(int symbol) const {
    AbDfAssert(symbol >= 0 && symbol < alphabetSize_,
               "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
    const uint32_t entry = encode_.empty() ? AbDfUnusedEntry : encode_[symbol];
    AbDfAssert(entry != AbDfUnusedEntry, "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
    return entry;
}

namespace {

TAbDfDecodeHuffmanTree MakeFixedLiteralTree() {
    int lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    TAbDfDecodeHuffmanTree tree(288, 15, TAbHuffmanUsage::huBoth);
    tree.Build(lengths, 0, 288, AbDfLengthExtraBits, 257);
    return tree;
}

TAbDfDecodeHuffmanTree MakeFixedDistanceTree() {
    int lengths[32];
    for (int& len : lengths) len = 5;
    TAbDfDecodeHuffmanTree tree(32, 15, TAbHuffmanUsage::huBoth);
    tree.Build(lengths, 0, 32, AbDfDistanceExtraBits, 0);
    return tree;
}

}  // namespace

const TAbDfDecodeHuffmanTree& AbDfFixedLiteralTree() {
    static const TAbDfDecodeHuffmanTree tree = MakeFixedLiteralTree();
    return tree;
}

const TAbDfDecodeHuffmanTree& AbDfFixedDistanceTree() {
    static const TAbDfDecodeHuffmanTree tree = MakeFixedDistanceTree();
    return tree;
}

// ---- TAbDfCodeLengthTable -------------------------------------------------------

TAbDfCodeLengthTable::TAbDfCodeLengthTable(const int* lengths) {
    int counts[kBits + 1] = {};
    for (int i = 0; i < 19; ++i) {
        AbDfAssert(lengths[i] >= 0 && lengths[i] <= kBits, "TAbDfCodeLengthTable: a code length is out of range");
        ++counts[lengths[i]];
    }
    counts[0] = 0;
    int64_t left = 1;
    for (int n = 1; n <= kBits; ++n) {
        left = (left << 1) - counts[n];
        if (left < 0)
            throw EAbInternalInflateError("code lengths over-subscribe the code space [TAbDfDecodeHuffmanTree.Build]");
    }
    // A complete code reaches every entry; only an incomplete one leaves
    // some for the mark of no code.
    if (left != 0) std::memset(entries_, 0, sizeof entries_);
    uint32_t next[kBits + 1] = {};
    uint32_t code = 0;
    for (int n = 1; n <= kBits; ++n) {
        code = (code + static_cast<uint32_t>(counts[n - 1])) << 1;
        next[n] = code;
    }
    for (int symbol = 0; symbol < 19; ++symbol) {
        const int len = lengths[symbol];
        if (len == 0) continue;
        const auto entry = static_cast<uint16_t>(symbol | len << 8);
        for (uint32_t slot = ReverseCode(next[len]++, len); slot < (1u << kBits); slot += 1u << len) entries_[slot] = entry;
    }
}

// ---- TAbDfInflateTable ----------------------------------------------------------

namespace {

uint32_t InflateEntry(int symbol, int length, TAbDfInflateTable::TKind kind, bool deflate64) {
    using T = TAbDfInflateTable;
    const auto len = static_cast<uint32_t>(length);
    auto coded = [len](uint32_t base, uint32_t extra) { return (base << 16) | (len << 8) | (len + extra); };
    if (kind == T::TKind::Distance) {
        if (symbol > (deflate64 ? 31 : 29)) return T::kInvalid;
        return coded(AbDfDistanceBase[symbol], AbDfDistanceExtraBits[symbol]);
    }
    if (symbol < 256) return T::kLiteral | (static_cast<uint32_t>(symbol) << 16) | (len << 8) | len;
    if (symbol == 256) return T::kSpecial | T::kEndOfBlock | (len << 8) | len;
    if (symbol > 285) return T::kInvalid;
    if (symbol == 285 && !deflate64) return coded(258, 0);
    return coded(AbDfLengthBase[symbol - 257], AbDfLengthExtraBits[symbol - 257]);
}

}  // namespace

void TAbDfInflateTable::Build(const int* lengths, int count, TKind kind, bool deflate64, bool wide) {
    AbDfAssert(count >= 0 && count <= 288, "TAbDfInflateTable.Build: too many code lengths");
    // The symbols in use, ascending: a small block uses a few dozen of the
    // alphabet's codes, and every step after this one runs over those only,
    // without a branch on each of the others.
    uint16_t used[288];
    int usedCount = 0;
    for (int i = 0; i < count; ++i) {
        AbDfAssert(lengths[i] >= 0 && lengths[i] <= 15, "TAbDfInflateTable.Build: a code length is out of range");
        used[usedCount] = static_cast<uint16_t>(i);
        usedCount += lengths[i] != 0;
    }
    Build(lengths, used, usedCount, kind, deflate64, wide);
}

void TAbDfInflateTable::Build(const int* lengths, const uint16_t* used, int usedCount, TKind kind, bool deflate64,
                              bool wide) {
    int counts[16] = {};
    int longest = 0;
    for (int k = 0; k < usedCount; ++k) {
        const int len = lengths[used[k]];
        ++counts[len];
        longest = std::max(longest, len);
    }
    int64_t left = 1;
    for (int n = 1; n <= longest; ++n) {
        left = (left << 1) - counts[n];
        if (left < 0)
            throw EAbInternalInflateError("code lengths over-subscribe the code space [TAbDfDecodeHuffmanTree.Build]");
    }
    // A complete code set reaches every entry of its tables: only an
    // incomplete one (or none) leaves entries for the invalid mark.
    const bool complete = longest > 0 && left == 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int n = 1; n <= 15; ++n) {
        code = (code + counts[n - 1]) << 1;
        next[n] = code;
    }
    uint32_t reversed[288];
    for (int k = 0; k < usedCount; ++k) {
        const int len = lengths[used[k]];
        reversed[k] = ReverseCode(next[len]++, len);
    }

    // Codes up to the root bits fill the root table, longer ones a sub-table
    // per root index, sized by its longest code.  A code set shorter than the
    // root is built at its own width; a wide table is then repeated to the
    // full width, a narrow one stays so.
    const int fullBits = kind == TKind::LiteralLength ? kLiteralRootBits : kDistanceRootBits;
    const int rootBits = std::min(longest, fullBits);
    const uint32_t rootSize = 1u << rootBits;
    const uint32_t rootMask = rootSize - 1;
    // Only the root indices of long codes are ever read in these two, so
    // only those are cleared (the whole arrays cost more than a small block).
    uint8_t subWidth[1u << kLiteralRootBits];
    uint32_t subOffset[1u << kLiteralRootBits];  // 0: no sub-table there
    uint32_t total = rootSize;
    if (longest > rootBits) {
        for (int k = 0; k < usedCount; ++k)
            if (lengths[used[k]] > rootBits) {
                subWidth[reversed[k] & rootMask] = 0;
                subOffset[reversed[k] & rootMask] = 0;
            }
        for (int k = 0; k < usedCount; ++k)
            if (lengths[used[k]] > rootBits) {
                uint8_t& w = subWidth[reversed[k] & rootMask];
                w = std::max<uint8_t>(w, static_cast<uint8_t>(lengths[used[k]] - rootBits));
            }
        // Sub-tables are laid out in the order of the long codes that need
        // them (a few symbols, where a walk over the root would visit every
        // index).
        for (int k = 0; k < usedCount; ++k)
            if (lengths[used[k]] > rootBits) {
                const uint32_t r = reversed[k] & rootMask;
                if (subOffset[r] == 0) {
                    subOffset[r] = total;
                    total += 1u << subWidth[r];
                }
            }
    }
    const size_t needed = std::max<size_t>(total, wide ? size_t(1) << fullBits : rootSize);
    if (table_.size() < needed) table_.resize(std::max<size_t>(needed, size_t(1) << fullBits));
    uint32_t* const table = table_.data();
    if (!complete) std::fill(table, table + total, kInvalid);
    // The symbols by code length (the canonical order): every fill loop of
    // one length then runs as often as the last, which the branch predictor
    // learns, where the symbol order would mispredict most loop ends.
    uint16_t byLength[288];
    int start[16] = {};
    for (int n = 2; n <= 15; ++n) start[n] = start[n - 1] + counts[n - 1];
    for (int k = 0; k < usedCount; ++k) byLength[start[lengths[used[k]]]++] = static_cast<uint16_t>(k);
    for (int j = 0; j < usedCount; ++j) {
        const int k = byLength[j];
        const int i = used[k];
        const int len = lengths[i];
        const uint32_t entry = InflateEntry(i, len, kind, deflate64);
        const uint32_t rev = reversed[k];
        if (len <= rootBits) {
            for (uint32_t slot = rev; slot < rootSize; slot += 1u << len) table[slot] = entry;
        } else {
            const uint32_t r = rev & rootMask;
            table[r] = kSpecial | kSubTable | (subOffset[r] << 16) | (uint32_t(subWidth[r]) << 8);
            uint32_t* sub = table + subOffset[r];
            for (uint32_t slot = rev >> rootBits; slot < (1u << subWidth[r]); slot += 1u << (len - rootBits))
                sub[slot] = entry;
        }
    }
    rootMask_ = rootMask;
    fullRoot_ = rootBits == fullBits;
    if (!wide) return;
    if (kind == TKind::LiteralLength) MakePairs(used, usedCount, lengths, rootBits);
    if (rootBits < fullBits) {
        // No sub-tables here: every code fits the narrower root.
        const size_t fullSize = size_t(1) << fullBits;
        for (size_t size = rootSize; size < fullSize; size *= 2) std::memcpy(table + size, table, size * sizeof(uint32_t));
        rootMask_ = static_cast<uint32_t>(fullSize - 1);
        fullRoot_ = true;
    }
}

void TAbDfInflateTable::MakePairs(const uint16_t* used, int usedCount, const int* lengths, int rootBits) {
    const uint32_t rootSize = 1u << rootBits;
    // Literal pairs: where the bits after a literal's code in a root index
    // hold a whole second literal code, one look-up yields both.  Descending
    // order reads each second entry (at a lower index) before it is paired.
    // No pair fits unless two of the shortest literal codes do.
    int shortestLiteral = 16;
    for (int k = 0; k < usedCount && used[k] < 256; ++k) shortestLiteral = std::min(shortestLiteral, lengths[used[k]]);
    if (shortestLiteral > rootBits / 2) return;
    const uint32_t longestFirst = static_cast<uint32_t>(rootBits - shortestLiteral);
    uint32_t* const table = table_.data();
    for (uint32_t idx = rootSize; idx-- > 0;) {
        const uint32_t first = table[idx];
        if ((first & (kLiteral | kSpecial)) != kLiteral) continue;
        const uint32_t firstLength = Bits(first);
        if (firstLength > longestFirst) continue;
        const uint32_t second = table[idx >> firstLength];
        if ((second & (kLiteral | kSpecial | kPair)) != kLiteral ||
            Bits(second) + firstLength > static_cast<uint32_t>(rootBits))
            continue;
        table[idx] = kLiteral | kPair | (first & 0x00FF0F00u) | ((second & 0x00FF0000u) << 8) |
                     (firstLength + Bits(second));
    }
}

namespace {

TAbDfInflateTable MakeFixedTable(TAbDfInflateTable::TKind kind, bool deflate64) {
    int lengths[288];
    const bool literal = kind == TAbDfInflateTable::TKind::LiteralLength;
    for (int i = 0; i < 288; ++i) lengths[i] = !literal ? 5 : i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    TAbDfInflateTable table;
    table.Build(lengths, literal ? 288 : 32, kind, deflate64);
    return table;
}

}  // namespace

const TAbDfInflateTable& AbDfFixedLiteralTable(bool deflate64) {
    static const TAbDfInflateTable plain = MakeFixedTable(TAbDfInflateTable::TKind::LiteralLength, false);
    static const TAbDfInflateTable wide = MakeFixedTable(TAbDfInflateTable::TKind::LiteralLength, true);
    return deflate64 ? wide : plain;
}

const TAbDfInflateTable& AbDfFixedDistanceTable(bool deflate64) {
    static const TAbDfInflateTable plain = MakeFixedTable(TAbDfInflateTable::TKind::Distance, false);
    static const TAbDfInflateTable wide = MakeFixedTable(TAbDfInflateTable::TKind::Distance, true);
    return deflate64 ? wide : plain;
}

namespace {
// Build both fixed trees while the program starts, before any window exists.
[[maybe_unused]] const bool kFixedTreesBuilt =
    (AbDfFixedLiteralTree(), AbDfFixedDistanceTree(), AbDfFixedLiteralTable(false), AbDfFixedLiteralTable(true),
     AbDfFixedDistanceTable(false), AbDfFixedDistanceTable(true), true);
}  // namespace

}  // namespace kq
