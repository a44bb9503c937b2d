// The tar container over archives that GNU tar (gnu, ustar and posix
// formats), Python's tarfile and bsdtar write on the host: listing,
// byte-exact extraction, delete and rename saves checked by GNU tar, and
// crafted headers that must be refused or read safely.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbTarTyp.h"

using namespace kq;
using namespace ziptest;

namespace {

// A path of 126 characters whose head a ustar header keeps in its prefix.
const std::string DeepPath = std::string(70, 'd') + "/" + std::string(40, 'e') + "/deep.txt";
// Two names that share their first 100 characters (no ustar header holds
// them).
const std::string LongStem = "long/" + std::string(110, 'n');

// Extracts every entry below out with its stored folders; the number of
// entries that reached the failure event.
int ExtractAllWithFolders(TAbArchive& archive, const std::string& out) {
    archive.SetBaseDirectory(out);
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    int failures = 0;
    archive.OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) {
        ++failures;
    };
    for (int i = 0; i < archive.Count(); ++i) archive.ExtractItemAt(i, "");
    return failures;
}

std::unique_ptr<TAbTarArchive> OpenTar(const std::string& path) {
    auto archive = std::make_unique<TAbTarArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->Load();
    return archive;
}

std::set<std::string> NamesOf(TAbArchive& archive) {
    std::set<std::string> names;
    for (int i = 0; i < archive.Count(); ++i) names.insert(archive.ItemTable->ItemAt(i)->StoredName());
    return names;
}

std::string DataOf(TAbArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// The archives of every format, made on the host (make_tar_fixtures.py,
// TAR), each of the sample tree: two files at the top, one below a folder, a
// link, a deep path; in every format but ustar two long names.
const struct TarFormat {
    const char* file;
    bool longNames;  // holds the two names that share their first 100 characters
} Formats[] = {
    {"gnu.tar", true},         {"ustar.tar", false},        {"posix.tar", true},
    {"bsd.tar", true},         {"python-GNU.tar", true},    {"python-USTAR.tar", false},
    {"python-PAX.tar", true},
};

std::set<std::string> SampleNames(const TarFormat& format) {
    std::set<std::string> names{"a.txt", "b.bin", "sub/c.txt", DeepPath};
    if (format.longNames) names.insert({LongStem + "1.txt", LongStem + "2.txt"});
    return names;
}

std::string TarFixture(const std::string& name) { return kqtest::BinaryPath("fixtures/tar/" + name); }
std::string Source(const std::string& name) { return TarFixture("src/" + name); }

TEST(TarPeersTest, ListsExtractsAndTestsTheRegularFilesOfEveryFormat) {
    for (const TarFormat& format : Formats) {
        SCOPED_TRACE(format.file);
        KQ_FIXTURE_IN(tar, "tar", format.file);
        auto archive = OpenTar(tar);
        EXPECT_EQ(NamesOf(*archive), SampleNames(format));
        for (int i = 0; i < archive->Count(); ++i) {
            TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
            EXPECT_EQ(DataOf(*archive, i), ReadAll(Source(item.StoredName())));
            EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(FileSizeOf(Source(item.StoredName()))));
            archive->TestItem(i);
        }
        // To files below a base folder, with the stored folders.
        const std::string out = FreshDir("out");
        EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
        for (const std::string& name : SampleNames(format))
            EXPECT_EQ(ReadAll(Join(out, name)), ReadAll(Source(name))) << name;
    }
}

