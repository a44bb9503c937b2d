#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "archive/AbDisks.h"
#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbUtils.h"

using namespace kq;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i + seed) * 2654435761u >> 11);
    return b;
}

[[maybe_unused]] Bytes FileBytes(const std::string& path) {
    TFileStream f(path, fmOpenRead);
    Bytes b(static_cast<size_t>(f.Size()));
    if (!b.empty()) f.ReadBuffer(b.data(), static_cast<int32_t>(b.size()));
    return b;
}

void WriteFile(const std::string& path, const Bytes& data) {
    TFileStream f(path, fmCreate);
    if (!data.empty()) f.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
}

// A set of local volumes in a folder of its own: base.zip, base.z01, ...
struct VolumeSet {
    std::string folder;
    std::string base;  // without extension

    explicit VolumeSet(const std::string& name) : folder(kqtest::TempPath(name)) {
        CreateDir(folder);
        base = folder + PathSeparator() + "base";
    }
    std::string Volume(int index) const {
        if (index == 0) return base + ".zip";
        return base + (index < 10 ? ".z0" : ".z") + std::to_string(index);
    }
};

// Answers volume requests with the proposed name and records them.
struct Requests {
    std::vector<std::pair<int32_t, std::string>> seen;
    TAbNeedVolumeEvent Accept() {
        return [this](TAbSpanStream&, int32_t number, std::string& name, bool&) { seen.emplace_back(number, name); };
    }
    // Reading local volumes: the number is the volume's index.
    TAbNeedVolumeEvent ByNumber(const VolumeSet& set) {
        return [this, &set](TAbSpanStream&, int32_t number, std::string& name, bool&) {
            seen.emplace_back(number, name);
            name = set.Volume(number);
        };
    }
};

// Reads until the stream ends or its owner refuses the volume after the last.
Bytes ReadToEnd(TAbSpanStream& s) {
    Bytes all;
    uint8_t buffer[700];
    for (;;) try {
        const int64_t left = s.Size() - s.Position();
        const int32_t n = s.Read(buffer, sizeof buffer);
        if (n == 0) break;
        if (left > 0) {
            EXPECT_LE(n, left) << "a read crossed a volume end";
        }
        all.insert(all.end(), buffer, buffer + n);
    } catch (const EAbUserAbort&) {
        break;
    }
    return all;
}

struct SpanCase {
    size_t size;
    int32_t limit;
};

class SpanRoundTrip : public ::testing::TestWithParam<SpanCase> {};

}  // namespace

// Data of sizes around the volume limit is split into full volumes and read
// back whole, written in uneven pieces.
TEST_P(SpanRoundTrip, WritesAndReadsBackVolumes) {
    const SpanCase c = GetParam();
    const VolumeSet set("round" + std::to_string(c.size) + "-" + std::to_string(c.limit));
    const Bytes data = Pattern(c.size, static_cast<uint32_t>(c.size));
    const size_t volumes = c.size == 0 ? 1 : (c.size + c.limit - 1) / c.limit;
    {
        Requests requests;
        TAbSpanStream out(set.Volume(0), fmCreate, mkLocal, c.limit);
        EXPECT_EQ(out.Direction(), sdWriting);
        out.OnNeedVolume = requests.Accept();
        for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1) {
            piece = std::min(piece, data.size() - at);
            ASSERT_EQ(out.Write(data.data() + at, static_cast<int32_t>(piece)), static_cast<int32_t>(piece));
        }
        EXPECT_EQ(out.TotalWritten(), static_cast<int32_t>(c.size));
        ASSERT_EQ(requests.seen.size(), volumes - 1);
        for (size_t i = 0; i + 1 < volumes; ++i) {
            EXPECT_EQ(requests.seen[i].first, static_cast<int32_t>(i + 1));
            EXPECT_EQ(requests.seen[i].second, set.Volume(static_cast<int>(i + 1)));
        }
    }
    for (size_t i = 0; i < volumes; ++i)
        EXPECT_EQ(FileSizeOf(set.Volume(static_cast<int>(i))),
                  static_cast<int64_t>(std::min<size_t>(c.limit, c.size - i * c.limit)));
    EXPECT_FALSE(FileExists(set.Volume(static_cast<int>(volumes))));

    Requests requests;
    TAbSpanStream in(set.Volume(0), fmOpenRead | fmShareDenyWrite, mkLocal, c.limit);
    in.OnNeedVolume = [&](TAbSpanStream& s, int32_t number, std::string& name, bool& abort) {
        if (number >= static_cast<int32_t>(volumes)) abort = true;  // past the last volume
        else requests.ByNumber(set)(s, number, name, abort);
    };
    EXPECT_EQ(ReadToEnd(in), data);
    EXPECT_TRUE(in.AdvancedOnRead());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SpanRoundTrip,
                         ::testing::Values(SpanCase{0, 600}, SpanCase{599, 600}, SpanCase{600, 600},
                                           SpanCase{601, 600}, SpanCase{1200, 600}, SpanCase{1201, 600},
                                           SpanCase{100000, 4096}, SpanCase{65536, 65536}),
                         [](const ::testing::TestParamInfo<SpanCase>& info) {
                             return std::to_string(info.param.size) + "_in_" + std::to_string(info.param.limit);
                         });

