// ZIP archives written and rewritten by the engine, checked by the peers
// (Python's zipfile, Info-ZIP unzip, 7-Zip) and by loading them again.
#include <csignal>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;

namespace {

// One input file: its name on disk and in the archive, and its exact bytes.
struct SourceFile {
    const char* name;
    std::string bytes;
};

// The three files cover well-compressible text (60000 bytes), noise that deflates poorly (20000
// bytes) and an empty file. The vector is static, so every test sees identical bytes.
const std::vector<SourceFile>& SampleFiles() {
    static const std::vector<SourceFile> files = {
        {"a.txt", TextBytes(60000)}, {"b.bin", NoiseBytes(20000)}, {"e.dat", std::string()}};
    return files;
}

// A folder holding the sample files and the path of an archive beside them.
struct Workspace {
    // dir is declared before zip because zip's initializer reads it.
    std::string dir = FreshDir("ws");
    std::string zip = Join(dir, "out.zip");
    Workspace() {
        for (const SourceFile& f : SampleFiles()) WriteAll(Join(dir, f.name), f.bytes);
    }
};

// Creates the archive of the sample files with the given settings.
std::unique_ptr<TAbZipArchive> CreateSampleArchive(const Workspace& ws, TAbZipSupportedMethod method,
                                                   TAbZipDeflationOption option, const std::string& password) {
    auto archive = OpenZip(ws.zip);
    archive->SetBaseDirectory(ws.dir);
    archive->CompressionMethodToUse = method;
    archive->DeflationOption = option;
    archive->Password = password;
    // The mask lists names separated by ';'. Names are stored relative to the base directory set
    // above.
    archive->AddFilesMatching("a.txt;b.bin;e.dat", "", "", faAnyFile);
    archive->Save();
    return archive;
}

void ExpectSampleContent(TAbZipArchive& archive) {
    // The count must match exactly before each entry is looked up by name and its extracted bytes
    // compared.
    ASSERT_EQ(static_cast<int>(SampleFiles().size()), archive.Count());
    for (const SourceFile& f : SampleFiles()) {
        const int index = archive.ItemTable->Find(f.name);
        ASSERT_GE(index, 0) << f.name;
        EXPECT_EQ(f.bytes, ExtractToString(archive, index)) << f.name;
    }
}

struct RoundTripCase {
    const char* label;
    TAbZipSupportedMethod method;
    TAbZipDeflationOption option;
    const char* password;
    const char* comment;
};

class ZipRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ZipRoundTrip, PeersAcceptAndTheEngineReadsItBack) {
    const RoundTripCase& c = GetParam();
    Workspace ws;
    {
        // The inner scope destroys the archive, closing the file before the peers read it.
        auto archive = CreateSampleArchive(ws, c.method, c.option, c.password);
        // The comment is set after the first save, so a second Save is needed to write it.
        if (*c.comment) {
            archive->SetZipfileComment(c.comment);
            archive->Save();
        }
    }
    // An empty password means the peers test without one.
    ExpectPeersAccept(ws.zip, c.password);
    auto archive = OpenZip(ws.zip);
    archive->Password = c.password;
    // With no comment set, the loaded comment must be empty.
    EXPECT_EQ(c.comment, archive->ZipfileComment());
    ExpectSampleContent(*archive);
    TestAll(*archive);
}

// Each case is named by its label. doInvalid is the case the label calls StoredBlocks.
INSTANTIATE_TEST_SUITE_P(
    Settings, ZipRoundTrip,
    ::testing::Values(RoundTripCase{"Stored", smStored, doNormal, "", ""},
                      RoundTripCase{"Normal", smDeflated, doNormal, "", ""},
                      RoundTripCase{"Maximum", smDeflated, doMaximum, "", ""},
                      RoundTripCase{"Fast", smDeflated, doFast, "", ""},
                      RoundTripCase{"SuperFast", smDeflated, doSuperFast, "", ""},
                      RoundTripCase{"StoredBlocks", smDeflated, doInvalid, "", ""},
                      RoundTripCase{"Best", smBestMethod, doNormal, "", ""},
                      RoundTripCase{"EncryptedStored", smStored, doNormal, "secret", ""},
                      RoundTripCase{"EncryptedDeflated", smBestMethod, doMaximum, "secret", ""},
                      RoundTripCase{"Comment", smBestMethod, doNormal, "", "the archive's own comment"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.label); });