TEST(TarPeersTest, EmptyArchivesOfThePeersLoadWithNoEntries) {
    for (const char* file : {"empty-gnu.tar", "empty-python.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        EXPECT_EQ(OpenTar(tar)->Count(), 0);
    }
}

TEST(TarPeersTest, SavedDeleteAndRenameAreReadByGnuTar) {
    const std::string longName = "sub/" + std::string(95, 'n');  // 99 characters
    for (const TarFormat& format : Formats) {
        SCOPED_TRACE(format.file);
        KQ_FIXTURE_IN(tar, "tar", format.file);
        const std::string copy = Join(FreshDir("saved"), format.file);
        WriteAll(copy, ReadAll(tar));
        // Saved name -> the source file it must hold.
        std::map<std::string, std::string> expected{
            {"b.bin", "b.bin"}, {longName, "sub/c.txt"}, {"deep-renamed.txt", DeepPath}};
        if (format.longNames) expected.insert({{"short1.txt", LongStem + "1.txt"}, {LongStem + "2.txt", LongStem + "2.txt"}});
        {
            auto archive = OpenTar(copy);
            archive->DeleteItemAt(archive->ItemTable->Find("a.txt"));
            for (const auto& [saved, source] : expected) {
                if (saved == source) continue;
                TAbArchiveItem* item = archive->ItemTable->ItemAt(archive->ItemTable->Find(source));
                // A loaded entry stands for the file its name names, and a
                // rename keeps that file.
                std::string path = source;
                std::replace(path.begin(), path.end(), '/', '\\');
                EXPECT_EQ(item->SourcePath(), path);
                archive->MoveItem(item, saved);
                EXPECT_EQ(item->SourcePath(), path);
            }
            archive->Save();
            EXPECT_EQ(archive->Count(), static_cast<int>(expected.size()));
            for (const auto& [saved, source] : expected)
                EXPECT_EQ(DataOf(*archive, archive->ItemTable->Find(saved)), ReadAll(Source(source))) << saved;
        }
        // The end: one end block right after the last data block.
        EXPECT_EQ(FileSizeOf(copy) % 512, 0);
        // GNU tar lists exactly the kept entries, under their new names: no
        // long name or pax path of a renamed entry is left to contradict its
        // header; and it extracts the source's bytes.
        const std::string file = Quote(format.file);
        std::string names, compare;
        for (const auto& [saved, source] : expected) {
            names += " " + Quote(saved);
            compare += "cmp " + Quote(saved) + " \"$FIXTURES/tar/src/\"" + Quote(source) + "\n";
        }
        ExpectHostCheckPasses({copy}, "tar -tf " + file + " | sort > listing\n"
                                      "printf '%s\\n'" + names + " | sort > expected\n"
                                      "diff expected listing\n"
                                      "mkdir x && cd x && tar -xf ../" + file + "\n" + compare);
    }
}

// --- crafted headers ---------------------------------------------------------

// The block with its checksum field computed over all of it.
std::string Checksummed(std::string block) {
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(&block[148], text, 7);
    return block;
}

// A header block with name, size field text, typeflag and magic.
std::string Header(const std::string& name, const std::string& sizeField, char type = '0',
                   const std::string& magic = std::string("ustar  ", 8)) {
    std::string block(512, '\0');
    std::memcpy(&block[0], name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(&block[100], "0000644", 8);
    std::memcpy(&block[124], sizeField.data(), std::min<size_t>(sizeField.size(), 12));
    std::memcpy(&block[136], "14000000000", 12);
    block[156] = type;
    std::memcpy(&block[257], magic.data(), std::min<size_t>(magic.size(), 8));
    return Checksummed(block);
}

std::string Padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

// A pax header block ('x') with one record of key and value, then its data.
std::string PaxBlock(const std::string& key, const std::string& value) {
    std::string record = " " + key + "=" + value + "\n";
    std::string length = std::to_string(record.size() + 1);
    length = std::to_string(record.size() + length.size());
    record = length + record;
    char size[12];
    std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(record.size()));
    return Header("././@PaxHeader", size, 'x') + Padded(record);
}

std::string WriteTar(const std::string& name, const std::string& bytes) {
    const std::string path = kqtest::TempPath(name);
    WriteAll(path, bytes);
    return path;
}

// GNU tar reads member of the tar as bytes (on the host: under Wine after the
// Windows tests).
void ExpectGnuTarGives(const std::string& tar, const std::string& member, const std::string& bytes) {
    const std::string expected = WriteTar("expected.bin", bytes);
    ExpectHostCheckPasses({tar, expected},
                          "tar -xOf " + Quote(ExtractFileName(tar)) + " " + Quote(member) + " | cmp - expected.bin\n");
}

TEST(TarCraftedTest, SizesTheHeaderCannotHoldAreInvalidItems) {
    std::string base256(12, '\0');
    base256[0] = static_cast<char>(0x80);
    base256[11] = 0x10;
    const std::string cases[] = {Header("big", base256), Header("big", "20000000000 "), Header("big", "77777777777 "),
                                 PaxBlock("size", "2147483648") + Header("big", "0 "),
                                 PaxBlock("size", "12x") + Header("big", "0 ")};
    int n = 0;
    for (const std::string& head : cases) {
        SCOPED_TRACE(n);
        const std::string path = WriteTar("big" + std::to_string(n++) + ".tar", head + std::string(1024, '\0'));
        TAbTarArchive archive(path, fmOpenRead | fmShareDenyNone);
        try {
            archive.Load();
            ADD_FAILURE() << "loaded";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.Message(), "Invalid Item");
        }
    }
}

