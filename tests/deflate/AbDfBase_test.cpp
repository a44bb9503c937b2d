/*
 * Tests the deflate helper's tuning settings and option letters, the Adler-32 and CRC-32 routines,
 * the node manager's page layout, and the texts of the codec exceptions. Each test builds its own
 * objects, so no state is shared between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DeflateTestSupport.h"
#include "deflate/AbDfBase.h"

using namespace kq;

// A fresh helper is at letter 'n'. A setting that leaves the letter's limits gives '?'. Lengths
// below 4 are raised to 4, while a chain length of -1 is kept as given.
TEST(DeflateHelper, DefaultsAndSetters) {
    TAbDeflateHelper h;
    EXPECT_EQ(h.GoodEnoughLength(), 8);
    EXPECT_EQ(h.MaxChainLength(), 32);
    EXPECT_EQ(h.LazyMatchLimit(), 16);
    EXPECT_EQ(h.HeaderCheck(), 0xFFFFFFFFu);
    EXPECT_EQ(h.Options(), 0x0F);
    EXPECT_EQ(h.WindowSize(), 32768);
    EXPECT_EQ(h.OptionLetter(), 'n');

    h.SetGoodEnoughLength(8);  // the current value: nothing changes, not even the letter
    EXPECT_EQ(h.OptionLetter(), 'n');
    h.SetGoodEnoughLength(3);
    EXPECT_EQ(h.GoodEnoughLength(), 4);
    EXPECT_EQ(h.OptionLetter(), '?');
    h.SetMaxChainLength(-1);
    EXPECT_EQ(h.MaxChainLength(), -1);
    h.SetLazyMatchLimit(0);
    EXPECT_EQ(h.LazyMatchLimit(), 4);

    TAbDeflateHelper o;
    o.SetOptions(0x0F);
    EXPECT_EQ(o.OptionLetter(), 'n');
    // Clearing bit 0x08 from 0x0F also leaves the named letter.
    o.SetOptions(0x07);
    EXPECT_EQ(o.OptionLetter(), '?');
}

// Letters are taken in either case and stored in lower case.
TEST(DeflateHelper, OptionLetters) {
    TAbDeflateHelper h;
    h.SetOptionLetter('N');  // same letter: the constructor's limits stay
    EXPECT_EQ(h.GoodEnoughLength(), 8);
    EXPECT_EQ(h.LazyMatchLimit(), 16);
    h.SetOptionLetter('q');  // unknown: ignored
    EXPECT_EQ(h.OptionLetter(), 'n');

    h.SetOptionLetter('0');
    EXPECT_EQ(h.Options(), 0x01);
    EXPECT_EQ(h.OptionLetter(), '0');
    TAbDeflateHelper f;
    f.SetOptionLetter('0');
    // Starting from '0' (options 0x01), 'f' sets 0x07, which shows that 'f' itself clears the lazy
    // bit.
    f.SetOptionLetter('f');
    EXPECT_EQ(f.Options(), 0x07);  // no lazy bit
    EXPECT_EQ(f.GoodEnoughLength(), 4);
    EXPECT_EQ(f.LazyMatchLimit(), 6);
    // Choosing 'n' again applies its own limits of 16 and 24, which differ from the constructor's
    // 8 and 16.
    h.SetOptionLetter('n');
    EXPECT_EQ(h.Options(), 0x0F);
    EXPECT_EQ(h.GoodEnoughLength(), 16);
    EXPECT_EQ(h.MaxChainLength(), 32);
    EXPECT_EQ(h.LazyMatchLimit(), 24);
    h.SetOptionLetter('X');
    EXPECT_EQ(h.OptionLetter(), 'x');
    EXPECT_EQ(h.GoodEnoughLength(), 64);
    EXPECT_EQ(h.MaxChainLength(), 4096);
    EXPECT_EQ(h.LazyMatchLimit(), 258);
    h.SetOptionLetter('s');
    EXPECT_EQ(h.GoodEnoughLength(), 4);
    EXPECT_EQ(h.MaxChainLength(), 4);
    EXPECT_EQ(h.LazyMatchLimit(), 4);
    EXPECT_EQ(h.Options(), 0x0F);  // 's' keeps the lazy bit as it was
}

// Copying carries over the letter, the passphrase, PartSize and InputSize, but leaves the target's
// compressed and uncompressed sizes as they were.
TEST(DeflateHelper, CopySettingsLeavesSizesAlone) {
    TAbDeflateHelper a, b;
    a.SetOptionLetter('x');
    a.SetPassphrase("secret");
    a.PartSize = 512;
    a.InputSize = 99;
    a.CompressedSize = 1;
    a.UncompressedSize = 2;
    b.CompressedSize = 7;
    b.UncompressedSize = 8;
    b.CopySettingsFrom(a);
    EXPECT_EQ(b.OptionLetter(), 'x');
    EXPECT_EQ(b.Passphrase(), "secret");
    EXPECT_EQ(b.PartSize, 512);
    EXPECT_EQ(b.InputSize, 99);
    EXPECT_EQ(b.CompressedSize, 7);
    EXPECT_EQ(b.UncompressedSize, 8);
}

TEST(Checksums, KnownValues) {
    uint32_t adler = 1;
    // For "abc" the sums are s1 = 1+97+98+99 = 295 (0x127) and s2 = 98+196+295 = 589 (0x24D), so
    // the result is 0x024D0127.
    UpdateAdler32(adler, "abc", 3);
    EXPECT_EQ(adler, 0x024D0127u);
    adler = 1;
    UpdateAdler32(adler, "", 0);
    EXPECT_EQ(adler, 1u);
    // The CRC starts at all ones and is complemented at the end, as in the standard CRC-32.
    uint32_t crc = 0xFFFFFFFF;
    UpdateCrc32Buffer(crc, "abc", 3);
    EXPECT_EQ(~crc, 0x352441C2u);
    // Long input: the chunked reduction equals the definition.
    const dftest::Bytes big(100000, 0xFF);
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t b : big) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    adler = 1;
    UpdateAdler32(adler, big.data(), big.size());
    EXPECT_EQ(adler, s1 | (s2 << 16));
    EXPECT_EQ(AbPercentDone(1, 8), 12);  // 12.5 rounds to even
    EXPECT_EQ(AbPercentDone(3, 8), 38);  // 37.5 rounds to even
}

TEST(NodeManager, PageLayout) {
    // 511 nodes of 16 bytes fill 8176 bytes of an 8192-byte page. A 5000-byte node gets a page of
    // its own, 5004 bytes long.
    TAbNodeManager small(16);
    EXPECT_EQ(small.NodesPerPage(), 511u);
    EXPECT_EQ(small.PageSize(), 8192u);
    TAbNodeManager big(5000);
    EXPECT_EQ(big.NodesPerPage(), 1u);
    EXPECT_EQ(big.PageSize(), 5004u);
    // Nodes are distinct and usable across several pages.
    std::vector<void*> nodes;
    // 2000 nodes at 511 per page span four pages. Sorting the pointers and finding no adjacent
    // equal pair shows that no node was handed out twice.
    for (int i = 0; i < 2000; ++i) {
        void* n = small.AllocNode();
        std::memset(n, 0xAB, 16);
        nodes.push_back(n);
    }
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());
}

TEST(CodecExceptions, Texts) {
    EXPECT_STREQ(EAbInflateError("x [Y]").what(),
                 "Archive engine inflate error, possibly a corrupted compressed stream. (Internal cause: x [Y])");
    EXPECT_STREQ(EAbDeflateError("z").what(), "Archive engine deflate error. (Internal cause: z)");
    EXPECT_STREQ(EAbInflatePasswordError().what(), "Inflate: stream is encrypted but passphrase is wrong");
    // This exception carries an empty text.
    EXPECT_STREQ(EAbPartSizedInflate().what(), "");
    // EAbAbortProgress is read through a reference to the base Exception, so what() must give the
    // text from the base class as well.
    const Exception& base = EAbAbortProgress("Process aborted by user");
    EXPECT_STREQ(base.what(), "Process aborted by user");
}
