// ZIP records and the end-record search on bytes made in the test: every
// comment length, damaged and truncated records, records that arrive in
// pieces, and the span stream's volume switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbZipTyp.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

// Runs the writer against a fresh memory stream and returns every byte it wrote, taken from
// Memory() for Size() bytes, so that records can be compared as plain strings.
std::string Written(const std::function<void(TStream&)>& write) {
    TMemoryStream out;
    write(out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// Copies the bytes into a memory stream and rewinds it to 0, so that a reader starts at the first
// byte; an empty string gives an empty stream.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
}

// An end record that counts one entry and carries commentLength copies of commentByte as its
// comment, so its size is the fixed part plus commentLength; EndRecord(5) is 27 bytes, which is
// why the joined-archives case below expects 70000 + 27 + 70000.
std::string EndRecord(uint16_t commentLength, char commentByte = 'c') {
    TAbZipDirectoryFileFooter footer;
    footer.TotalEntries = footer.EntriesOnDisk = 1;
    footer.SetZipfileComment(std::string(commentLength, commentByte));
    return Written([&](TStream& s) { footer.WriteRecord(s); });
}

// An end record's fixed part whose comment length says more than follows.
std::string EndRecordClaimingComment(uint16_t claimed) {
    // Starts from the bare record, so nothing follows its fixed part, and stores claimed
    // little-endian in bytes 20 and 21; claimed 60000 (0xEA60) becomes 0x60 then 0xEA.
    std::string record = EndRecord(0);
    record[20] = static_cast<char>(claimed & 0xFF);
    record[21] = static_cast<char>(claimed >> 8);
    return record;
}

// Filler that holds no signature, long enough that the search must reach
// the record through its windows and not through the read from the start.
const std::string kFiller(70000, '\0');

// Every field gets its own value so that a round trip that swaps, narrows or drops one shows up;
// the compressed size above 2^31, the negative start disk and the large offset check that wide and
// signed values survive. The name (15 bytes), extra field (5) and comment (13) give the 46 + 15 +
// 5 + 13 used in the size checks and cuts below.
TAbZipDirectoryFileHeader SampleCentral() {
    TAbZipDirectoryFileHeader h;
    h.VersionMadeBy = 0x0314;
    h.VersionNeededToExtract = 20;
    h.GeneralPurposeBitFlag = 0x0809;
    h.SetCompressionMethod(8);
    h.LastModFileTime = 0xBEEF;
    h.LastModFileDate = 0x5A21;
    h.CRC32 = 0xDEADBEEF;
    h.CompressedSize = 0x80000001;
    h.UncompressedSize = 123456;
    h.SetFileName("folder/name.txt");
    h.SetExtraField("\x55\x54\x01\x00\x01", 5);
    h.SetFileComment("entry comment");
    h.DiskNumberStart = -2;
    h.InternalFileAttributes = 1;
    h.ExternalFileAttributes = 0x81A40020;
    h.RelativeOffset = 0x7FFFFFF0;
    return h;
}

// Bit 0 of the flag is set, which the round trip reads back as IsEncrypted(); the 9-byte name and
// 2-byte extra field give the fixed size plus 11 checked below.
TAbZipLocalFileHeader SampleLocal() {
    TAbZipLocalFileHeader h;
    h.VersionNeededToExtract = 10;
    h.GeneralPurposeBitFlag = 0x0001;
    h.SetCompressionMethod(0);
    h.LastModFileTime = 0x1234;
    h.LastModFileDate = 0x4321;
    h.CRC32 = 0x01020304;
    h.CompressedSize = 1000;
    h.UncompressedSize = 988;
    h.SetFileName("a/b/c.bin");
    h.SetExtraField("xy", 2);
    return h;
}

// The negative DirectoryOffset and the 15-byte comment are checked after the round trip;
// TotalEntries 9 is what the trickling read expects.
TAbZipDirectoryFileFooter SampleFooter() {
    TAbZipDirectoryFileFooter f;
    f.DiskNumber = 3;
    f.StartDiskNumber = 2;
    f.EntriesOnDisk = 7;
    f.TotalEntries = 9;
    f.DirectorySize = 4096;
    f.DirectoryOffset = -5;
    f.SetZipfileComment("archive comment");
    return f;
}

// The record accessors return nullptr for an empty buffer, so an empty string is built without
// touching the pointer when the length is zero.
std::string Str(const char* text, size_t length) { return length == 0 ? std::string() : std::string(text, length); }

// Buffers are compared by their stated lengths, not up to a zero byte, so a lost or extra trailing
// byte in the name, extra field or comment fails.
void ExpectSameCentral(const TAbZipDirectoryFileHeader& a, const TAbZipDirectoryFileHeader& b) {
    EXPECT_EQ(a.VersionMadeBy, b.VersionMadeBy);
    EXPECT_EQ(a.VersionNeededToExtract, b.VersionNeededToExtract);
    EXPECT_EQ(a.GeneralPurposeBitFlag, b.GeneralPurposeBitFlag);
    EXPECT_EQ(a.CompressionMethod(), b.CompressionMethod());
    EXPECT_EQ(a.LastModFileTime, b.LastModFileTime);
    EXPECT_EQ(a.LastModFileDate, b.LastModFileDate);
    EXPECT_EQ(a.CRC32, b.CRC32);
    EXPECT_EQ(a.CompressedSize, b.CompressedSize);
    EXPECT_EQ(a.UncompressedSize, b.UncompressedSize);
    EXPECT_EQ(a.FileNameBytes(), b.FileNameBytes());
    EXPECT_EQ(Str(reinterpret_cast<const char*>(a.ExtraField()), a.ExtraFieldLength()),
              Str(reinterpret_cast<const char*>(b.ExtraField()), b.ExtraFieldLength()));
    EXPECT_EQ(Str(a.FileComment(), a.FileCommentLength()), Str(b.FileComment(), b.FileCommentLength()));
    EXPECT_EQ(a.DiskNumberStart, b.DiskNumberStart);
    EXPECT_EQ(a.InternalFileAttributes, b.InternalFileAttributes);
    EXPECT_EQ(a.ExternalFileAttributes, b.ExternalFileAttributes);
    EXPECT_EQ(a.RelativeOffset, b.RelativeOffset);
}

// Delivers at most a few bytes per read, as a span stream does at the end of
// a volume: readers must keep reading until a record is whole.
class TTricklingStream : public TMemoryStream {
public:
    // Only Read is capped; writes go through the memory stream unchanged, so the tests fill it in
    // one WriteBuffer and then read it back piece by piece.
    explicit TTricklingStream(int32_t piece) : piece_(piece) {}
    // A piece of 1 makes every Read return at most one byte, however large the request.
    int32_t Read(void* buffer, int32_t count) override { return TMemoryStream::Read(buffer, std::min(count, piece_)); }

private:
    // The most bytes one Read hands back.
    int32_t piece_;
};

// ---------------------------------------------------------------------------
// End record search

TEST(EndRecordSearch, FindsTheRecordWhateverTheCommentLength) {
    // One stream reused for every length: filler, the record, room for the
    // longest comment; only the length field and the stream's size change.
    TMemoryStream stream;
    // Filler, then the record with room for the longest comment; the comment bytes stay in memory
    // while the loop below changes only the stream's visible size.
    const std::string full = kFiller + EndRecord(AbZipMaxCommentLength);
    stream.WriteBuffer(full.data(), static_cast<int32_t>(full.size()));
    // The record starts right after the filler, at offset 70000.
    const int64_t at = static_cast<int64_t>(kFiller.size());
    // Every length up to 2,047, then every 17th: a stride below the 17-byte
    // width of a blind spot of windows that overlap by only 4 bytes.
    std::vector<uint32_t> lengths;
    // c runs 0, 1, ... 2047, then 2048, 2065, ... in steps of 17; the step can pass over the
    // maximum, so it is pushed once more after the loop.
    for (uint32_t c = 0; c <= AbZipMaxCommentLength; c += (c < 2048 ? 1 : 17)) lengths.push_back(c);
    lengths.push_back(AbZipMaxCommentLength);
    for (uint32_t c : lengths) {
        // The comment length field, bytes 20 and 21 of the record, little-endian.
        stream.Memory()[at + 20] = static_cast<uint8_t>(c & 0xFF);
        stream.Memory()[at + 21] = static_cast<uint8_t>(c >> 8);
        // The comment now ends the stream exactly: for c = 300 the size is 70000 + 22 + 300.
        stream.SetSize(at + AbZipEndCentralDirectorySize + c);
        // The search starts away from the record, and the next check shows that on success it
        // leaves the stream at the record whatever the start.
        stream.SetPosition(1);
        ASSERT_EQ(FindEndOfCentralDirectory(stream), at) << "comment length " << c;
        ASSERT_EQ(stream.Position(), at);
    }
}

// Each case gives the stream's bytes and the offset the search must return, or -1 when no usable
// record is there.
TEST(EndRecordSearch, Cases) {
    const std::string bare = EndRecord(0);
    const struct {
        const char* what;
        std::string bytes;
        int64_t expected;
    } cases[] = {
        {"empty stream", "", -1},
        {"fewer than 22 bytes", bare.substr(0, 21), -1},
        {"22 bytes that are no record", std::string(22, 'x'), -1},
        {"a bare record", bare, 0},
        {"a record whose comment ends the stream", "PK" + EndRecord(300), 2},
        {"bytes after the comment", kFiller + EndRecord(5) + std::string(1000, 'z'), 70000},
        {"a signature in the last 21 bytes", kFiller + bare.substr(0, 21), -1},
        {"a comment that runs past the end is passed over, in the same window",
         kFiller + bare + std::string(50, 'z') + EndRecordClaimingComment(60000), 70000},
        {"a comment that runs past the end, nothing before", kFiller + EndRecordClaimingComment(23), -1},
        {"two archives joined: the later wins", kFiller + EndRecord(5) + kFiller + EndRecord(3),
         70000 + 27 + 70000},
        {"the record nearer the end wins, also with a long comment",
         kFiller + EndRecord(0) + std::string(5, 'q') + EndRecord(4000), 70000 + 22 + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = StreamOf(c.bytes);
        // Position 3, or the end of a shorter stream, so that a failed search can be seen to
        // restore where it began.
        const int64_t start = std::min<int64_t>(3, static_cast<int64_t>(c.bytes.size()));
        stream->SetPosition(start);
        EXPECT_EQ(FindEndOfCentralDirectory(*stream), c.expected);
        // A miss puts the position back where it was; a hit leaves it at the record.
        EXPECT_EQ(stream->Position(), c.expected < 0 ? start : c.expected);
    }
}

// Each case pairs the stream with the values IsZipStream and IsSelfExtractingZipStream must
// return, and both probes must leave the position where they found it.
TEST(EndRecordSearch, ProbesOnSyntheticStreams) {
    const std::string archive = EndRecord(12);
    const struct {
        const char* what;
        std::string bytes;
        int zip, sfx;
    } cases[] = {
        {"plain archive", archive, 1, 0},
        {"volume set marker, no end record", std::string("PK\x07\x08", 4) + kFiller, 2, 0},
        {"single-segment marker", "PK00" + archive, 2, 0},
        {"Windows stub and archive", "MZ" + kFiller + archive, 1, 3},
        {"ELF stub and archive", "\x7F" "ELF" + kFiller + archive, 1, 3},
        {"ELF magic cut short", "\x7F" "E" + kFiller + archive, 1, 0},
        {"Windows stub alone", "MZ" + kFiller, 0, 0},
        {"nothing", "", 0, 0},
        {"one byte", "M", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = StreamOf(c.bytes);
        // Position 1, or 0 for the empty stream, so a probe that rewinds to 0 and forgets to
        // restore is caught.
        stream->SetPosition(std::min<int64_t>(1, static_cast<int64_t>(c.bytes.size())));
        const int64_t start = stream->Position();
        EXPECT_EQ(IsZipStream(*stream), c.zip);
        EXPECT_EQ(stream->Position(), start);
        EXPECT_EQ(IsSelfExtractingZipStream(*stream), c.sfx);
        EXPECT_EQ(stream->Position(), start);
    }
}

// ---------------------------------------------------------------------------
// Span streams

class SpanVolumes : public ::testing::Test {
protected:
    // Writes the volumes and opens the first; the handler hands out the next.
    std::unique_ptr<TAbSpanStream> Open(const std::string& stem, const std::vector<std::string>& volumes) {
        // The handler finds names by index, so a second Open in the same test replaces the first
        // set's names.
        names_.clear();
        for (size_t i = 0; i < volumes.size(); ++i) {
            // Volumes are named stem.z0, stem.z1, ... in the temporary directory, index matching
            // the volume number the handler is asked for.
            names_.push_back(kqtest::TempPath(stem + ".z" + std::to_string(i)));
            TFileStream out(names_.back(), fmCreate);
            out.WriteBuffer(volumes[i].data(), static_cast<int32_t>(volumes[i].size()));
        }
        // Every volume is written before the span stream opens the first of them.
        auto span = std::make_unique<TAbSpanStream>(names_[0], fmOpenRead | fmShareDenyNone, mkLocal, 0);
        // Each request is counted in requests; a number outside the list sets abort, so a search
        // that reached beyond the volumes given would be stopped and still counted.
        span->OnNeedVolume = [this](TAbSpanStream&, int32_t number, std::string& name, bool& abort) {
            ++requests;
            if (number >= 0 && number < static_cast<int32_t>(names_.size()))
                name = names_[static_cast<size_t>(number)];
            else
                abort = true;
        };
        return span;
    }
    int requests = 0;

private:
    std::vector<std::string> names_;
};

TEST_F(SpanVolumes, SearchStaysOnTheCurrentVolume) {
    // No record on the first volume, one on the second: the search must not
    // wander off to find it, and puts the switch back when it gives up.
    auto span = Open("search", {"PK" + kFiller, kFiller + EndRecord(0)});
    // A position on the first volume, which the failed search must restore, together with
    // StayOnVolume left false and no volume requested.
    span->SetPosition(10);
    EXPECT_EQ(FindEndOfCentralDirectory(*span), -1);
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(span->StayOnVolume);
    EXPECT_EQ(span->Position(), 10);

    // Found: the stream stands at the record and stays on its volume.
    auto found = Open("found", {kFiller + EndRecord(40)});
    // 70000 is the filler's length, so the record is found on the only volume without a request.
    EXPECT_EQ(FindEndOfCentralDirectory(*found), 70000);
    EXPECT_TRUE(found->StayOnVolume);
    EXPECT_EQ(requests, 0);
}

// The two records are written back to back and then split between two volumes at each cut.
TEST_F(SpanVolumes, RecordsAcrossAVolumeEndAreReadWhole) {
    const TAbZipDirectoryFileHeader central = SampleCentral();
    const TAbZipLocalFileHeader local = SampleLocal();
    const std::string bytes = Written([&](TStream& s) {
        central.WriteRecord(s);
        local.WriteRecord(s);
    });
    // Cuts in the fixed part, in the name, and between the two records.
    for (size_t cut : {size_t(10), size_t(50), size_t(46 + 15 + 5 + 13)}) {
        // 10 falls in the central record's 46-byte fixed part, 50 in its name (bytes 46 to 60),
        // and 79 right at its end, so the local header begins on the second volume.
        SCOPED_TRACE(cut);
        auto span = Open("cut", {bytes.substr(0, cut), bytes.substr(cut)});
        TAbZipDirectoryFileHeader c;
        c.ReadRecord(*span);
        ExpectSameCentral(c, central);
        TAbZipLocalFileHeader l;
        l.ReadRecord(*span);
        EXPECT_EQ(l.FileNameBytes(), "a/b/c.bin");
        EXPECT_EQ(l.CompressedSize, 1000u);
        // Both records were read through the switch, so the stream ends on the second volume.
        EXPECT_EQ(span->VolumeIndex(), 1);
    }
}

// ---------------------------------------------------------------------------
// Records

TEST(ZipRecords, RoundTripEveryField) {
    const TAbZipDirectoryFileHeader central = SampleCentral();
    const std::string c = Written([&](TStream& s) { central.WriteRecord(s); });
    // The fixed part plus the name, extra field and comment of SampleCentral: 15 + 5 + 13 bytes.
    EXPECT_EQ(c.size(), size_t(AbZipDirectoryFileHeaderSize + 15 + 5 + 13));
    TAbZipDirectoryFileHeader c2;
    auto cs = StreamOf(c);
    c2.ReadRecord(*cs);
    EXPECT_EQ(c2.Signature, AbZipCentralDirectorySignature);
    ExpectSameCentral(c2, central);

    const TAbZipLocalFileHeader local = SampleLocal();
    const std::string l = Written([&](TStream& s) { local.WriteRecord(s); });
    EXPECT_EQ(l.size(), size_t(AbZipLocalFileHeaderSize + 9 + 2));
    EXPECT_EQ(l.substr(0, 4), "PK\x03\x04");
    TAbZipLocalFileHeader l2;
    auto ls = StreamOf(l);
    l2.ReadRecord(*ls);
    // Writing the record that was read gives the same bytes, so no field was lost or changed on
    // the way.
    EXPECT_EQ(Written([&](TStream& s) { l2.WriteRecord(s); }), l);
    EXPECT_TRUE(l2.IsEncrypted());

    const TAbZipDirectoryFileFooter footer = SampleFooter();
    const std::string f = Written([&](TStream& s) { footer.WriteRecord(s); });
    EXPECT_EQ(f.size(), size_t(AbZipEndCentralDirectorySize + 15));
    TAbZipDirectoryFileFooter f2;
    auto fs = StreamOf(f);
    f2.ReadRecord(*fs);
    EXPECT_EQ(f2.DirectoryOffset, -5);
    EXPECT_EQ(f2.StartDiskNumber, 2);
    EXPECT_EQ(std::string(f2.ZipfileComment()), "archive comment");
    EXPECT_EQ(Written([&](TStream& s) { f2.WriteRecord(s); }), f);

    TAbZipDataDescriptor d;
    d.CRC32 = 0x04030201;
    d.CompressedSize = 0x08070605;
    d.UncompressedSize = 0x0C0B0A09;
    // The descriptor is written as CRC, compressed size and uncompressed size, four little-endian
    // bytes each and no signature, as the 12 expected bytes show.
    EXPECT_EQ(Written([&](TStream& s) { d.WriteRecord(s); }),
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12));
}

TEST(ZipRecords, BuffersEndWithZeroAndAreAbsentWhenEmpty) {
    TAbZipLocalFileHeader fresh;
    // A new header holds no name or extra buffer at all.
    EXPECT_EQ(fresh.FileName(), nullptr);
    EXPECT_EQ(fresh.ExtraField(), nullptr);

    TAbZipLocalFileHeader unnamed = SampleLocal();
    unnamed.SetFileName("");
    // A zero length gives no buffer even when the pointer passed is not null.
    unnamed.SetExtraField("ignored", 0);
    EXPECT_EQ(unnamed.FileName(), nullptr);
    EXPECT_EQ(unnamed.FileNameLength(), 0);
    EXPECT_EQ(unnamed.ExtraField(), nullptr);
    // Read back, the name buffer is there and holds only its zero.
    auto s = StreamOf(Written([&](TStream& out) { unnamed.WriteRecord(out); }));
    TAbZipLocalFileHeader read;
    read.ReadRecord(*s);
    // Reading a zero-length name still makes a name buffer, holding only its zero, while the empty
    // extra field stays absent.
    ASSERT_NE(read.FileName(), nullptr);
    EXPECT_EQ(read.FileName()[0], '\0');
    EXPECT_EQ(read.ExtraField(), nullptr);

    TAbZipLocalFileHeader named = SampleLocal();
    // Buffers set from data carry a zero byte just past their length.
    EXPECT_EQ(named.FileName()[named.FileNameLength()], '\0');
    EXPECT_EQ(named.ExtraField()[named.ExtraFieldLength()], 0);

    TAbZipDirectoryFileFooter footer = SampleFooter();
    footer.SetZipfileComment("");
    EXPECT_EQ(footer.ZipfileComment(), nullptr);
    EXPECT_EQ(footer.ZipfileCommentLength(), 0);
    // A comment must fit the 16-bit length field, so 65536 bytes raise an assertion failure.
    EXPECT_THROW(footer.SetZipfileComment(std::string(65536, 'x')), EAssertionFailed);
}

TEST(ZipRecords, MethodAndDerivedValues) {
    // A method read from an archive stays as read; setting one keeps seven bits.
    std::string bytes = Written([](TStream& s) { SampleLocal().WriteRecord(s); });
    // Bytes 8 and 9 hold the method, here 0x0108; the accessor reports 8, but both bytes are
    // written back as they were read.
    bytes[8] = 0x08;
    bytes[9] = 0x01;
    TAbZipLocalFileHeader h;
    auto in = StreamOf(bytes);
    h.ReadRecord(*in);
    EXPECT_EQ(h.CompressionMethod(), 8);
    EXPECT_EQ(Written([&](TStream& s) { h.WriteRecord(s); }).substr(8, 2), "\x08\x01");
    // 136 is 0x88; keeping seven bits leaves 8, and the high byte written is now zero.
    h.SetCompressionMethod(136);
    EXPECT_EQ(h.CompressionMethod(), 8);
    EXPECT_EQ(Written([&](TStream& s) { h.WriteRecord(s); }).substr(8, 2), std::string("\x08\x00", 2));

    // For method 6 flag bit 1 picks dictionary code 2 over 1 and bit 2 picks three trees over two;
    // for method 8 both are 0; bit 0 means encrypted under any method.
    const struct {
        uint16_t method, flag;
        int dictionary, trees;
        bool encrypted;
    } cases[] = {
        {6, 0x0000, 1, 2, false}, {6, 0x0002, 2, 2, false}, {6, 0x0004, 1, 3, false},
        {6, 0x0007, 2, 3, true},  {8, 0x0006, 0, 0, false}, {0, 0x0001, 0, 0, true},
    };
    for (const auto& c : cases) {
        // The trace packs method and flag into one number, e.g. 6 * 0x10000 + 7 = 393223.
        SCOPED_TRACE(c.method * 0x10000 + c.flag);
        h.SetCompressionMethod(c.method);
        h.GeneralPurposeBitFlag = c.flag;
        EXPECT_EQ(h.ImplodeDictionaryCode(), c.dictionary);
        EXPECT_EQ(h.ShannonFanoTreeCount(), c.trees);
        EXPECT_EQ(h.IsEncrypted(), c.encrypted);
    }
}

TEST(ZipRecords, WrongSignatureRaisesAfterTheWholeRecordIsKept) {
    std::string bytes = Written([](TStream& s) { SampleCentral().WriteRecord(s); });
    // Bytes 2 and 3 of the signature are overwritten, leaving the rest of the central record
    // intact.
    bytes[2] = 0x03;
    bytes[3] = 0x04;  // a local header's signature in front of a central record
    auto in = StreamOf(bytes + "next");
    TAbZipDirectoryFileHeader h;
    EXPECT_THROW(h.ReadRecord(*in), EAbZipInvalid);
    // The read raises only after consuming the whole record, so the stream stands at its end and
    // not in "next", and Signature keeps what was read.
    EXPECT_EQ(in->Position(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(h.Signature, AbZipLocalFileHeaderSignature);
    ExpectSameCentral(h, SampleCentral());
    // Written again, it carries the central signature.
    EXPECT_EQ(Written([&](TStream& s) { h.WriteRecord(s); }).substr(0, 4), "PK\x01\x02");

    // A central header read where the end record stands.
    auto end = StreamOf(EndRecord(40));
    try {
        TAbZipDirectoryFileHeader c;
        c.ReadRecord(*end);
        ADD_FAILURE() << "no exception";
    } catch (const EAbZipInvalid& e) {
        EXPECT_EQ(e.ErrorCode, 28);
    }
}

// Every prefix of a valid record is too short: the read raises and the
// record keeps what it held before.
template <class TRecord>
void ExpectShortReadsRaise(const TRecord& sample) {
    // Each prefix from 0 bytes up to one byte short of the record.
    const std::string full = Written([&](TStream& s) { sample.WriteRecord(s); });
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto in = StreamOf(full.substr(0, cut));
        TRecord target;
        // A marker value: after a failed read it must still be there, showing the record was not
        // partly filled.
        target.Signature = 0x1234;
        EXPECT_THROW(target.ReadRecord(*in), EAbZipInvalid);
        EXPECT_EQ(target.Signature, 0x1234u);
    }
    auto in = StreamOf(full);
    TRecord target;
    target.ReadRecord(*in);
    // The whole record reads without error and sets the record's own valid signature.
    EXPECT_EQ(target.Signature, target.ValidSignature());
}

TEST(ZipRecords, ShortRecordsRaiseAndLeaveTheRecordAsItWas) {
    ExpectShortReadsRaise(SampleLocal());
    ExpectShortReadsRaise(SampleCentral());
    ExpectShortReadsRaise(SampleFooter());
}

TEST(ZipRecords, RecordsArrivingInPiecesAreReadWhole) {
    // Pieces of 1, 3 and 7 bytes split the fixed parts and the names at different points.
    for (int32_t piece : {1, 3, 7}) {
        SCOPED_TRACE(piece);
        TTricklingStream in(piece);
        const std::string bytes = Written([](TStream& s) {
            SampleLocal().WriteRecord(s);
            SampleCentral().WriteRecord(s);
            SampleFooter().WriteRecord(s);
        });
        in.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        in.SetPosition(0);
        TAbZipLocalFileHeader l;
        l.ReadRecord(in);
        EXPECT_EQ(l.FileNameBytes(), "a/b/c.bin");
        TAbZipDirectoryFileHeader c;
        c.ReadRecord(in);
        ExpectSameCentral(c, SampleCentral());
        TAbZipDirectoryFileFooter f;
        f.ReadRecord(in);
        EXPECT_EQ(f.TotalEntries, 9);
        // The three records are consumed exactly; the search that follows must find the footer at
        // size - 22 - 15, its fixed part and 15-byte comment ending the stream.
        EXPECT_EQ(in.Position(), in.Size());
        // The search reads in pieces too.
        EXPECT_EQ(FindEndOfCentralDirectory(in), static_cast<int32_t>(bytes.size() - 22 - 15));
    }
}

}  // namespace
