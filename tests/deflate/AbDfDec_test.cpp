// Inflate: block types, checks of corrupt data, the output window's limits,
// the part-size and test-only modes, and where the source is left.
#include <gtest/gtest.h>

#include <algorithm>

#include "DeflateTestSupport.h"
#include "deflate/AbDfCryS.h"
#include "deflate/AbDfStrm.h"

using namespace kq;
using namespace dftest;

namespace {

std::string InflateFailure(const Bytes& stream, int32_t options = 0x0F) {
    TAbDeflateHelper h;
    h.SetOptions(options);
    try {
        OurInflate(stream, &h);
    } catch (const EAbInflateError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string Cause(const std::string& text) {
    return "Archive engine inflate error, possibly a corrupted compressed stream. (Internal cause: " + text + ")";
}

// Hand-made streams through the codec's own bit writer.
class StreamBuilder {
public:
    StreamBuilder() : bits_(std::make_unique<TAbDfOutBitStream>(out_)) {}
    StreamBuilder& Bits(uint32_t value, int count) {
        bits_->WriteWide(value, count);
        return *this;
    }
    // A fixed-code symbol (literal/length tree) or distance code.
    StreamBuilder& Fixed(int symbol) {
        const uint32_t e = AbDfFixedLiteralTree().Encode(symbol);
        return Bits(e & 0xFFFF, (e >> 16) & 0xFF);
    }
    StreamBuilder& Distance(int code) {
        const uint32_t e = AbDfFixedDistanceTree().Encode(code);
        return Bits(e & 0xFFFF, 5);
    }
    Bytes Done() {
        bits_->Close();
        return out_.Bytes();
    }

private:
    TMemoryStream out_;
    std::unique_ptr<TAbDfOutBitStream> bits_;
};

// A source that hands out at most a few bytes per read.
class TrickleStream : public TStream {
public:
    explicit TrickleStream(const Bytes& data) : data_(data) {}
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = std::min<int32_t>({count, 3, static_cast<int32_t>(data_.size() - pos_)});
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(std::max(n, 0)));
        pos_ += static_cast<size_t>(std::max(n, 0));
        return std::max(n, 0);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? int64_t(pos_) : int64_t(data_.size());
        pos_ = static_cast<size_t>(base + offset);
        return int64_t(pos_);
    }

private:
    Bytes data_;
    size_t pos_ = 0;
};

}  // namespace

TEST(Inflate, SmallStreamsAndTheirErrors) {
    EXPECT_EQ(InflateFailure({}), Cause("no more compressed data in stream [TAbDfInBitStream.ReadBit]"));
    const Bytes emptyFixed = {0x03, 0x00};
    EXPECT_EQ(OurInflate(emptyFixed, nullptr).checksum, 0u);
    TAbDeflateHelper adler;
    adler.SetOptions(0x0F | dfc_UseAdler32);
    EXPECT_EQ(OurInflate(emptyFixed, &adler).checksum, 1u);

    Bytes stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_TRUE(OurInflate(stored, nullptr).data == FromString("hello"));
    stored[3] = 0xFB;
    EXPECT_EQ(InflateFailure(stored),
              Cause("invalid stored block (length and NOT length do not match) [InflateStoredBlock]"));
    EXPECT_EQ(InflateFailure({0x07, 0x00}), Cause("starting new block, but invalid block type [Inflate]"));
    // Fixed code 286 is a code but not a symbol.
    EXPECT_EQ(InflateFailure(StreamBuilder().Bits(3, 3).Fixed(286).Done()),
              Cause("decoded an invalid length symbol: greater than 285 [DecodeData]"));
    EXPECT_EQ(InflateFailure(StreamBuilder().Bits(3, 3).Fixed('a').Fixed(257).Distance(30).Fixed(256).Done()),
              Cause("decoded an invalid distance symbol: greater than 29 [DecodeData]"));
    // A distance reaching before the first byte.
    EXPECT_EQ(InflateFailure(StreamBuilder().Bits(3, 3).Fixed('a').Fixed(257).Distance(1).Fixed(256).Done()),
              Cause("distance is greater than the data produced so far [DecodeData]"));
}

