// Deflate: the exact bytes the encoder produces for hand-traced inputs, the
// stored writer's block layout, the code-length generator, and round trips
// through our own Inflate (these run on every platform).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <queue>

#include "DeflateTestSupport.h"
#include "deflate/AbDfInW.h"
#include "deflate/AbDfPkMg.h"
#include "deflate/AbDfStrm.h"

using namespace kq;
using namespace dftest;

namespace {

TAbDeflateHelper Normal() {
    TAbDeflateHelper h;
    h.SetOptionLetter('0');
    h.SetOptionLetter('n');
    return h;
}

}  // namespace

// Traced by hand from the algorithm; an optimisation that changes the bytes
// the encoder determines fails here.
TEST(DeflateGolden, HandTracedOutputs) {
    TAbDeflateHelper normal = Normal();
    // 'a', then a match of 9 at distance 1; one final static block.
    EXPECT_EQ(OurDeflate(Bytes(10, 'a'), &normal).data, (Bytes{0x4B, 0x84, 0x03, 0x00}));
    // Lazy matching: "abc" matches at 9, "bcde" at 10 is longer, so 'a' goes
    // out as a literal and the match of 4 at distance 6 follows.
    EXPECT_EQ(OurDeflate(FromString("abcZbcdeYabcde"), &normal).data,
              (Bytes{0x4B, 0x4C, 0x4A, 0x8E, 0x4A, 0x4A, 0x4E, 0x49, 0x8D, 0x4C, 0x04, 0x91, 0x00}));
    EXPECT_EQ(OurDeflate({}, nullptr).data, (Bytes{0x03, 0x00}));
    EXPECT_EQ(OurDeflate({}, nullptr).checksum, 0u);
    TAbDeflateHelper stored;
    stored.SetOptionLetter('0');
    EXPECT_EQ(OurDeflate({}, &stored).data, (Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}));
}

// Fingerprints of larger outputs at each preset (size and CRC-32 of the
// compressed bytes), taken from this encoder once its output was checked by
// zlib; they pin the bytes so that speed work cannot change them unnoticed.
TEST(DeflateGolden, PresetFingerprints) {
    const Bytes text = Text(300000, 4242);
    const Bytes bin = Binary(200000, 4343);
    Bytes input = text;
    input.insert(input.end(), bin.begin(), bin.end());
    struct Case {
        char letter;
        size_t size;
        uint32_t crc;
    };
    const Case cases[] = {{'s', 176504, 0xE1EFD99B}, {'f', 174673, 0xEBF7B9F2}, {'n', 160258, 0xB912A3AA},
                          {'x', 152851, 0x3182C7EA}};
    for (const Case& c : cases) {
        TAbDeflateHelper h;
        h.SetOptionLetter('0');
        h.SetOptionLetter(c.letter);
        const Bytes out = OurDeflate(input, &h).data;
        EXPECT_EQ(out.size(), c.size) << c.letter;
        EXPECT_EQ(Crc32Of(out), c.crc) << c.letter;
        EXPECT_TRUE(OurInflate(out, nullptr).data == input) << c.letter;
    }
}

