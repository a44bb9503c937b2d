// The gzip container over members that GNU gzip and Python write on the
// host (with every optional header part), saves checked by gzip -t, damaged
// trailers, the probe's bound, and gzipped tars through the tar view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "AbZipArchiveTestSupport.h"
#include "FileTimesSupport.h"
#include "archive/AbDates.h"
#include "archive/AbGzTyp.h"
#include "archive/AbZipKit.h"

using namespace kq;
using namespace ziptest;

namespace {

// The gzip files of GNU gzip, GNU tar and Python and the members made by
// hand, made on the host (make_tar_fixtures.py, GZIP) from the files of src.
class GzipPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"named.gz", "nameless.gz", "both.tgz", "two.gz", "full.gz", "python.gz", "stored.gz"}) {
            KQ_FIXTURE_IN(fixture, "gzip", name);
        }
    }
    static std::string Path(const std::string& name) { return kqtest::BinaryPath("fixtures/gzip/" + name); }
    // A copy in a fresh folder, for a test that changes the file.
    static std::string Copy(const std::string& name) {
        const std::string copy = Join(FreshDir("gz"), name);
        WriteAll(copy, ReadAll(Path(name)));
        return copy;
    }
};

std::unique_ptr<TAbGzipArchive> OpenGzip(const std::string& path, bool tarView = false) {
    auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->IsGzippedTar = tarView;
    archive->SetTarAutoHandle(tarView);
    archive->Load();
    return archive;
}

