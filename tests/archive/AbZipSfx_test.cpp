// Self-extracting archives: a stub joined in front of a finished archive,
// checked by the peers and read back by the engine.
#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"

using namespace kq;
using namespace ziptest;

namespace {

struct JoinFolder {
    std::string dir = FreshDir("sfx");
    std::string zip = Join(dir, "in.zip");
    std::string exe = Join(dir, "out.exe");
    JoinFolder() {
        WriteAll(Join(dir, "a.txt"), TextBytes(30000));
        WriteAll(Join(dir, "b.bin"), NoiseBytes(5000));
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("a.txt;b.bin", "", "", faAnyFile);
        archive->SetZipfileComment("made for the join");
        archive->Save();
    }
    void JoinWith(const std::string& stubBytes) const {
        const std::string stub = Join(dir, "stub.bin");
        WriteAll(stub, stubBytes);
        TFileStream stubStream(stub, fmOpenRead);
        TFileStream zipStream(zip, fmOpenRead);
        TFileStream out(exe, fmCreate);
        JoinSelfExtractingStub(stubStream, zipStream, out);
    }
};

}  // namespace

TEST(ZipSelfExtracting, JoinedArchivesPassThePeersAndKeepTheirStubOnSave) {
    const std::string mzStub = "MZ" + NoiseBytes(3000, 5);
    const std::string elfStub = std::string("\x7f" "ELF", 4) + NoiseBytes(1000, 6);
    for (const std::string& stub : {mzStub, elfStub}) {
        JoinFolder f;
        f.JoinWith(stub);
        const std::string joined = ReadAll(f.exe);
        const std::string zip = ReadAll(f.zip);
        EXPECT_EQ(stub, joined.substr(0, stub.size()));
        EXPECT_EQ(stub.size() + zip.size(), joined.size());
#if !defined(_WIN32)
        std::string log;
        EXPECT_EQ(0, Shell("unzip -t " + Quote(f.exe), &log)) << log;
        EXPECT_EQ(std::string::npos, log.find("extra bytes")) << log;
        ExpectPeersAccept(f.exe);
#endif
        auto archive = OpenZip(f.exe);
        ASSERT_EQ(2, archive->Count());
        EXPECT_EQ(TextBytes(30000), ExtractToString(*archive, archive->ItemTable->Find("a.txt")));
        EXPECT_EQ("made for the join", archive->ZipfileComment());
        if (stub[0] != 'M') continue;
        // An "MZ" stub stays in front through a save, and a save that would
        // make volumes of it is refused with the file untouched.
        EXPECT_TRUE(archive->HasStub);
        EXPECT_EQ(static_cast<int32_t>(stub.size()), archive->StubLength);
        archive->ItemTable->ItemAt(archive->ItemTable->Find("b.bin"))->PendingAction = iaDelete;
        archive->Save();
        EXPECT_EQ(stub, ReadAll(f.exe).substr(0, stub.size()));
        archive->SetSpanningThreshold(8192);
        WriteAll(Join(f.dir, "c.bin"), NoiseBytes(30000, 8));
        archive->SetBaseDirectory(f.dir);
        archive->AddFilesMatching("c.bin", "", "", faAnyFile);
        const std::string before = ReadAll(f.exe);
        try {
            archive->Save();
            ADD_FAILURE() << "a self-extracting archive was split";
        } catch (const EAbException& e) {
            EXPECT_EQ(16, e.ErrorCode) << e.what();
        }
        EXPECT_EQ(before, ReadAll(f.exe));
#if !defined(_WIN32)
        EXPECT_EQ(0, Shell("unzip -tq " + Quote(f.exe), &log)) << log;
#endif
    }
}