// The compressed bytes of an entry as they stand in the archive file.
std::string RawEntryData(const std::string& zip, const TAbZipItem& item) {
    // Opened with fmShareDenyNone, so it can read while an archive object still holds the file.
    // Reading the local header moves the position past its name and extra field, to the first data
    // byte.
    TFileStream file(zip, fmOpenRead | fmShareDenyNone);
    file.SetPosition(item.RelativeOffset());
    TAbZipLocalFileHeader header;
    header.ReadRecord(file);
    std::string data(static_cast<size_t>(item.CompressedSize()), '\0');
    // The guard skips the read for an empty entry, where &data[0] would have no buffer behind it.
    if (!data.empty()) file.ReadBuffer(&data[0], item.CompressedSize());
    return data;
}

// One save deflates its entries with the buffers kept from the entry before;
// each entry's data must be what a save of that file alone writes, whatever
// came before it (a large entry, an incompressible one stored after all).
TEST(ZipArchiveSave, EntriesOfOneSaveAreDeflatedAsIfEachWereSavedAlone) {
    const std::string dir = FreshDir("many");
    const std::vector<SourceFile> files = {
        {"big.txt", TextBytes(400000)}, {"small.txt", TextBytes(2300)}, {"noise.bin", NoiseBytes(30000)},
        {"tiny.txt", TextBytes(100)},  {"mixed.dat", TextBytes(70000) + NoiseBytes(5000, 7) + TextBytes(9000)},
        {"last.txt", TextBytes(1000)}};
    for (const SourceFile& f : files) WriteAll(Join(dir, f.name), f.bytes);
    // The check is repeated for three deflation levels. SCOPED_TRACE marks which level a failure
    // came from.
    for (TAbZipDeflationOption option : {doNormal, doMaximum, doSuperFast}) {
        SCOPED_TRACE(static_cast<int>(option));
        auto save = [&](const std::string& zip, const std::string& mask) {
            auto archive = OpenZip(zip);
            archive->SetBaseDirectory(dir);
            archive->DeflationOption = option;
            archive->AddFilesMatching(mask, "", "", faAnyFile);
            archive->Save();
        };
        const std::string all = Join(FreshDir("all"), "all.zip");
        // All six files go into one save. The large file comes first and the noise in the middle,
        // so leftover buffer state would show in the entries that follow.
        save(all, "big.txt;small.txt;noise.bin;tiny.txt;mixed.dat;last.txt");
        ExpectPeersAccept(all);
        auto archive = OpenZip(all);
        ASSERT_EQ(static_cast<int>(files.size()), archive->Count());
        TestAll(*archive);
        for (const SourceFile& f : files) {
            const std::string alone = Join(FreshDir("one"), "one.zip");
            save(alone, f.name);
            auto single = OpenZip(alone);
            const int index = archive->ItemTable->Find(f.name);
            ASSERT_GE(index, 0) << f.name;
            EXPECT_EQ(f.bytes, ExtractToString(*archive, index)) << f.name;
            // The raw compressed bytes must equal those of a one-file save, not just decompress to
            // the same data.
            EXPECT_EQ(RawEntryData(alone, single->ZipItem(0)), RawEntryData(all, archive->ZipItem(index))) << f.name;
        }
    }
}

