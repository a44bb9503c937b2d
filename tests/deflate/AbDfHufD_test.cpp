// Huffman tables, the length/distance translator and the bit streams.
#include <gtest/gtest.h>

#include "DeflateTestSupport.h"
#include "deflate/AbDfHufD.h"
#include "deflate/AbDfInW.h"
#include "deflate/AbDfStrm.h"
#include "deflate/AbDfXlat.h"

using namespace kq;
using namespace dftest;

// Encode packs the code length into the high 16 bits and the bit-reversed code into the low 16.
// Decode takes LSB-first bits and returns the symbol in the low 16 bits, the code length in bits
// 16–23 and the extra-bit count in the top byte. The fixed literal tree looks up 9 bits, its
// longest code, so any value of 1 << 9 or more is refused.
TEST(HuffmanTree, FixedTrees) {
    const TAbDfDecodeHuffmanTree& lit = AbDfFixedLiteralTree();
    EXPECT_EQ(lit.LookupBitLength(), 9);
    EXPECT_EQ(lit.Encode(0), (8u << 16) | 0x0C);  // 0x30 reversed
    EXPECT_EQ(lit.Encode(256), 7u << 16);         // seven zero bits
    EXPECT_EQ(lit.Decode(0x0C) & 0xFFFF, 0u);
    EXPECT_EQ(lit.Decode(0) & 0xFFFF, 256u);
    const uint32_t e286 = lit.Encode(286);
    EXPECT_EQ(lit.Decode(e286 & 0xFFFF) & 0xFFFF, 286u);  // decodes; the decoder refuses it
    EXPECT_EQ(lit.Decode(lit.Encode(265) & 0xFFFF) >> 24, 1u);  // extra bits travel along
    EXPECT_EQ(AbDfFixedDistanceTree().Decode(0x1F) & 0xFFFF, 31u);
    EXPECT_THROW(lit.Decode(1u << 9), EAssertionFailed);
}