TEST(SpanStream, WriteFillsVolumeThenAsksForNext) {
    const VolumeSet set("fill");
    Requests requests;
    TAbSpanStream out(set.Volume(0), fmCreate, mkLocal, 600);
    out.OnNeedVolume = requests.Accept();
    const Bytes first = Pattern(500, 1), second = Pattern(1000, 2);
    ASSERT_EQ(out.Write(first.data(), 500), 500);
    ASSERT_EQ(out.Write(second.data(), 1000), 1000);
    EXPECT_EQ(requests.seen, (std::vector<std::pair<int32_t, std::string>>{{1, set.Volume(1)}, {2, set.Volume(2)}}));
    EXPECT_EQ(out.VolumeIndex(), 2);
    EXPECT_EQ(out.VolumeBytesWritten(), 300);
    EXPECT_EQ(FileSizeOf(set.Volume(0)), 600);
    EXPECT_EQ(FileSizeOf(set.Volume(1)), 600);
    EXPECT_EQ(FileSizeOf(set.Volume(2)), 300);
}

TEST(SpanStream, WriteWithoutHandlerStopsAtVolumeEnd) {
    const VolumeSet set("nohandler");
    TAbSpanStream out(set.Volume(0), fmCreate, mkLocal, 600);
    const Bytes data = Pattern(1000, 3);
    EXPECT_EQ(out.Write(data.data(), 1000), 600);
    EXPECT_FALSE(FileExists(set.Volume(1)));
}

TEST(SpanStream, WriteRequestCancelledRaisesUserAbort) {
    const VolumeSet set("cancelwrite");
    TAbSpanStream out(set.Volume(0), fmCreate, mkLocal, 600);
    out.OnNeedVolume = [](TAbSpanStream&, int32_t, std::string&, bool& abort) { abort = true; };
    const Bytes data = Pattern(1000, 4);
    EXPECT_THROW(out.Write(data.data(), 1000), EAbUserAbort);
    EXPECT_FALSE(out.HasVolume());
    EXPECT_EQ(out.Write(data.data(), 10), 0);
}

#if !defined(_WIN32)
// A volume file that exists where free space cannot be measured is refused;
// an owner that keeps naming it must not keep the write asking for ever.
// (Only the portable side has such paths: every drive of Windows tells its
// free space.)
TEST(SpanStream, RefusedLocalVolumeNamedAgainEndsTheRequests) {
    const VolumeSet set("refused");
    ASSERT_LT(FreeSpaceForPath(set.Volume(0)), 0);
    WriteFile(set.Volume(1), Pattern(5, 6));
    Requests requests;
    TAbSpanStream out(set.Volume(0), fmCreate, mkLocal, 600);
    out.OnNeedVolume = requests.Accept();
    const Bytes data = Pattern(1000, 7);
    try {
        out.Write(data.data(), 1000);
        ADD_FAILURE() << "no exception";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), "Invalid Media");
    }
    EXPECT_EQ(requests.seen.size(), 2u);
    EXPECT_EQ(FileSizeOf(set.Volume(1)), 5);
}
#endif

TEST(SpanStream, WriteProgressAndAbort) {
    const VolumeSet set("progress");
    TAbSpanStream out(set.Volume(0), fmCreate, mkLocal, 0);
    out.TotalExpected = 400;
    std::vector<int> seen;
    bool abortNext = false;
    out.OnWriteProgress = [&](uint8_t percent, bool& abort) {
        seen.push_back(percent);
        abort = abortNext;
    };
    const Bytes data = Pattern(100, 5);
    EXPECT_EQ(out.Write(data.data(), 100), 100);
    EXPECT_EQ(out.Write(data.data(), 100), 100);
    abortNext = true;
    EXPECT_EQ(out.Write(data.data(), 100), 0);  // written, but reported as a failure
    EXPECT_EQ(seen, (std::vector<int>{25, 50, 75}));
    EXPECT_EQ(out.Size(), 300);
}