TEST(DeflateStored, BlockLayout) {
    const Bytes data = Noise(100000);
    TAbDeflateHelper h;
    h.SetOptionLetter('0');
    const Result r = OurDeflate(data, &h);
    ASSERT_EQ(r.data.size(), 100000u + 10u);
    EXPECT_EQ(r.data[0], 0x00);
    EXPECT_EQ(Bytes(r.data.begin() + 1, r.data.begin() + 5), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
    const size_t second = 5 + 65535;
    EXPECT_EQ(r.data[second], 0x01);
    EXPECT_EQ(Bytes(r.data.begin() + second + 1, r.data.begin() + second + 5), (Bytes{0xA1, 0x86, 0x5E, 0x79}));
    EXPECT_EQ(r.checksum, Crc32Of(data));
    EXPECT_TRUE(OurInflate(r.data, nullptr).data == data);
}

TEST(DeflateStored, LongStoredBlockSetsFinalOnlyOnItsLastPiece) {
    const Bytes data = Noise(100000);
    TMemoryStream source, dest;
    Fill(source, data);
    {
        TAbDfInputWindow window(source, 0, 32768, 32, false, true, nullptr);
        TAbDfLZStream tokens(window, false);
        TAbDfOutBitStream bits(dest);
        WriteStoredBlocks(true, tokens, bits, 100000);
        bits.Close();
    }
    const Bytes out = dest.Bytes();
    ASSERT_EQ(out.size(), 100010u);
    EXPECT_EQ(out[0] & 1, 0);
    EXPECT_EQ(out[5 + 65535] & 1, 1);
    EXPECT_TRUE(OurInflate(out, nullptr).data == data);
}

// The next block's stored bytes start where the last block's bytes ended,
// even when the window has moved on over a pending match.
TEST(DeflateStored, NextBlockStartsAfterThePreviousBlocksBytes) {
    const Bytes data = FromString("0123456789abcdefghij");
    TMemoryStream source;
    Fill(source, data);
    TAbDfInputWindow window(source, 0, 32768, 32, false, true, nullptr);
    TAbDfLZStream tokens(window, false);
    for (int i = 0; i < 3; ++i) {
        tokens.AddLiteralToken(window.CurrentByte());
        window.AdvanceOne();
    }
    window.AdvanceOne();  // a match pending at 3, the window at 5
    window.AdvanceOne();
    tokens.Reset();
    char buffer[4] = {};
    tokens.ReadStoredBuffer(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "345");
}

// The source does not have to stand at 0: stored blocks re-read their bytes
// relative to where the call started.
TEST(DeflateStored, SourceNeedNotStartAtZero) {
    const Bytes data = Noise(70000);
    for (char letter : {'n', 'x', '0'}) {
        SCOPED_TRACE(letter);
        TMemoryStream source, dest;
        Bytes framed = Text(777);
        framed.insert(framed.end(), data.begin(), data.end());
        Fill(source, framed);
        source.SetPosition(777);
        TAbDeflateHelper h;
        h.SetOptionLetter(letter);
        EXPECT_EQ(Deflate(source, dest, &h), Crc32Of(data));
        EXPECT_EQ(h.UncompressedSize, 70000);
        EXPECT_TRUE(OurInflate(dest.Bytes(), nullptr).data == data);
    }
}

TEST(DeflateModes, EveryModeRoundTripsAndTheCallersBlockStays) {
    struct Mode {
        int32_t options;
        char letter;
    };
    const Mode modes[] = {{0x0F, 'n'}, {0x02 | 0x08, '?'}, {0x04 | 0x08, '?'}, {0x03, '?'}, {0x06, '?'},
                          {0x0F | dfc_UseDeflate64, '?'}, {0x07 | dfc_UseAdler32, '?'}};
    for (const auto& input : StandardInputs()) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(input.name + " options " + std::to_string(m.options));
            TAbDeflateHelper h;
            h.SetOptions(m.options);
            if (m.letter == 'n') h = Normal();
            const Result packed = OurDeflate(input.data, &h);
            TAbDeflateHelper back;
            back.SetOptions(m.options);
            const Result unpacked = OurInflate(packed.data, &back);
            ASSERT_TRUE(unpacked.data == input.data);
            EXPECT_EQ(unpacked.checksum, packed.checksum);
            if (m.letter == 'n') {
                EXPECT_EQ(h.OptionLetter(), 'n');
                EXPECT_EQ(h.GoodEnoughLength(), 16);
                EXPECT_EQ(h.MaxChainLength(), 32);
                EXPECT_EQ(h.LazyMatchLimit(), 24);
            }
        }
    }
}