TEST(ZipArchiveChanges, DeleteMoveReplaceAndAddKeepTheOtherEntriesByteForByte) {
    Workspace ws;
    CreateSampleArchive(ws, smBestMethod, doNormal, "");
    auto archive = OpenZip(ws.zip);
    archive->SetBaseDirectory(ws.dir);
    // The reference and raw bytes are taken before any edit, while the item table still holds the
    // loaded entries.
    const TAbZipItem& kept = archive->ZipItem(archive->ItemTable->Find("a.txt"));
    const std::string keptData = RawEntryData(ws.zip, kept);
    const uint32_t keptCrc = kept.Crc32();

    archive->DeleteItemAt(archive->ItemTable->Find("b.bin"));
    archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("a.txt")), "moved/a.txt");
    // e.dat is rewritten on disk before ReplaceItemAt, so the replacement reads the new content.
    WriteAll(Join(ws.dir, "e.dat"), "now with content");
    archive->ReplaceItemAt(archive->ItemTable->Find("e.dat"));
    WriteAll(Join(ws.dir, "new.txt"), TextBytes(3000));
    archive->AddFilesMatching("new.txt", "", "", faAnyFile);
    archive->Save();
    archive.reset();

    ExpectPeersAccept(ws.zip);
    archive = OpenZip(ws.zip);
    // 3 = the moved a.txt, the replaced e.dat and the added new.txt, with b.bin deleted.
    ASSERT_EQ(3, archive->Count());
    const int moved = archive->ItemTable->Find("moved/a.txt");
    ASSERT_GE(moved, 0);
    EXPECT_EQ(keptCrc, archive->ZipItem(moved).Crc32());
    // Identical raw bytes show the moved entry was copied over, not decompressed and compressed
    // again.
    EXPECT_EQ(keptData, RawEntryData(ws.zip, archive->ZipItem(moved)));
    EXPECT_EQ("now with content", ExtractToString(*archive, archive->ItemTable->Find("e.dat")));
    EXPECT_EQ(TextBytes(3000), ExtractToString(*archive, archive->ItemTable->Find("new.txt")));
    EXPECT_LT(archive->ItemTable->Find("b.bin"), 0);
    TestAll(*archive);
}

// Kept entries are read from the old archive in large pieces: many small
// entries, and stored ones longer than a piece, between the edited entries.
TEST(ZipArchiveChanges, AnEditKeepsEveryOtherEntryWholeAcrossManyEntries) {
    const std::string dir = FreshDir("many");
    const std::string zip = Join(dir, "many.zip");
    struct NamedBytes {
        std::string name, bytes;
    };
    std::vector<NamedBytes> files;
    // 1200 files in folders d0 to d11, with sizes cycling from 40 to 339 bytes.
    for (int i = 0; i < 1200; ++i)
        files.push_back({"d" + std::to_string(i / 100) + "/f" + std::to_string(100000 + i) + ".txt",
                         TextBytes(40 + static_cast<size_t>(i % 300))});
    // The two noise files sit in the middle of the list, between the deleted entry at 3 and the
    // renamed one at 900.
    files.insert(files.begin() + 600, {"big/noise1.bin", NoiseBytes(150000, 7)});
    files.insert(files.begin() + 601, {"big/noise2.bin", NoiseBytes(70000, 8)});
    for (const NamedBytes& f : files) {
        // The folder is the part before the first '/', for example "d3" for "d3/f100300.txt".
        CreateDir(Join(dir, f.name.substr(0, f.name.find('/'))));
        WriteAll(Join(dir, f.name), f.bytes);
    }
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    // soRecurse lets the mask match files in the subfolders.
    archive->StoreOptions |= soRecurse;
    archive->AddFilesMatching("*.txt;*.bin", "", "", faAnyFile);
    archive->Save();
    ASSERT_EQ(static_cast<int>(files.size()), archive->Count());

    archive->DeleteItemAt(archive->ItemTable->Find(files[3].name));
    archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find(files[900].name)), "renamed.txt");
    archive->Save();
    archive.reset();

    ExpectPeersAccept(zip);
    archive = OpenZip(zip);
    // One entry is deleted and the rename keeps its entry, so the count drops by exactly one.
    ASSERT_EQ(static_cast<int>(files.size()) - 1, archive->Count());
    EXPECT_LT(archive->ItemTable->Find(files[3].name), 0);
    EXPECT_EQ(files[900].bytes, ExtractToString(*archive, archive->ItemTable->Find("renamed.txt")));
    for (size_t i = 0; i < files.size(); ++i) {
        // Entries 3 and 900 were already checked above.
        if (i == 3 || i == 900) continue;
        const int index = archive->ItemTable->Find(files[i].name);
        ASSERT_GE(index, 0) << files[i].name;
        ASSERT_EQ(files[i].bytes, ExtractToString(*archive, index)) << files[i].name;
    }
    TestAll(*archive);
}

