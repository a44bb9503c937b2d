// Damaged and hostile archives (made byte by byte on the host, see
// make_zip_fixtures.py) and the saves that once lost data: what the engine
// refuses, where it stops, and that what it writes stays readable by every
// peer.
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace kq;
using namespace ziptest;

namespace {

// Entries whose data is not what their central record says: the archive
// opens, the entry fails (extraction reports code 28 and leaves no file, a
// test raises) and never yields more than its declared size.
TEST(ZipDamagedEntries, FailWithoutWritingMoreThanDeclared) {
    struct Case {
        const char* fixture;
        const char* entry;
    } cases[] = {
        {"craft-inflate-longer.zip", "big.txt"},     // deflate output past the size
        {"craft-inflate-shorter.zip", "small.txt"},  // deflate output short of it
        {"craft-stored-sizes.zip", "first.txt"},     // stored sizes disagree
        {"craft-method-mismatch.zip", "m.txt"},      // local header names another method
        {"craft-offset-past-end.zip", "o.txt"},      // local header beyond the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        KQ_FIXTURE(zip, c.fixture);
        auto archive = OpenZip(zip);
        const int index = archive->ItemTable->Find(c.entry);
        ASSERT_GE(index, 0);
        TMemoryStream out;
        EXPECT_THROW(archive->ExtractItemToStream(index, out), EAbZipInvalid);
        EXPECT_LE(out.Size(), archive->ItemTable->ItemAt(index)->UncompressedSize());

        const std::string target = FreshDir("bad");
        archive->SetBaseDirectory(target);
        std::vector<int32_t> codes;
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType type, TAbErrorClass cls,
                                            int32_t code) {
            EXPECT_EQ(ptExtract, type);
            EXPECT_EQ(ecArchive, cls);
            codes.push_back(code);
        };
        archive->ExtractItemAt(index, "");
        EXPECT_EQ(std::vector<int32_t>{AbCode::NotZipFile}, codes);
        EXPECT_FALSE(FileExists(Join(target, c.entry)));

        archive->ClearItemMarks();
        archive->ItemTable->ItemAt(index)->Marked = true;
        EXPECT_THROW(archive->TestMarkedItems(), EAbZipException);
    }
}

// What extracting an entry gives: its bytes, or the refusal's text.
std::string ExtractOutcome(const std::string& zip, const char* entry) {
    auto archive = OpenZip(zip);
    const int index = archive->ItemTable->Find(entry);
    if (index < 0) return "missing";
    try {
        return "extracts: " + ExtractToString(*archive, index);
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// A local header that disagrees with its central record: the entry reads the
// same after a rename of another entry was saved as before, in this program
// (which reads the central size) and in Info-ZIP (which reads the local
// one), and the renamed entry reads back in both.
TEST(ZipDamagedEntries, ReadTheSameAfterASaveOfAnotherEntry) {
    const std::string text = "kept as it was, kept as it was, kept as it was";
    struct Case {
        const char* fixture;
        bool extracts;  // by the central record's size and method
    } cases[] = {
        {"craft-central-size-short.zip", false},  // the deflate data runs past the central size
        {"craft-central-size-long.zip", false},   // padding after the data: the local size differs
        {"craft-local-method-other.zip", false},  // stored, says the local header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        KQ_FIXTURE(fixture, c.fixture);
        const std::string zip = FixtureCopy(c.fixture);
        const std::string before = ExtractOutcome(zip, "a.txt");
        EXPECT_EQ(c.extracts, before == "extracts: " + text) << before;
        {
            auto archive = OpenZip(zip);
            archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("b.txt")), "c.txt");
            archive->Save();
        }
        EXPECT_EQ(before, ExtractOutcome(zip, "a.txt"));
        EXPECT_EQ("extracts: bee", ExtractOutcome(zip, "c.txt"));
        EXPECT_EQ("missing", ExtractOutcome(zip, "b.txt"));
        ExpectHostCheckPasses({zip}, std::string("saved=") + Quote(ExtractFileName(zip)) +
                                         "\nfixture=\"$FIXTURES/zip/" + c.fixture +
                                         "\"\n"
                                         "want=0; unzip -p \"$fixture\" a.txt > want.out 2>/dev/null || want=$?\n"
                                         "got=0; unzip -p \"$saved\" a.txt > got.out 2>/dev/null || got=$?\n"
                                         "test \"$want\" = \"$got\"\ncmp want.out got.out\n"
                                         "test \"$(unzip -p \"$saved\" c.txt)\" = bee\n");
    }
}