// A workspace kept across calls, as a ZIP save keeps one across entries,
// changes no byte: every call gives what a fresh call gives, whatever the
// calls before it left there (a larger input, another level, Deflate64's
// larger window, positions stored far up).
TEST(DeflateWorkspace, ReusedAcrossCallsGivesTheBytesOfFreshCalls) {
    Bytes mixed = Text(150000, 91);
    const Bytes bin = Binary(150000, 92);
    mixed.insert(mixed.end(), bin.begin(), bin.end());
    struct Call {
        char letter;
        int32_t options;  // 0: as the letter leaves them
        Bytes input;
        uint32_t floor;   // stored-position floor set before the call; 0: as left
    };
    const Call calls[] = {
        {'x', 0, mixed, 0},
        {'n', 0, Text(2300, 5), 0},
        {'n', 0x1F, mixed, 0},
        {'s', 0, Text(100, 6), 0},
        {'f', 0, Binary(70000, 7), 0},
        {'n', 0, Bytes(), 0},
        {'x', 0x1F, Text(3, 8), 0},
        {'2', 0, Noise(40000, 9), 0},
        {'n', 0x0A, Text(5000, 10), 0},
        {'n', 0, mixed, 0x1FFF0000},   // just below the floor that clears the heads
        {'f', 0, Text(9000, 11), 0},
        {'n', 0x1F, Text(80000, 12), 0x20010000},  // past it
        {'s', 0, mixed, 0},
    };
    TAbDeflateWorkspace workspace;
    int n = 0;
    for (const Call& c : calls) {
        SCOPED_TRACE("call " + std::to_string(n++) + " level " + c.letter);
        auto settings = [&c](TAbDeflateWorkspace* ws) {
            TAbDeflateHelper h;
            h.SetOptionLetter('0');
            h.SetOptionLetter(c.letter);
            if (c.options != 0) h.SetOptions(c.options);
            h.SetWorkspace(ws);
            return h;
        };
        if (c.floor != 0) workspace.HeadsFloor = c.floor;
        TAbDeflateHelper fresh = settings(nullptr), kept = settings(&workspace);
        const Result expected = OurDeflate(c.input, &fresh);
        const Result got = OurDeflate(c.input, &kept);
        ASSERT_TRUE(got.data == expected.data);
        EXPECT_EQ(got.checksum, expected.checksum);
        EXPECT_EQ(kept.CompressedSize, static_cast<int32_t>(expected.data.size()));
        TAbDeflateHelper back;
        if (c.options != 0) back.SetOptions(c.options);
        ASSERT_TRUE(OurInflate(got.data, &back).data == c.input);
    }
    EXPECT_LE(workspace.HeadsFloor, 0x01000000u);  // cleared and started again
}

TEST(DeflateModes, ProgressAndShortWrites) {
    const Bytes data = Text(100000);
    TAbDeflateHelper h;
    h.InputSize = -1;
    std::vector<int> seen;
    h.SetOnPercentDone([&](int p) { seen.push_back(p); });
    OurDeflate(data, &h);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), 100);

    // An abort from the handler passes out of Deflate.
    TAbDeflateHelper abort;
    abort.InputSize = -1;
    abort.SetOnPercentDone([](int p) {
        if (p > 20) throw EAbAbortProgress("Process aborted by user");
    });
    EXPECT_THROW(OurDeflate(data, &abort), EAbAbortProgress);

    // A destination that takes nothing: the bit writer's short write.
    class Full : public TMemoryStream {
    public:
        int32_t Write(const void*, int32_t) override { return 0; }
    };
    TMemoryStream source;
    Fill(source, data);
    Full full;
    try {
        Deflate(source, full, nullptr);
        FAIL() << "no error";
    } catch (const EAbDeflateError& e) {
        EXPECT_STREQ(e.what(),
                     "Archive engine deflate error. (Internal cause: could not write to the output atream "
                     "[TAbDfInBitStream.obsEmptyBuffer])");
    }
    TAbDeflateHelper none;
    none.SetOptions(0);
    EXPECT_THROW(OurDeflate(data, &none), EAssertionFailed);
}