// The same object is used after each save without reopening, so its entries must describe the
// newly written file.
TEST(ZipArchiveChanges, TheArchiveIsReadableRightAfterEachSave) {
    Workspace ws;
    auto archive = CreateSampleArchive(ws, smDeflated, doNormal, "");
    ExpectSampleContent(*archive);
    TestAll(*archive);
    archive->DeleteItemAt(archive->ItemTable->Find("e.dat"));
    archive->Save();
    TestAll(*archive);
    EXPECT_EQ(SampleFiles()[0].bytes, ExtractToString(*archive, archive->ItemTable->Find("a.txt")));
}

TEST(ZipArchiveChanges, RenameStoresTheNameInTheDirectoryCodePageAsAddingDoes) {
    Workspace ws;
    // The name contains a non-ASCII byte, so a code-page conversion is visible in the stored name.
    const std::string accented = "caf\xE9.txt";
    WriteAll(Join(ws.dir, accented), "accented");
    auto archive = CreateSampleArchive(ws, smDeflated, doNormal, "");
    archive->AddFilesMatching(accented, "", "", faAnyFile);
    archive->Save();
    const std::string added = archive->ZipItem(archive->ItemTable->Find(accented)).RawFileName();
    // Adding stores the name after AnsiToOemText, and the rename below must produce the same form.
    EXPECT_EQ(AnsiToOemText(accented), added);

    archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("a.txt")), "na\xEFve.txt");
    archive->Save();
    archive.reset();
    archive = OpenZip(ws.zip);
    const int renamed = archive->ItemTable->Find("na\xEFve.txt");
    ASSERT_GE(renamed, 0);
    EXPECT_EQ(AnsiToOemText("na\xEFve.txt"), archive->ZipItem(renamed).RawFileName());
    TestAll(*archive);
}

// Extra fields and comments share one buffer with the name in each entry:
// renaming an entry and deleting another keep every other text whole, in the
// central directory and in the local headers.
TEST(ZipArchiveChanges, ExtraFieldsAndCommentsSurviveARenameAndADelete) {
    // The test is skipped, or failed in CI, when the host did not make the fixture. The copy keeps
    // the shared fixture unchanged.
    KQ_FIXTURE(fixture, "peer-python-texts.zip");
    const std::string zip = FixtureCopy("peer-python-texts.zip");
    auto archive = OpenZip(zip);
    const int renamed = archive->ItemTable->Find("notes/renamed.txt");
    ASSERT_GE(renamed, 0);
    TAbZipItem& item = archive->ZipItem(renamed);
    EXPECT_EQ("notes\\renamed.txt", item.SourcePath());
    EXPECT_EQ("renamed with both", std::string(item.CentralRecord().FileComment()));
    archive->MoveItem(&item, "notes/moved.txt");
    // The entry still stands for the file it was loaded from.
    EXPECT_EQ("notes\\renamed.txt", item.SourcePath());
    archive->DeleteItemAt(archive->ItemTable->Find("gone.txt"));
    archive->Save();
    archive.reset();

    archive = OpenZip(zip);
    // 5 = both, moved, plain, extra-only and comment-only, after gone.txt is deleted.
    ASSERT_EQ(5, archive->Count());
    const TAbZipDirectoryFileHeader& moved =
        archive->ZipItem(archive->ItemTable->Find("notes/moved.txt")).CentralRecord();
    EXPECT_EQ("renamed with both", std::string(moved.FileComment(), moved.FileCommentLength()));
    // The extra field must keep its exact bytes from the fixture, after the name before it in the
    // shared buffer changed length.
    EXPECT_EQ(std::string("\xfe\xca\x02\x00xy", 6),
              std::string(reinterpret_cast<const char*>(moved.ExtraField()), moved.ExtraFieldLength()));
    TestAll(*archive);
    archive.reset();

    ExpectPeersAccept(zip);
    // The script also reads each local header at its offset, with the name and extra lengths at
    // bytes 26 to 29 and the name from byte 30. This checks that the local copies of the texts
    // agree with the central directory.
    ExpectHostCheckPasses({zip}, "/usr/bin/python3 - <<'EOF'\n"
                                 "import struct, zipfile\n"
                                 "expected = {\n"
                                 "    'notes/both.txt':\n"
                                 "        (b'\\xfe\\xca\\x04\\x00abcd', b'a comment beside an extra field'),\n"
                                 "    'notes/moved.txt': (b'\\xfe\\xca\\x02\\x00xy', b'renamed with both'),\n"
                                 "    'plain.txt': (b'', b''),\n"
                                 "    'extra-only.txt': (b'\\xfe\\xca\\x01\\x00z', b''),\n"
                                 "    'comment-only.txt': (b'', b'only a comment'),\n"
                                 "}\n"
                                 "raw = open('peer-python-texts.zip', 'rb').read()\n"
                                 "z = zipfile.ZipFile('peer-python-texts.zip')\n"
                                 "assert sorted(z.namelist()) == sorted(expected), z.namelist()\n"
                                 "for info in z.infolist():\n"
                                 "    extra, comment = expected[info.filename]\n"
                                 "    assert (info.extra, info.comment) == (extra, comment), info\n"
                                 "    at = info.header_offset\n"
                                 "    name_length, extra_length = struct.unpack('<HH', raw[at + 26:at + 30])\n"
                                 "    assert raw[at + 30:at + 30 + name_length] == info.filename.encode(), info\n"
                                 "    local_extra = raw[at + 30 + name_length:at + 30 + name_length + extra_length]\n"
                                 "    assert local_extra == extra, (info, local_extra)\n"
                                 "    source = info.filename.replace('moved', 'renamed')\n"
                                 "    assert z.read(info) == (('data of ' + source + '\\n') * 20).encode(), info\n"
                                 "EOF\n");
}