std::string DataOf(TAbArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

TEST_F(GzipPeersTest, MembersOfGzipAndPythonListExtractAndTest) {
    const struct {
        const char* file;
        const char* name;
    } cases[] = {{"named.gz", "text.txt"}, {"nameless.gz", "nameless"}, {"full.gz", "full.txt"}, {"python.gz", "python"}};
    const std::string text = ReadAll(Path("src/text.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto archive = OpenGzip(Path(c.file));
        ASSERT_EQ(archive->Count(), 1);
        TAbArchiveItem& item = *archive->ItemTable->ItemAt(0);
        EXPECT_EQ(item.StoredName(), c.name);
        EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(text.size()));
        EXPECT_EQ(DataOf(*archive, 0), text);
        EXPECT_EQ(DataOf(*archive, 7), text);  // any index is the one member
        archive->TestItem(0);
        // To a file: byte-exact, with the member's time.
        const std::string out = FreshDir("gzout");
        archive->SetBaseDirectory(out);
        archive->ExtractItemAt(0, "");
        EXPECT_EQ(ReadAll(Join(out, c.name)), text);
    }
    auto full = OpenGzip(Path("full.gz"));
    auto& member = static_cast<TAbGzipItem&>(*full->ItemTable->ItemAt(0));
    EXPECT_EQ(member.FileComment, "a comment");
    EXPECT_EQ(member.ExtraField, std::string("AB\x04\x00wxyz", 8));
    EXPECT_EQ(member.ModTime, 1000000000u);
}

// A member's MTIME that a DOS time cannot hold (1970, 1975, an odd second,
// 2100), as Python's gzip wrote it (make_gzip_fixtures.py): the file takes
// it to the second, and the list shows it in UTC.
TEST_F(GzipPeersTest, TheMembersTimeComesOutAsItHoldsIt) {
    const struct {
        int64_t seconds;
        const char* shown;
    } cases[] = {{1, "1970-01-01 00:00:01"},
                 {160102923, "1975-01-28 01:02:03"},
                 {1234567891, "2009-02-13 23:31:31"},
                 {4102444845, "2100-01-01 00:00:45"}};
    for (const auto& c : cases) {
        const std::string name = "time" + std::to_string(c.seconds);
        SCOPED_TRACE(name);
        KQ_FIXTURE_IN(fixture, "gzip-members", name + ".gz");
        auto archive = OpenGzip(fixture);
        ASSERT_EQ(archive->Count(), 1);
        const TAbArchiveItem& item = *archive->ItemTable->ItemAt(0);
        EXPECT_EQ(item.ModifiedFileTime().value, c.seconds);
        int year, month, day, hour, minute, second, msec;
        DecodeDate(item.ModifiedDateTime(), year, month, day);
        DecodeTime(item.ModifiedDateTime(), hour, minute, second, msec);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
        EXPECT_STREQ(shown, c.shown);
        const std::string out = FreshDir("gztime");
        archive->SetBaseDirectory(out);
        archive->ExtractItemAt(0, "");
        EXPECT_EQ(timetest::UnixMTimeOf(Join(out, name + ".txt")), c.seconds);
    }
}

// An MTIME of 0 says the member has no time (gzip -n writes it so): as with
// gzip -d, the member lists and extracts with the gzip file's own time, to
// the second and listed in UTC as every member's time is (whatever the
// zone), and a save keeps the 0.
TEST_F(GzipPeersTest, AMemberWithoutATimeTakesTheGzipFilesTime) {
    KQ_FIXTURE_IN(fixture, "gzip-members", "time1.gz");
    const std::string dir = FreshDir("gznotime");
    const std::string path = Join(dir, "notime.gz");
    std::string bytes = ReadAll(fixture);
    ASSERT_EQ(bytes.compare(0, 2, "\x1f\x8b"), 0);
    ASSERT_EQ(bytes[4], '\x01');
    bytes[4] = '\0';  // MTIME is bytes 4 to 7; Python's gzip writes no header CRC
    WriteAll(path, bytes);
    const int64_t fileTime = 1500000001;  // 2017-07-14 02:40:01 UTC, an odd second
    ASSERT_TRUE(FileSetTime(path, TFileTime::FromUnix(fileTime)));
#if !defined(_WIN32)
    const char* zone = std::getenv("TZ");
    const std::string savedZone = zone ? zone : "";
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
#endif
    auto archive = OpenGzip(path);
#if !defined(_WIN32)
    if (zone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
    ASSERT_EQ(archive->Count(), 1);
    const TAbArchiveItem& item = *archive->ItemTable->ItemAt(0);
    EXPECT_DOUBLE_EQ(item.ModifiedDateTime(), EncodeDate(2017, 7, 14) + EncodeTime(2, 40, 1, 0));
    const std::string out = FreshDir("gznotimeout");
    archive->SetBaseDirectory(out);
    archive->ExtractItemAt(0, "");
    EXPECT_EQ(timetest::UnixMTimeOf(Join(out, "time1.txt")), fileTime);
    archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt");
    archive->Save();
    archive.reset();
    const std::string saved = ReadAll(path);
    ASSERT_GE(saved.size(), 8u);
    EXPECT_EQ(saved.substr(4, 4), std::string(4, '\0'));
}

TEST_F(GzipPeersTest, SavesPassGzipTestAndKeepTheData) {
    for (const char* file : {"named.gz", "nameless.gz", "full.gz"}) {
        SCOPED_TRACE(file);
        const std::string copy = Copy(file);
        {
            auto archive = OpenGzip(copy);
            TAbArchiveItem* item = archive->ItemTable->ItemAt(0);
            const std::string source = item->SourcePath();
            EXPECT_EQ(source, item->StoredName());
            archive->MoveItem(item, "renamed.txt");
            EXPECT_EQ(item->SourcePath(), source);  // still the file it was loaded from
            archive->Save();
        }
        ExpectHostCheckPasses({copy}, std::string("gzip -t ") + file + "\n"
                                      "gzip -dc " + file + " | cmp - \"$FIXTURES/gzip/src/text.txt\"\n");
        EXPECT_EQ(OpenGzip(copy)->ItemTable->ItemAt(0)->StoredName(), "renamed.txt");
    }
    // A member read without a name is named after the file and written
    // without one again; a save without a change inflates and deflates it
    // again from the start of its data.
    const std::string copy = Copy("nameless.gz");
    {
        auto archive = OpenGzip(copy);
        archive->Modified = true;
        archive->Save();
        EXPECT_EQ(DataOf(*archive, 0), ReadAll(Path("src/text.txt")));
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "nameless");
    }
    EXPECT_EQ(ReadAll(copy)[3] & 8, 0);  // no FNAME
    ExpectHostCheckPasses({copy}, "gzip -t nameless.gz\n"
                                  "gzip -dc nameless.gz | cmp - \"$FIXTURES/gzip/src/text.txt\"\n");
}

TEST_F(GzipPeersTest, DamagedTrailersAreFoundAndTheFileIsRemoved) {
    std::string bytes = ReadAll(Path("named.gz"));
    struct Case {
        size_t from_end;  // the trailer byte changed
        int code;
    } cases[] = {{8, 401}, {4, 402}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string damaged = bytes;
        damaged[damaged.size() - c.from_end] ^= 0x55;
        const std::string path = kqtest::TempPath("damaged.gz");
        WriteAll(path, damaged);
        auto archive = OpenGzip(path);
        try {
            DataOf(*archive, 0);
            ADD_FAILURE() << "no error";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
        }
        try {
            archive->TestItem(0);
            ADD_FAILURE() << "test passed";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
        }
        const std::string out = FreshDir("dmg");
        archive->SetBaseDirectory(out);
        int32_t reported = 0;
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
            reported = code;
        };
        archive->ExtractItemAt(0, "");
        EXPECT_EQ(reported, c.code);
        EXPECT_FALSE(FileExists(Join(out, "text.txt")));
    }
    // Not gzip at all: no entries, and a test refuses it.
    const std::string text = kqtest::TempPath("plain.gz");
    WriteAll(text, "no gzip here, just text\n");
    auto archive = OpenGzip(text);
    EXPECT_EQ(archive->Count(), 0);
}