TEST(ZipSelfExtracting, BadStubsAndArchivesAreRefused) {
    JoinFolder f;
    try {
        f.JoinWith("PK\x03\x04 not a program");
        ADD_FAILURE() << "a stub starting with PK was taken";
    } catch (const EAbZipInvalidStub& e) {
        EXPECT_STREQ("Stub must be an executable", e.what());
    }
    EXPECT_THROW(f.JoinWith("M"), EAbZipInvalidStub);

    struct Case {
        const char* label;
        std::string zip;
    };
    const std::string good = ReadAll(f.zip);
    const std::string endOnly = good.substr(good.rfind("PK\x05\x06"));
    const Case cases[] = {
        {"not a ZIP", "XX" + good},
        {"no end record", good.substr(0, 100)},
        {"no entries", endOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteAll(f.zip, c.zip);
        EXPECT_THROW(f.JoinWith("MZ stub"), EAbZipInvalid);
    }

    // A volume set, by its first volume (the set's marker, no end record) or
    // by its last (an end record of a later disk), is refused by name.
    std::string last = good;
    last.replace(good.rfind("PK\x05\x06") + 4, 4, std::string("\x02\x00\x02\x00", 4));
    for (const std::string& volume : {"PK\x07\x08" + good.substr(4, 200), last}) {
        SCOPED_TRACE(volume.substr(0, 4) == "PK\x07\x08" ? "first volume" : "last volume");
        WriteAll(f.zip, volume);
        try {
            f.JoinWith("MZ stub");
            ADD_FAILURE() << "a volume was joined";
        } catch (const EAbZipException& e) {
            EXPECT_EQ(16, e.ErrorCode) << e.what();
        }
    }
}

// The join of files replaces what stands at the exe's name only once it is
// complete: a join that fails leaves the user's x.exe; a file of the user's
// named x.exe.part is never touched; a link at x.exe is replaced, and the
// file it names stays.  Nothing of ours is left.
TEST(ZipSelfExtracting, TheJoinOfFilesReplacesTheUsersFileOnlyWhenComplete) {
    JoinFolder f;
    const std::string stub = Join(f.dir, "stub.exe");
    const std::string badStub = Join(f.dir, "bad.exe");
    WriteAll(stub, "MZ" + NoiseBytes(2000, 9));
    WriteAll(badStub, "not a program");
    const std::string usersOwn = "the user's own file, not to be lost\n";
    WriteAll(f.exe, usersOwn);
    WriteAll(f.exe + ".part", usersOwn + "part");
    EXPECT_THROW(JoinSelfExtractingFile(badStub, f.zip, f.exe), EAbZipInvalidStub);
    EXPECT_EQ(ReadAll(f.exe), usersOwn);

    // What the join makes where nothing stood.
    const std::string fresh = Join(f.dir, "fresh.exe");
    JoinSelfExtractingFile(stub, f.zip, fresh);
    const std::string joined = ReadAll(fresh);
    ASSERT_EQ(joined.size(), ReadAll(stub).size() + ReadAll(f.zip).size());
    JoinSelfExtractingFile(stub, f.zip, f.exe);
    EXPECT_EQ(ReadAll(f.exe), joined);
    EXPECT_EQ(ReadAll(f.exe + ".part"), usersOwn + "part");
    auto archive = OpenZip(f.exe);
    EXPECT_EQ(2, archive->Count());
    archive.reset();
#if !defined(_WIN32)
    std::string log;
    EXPECT_EQ(0, Shell("unzip -tq " + Quote(f.exe), &log)) << log;
    const std::string elsewhere = Join(FreshDir("linked"), "users.bin");
    WriteAll(elsewhere, usersOwn);
    RemoveFile(f.exe);
    ASSERT_EQ(0, Shell("ln -s " + Quote(elsewhere) + " " + Quote(f.exe)));
    JoinSelfExtractingFile(stub, f.zip, f.exe);
    EXPECT_EQ(FileKindOf(f.exe), TFileKind::fkFile);
    EXPECT_EQ(ReadAll(f.exe), joined);
    EXPECT_EQ(ReadAll(elsewhere), usersOwn);
#endif
    // The archive may be the exe itself.
    WriteAll(f.exe, ReadAll(f.zip));
    JoinSelfExtractingFile(stub, f.exe, f.exe);
    EXPECT_EQ(ReadAll(f.exe), joined);
    int ours = 0;
    TSearchRec rec;
    for (int rc = FindFirst(Join(f.dir, "~kq*"), faAnyFile, rec); rc == 0; rc = FindNext(rec)) ++ours;
    FindClose(rec);
    EXPECT_EQ(ours, 0);
}