TEST(ZipArchiveChanges, AFailedFreshenOrReplaceKeepsTheArchivedCopy) {
    // Both pending actions are run: freshen, then replace.
    for (const bool freshen : {true, false}) {
        Workspace ws;
        auto archive = CreateSampleArchive(ws, smDeflated, doNormal, "");
        std::vector<TAbProcessType> failures;
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType type, TAbErrorClass cls,
                                            int32_t code) {
            EXPECT_EQ(ecFileOpenError, cls);
            EXPECT_EQ(0, code);
            failures.push_back(type);
        };
        const int index = archive->ItemTable->Find("a.txt");
        // The action is set directly and Modified is raised, so Save processes the entry without
        // another call.
        archive->ItemTable->ItemAt(index)->PendingAction = freshen ? iaFreshen : iaReplace;
        archive->Modified = true;
        RemoveFile(Join(ws.dir, "a.txt"));  // the new copy cannot be read
        archive->Save();
        // The failure is reported exactly once, as an open error with code 0, and the save still
        // finishes.
        ASSERT_EQ(1u, failures.size());
        EXPECT_EQ(freshen ? ptFreshen : ptReplace, failures[0]);
        archive.reset();
        archive = OpenZip(ws.zip);
        // The archive keeps the old data of a.txt, so all three sample files read back unchanged.
        ExpectSampleContent(*archive);
        TestAll(*archive);
    }
}

TEST(ZipArchiveChanges, AnAddedFileThatCannotBeReadIsDroppedAndReported) {
    Workspace ws;
    auto archive = CreateSampleArchive(ws, smDeflated, doNormal, "");
    int failures = 0;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType type, TAbErrorClass cls,
                                        int32_t) {
        EXPECT_EQ(ptAdd, type);
        EXPECT_EQ(ecFileOpenError, cls);
        ++failures;
    };
    WriteAll(Join(ws.dir, "gone.txt"), "x");
    archive->AddFilesMatching("gone.txt", "", "", faAnyFile);
    // The file is deleted between adding and saving, so the save cannot open it.
    RemoveFile(Join(ws.dir, "gone.txt"));
    archive->Save();
    EXPECT_EQ(1, failures);
    // The dropped add leaves the original three entries.
    EXPECT_EQ(3, archive->Count());
    TestAll(*archive);
}

