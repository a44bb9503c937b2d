// Extraction and test of ZIP entries: archives that Info-ZIP, Python's
// zipfile and 7-Zip write at test time are loaded, extracted byte for byte
// with their times and tested; unsafe names, passwords, versions and
// damaged data are refused as they should be.
#include <algorithm>
#include <cctype>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"

using namespace kq;
using namespace ziptest;

namespace {

// The files the peers packed (make_zip_fixtures.py), all with one last-write
// time on an even second.
const std::vector<std::string> PeerFiles = {"a.txt", "b.bin", "e.dat", "sub/c.txt"};

std::string PeerSource(const std::string& name) { return FixtureFile("src/" + name); }

struct PeerCase {
    const char* fixture;
    const char* password;
};

class PeerArchive : public ::testing::TestWithParam<PeerCase> {};

// Every peer writes a folder entry for sub/: it creates its folder and is
// never a failure.
TEST_P(PeerArchive, LoadsExtractsByteExactWithTimesAndTests) {
    const PeerCase& c = GetParam();
    KQ_FIXTURE(zip, c.fixture);
    auto archive = OpenZip(zip);
    archive->Password = c.password;
    const std::string target = FreshDir("out");
    archive->SetBaseDirectory(target);
    archive->ExtractOptions = eoCreateDirs | eoRestorePath;
    int failures = 0;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                        int32_t code) {
        ADD_FAILURE() << item->StoredName() << " failed with " << code;
        ++failures;
    };
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    const int32_t expectedTime = FileAge(PeerSource("a.txt"));
    for (const std::string& name : PeerFiles) {
        const std::string out = Join(target, name);
        EXPECT_EQ(ReadAll(PeerSource(name)), ReadAll(out)) << name;
        EXPECT_EQ(expectedTime, FileAge(out)) << name;
    }
    EXPECT_TRUE(DirectoryExists(Join(target, "sub")));
    TestAll(*archive);
    EXPECT_EQ(0, failures);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerArchive,
    ::testing::Values(PeerCase{"peer-infozip-stored.zip", ""}, PeerCase{"peer-infozip-deflated.zip", ""},
                      PeerCase{"peer-infozip-encrypted.zip", "pw"}, PeerCase{"peer-infozip-streamed.zip", ""},
                      PeerCase{"peer-infozip-streamed-stored.zip", ""}, PeerCase{"peer-python.zip", ""},
                      PeerCase{"peer-sevenzip-deflate.zip", ""}, PeerCase{"peer-sevenzip-deflate64.zip", ""},
                      PeerCase{"peer-sevenzip-zipcrypto.zip", "pw"},
                      PeerCase{"peer-sevenzip-zipcrypto-stored.zip", "pw"}, PeerCase{"peer-bsdtar.zip", ""}),
    [](const ::testing::TestParamInfo<PeerCase>& info) {
        std::string label;
        for (const char* p = info.param.fixture; *p && *p != '.'; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) label += *p;
        return label;
    });

// Folder entries with and without stored paths: folders appear only with
// them, files go flat into the base folder without them, nothing fails.
TEST(ZipExtractFolders, FolderEntriesCreateTheirFoldersAndNeverFail) {
    KQ_FIXTURE(zip, "craft-folders.zip");
    struct Case {
        TAbExtractOptions options;
        const char* file;
        const char* folder;  // made, or nullptr
    } cases[] = {
        {eoCreateDirs | eoRestorePath, "top/sub/f.txt", "top/sub"},
        {0, "f.txt", nullptr},
    };
    for (const Case& c : cases) {
        auto archive = OpenZip(zip);
        const std::string target = FreshDir("dirs");
        archive->SetBaseDirectory(target);
        archive->ExtractOptions = c.options;
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                            int32_t code) { ADD_FAILURE() << item->StoredName() << ": " << code; };
        for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
        EXPECT_EQ("in sub", ReadAll(Join(target, c.file)));
        if (c.folder) {
            EXPECT_TRUE(DirectoryExists(Join(target, c.folder)));
        }
        EXPECT_FALSE(DirectoryExists(Join(target, "top")) && !c.folder);
        TestAll(*archive);
    }
    // Without eoCreateDirs the first level still comes from its own entry.
    auto archive = OpenZip(zip);
    const std::string target = FreshDir("dirs");
    archive->SetBaseDirectory(target);
    archive->ExtractOptions = eoRestorePath;
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ("in sub", ReadAll(Join(target, "top/sub/f.txt")));
}

