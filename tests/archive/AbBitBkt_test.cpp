/*
 * Checks a stream that keeps only its most recent bytes in a ring, the way a decompressor needs
 * its window of earlier output. The ring size follows the requested window. Only bytes still
 * inside the ring can be sought to or read, and a write always appends at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "archive/AbBitBkt.h"
#include "archive/AbExcept.h"

using namespace kq;

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    // Adding i >> 8 makes each run of 256 bytes differ from the one before, so a read that lands a
    // multiple of 256 bytes off still shows up as a mismatch.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return b;
}

}  // namespace

TEST(BitBucketStream, RingSizeFollowsTheWindow) {
    // Windows of 4096, 8192 and 32768 each get 1024 bytes more than they ask for; 0 and the
    // unlisted 5000 both fall back to the 32768 window's 33792.
    for (const auto& [requested, ring] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 33792}, {4096, 5120}, {8192, 9216}, {32768, 33792}, {5000, 33792}})
        EXPECT_EQ(TAbBitBucketStream(requested).RingSize(), ring) << requested;
}

// Only the last ring's worth of bytes can be sought back to and read.
TEST(BitBucketStream, KeepsTheLastRingOfBytes) {
    TAbBitBucketStream bucket(0);
    const std::vector<uint8_t> data = Pattern(50000);
    std::vector<uint8_t> tooMuch(40000);
    // A single write larger than the ring is refused outright rather than cut short.
    EXPECT_THROW(bucket.Write(tooMuch.data(), 40000), EAbBBSWriteTooManyBytes);
    for (size_t at = 0; at < data.size(); at += 7000) {
        const auto n = static_cast<int32_t>(std::min<size_t>(7000, data.size() - at));
        ASSERT_EQ(bucket.Write(data.data() + at, n), n);
    }
    EXPECT_EQ(bucket.Size(), 50000);
    EXPECT_EQ(bucket.Position(), 50000);

    try {
        // The ring holds 33792 bytes but only 33791 are readable, so the earliest reachable offset
        // is 50000 − 33791 = 16209.
        bucket.Seek(16208, soBeginning);
        FAIL() << "no exception";
    } catch (const EAbBBSSeekOutsideBuffer& e) {
        EXPECT_EQ(e.ErrorCode, 41);
    }
    EXPECT_EQ(bucket.Seek(16209, soBeginning), 16209);
    std::vector<uint8_t> got(33791);
    ASSERT_EQ(bucket.Read(got.data(), 33791), 33791);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + 16209, data.end()));

    uint8_t byte = 0;
    EXPECT_THROW(bucket.Read(&byte, 1), EAbBBSReadTooManyBytes);
    EXPECT_EQ(bucket.Read(&byte, 0), 0);
    EXPECT_THROW(bucket.Seek(1, soEnd), EAbBBSSeekOutsideBuffer);
    EXPECT_THROW(bucket.Seek(0, static_cast<TSeekOrigin>(3)), EAbBBSInvalidOrigin);

    // Reads wrap around the ring's end; a write appends whatever the position.
    EXPECT_EQ(bucket.Seek(-100, soEnd), 49900);
    EXPECT_EQ(bucket.Seek(-50, soCurrent), 49850);
    ASSERT_EQ(bucket.Read(got.data(), 150), 150);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 150),
              std::vector<uint8_t>(data.begin() + 49850, data.end()));
    bucket.Seek(40000, soBeginning);
    // The write lands after byte 49999, not at 40000, so the position moves to 50002.
    EXPECT_EQ(bucket.Write("xy", 2), 2);
    EXPECT_EQ(bucket.Position(), 50002);
}

TEST(BitBucketStream, NothingBeforeTheFirstByte) {
    TAbBitBucketStream bucket(4096);
    bucket.Write("abcdef", 6);
    EXPECT_EQ(bucket.Seek(0, soBeginning), 0);
    char out[6] = {};
    ASSERT_EQ(bucket.Read(out, 6), 6);
    EXPECT_EQ(std::string(out, 6), "abcdef");
    EXPECT_THROW(bucket.Seek(-1, soBeginning), EAbBBSSeekOutsideBuffer);
}