TEST(ZipArchiveVolumes, AnArchiveStartedAsAVolumeSetThatFitsOneVolumeOpensAgain) {
    Workspace ws;
    {
        auto archive = OpenZip(ws.zip);
        archive->SetBaseDirectory(ws.dir);
        // The threshold (10 MiB) is far above the archive's size, so everything fits in the first
        // volume.
        archive->SetSpanningThreshold(10 * 1024 * 1024);
        archive->AddFilesMatching("a.txt;b.bin;e.dat", "", "", faAnyFile);
        archive->Save();
        TestAll(*archive);
    }
    // The file starts with the 4-byte marker checked here, yet it loads as an ordinary,
    // non-spanned archive.
    EXPECT_EQ("PK00", ReadAll(ws.zip).substr(0, 4));
    auto archive = OpenZip(ws.zip);
    EXPECT_FALSE(archive->Spanned);
    ExpectSampleContent(*archive);
    TestAll(*archive);
    ExpectPeersAccept(ws.zip);
}

TEST(ZipArchiveVolumes, AnArchiveLargerThanTheThresholdIsWrittenAsNumberedVolumes) {
    Workspace ws;
    {
        auto archive = OpenZip(ws.zip);
        archive->SetBaseDirectory(ws.dir);
        // Stored data keeps the 80000 sample bytes uncompressed, well above the 32768-byte
        // threshold, so the archive must split.
        archive->CompressionMethodToUse = smStored;
        archive->SetSpanningThreshold(32768);
        archive->AddFilesMatching("a.txt;b.bin;e.dat", "", "", faAnyFile);
        archive->Save();
        EXPECT_TRUE(archive->Spanned);
    }
    EXPECT_EQ(std::string("PK\x07\x08", 4), ReadAll(ws.zip).substr(0, 4));
    // out.z01 is the first numbered volume, written beside out.zip.
    EXPECT_TRUE(FileExists(Join(ws.dir, "out.z01")));
    auto archive = OpenZip(ws.zip);
    EXPECT_TRUE(archive->Spanned);
    ExpectSampleContent(*archive);
}

TEST(ZipArchiveLoad, AnEmptyFileIsAnArchiveWithoutEntriesAndSavesAsAnEndRecord) {
    Workspace ws;
    WriteAll(ws.zip, "");
    auto archive = OpenZip(ws.zip);
    EXPECT_EQ(0, archive->Count());
    archive->Save();
    // 22 bytes is the size of a ZIP end-of-central-directory record with no comment, so the save
    // writes nothing else.
    EXPECT_EQ(22u, ReadAll(ws.zip).size());
    archive.reset();
    EXPECT_EQ(0, OpenZip(ws.zip)->Count());
}

TEST(ZipArchiveLoad, AFileWithoutEndRecordIsRefused) {
    Workspace ws;
    // One input has no ZIP signature at all. The other starts like a local header and then stops.
    for (const std::string& bytes : {std::string("not an archive at all"), std::string("PK\x03\x04 and then cut")}) {
        WriteAll(ws.zip, bytes);
        TAbZipArchive archive(ws.zip, fmOpenRead | fmShareDenyWrite);
        EXPECT_THROW(archive.Load(), EAbException) << bytes;
        // A refused load leaves the archive in stUnusable.
        EXPECT_EQ(stUnusable, archive.State);
    }
}

TEST(ZipArchiveLoad, AnEndRecordThatCountsNoEntriesStillLoadsTheDirectory) {
    Workspace ws;
    CreateSampleArchive(ws, smDeflated, doNormal, "");
    std::string bytes = ReadAll(ws.zip);
    const size_t end = bytes.size() - 22;
    // Bytes 8 to 11 of the end record hold the entry count on this disk and the total count. Both
    // are set to zero.
    bytes[end + 8] = bytes[end + 9] = bytes[end + 10] = bytes[end + 11] = 0;  // both entry counts
    WriteAll(ws.zip, bytes);
    std::vector<int> progress;
    TAbZipArchive archive(ws.zip, fmOpenRead | fmShareDenyWrite);
    archive.OnArchiveProgress = [&](TAbArchive*, uint8_t percent, bool&) { progress.push_back(percent); };
    archive.Load();
    EXPECT_EQ(3, archive.Count());
    // Progress still ends at 100, although the counts gave no total to measure against.
    EXPECT_EQ(100, progress.back());
}

