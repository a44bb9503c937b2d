// What the entry of a gzip file says and gives: sizes beyond 32 bits and
// sizes of damaged files, names of members that store none, and tars of
// nothing inside a gzip.  GNU gzip, GNU tar and Python make the files on the
// host first (make_gzip_fixtures.py), so the same cases run natively and
// under Wine; saves are read back by gzip and GNU tar.
#include <gtest/gtest.h>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbBrowse.h"
#include "archive/AbGzTyp.h"
#include "archive/AbZipKit.h"

using namespace kq;
using namespace ziptest;

namespace {

std::string GzipFixture(const std::string& name) { return kqtest::BinaryPath("fixtures/gzip-members/" + name); }

#define KQ_NEED_GZIP_FIXTURE(name) \
    if (!FileExists(GzipFixture(name))) KQ_MISSING_PEER("the fixture " + std::string(name) + " was not made")

// A copy in a fresh folder, for a test that changes the file or puts files
// beside it.
std::string CopyOf(const std::string& name, const std::string& folder = FreshDir("gze")) {
    const std::string copy = Join(folder, ExtractFileName(name));
    WriteAll(copy, ReadAll(GzipFixture(name)));
    return copy;
}

std::unique_ptr<TAbGzipArchive> OpenGzipView(const std::string& path) {
    auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->Load();
    return archive;
}

TAbGzipItem& MemberOf(TAbArchive& archive) { return static_cast<TAbGzipItem&>(*archive.ItemTable->ItemAt(0)); }

// Counts what is written to it and whether every byte was zero, holding none.
class TZeroCounter : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (int32_t i = 0; i < count; ++i) allZero_ = allZero_ && bytes[i] == 0;
        count_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return count_; }
    int64_t count_ = 0;
    bool allZero_ = true;
};

// --- sizes -------------------------------------------------------------------

// Members of 2 and 4 GiB and 16 MiB of zeros: a 32-bit count wraps to a
// negative size and to 16 MiB.  Their entry shows no size, DataSize the whole, and
// extraction and test go through all of it; ISIZE is checked modulo 2^32.
TEST(GzipSizes, MembersBeyond32BitsShowNoSizeAndReadWhole) {
    for (const char* name : {"big-2g.gz", "big-4g.gz"}) {
        SCOPED_TRACE(name);
        KQ_NEED_GZIP_FIXTURE(name);
        const int64_t size = std::stoll(ReadAll(GzipFixture(ChangeFileExt(name, ".size"))));
        const std::string path = CopyOf(name);
        EXPECT_EQ(ProbeArchiveKind(path), akGzip);  // zeros, but far too many for an empty tar
        auto archive = OpenGzipView(path);
        ASSERT_EQ(archive->Count(), 1);
        TZeroCounter out;
        archive->ExtractItemToStream(0, out);
        EXPECT_EQ(out.count_, size);
        EXPECT_TRUE(out.allZero_);
        archive->TestItem(0);
        // What the extraction learnt; a fresh load learns it when asked.
        auto fresh = OpenGzipView(path);
        for (TAbArchive* loaded : {static_cast<TAbArchive*>(archive.get()), static_cast<TAbArchive*>(fresh.get())}) {
            TAbGzipItem& member = MemberOf(*loaded);
            EXPECT_EQ(member.UncompressedSize(), 0);
            EXPECT_EQ(member.DataSize(), size);
            EXPECT_EQ(member.CompressedSize(), static_cast<int32_t>(FileSizeOf(path) - 10 - 8));
        }
        fresh.reset();
        archive.reset();
        // ISIZE one off: the file does not pass.
        std::string bytes = ReadAll(path);
        bytes[bytes.size() - 4] ^= 1;
        WriteAll(path, bytes);
        auto damaged = OpenGzipView(path);
        try {
            damaged->TestItem(0);
            ADD_FAILURE() << "the test passed";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, 402);
        }
    }
}