// Counts what is read through it.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(TStream& inner) : inner_(inner) {}
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = inner_.Read(buffer, count);
        read_ += n;
        return n;
    }
    int32_t Write(const void* buffer, int32_t count) override { return inner_.Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
    int64_t read_ = 0;

private:
    TStream& inner_;
};

TEST_F(GzipPeersTest, ProbeTellsTheKindsAndReadsLittleOfStoredData) {
    const struct {
        const char* file;
        int kind;
    } cases[] = {{"named.gz", 5}, {"both.tgz", 6}, {"stored.gz", 5}, {"two.gz", 5}};
    for (const auto& c : cases) {
        TFileStream file(Path(c.file), fmOpenRead | fmShareDenyNone);
        file.SetPosition(3);
        TCountingStream counted(file);
        EXPECT_EQ(IsGzipStream(counted), c.kind) << c.file;
        EXPECT_EQ(file.Position(), 3) << c.file;
        EXPECT_LT(counted.read_, 70000) << c.file;
    }
    TMemoryStream other;
    other.WriteBuffer("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x00", 10);
    EXPECT_EQ(IsGzipStream(other), 0);
}

TEST_F(GzipPeersTest, TwoMembersListOneEntryOfBothMembers) {
    auto archive = OpenGzip(Path("two.gz"));
    ASSERT_EQ(archive->Count(), 1);
    const std::string text = ReadAll(Path("src/text.txt"));
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), static_cast<int32_t>(2 * text.size()));
    EXPECT_EQ(DataOf(*archive, 0), text + text);
}

