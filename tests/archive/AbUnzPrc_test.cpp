// Extraction and test of ZIP entries: archives that Info-ZIP, Python's
// zipfile and 7-Zip write at test time are loaded, extracted byte for byte
// with their times and tested; unsafe names, passwords, versions and
// damaged data are refused as they should be.
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"

using namespace kq;
using namespace ziptest;

namespace {

// The files the peers pack: text, noise, an empty file and one in a folder,
// all with a last-write time on an even second.
struct PeerSources {
    std::string dir = FreshDir("src");
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", TextBytes(70000)}, {"b.bin", NoiseBytes(30000)}, {"e.dat", ""}, {"sub/c.txt", TextBytes(900)}};
    PeerSources() {
        CreateDir(Join(dir, "sub"));
        for (const auto& f : files) WriteAll(Join(dir, f.first), f.second);
        Shell("cd " + Quote(dir) + " && touch -d '2021-03-04 05:06:08' a.txt b.bin e.dat sub/c.txt");
    }
};

struct PeerCase {
    const char* label;
    const char* command;  // run in the source folder; %s is the archive
    const char* password;
};

class PeerArchive : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchive, LoadsExtractsByteExactWithTimesAndTests) {
    KQ_NEEDS_PEERS();
    const PeerCase& c = GetParam();
    PeerSources sources;
    const std::string zip = Join(FreshDir("peer"), "peer.zip");
    std::string command = c.command;
    command.replace(command.find("%s"), 2, Quote(zip));
    std::string log;
    ASSERT_EQ(0, Shell("cd " + Quote(sources.dir) + " && " + command, &log)) << log;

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
    int files = 0;
    for (int i = 0; i < archive->Count(); ++i) {
        const TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
        if (item.StoredName().back() == '/') continue;  // a folder entry
        archive->ExtractItemAt(i, "");
        ++files;
    }
    EXPECT_EQ(static_cast<int>(sources.files.size()), files);
    const int32_t expectedTime = FileAge(Join(sources.dir, "a.txt"));
    for (const auto& f : sources.files) {
        const std::string out = Join(target, f.first);
        EXPECT_EQ(f.second, ReadAll(out)) << f.first;
        EXPECT_EQ(expectedTime, FileAge(out)) << f.first;
    }
    TestAll(*archive);
    EXPECT_EQ(0, failures);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerArchive,
    ::testing::Values(
        PeerCase{"InfoZipStored", "zip -q -0 -r %s a.txt b.bin e.dat sub", ""},
        PeerCase{"InfoZipDeflated", "zip -q -r %s a.txt b.bin e.dat sub", ""},
        PeerCase{"InfoZipEncrypted", "zip -q -e -P pw -r %s a.txt b.bin e.dat sub", "pw"},
        PeerCase{"InfoZipStreamed", "zip -q -fz- -r - a.txt b.bin e.dat sub | cat > %s", ""},
        PeerCase{"PythonZipfile",
                 "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w'); "
                 "[z.write(n, compress_type=m) for n, m in (('a.txt', 8), ('b.bin', 0), ('e.dat', 8), "
                 "('sub/c.txt', 8))]; z.close()\" %s",
                 ""},
        PeerCase{"SevenZipDeflate", "7z a -tzip -mm=Deflate %s a.txt b.bin e.dat sub > /dev/null", ""},
        PeerCase{"SevenZipDeflate64", "7z a -tzip -mm=Deflate64 %s a.txt b.bin e.dat sub > /dev/null", ""},
        PeerCase{"SevenZipZipCrypto", "7z a -tzip -mem=ZipCrypto -ppw %s a.txt b.bin e.dat sub > /dev/null", "pw"},
        PeerCase{"SevenZipZipCryptoStored",
                 "7z a -tzip -mm=Copy -mem=ZipCrypto -ppw %s a.txt b.bin e.dat sub > /dev/null", "pw"}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

// Writes an archive with Python: entries is Python source for a list of
// (ZipInfo or name, data) pairs.
std::string PythonArchive(const std::string& entries) {
    const std::string zip = Join(FreshDir("py"), "made.zip");
    const std::string code = "import sys, zipfile\nfrom zipfile import ZipInfo\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                             "for info, data in " + entries + ":\n    z.writestr(info, data)\nz.close()\n";
    std::string log;
    EXPECT_EQ(0, RunPython(code, Quote(zip), &log)) << log;
    return zip;
}

TEST(ZipExtractSafety, NamesThatLeaveTheTargetFolderAreRefusedAndReported) {
    KQ_NEEDS_PEERS();
    const char* unsafe[] = {"../x", "a/../../x", "..\\\\..\\\\x", "C:/x", "/abs/x", "CON"};
    std::string entries = "[('good/ok.txt', b'ok')";
    for (const char* name : unsafe) entries += std::string(", ('") + name + "', b'evil')";
    entries += "]";
    auto archive = OpenZip(PythonArchive(entries));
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
    EXPECT_EQ(sizeof unsafe / sizeof unsafe[0], refused.size());
    EXPECT_EQ("ok", ReadAll(Join(target, "good/ok.txt")));
    std::string listing;
    Shell("find " + Quote(outside) + " -type f", &listing);
    EXPECT_EQ(Join(target, "good/ok.txt") + "\n", listing);
}

TEST(ZipExtractAttributes, OnlyEntriesOfMsDosAndWindowsHostsSetAttributeBits) {
    KQ_NEEDS_PEERS();
    const std::string zip = Join(FreshDir("attr"), "attr.zip");
    const std::string code =
        "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for name, host, attr in (('dos.txt', 0, 0x21), ('unix.txt', 3, (0o100644 << 16) | 0x01)):\n"
        "    i = zipfile.ZipInfo(name); i.create_system = host; i.external_attr = attr; z.writestr(i, b'x')\n"
        "z.close()\n";
    ASSERT_EQ(0, RunPython(code, Quote(zip)));
    auto archive = OpenZip(zip);
    const std::string target = FreshDir("attrout");
    archive->SetBaseDirectory(target);
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_TRUE(FileGetAttr(Join(target, "dos.txt")) & faReadOnly);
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

TEST(ZipExtractPasswords, RetriesAndRefusals) {
    const std::string zip = EncryptedArchive("right");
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
