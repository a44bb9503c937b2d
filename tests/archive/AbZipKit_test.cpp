// The browser, zipper and kit components: their settings and what they copy
// into the archives they open, opening and creating by file name, the event
// relays and meters, and the kit end to end against Info-ZIP and Python's
// zipfile.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AbBrowseHostShell.h"
#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbZBrows.h"
#include "archive/AbZipKit.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

// Every test file lives in the shared scratch area, so a name reused across tests or runs names
// the same file.
std::string Scratch(const std::string& name) { return kqtest::TempPath(name); }
std::string Inside(const std::string& folder, const std::string& name) { return folder + PathSeparator() + name; }

// The temporary stream truncates any existing file, writes the bytes unchanged, and closes when
// the statement ends, so the file is complete before the next line reads or archives it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the whole file as raw bytes, which lets extracted copies be compared byte for byte with
// their sources.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder of the scratch area with a few files, one in a subfolder.
std::string MakeSourceFolder(const std::string& name) {
    const std::string folder = Scratch(name);
    CreateDir(folder);
    CreateDir(Inside(folder, "sub"));
    WriteFile(Inside(folder, "a.txt"), "alpha alpha alpha alpha alpha alpha\n");
    std::string big;
    // Each line is 29 bytes plus its digits, so big.txt is about 131 KB (4000 × 29 plus 14,890
    // digit bytes) of highly repetitive text that deflate shrinks well.
    for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i) + " of a compressible text\n";
    WriteFile(Inside(folder, "big.txt"), big);
    // The subfolder file is only reached when the store options include recursion.
    WriteFile(Inside(Inside(folder, "sub"), "c.txt"), "in a subfolder\n");
    return folder;
}

// A meter that records what the components report.
struct TRecordingMeter {
    // The callbacks capture this, so a TRecordingMeter must stay where it was built: a copy would
    // still record into the original.
    TAbCallbackMeterLink link;
    std::vector<int> shown;
    int resets = 0;
    TRecordingMeter() {
        link.OnShowProgress = [this](uint8_t p) { shown.push_back(p); };
        link.OnResetMeter = [this] { ++resets; };
    }
};

// The version string is fixed; SetVersion is accepted but changes nothing.
TEST(AbZipKitSettings, ValuesAfterConstruction) {
    TAbZipKit kit;
    EXPECT_EQ(kit.Version(), "3.04");
    kit.SetVersion("9.99");
    EXPECT_EQ(kit.Version(), "3.04");
    EXPECT_EQ(kit.CompressionMethodToUse(), smBestMethod);
    EXPECT_EQ(kit.DeflationOption(), doNormal);
    EXPECT_EQ(kit.StoreOptions(), soStripDrive | soRemoveDots);
    EXPECT_EQ(kit.ExtractOptions(), 0);
    EXPECT_EQ(kit.PasswordRetries(), 3);
    EXPECT_FALSE(kit.Logging());
    EXPECT_FALSE(kit.AutoSave());
    EXPECT_EQ(kit.SpanningThreshold(), 0);
    // No archive exists until a file name is set.
    EXPECT_EQ(kit.ArchiveKind(), akUnknown);
    EXPECT_EQ(kit.CurrentArchive(), nullptr);
    EXPECT_FALSE(kit.TarAutoHandle());
}

TEST(AbZipKitSettings, OperationsWithoutAnArchive) {
    TAbZipKit kit;
    int changes = 0;
    kit.OnChange = [&] { ++changes; };
    // With no archive open, Save does nothing, and it does not fire OnChange.
    kit.Save();  // nothing to save: no change reported
    EXPECT_EQ(changes, 0);
    // Every operation on items or the comment needs an open archive and raises EAbNoArchive
    // without one, even with a null item or an out-of-range index.
    EXPECT_THROW(kit.DeleteMarkedItems(), EAbNoArchive);
    EXPECT_THROW(kit.ClearItemMarks(), EAbNoArchive);
    EXPECT_THROW(kit.TestMarkedItems(), EAbNoArchive);
    EXPECT_THROW(kit.ExtractByIndex(0, ""), EAbNoArchive);
    EXPECT_THROW(kit.ItemByIndex(0), EAbNoArchive);
    EXPECT_THROW(kit.MoveItem(nullptr, "x"), EAbNoArchive);
    EXPECT_THROW(kit.SetArchiveComment("x"), EAbNoArchive);
    // Setters only keep their values.
    kit.SetCompressionMethodToUse(smStored);
    kit.SetPassword("pw");
    EXPECT_EQ(kit.CompressionMethodToUse(), smStored);
    EXPECT_EQ(kit.Password(), "pw");
}