namespace {

int64_t HuffmanCost(std::vector<int32_t> w) {
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> q;
    for (int32_t x : w)
        if (x > 0) q.push(x);
    int64_t cost = 0;
    while (q.size() > 1) {
        const int64_t a = q.top();
        q.pop();
        const int64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

}  // namespace

TEST(PackageMerge, LengthsAreOptimalCompleteAndLimited) {
    int lengths[8] = {};
    const int32_t w1[] = {1, 1, 100};
    GenerateCodeLengths(15, w1, 3, lengths, 0);
    EXPECT_EQ(std::vector<int>(lengths, lengths + 3), (std::vector<int>{2, 2, 1}));
    const int32_t w2[] = {5, 5, 5, 5};
    GenerateCodeLengths(15, w2, 4, lengths, 0);
    EXPECT_EQ(std::vector<int>(lengths, lengths + 4), (std::vector<int>{2, 2, 2, 2}));
    const int32_t w3[] = {0, 0, 7, 0};
    GenerateCodeLengths(15, w3, 4, lengths, 0);
    EXPECT_EQ(std::vector<int>(lengths, lengths + 4), (std::vector<int>{0, 0, 1, 0}));
    const int32_t w4[] = {0, 0, 0};
    GenerateCodeLengths(15, w4, 3, lengths, 0);
    EXPECT_EQ(std::vector<int>(lengths, lengths + 3), (std::vector<int>{1, 0, 0}));

    Random rnd(17);
    for (int round = 0; round < 300; ++round) {
        const int n = 2 + static_cast<int>(rnd.Next() % 285);
        const int limit = round % 3 == 0 ? 7 + static_cast<int>(rnd.Next() % 3) : 15;
        if (n >= (1 << limit)) continue;
        std::vector<int32_t> w(static_cast<size_t>(n));
        // Skewed weights push the unlimited code past the limit.
        for (auto& x : w) x = rnd.Next() % 4 == 0 ? 0 : static_cast<int32_t>(1 + (rnd.Next() % (1u << (rnd.Next() % 20))));
        w[0] = std::max(w[0], 1);
        w[1] = std::max(w[1], 1);
        std::vector<int> len(static_cast<size_t>(n));
        GenerateCodeLengths(limit, w.data(), n, len.data(), 0);
        double kraft = 0;
        int64_t cost = 0;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(len[i] == 0, w[i] == 0);
            ASSERT_LE(len[i], limit);
            if (len[i]) kraft += 1.0 / double(1 << len[i]);
            cost += int64_t(w[i]) * len[i];
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << round;
    }
    // Where the limit does not bind, the lengths cost what Huffman's do.
    for (int round = 0; round < 200; ++round) {
        const int n = 2 + static_cast<int>(rnd.Next() % 40);
        std::vector<int32_t> w(static_cast<size_t>(n));
        for (auto& x : w) x = static_cast<int32_t>(1 + rnd.Next() % 1000);
        std::vector<int> len(static_cast<size_t>(n));
        GenerateCodeLengths(15, w.data(), n, len.data(), 0);
        int64_t cost = 0;
        for (int i = 0; i < n; ++i) cost += int64_t(w[i]) * len[i];
        EXPECT_EQ(cost, HuffmanCost(w)) << round;
    }
}

TEST(InputWindow, MatchSearch) {
    TAbDfMatch m;
    // A run: the search at the second byte finds distance 1 and the rest.
    {
        TMemoryStream s;
        Fill(s, Bytes(1000, 'r'));
        TAbDfInputWindow w(s, 0, 32768, 32, false, true, nullptr);
        EXPECT_FALSE(w.FindLongestMatch(258, m, 0));
        w.AdvanceOne();
        ASSERT_TRUE(w.FindLongestMatch(258, m, 0));
        EXPECT_EQ(m.Length, 258);
        EXPECT_EQ(m.Distance, 1);
    }
    // Good enough: a newer candidate of 5 ends the walk although an older one
    // matches longer; a pending match of equal length is not reported.
    {
        const Bytes d = FromString("abcdefgh-abcdeX-abcdefgh");
        TMemoryStream s;
        Fill(s, d);
        TAbDfInputWindow w(s, 0, 32768, 32, false, true, nullptr);
        for (int i = 0; i < 16; ++i) {
            w.FindLongestMatch(4, m, 0);
            w.AdvanceOne();
        }
        ASSERT_TRUE(w.FindLongestMatch(4, m, 0));
        EXPECT_EQ(m.Length, 5);
        EXPECT_EQ(m.Distance, 7);
    }
    {
        const Bytes d = FromString("abcdefgh-abcdefgh");
        TMemoryStream s;
        Fill(s, d);
        TAbDfInputWindow w(s, 0, 32768, 32, false, true, nullptr);
        for (int i = 0; i < 9; ++i) {
            w.FindLongestMatch(258, m, 0);
            w.AdvanceOne();
        }
        EXPECT_FALSE(w.FindLongestMatch(258, m, 8));
    }
    // No distance beyond the window: a repeat 4097 bytes back in a 4 KB window.
    {
        Bytes d = Noise(4097, 8);
        d.insert(d.end(), d.begin(), d.begin() + 20);
        TMemoryStream s;
        Fill(s, d);
        TAbDfInputWindow w(s, 0, 4096, 1 << 20, false, true, nullptr);
        bool found = false;
        for (int i = 0; i < 4097; ++i) {
            found |= w.FindLongestMatch(258, m, 0) && m.Length > 4;
            w.AdvanceOne();
        }
        EXPECT_FALSE(w.FindLongestMatch(258, m, 0) && m.Distance > 4096);
        EXPECT_FALSE(found);
    }
}

namespace {

struct Searched {
    bool found = false;
    int32_t length = 0, distance = 0;
};

// The search as a plain scan: the earlier positions of the same 3-byte hash,
// newest first, inside the window and within the candidate budget; the first
// strictly longest one wins, and one of the good-enough length ends the scan.
class ReferenceSearch {
public:
    ReferenceSearch(const Bytes& data, int32_t window, int32_t chain)
        : data_(data), window_(window), chain_(chain), byHash_(TAbDfInputWindow::kHashSize) {}

    Searched At(size_t p, int32_t goodEnough, int32_t pending) {
        Searched r;
        const int32_t maxLen = static_cast<int32_t>(std::min<size_t>(data_.size() - p, 258));
        const int32_t good = std::min(goodEnough, maxLen);
        std::vector<uint32_t>& chain = byHash_[Hash(p)];
        if (pending < maxLen && maxLen >= 3) {
            int32_t best = pending != 0 ? pending : 2;
            int32_t budget = best < good ? chain_ : chain_ / 4;
            for (auto q = chain.rbegin(); q != chain.rend() && p - *q <= size_t(window_); ++q) {
                int32_t len = 0;
                while (len < maxLen && data_[*q + len] == data_[p + len]) ++len;
                if (len > best) {
                    best = len;
                    r.distance = static_cast<int32_t>(p - *q);
                    if (best >= good) break;
                }
                if (--budget <= 0) break;
            }
            r.found = best >= 3 && best > pending;
            r.length = r.found ? best : 0;
        }
        chain.push_back(static_cast<uint32_t>(p));
        return r;
    }

private:
    uint32_t Hash(size_t p) const {
        return ((uint32_t(data_[p]) << 10) ^ (uint32_t(data_[p + 1]) << 5) ^ data_[p + 2]) & TAbDfInputWindow::kHashMask;
    }

    const Bytes& data_;
    int32_t window_, chain_;
    std::vector<std::vector<uint32_t>> byHash_;
};

}  // namespace

// Every search of a run that inserts every position finds what the plain scan
// finds, with short and long chains (the long ones walk two links per step),
// an unlimited one, the largest window, slides and pending matches.
TEST(InputWindow, SearchFindsWhatAPlainScanOfTheChainFinds) {
    Bytes repeats = Binary(60000, 21);
    for (int i = 0; i < 3; ++i) repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 50000);
    struct Case {
        const char* name;
        Bytes data;
        int32_t window, chain, good;
    };
    const Case cases[] = {
        {"text, long chain", Text(240000, 31), 32768, 4096, 258},
        {"text, chain at the pairing limit", Text(120000, 32), 32768, TAbDfInputWindow::kPairedChainLength, 64},
        {"text, just below it", Text(120000, 33), 32768, TAbDfInputWindow::kPairedChainLength - 1, 64},
        {"binary, largest window", repeats, 65536, 1000, 258},
        {"binary, short chain", Binary(150000, 34), 32768, 32, 16},
        {"text, unlimited chain, small window", Text(60000, 35), 4096, INT_MAX, 258},
        {"noise", Noise(100000, 36), 32768, 4096, 64},
    };
    const int32_t pendings[] = {0, 0, 3, 0, 5, 0, 40, 0, 258};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s;
        Fill(s, c.data);
        TAbDfInputWindow w(s, 0, c.window, c.chain, false, true, nullptr);
        ReferenceSearch reference(c.data, c.window, c.chain);
        size_t differ = 0;
        for (size_t p = 0; p + 3 <= c.data.size(); ++p) {
            const int32_t pending = pendings[p % (sizeof pendings / sizeof pendings[0])];
            TAbDfMatch m;
            const bool found = w.FindLongestMatch(c.good, m, pending);
            const Searched want = reference.At(p, c.good, pending);
            if (found != want.found || (found && (m.Length != want.length || m.Distance != want.distance))) {
                if (differ++ < 5)
                    ADD_FAILURE() << "at " << p << ": found " << found << " " << m.Length << "/" << m.Distance
                                  << ", expected " << want.found << " " << want.length << "/" << want.distance;
            }
            w.AdvanceOne();
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST(InputWindow, ProgressEvery4096Bytes) {
    TMemoryStream s;
    Fill(s, Bytes(10000, 'p'));
    std::vector<int> seen;
    TAbDfInputWindow w(s, 10000, 32768, 32, false, true, [&](int p) { seen.push_back(p); });
    for (int i = 0; i < 9000; ++i) w.AdvanceOne();
    EXPECT_EQ(seen, (std::vector<int>{41, 82}));
}