TEST(Inflate, MatchesAndTheLongestLengthCode) {
    // A literal and a match of 10 at distance 1 give eleven equal bytes.
    const Bytes eleven = StreamBuilder().Bits(3, 3).Fixed('z').Fixed(264).Distance(0).Fixed(256).Done();
    EXPECT_TRUE(OurInflate(eleven, nullptr).data == Bytes(11, 'z'));
    // Code 285 is 258 in plain deflate, 3 + 16 extra bits in Deflate64.
    const Bytes plain = StreamBuilder().Bits(3, 3).Fixed('z').Fixed(285).Distance(0).Fixed(256).Done();
    EXPECT_EQ(OurInflate(plain, nullptr).data.size(), 259u);
    const Bytes d64 = StreamBuilder().Bits(3, 3).Fixed('z').Fixed(285).Bits(1000, 16).Distance(0).Fixed(256).Done();
    TAbDeflateHelper h;
    h.SetOptions(0x0F | dfc_UseDeflate64);
    EXPECT_EQ(OurInflate(d64, &h).data.size(), 1u + 1003u);
}

TEST(Inflate, Deflate64WindowHoldsBackToBackLongestMatches) {
    // Matches of 65,538 bytes one after another, near and one window back,
    // must never write past the window's buffer.
    StreamBuilder b;
    b.Bits(3, 3).Fixed('q');
    for (int i = 0; i < 6; ++i) b.Fixed(285).Bits(65535, 16).Distance(0);
    b.Fixed('r');
    for (int i = 0; i < 4; ++i) b.Fixed(285).Bits(65535, 16).Distance(31).Bits(16383, 14);  // distance 65,536
    b.Fixed(256);
    TAbDeflateHelper h;
    h.SetOptions(0x0F | dfc_UseDeflate64);
    const Result r = OurInflate(b.Done(), &h);
    const size_t first = 1 + 6 * 65538;
    ASSERT_EQ(r.data.size(), first + 1 + 4 * 65538);
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.begin() + first, [](uint8_t c) { return c == 'q'; }));
    // Each long copy repeats what lay 65,536 bytes back.
    for (size_t i = first + 1; i < r.data.size(); ++i) ASSERT_EQ(r.data[i], r.data[i - 65536]) << i;
    EXPECT_EQ(r.checksum, Crc32Of(r.data));
}

TEST(Inflate, DynamicBlockWithDeflate64Distances) {
    // Repeats 40,000 bytes apart need distance code 30: HDIST 31.
    Bytes data = Noise(40000, 1);
    const Bytes copy = data;
    data.insert(data.end(), copy.begin(), copy.end());
    TAbDeflateHelper d64;
    d64.SetOptions(dfc_CanUseDynamic | dfc_UseLazyMatch | dfc_UseDeflate64);
    d64.SetWindowSize(65536);
    const Result packed = OurDeflate(data, &d64);
    EXPECT_LT(packed.data.size(), 45000u);
    EXPECT_EQ(InflateFailure(packed.data),
              Cause("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"));
    TAbDeflateHelper h;
    h.SetOptions(0x0F | dfc_UseDeflate64);
    EXPECT_TRUE(OurInflate(packed.data, &h).data == data);
}

TEST(Inflate, PartSizeStopsDecodedAndStoredData) {
    const Bytes data = Text(100000);
    for (char letter : {'n', '0'}) {
        SCOPED_TRACE(letter);
        TAbDeflateHelper packer;
        packer.SetOptionLetter(letter);
        const Bytes packed = OurDeflate(data, &packer).data;
        TAbDeflateHelper probe;
        probe.PartSize = 512;
        const Result r = OurInflate(packed, &probe);
        EXPECT_EQ(r.checksum, 0u);
        EXPECT_GE(r.data.size(), 512u);
        EXPECT_LE(r.data.size(), 512u + 258u);
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
        EXPECT_EQ(probe.UncompressedSize, static_cast<int32_t>(r.data.size()));
    }
}

