/*
 * Tests a stream that passes everything written to the stream behind it and keeps the latest
 * 32,768 bytes for reading back. The tests check writing, seeking, reading within that window,
 * zeros before the start, and a refused write behind. Errors are checked by their exact message
 * text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/AbSWStm.h"

using namespace kq;

namespace {

// Each 512-byte block gets a different offset from i >> 9, so a read from the wrong position shows
// up even at a multiple of 256.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    return b;
}

// Passes only when action throws a library Exception with exactly this message; an exception of
// another type escapes the test.
void ExpectMessage(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

}  // namespace

// Everything written reaches the stream behind from its position 0, also what
// the window still held at the end.
TEST(SlidingWindowStream, WritesThroughToTheStreamBehind) {
    const std::vector<uint8_t> data = Pattern(100000);
    for (size_t size : {0u, 1u, 8191u, 8192u, 40960u, 100000u}) {
        TMemoryStream out;
        out.WriteBuffer("old", 3);
        {
            TabSlidingWindowStream window(out);
            for (size_t at = 0; at < size;) {
                // Chunks of up to 40000 exceed the 32,768 one Write takes, so the loop advances by
                // what was taken: for 100000 that is 32768, 32768, 32768, then 1696.
                const auto n = static_cast<int32_t>(std::min<size_t>(size - at, 40000));
                const int32_t taken = window.Write(data.data() + at, n);
                EXPECT_EQ(taken, std::min(n, 32768));
                at += static_cast<size_t>(taken);
            }
            EXPECT_EQ(window.Size(), static_cast<int64_t>(size));
        }
        std::vector<uint8_t> expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        const std::string old = "old";  // what stood there before, overwritten from 0
        // Bytes of "old" beyond size survive, so size 1 gives data[0] followed by "ld", and sizes
        // of 3 or more replace all of it.
        for (size_t i = size; i < old.size(); ++i) expected.push_back(static_cast<uint8_t>(old[i]));
        EXPECT_EQ(out.Bytes(), expected) << size;
    }
}

TEST(SlidingWindowStream, ReadsBackWithinTheWindow) {
    TMemoryStream out;
    TabSlidingWindowStream window(out);
    const std::vector<uint8_t> data = Pattern(50000);
    for (size_t at = 0; at < data.size(); at += 5000) window.Write(data.data() + at, 5000);

    // Six shifts: the window starts at 16,384.
    ExpectMessage([&] { window.Seek(16383, soBeginning); }, "TabSlidingWindowStream.Seek: invalid new position");
    ExpectMessage([&] { window.Seek(50001, soBeginning); }, "TabSlidingWindowStream.Seek: invalid new position");
    ExpectMessage([&] { window.Seek(0, static_cast<TSeekOrigin>(3)); }, "TabSlidingWindowStream.Seek: invalid origin");
    EXPECT_EQ(window.Seek(16384, soBeginning), 16384);
    std::vector<uint8_t> got(40000);
    // The read stops at the window's end: 16384 + 32768 = 49152, short of the 50000 written.
    ASSERT_EQ(window.Read(got.data(), 40000), 32768);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 32768),
              std::vector<uint8_t>(data.begin() + 16384, data.begin() + 16384 + 32768));
    // Position 49152 is not the end, so writing is refused there.
    ExpectMessage([&] { window.Write("x", 1); }, "TabSlidingWindowStream.Write: Not at end of stream");

    EXPECT_EQ(window.Seek(-10, soEnd), 49990);
    ASSERT_EQ(window.Read(got.data(), 100), 10);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10), std::vector<uint8_t>(data.end() - 10, data.end()));
    // Back at the end, writing is accepted again.
    EXPECT_EQ(window.Write("x", 1), 1);
}

// A back-reference before the start of the output reads zeros.
TEST(SlidingWindowStream, BeforeTheStartReadsZeros) {
    TMemoryStream out;
    TabSlidingWindowStream window(out);
    window.Write("abc", 3);
    // Before any output, positions down to -32768 are allowed, and one byte further is refused.
    EXPECT_EQ(window.Seek(-32768, soBeginning), -32768);
    ExpectMessage([&] { window.Seek(-32769, soBeginning); }, "TabSlidingWindowStream.Seek: invalid new position");
    // Size 3 minus 5 gives -2, so the read covers two bytes before the start and then "abc".
    EXPECT_EQ(window.Seek(-5, soEnd), -2);
    uint8_t got[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(window.Read(got, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 5), (std::vector<uint8_t>{0, 0, 'a', 'b', 'c'}));
}

// A stream behind that takes nothing: Flush reports it; the destructor, which
// cannot, does not throw.
TEST(SlidingWindowStream, FailedWriteBehindIsReported) {
    struct Refusing : TMemoryStream {
        // The stream behind accepts no bytes, so writing out the three buffered bytes fails.
        int32_t Write(const void*, int32_t) override { return 0; }
    } out;
    TabSlidingWindowStream window(out);
    window.Write("abc", 3);
    ExpectMessage([&] { window.Flush(); }, "TabSlidingWindowStream.bsWriteChunk: write failed");
}