// A stream opened on a later volume counts from that volume: the next volume
// asked for is the one after it, and a seek before its start asks for the one
// before it and returns the position reached there.
TEST(SpanStream, VolumesCountFromOpenedVolumeAndSeekBackReturnsNewPosition) {
    const VolumeSet set("seek");
    const Bytes v0 = Pattern(600, 10), v1 = Pattern(600, 11), v2 = Pattern(250, 12);
    WriteFile(set.Volume(0), v0);
    WriteFile(set.Volume(1), v1);
    WriteFile(set.Volume(2), v2);

    Requests requests;
    TAbSpanStream in(set.Volume(1), fmOpenRead, mkLocal, 600, 1);
    in.OnNeedVolume = requests.ByNumber(set);
    uint8_t buffer[300];
    ASSERT_EQ(in.Read(buffer, 200), 200);
    EXPECT_EQ(in.Seek(-300, soCurrent), 500);
    EXPECT_EQ(in.VolumeIndex(), 0);
    EXPECT_EQ(in.VolumeName(), set.Volume(0));
    ASSERT_EQ(in.Read(buffer, 300), 100);  // up to the end of volume 0 only
    EXPECT_EQ(Bytes(buffer, buffer + 100), Bytes(v0.begin() + 500, v0.end()));
    EXPECT_FALSE(in.AdvancedOnRead());
    ASSERT_EQ(in.Read(buffer, 300), 300);
    EXPECT_EQ(Bytes(buffer, buffer + 300), Bytes(v1.begin(), v1.begin() + 300));
    EXPECT_TRUE(in.AdvancedOnRead());

    // Within a volume a seek is plain; beyond its end it goes on in the next.
    EXPECT_EQ(in.Seek(10, soEnd), 10);
    EXPECT_EQ(in.VolumeIndex(), 2);
    ASSERT_EQ(in.Read(buffer, 5), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes(v2.begin() + 10, v2.begin() + 15));
    // Back over a whole volume: 700 before the start of volume 2 is 500 in volume 0.
    EXPECT_EQ(in.Seek(-700, soBeginning), 500);
    EXPECT_EQ(in.VolumeIndex(), 0);
    EXPECT_EQ(requests.seen, (std::vector<std::pair<int32_t, std::string>>{
                                 {0, set.Volume(1)}, {1, set.Volume(0)}, {2, set.Volume(1)},
                                 {1, set.Volume(2)}, {0, set.Volume(1)}}));
    // Before the first volume there is nothing: the offset is refused and
    // the position stays.
    EXPECT_THROW(in.Seek(-1, soBeginning), EAbZipInvalid);
    EXPECT_EQ(in.Position(), 500);
}

TEST(SpanStream, ReadingWithoutHandlerOrOnOneVolume) {
    const VolumeSet set("single");
    const Bytes data = Pattern(130, 20);
    WriteFile(set.Volume(0), data);
    Requests requests;
    TAbSpanStream in(set.Volume(0), fmOpenReadWrite, mkLocal, 0);
    EXPECT_EQ(in.Direction(), sdReading);
    EXPECT_EQ(in.Write(data.data(), 10), 0);
    uint8_t buffer[100];
    EXPECT_EQ(in.Seek(100, soBeginning), 100);
    EXPECT_EQ(in.Read(buffer, 100), 30);
    EXPECT_EQ(in.Read(buffer, 100), 0);           // no handler: the end
    // No handler: an offset outside the volume is refused, never clamped.
    EXPECT_THROW(in.Seek(-50, soBeginning), EAbZipInvalid);
    EXPECT_THROW(in.Seek(131, soBeginning), EAbZipInvalid);
    EXPECT_EQ(in.Position(), 130);

    // While staying on the volume nothing is asked, and an offset outside it
    // is refused as well.
    in.OnNeedVolume = requests.Accept();
    in.StayOnVolume = true;
    EXPECT_EQ(in.Read(buffer, 100), 0);
    EXPECT_THROW(in.Seek(-50, soBeginning), EAbZipInvalid);
    EXPECT_THROW(in.Seek(500, soBeginning), EAbZipInvalid);
    EXPECT_EQ(in.Seek(0, soEnd), 130);
    EXPECT_TRUE(requests.seen.empty());
    EXPECT_FALSE(in.AdvancedOnRead());
}