// --- a save never loses the archive ------------------------------------------

enum class StopPoint { WhileBuilding, WhileWritingOut };

// Arms the archive to stop the save at about half way through the given phase.
void StopSaveAt(TAbZipArchive& archive, StopPoint point, const std::function<void()>& stop) {
    // stop runs at the first progress report of 50 or more. It may throw or kill the process.
    auto atHalf = [stop](TAbArchive*, uint8_t percent, bool&) {
        if (percent >= 50) stop();
    };
    if (point == StopPoint::WhileBuilding)
        archive.OnArchiveProgress = atHalf;
    else
        archive.OnArchiveSaveProgress = atHalf;
}

// An archive of a few hundred kilobytes, and a change that makes it larger.
void PrepareLargeChange(Workspace& ws, std::unique_ptr<TAbZipArchive>& archive) {
    // Six 300000-byte noise files with different seeds. They are added but not saved, so the next
    // Save carries a large pending change.
    for (int i = 0; i < 6; ++i) WriteAll(Join(ws.dir, "big" + std::to_string(i) + ".bin"), NoiseBytes(300000, i + 1));
    archive = CreateSampleArchive(ws, smDeflated, doNormal, "");
    archive->AddFilesMatching("big*.bin", "", "", faAnyFile);
}

void ExpectOldOrNewArchive(const std::string& zip) {
    auto archive = OpenZip(zip);
    // 3 is the archive before the change, and 9 = 3 + the six big files after it.
    EXPECT_TRUE(archive->Count() == 3 || archive->Count() == 9) << archive->Count();
    TestAll(*archive);
}

TEST(ZipArchiveSafety, AFailedSaveLeavesTheOldArchiveOnDiskAndInUse) {
    for (StopPoint point : {StopPoint::WhileBuilding, StopPoint::WhileWritingOut}) {
        Workspace ws;
        std::unique_ptr<TAbZipArchive> archive;
        PrepareLargeChange(ws, archive);
        const std::string before = ReadAll(ws.zip);
        // Throwing EAbUserAbort from the progress handler aborts the save partway through the
        // chosen phase.
        StopSaveAt(*archive, point, [] { throw EAbUserAbort(); });
        EXPECT_THROW(archive->Save(), EAbException);
        // The file on disk must be byte-identical to the one before the save.
        EXPECT_EQ(before, ReadAll(ws.zip));
        // The handlers are cleared so the extraction below does not trigger another abort.
        archive->OnArchiveProgress = nullptr;
        archive->OnArchiveSaveProgress = nullptr;
        // The entries describe the file as it is, without the adds it refused.
        EXPECT_EQ(SampleFiles()[0].bytes, ExtractToString(*archive, archive->ItemTable->Find("a.txt")));
        // The refused adds are gone from the item table, and Modified is cleared.
        EXPECT_EQ(archive->ItemTable->Find("big1.bin"), -1);
        EXPECT_FALSE(archive->Modified);
        archive.reset();
        ExpectOldOrNewArchive(ws.zip);
    }
}

