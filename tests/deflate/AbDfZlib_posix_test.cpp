// Round trips against zlib, used only as an oracle: our Deflate at every
// level and mode is inflated by zlib, and zlib's output at levels 1, 6 and 9
// is inflated by our Inflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "DeflateTestSupport.h"

using namespace kq;
using namespace dftest;

namespace {

Bytes ZlibDeflateRaw(const Bytes& input, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, input.size()) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Inflates raw deflate data; fails the test unless the stream ends exactly at
// the end of the data.
Bytes ZlibInflateRaw(const Bytes& input, size_t expectedSize) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(expectedSize + 64);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

struct Mode {
    const char* name;
    std::function<void(TAbDeflateHelper&)> setUp;
};

const std::vector<Mode>& Modes() {
    static const std::vector<Mode> modes = {
        {"defaults", [](TAbDeflateHelper&) {}},
        {"letter_s", [](TAbDeflateHelper& h) { h.SetOptionLetter('s'); }},
        {"letter_f", [](TAbDeflateHelper& h) { h.SetOptionLetter('f'); }},
        {"letter_n", [](TAbDeflateHelper& h) { h.SetOptionLetter('0'); h.SetOptionLetter('n'); }},
        {"letter_x", [](TAbDeflateHelper& h) { h.SetOptionLetter('x'); }},
        // As the ZIP entry writer sets up its fast levels: no lazy bit.
        {"zip_fast", [](TAbDeflateHelper& h) { h.SetOptionLetter('0'); h.SetOptionLetter('f'); }},
        {"zip_superfast", [](TAbDeflateHelper& h) { h.SetOptionLetter('0'); h.SetOptionLetter('s'); }},
        {"stored_only", [](TAbDeflateHelper& h) { h.SetOptionLetter('0'); }},
        {"static_only", [](TAbDeflateHelper& h) { h.SetOptions(2 | dfc_UseLazyMatch); }},
        {"dynamic_only", [](TAbDeflateHelper& h) { h.SetOptions(4 | dfc_UseLazyMatch); }},
        {"unlimited", [](TAbDeflateHelper& h) {
             h.SetGoodEnoughLength(-1);
             h.SetMaxChainLength(-1);
             h.SetLazyMatchLimit(-1);
         }},
        {"small_window", [](TAbDeflateHelper& h) { h.SetWindowSize(4096); }},
    };
    return modes;
}

}  // namespace

TEST(ZlibOracle, OurDeflateAtEveryModeInflatesWithZlib) {
    const auto inputs = StandardInputs();
    for (const Mode& mode : Modes()) {
        for (const auto& input : inputs) {
            SCOPED_TRACE(std::string(mode.name) + " / " + input.name);
            TAbDeflateHelper helper;
            mode.setUp(helper);
            const Result packed = OurDeflate(input.data, &helper);
            EXPECT_EQ(packed.checksum, Crc32Of(input.data));
            EXPECT_EQ(helper.UncompressedSize, static_cast<int32_t>(input.data.size()));
            EXPECT_EQ(helper.CompressedSize, static_cast<int32_t>(packed.data.size()));
            const Bytes unpacked = ZlibInflateRaw(packed.data, input.data.size());
            ASSERT_EQ(unpacked.size(), input.data.size());
            EXPECT_TRUE(unpacked == input.data);
        }
    }
}

TEST(ZlibOracle, ZlibOutputAtLevels1_6_9InflatesWithOurInflate) {
    for (int level : {1, 6, 9}) {
        for (const auto& input : StandardInputs()) {
            SCOPED_TRACE("zlib level " + std::to_string(level) + " / " + input.name);
            const Bytes packed = ZlibDeflateRaw(input.data, level);
            TAbDeflateHelper helper;
            const Result unpacked = OurInflate(packed, &helper);
            ASSERT_EQ(unpacked.data.size(), input.data.size());
            EXPECT_TRUE(unpacked.data == input.data);
            EXPECT_EQ(unpacked.checksum, Crc32Of(input.data));
            EXPECT_EQ(helper.CompressedSize, static_cast<int32_t>(packed.size()));
            EXPECT_EQ(helper.UncompressedSize, static_cast<int32_t>(input.data.size()));
        }
    }
}