// The entry behind a damaged stored one is still whole.
TEST(ZipDamagedEntries, TheNextEntryStaysReadable) {
    KQ_FIXTURE(zip, "craft-stored-sizes.zip");
    auto archive = OpenZip(zip);
    EXPECT_EQ("next!", ExtractToString(*archive, archive->ItemTable->Find("next.txt")));
}

// Archives whose directory cannot be trusted as a whole are refused on load.
TEST(ZipRefusedArchives, OverlapsAndOffsetsOutsideTheFile) {
    struct Case {
        const char* fixture;
        const char* says;  // part of the message
    } cases[] = {
        {"craft-overlap-entries.zip", "overlap"},           // every record points at one entry
        {"craft-overlap-directory.zip", "overlap"},         // data reaches into the directory
        {"craft-directory-past-end.zip", "directory"},      // directory offset past the end
        {"craft-offset-2gib.zip", "outside"},               // entry offset 0x80000000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        KQ_FIXTURE(zip, c.fixture);
        try {
            OpenZip(zip);
            ADD_FAILURE() << "loaded";
        } catch (const EAbZipInvalid& e) {
            EXPECT_EQ(AbCode::NotZipFile, e.ErrorCode);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Zip64 archives, as Info-ZIP (-fz) and Python (past 65,535 entries) write
// them, and an entry whose size is a Zip64 marker: refused as invalid, with
// a message that names the reason.
TEST(ZipRefusedArchives, Zip64ArchivesAreNamedAsSuch) {
    for (const char* fixture : {"peer-infozip-zip64.zip", "peer-python-70000.zip", "craft-zip64-entry.zip"}) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE(zip, fixture);
        try {
            OpenZip(zip);
            ADD_FAILURE() << "loaded";
        } catch (const EAbZipInvalid& e) {
            EXPECT_EQ(AbCode::NotZipFile, e.ErrorCode);
            EXPECT_NE(std::string(e.what()).find("Zip64 archives are not supported"), std::string::npos) << e.what();
        }
    }
}

// An end record that places the directory on a disk the set does not have
// is an invalid archive, 0xFFFF (the number that stands for no volume yet)
// as much as any other; no volume is looked for.
TEST(ZipRefusedArchives, AStartDiskPastTheSetIsInvalid) {
    KQ_FIXTURE(fixture, "peer-python.zip");
    const std::string intact = ReadAll(fixture);
    const std::string zip = FixtureCopy("peer-python.zip");
    for (const uint16_t startDisk : {2, 5, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF}) {
        SCOPED_TRACE(startDisk);
        std::string bytes = intact;
        const size_t end = bytes.size() - AbZipEndCentralDirectorySize;
        ASSERT_EQ("PK\x05\x06", bytes.substr(end, 4));
        bytes[end + 4] = 1;  // the end record's own disk: the second of two
        bytes[end + 6] = static_cast<char>(startDisk & 0xFF);
        bytes[end + 7] = static_cast<char>(startDisk >> 8);
        WriteAll(zip, bytes);
        EXPECT_THROW(OpenZip(zip), EAbZipInvalid);
    }
}

// The end record counts entries in 16 bits.  A save of more is refused
// before anything is built, and the old archive stays as it was; 65,535
// entries (Python's archive of that many) save and pass the peers.
TEST(ZipSavedSizes, MoreEntriesThanTheEndRecordCountsAreRefusedBeforeWriting) {
    auto expectRefused = [](TAbZipArchive& archive) {
        try {
            archive.Save();
            ADD_FAILURE() << "saved";
        } catch (const EAbException& e) {
            EXPECT_NE(std::string(e.what()).find("65,535"), std::string::npos) << e.what();
        }
    };
    {
        // 70,000 new entries, whose count would wrap round to 4,464.
        auto memory = std::make_unique<TMemoryStream>();
        TMemoryStream* image = memory.get();
        TAbZipArchive archive(std::move(memory), "memory.zip", fmOpenReadWrite);
        FillHooks(archive);
        for (int i = 0; i < 70000; ++i) {
            auto item = std::make_unique<TAbZipItem>();
            item->SetStoredName("f" + std::to_string(i));
            item->PendingAction = iaAdd;
            archive.ItemTable->Add(std::move(item));
        }
        archive.Modified = true;
        expectRefused(archive);
        EXPECT_EQ(0, image->Size());
        // None of them is listed: the archive holds none.
        EXPECT_EQ(0, archive.Count());
    }
    KQ_FIXTURE(fixture, "peer-python-65535.zip");
    const std::string zip = FixtureCopy("peer-python-65535.zip");
    const std::string before = ReadAll(zip);
    const std::string folder = ExtractFileDir(zip);
    WriteAll(Join(folder, "one-more.txt"), "the 65,536th entry\n");
    {
        auto archive = OpenZip(zip);
        ASSERT_EQ(65535, archive->Count());
        archive->SetBaseDirectory(folder);
        archive->AddFilesMatching("one-more.txt", "", "", faAnyFile);
        ASSERT_EQ(65536, archive->Count());
        expectRefused(*archive);
        EXPECT_TRUE(before == ReadAll(zip)) << "the archive file changed";
        // The list is the file's again, without the refused add.
        EXPECT_EQ(65535, archive->Count());
        EXPECT_EQ(-1, archive->ItemTable->Find("one-more.txt"));
        // One entry fewer fits.
        archive->DeleteItemAt(archive->ItemTable->Find("f000000"));
        archive->AddFilesMatching("one-more.txt", "", "", faAnyFile);
        archive->Save();
    }
    auto archive = OpenZip(zip);
    EXPECT_EQ(65535, archive->Count());
    EXPECT_EQ("the 65,536th entry\n", ExtractToString(*archive, archive->ItemTable->Find("one-more.txt")));
    ExpectPeersAccept(zip);
}

// Kept entries with flag bit 3 keep their data descriptor: Info-ZIP's stored
// entries written to a pipe, and an empty file of an encrypted archive.
TEST(ZipSavedDescriptors, KeptEntriesWithBitThreeStayAcceptedByEveryPeer) {
    {
        KQ_FIXTURE(streamed, "peer-infozip-streamed-stored.zip");
        const std::string zip = FixtureCopy("peer-infozip-streamed-stored.zip");
        {
            auto archive = OpenZip(zip);
            ASSERT_TRUE(archive->ZipItem(archive->ItemTable->Find("a.txt")).GeneralPurposeBitFlag() & 0x0008);
            archive->DeleteItemAt(archive->ItemTable->Find("b.bin"));
            archive->Save();
        }
        auto archive = OpenZip(zip);
        EXPECT_EQ(ReadAll(FixtureFile("src/a.txt")), ExtractToString(*archive, archive->ItemTable->Find("a.txt")));
        TestAll(*archive);
        ExpectPeersAccept(zip);
    }
    const std::string dir = FreshDir("enc");
    WriteAll(Join(dir, "empty.dat"), "");
    WriteAll(Join(dir, "t.txt"), TextBytes(3000));
    const std::string zip = Join(dir, "enc.zip");
    for (const char* file : {"empty.dat", "t.txt"}) {
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        archive->Password = "pw";
        archive->CompressionMethodToUse = smStored;
        archive->AddFilesMatching(file, "", "", faAnyFile);
        archive->Save();
    }
    auto archive = OpenZip(zip);
    archive->Password = "pw";
    TestAll(*archive);
    ExpectPeersAccept(zip, "pw");
}

// An entry too large for a kept copy is refused before anything is written.
TEST(ZipSavedSizes, AnArchivePastTwoGibibytesIsRefusedBeforeWriting) {
    auto memory = std::make_unique<TMemoryStream>();
    TMemoryStream* image = memory.get();
    TAbZipArchive archive(std::move(memory), "memory.zip", fmOpenReadWrite);
    FillHooks(archive);
    auto item = std::make_unique<TAbZipItem>();
    item->SetStoredName("huge.bin");
    item->SetCompressedSize(static_cast<int32_t>(0x80000000u));
    item->SetUncompressedSize(static_cast<int32_t>(0x80000000u));
    item->PendingAction = iaNone;
    archive.ItemTable->Add(std::move(item));
    archive.Modified = true;
    EXPECT_THROW(archive.Save(), EAbException);
    EXPECT_EQ(0, image->Size());
}

TEST(ZipSavedSizes, AStreamAddWithoutASourceStreamCannotBeInserted) {
    TAbZipArchive archive(std::make_unique<TMemoryStream>(), "memory.zip", fmOpenReadWrite);
    FillHooks(archive);
    auto item = std::make_unique<TAbZipItem>();
    item->SetStoredName("s.txt");
    item->PendingAction = iaStreamAdd;
    archive.ItemTable->Add(std::move(item));
    TMemoryStream out;
    EXPECT_THROW(archive.InsertItemAt(0, out), EAbZipNoInsertion);
}

// A relative base folder is taken from the current folder once: adding from
// it (which enters the base folder) finds the files.
TEST(ZipBaseFolder, ARelativeBaseFolderAddsItsFiles) {
    const std::string dir = FreshDir("relbase");
    CreateDir(Join(dir, "rel"));
    WriteAll(Join(Join(dir, "rel"), "f.txt"), "relative");
    const std::string saved = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir));
    const std::string zip = Join(dir, "r.zip");
    {
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory("rel");
        EXPECT_EQ(Join(ExpandFileName(dir), "rel"), archive->BaseDirectory());
        archive->AddFilesMatching("f.txt", "", "", faAnyFile);
        archive->Save();
    }
    SetCurrentDir(saved);
    auto archive = OpenZip(zip);
    ASSERT_EQ(1, archive->Count());
    EXPECT_EQ("relative", ExtractToString(*archive, 0));
}