// Entries of one folder check it once; a folder removed between two
// extractions by the same archive is made again with eoCreateDirs, and is
// missed as before without it.
TEST(ZipExtractFolders, AFolderRemovedBetweenExtractionsIsMadeAgainOrMissed) {
    KQ_FIXTURE(zip, "peer-infozip-deflated.zip");
    auto archive = OpenZip(zip);
    const std::string target = FreshDir("again");
    archive->SetBaseDirectory(target);
    std::vector<int32_t> codes;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                        int32_t code) { codes.push_back(code); };
    const int entry = archive->ItemTable->Find("sub/c.txt");
    ASSERT_GE(entry, 0);
    const std::string out = Join(target, "sub/c.txt");
    for (const TAbExtractOptions options : {TAbExtractOptions(eoCreateDirs | eoRestorePath), TAbExtractOptions(eoRestorePath)}) {
        archive->ExtractOptions = eoCreateDirs | eoRestorePath;
        archive->ExtractItemAt(entry, "");
        ASSERT_EQ(ReadAll(PeerSource("sub/c.txt")), ReadAll(out));
        ASSERT_TRUE(RemoveFile(out));
        ASSERT_TRUE(RemoveDir(Join(target, "sub")));
        archive->ExtractOptions = options;
        archive->ExtractItemAt(entry, "");
        if (options & eoCreateDirs)
            EXPECT_EQ(ReadAll(PeerSource("sub/c.txt")), ReadAll(out));
        else
            EXPECT_FALSE(FileExists(out));
    }
    EXPECT_EQ(std::vector<int32_t>{AbCode::NoSuchDirectory}, codes);
}

TEST(ZipExtractSafety, NamesThatLeaveTheTargetFolderAreRefusedAndReported) {
    KQ_FIXTURE(zip, "craft-unsafe.zip");
    auto archive = OpenZip(zip);
    const std::string outside = FreshDir("outside");
    const std::string target = Join(outside, "target");
    CreateDir(target);
    archive->SetBaseDirectory(target);
    archive->ExtractOptions = eoCreateDirs | eoRestorePath;
    std::vector<std::string> refused;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType type, TAbErrorClass,
                                        int32_t) {
        EXPECT_EQ(ptExtract, type);
        refused.push_back(item->StoredName());
    };
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ(static_cast<size_t>(std::stoi(ReadAll(FixtureFile("craft-unsafe.txt")))), refused.size());
    EXPECT_EQ(archive->Count() - 1, static_cast<int>(refused.size()));
    EXPECT_EQ("ok", ReadAll(Join(target, "good/ok.txt")));
    // Nothing but the sound entry exists anywhere below the outer folder.
    std::vector<std::string> found;
    CollectMatchingFiles(Join(outside, "*.*"), faReadOnly | faHidden | faSysFile | faArchive, found, true);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("ok.txt", ExtractFileName(found[0]));
}

TEST(ZipExtractAttributes, OnlyEntriesOfMsDosAndWindowsHostsSetAttributeBits) {
    KQ_FIXTURE(zip, "craft-attributes.zip");
    auto archive = OpenZip(zip);
    const std::string target = FreshDir("attrout");
    archive->SetBaseDirectory(target);
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_TRUE(FileGetAttr(Join(target, "dos.txt")) & faReadOnly);
    EXPECT_TRUE(FileGetAttr(Join(target, "ntfs.txt")) & faReadOnly);
    EXPECT_FALSE(FileGetAttr(Join(target, "unix.txt")) & faReadOnly);
}

// An archive of our own with one stored and one deflated encrypted entry.
std::string EncryptedArchive(const std::string& password) {
    const std::string dir = FreshDir("enc");
    WriteAll(Join(dir, "s.txt"), TextBytes(5000));
    WriteAll(Join(dir, "d.txt"), TextBytes(5000));
    const std::string zip = Join(dir, "enc.zip");
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    archive->Password = password;
    archive->CompressionMethodToUse = smStored;
    archive->AddFilesMatching("s.txt", "", "", faAnyFile);
    archive->Save();
    archive->CompressionMethodToUse = smDeflated;
    archive->AddFilesMatching("d.txt", "", "", faAnyFile);
    archive->Save();
    return zip;
}