// A rename in a gzip file whose member holds more than a save can build
// (4 GiB and 16 MiB, though its ISIZE says 16 MiB) is refused before
// anything is written, naming the limit and the member; the file and the
// list stay as they were.
TEST(GzipSizes, ASaveOfAMemberPastTwoGiBIsRefusedBeforeAnythingIsWritten) {
    KQ_NEED_GZIP_FIXTURE("big-4g.gz");
    const std::string path = CopyOf("big-4g.gz");
    const std::string before = ReadAll(path);
    auto archive = OpenGzipView(path);
    archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.bin");
    try {
        archive->Save();
        ADD_FAILURE() << "saved";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), path + " would pass 2 GiB at big-4g, which this program cannot save; nothing was changed.");
    }
    ASSERT_EQ(archive->Count(), 1);
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "big-4g");
    EXPECT_FALSE(archive->Modified);
    EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
}

// A download cut off in the middle of its deflate data: the last 8 bytes
// are data, not a size.  The entry shows none; test and extraction fail and
// leave no file behind.
TEST(GzipSizes, ADamagedFileShowsNoSize) {
    KQ_NEED_GZIP_FIXTURE("cut-data.gz");
    const std::string path = CopyOf("cut-data.gz");
    auto archive = OpenGzipView(path);
    ASSERT_EQ(archive->Count(), 1);
    TAbGzipItem& member = MemberOf(*archive);
    EXPECT_EQ(member.UncompressedSize(), 0);
    EXPECT_EQ(member.DataSize(), -1);
    EXPECT_EQ(member.CompressedSize(), static_cast<int32_t>(FileSizeOf(path) - 10 - 8));
    EXPECT_THROW(archive->TestItem(0), Exception);
    const std::string out = FreshDir("cutout");
    archive->SetBaseDirectory(out);
    bool reported = false;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) {
        reported = true;
    };
    archive->ExtractItemAt(0, "");
    EXPECT_TRUE(reported);
    EXPECT_FALSE(FileExists(Join(out, "cut-data")));
}

// --- names -------------------------------------------------------------------

const struct NamelessCase {
    const char* file;
    const char* name;
} NamelessCases[] = {
    {"notes.txt.gz", "notes.txt"}, {"README.GZ", "README"}, {"dump.bin", "dump"}, {"x.tgz", "x.tar"}};

// Named after the file as gzip -d names it, so that members of several
// such files extract side by side into one folder.
TEST(GzipNames, AMemberWithoutANameIsNamedAfterItsFile) {
    const std::string folder = FreshDir("nameless");
    const std::string out = FreshDir("namelessout");
    for (const NamelessCase& c : NamelessCases) {
        SCOPED_TRACE(c.file);
        KQ_NEED_GZIP_FIXTURE(std::string("nameless/") + c.file);
        auto archive = OpenGzipView(CopyOf(std::string("nameless/") + c.file, folder));
        ASSERT_EQ(archive->Count(), 1);
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), c.name);
        EXPECT_TRUE(MemberOf(*archive).NameFromFile());
        archive->SetBaseDirectory(out);
        archive->ExtractItemAt(0, "");
    }
    for (const NamelessCase& c : NamelessCases)
        EXPECT_EQ(ReadAll(Join(out, c.name)), ReadAll(GzipFixture(std::string("nameless/") + c.file + ".out")))
            << c.name;
    EXPECT_EQ(GzipMemberNameFor("C:\\logs\\day.log-gz"), "day.log");
    EXPECT_EQ(GzipMemberNameFor("old.taz"), "old.tar");
    EXPECT_EQ(GzipMemberNameFor(".gz"), "unknown");
}