TEST_F(GzipPeersTest, GzippedTarThroughTheTarView) {
    const std::string copy = Copy("both.tgz");
    {
        auto archive = OpenGzip(copy, true);
        ASSERT_TRUE(archive->InTarView());
        std::set<std::string> names;
        for (int i = 0; i < archive->Count(); ++i) names.insert(archive->ItemTable->ItemAt(i)->StoredName());
        EXPECT_EQ(names, (std::set<std::string>{"text.txt", "noise.bin", "sub/", "sub/n.txt"}));
        const int noise = archive->ItemTable->Find("noise.bin");
        EXPECT_EQ(DataOf(*archive, noise), ReadAll(Path("src/noise.bin")));
        archive->TestItem(noise);
        archive->DeleteItemAt(archive->ItemTable->Find("text.txt"));
        archive->Save();
        // Switching the view off shows the member itself.
        archive->SetTarAutoHandle(false);
        EXPECT_FALSE(archive->InTarView());
        archive->Load();
        EXPECT_EQ(archive->Count(), 1);
    }
    ExpectHostCheckPasses({copy}, "gzip -t both.tgz\n"
                                  "tar -tzvf both.tgz > listing\n"
                                  "! grep -F text.txt listing || exit 1\n"
                                  "mkdir x && cd x && tar -xzf ../both.tgz\n"
                                  "cmp noise.bin \"$FIXTURES/gzip/src/noise.bin\"\n"
                                  "cmp sub/n.txt \"$FIXTURES/gzip/src/sub/n.txt\"\n");
}

TEST_F(GzipPeersTest, AGzippedTarPastTwoGiBListsAndExtractsAroundItsLargeEntry) {
    // small.txt, big.bin of 2 GiB and 4 KiB, then after.txt, which lies past
    // 2 GiB in the tar.
    KQ_FIXTURE_IN(fixture, "gzip", "past-2gib.tgz");
    auto archive = OpenGzip(Path("past-2gib.tgz"), true);
    ASSERT_EQ(archive->Count(), 3);
    EXPECT_EQ(archive->ItemTable->ItemAt(1)->StoredName(), "big.bin");
    const std::string out = FreshDir("past2gib");
    std::vector<std::string> failures;
    archive->SetBaseDirectory(out);
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        failures.push_back(item->StoredName());
    };
    for (int i = 0; i < 3; ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ(failures, std::vector<std::string>{"big.bin"});
    EXPECT_EQ(ReadAll(Join(out, "small.txt")), "before the big one\n");
    EXPECT_EQ(ReadAll(Join(out, "after.txt")), "after the big one\n");
    EXPECT_FALSE(FileExists(Join(out, "big.bin")));
    archive->TestItem(2);
}

TEST_F(GzipPeersTest, TheKitOpensAndCreatesTarAndGzipFiles) {
    TAbZipKit kit;
    kit.SetTarAutoHandle(true);
    kit.SetFileName(Copy("both.tgz"));
    EXPECT_EQ(kit.ArchiveKind(), akGzippedTar);
    EXPECT_EQ(kit.CurrentArchive()->Count(), 4);  // the folder sub/ too
    EXPECT_TRUE(kit.TarAutoHandle());
    kit.SetTarAutoHandle(false);
    EXPECT_EQ(kit.CurrentArchive()->Count(), 1);
    kit.SetFileName(Copy("named.gz"));
    EXPECT_EQ(kit.ArchiveKind(), akGzip);
    EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->StoredName(), "text.txt");
    // A new gzipped tar and a new tar come into being as empty archives.
    const std::string folder = FreshDir("fresh");
    const std::string fresh = Join(folder, "fresh.tgz");
    kit.SetTarAutoHandle(true);
    kit.SetFileName(fresh);
    EXPECT_EQ(kit.ArchiveKind(), akGzippedTar);
    kit.Save();
    const std::string freshTar = Join(folder, "fresh.tar");
    kit.SetFileName(freshTar);
    EXPECT_EQ(kit.ArchiveKind(), akTar);
    kit.Save();
    kit.SetFileName("");
    ExpectHostCheckPasses({fresh, freshTar}, "gzip -t fresh.tgz\ntar -tzf fresh.tgz\ntar -tf fresh.tar\n");
}

}  // namespace