TEST(AbZipKitFileName, NamesThatOpenNoArchive) {
    // A file that exists and has a ZIP name but holds no archive data.
    const std::string text = Scratch("text-only.zip");
    WriteFile(text, "plain text under an archive's name\n");
    const std::string cabinet = Scratch("kit-cabinet.cab");
    // Builds a real cabinet on the host with gcab; the script's exit status must be zero for the
    // case list below to be meaningful.
    ASSERT_EQ(kqtest::RunHostScript("kit-cabinet", "printf 'x\\n' > kit-cab-member.txt && gcab -c '" +
                                                       kqtest::UnixPathOf(cabinet) + "' kit-cab-member.txt"),
              0);
    // New names with non-ZIP extensions and existing files that are not ZIP archives: each must be
    // refused with EAbUnhandledType, leave no archive open, and still leave the name in FileName.
    const std::string cases[] = {Scratch("new-program.exe"), Scratch("new-cabinet.cab"), Scratch("new.txt"), text,
                                 cabinet};
    for (const std::string& name : cases) {
        TAbZipKit kit;
        EXPECT_THROW(kit.SetFileName(name), EAbUnhandledType) << name;
        EXPECT_EQ(kit.CurrentArchive(), nullptr) << name;
        EXPECT_EQ(kit.FileName(), name);
    }
    // Refusing a new name must not create a file under it.
    EXPECT_FALSE(FileExists(Scratch("new-program.exe")));
}