// Gzip content under names gzip reads (and names of the user's) opens by
// its content and gets its name by the rules of the nameless member; a
// member whose name flag holds an empty name is named like one without.
// Text under such a name is no archive.
TEST(GzipNames, GzipContentOpensWhateverTheFileIsNamed) {
    const struct {
        const char* file;
        TAbArchiveKind kind;
        const char* name;  // the gzip view's row
    } cases[] = {
        {"day.log-gz", akGzip, "day.log"},
        {"notes.z", akGzip, "notes"},
        {"notes_z", akGzip, "notes"},
        {"report-z", akGzip, "report"},
        {"kept.data", akGzip, "kept"},
        {"stored.bin", akGzip, "inner.txt"},
        {"empty-name.txt.gz", akGzip, "empty-name.txt"},
        {"old.taz", akGzippedTar, "old.tar"},
    };
    const std::string folder = FreshDir("othernames");
    const std::string out = FreshDir("othernamesout");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string fixture = std::string("othernames/") + c.file;
        KQ_NEED_GZIP_FIXTURE(fixture);
        const std::string path = CopyOf(fixture, folder);
        EXPECT_EQ(ProbeArchiveKind(path), c.kind);
        TAbZipKit kit;
        kit.SetTarAutoHandle(false);
        kit.SetFileName(path);
        ASSERT_NE(kit.CurrentArchive(), nullptr);
        ASSERT_EQ(kit.CurrentArchive()->Count(), 1);
        EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->StoredName(), c.name);
        if (c.kind == akGzippedTar) {
            kit.SetTarAutoHandle(true);
            TAbArchive& tar = *kit.CurrentArchive();
            ASSERT_EQ(tar.Count(), 2);
            EXPECT_GE(tar.ItemTable->Find("text.txt"), 0);
            EXPECT_GE(tar.ItemTable->Find("sub/n.txt"), 0);
            continue;
        }
        kit.CurrentArchive()->SetBaseDirectory(out);
        kit.CurrentArchive()->ExtractItemAt(0, "");
        EXPECT_EQ(ReadAll(Join(out, c.name)), ReadAll(GzipFixture(fixture + ".out")));
    }
    // Saved, the member of the empty name stores none, and gzip -d reads it.
    const std::string flagged = Join(folder, "empty-name.txt.gz");
    {
        auto archive = OpenGzipView(flagged);
        EXPECT_TRUE(MemberOf(*archive).NameFromFile());
        archive->Modified = true;
        archive->Save();
    }
    EXPECT_EQ(ReadAll(flagged)[3] & 8, 0);
    ExpectHostCheckPasses({flagged}, "gzip -d empty-name.txt.gz\n"
                                     "cmp empty-name.txt \"$FIXTURES/gzip-members/othernames/empty-name.txt.gz.out\"\n");
    KQ_NEED_GZIP_FIXTURE("othernames/text.z");
    EXPECT_EQ(ProbeArchiveKind(GzipFixture("othernames/text.z")), akUnknown);
}

// A GNU tar .tgz stores no name: the kit's gzip view lists one row named
// after the file, the tar view its files, and a save in either view keeps
// the member without a stored name.
TEST(GzipNames, AGnuTarTgzKeepsItsNamelessMember) {
    KQ_NEED_GZIP_FIXTURE("nameless/x.tgz");
    const std::string path = CopyOf("nameless/x.tgz");
    {
        TAbZipKit kit;
        kit.SetTarAutoHandle(false);
        kit.SetFileName(path);
        ASSERT_EQ(kit.CurrentArchive()->Count(), 1);
        EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->StoredName(), "x.tar");
        kit.CurrentArchive()->Modified = true;
        kit.Save();
        kit.SetTarAutoHandle(true);
        TAbArchive& tar = *kit.CurrentArchive();
        ASSERT_EQ(tar.Count(), 3);
        tar.DeleteItemAt(tar.ItemTable->Find("text.txt"));
        kit.Save();
    }
    EXPECT_EQ(ReadAll(path)[3] & 8, 0);  // no FNAME
    ExpectHostCheckPasses({path}, "gzip -t x.tgz\n"
                                  "test \"$(gzip -lN x.tgz | tail -1 | awk '{print $NF}')\" = x.tar\n"
                                  "tar -tzf x.tgz > listing\n"
                                  "test \"$(sort listing | tr '\\n' ' ')\" = 'noise.bin sub/n.txt '\n");
}

// --- empty tars --------------------------------------------------------------

// A tar of nothing, gzipped, is an empty tar: no entries, and a save leaves
// what GNU tar reads as empty.  Zeros that are no tar's size stay a gzip.
TEST(GzipEmptyTar, ATgzOfNothingOpensAsAnEmptyTar) {
    for (const char* name : {"empty-gnu.tgz", "empty-python.tgz"}) {
        SCOPED_TRACE(name);
        KQ_NEED_GZIP_FIXTURE(name);
        const std::string path = CopyOf(name);
        EXPECT_EQ(ProbeArchiveKind(path), akGzippedTar);
        {
            TAbZipKit kit;
            kit.SetTarAutoHandle(true);
            kit.SetFileName(path);
            EXPECT_EQ(kit.ArchiveKind(), akGzippedTar);
            EXPECT_EQ(kit.CurrentArchive()->Count(), 0);
            kit.CurrentArchive()->Modified = true;
            kit.Save();
        }
        const std::string gz = ChangeFileExt(path, ".gz");
        WriteAll(gz, ReadAll(path));
        EXPECT_EQ(ProbeArchiveKind(gz), akGzippedTar);
        ExpectHostCheckPasses({path}, std::string("gzip -t ") + name + "\n" +
                                          "test -z \"$(tar -tzf " + name + ")\"\n");
    }
    KQ_NEED_GZIP_FIXTURE("zeros.gz");
    const std::string zeros = CopyOf("zeros.gz");
    EXPECT_EQ(ProbeArchiveKind(zeros), akGzip);
    TAbZipKit kit;
    kit.SetTarAutoHandle(true);
    kit.SetFileName(zeros);
    ASSERT_EQ(kit.CurrentArchive()->Count(), 1);
    EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->UncompressedSize(), 1000);
}