// True when extracting `name` with the preset password, retried with
// `answer`, ends as a wrong password.
bool RefusedAsWrongPassword(const std::string& zip, const char* name, const std::string& preset,
                            const std::string& answer) {
    auto archive = OpenZip(zip);
    archive->Password = preset;
    archive->OnNeedPassword = [&](TAbArchive*, std::string& given) { given = answer; };
    try {
        ExtractToString(*archive, archive->ItemTable->Find(name));
    } catch (const EAbZipInvalidPassword&) {
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

// The encryption header is random, so one wrong password in 256 passes its
// check byte (the entry then fails its CRC instead).  The cases below count
// password requests, so the archive is made again until both wrong passwords
// fail the check of both entries.
std::string EncryptedArchiveRefusing(const std::string& wrong, const std::string& alsoWrong) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string zip = EncryptedArchive("right");
        if (RefusedAsWrongPassword(zip, "s.txt", wrong, alsoWrong) &&
            RefusedAsWrongPassword(zip, "d.txt", wrong, alsoWrong))
            return zip;
    }
    ADD_FAILURE() << "wrong passwords were never refused by the check byte";
    return EncryptedArchive("right");
}

TEST(ZipExtractPasswords, RetriesAndRefusals) {
    const std::string zip = EncryptedArchiveRefusing("wrong", "also wrong");
    struct Case {
        const char* preset;
        const char* answer;  // what the need-password handler always says
        bool expectData;
        int expectedRequests;
    } cases[] = {
        {"wrong", "also wrong", false, 3},
        {"", "", false, 1},
        {"", "right", true, 1},
        {"wrong", "right", true, 1},
    };
    for (const Case& c : cases) {
        for (const char* name : {"s.txt", "d.txt"}) {
            auto archive = OpenZip(zip);
            archive->Password = c.preset;
            int requests = 0;
            archive->OnNeedPassword = [&](TAbArchive*, std::string& answer) {
                ++requests;
                answer = c.answer;
            };
            const int index = archive->ItemTable->Find(name);
            if (c.expectData) {
                EXPECT_EQ(TextBytes(5000), ExtractToString(*archive, index)) << name;
                EXPECT_EQ("right", archive->Password);
            } else {
                EXPECT_THROW(ExtractToString(*archive, index), EAbZipInvalidPassword) << name << c.preset;
            }
            EXPECT_EQ(c.expectedRequests, requests) << name << " preset '" << c.preset << "'";
        }
    }
}

// Patches two bytes of a file.
void PatchWord(const std::string& path, size_t offset, uint16_t value) {
    std::string bytes = ReadAll(path);
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
    WriteAll(path, bytes);
}

TEST(ZipExtractChecks, VersionsCrcAndLocalHeaders) {
    const std::string dir = FreshDir("chk");
    WriteAll(Join(dir, "a.txt"), TextBytes(4000));
    const std::string zip = Join(dir, "chk.zip");
    {
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        archive->CompressionMethodToUse = smStored;
        archive->AddFilesMatching("a.txt", "", "", faAnyFile);
        archive->Save();
    }
    const std::string original = ReadAll(zip);
    const size_t central = original.size() - 22 - (46 + 5);

    // Version needed 2.1 on a deflate-method entry, and 2.0 with a Unix host.
    PatchWord(zip, central + 6, 21);
    EXPECT_THROW(ExtractToString(*OpenZip(zip), 0), EAbZipVersion);
    EXPECT_THROW(TestAll(*OpenZip(zip)), EAbZipVersion);
    PatchWord(zip, central + 6, 0x0314);
    EXPECT_EQ(TextBytes(4000), ExtractToString(*OpenZip(zip), 0));

    // A damaged data byte: the failure event, or EAbZipBadCRC without one.
    WriteAll(zip, original);
    std::string damaged = original;
    damaged[30 + 5 + 100] ^= 0x55;
    WriteAll(zip, damaged);
    EXPECT_THROW(ExtractToString(*OpenZip(zip), 0), EAbZipBadCRC);
    auto archive = OpenZip(zip);
    int32_t reported = 0;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType type, TAbErrorClass cls,
                                        int32_t code) {
        EXPECT_EQ(ptExtract, type);
        EXPECT_EQ(ecArchive, cls);
        reported = code;
    };
    EXPECT_EQ(4000u, ExtractToString(*archive, 0).size());
    EXPECT_EQ(23, reported);
    archive.reset();  // Windows writes no file that is open

    // A local name that differs from the central one fails the test.
    damaged = original;
    damaged[30] = 'b';
    WriteAll(zip, damaged);
    EXPECT_THROW(TestAll(*OpenZip(zip)), EAbZipInvalidLFH);
}