#if !defined(_WIN32)
TEST(ZipArchiveSafety, AProcessKilledDuringASaveLeavesAnArchiveThatOpensAndTests) {
    for (StopPoint point : {StopPoint::WhileBuilding, StopPoint::WhileWritingOut}) {
        Workspace ws;
        {
            std::unique_ptr<TAbZipArchive> archive;
            // The scope closes the prepared archive before the fork, leaving only the saved sample
            // archive on disk.
            PrepareLargeChange(ws, archive);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto archive = OpenZip(ws.zip);
            archive->SetBaseDirectory(ws.dir);
            archive->AddFilesMatching("big*.bin", "", "", faAnyFile);
            // The child kills itself with SIGKILL midway through the save, so no destructor or
            // cleanup runs.
            StopSaveAt(*archive, point, [] { raise(SIGKILL); });
            archive->Save();
            // Reached only if the save ends before the kill. _exit skips the test framework's exit
            // handling in the child.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Anything other than death by signal means the save was never interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save ran to its end";
        ExpectOldOrNewArchive(ws.zip);
        ExpectPeersAccept(ws.zip);
    }
}
#endif

// Info-ZIP's folder entry renamed to a name without '/' stays a folder, a
// file renamed to a name ending in '/' stays a file: the list shows each as
// it reads back, and Info-ZIP extracts a folder and a file.
TEST(ZipArchiveNames, RenamedFoldersStayFoldersAndFilesStayFiles) {
    KQ_FIXTURE(fixture, "peer-infozip-deflated.zip");
    const std::string zip = FixtureCopy("peer-infozip-deflated.zip");
    // The entry order is kept. The folder "sub/" renamed "renamed.txt" gains a trailing '/', and
    // the file a.txt renamed "file/" loses it.
    const std::vector<std::string> renamed = {"file", "b.bin", "e.dat", "renamed.txt/", "sub/c.txt"};
    {
        auto archive = OpenZip(zip);
        archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("sub/")), "renamed.txt");
        archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("a.txt")), "file/");
        std::vector<std::string> names;
        for (int i = 0; i < archive->Count(); ++i) names.push_back(archive->ItemTable->ItemAt(i)->StoredName());
        EXPECT_EQ(names, renamed);
        // The stored names must read back unchanged after the save and a fresh load.
        archive->Save();
    }
    auto archive = OpenZip(zip);
    std::vector<std::string> names;
    for (int i = 0; i < archive->Count(); ++i) names.push_back(archive->ItemTable->ItemAt(i)->StoredName());
    EXPECT_EQ(names, renamed);
    ExpectPeersAccept(zip);
    // unzip must create renamed.txt as a folder and file as a regular file whose bytes equal the
    // fixture's source a.txt.
    ExpectHostCheckPasses({zip}, "unzip -q " + Quote(ExtractFileName(zip)) + " -d out\n"
                                 "test -d out/renamed.txt && test -f out/file\n"
                                 "cmp out/file \"$FIXTURES/zip/src/a.txt\"\n");
}

TEST(ZipArchiveNames, StoredNamesOfDiskPaths) {
    Workspace ws;
    auto archive = OpenZip(ws.zip);
    struct Case {
        TAbStoreOptions options;
        const char* path;
        const char* stored;
    } cases[] = {
        {soRemoveDots, "C:\\Data\\Sub\\file.txt", "Data/Sub/file.txt"},
        {soRemoveDots | soStripPath, "C:\\Data\\Sub\\file.txt", "file.txt"},
        {soRemoveDots, "..\\..\\x\\y.txt", "x/y.txt"},
    };
    for (const Case& c : cases) {
        archive->StoreOptions = c.options;
        EXPECT_EQ(c.stored, archive->MakeStoredName(c.path)) << c.path;
        // soStripDrive is set after each assignment, even though none of the option sets above
        // include it.
        EXPECT_TRUE(archive->StoreOptions & soStripDrive);
    }
}

TEST(ZipArchiveHooks, EmptyHooksRefuseToExtractTestAndInsert) {
    Workspace ws;
    CreateSampleArchive(ws, smDeflated, doNormal, "");
    // Built without FillHooks, so every hook is empty. Extract and test calls raise
    // EAbZipNoExtraction, and insertion raises EAbZipNoInsertion.
    TAbZipArchive archive(ws.zip, fmOpenRead | fmShareDenyWrite);
    archive.Load();
    TMemoryStream out;
    EXPECT_THROW(archive.ExtractItemToStream(0, out), EAbZipNoExtraction);
    EXPECT_THROW(archive.ExtractItemToFile(0, "x"), EAbZipNoExtraction);
    EXPECT_THROW(archive.TestItem(0), EAbZipNoExtraction);
    EXPECT_THROW(archive.InsertItemAt(0, out), EAbZipNoInsertion);
}

}  // namespace