TEST(AbZipKitFileName, BrowserLeavesAMissingFileClosedAndStillReportsTheChange) {
    TAbZipBrowser browser;
    int changes = 0;
    browser.OnChange = [&] { ++changes; };
    // The browser only reads, so a missing file opens nothing and creates nothing, yet OnChange
    // fires exactly once.
    browser.SetFileName(Scratch("not-there.zip"));
    EXPECT_EQ(browser.CurrentArchive(), nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(FileExists(Scratch("not-there.zip")));
}

// A new archive whose save is refused (past 2 GiB, more entries than the end
// record counts) leaves no empty file once the kit lets it go.
TEST(AbZipKitFileName, ARefusedSaveOfANewArchiveLeavesNoFile) {
    struct Case {
        const char* label;
        int entries;
        uint32_t size;
    } cases[] = {{"past 2 GiB", 1, 0x80000000u}, {"65,536 entries", 65536, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Scratch("refused-new.zip");
        {
            TAbZipKit kit;
            kit.SetFileName(path);
            TAbArchive& archive = *kit.CurrentArchive();
            for (int i = 0; i < c.entries; ++i) {
                auto item = std::make_unique<TAbZipItem>();
                item->SetStoredName("f" + std::to_string(i));
                // The 2 GiB size goes through the signed setters as its 32-bit pattern.
                item->SetCompressedSize(static_cast<int32_t>(c.size));
                item->SetUncompressedSize(static_cast<int32_t>(c.size));
                item->PendingAction = c.size ? iaNone : iaAdd;
                archive.ItemTable->Add(std::move(item));
            }
            // Marking the archive modified makes Save try to write it, so the refusal is reached.
            archive.Modified = true;
            EXPECT_THROW(kit.Save(), EAbException);
        }
        // Once the kit is destroyed, the refused new archive must be gone, not left as an empty
        // file.
        EXPECT_FALSE(FileExists(path));
    }
}

TEST(AbZipKitFileName, MissingBaseDirectoryFailsOnlyWhenAnArchiveTakesIt) {
    TAbZipKit kit;
    const std::string missing = Scratch("no-such-folder");
    // The kit keeps a missing base directory without checking it.
    kit.SetBaseDirectory(missing);
    EXPECT_EQ(kit.BaseDirectory(), missing);
    // The missing directory is only detected when opening an archive hands it over, which raises
    // EAbNoSuchDirectory.
    EXPECT_THROW(kit.SetFileName(Scratch("base-check.zip")), EAbNoSuchDirectory);
}

TEST(AbZipKitFileName, SettingsReachTheArchiveItOpens) {
    TAbZipKit kit;
    kit.SetAutoSave(true);
    kit.SetDOSMode(false);
    kit.SetCompressionMethodToUse(smDeflated);
    kit.SetDeflationOption(doMaximum);
    kit.SetStoreOptions(soStripDrive | soRemoveDots | soRecurse | soReplace);
    kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
    kit.SetPasswordRetries(1);
    kit.SetTempDirectory(kqtest::ScratchDir());
    kit.SetSpanningThreshold(0);
    // The trailing separator is passed on purpose, to check what the kit reports back below.
    kit.SetBaseDirectory(kqtest::ScratchDir() + PathSeparator());
    kit.SetFileName(Scratch("settings.zip"));
    ASSERT_EQ(kit.ArchiveKind(), akZip);
    auto* zip = dynamic_cast<TAbZipArchive*>(kit.CurrentArchive());
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->AutoSave);
    EXPECT_EQ(zip->CompressionMethodToUse, smDeflated);
    EXPECT_EQ(zip->DeflationOption, doMaximum);
    EXPECT_EQ(zip->StoreOptions, soStripDrive | soRemoveDots | soRecurse | soReplace);
    EXPECT_EQ(zip->ExtractOptions, eoCreateDirs | eoRestorePath);
    EXPECT_EQ(zip->PasswordRetries, 1);
    EXPECT_EQ(zip->TempDirectory, kqtest::ScratchDir());
    // The kit installs its insert, extract and test hooks on every ZIP archive it opens.
    EXPECT_TRUE(zip->InsertHook && zip->InsertFromStreamHook);
    EXPECT_TRUE(zip->ExtractHook && zip->ExtractToStreamHook && zip->TestHook);
    // The trailing separator is the archive's to normalise, and the kit takes
    // its value back.
    EXPECT_EQ(kit.BaseDirectory(), zip->BaseDirectory());
    // Later changes reach the open archive too.
    kit.SetPassword("later");
    kit.SetCompressionMethodToUse(smStored);
    EXPECT_EQ(zip->Password, "later");
    EXPECT_EQ(zip->CompressionMethodToUse, smStored);
    // Closing writes the new, empty archive.
    kit.SetFileName("");
    EXPECT_EQ(kit.CurrentArchive(), nullptr);
    // 22 bytes is an end record with an empty comment and nothing else, the same bytes
    // EmptyZip("") builds below.
    EXPECT_EQ(FileSizeOf(Scratch("settings.zip")), 22);
}

// An archive of another container kind, over memory, as a tar or gzip
// archive would be.
class TForeignArchive : public TAbArchive {
public:
    // A read-only archive over an empty memory stream, with a .tar name; its overrides do nothing,
    // so only what the kit copies onto it is observable.
    TForeignArchive() : TAbArchive(std::make_unique<TMemoryStream>(), "foreign.tar", fmOpenRead) {}
    std::unique_ptr<TAbArchiveItem> NewItem(const std::string&) override { return nullptr; }
    void ExtractItemToFile(int, const std::string&) override {}
    void ExtractItemToStream(int, TStream&) override {}
    void ReadArchive() override {}
    void WriteArchive() override {}
    void TestItem(int) override {}
};

// A kit that has such an archive open.
class TKitWithForeignArchive : public TAbZipKit {
public:
    // Replaces the kit's archive directly and then runs ConfigureArchive, so the test sees what
    // configuring copies to a non-ZIP archive.
    void OpenForeign() {
        archive_ = std::make_unique<TForeignArchive>();
        ConfigureArchive();
    }
};

TEST(AbZipKitSettings, ZipOnlySettingsRefuseAnotherArchiveKindAfterKeepingTheValue) {
    TKitWithForeignArchive kit;
    kit.SetAutoSave(true);
    kit.SetTempDirectory(kqtest::ScratchDir());
    kit.OpenForeign();
    TAbArchive& archive = *kit.CurrentArchive();
    // Configuring copies only what every kind takes.
    EXPECT_EQ(archive.TempDirectory, kqtest::ScratchDir());
    // AutoSave and the save confirmation are ZIP-only, so they are not copied, while TempDirectory
    // and the progress and confirm relays are.
    EXPECT_FALSE(archive.AutoSave);
    EXPECT_TRUE(archive.OnArchiveProgress && archive.OnConfirmProcessItem);
    EXPECT_FALSE(archive.OnConfirmSave);

    // ZIP-only setters store the value in the kit first and then raise EInvalidCast when the open
    // archive is not ZIP, so the getter still returns the new value.
    EXPECT_THROW(kit.SetCompressionMethodToUse(smStored), EInvalidCast);
    EXPECT_EQ(kit.CompressionMethodToUse(), smStored);
    EXPECT_THROW(kit.SetPassword("pw"), EInvalidCast);
    EXPECT_EQ(kit.Password(), "pw");
    EXPECT_THROW(kit.SetPasswordRetries(5), EInvalidCast);
    EXPECT_THROW(kit.SetArchiveComment("text"), EInvalidCast);
    // Settings of every kind reach it.
    kit.SetDOSMode(true);
    kit.SetExtractOptions(eoRestorePath);
    EXPECT_TRUE(archive.DOSMode);
    EXPECT_EQ(archive.ExtractOptions, eoRestorePath);
}

TEST(AbZipKitMeters, ADestroyedMeterLinkIsForgotten) {
    TAbZipKit kit;
    {
        // All three links are destroyed at the end of this block, and the kit must drop its
        // pointers to them rather than keep dangling ones.
        TAbCallbackMeterLink item, archive, save;
        kit.SetItemProgressMeter(&item);
        kit.SetArchiveProgressMeter(&archive);
        kit.SetArchiveSaveProgressMeter(&save);
        EXPECT_EQ(kit.ItemProgressMeter(), &item);
    }
    EXPECT_EQ(kit.ItemProgressMeter(), nullptr);
    EXPECT_EQ(kit.ArchiveProgressMeter(), nullptr);
    EXPECT_EQ(kit.ArchiveSaveProgressMeter(), nullptr);
    // A kit that goes first leaves the links intact.
    TAbCallbackMeterLink survivor;
    {
        TAbZipKit shortLived;
        // Destroying the kit first must detach it from the link.
        shortLived.SetItemProgressMeter(&survivor);
    }
    // This call would reach the destroyed kit if the detach had not happened.
    survivor.ShowProgress(5);
}

TEST(AbZipKitMeters, LinkPumpsMessagesOnlyWhenThePercentageChanges) {
    int pumped = 0;
    // The message pump is process-wide, so it is reset to nullptr before the test ends to keep
    // other tests unaffected.
    SetAbMessagePump([&] { ++pumped; });
    TRecordingMeter meter;
    // The link forwards every call to OnShowProgress, but pumps messages only when the percentage
    // differs from the last one shown.
    for (int p : {0, 10, 10, 10, 55, 100, 100}) meter.link.ShowProgress(static_cast<uint8_t>(p));
    meter.link.ResetMeter();
    meter.link.ShowProgress(0);
    SetAbMessagePump(nullptr);
    // Seven values before the reset and one after: every call is recorded, repeats included.
    EXPECT_EQ(meter.shown.size(), 8u);
    EXPECT_EQ(meter.resets, 1);
    EXPECT_EQ(pumped, 4);  // 0, 10, 55, 100; after the reset 0 is no change
}

// The kit as the ZIP pages drive it: create, add, save, reopen, test, extract.
class AbZipKitEndToEnd : public ::testing::Test {
protected:
    // Checks the archive with unzip -t and Python's zipfile (content of a.txt
    // and the names), with password pw when not empty.
    static int CheckWithPeers(const std::string& archive, const std::string& pw, const std::string& names) {
        // The archive path is converted to the form the host shell sees.
        const std::string path = kqtest::UnixPathOf(archive);
        // unzip takes the password with -P, quoted for the shell; an empty pw adds nothing.
        const std::string unzipPw = pw.empty() ? "" : "-P '" + pw + "' ";
        // set -e makes any failing unzip test or Python assertion return a nonzero status; testzip
        // runs only without a password, while the names and the content of a.txt are checked in
        // both cases.
        return kqtest::RunHostScript(
            "peers-" + ExtractFileName(archive),
            "set -e\nunzip -tq " + unzipPw + "'" + path + "'\n/usr/bin/python3 - <<'PY'\nimport zipfile, sys\n"
            "z = zipfile.ZipFile('" + path + "')\npw = b'" + pw + "' or None\n"
            "assert z.testzip() is None if pw is None else True\n"
            "names = sorted(z.namelist())\nassert names == sorted('" + names + "'.split()), names\n"
            "assert z.read('a.txt', pwd=pw) == b'alpha alpha alpha alpha alpha alpha\\n'\nPY");
    }
};

TEST_F(AbZipKitEndToEnd, CreatesAddsSavesTestsAndExtracts) {
    const std::string source = MakeSourceFolder("e2e-source");
    const std::string archivePath = Scratch("e2e.zip");
    TRecordingMeter itemMeter, archiveMeter;
    int pumped = 0;
    // Counts pump calls across the whole add and save, to show the meters drive the pump.
    SetAbMessagePump([&] { ++pumped; });
    {
        TAbZipKit kit;
        kit.SetItemProgressMeter(&itemMeter.link);
        kit.SetArchiveProgressMeter(&archiveMeter.link);
        kit.SetStoreOptions(soStripDrive | soRemoveDots | soRecurse | soReplace);
        kit.SetBaseDirectory(source);
        int changes = 0, confirmations = 0, saves = 0;
        kit.OnChange = [&] { ++changes; };
        // Every entry added asks for confirmation with the kit as sender and ptAdd as type;
        // setting ok to true accepts it.
        kit.OnConfirmProcessItem = [&](TAbBaseBrowser* sender, TAbArchiveItem*, TAbProcessType type, bool& ok) {
            EXPECT_EQ(sender, &kit);
            EXPECT_EQ(type, ptAdd);
            ++confirmations;
            ok = true;
        };
        kit.OnSave = [&](TAbBaseBrowser* sender) {
            EXPECT_EQ(sender, &kit);
            ++saves;
        };
        kit.SetFileName(archivePath);
        EXPECT_EQ(kit.ArchiveKind(), akZip);
        // With soRecurse, the mask "*.*" under the base directory picks up all three files,
        // including sub/c.txt.
        kit.CurrentArchive()->AddFilesMatching("*.*", "", "", faAnyFile);
        EXPECT_EQ(confirmations, 3);
        EXPECT_EQ(itemMeter.resets, 1 + 3);  // once on opening, then for every entry
        kit.Save();
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(changes, 2);  // opening and saving
        EXPECT_EQ(kit.CurrentArchive()->Count(), 3);
    }
    SetAbMessagePump(nullptr);
    EXPECT_GT(pumped, 0);
    EXPECT_FALSE(archiveMeter.shown.empty());
    // Both peers must see the subfolder entry stored as sub/c.txt, with a forward slash.
    ASSERT_EQ(CheckWithPeers(archivePath, "", "a.txt big.txt sub/c.txt"), 0);

    // Reopen, test every entry and extract them with their folders.
    const std::string target = Scratch("e2e-target");
    CreateDir(target);
    TAbZipKit kit;
    // Restoring paths and creating directories together let sub/c.txt come out under a new sub
    // folder of the target.
    kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
    int failures = 0;
    kit.OnProcessItemFailure = [&](TAbBaseBrowser*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) {
        ++failures;
    };
    kit.SetFileName(archivePath);
    ASSERT_EQ(kit.CurrentArchive()->Count(), 3);
    // Marks all three entries so TestMarkedItems checks every one.
    for (int i = 0; i < 3; ++i) kit.ItemByIndex(i)->Marked = true;
    kit.TestMarkedItems();
    // Changing the base directory after opening reaches the open archive, so extraction goes to
    // the target folder.
    kit.SetBaseDirectory(target);
    for (int i = 0; i < 3; ++i) kit.ExtractByIndex(i, "");
    EXPECT_EQ(failures, 0);
    for (const char* name : {"a.txt", "big.txt"})
        EXPECT_EQ(ReadFile(Inside(target, name)), ReadFile(Inside(source, name))) << name;
    EXPECT_EQ(ReadFile(Inside(Inside(target, "sub"), "c.txt")), "in a subfolder\n");
}

TEST_F(AbZipKitEndToEnd, DeletesAndRenamesThroughTheZipper) {
    const std::string source = MakeSourceFolder("edit-source");
    const std::string archivePath = Scratch("edit.zip");
    TAbZipKit kit;
    // With AutoSave on, closing through SetFileName("") writes the edits; the test never calls
    // Save.
    kit.SetAutoSave(true);
    kit.SetBaseDirectory(source);
    kit.SetFileName(archivePath);
    // Masks are separated by semicolons, so only the two named files are added.
    kit.CurrentArchive()->AddFilesMatching("a.txt;big.txt", "", "", faAnyFile);
    ASSERT_EQ(kit.CurrentArchive()->Count(), 2);
    kit.SetArchiveComment("made by the kit");
    // Item 1 is big.txt; after the rename and the deletion of item 0 (a.txt), only renamed.txt
    // remains.
    kit.MoveItem(kit.ItemByIndex(1), "renamed.txt");
    // Clearing the marks first ensures only item 0 is deleted.
    kit.ClearItemMarks();
    kit.ItemByIndex(0)->Marked = true;
    kit.DeleteMarkedItems();
    kit.SetFileName("");
    // Both unzip and Python must accept the edited archive, with the single renamed entry and the
    // comment set through the kit.
    ASSERT_EQ(kqtest::RunHostScript("edit-peers", "set -e\nunzip -tq '" + kqtest::UnixPathOf(archivePath) +
                                                      "'\n/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" +
                                                      kqtest::UnixPathOf(archivePath) +
                                                      "'); assert z.namelist() == ['renamed.txt'], z.namelist(); "
                                                      "assert z.comment == b'made by the kit', z.comment\""),
              0);
}

TEST_F(AbZipKitEndToEnd, PasswordAskedOnExtractionBecomesTheKitsPassword) {
    const std::string source = MakeSourceFolder("pw-source");
    const std::string archivePath = Scratch("pw.zip");
    {
        TAbZipKit kit;
        // The password is set before the files are added, so a.txt is stored encrypted.
        kit.SetPassword("s3cret");
        kit.SetBaseDirectory(source);
        kit.SetFileName(archivePath);
        kit.CurrentArchive()->AddFilesMatching("a.txt", "", "", faAnyFile);
        kit.Save();
    }
    // The peers must decrypt a.txt with the same password.
    ASSERT_EQ(CheckWithPeers(archivePath, "s3cret", "a.txt"), 0);

    const std::string target = Scratch("pw-target");
    CreateDir(target);
    TAbZipKit kit;
    int asked = 0;
    // The kit relays the archive's request with itself as sender, and the answer given here is
    // what extraction then uses.
    kit.OnNeedPassword = [&](TAbBaseBrowser* sender, std::string& answer) {
        EXPECT_EQ(sender, &kit);
        ++asked;
        answer = "s3cret";
    };
    kit.SetBaseDirectory(target);
    kit.SetFileName(archivePath);
    // The kit has no password set, so extracting the encrypted entry asks for one exactly once.
    kit.ExtractByIndex(0, "");
    EXPECT_EQ(asked, 1);
    // The answer given to the handler is kept as the kit's password.
    EXPECT_EQ(kit.Password(), "s3cret");
    EXPECT_EQ(ReadFile(Inside(target, "a.txt")), ReadFile(Inside(source, "a.txt")));
}

TEST_F(AbZipKitEndToEnd, ThresholdArchiveThatFitsOneVolumeReopensAsSpannedKind) {
    const std::string source = MakeSourceFolder("pk00-source");
    const std::string archivePath = Scratch("pk00.zip");
    {
        TAbZipKit kit;
        // A 10 MiB threshold is far above the size of a.txt, so the archive fits one volume.
        kit.SetSpanningThreshold(10 * 1024 * 1024);
        kit.SetBaseDirectory(source);
        kit.SetFileName(archivePath);
        kit.CurrentArchive()->AddFilesMatching("a.txt", "", "", faAnyFile);
    }  // destroyed without a save: nothing was saved, so no file is left
    // Adding without saving and then destroying the kit leaves no file.
    EXPECT_FALSE(FileExists(archivePath));
    {
        TAbZipKit kit;
        kit.SetSpanningThreshold(10 * 1024 * 1024);
        kit.SetBaseDirectory(source);
        kit.SetFileName(archivePath);
        kit.CurrentArchive()->AddFilesMatching("a.txt", "", "", faAnyFile);
        kit.Save();
    }
    // A saved threshold archive starts with these four bytes even though it fits one volume.
    EXPECT_EQ(ReadFile(archivePath).substr(0, 4), "PK00");
    TAbZipBrowser browser;
    browser.SetFileName(archivePath);
    // The browser classifies the file by those leading bytes as a spanned ZIP and still reads its
    // single entry.
    EXPECT_EQ(browser.ArchiveKind(), akSpannedZip);
    ASSERT_NE(browser.CurrentArchive(), nullptr);
    EXPECT_EQ(browser.CurrentArchive()->Count(), 1);
    EXPECT_EQ(browser.ItemByIndex(0)->StoredName(), "a.txt");
}

}  // namespace