TEST(HuffmanTree, EdgeSets) {
    // An alphabet of one symbol is refused when the tree is built.
    EXPECT_THROW(TAbDfDecodeHuffmanTree(1, 15, TAbHuffmanUsage::huBoth), EAssertionFailed);
    const int zeros[4] = {0, 0, 0, 0};
    TAbDfDecodeHuffmanTree empty(4, 15, TAbHuffmanUsage::huBoth);
    // With every length zero there is nothing to look up: the lookup width becomes 0 and Decode
    // returns all ones. Encode asserts both for a symbol with no code and for the index past the
    // alphabet.
    empty.Build(zeros, 0, 4, AbDfLengthExtraBits, 4);
    EXPECT_EQ(empty.LookupBitLength(), 0);
    EXPECT_EQ(empty.Decode(0), 0xFFFFFFFFu);
    EXPECT_THROW(empty.Encode(1), EAssertionFailed);
    EXPECT_THROW(empty.Encode(4), EAssertionFailed);
    const int tooLong[2] = {8, 1};
    TAbDfDecodeHuffmanTree small(2, 7, TAbHuffmanUsage::huDecoding);
    // A length of 8 exceeds this tree's limit of 7, which is caught as an assertion and not as a
    // data error.
    EXPECT_THROW(small.Build(tooLong, 0, 2, AbDfLengthExtraBits, 2), EAssertionFailed);
    const int over[3] = {1, 1, 1};
    TAbDfDecodeHuffmanTree oversubscribed(3, 15, TAbHuffmanUsage::huDecoding);
    // Three 1-bit codes ask for 3/2 of the code space. Build reports this as an inflate error, the
    // way bad input is reported.
    EXPECT_THROW(oversubscribed.Build(over, 0, 3, AbDfLengthExtraBits, 3), EAbInternalInflateError);
    // Long codes go through the second level and decode like short ones.
    TAbDfDecodeHuffmanTree deep(20, 15, TAbHuffmanUsage::huBoth);
    // The lengths 1 through 15 plus a second 15 fill the code space exactly: 1/2 + 1/4 + … +
    // 1/2^15 + 1/2^15 = 1.
    const int set[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    deep.Build(set, 0, 16, AbDfLengthExtraBits, 16);
    for (int s = 0; s < 16; ++s) {
        const uint32_t e = deep.Encode(s);
        EXPECT_EQ(deep.Decode(e & 0xFFFF) & 0xFFFF, static_cast<uint32_t>(s));
        EXPECT_EQ((deep.Decode(e & 0xFFFF) >> 16) & 0xFF, static_cast<uint32_t>(set[s]));
    }
}

TEST(Translator, Codes) {
    const TAbDfTranslator& x = AbDfTranslator();
    // Lengths 3 to 10 each have their own symbol, 257 to 264. Symbol 265 starts the two-length
    // ranges at 11.
    EXPECT_EQ(x.TranslateLength(3), 257);
    EXPECT_EQ(x.TranslateLength(10), 264);
    EXPECT_EQ(x.TranslateLength(11), 265);
    EXPECT_EQ(x.TranslateLength(257), 284);
    EXPECT_EQ(x.TranslateLength(258), 285);
    // Lengths above 258 still map to symbol 285, so the translator also covers the longer
    // Deflate64 matches.
    EXPECT_EQ(x.TranslateLength(259), 285);
    EXPECT_EQ(x.TranslateDistance(1), 0);
    EXPECT_EQ(x.TranslateDistance(4), 3);
    EXPECT_EQ(x.TranslateDistance(5), 4);
    EXPECT_EQ(x.TranslateDistance(256), 15);
    EXPECT_EQ(x.TranslateDistance(257), 16);
    EXPECT_EQ(x.TranslateDistance(32768), 29);
    // Distances above 32768 take codes 30 and 31, which exist only in Deflate64. Code 31 runs from
    // 49153 up to 65536.
    EXPECT_EQ(x.TranslateDistance(32769), 30);
    EXPECT_EQ(x.TranslateDistance(49153), 31);
    EXPECT_EQ(x.TranslateDistance(65536), 31);
    EXPECT_THROW(x.TranslateLength(2), EAssertionFailed);
    EXPECT_THROW(x.TranslateDistance(0), EAssertionFailed);
    // Every length and distance lands in the code whose range holds it.
    for (uint32_t len = 3; len <= 258; ++len) {
        const int c = x.TranslateLength(len) - 257;
        // Index 28 is symbol 285. It takes 258 and any longer length, so the half-open range check
        // below is not applied to it.
        if (c == 28) continue;
        EXPECT_GE(len, AbDfLengthBase[c]);
        EXPECT_LT(len, AbDfLengthBase[c] + (1u << AbDfLengthExtraBits[c]));
    }
    // All 65536 distances are checked. ASSERT stops at the first miss instead of reporting
    // thousands of them.
    for (uint32_t d = 1; d <= 65536; ++d) {
        const int c = x.TranslateDistance(d);
        ASSERT_GE(d, AbDfDistanceBase[c]);
        ASSERT_LT(d, AbDfDistanceBase[c] + (1u << AbDfDistanceExtraBits[c]));
    }
}

TEST(BitStreams, WriterAndReader) {
    TMemoryStream out;
    {
        TAbDfOutBitStream bits(out);
        bits.WriteBits(5, 3);
        EXPECT_THROW(bits.WriteBits(8, 3), EAssertionFailed);
        EXPECT_THROW(bits.WriteBits(1, 17), EAssertionFailed);
    }
    // The byte appears only once the writer's scope ends, so the final partial byte is written out
    // then.
    EXPECT_EQ(out.Bytes(), (Bytes{0x05}));

    Bytes six = {0xA5, 0x0F, 0xF0, 0x3C, 0x11, 0x22};
    TMemoryStream source;
    Fill(source, six);
    {
        TAbDfInBitStream bits(source, 0, nullptr);
        // Bits come LSB first: 0xA5 gives bit 1, then 0xA5 >> 1 = 0x52 for the next seven.
        EXPECT_EQ(bits.ReadBit(), 1u);
        EXPECT_EQ(bits.ReadBits(7), 0x52u);
        // The two whole bytes 0x0F and 0xF0 read little-endian give 0xF00F.
        EXPECT_EQ(bits.PeekBits(16), 0xF00Fu);
        bits.DiscardBits(16);
        // More than 16 bits in one read is reported as an inflate error, not as an assertion.
        EXPECT_THROW(bits.ReadBits(17), EAbInternalInflateError);
        EXPECT_EQ(bits.ReadBits(4), 0xCu);
        EXPECT_THROW(bits.DiscardBits(1), EAssertionFailed);  // nothing peeked
        // Past the end of the data a peek reads zeros; taking them fails.
        EXPECT_EQ(bits.PeekBits(32), 0x22113u);
        try {
            bits.DiscardBits(32);
            FAIL();
        } catch (const EAbInternalInflateError& e) {
            EXPECT_STREQ(e.what(), "no more compressed data in stream [TAbDfInBitStream.DiscardBits]");
        }
    }
    // Bits were used from the first four bytes only.
    EXPECT_EQ(source.Position(), 4);
}

TEST(CodeLengths, RunLengthItems) {
    struct Case {
        std::vector<int> lengths;
        std::vector<uint8_t> items;
    };
    std::vector<int> zeros139(139, 0);
    const Case cases[] = {
        {zeros139, {18, 127, 0}},
        {{5, 5, 5, 5, 5, 5, 5, 5}, {5, 16, 3, 5}},
        {{5, 5, 5}, {5, 5, 5}},
        {{0, 0, 0}, {17, 0}},
        {{7, 0, 0, 3, 3}, {7, 0, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        TAbDfCodeLenStream s;
        // Item rules: 16 repeats the previous length 3–6 times, 17 writes 3–10 zeros and 18 writes
        // 11–138 zeros. So 139 zeros become 18 with 127 (138 zeros) plus one literal 0. Eight 5s
        // become 5, then 16 with 3 (six repeats), then 5. Three 5s leave only two repeats, below
        // the minimum of three, so they stay literal.
        s.Build(c.lengths.data(), static_cast<int>(c.lengths.size()));
        // Encode with a flat code to read the items back.
        int flat[19];
        // All 19 symbols at 5 bits fit in 32 slots, so each item can be read with one 5-bit peek.
        for (int& l : flat) l = 5;
        TAbDfDecodeHuffmanTree tree(19, 7, TAbHuffmanUsage::huBoth);
        tree.Build(flat, 0, 19, AbDfLengthExtraBits, 19);
        TMemoryStream out;
        {
            TAbDfOutBitStream bits(out);
            s.Encode(bits, tree);
        }
        TMemoryStream in;
        Fill(in, out.Bytes());
        TAbDfInBitStream bits(in, 0, nullptr);
        std::vector<uint8_t> items;
        for (size_t k = 0; k < c.items.size(); ++k) {
            const uint32_t sym = tree.Decode(bits.PeekBits(5)) & 0xFFFF;
            bits.DiscardBits(5);
            items.push_back(static_cast<uint8_t>(sym));
            // The extra bits after 16, 17 and 18 are 2, 3 and 7 wide.
            if (sym >= 16) items.push_back(static_cast<uint8_t>(bits.ReadBits(sym == 16 ? 2 : sym == 17 ? 3 : 7)));
            // The extra value is stored as its own entry in items, so it counts toward the
            // expected size.
            if (sym >= 16) ++k;
        }
        EXPECT_EQ(items, c.items);
    }
}

TEST(TokenBuffer, CountersAndFullness) {
    TMemoryStream source;
    Fill(source, Bytes(10, 'x'));
    TAbDfInputWindow window(source, 0, 32768, 32, false, true, nullptr);
    TAbDfLZStream tokens(window, false);
    // A fresh token buffer already counts one end-of-block symbol, 256.
    for (int s = 0; s < 286; ++s) EXPECT_EQ(tokens.LiteralCounters()[s], s == 256 ? 1 : 0);
    // 8192 tokens that already compress to less than half: full early.
    bool full = false;
    // 4192 literals plus 4000 matches make 8192 tokens.
    for (int i = 0; i < 4192 && !full; ++i) full = tokens.AddLiteralToken('a');
    for (int i = 0; i < 4000 && !full; ++i) full = tokens.AddMatchToken(258, 1);
    EXPECT_TRUE(full);
    // StoredSize counts the input bytes the tokens stand for, one per literal and the length of
    // each match.
    EXPECT_EQ(tokens.StoredSize(), 4192 + 4000 * 258);
    tokens.Reset();
    // Incompressible literals: full only at 32768 tokens.
    int count = 0;
    do {
        ++count;
    } while (!tokens.AddLiteralToken(static_cast<uint8_t>(count * 37)));
    EXPECT_EQ(count, 32768);
}
