/*
 * Checks TAbVirtualMemoryStream, which keeps at most 25 pages of 4096 bytes in memory and moves
 * the rest to a swap file whose name begins with VMS. A randomized test applies the same seeks,
 * writes, reads and resizes to the stream and to a plain byte-vector Model, then compares size,
 * position and contents after every step. Fixed cases cover spilling to disk, the fallback to the
 * system temp folder, zero-filled gaps, shrinking and regrowing, an invalid seek origin and
 * offsets just below 2^31. Swap files are counted in a folder per test to show that none outlives
 * its stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbVMStrm.h"

using namespace kq;

namespace {

// Counts entries whose names begin with VMS, the prefix the stream gives its swap files; FindFirst
// and FindNext return 0 while a match is found.
int CountSwapFiles(const std::string& folder) {
    TSearchRec rec;
    int found = 0;
    for (int rc = FindFirst(folder + PathSeparator() + "VMS*", faAnyFile, rec); rc == 0; rc = FindNext(rec)) ++found;
    FindClose(rec);
    return found;
}

// A swap file goes with its process however that ends: Windows deletes it
// when its handle closes; on POSIX it has no name once open.
#if defined(_WIN32)
constexpr bool SwapFileKeepsItsName = true;
#else
constexpr bool SwapFileKeepsItsName = false;
#endif

// Each test gets its own folder so the swap-file count sees only its own files; the result of
// CreateDir is not checked, so a folder that already exists is reused.
std::string SwapFolder(const std::string& name) {
    const std::string folder = kqtest::TempPath(name);
    CreateDir(folder);
    return folder;
}

// Leaves the position at the end, so a caller that needs the position afterwards must seek again.
std::vector<uint8_t> ReadAll(TStream& s) {
    std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
    s.SetPosition(0);
    if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// The stream's contents and position as a plain byte vector would have them.
struct Model {
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    // A write past the end first fills the gap with zeros: at position 10 of an empty model, one
    // byte gives a size of 11 with ten zeros before it.
    void Write(const std::vector<uint8_t>& data) {
        const size_t end = static_cast<size_t>(position) + data.size();
        if (end > bytes.size()) bytes.resize(end, 0);
        std::copy(data.begin(), data.end(), bytes.begin() + position);
        position = static_cast<int64_t>(end);
    }
    // Returns fewer bytes than asked near the end, and none when the position lies beyond it.
    std::vector<uint8_t> Read(int32_t count) {
        const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(bytes.size()) - position);
        const auto n = static_cast<size_t>(std::min<int64_t>(count, available));
        std::vector<uint8_t> out(bytes.begin() + position, bytes.begin() + position + static_cast<int64_t>(n));
        position += static_cast<int64_t>(n);
        return out;
    }
    // Growing fills with zeros; a position past the new end is pulled back to it.
    void SetSize(int64_t size) {
        bytes.resize(static_cast<size_t>(size), 0);
        position = std::min(position, size);
    }
};

struct RandomCase {
    int32_t maxSize;
    int operations;
    bool swaps;  // whether the stream must outgrow its 25 pages in memory
};

class VirtualMemoryRandom : public ::testing::TestWithParam<RandomCase> {};

}  // namespace

// Random seeks, writes (also past the end), reads and size changes, each
// checked against the byte vector.
TEST_P(VirtualMemoryRandom, MatchesByteVector) {
    const RandomCase c = GetParam();
    const std::string folder = SwapFolder("random" + std::to_string(c.maxSize));
    // Seeding with maxSize makes each case replay the same operations.
    std::mt19937 rng(static_cast<uint32_t>(c.maxSize));
    // below(n) gives 0 to n-1 and needs n > 0; every call below keeps its bound positive.
    auto below = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
    Model model;
    bool swapSeen = false;
    {
        TAbVirtualMemoryStream stream;
        stream.SwapFileDirectory = folder;
        for (int op = 0; op < c.operations; ++op) {
            const int64_t size = static_cast<int64_t>(model.bytes.size());
            // Of ten draws, two seek, four write, three read and one resizes.
            switch (below(10)) {
                case 0: case 1: {  // seek, sometimes past the end
                    model.position = below(std::min<int64_t>(size + 9000, c.maxSize));
                    ASSERT_EQ(stream.Seek(model.position, soBeginning), model.position);
                    break;
                }
                case 2: case 3: case 4: case 5: {
                    // Writes never run past maxSize; at maxSize nothing is written.
                    const int64_t room = c.maxSize - model.position;
                    if (room <= 0) break;
                    // 1 to 12365 bytes, so one write can touch up to five pages when it starts
                    // near a page's end.
                    std::vector<uint8_t> data(static_cast<size_t>(1 + below(std::min<int64_t>(room, 3 * 4096 + 77))));
                    for (auto& b : data) b = static_cast<uint8_t>(rng());
                    ASSERT_EQ(stream.Write(data.data(), static_cast<int32_t>(data.size())),
                              static_cast<int32_t>(data.size()));
                    model.Write(data);
                    break;
                }
                case 6: case 7: case 8: {
                    const auto count = static_cast<int32_t>(1 + below(5 * 4096));
                    const std::vector<uint8_t> expected = model.Read(count);
                    std::vector<uint8_t> got(static_cast<size_t>(count));
                    ASSERT_EQ(stream.Read(got.data(), count), static_cast<int32_t>(expected.size())) << "op " << op;
                    // The count returned must match the model's; got is cut to that length before
                    // the bytes are compared.
                    got.resize(expected.size());
                    ASSERT_EQ(got, expected) << "op " << op << " at " << model.position;
                    break;
                }
                default: {  // mostly shrink, sometimes grow
                    // Seven times in ten the new size is at most the current one.
                    const int64_t newSize = below(10) < 7 ? below(size + 1) : below(c.maxSize + 1);
                    stream.SetSize(newSize);
                    model.SetSize(newSize);
                    break;
                }
            }
            ASSERT_EQ(stream.Size(), static_cast<int64_t>(model.bytes.size()));
            ASSERT_EQ(stream.Position(), model.position);
            ASSERT_LE(stream.PagesHeld(), 25u);
            if (!stream.SwapPath().empty()) {
                swapSeen = true;
                EXPECT_EQ(FileExists(stream.SwapPath()), SwapFileKeepsItsName);
            }
        }
        // ReadAll leaves the position at the end; seeking back shows the old position is still
        // reachable after a full read.
        const int64_t position = model.position;
        ASSERT_EQ(ReadAll(stream), model.bytes);
        EXPECT_EQ(stream.Seek(position, soBeginning), position);
    }
    // 60000 bytes fit in the 102400 bytes of memory, so only the larger cases must open a swap
    // file, and none may remain once the stream is destroyed.
    EXPECT_EQ(swapSeen, c.swaps);
    EXPECT_EQ(CountSwapFiles(folder), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VirtualMemoryRandom,
                         ::testing::Values(RandomCase{60000, 3000, false}, RandomCase{300000, 3000, true},
                                           RandomCase{1 << 20, 4000, true}, RandomCase{3 << 20, 3000, true}),
                         [](const ::testing::TestParamInfo<RandomCase>& info) {
                             return "upTo" + std::to_string(info.param.maxSize);
                         });

TEST(VirtualMemoryStream, LargeStreamSwapsAndLeavesNoSwapFile) {
    const std::string folder = SwapFolder("large");
    std::vector<uint8_t> data(3 << 20);
    // The bytes vary with their offset, so a page returned from the wrong place or as zeros does
    // not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    std::string swapPath;
    {
        TAbVirtualMemoryStream stream;
        stream.SwapFileDirectory = folder;
        stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        swapPath = stream.SwapPath();
        ASSERT_FALSE(swapPath.empty());
        EXPECT_EQ(ExtractFileName(swapPath).substr(0, 3), "VMS");
        // While the stream lives, its swap file is visible by name only on Windows.
        EXPECT_EQ(CountSwapFiles(folder), SwapFileKeepsItsName ? 1 : 0);
        EXPECT_EQ(ReadAll(stream), data);
    }
    EXPECT_FALSE(FileExists(swapPath));
    EXPECT_EQ(CountSwapFiles(folder), 0);
}

TEST(VirtualMemoryStream, SmallStreamNeverTouchesDisk) {
    TAbVirtualMemoryStream stream;
    EXPECT_EQ(stream.PageLimit(), 25u);
    // The budget is 25 pages of 4096 bytes, so writing 25 × 4096 bytes fills it exactly without a
    // swap file.
    EXPECT_EQ(stream.MemoryBudget(), 102400u);
    std::vector<uint8_t> data(25 * 4096, 0x5A);
    stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(ReadAll(stream), data);
    EXPECT_TRUE(stream.SwapPath().empty());
}

TEST(VirtualMemoryStream, MissingSwapFolderFallsBackToSystemTemp) {
    std::string swapPath;
    {
        TAbVirtualMemoryStream stream;
        // The folder does not exist, so 300000 bytes, more than the budget, must spill to the
        // system temp folder instead.
        stream.SwapFileDirectory = kqtest::TempPath("no-such-folder");
        std::vector<uint8_t> data(300000, 0x11);
        stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        swapPath = stream.SwapPath();
        EXPECT_EQ(ExtractFilePath(swapPath), GetTempDir());
        EXPECT_EQ(ReadAll(stream), data);
    }
    EXPECT_FALSE(FileExists(swapPath));
}

TEST(VirtualMemoryStream, GapsAndEndsReadAsZeros) {
    TAbVirtualMemoryStream stream;
    // Writing at 5000 on an empty stream leaves 0 to 4999 as zeros and gives a size of 5010.
    stream.Seek(5000, soBeginning);
    stream.WriteBuffer("0123456789", 10);
    EXPECT_EQ(stream.Size(), 5010);
    std::vector<uint8_t> expected(5000, 0);
    expected.insert(expected.end(), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(ReadAll(stream), expected);

    char byte = 0;
    EXPECT_EQ(stream.Seek(6000, soBeginning), 6000);
    // A read starting past the end returns nothing; from the end, -10 gives 5010 - 10 = 5000, and
    // 3 on from there gives 5003.
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_EQ(stream.Seek(-10, soEnd), 5000);
    EXPECT_EQ(stream.Seek(3, soCurrent), 5003);

    stream.SetSize(0);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    // After SetSize(0), writing at 10 must show ten zeros, not the digits that once stood there.
    stream.Seek(10, soBeginning);
    stream.WriteBuffer("x", 1);
    EXPECT_EQ(ReadAll(stream), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}));
}

// Nothing written before a shrink may come back after the stream grows again:
// neither the tail of the page that holds the new end, nor page images left in
// the swap file below pages stored after the shrink.
TEST(VirtualMemoryStream, ShrinkAndRegrowReadsZeros) {
    const std::string folder = SwapFolder("shrink");
    TAbVirtualMemoryStream stream;
    stream.SwapFileDirectory = folder;
    std::vector<uint8_t> old(300000, 0xAA);
    stream.WriteBuffer(old.data(), static_cast<int32_t>(old.size()));
    ASSERT_FALSE(stream.SwapPath().empty());

    // Bytes 5000 to 289999 held 0xAA and must now read as zero, including the rest of the page
    // that holds offset 5000.
    stream.SetSize(5000);
    stream.Seek(290000, soBeginning);
    stream.WriteBuffer("B", 1);
    // Push the page at 290000 out to the swap file, beyond the old images.
    std::vector<uint8_t> later(30 * 4096, 0xCC);
    stream.Seek(400000, soBeginning);
    // 30 pages at 400000 outnumber the 25 held in memory; SetSize(300000) then drops them, so the
    // page at 290000 comes back from the swap file.
    stream.WriteBuffer(later.data(), static_cast<int32_t>(later.size()));
    stream.SetSize(300000);

    std::vector<uint8_t> expected(300000, 0);
    std::fill(expected.begin(), expected.begin() + 5000, 0xAA);
    expected[290000] = 'B';
    EXPECT_EQ(ReadAll(stream), expected);
}

TEST(VirtualMemoryStream, InvalidOriginRaisesCode201) {
    TAbVirtualMemoryStream stream;
    try {
        // Valid origins are 0, 1 and 2, so 3 must raise EAbVMSInvalidOrigin with code 201.
        stream.Seek(0, static_cast<TSeekOrigin>(3));
        FAIL() << "no exception";
    } catch (const EAbVMSInvalidOrigin& e) {
        EXPECT_EQ(e.ErrorCode, 201);
        EXPECT_EQ(e.Message(), "VMS: invalid origin 3, should be 0, 1, 2");
    }
}

// The last pages of a stream just under 2 GiB end at or near 2^31, past
// what 32 bits hold: pushed out to the swap file and read back, their bytes
// must come back, not zeros.  Only the pages written take disk (the swap
// file has holes below them).
TEST(VirtualMemoryStream, PagesNearTwoGiBComeBackFromTheSwapFile) {
    const std::string folder = SwapFolder("near2g");
    constexpr int64_t Largest = 2147483647;
    // 2147479552 is 2^31 - 4096, the start of the last page below 2^31; the sizes end one byte
    // into that page, partway through it, and one byte short of 2^31.
    for (const int64_t size : {int64_t{2147479553}, int64_t{2147481000}, Largest}) {
        SCOPED_TRACE(size);
        TAbVirtualMemoryStream stream;
        stream.SwapFileDirectory = folder;
        // The page before the last and the last one, to the stream's end.
        std::vector<uint8_t> tail(static_cast<size_t>(size - (2147479552 - 4096)));
        // Values run from 1 to 251 and are never zero, so a page that comes back empty is caught.
        for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(1 + i % 251);
        const int64_t tailStart = size - static_cast<int64_t>(tail.size());
        stream.Seek(tailStart, soBeginning);
        stream.WriteBuffer(tail.data(), static_cast<int32_t>(tail.size()));
        EXPECT_EQ(stream.Size(), size);
        // Enough other pages to push both out of memory.
        std::vector<uint8_t> other(30 * 4096, 0x77);
        stream.Seek(0, soBeginning);
        stream.WriteBuffer(other.data(), static_cast<int32_t>(other.size()));
        ASSERT_FALSE(stream.SwapPath().empty());
        std::vector<uint8_t> back(tail.size());
        stream.Seek(tailStart, soBeginning);
        ASSERT_EQ(stream.Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
        EXPECT_TRUE(back == tail) << "the last pages read back otherwise";
        // A shrink inside the last page keeps what lies before the new end.
        stream.SetSize(size - 1);
        uint8_t last = 0;
        stream.Seek(size - 2, soBeginning);
        ASSERT_EQ(stream.Read(&last, 1), 1);
        EXPECT_EQ(last, tail[tail.size() - 2]);
    }
}