TEST(Inflate, TestOnlyCountsWithoutWriting) {
    const Bytes data = Text(300000);
    const Bytes packed = OurDeflate(data, nullptr).data;
    TAbDeflateHelper h;
    h.SetOptions(0x0F | dfc_TestOnly);
    const Result r = OurInflate(packed, &h);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.checksum, Crc32Of(data));
    EXPECT_EQ(h.UncompressedSize, 300000);
}

TEST(Inflate, SourceIsLeftJustAfterTheStream) {
    // 26 bits: the stream ends inside its fourth byte.
    const Bytes ab = StreamBuilder().Bits(3, 3).Fixed('a').Fixed('b').Fixed(256).Done();
    ASSERT_EQ(ab.size(), 4u);
    for (size_t prefix : {0u, 7u}) {
        TMemoryStream source, dest;
        Bytes framed(prefix, 0xEE);
        framed.insert(framed.end(), ab.begin(), ab.end());
        framed.push_back(0x55);  // a trailer the container reads next
        framed.push_back(0x66);
        Fill(source, framed);
        source.SetPosition(static_cast<int64_t>(prefix));
        TAbDeflateHelper h;
        Inflate(source, dest, &h);
        EXPECT_EQ(source.Position(), static_cast<int64_t>(prefix + 4));
        EXPECT_EQ(h.CompressedSize, 4);
        EXPECT_TRUE(dest.Bytes() == FromString("ab"));
    }
    // A long stream read through a source that trickles: same bytes, same end.
    const Bytes data = Text(70000);
    Bytes packed = OurDeflate(data, nullptr).data;
    const size_t streamSize = packed.size();
    packed.insert(packed.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    TrickleStream trickle(packed);
    TMemoryStream dest;
    EXPECT_EQ(Inflate(trickle, dest, nullptr), Crc32Of(data));
    EXPECT_TRUE(dest.Bytes() == data);
    EXPECT_EQ(trickle.Position(), static_cast<int64_t>(streamSize));
}

TEST(Inflate, WrongPassphraseLeavesTheSourceOnTheHeader) {
    const Bytes data = Text(5000);
    TAbDeflateHelper packer;
    packer.SetPassphrase("right");
    packer.SetHeaderCheck(0xA1B20000);
    const Bytes packed = OurDeflate(data, &packer).data;
    TMemoryStream source, dest;
    Bytes framed = {9, 9, 9};
    framed.insert(framed.end(), packed.begin(), packed.end());
    Fill(source, framed);
    source.SetPosition(3);
    TAbDeflateHelper h;
    h.SetHeaderCheck(0xA1B20000);
    for (const char* wrong : {"wrong", "Right", "righ"}) {
        h.SetPassphrase(wrong);
        try {
            Inflate(source, dest, &h);
            // One wrong passphrase in 256 passes the check byte; then the data
            // is garbage and inflate fails or yields other bytes.
        } catch (const EAbInflatePasswordError&) {
            EXPECT_EQ(source.Position(), 3);
        } catch (const EAbInflateError&) {
        }
        source.SetPosition(3);
        dest.Clear();
    }
    h.SetPassphrase("right");
    EXPECT_EQ(Inflate(source, dest, &h), Crc32Of(data));
    EXPECT_TRUE(dest.Bytes() == data);
    EXPECT_EQ(h.CompressedSize, static_cast<int32_t>(packed.size()));
}

TEST(Inflate, ProgressAbortLeavesTheCallAsTheAbort) {
    const Bytes data = Noise(200000);
    TAbDeflateHelper packer;
    packer.SetOptionLetter('0');
    const Bytes packed = OurDeflate(data, &packer).data;
    TAbDeflateHelper h;
    h.InputSize = -1;
    std::vector<int> seen;
    h.SetOnPercentDone([&](int percent) {
        seen.push_back(percent);
        if (percent > 10) throw EAbAbortProgress("Process aborted by user");
    });
    EXPECT_THROW(OurInflate(packed, &h), EAbAbortProgress);
    ASSERT_FALSE(seen.empty());
}

namespace {

// One stream of the workspace test: how it is made and how it is read.
struct WorkspaceCase {
    const char* name;
    Bytes packed;
    int32_t inflateOptions;
};

// Inflates through the given workspace (null: a call of its own) and reports
// what a caller sees: output, checksum, sizes, or the error text.
struct Seen {
    Bytes data;
    uint32_t checksum = 0;
    int32_t compressed = 0, uncompressed = 0;
    std::string error;
    bool operator==(const Seen& o) const {
        return data == o.data && checksum == o.checksum && compressed == o.compressed &&
               uncompressed == o.uncompressed && error == o.error;
    }
};

Seen InflateWith(TAbDfInflateWorkspace* workspace, const WorkspaceCase& c) {
    TAbDeflateHelper h;
    h.SetOptions(c.inflateOptions);
    h.InflateWorkspace = workspace;
    Seen s;
    try {
        const Result r = OurInflate(c.packed, &h);
        s.data = r.data;
        s.checksum = r.checksum;
        s.compressed = h.CompressedSize;
        s.uncompressed = h.UncompressedSize;
    } catch (const EAbInflateError& e) {
        s.error = e.what();
    }
    return s;
}

Bytes Packed(const Bytes& data, char letter, int32_t options = 0) {
    TAbDeflateHelper h;
    h.SetOptionLetter(letter);
    if (options != 0) h.SetOptions(options);
    if (options & dfc_UseDeflate64) h.SetWindowSize(65536);
    return OurDeflate(data, &h).data;
}

}  // namespace

TEST(Inflate, OneWorkspaceServesStreamsOfEveryKindInAnyOrder) {
    Bytes repeated = Noise(40000, 5);
    repeated.insert(repeated.end(), repeated.begin(), repeated.end());
    const Bytes big = Text(400000);
    Bytes truncated = Packed(big, 'n');
    truncated.resize(truncated.size() / 2);
    Bytes flipped = Packed(Binary(50000), 'n');
    flipped[flipped.size() / 3] ^= 0x5A;
    const int32_t d64 = dfc_CanUseDynamic | dfc_UseLazyMatch | dfc_UseDeflate64;
    const std::vector<WorkspaceCase> cases = {
        {"stored, long", Packed(big, '0'), 0x0F},
        {"stored, short", Packed(Text(300), '0'), 0x0F},
        {"fixed", Packed(Text(5000, 3), 'n', dfc_CanUseStatic), 0x0F},
        {"dynamic", Packed(big, 'n'), 0x0F},
        {"dynamic, test only", Packed(big, 'x'), 0x0F | dfc_TestOnly},
        {"dynamic, Adler-32", Packed(Binary(70000), 'f'), 0x0F | dfc_UseAdler32},
        {"Deflate64", Packed(repeated, 'n', d64), 0x0F | dfc_UseDeflate64},
        {"stored, Deflate64", Packed(repeated, '0', dfc_CanUseStored | dfc_UseDeflate64), 0x0F | dfc_UseDeflate64},
        {"tiny dynamic", Packed(Text(100, 9), 'n'), 0x0F},
        {"corrupt: cut short", truncated, 0x0F},
        {"corrupt: bits flipped", flipped, 0x0F},
        // A match before the first byte: a window kept from a longer stream
        // must not lend it history.
        {"corrupt: distance before the start",
         StreamBuilder().Bits(3, 3).Fixed('a').Fixed(257).Distance(1).Fixed(256).Done(), 0x0F},
        {"empty fixed", {0x03, 0x00}, 0x0F},
    };
    std::vector<Seen> fresh;
    for (const WorkspaceCase& c : cases) fresh.push_back(InflateWith(nullptr, c));
    EXPECT_TRUE(fresh[0].data == big);
    EXPECT_TRUE(fresh[6].data == repeated);
    EXPECT_FALSE(fresh[9].error.empty());
    EXPECT_FALSE(fresh[11].error.empty());

    // Forwards, backwards, and every case after each long, Deflate64 or
    // corrupt one, all through one workspace.
    TAbDfInflateWorkspace workspace;
    std::vector<size_t> order;
    for (size_t i = 0; i < cases.size(); ++i) order.push_back(i);
    for (size_t i = cases.size(); i-- > 0;) order.push_back(i);
    for (size_t i : {0u, 3u, 6u, 9u, 10u})
        for (size_t j = 0; j < cases.size(); ++j)
            if (i != j) {
                order.push_back(i);
                order.push_back(j);
            }
    for (size_t i : order) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(InflateWith(&workspace, cases[i]) == fresh[i]);
    }
}