// One archive open twice (both ZIP pages): a save through one replaces the
// file under the other, which reads on and then opens the new archive.  A
// save that fails while writing leaves no temporary file behind.
TEST(ZipReplacedFile, ASaveWorksWhileTheFileIsOpenElsewhere) {
    const std::string dir = FreshDir("shared");
    WriteAll(Join(dir, "one.txt"), TextBytes(2000));
    WriteAll(Join(dir, "two.txt"), TextBytes(3000));
    const std::string zip = Join(dir, "s.zip");
    {
        auto first = OpenZip(zip);
        first->SetBaseDirectory(dir);
        first->AddFilesMatching("one.txt", "", "", faAnyFile);
        first->Save();
    }
#if !defined(_WIN32)
    chmod(zip.c_str(), 0640);
#endif
    auto viewer = OpenZip(zip);
    auto editor = OpenZip(zip);
    editor->SetBaseDirectory(dir);
    editor->AddFilesMatching("two.txt", "", "", faAnyFile);
    EXPECT_NO_THROW(editor->Save());
    std::vector<std::string> temporaries;
    CollectMatchingFiles(Join(dir, "~kq*"), faReadOnly | faHidden | faSysFile | faArchive, temporaries, false);
    EXPECT_TRUE(temporaries.empty());  // the new archive took the old one's place
    EXPECT_EQ(TextBytes(2000), ExtractToString(*viewer, 0));
    viewer = OpenZip(zip);
    EXPECT_EQ(2, viewer->Count());
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(0, stat(zip.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
#endif

    WriteAll(Join(dir, "three.txt"), TextBytes(4000));
    editor->AddFilesMatching("three.txt", "", "", faAnyFile);
    editor->OnArchiveSaveProgress = [](TAbArchive*, uint8_t, bool& abort) { abort = true; };
    EXPECT_THROW(editor->Save(), EAbException);
    std::vector<std::string> left;
    CollectMatchingFiles(Join(dir, "*.*"), faReadOnly | faHidden | faSysFile | faArchive, left, false);
    EXPECT_EQ(4u, left.size());  // the three sources and the archive
}

// The save writes each new entry's local header before its data and
// completes it afterwards; a hook that changes the entry's extra field (and
// so the header's length) still gets headers that match the directory, kept
// and new entries around it intact.
TEST(ZipSavedHeaders, AHookThatChangesTheHeaderLengthStillWritesAValidArchive) {
    const std::string dir = FreshDir("hook");
    WriteAll(Join(dir, "kept.txt"), TextBytes(5000));
    WriteAll(Join(dir, "grown.txt"), TextBytes(70000));
    WriteAll(Join(dir, "after.bin"), NoiseBytes(3000));
    const std::string zip = Join(dir, "h.zip");
    {
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("kept.txt", "", "", faAnyFile);
        archive->Save();
        const std::string extra("\x51\x4B\x04\x00" "abcd", 8);  // an unknown block of 4 bytes
        archive->InsertHook = [extra](TAbZipArchive& sender, TAbZipItem& item, TStream& out) {
            ZipItemFromFile(sender, item, out);
            if (item.StoredName() == "grown.txt") item.SetExtraField(extra);
        };
        archive->AddFilesMatching("grown.txt;after.bin", "", "", faAnyFile);
        archive->Save();
    }
    ExpectPeersAccept(zip);
    auto archive = OpenZip(zip);
    ASSERT_EQ(3, archive->Count());
    TestAll(*archive);
    EXPECT_EQ(TextBytes(5000), ExtractToString(*archive, archive->ItemTable->Find("kept.txt")));
    EXPECT_EQ(TextBytes(70000), ExtractToString(*archive, archive->ItemTable->Find("grown.txt")));
    EXPECT_EQ(NoiseBytes(3000), ExtractToString(*archive, archive->ItemTable->Find("after.bin")));
}

// An end record with more than 64 KB after it is still found (the search of
// the tail comes first, the rest is the fallback).
TEST(ZipEndRecord, FoundBehindMoreThanTheLongestComment) {
    const std::string dir = FreshDir("tail");
    WriteAll(Join(dir, "x.txt"), "x");
    const std::string zip = Join(dir, "x.zip");
    {
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("x.txt", "", "", faAnyFile);
        archive->Save();
    }
    const std::string sound = ReadAll(zip);
    WriteAll(zip, sound + std::string(100000, 'j'));
    TFileStream file(zip, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(static_cast<int32_t>(sound.size()) - AbZipEndCentralDirectorySize, FindEndOfCentralDirectory(file));
    EXPECT_EQ(1, IsZipStream(file));
    EXPECT_EQ(1, IsZipStream(file));
}

// What testing an entry gives: "sound", or the refusal's text.
std::string TestOutcome(const std::string& zip, const char* entry) {
    auto archive = OpenZip(zip);
    const int index = archive->ItemTable->Find(entry);
    if (index < 0) return "missing";
    try {
        archive->TestItem(index);
        return "sound";
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// A local header that differs from its central record in what Info-ZIP,
// 7-Zip and Python read past (the level bits, the UTF-8 mark, the extra
// field, the version, the time) tests sound and extracts; one that differs
// in what a reader takes from it is damage to the test and the extraction
// alike.
TEST(ZipLocalHeaders, TestAndExtractionJudgeAnEntryByOneRule) {
    const std::string text = [] {
        std::string line = "the same text in every entry, the same text in every entry\n", all;
        for (int i = 0; i < 3; ++i) all += line;
        return all;
    }();
    KQ_FIXTURE(tolerated, "craft-local-tolerated.zip");
    for (const char* name : {"level.txt", "utf8.txt", "extra.txt", "version.txt", "time.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("sound", TestOutcome(tolerated, name));
        EXPECT_EQ("extracts: " + text, ExtractOutcome(tolerated, name));
    }
    KQ_FIXTURE(damaged, "craft-local-damaged.zip");
    const std::string refused = "refused: " + AbErrorMessage(AbCode::InvalidLocalHeader);
    for (const char* name : {"descriptor.txt", "name.txt", "crc.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refused, TestOutcome(damaged, name));
        EXPECT_EQ(refused, ExtractOutcome(damaged, name));
    }
    EXPECT_EQ("sound", TestOutcome(damaged, "sound.txt"));
    EXPECT_EQ("extracts: " + text, ExtractOutcome(damaged, "sound.txt"));
    ExpectHostCheckPasses({tolerated, damaged}, "7z t craft-local-tolerated.zip\n"
                                                "! 7z t craft-local-damaged.zip\n"
                                                "status=0; unzip -tqq craft-local-tolerated.zip || status=$?\n"
                                                "test $status -le 1\n");
}

// Entries that need what this program lacks say what it is.
TEST(ZipRefusedEntries, NameTheAesEncryptionOrTheZip64TheyNeed) {
    const struct Case {
        const char* fixture;
        const char* entry;
        const char* says;
        int32_t code;
    } cases[] = {
        {"peer-sevenzip-aes.zip", "a.txt", "Cannot extract file - AES encryption is not supported",
         AbCode::UnsupportedMethod},
        {"craft-zip64-versioned.zip", "z.txt", "Cannot extract file - Zip64 entries are not supported",
         AbCode::NewerVersionRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        KQ_FIXTURE(zip, c.fixture);
        EXPECT_EQ(std::string("refused: ") + c.says, TestOutcome(zip, c.entry));
        auto archive = OpenZip(zip);
        const std::string target = FreshDir("refused");
        archive->SetBaseDirectory(target);
        archive->Password = "pw";
        std::vector<std::pair<int32_t, std::string>> failures;
        archive->OnProcessItemFailure = [&](TAbArchive* sender, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                            int32_t code) { failures.emplace_back(code, sender->LastFailureWords); };
        archive->ExtractItemAt(archive->ItemTable->Find(c.entry), "");
        EXPECT_EQ(failures, (std::vector<std::pair<int32_t, std::string>>{{c.code, c.says}}));
        EXPECT_FALSE(FileExists(Join(target, c.entry)));
    }
}

// Archives that only look like Zip64: entries that need version 4.5 but
// hold no Zip64 field (an empty stored one among them), and names that hold
// the Zip64 signatures, the last one where a Zip64 locator would stand.
// They open, list, test and extract, as Info-ZIP and 7-Zip read them.
TEST(ZipRefusedArchives, OnlyZip64RecordsAndMarkersMakeAZip64Archive) {
    const struct Case {
        const char* fixture;
        std::vector<std::pair<std::string, std::string>> entries;  // name, data
    } cases[] = {
        {"craft-version45.zip", {{"empty.txt", ""}, {"note.txt", "needs 4.5, holds no Zip64\n"}}},
        {"craft-zip64-magic-names.zip",
         {{"a PK\x06\x06" " b.txt", "data of 0\n"},
          {"c PK\x06\x07" " d.txt", "data of 1\n"},
          {"PK\x06\x06" + std::string(52, 'x') + "PK\x06\x07" "abcdefghijklmnop", "data of 2\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        KQ_FIXTURE(zip, c.fixture);
        auto archive = OpenZip(zip);
        ASSERT_EQ(archive->Count(), static_cast<int>(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto& [name, data] = c.entries[i];
            SCOPED_TRACE(name);
            EXPECT_EQ(archive->ItemTable->ItemAt(static_cast<int>(i))->StoredName(), name);
            EXPECT_EQ("sound", TestOutcome(zip, name.c_str()));
            EXPECT_EQ("extracts: " + data, ExtractOutcome(zip, name.c_str()));
        }
        ExpectHostCheckPasses({zip}, std::string("unzip -tqq ") + c.fixture + "\n7z t " + c.fixture + "\n");
    }
}

// A stored folder entry whose central record gives a size of 1024 bytes
// and its local header none: a folder holds no data, so neither its test
// nor its extraction reads any; the test passes (as Info-ZIP's and
// Python's do) and the extraction makes the folder (as Info-ZIP, 7-Zip and
// Python do).
TEST(ZipDosFolders, AFolderEntrysSizesAreReadByNeitherTestNorExtraction) {
    KQ_FIXTURE(zip, "craft-folder-sizes.zip");
    EXPECT_EQ("sound", TestOutcome(zip, "c/"));
    EXPECT_EQ("sound", TestOutcome(zip, "c/f.txt"));
    auto archive = OpenZip(zip);
    const std::string target = FreshDir("foldersizes");
    archive->SetBaseDirectory(target);
    archive->ExtractOptions = eoCreateDirs | eoRestorePath;
    int failures = 0;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) {
        ++failures;
    };
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(IsExistingDirectory(Join(target, "c")));
    EXPECT_EQ(ReadAll(Join(Join(target, "c"), "f.txt")), "in the folder\n");
    ExpectHostCheckPasses({zip}, "unzip -tqq craft-folder-sizes.zip\n");
}

// Folders as MS-DOS archivers wrote them (the folder attribute, no '/'):
// listed with the '/' of every folder entry, extracted as folders with the
// files inside them, and kept as they were by a save.
TEST(ZipDosFolders, AnEmptyEntryWithTheFolderAttributeIsAFolder) {
    KQ_FIXTURE(fixture, "craft-dos-folders.zip");
    const std::string zip = FixtureCopy("craft-dos-folders.zip");
    {
        auto archive = OpenZip(zip);
        std::vector<std::string> names;
        for (int i = 0; i < archive->Count(); ++i) names.push_back(archive->ItemTable->ItemAt(i)->StoredName());
        EXPECT_EQ(names, (std::vector<std::string>{"DIR/", "DIR/FILE.TXT", "EMPTY/", "NOTHING.TXT"}));
        EXPECT_GE(archive->ItemTable->Find("DIR/"), 0);
        TestAll(*archive);
        const std::string target = FreshDir("dosdirs");
        archive->SetBaseDirectory(target);
        archive->ExtractOptions = eoCreateDirs | eoRestorePath;
        int failures = 0;
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                            int32_t) { ++failures; };
        for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
        EXPECT_EQ(0, failures);
        EXPECT_TRUE(DirectoryExists(Join(target, "DIR")));
        EXPECT_TRUE(DirectoryExists(Join(target, "EMPTY")));
        EXPECT_EQ("in the folder\r\n", ReadAll(Join(target, "DIR/FILE.TXT")));
        EXPECT_TRUE(FileExists(Join(target, "NOTHING.TXT")));
        // A save for another entry writes the folders' headers as they were.
        archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("NOTHING.TXT")), "ZERO.TXT");
        archive->Save();
    }
    EXPECT_EQ("DIR/", OpenZip(zip)->ItemTable->ItemAt(0)->StoredName());
    ExpectHostCheckPasses({zip}, "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                 "assert z.testzip() is None; assert z.namelist()[0] == \"DIR\", z.namelist()' "
                                 "craft-dos-folders.zip\n"
                                 "7z x -oout craft-dos-folders.zip > /dev/null\n"
                                 "test -d out/DIR && test -d out/EMPTY && test -f out/DIR/FILE.TXT\n");
}

}  // namespace