// Deleting the last entry of a .tgz, as the ZIP Compress list does it (one
// save at once), leaves an empty tar in a gzip member, which opens again as
// an empty tar and which gzip and GNU tar read as one: the tar's last entry
// in the tar view, the member (the tar itself) in the gzip view, which then
// keeps its row, the member of an empty tar.
TEST(GzipEmptyTar, DeletingTheLastEntryOfATgzLeavesAnEmptyTar) {
    KQ_NEED_GZIP_FIXTURE("one.tgz");
    for (const bool tarView : {true, false}) {
        SCOPED_TRACE(tarView ? "tar view" : "gzip view");
        const std::string path = CopyOf("one.tgz");
        {
            TAbZipKit kit;
            kit.SetTarAutoHandle(tarView);
            kit.SetFileName(path);
            TAbArchive& archive = *kit.CurrentArchive();
            ASSERT_EQ(archive.Count(), 1);
            EXPECT_EQ(archive.ItemTable->ItemAt(0)->StoredName(), tarView ? "text.txt" : "one.tar");
            kit.ClearItemMarks();
            archive.ItemTable->ItemAt(0)->Marked = true;
            kit.DeleteMarkedItems();
            kit.Save();
            EXPECT_EQ(archive.Count(), tarView ? 0 : 1);
        }
        EXPECT_EQ(ProbeArchiveKind(path), akGzippedTar);
        for (const bool view : {true, false}) {
            TAbZipKit kit;
            kit.SetTarAutoHandle(view);
            kit.SetFileName(path);
            ASSERT_EQ(kit.CurrentArchive()->Count(), view ? 0 : 1);
            if (!view) {
                EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->StoredName(), "one.tar");
            }
        }
        ExpectHostCheckPasses({path}, "gzip -t one.tgz\n"
                                      "tar -tzf one.tgz > listing\n"
                                      "test ! -s listing\n");
    }
}

// A gzip file's one member cannot be deleted: the delete is refused with a
// message, before anything is written, and the row stays as the file does.
TEST(GzipEmptyTar, DeletingTheOnlyMemberOfAGzipFileIsRefused) {
    KQ_NEED_GZIP_FIXTURE("one.txt.gz");
    const std::string path = CopyOf("one.txt.gz");
    const std::string before = ReadAll(path);
    for (const bool autoSave : {true, false}) {
        SCOPED_TRACE(autoSave ? "saved at once" : "saved after");
        TAbZipKit kit;
        kit.SetTarAutoHandle(true);
        kit.SetFileName(path);
        kit.SetAutoSave(autoSave);
        ASSERT_EQ(kit.ArchiveKind(), akGzip);
        ASSERT_EQ(kit.CurrentArchive()->Count(), 1);
        kit.ClearItemMarks();
        kit.CurrentArchive()->ItemTable->ItemAt(0)->Marked = true;
        try {
            kit.DeleteMarkedItems();
            kit.Save();
            ADD_FAILURE() << "the delete was saved";
        } catch (const EAbException& e) {
            EXPECT_NE(std::string(e.what()).find("'one.txt.gz' is a gzip file, which holds one file and cannot be "
                                                 "left empty"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(kit.CurrentArchive()->Count(), 1);
        EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->PendingAction, iaNone);
        EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
    }
    ExpectHostCheckPasses({path}, "gzip -t one.txt.gz\n"
                                  "gzip -dc one.txt.gz | cmp - \"$FIXTURES/gzip-members/src/text.txt\"\n");
}

}  // namespace