TEST(Inflate, AKnownCompressedSizeOnlyLimitsReads) {
    // The size tells the reader where to stop filling its buffer; a wrong one
    // may cost reads but never changes the result or where the source is left.
    const Bytes data = Text(100000);
    for (char letter : {'n', '0'}) {
        Bytes packed = Packed(data, letter);
        const auto size = static_cast<int32_t>(packed.size());
        packed.insert(packed.end(), {9, 8, 7, 6, 5, 4, 3, 2, 1});
        for (int32_t inputSize : {size, 1, size / 2, size - 1, size + 1, size * 3}) {
            SCOPED_TRACE(testing::Message() << letter << " " << inputSize);
            TMemoryStream source, dest;
            Fill(source, packed);
            TAbDeflateHelper h;
            h.InputSize = inputSize;
            int lastPercent = -1;
            h.SetOnPercentDone([&lastPercent](int percent) { lastPercent = percent; });
            EXPECT_EQ(Inflate(source, dest, &h), Crc32Of(data));
            EXPECT_TRUE(dest.Bytes() == data);
            EXPECT_EQ(source.Position(), size);
            EXPECT_EQ(h.CompressedSize, size);
            EXPECT_GE(lastPercent, 0);
        }
    }
}

TEST(Inflate, SmallStreamsDecodeToTheirLastBitAndNoFurther) {
    // A small entry's blocks get narrow tables and are decoded in the fast
    // loop up to the end of the data, the padding after it taking the
    // refills' reads: the result is the same whatever the known size, the
    // source is left after the stream, and a stream cut anywhere fails.
    for (size_t size : {1u, 2u, 7u, 40u, 100u, 157u, 300u, 1000u, 6000u}) {
        for (char letter : {'n', 'x', 's'}) {
            const Bytes data = Text(size, static_cast<uint32_t>(size));
            Bytes packed = Packed(data, letter);
            const auto length = static_cast<int32_t>(packed.size());
            SCOPED_TRACE(testing::Message() << size << " " << letter);
            for (bool followed : {false, true}) {
                Bytes framed = packed;
                if (followed) framed.insert(framed.end(), {0x50, 0x4B, 3, 4, 0xFF, 0xFF, 0xFF});
                for (int32_t inputSize : {length, 0}) {
                    TMemoryStream source, dest;
                    Fill(source, framed);
                    TAbDeflateHelper h;
                    h.InputSize = inputSize;
                    EXPECT_EQ(Inflate(source, dest, &h), Crc32Of(data));
                    EXPECT_TRUE(dest.Bytes() == data);
                    EXPECT_EQ(source.Position(), length);
                }
            }
            for (int32_t cut = 0; cut < length; ++cut) {
                TMemoryStream source, dest;
                Fill(source, Bytes(packed.begin(), packed.begin() + cut));
                TAbDeflateHelper h;
                h.InputSize = cut;
                EXPECT_THROW(Inflate(source, dest, &h), EAbInflateError) << "cut at " << cut;
            }
        }
    }
}