// A failed request leaves the stream on the volume it was on, at its end.
TEST(SpanStream, MissingOrCancelledVolumeKeepsTheCurrentVolume) {
    const VolumeSet set("missing");
    WriteFile(set.Volume(0), Pattern(10, 30));
    WriteFile(set.Volume(1), Pattern(10, 31));
    uint8_t buffer[20];
    struct Case {
        bool nameExists;
        bool cancel;
        bool fileNotFound;  // else user abort
    };
    for (const Case c : {Case{false, false, true}, Case{false, true, true}, Case{true, true, false}}) {
        TAbSpanStream in(set.Volume(0), fmOpenRead, mkLocal, 0);
        in.OnNeedVolume = [&](TAbSpanStream&, int32_t, std::string& name, bool& abort) {
            name = c.nameExists ? set.Volume(1) : set.Volume(7);
            abort = c.cancel;
        };
        ASSERT_EQ(in.Read(buffer, 20), 10);
        try {
            in.Read(buffer, 20);
            ADD_FAILURE() << "no exception";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.fileNotFound ? EAbFileNotFound::FixedCode : EAbUserAbort::FixedCode);
        }
        EXPECT_TRUE(in.AdvancedOnRead());
        EXPECT_TRUE(in.HasVolume());
        EXPECT_EQ(in.VolumeIndex(), 0);
        EXPECT_EQ(in.VolumeName(), set.Volume(0));
        EXPECT_EQ(in.Seek(-4, soEnd), 6);
        EXPECT_EQ(in.Read(buffer, 20), 4);
    }
}

TEST(SpanStream, ConstructorChecks) {
    try {
        TAbSpanStream s("relative" + PathSeparator() + "a.zip", fmOpenRead, mkLocal, 0);
        ADD_FAILURE() << "no exception";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), "Full Path Required");
        EXPECT_EQ(e.ErrorCode, 0);
    }
    const VolumeSet set("ctor");
    EXPECT_THROW(TAbSpanStream(set.Volume(0), fmOpenRead, mkLocal, 0), EFOpenError);
    {
        TAbSpanStream writer(set.Volume(0), fmCreate, mkLocal, 0);
        EXPECT_EQ(writer.Direction(), sdWriting);
        writer.Write("abc", 3);
    }
    // Writing over an existing volume needs a disk whose free space is known.
    if (FreeSpaceForPath(set.Volume(0)) >= 0) {
        TAbSpanStream writer(set.Volume(0), fmCreate, mkLocal, 0);
        EXPECT_EQ(writer.Size(), 0);
    } else {
        try {
            TAbSpanStream writer(set.Volume(0), fmCreate, mkLocal, 0);
            ADD_FAILURE() << "no exception";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.Message(), "Invalid Media");
            EXPECT_EQ(e.ErrorCode, 0);
        }
        EXPECT_EQ(FileSizeOf(set.Volume(0)), 3);
    }
}

TEST(SpanStream, LocalVolumeNames) {
    const std::string folder = kqtest::TempPath("a.b");
    CreateDir(folder);
    const std::string path = folder + PathSeparator() + "archive.zip";
    TAbSpanStream out(path, fmCreate, mkLocal, 0);
    EXPECT_EQ(out.LocalVolumeName(), folder + PathSeparator() + "archive.z01");
    out.SetVolumeIndex(98);
    EXPECT_EQ(out.LocalVolumeName(), folder + PathSeparator() + "archive.z99");
    out.SetVolumeIndex(99);
    EXPECT_EQ(out.LocalVolumeName(), "");

    const std::string bare = folder + PathSeparator() + "noext";
    TAbSpanStream other(bare, fmCreate, mkLocal, 0);
    EXPECT_EQ(other.LocalVolumeName(), bare + ".z01");
}

#if defined(_WIN32)
// Removable media: one name for every disk, numbered from 1 for the user; the
// handler here stands for the disk change by renaming the full volume.  (Only
// Windows paths tell their free space, which removable media need.)
TEST(SpanStream, RemovableVolumesHoldAtMostTheLimit) {
    const VolumeSet set("removable");
    ASSERT_GE(FreeSpaceForPath(set.Volume(0)), 2000);
    std::vector<int32_t> numbers;
    const Bytes data = Pattern(2500, 40);
    {
        TAbSpanStream out(set.Volume(0), fmCreate, mkRemovable, 1000);
        out.OnNeedVolume = [&](TAbSpanStream& s, int32_t number, std::string& name, bool& abort) {
            numbers.push_back(number);
            EXPECT_EQ(name, set.Volume(0));
            abort = numbers.size() > 5;
            RenameFile(set.Volume(0), set.Volume(s.VolumeIndex() + 1));
        };
        ASSERT_EQ(out.Write(data.data(), 2500), 2500);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{3, 4}));  // labels 2 and 3 to the handler
    EXPECT_EQ(FileBytes(set.Volume(1)), Bytes(data.begin(), data.begin() + 1000));
    EXPECT_EQ(FileBytes(set.Volume(2)), Bytes(data.begin() + 1000, data.begin() + 2000));
    EXPECT_EQ(FileBytes(set.Volume(0)), Bytes(data.begin() + 2000, data.end()));
}
#endif