TEST(TarCraftedTest, FullLengthNamesAndFilesWithoutEndBlockRead) {
    const std::string full(100, 'f');  // no zero byte in the field
    const std::string path = WriteTar("full.tar", Header(full, "    1750 ") + Padded(std::string(1000, 'x')) +
                                                      Header("second", "3 ") + Padded("abc"));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), full);
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), 1000);
    EXPECT_EQ(DataOf(*archive, 1), "abc");
}

TEST(TarCraftedTest, WalksOverEveryHeaderAndStopsAtTheEnd) {
    // A non-file header whose size points past the end ends the walk; a data
    // block cut short fails its test and its extraction.
    const std::string path =
        WriteTar("walk.tar", Header("dir/", "0 ", '5') + Header("file", "12 ") + Padded("0123456789") +
                                 Header("link", "77777777 ", '2') + Header("cut", "5000 ") + std::string(512, 'y'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 1);
    EXPECT_EQ(DataOf(*archive, 0), "0123456789");
    const std::string empty = WriteTar("zero.tar", std::string(1024, '\0'));
    EXPECT_EQ(OpenTar(empty)->Count(), 0);
    const std::string cut = WriteTar("cut.tar", Header("cut", "5000 ") + std::string(512, 'y'));
    auto cutArchive = OpenTar(cut);
    ASSERT_EQ(cutArchive->Count(), 1);
    EXPECT_THROW(cutArchive->TestItem(0), EReadError);
    EXPECT_THROW(DataOf(*cutArchive, 0), EReadError);
}

TEST(TarCraftedTest, PaxSizesSizeTheirEntries) {
    // The size stands only in the pax record; the header's field says 0.
    const std::string data(1300, 'p');
    const std::string path = WriteTar("paxsize.tar", PaxBlock("size", "1300") + Header("sized", "0 ") + Padded(data) +
                                                         Header("after", "3 ") + Padded("abc") + std::string(1024, '\0'));
    ExpectGnuTarGives(path, "sized", data);
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), 1300);
    EXPECT_EQ(DataOf(*archive, 0), data);
    EXPECT_EQ(archive->ItemTable->ItemAt(1)->StoredName(), "after");
    EXPECT_EQ(DataOf(*archive, 1), "abc");
    archive->TestItem(0);
    // A save keeps the record that sizes the entry.
    archive->DeleteItemAt(1);
    archive->Save();
    ExpectGnuTarGives(path, "sized", data);
}