namespace {

// An empty ZIP archive: its end record alone, with `comment`.
std::string EmptyZip(const std::string& comment) {
    // The end record signature, then 16 zero bytes for its counts, sizes and offset.
    std::string record("PK\x05\x06", 4);
    record += std::string(16, '\0');
    // The comment length is two little-endian bytes; only the low byte is written, so comments
    // must stay under 256 bytes.
    record += static_cast<char>(comment.size());
    record += '\0';
    return record + comment;
}

}  // namespace

TEST(AbZipKitFileName, AnArchiveKnowsWhetherItsFileIsStillTheOneItOpened) {
    struct Case {
        const char* change;
        bool unchanged;
    };
    // The file is left as it is, rewritten at the same path, or replaced through a rename.
    const Case cases[] = {{"none", true}, {"rewritten in place", false}, {"replaced by another file", false}};
    for (const Case& c : cases) {
        const std::string path = Scratch("opened-identity.zip");
        // Removes leftovers from an earlier case or run so each case opens a freshly written file.
        RemoveFile(path);
        WriteFile(path, EmptyZip(""));
        TAbZipKit kit;
        kit.SetFileName(path);
        ASSERT_NE(kit.CurrentArchive(), nullptr);
        const std::string change = c.change;
        if (change == "rewritten in place") {
            // The rewrite is longer than the original, so the file on disk differs from the one
            // the archive opened.
            WriteFile(path, EmptyZip("another program was here"));
        } else if (change == "replaced by another file") {
            WriteFile(path + ".new", EmptyZip("another program was here"));
            // Replacing through a rename swaps the file under the same name while the archive
            // still has the old one open.
            const bool moved = MoveFileOver(path + ".new", path);
#ifdef _WIN32
            // Windows keeps an open archive from being replaced; a program
            // on the host of Wine can (the window tests do that).
            if (!moved) {
                EXPECT_TRUE(kit.CurrentArchive()->FileUnchangedSinceOpened());
                kit.SetFileName("");
                RemoveFile(path + ".new");
                continue;
            }
#endif
            ASSERT_TRUE(moved);
        }
        // Only the untouched case counts as unchanged.
        EXPECT_EQ(kit.CurrentArchive()->FileUnchangedSinceOpened(), c.unchanged) << c.change;
        kit.SetFileName("");
        RemoveFile(path);
    }
    // A new archive has no file yet that could have changed.
    const std::string fresh = Scratch("opened-identity-new.zip");
    // The name must not exist, so the kit creates a new archive rather than opening one.
    RemoveFile(fresh);
    TAbZipKit kit;
    kit.SetFileName(fresh);
    ASSERT_NE(kit.CurrentArchive(), nullptr);
    EXPECT_TRUE(kit.CurrentArchive()->FileUnchangedSinceOpened());
    kit.SetFileName("");
}