TEST(ZlibOracle, AdlerAndCrcAgreeWithZlib) {
    for (const auto& input : StandardInputs()) {
        SCOPED_TRACE(input.name);
        uint32_t adler = 1;
        UpdateAdler32(adler, input.data.data(), input.data.size());
        EXPECT_EQ(adler, static_cast<uint32_t>(adler32(1, input.data.data(), static_cast<uInt>(input.data.size()))));
        EXPECT_EQ(Crc32Of(input.data),
                  static_cast<uint32_t>(crc32(0, input.data.data(), static_cast<uInt>(input.data.size()))));
        TAbDeflateHelper helper;
        helper.SetOptions(helper.Options() | dfc_UseAdler32);
        EXPECT_EQ(OurDeflate(input.data, &helper).checksum, adler);
    }
}

// The compression the presets reach is in zlib's league (a regression here
// means the match search or the block choice broke, not the format).
TEST(ZlibOracle, RatiosStayNearZlib) {
    const Bytes text = Text(500000, 77);
    const double zlib6 = static_cast<double>(ZlibDeflateRaw(text, 6).size());
    TAbDeflateHelper normal;
    normal.SetOptionLetter('0');
    normal.SetOptionLetter('n');
    TAbDeflateHelper maximum;
    maximum.SetOptionLetter('x');
    EXPECT_LT(static_cast<double>(OurDeflate(text, &normal).data.size()), zlib6 * 1.15);
    EXPECT_LT(static_cast<double>(OurDeflate(text, &maximum).data.size()), zlib6 * 1.05);
}

// Matches at every short distance (each copy width the decoder picks) and
// stored blocks, long and short, between coded ones: zlib switches level
// mid-stream, so stored data follows and precedes compressed data.
TEST(ZlibOracle, ShortDistancesAndMixedStoredBlocksInflate) {
    Bytes data;
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
    for (size_t period = 1; period <= 40; ++period)
        for (size_t run : {3u, 9u, 17u, 40u, 258u, 700u}) {
            Bytes pattern(period);
            for (auto& b : pattern) b = next();
            for (size_t i = 0; i < period + run; ++i) data.push_back(pattern[i % period]);
            data.push_back(next());
        }
    Bytes noise(200000);
    for (auto& b : noise) b = next();

    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes packed(4 << 20);
    Bytes all;
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    auto feed = [&](const Bytes& part, int level, int flush) {
        ASSERT_EQ(deflateParams(&z, level, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = const_cast<Bytef*>(part.data());
        z.avail_in = static_cast<uInt>(part.size());
        ASSERT_NE(deflate(&z, flush), Z_STREAM_ERROR);
        all.insert(all.end(), part.begin(), part.end());
    };
    feed(data, 9, Z_FULL_FLUSH);
    feed(noise, 0, Z_FULL_FLUSH);                             // long stored blocks
    feed(Bytes(noise.begin(), noise.begin() + 300), 0, Z_FULL_FLUSH);  // a short one
    feed(data, 1, Z_FULL_FLUSH);
    feed(Bytes(noise.begin(), noise.begin() + 70000), 0, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);

    TAbDeflateHelper helper;
    const Result unpacked = OurInflate(packed, &helper);
    ASSERT_EQ(unpacked.data.size(), all.size());
    EXPECT_TRUE(unpacked.data == all);
    EXPECT_EQ(unpacked.checksum, Crc32Of(all));
    EXPECT_EQ(helper.CompressedSize, static_cast<int32_t>(packed.size()));
}

TEST(ZlibOracle, CodesLongerThanTheRootTableInflate) {
    // Byte values whose frequencies halve from one to the next get codes of
    // every length up to 15 bits, and the rare lengths and the end of block
    // get long codes too: literals, lengths and ends of block then decode
    // through the second table level, in the middle of long streams.
    uint32_t seed = 11;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    Bytes data;
    while (data.size() < 400000) {
        const uint32_t r = next();
        int value = 0;
        while (value < 24 && (r >> value & 1) != 0) ++value;  // value v with probability 2^-(v+1)
        data.push_back(static_cast<uint8_t>('A' + value));
        if ((next() & 1023) == 0 && data.size() > 300) {
            // Now and then a repeat, of a length whose code is rare.
            const size_t length = 3 + next() % 200;
            const size_t from = data.size() - 1 - next() % 256;
            for (size_t i = 0; i < length; ++i) data.push_back(data[from + i]);
        }
    }
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE("zlib level " + std::to_string(level));
        const Bytes packed = ZlibDeflateRaw(data, level);
        const Result unpacked = OurInflate(packed, nullptr);
        ASSERT_EQ(unpacked.data.size(), data.size());
        EXPECT_TRUE(unpacked.data == data);
        EXPECT_EQ(unpacked.checksum, Crc32Of(data));
    }
}