TEST(ZipExtractStored, AnEmptyEntryReportsOneHundredPercentOnce) {
    const std::string dir = FreshDir("empty");
    WriteAll(Join(dir, "e.dat"), "");
    const std::string zip = Join(dir, "e.zip");
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    archive->AddFilesMatching("e.dat", "", "", faAnyFile);
    archive->Save();
    std::vector<int> progress;
    archive->OnArchiveItemProgress = [&](TAbArchive*, TAbArchiveItem*, uint8_t percent, bool&) {
        progress.push_back(percent);
    };
    archive->ActiveItem = archive->ItemTable->ItemAt(0);
    EXPECT_EQ("", ExtractToString(*archive, 0));
    EXPECT_EQ(std::vector<int>{100}, progress);
    EXPECT_EQ(0u, archive->ZipItem(0).Crc32());
}

}  // namespace

// One archive object decodes entry after entry with the same inflate buffers:
// a damaged entry between good ones fails alone, in either order and in a
// test of all entries, and every good entry still comes out byte for byte.
TEST(ZipExtractSequence, ADamagedEntryBetweenGoodOnesFailsAlone) {
    const std::string dir = FreshDir("seq");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"big.txt", TextBytes(400000)}, {"tiny.txt", TextBytes(90)},    {"noise.bin", NoiseBytes(70000)},
        {"bad.txt", TextBytes(50000)},  {"small.txt", TextBytes(3000)}, {"empty.txt", ""}};
    for (const auto& f : files) WriteAll(Join(dir, f.first), f.second);
    const std::string zip = Join(dir, "seq.zip");
    {
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        for (const auto& f : files) archive->AddFilesMatching(f.first, "", "", faAnyFile);
        archive->Save();
    }
    int bad = -1;
    std::string damaged = ReadAll(zip);
    {
        auto archive = OpenZip(zip);
        ASSERT_EQ(static_cast<int>(files.size()), archive->Count());
        for (int i = 0; i < archive->Count(); ++i)
            if (archive->ZipItem(i).StoredName() == "bad.txt") bad = i;
        ASSERT_GE(bad, 0);
        ASSERT_EQ(8, archive->ZipItem(bad).CompressionMethod());
        // Block type 3 in the first byte of the entry's data.
        const TAbZipItem& item = archive->ZipItem(bad);
        const size_t local = static_cast<size_t>(item.RelativeOffset());
        const auto word = [&](size_t at) {
            return static_cast<size_t>(static_cast<uint8_t>(damaged[at]) | static_cast<uint8_t>(damaged[at + 1]) << 8);
        };
        damaged[local + 30 + word(local + 26) + word(local + 28)] |= 0x06;
    }
    WriteAll(zip, damaged);

    auto archive = OpenZip(zip);
    std::vector<int> order;
    for (int i = 0; i < archive->Count(); ++i) order.push_back(i);
    for (int i = archive->Count(); i-- > 0;) order.push_back(i);
    for (int i : order) {
        const std::string name = archive->ZipItem(i).StoredName();
        SCOPED_TRACE(name);
        if (i == bad) {
            EXPECT_THROW(ExtractToString(*archive, i), EAbInflateError);
            continue;
        }
        const auto f = std::find_if(files.begin(), files.end(), [&](const auto& p) { return p.first == name; });
        ASSERT_TRUE(f != files.end());
        EXPECT_EQ(f->second, ExtractToString(*archive, i));
    }
    // A test stops at the first failing entry: each entry is tested alone,
    // the damaged one between the others.
    for (int i : order) {
        SCOPED_TRACE(archive->ZipItem(i).StoredName());
        for (int j = 0; j < archive->Count(); ++j) archive->ItemTable->ItemAt(j)->Marked = j == i;
        if (i == bad)
            EXPECT_THROW(archive->TestMarkedItems(), EAbInflateError);
        else
            EXPECT_NO_THROW(archive->TestMarkedItems());
    }
}
