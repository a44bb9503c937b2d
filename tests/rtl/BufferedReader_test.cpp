#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtl/BufferedReader.h"
#include "rtl/Classes.h"

using namespace kq;

namespace {

// A memory stream that counts the reads and seeks that reach it.
class CountingStream : public TMemoryStream {
public:
    int32_t Read(void* buffer, int32_t count) override {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (!(offset == 0 && origin == soCurrent)) ++seeks;
        return TMemoryStream::Seek(offset, origin);
    }
    int reads = 0, seeks = 0;
};

void Fill(CountingStream& stream, int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 251);
    stream.WriteBuffer(bytes.data(), size);
    stream.SetPosition(0);
    stream.reads = stream.seeks = 0;
}

}  // namespace

// Every mix of seeks and reads (inside the buffer, across its end, larger
// than it, past the end of the stream) gives the bytes of the stream behind.
TEST(BufferedReader, ReadsWhatTheStreamHoldsWhereverItSeeks) {
    CountingStream base;
    Fill(base, 5000);
    TBufferedReader reader(base, 512);
    struct Step {
        int64_t seek;  // -1: read on from where the last read ended
        int32_t count;
        int32_t expected;
    } const steps[] = {{0, 30, 30},    {-1, 46, 46},     {500, 100, 100}, {10, 5, 5},   {4000, 1500, 1000},
                       {1200, 2000, 2000}, {4990, 20, 10}, {5000, 4, 0},  {-1, 1, 0}, {7000, 1, 0},
                       {0, 5000, 5000}};
    int64_t position = 0;
    for (const Step& step : steps) {
        if (step.seek >= 0) position = reader.Seek(step.seek, soBeginning);
        std::vector<uint8_t> got(static_cast<size_t>(step.count) + 1);
        const int32_t n = reader.Read(got.data(), step.count);
        ASSERT_EQ(n, step.expected) << "at " << position;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(got[static_cast<size_t>(i)], base.Memory()[position + i]) << "at " << position + i;
        position += n;
        EXPECT_EQ(reader.Position(), position);
    }
    EXPECT_EQ(reader.Size(), 5000);
    EXPECT_EQ(reader.Seek(-10, soEnd), 4990);
    EXPECT_EQ(reader.Seek(-5000, soCurrent), -1);
    EXPECT_EQ(reader.Position(), 4990);
    EXPECT_EQ(reader.Write("x", 1), 0);
}

// Small reads and seeks within one piece reach the stream behind once; the
// stream behind stands at the reader's position only after SyncPosition,
// and a Reset reads afresh what changed behind the reader.
TEST(BufferedReader, SmallReadsCostOneReadPerPiece) {
    CountingStream base;
    Fill(base, 3000);
    TBufferedReader reader(base, 1024);
    uint8_t byte = 0;
    for (int64_t at : {0, 100, 30, 900, 1023, 512}) {
        reader.SetPosition(at);
        reader.ReadBuffer(&byte, 1);
        EXPECT_EQ(byte, base.Memory()[at]);
    }
    EXPECT_EQ(base.reads, 1);
    EXPECT_EQ(base.seeks, 0);
    reader.SetPosition(1500);
    reader.SyncPosition();
    EXPECT_EQ(base.Position(), 1500);

    base.Memory()[20] = 0xEE;
    reader.SetPosition(20);
    reader.ReadBuffer(&byte, 1);
    EXPECT_NE(byte, 0xEE);  // still the buffered byte
    reader.Reset();
    reader.SetPosition(20);
    reader.ReadBuffer(&byte, 1);
    EXPECT_EQ(byte, 0xEE);
}