TEST(TarCraftedTest, OldStyleFolderEntriesMakeTheirFolders) {
    // V7 headers: no magic, typeflag NUL, a folder marked by its '/'.
    const std::string v7(8, '\0');
    const std::string path = WriteTar("v7.tar", Header("old/", "0 ", '\0', v7) + Header("old/deeper/", "0 ", '\0', v7) +
                                                    Header("old/f.txt", "3 ", '\0', v7) + Padded("abc") +
                                                    std::string(1024, '\0'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 3);
    const std::string out = FreshDir("v7");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    EXPECT_TRUE(DirectoryExists(Join(out, "old/deeper")));
    EXPECT_EQ(ReadAll(Join(out, "old/f.txt")), "abc");
    for (int i = 0; i < archive->Count(); ++i) archive->TestItem(i);
}

TEST(TarCraftedTest, NamesThatLeaveTheTargetFolderAreRefused) {
    const char* const names[] = {"../evil.txt", "/abs.txt", "C:evil.txt", "sub/../../evil.txt", "CON", "aux.txt"};
    std::string bytes;
    for (const char* name : names) bytes += Header(name, "4 ") + Padded("evil");
    bytes += Header("good.txt", "4 ") + Padded("good") + std::string(1024, '\0');
    const std::string path = WriteTar("evil.tar", bytes);
    auto archive = OpenTar(path);
    const std::string out = FreshDir("evil");
    const std::string inner = Join(out, "inner");
    CreateDir(inner);
    archive->SetBaseDirectory(inner);
    archive->ExtractOptions = eoCreateDirs | eoRestorePath;
    int failures = 0;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t) {
        ++failures;
    };
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ(failures, 6);
    EXPECT_FALSE(FileExists(Join(out, "evil.txt")));
    EXPECT_FALSE(FileExists("/abs.txt"));
    EXPECT_EQ(ReadAll(Join(inner, "good.txt")), "good");
}

TEST(TarCraftedTest, AbortedSaveLeavesTheFileAsItWas) {
    const std::string path = WriteTar("keep.tar", Header("one", "3 ") + Padded("one") + Header("two", "3 ") +
                                                      Padded("two") + std::string(1024, '\0'));
    const std::string before = ReadAll(path);
    {
        auto archive = OpenTar(path);
        archive->DeleteItemAt(0);
        archive->OnArchiveSaveProgress = [](TAbArchive*, uint8_t, bool& abort) { abort = true; };
        EXPECT_THROW(archive->Save(), EAbException);
    }
    EXPECT_EQ(ReadAll(path), before);
#if !defined(_WIN32)
    chmod(path.c_str(), 0640);
#endif
    {
        auto archive = OpenTar(path);
        archive->DeleteItemAt(1);
        archive->Save();
    }
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);  // the replaced file keeps its mode
#endif
    // 512 header + 512 data + 512 end block.
    EXPECT_EQ(FileSizeOf(path), 1536);
    EXPECT_EQ(DataOf(*OpenTar(path), 0), "one");
}

TEST(TarItemTest, FieldsReadAndWriteAsTheHeaderSays) {
    TAbTarItem item;
    EXPECT_EQ(item.ExternalFileAttributes(), 0744u);
    // 1,000,000,000 s is 2001-09-09 01:46:40.
    TMemoryStream header;
    {
        std::string withTime = Header("t", "0 ");
        std::memcpy(&withTime[136], "7346545000 ", 12);
        // Fix the checksum for the new time (IsTarStream looks at it).
        withTime = Checksummed(withTime);
        header.WriteBuffer(withTime.data(), 512);
    }
    header.SetPosition(0);
    EXPECT_EQ(IsTarStream(header), 4);
    TAbTarItem loaded;
    loaded.LoadTarHeaderFromStream(header);
    EXPECT_EQ(header.Position(), 0);
    EXPECT_EQ(loaded.ModTime(), 1000000000);
    // New day 2020-01-02: the time of day (1:46:40) stays.
    loaded.SetLastModFileDate(static_cast<uint16_t>((2020 - 1980) << 9 | 1 << 5 | 2));
    EXPECT_EQ(loaded.ModTime() % 86400, 1000000000 % 86400);
    EXPECT_EQ(loaded.LastModFileDate(), (2020 - 1980) << 9 | 1 << 5 | 2);
    loaded.SetLastModFileTime(static_cast<uint16_t>(12 << 11 | 30 << 5 | 5));
    EXPECT_EQ(loaded.ModTime() % 86400, 12 * 3600 + 30 * 60 + 10);
    EXPECT_EQ(loaded.LastModFileDate(), (2020 - 1980) << 9 | 1 << 5 | 2);
    // Names beyond 99 characters are cut.
    loaded.SetStoredName(std::string(120, 'q'));
    EXPECT_EQ(loaded.StoredName(), std::string(99, 'q'));
    const uint8_t spaces[12] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(TarOctalValue(spaces, 12), 0);
}

}  // namespace
