// The tar container over archives that GNU tar (gnu, ustar and posix
// formats), Python's tarfile, bsdtar and git write on the host: listing,
// byte-exact extraction of files, folders, hard links and sparse files,
// delete and rename saves checked block by block and by GNU tar, and
// crafted headers that must be refused or read safely.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExtPath.h"
#include "archive/AbGzTyp.h"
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
// entries that reached the failure event.  With failed, each of them as
// "name: the failure's words".
int ExtractAllWithFolders(TAbArchive& archive, const std::string& out, std::vector<std::string>* failed = nullptr) {
    archive.SetBaseDirectory(out);
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    int failures = 0;
    archive.OnProcessItemFailure = [&](TAbArchive* sender, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                       int32_t) {
        ++failures;
        if (failed) failed->push_back(item->StoredName() + ": " + sender->LastFailureWords);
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
// link, a deep path; in every format but ustar two long names in a folder.
const struct TarFormat {
    const char* file;
    bool longNames;  // holds the two names that share their first 100 characters
} Formats[] = {
    {"gnu.tar", true},         {"ustar.tar", false},        {"posix.tar", true},
    {"bsd.tar", true},         {"python-GNU.tar", true},    {"python-USTAR.tar", false},
    {"python-PAX.tar", true},
};

// The folders are entries too (with their '/'), and so is the symbolic
// link, which an extraction names as not made.
const std::string SymbolicLink = "link.txt";
std::set<std::string> SampleNames(const TarFormat& format) {
    std::set<std::string> names{"a.txt", "b.bin", "sub/", "sub/c.txt", DeepPath, SymbolicLink};
    if (format.longNames) names.insert({"long/", LongStem + "1.txt", LongStem + "2.txt"});
    return names;
}

std::string TarFixture(const std::string& name) { return kqtest::BinaryPath("fixtures/tar/" + name); }
std::string Source(const std::string& name) { return TarFixture("src/" + name); }

TEST(TarPeersTest, ListsExtractsAndTestsTheFilesAndFoldersOfEveryFormat) {
    for (const TarFormat& format : Formats) {
        SCOPED_TRACE(format.file);
        KQ_FIXTURE_IN(tar, "tar", format.file);
        auto archive = OpenTar(tar);
        EXPECT_EQ(NamesOf(*archive), SampleNames(format));
        for (int i = 0; i < archive->Count(); ++i) {
            TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
            archive->TestItem(i);
            if (IsFolderEntryName(item.StoredName())) {
                EXPECT_EQ(DataOf(*archive, i), "");
                continue;
            }
            if (item.StoredName() == SymbolicLink) continue;
            EXPECT_EQ(DataOf(*archive, i), ReadAll(Source(item.StoredName())));
            EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(FileSizeOf(Source(item.StoredName()))));
        }
        // To files below a base folder, with the stored folders.
        const std::string out = FreshDir("out");
        std::vector<std::string> failed;
        EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 1);
        EXPECT_EQ(failed, std::vector<std::string>{"link.txt: link.txt is a symbolic link to a.txt, which this "
                                                   "program does not make"});
        for (const std::string& name : SampleNames(format)) {
            if (name == SymbolicLink) continue;
            if (IsFolderEntryName(name))
                EXPECT_TRUE(DirectoryExists(Join(out, name.substr(0, name.size() - 1)))) << name;
            else
                EXPECT_EQ(ReadAll(Join(out, name)), ReadAll(Source(name))) << name;
        }
        EXPECT_FALSE(FileExists(Join(out, "link.txt")));  // never made, never followed
    }
}

// The saved copy of the fixture original passes the block check
// (tar_kept_blocks.py with edits) and GNU tar lists it without a word on
// stderr (no lone zero block) and extracts it; then the commands in
// afterExtract run in the extracted folder.
void ExpectSavedTarPasses(const std::string& copy, const std::string& original, const std::string& edits,
                          const std::string& afterExtract) {
    const std::string file = Quote(ExtractFileName(copy));
    ExpectHostCheckPasses({copy}, "tar -tf \"$FIXTURES/tar/\"" + Quote(original) + " > before\n"
                                  "tar -tf " + file + " > listing 2> warnings\n"
                                  "test ! -s warnings\n"
                                  "python3 \"$TEST_SCRIPTS/tar_kept_blocks.py\" \"$FIXTURES/tar/\"" + Quote(original) +
                                      " " + file + edits + " --listings before listing\n"
                                      "mkdir x && cd x && tar -xf ../" + file + "\n" + afterExtract);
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
            // All but the deleted one, the folders too.
            EXPECT_EQ(archive->Count(), static_cast<int>(SampleNames(format).size()) - 1);
            for (const auto& [saved, source] : expected)
                EXPECT_EQ(DataOf(*archive, archive->ItemTable->Find(saved)), ReadAll(Source(source))) << saved;
        }
        // GNU tar reads exactly the kept entries under their new names, every
        // block but the renamed headers as it was, and extracts the source's
        // bytes.
        std::string edits = " --deleted a.txt", compare;
        for (const auto& [saved, source] : expected) {
            if (saved != source) edits += " --renamed " + Quote(source + "=" + saved);
            compare += "cmp " + Quote(saved) + " \"$FIXTURES/tar/src/\"" + Quote(source) + "\n";
        }
        ExpectSavedTarPasses(copy, format.file, edits, compare);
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

// One pax record, its length counting its own digits.
std::string PaxRecordText(const std::string& key, const std::string& value) {
    const std::string record = " " + key + "=" + value + "\n";
    std::string length = std::to_string(record.size() + 1);
    length = std::to_string(record.size() + length.size());
    return length + record;
}

// A pax header block ('x') with one record of key and value, then its data.
std::string PaxBlock(const std::string& key, const std::string& value) {
    const std::string record = PaxRecordText(key, value);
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

// The message an entry beyond the engine's sizes fails with.
std::string TooLargeText(const std::string& name) {
    return name + " is larger than 2 GiB, which this program cannot extract";
}

// EAbException with that message and code from what.
void ExpectFailsWith(const std::function<void()>& what, const std::string& message, int32_t code) {
    try {
        what();
        ADD_FAILURE() << "no failure; expected " << message;
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), message);
        EXPECT_EQ(e.ErrorCode, code);
    }
}

TEST(TarCraftedTest, SizesBeyondTwoGiBListAndNameTheirEntryWhenExtracted) {
    std::string base256(12, '\0');
    base256[0] = static_cast<char>(0x80);
    base256[11] = 0x10;
    // A small size in the base-256 form is just a size.
    const std::string small = WriteTar("b256.tar", Header("small", base256) + Padded(std::string(16, 's')) +
                                                       std::string(1024, '\0'));
    EXPECT_EQ(DataOf(*OpenTar(small), 0), std::string(16, 's'));
    const std::string tooLarge[] = {Header("big", "20000000000 "), Header("big", "77777777777 "),
                                    PaxBlock("size", "2147483648") + Header("big", "0 ")};
    int n = 0;
    for (const std::string& head : tooLarge) {
        SCOPED_TRACE(n);
        const std::string path = WriteTar("big" + std::to_string(n++) + ".tar", head + std::string(1024, '\0'));
        auto archive = OpenTar(path);
        ASSERT_EQ(archive->Count(), 1);
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), 0x7FFFFFFF);
        ExpectFailsWith([&] { archive->TestItem(0); }, TooLargeText("big"), AbCode::NoExtractionSupport);
        ExpectFailsWith([&] { DataOf(*archive, 0); }, TooLargeText("big"), AbCode::NoExtractionSupport);
    }
    // A pax size that is no number leaves no size to walk by.
    const std::string unreadable = WriteTar("paxbad.tar", PaxBlock("size", "12x") + Header("big", "0 ") +
                                                              std::string(1024, '\0'));
    TAbTarArchive archive(unreadable, fmOpenRead | fmShareDenyNone);
    EXPECT_THROW(archive.Load(), EAbException);
}

// A block whose sum does not match anywhere past the first one: the archive
// is damaged, and a save, which keeps such blocks as they are, would write
// one that no reader takes.
TEST(TarCraftedTest, ADamagedBlockAfterTheFirstRefusesTheArchive) {
    auto damaged = [](std::string block) {
        block[148] = block[148] == '7' ? '6' : '7';
        return block;
    };
    const std::string posix("ustar\0" "00", 8);
    const std::string record = "18 path=named.txt\n";
    const std::string first = Header("first.txt", "5 ") + Padded("first");
    const std::string cases[] = {
        // GNU's own magic passes the type probe, but not the load.
        damaged(Header("second.txt", "6 ")) + Padded("second"),
        damaged(Header("link", "0 ", '2', posix)),
        damaged(Header("././@PaxHeader", "22 ", 'x', posix)) + Padded(record) + Header("second.txt", "6 ", '0', posix) +
            Padded("second")};
    int n = 0;
    for (const std::string& rest : cases) {
        SCOPED_TRACE(n);
        const std::string path = WriteTar("damaged" + std::to_string(n++) + ".tar", first + rest + std::string(1024, '\0'));
        TAbTarArchive archive(path, fmOpenRead | fmShareDenyNone);
        EXPECT_THROW(archive.Load(), EAbException);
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
    // A header whose size points past the end ends the walk; a data
    // block cut short fails its test and its extraction.
    const std::string path =
        WriteTar("walk.tar", Header("dir/", "0 ", '5') + Header("file", "12 ") + Padded("0123456789") +
                                 Header("label", "77777777 ", 'V') + Header("cut", "5000 ") + std::string(512, 'y'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "dir/");
    EXPECT_EQ(DataOf(*archive, 1), "0123456789");
    const std::string empty = WriteTar("zero.tar", std::string(1024, '\0'));
    EXPECT_EQ(OpenTar(empty)->Count(), 0);
    const std::string cut = WriteTar("cut.tar", Header("cut", "5000 ") + std::string(512, 'y'));
    auto cutArchive = OpenTar(cut);
    ASSERT_EQ(cutArchive->Count(), 1);
    const std::string cutText = "cut is cut short: the archive ends 512 bytes into its 2560 (the rest may be on the next volume)";
    ExpectFailsWith([&] { cutArchive->TestItem(0); }, cutText, AbCode::ReadError);
    ExpectFailsWith([&] { DataOf(*cutArchive, 0); }, cutText, AbCode::ReadError);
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
    // 512 header + 512 data + two end blocks.
    EXPECT_EQ(FileSizeOf(path), 2048);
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
    // Names beyond 99 characters are held whole.
    loaded.SetStoredName(std::string(120, 'q'));
    EXPECT_EQ(loaded.StoredName(), std::string(120, 'q'));
    const uint8_t spaces[12] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(TarOctalValue(spaces, 12), 0);
}

// --- kinds of entries beyond regular files ----------------------------------

std::string Copied(const std::string& fixture, const std::string& folder) {
    const std::string copy = Join(FreshDir(folder), ExtractFileName(fixture));
    WriteAll(copy, ReadAll(fixture));
    return copy;
}

int IndexOf(TAbArchive& archive, const std::string& name) {
    const int index = archive.ItemTable->Find(name);
    EXPECT_GE(index, 0) << name;
    return index;
}

TEST(TarKindsTest, FoldersAndHardLinksExtractAsGnuTarMakesThem) {
    for (const char* file : {"kinds-gnu.tar", "kinds-posix.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        auto archive = OpenTar(tar);
        // The symbolic link and the pipe are listed, tested and named as
        // not made.
        EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"kinds/", "kinds/empty/", "kinds/first.txt",
                                                             "kinds/hard.txt", "kinds/last.txt", "kinds/sym.txt",
                                                             "kinds/pipe"}));
        for (int i = 0; i < archive->Count(); ++i) archive->TestItem(i);
        const std::string linked = ReadAll(Source("kinds/first.txt"));
        EXPECT_EQ(DataOf(*archive, IndexOf(*archive, "kinds/first.txt")), linked);
        const std::string out = FreshDir("kinds");
        std::vector<std::string> failed;
        EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 2);
        EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()),
                  (std::set<std::string>{
                      "kinds/sym.txt: kinds/sym.txt is a symbolic link to first.txt, which this program does not make",
                      "kinds/pipe: kinds/pipe is a FIFO (a named pipe), which this program does not make"}));
        EXPECT_TRUE(DirectoryExists(Join(out, "kinds/empty")));
        EXPECT_EQ(ReadAll(Join(out, "kinds/first.txt")), linked);
        EXPECT_EQ(ReadAll(Join(out, "kinds/hard.txt")), linked);
        EXPECT_EQ(ReadAll(Join(out, "kinds/last.txt")), ReadAll(Source("kinds/last.txt")));
        EXPECT_FALSE(FileExists(Join(out, "kinds/sym.txt")));
        EXPECT_FALSE(FileExists(Join(out, "kinds/pipe")));
    }
}

TEST(TarKindsTest, HardLinksToWhatTheArchiveDoesNotHoldBeforeThemFail) {
    // Link names outside the archive (an absolute path, a climb out of the
    // target) are never looked for on disk; a link to a later entry has
    // nothing to copy yet.
    auto link = [](const std::string& name, const std::string& target) {
        std::string block = Header(name, "0 ", '1');
        std::memcpy(&block[157], target.data(), target.size());
        return Checksummed(block);
    };
    const std::string path = WriteTar("links.tar", link("abs", "/etc/hostname") + link("climb", "../../secret") +
                                                       link("ahead", "later") + Header("later", "3 ") + Padded("abc") +
                                                       link("fine", "later") + std::string(1024, '\0'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 5);
    const std::string out = FreshDir("links");
    std::vector<std::pair<std::string, int32_t>> failures;
    archive->SetBaseDirectory(out);
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                        int32_t code) { failures.emplace_back(item->StoredName(), code); };
    // A file of the failing link's name stays as it was.
    WriteAll(Join(out, "climb"), "before");
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, int32_t>>{
                            {"abs", AbCode::FileNotFound}, {"climb", AbCode::FileNotFound}, {"ahead", AbCode::FileNotFound}}));
    EXPECT_EQ(ReadAll(Join(out, "climb")), "before");
    for (const char* name : {"abs", "ahead"}) EXPECT_FALSE(FileExists(Join(out, name))) << name;
    for (const char* name : {"abs", "climb", "ahead"}) {
        EXPECT_THROW(archive->TestItem(IndexOf(*archive, name)), EAbException) << name;
    }
    EXPECT_EQ(ReadAll(Join(out, "fine")), "abc");
}

// GNU tar's sparse forms: old GNU ('S', many.bin's map going on in extension
// blocks) and pax 0.0, 0.1 and 1.0.
const char* const SparseFixtures[] = {"sparse-gnu.tar", "sparse-0.0.tar", "sparse-0.1.tar", "sparse-1.0.tar"};

TEST(TarKindsTest, SparseFilesExtractWithTheirHolesUnderTheirRealNames) {
    const std::vector<std::string> names{"sparse/runs.bin", "sparse/hole.bin", "sparse/many.bin", "sparse/after.txt"};
    for (const char* file : SparseFixtures) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        auto archive = OpenTar(tar);
        ASSERT_EQ(archive->Count(), 4);
        for (int i = 0; i < 4; ++i) {
            TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
            EXPECT_EQ(item.StoredName(), names[static_cast<size_t>(i)]);
            EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(FileSizeOf(Source(names[static_cast<size_t>(i)]))));
            archive->TestItem(i);
            EXPECT_TRUE(DataOf(*archive, i) == ReadAll(Source(item.StoredName()))) << item.StoredName();
        }
        const std::string out = FreshDir("sparse");
        EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
        for (const std::string& name : names) EXPECT_TRUE(ReadAll(Join(out, name)) == ReadAll(Source(name))) << name;
    }
}

TEST(TarKindsTest, SparseMapsThatDoNotFitTheirDataAreNamedInTheFailures) {
    // pax 0.1 maps: a run past the file's end, runs out of order, runs that
    // add up to more than is stored.
    const std::string maps[] = {"0,512,2000,512", "512,512,0,512", "0,1024"};
    std::string bytes;
    int n = 0;
    for (const std::string& map : maps) {
        const std::string name = "bad" + std::to_string(n++);
        std::string records = PaxBlock("GNU.sparse.map", map);
        // One block of pax data: both records in it.
        std::string data = records.substr(512);
        data = data.substr(0, data.find('\n') + 1);
        std::string more = PaxBlock("GNU.sparse.size", "1024").substr(512);
        data += more.substr(0, more.find('\n') + 1);
        char size[12];
        std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(data.size()));
        bytes += Header("././@PaxHeader", size, 'x') + Padded(data) + Header(name, "1750 ") + Padded(std::string(1000, 's'));
    }
    const std::string path = WriteTar("badmaps.tar", bytes + std::string(1024, '\0'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 3);
    const std::string out = FreshDir("badmaps");
    archive->SetBaseDirectory(out);
    std::vector<int32_t> codes;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
        codes.push_back(code);
    };
    // An existing file of the first one's name stays as it was.
    WriteAll(Join(out, "bad0"), "before");
    const std::string why[] = {"has runs out of order or outside the file", "has runs out of order or outside the file",
                               "does not match the stored data"};
    for (int i = 0; i < archive->Count(); ++i) {
        archive->ExtractItemAt(i, "");
        ExpectFailsWith([&] { archive->TestItem(i); }, "bad" + std::to_string(i) + ": Sparse file map " + why[i],
                        AbCode::InvalidStream);
        if (i > 0) {
            EXPECT_FALSE(FileExists(Join(out, "bad" + std::to_string(i))));
        }
    }
    EXPECT_EQ(ReadAll(Join(out, "bad0")), "before");
    EXPECT_EQ(codes, std::vector<int32_t>(3, AbCode::InvalidStream));
}

// One save: a delete and a rename, and what GNU tar must find afterwards.
const struct KeptBlocksCase {
    const char* file;
    const char* deleted;
    const char* renamed;
    std::string newName;
    std::string afterExtract;  // run in GNU tar's extraction
} KeptBlocksCases[] = {
    // The long name of a renamed file goes whole into a long-name block
    // ('L' for GNU headers, a pax path for POSIX ones), however its first
    // 99 characters end.
    {"kinds-gnu.tar", "kinds/last.txt", "kinds/first.txt", "kinds/" + std::string(92, 'x') + "/tail.txt",
     "test -d kinds/empty && test -L kinds/sym.txt && test -p kinds/pipe\n"},
    {"kinds-posix.tar", "kinds/empty/", "kinds/last.txt", "kinds/" + std::string(92, 'y') + "/tail.txt",
     "test -L kinds/sym.txt && test -p kinds/pipe && cmp kinds/hard.txt kinds/first.txt\n"},
    {"gnu.tar", "b.bin", "a.txt", std::string(98, 'g') + "/" + std::string(20, 'h'), ""},
    {"posix.tar", "b.bin", "a.txt", std::string(98, 'p') + "/" + std::string(20, 'q'), ""},
    // The pax global header is the archive's, not its first entry's.
    {"git-archive.tar", "one.txt", "two.txt", "deux.txt", "printf 'second entry\\n' | cmp - deux.txt\n"},
    {"sparse-gnu.tar", "sparse/hole.bin", "sparse/runs.bin", "sparse/renamed.bin",
     "cmp sparse/renamed.bin \"$FIXTURES/tar/src/sparse/runs.bin\"\n"},
    {"sparse-0.1.tar", "sparse/after.txt", "sparse/runs.bin", "sparse/renamed.bin",
     "cmp sparse/renamed.bin \"$FIXTURES/tar/src/sparse/runs.bin\"\n"},
    {"sparse-1.0.tar", "sparse/after.txt", "sparse/hole.bin", "sparse/" + std::string(120, 'r') + ".bin",
     "cmp sparse/" + std::string(120, 'r') + ".bin \"$FIXTURES/tar/src/sparse/hole.bin\"\n"},
};

TEST(TarKindsTest, SavesKeepEveryBlockTheyDoNotChange) {
    for (const KeptBlocksCase& c : KeptBlocksCases) {
        SCOPED_TRACE(c.file);
        KQ_FIXTURE_IN(tar, "tar", c.file);
        const std::string copy = Copied(tar, "kept");
        {
            auto archive = OpenTar(copy);
            const int renamed = IndexOf(*archive, c.renamed);
            const std::string data = DataOf(*archive, renamed);
            archive->DeleteItemAt(IndexOf(*archive, c.deleted));
            archive->MoveItem(archive->ItemTable->ItemAt(renamed), c.newName);
            archive->Save();
            EXPECT_TRUE(DataOf(*archive, IndexOf(*archive, c.newName)) == data);
        }
        auto reloaded = OpenTar(copy);
        EXPECT_GE(reloaded->ItemTable->Find(c.newName), 0);
        EXPECT_LT(reloaded->ItemTable->Find(c.deleted), 0);
        std::string after = c.afterExtract;
        if (std::string(c.file) == "git-archive.tar") {
            after += "cd .. && git get-tar-commit-id < " + Quote(ExtractFileName(copy)) +
                     " > saved-id && git get-tar-commit-id < \"$FIXTURES/tar/git-archive.tar\" > id && "
                     "test -s id && cmp id saved-id\n";
        }
        ExpectSavedTarPasses(copy, c.file,
                             " --deleted " + Quote(c.deleted) + " --renamed " + Quote(std::string(c.renamed) + "=" + c.newName),
                             "test -f " + Quote(c.newName) + " && test ! -e " + Quote(c.deleted) + "\n" + after);
    }
}

TEST(TarKindsTest, ReplaceFreshenAndAddAreRefusedOnTarAndGzip) {
    KQ_FIXTURE_IN(tar, "tar", "gnu.tar");
    KQ_FIXTURE_IN(tgz, "gzip", "both.tgz");
    KQ_FIXTURE_IN(gz, "gzip", "named.gz");
    struct Opened {
        std::string copy;
        std::function<std::unique_ptr<TAbArchive>(const std::string&)> open;
    };
    auto gzip = [](bool tarView) {
        return [tarView](const std::string& path) -> std::unique_ptr<TAbArchive> {
            auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
            archive->IsGzippedTar = tarView;
            archive->SetTarAutoHandle(tarView);
            archive->Load();
            return archive;
        };
    };
    const Opened cases[] = {{Copied(tar, "refused-tar"), [](const std::string& p) -> std::unique_ptr<TAbArchive> { return OpenTar(p); }},
                            {Copied(tgz, "refused-tgz"), gzip(true)},
                            {Copied(gz, "refused-gz"), gzip(false)}};
    for (const Opened& c : cases) {
        SCOPED_TRACE(c.copy);
        const std::string before = ReadAll(c.copy);
        {
            auto archive = c.open(c.copy);
            const int count = archive->Count();
            ASSERT_GT(count, 0);
            archive->ItemTable->ItemAt(0)->SetSourcePath(c.copy);
            // As an add is: the save could write none of them.
            const std::function<void()> actions[] = {[&] { archive->ReplaceItemAt(0); },
                                                     [&] { archive->FreshenItemAt(0); },
                                                     [&] { archive->AddItem(archive->NewItem(c.copy + ".new")); }};
            for (const auto& action : actions) {
                try {
                    action();
                    ADD_FAILURE() << "not refused";
                } catch (const EAbException& e) {
                    EXPECT_EQ(e.ErrorCode, AbCode::NoInsertionSupport);
                    EXPECT_EQ(e.Message(), "Cannot insert file - no insertion support provided");
                }
            }
            EXPECT_EQ(archive->ItemTable->ItemAt(0)->PendingAction, iaNone);
            EXPECT_FALSE(archive->Modified);
            archive->Save();
            EXPECT_EQ(archive->Count(), count);
        }
        EXPECT_EQ(ReadAll(c.copy), before);
    }
}

TEST(TarCraftedTest, SignedSumHeadersAndPaxTimesRead) {
    KQ_FIXTURE_IN(tar, "tar", "signed-sum.tar");
    TFileStream file(tar, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(IsTarStream(file), 4);
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 1);
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "caf\xe9-\xfc.txt");
    EXPECT_EQ(DataOf(*archive, 0), "signed sum\n");
    archive->TestItem(0);
    // The pax time names the entry's time, not the header's (2413-05-16).
    const std::string timed = WriteTar("paxtime.tar", PaxBlock("mtime", "1000000000.75") + Header("t", "3 ") +
                                                          Padded("abc") + std::string(1024, '\0'));
    auto paxTimed = OpenTar(timed);
    ASSERT_EQ(paxTimed->Count(), 1);
    const uint32_t expected = UnixTimeToDosDateTime(1000000000);
    EXPECT_EQ(paxTimed->ItemTable->ItemAt(0)->LastModFileDate(), expected >> 16);
    EXPECT_EQ(paxTimed->ItemTable->ItemAt(0)->LastModFileTime(), expected & 0xFFFF);
}

// --- damage, links, dumps and sizes as GNU tar reads them ---------------------

// The archive refuses to load, and the file stays as it was.
void ExpectRefusedWhole(const std::string& path) {
    const std::string before = ReadAll(path);
    TAbTarArchive archive(path, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_THROW(archive.Load(), EAbException);
    EXPECT_EQ(archive.Count(), 0);
    EXPECT_EQ(ReadAll(path), before);
}

// The load's refusal, which names the damaged header.
std::string RefusalOf(const std::string& path) {
    TAbTarArchive archive(path, fmOpenRead | fmShareDenyNone);
    try {
        archive.Load();
    } catch (const EAbException& e) {
        return e.Message();
    }
    return "loaded";
}

TEST(TarDamageTest, DamagedHeadersAreRefusedAsThePeersSayAndNamed) {
    // two.txt's size field says 1,028: its sum is stale.  The probe takes
    // the file for a tar by its magic; no entry, listing, extraction, test or
    // rename comes from it.  The same for 26 zero bytes before two.txt's
    // header: a block that begins with zeros ends nothing.
    const std::string afterOne = "Invalid Item: the tar header at byte 1024, after one.txt, is damaged ";
    const std::pair<const char*, std::string> fixtures[] = {
        {"stale-sum-gnu.tar", afterOne + "(its checksum does not match)"},
        {"zero-led-gnu.tar", afterOne + "(its checksum does not match)"}};
    for (const auto& [fixture, refusal] : fixtures) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE_IN(tar, "tar", fixture);
        TFileStream file(tar, fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(IsTarStream(file), 4);
        ExpectRefusedWhole(Copied(tar, "damaged"));
        EXPECT_EQ(RefusalOf(tar), refusal);
    }
    // The first header damaged the same way; a sound header that names
    // nothing after one that begins with zeros; a size no field holds.
    std::string first = Header("one.txt", "3 ") + Padded("one") + std::string(1024, '\0');
    std::memcpy(&first[124], "00000002004", 11);
    std::string negative(12, '\xff');
    const std::string one = Header("one.txt", "3 ") + Padded("one");
    const std::pair<std::string, std::string> crafted[] = {
        {first, "Invalid Item: the tar header at byte 0, the archive's first, is damaged (its checksum does not match)"},
        {one + Header("", "3 ") + Padded("two") + std::string(1024, '\0'),
         "Invalid Item: the tar header at byte 1024, after one.txt, is damaged (it names no entry)"},
        {one + Checksummed(Header("two.txt", "").replace(124, 12, negative)) + std::string(1024, '\0'),
         "Invalid Item: the tar header at byte 1024, after one.txt, is damaged (a size or a record in it cannot be "
         "read)"}};
    int n = 0;
    for (const auto& [bytes, refusal] : crafted) {
        SCOPED_TRACE(n);
        const std::string path = WriteTar("damaged-" + std::to_string(n++) + ".tar", bytes);
        ExpectRefusedWhole(path);
        EXPECT_EQ(RefusalOf(path), refusal);
    }
    // Zeros to the end, or to the end of a block, end the archive whatever
    // follows the first block of them.
    const std::string ended = WriteTar("ended.tar", one + std::string(512, '\0') + Header("after", "3 ") + Padded("x"));
    EXPECT_EQ(NamesOf(*OpenTar(ended)), std::set<std::string>{"one.txt"});
}

TEST(TarKindsTest, AHardLinkHoldsNoDataWhateverItsSizeField) {
    // sized.txt's size field says 321, and no data follows it: GNU tar and
    // Python list the file after it, test and extraction find it whole.
    KQ_FIXTURE_IN(tar, "tar", "sized-link-gnu.tar");
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 3);
    for (int i = 0; i < 3; ++i) archive->TestItem(i);
    const std::string linked = "the file the link names\n";
    EXPECT_EQ(DataOf(*archive, IndexOf(*archive, "sized.txt")), linked);
    const std::string out = FreshDir("sized");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    EXPECT_EQ(ReadAll(Join(out, "sized.txt")), linked);
    EXPECT_EQ(ReadAll(Join(out, "after.txt")), "after the link\n");
}

TEST(TarKindsTest, LinksDevicesAndFifosAreListedTestedAndNamedAsNotMade) {
    // A symbolic link whose target stands in a pax record, two devices, a
    // FIFO and a hard link to the symbolic link, between two files; a file
    // of the user's where the link would go stays as it was.
    auto linkTo = [](const std::string& name, char type, const std::string& target) {
        std::string block = Header(name, "0 ", type);
        std::memcpy(&block[157], target.data(), target.size());
        return Checksummed(block);
    };
    const std::string bytes = Header("a.txt", "3 ") + Padded("abc") + PaxBlock("linkpath", "dir/" + std::string(120, 't')) +
                              linkTo("sym", '2', "ignored") + Header("tty", "0 ", '3') + Header("disk", "0 ", '4') +
                              Header("pipe", "0 ", '6') + linkTo("hard", '1', "sym") + Header("z.txt", "2 ") +
                              Padded("zz") + std::string(1024, '\0');
    auto archive = OpenTar(WriteTar("kinds.tar", bytes));
    EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"a.txt", "sym", "tty", "disk", "pipe", "hard", "z.txt"}));
    for (int i = 0; i < archive->Count(); ++i) archive->TestItem(i);
    const std::string out = FreshDir("notmade");
    WriteAll(Join(out, "sym"), "mine");
    std::vector<std::string> failed;
    EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 5);
    const std::string notMade = ", which this program does not make";
    EXPECT_EQ(failed, (std::vector<std::string>{"sym: sym is a symbolic link to dir/" + std::string(120, 't') + notMade,
                                                "tty: tty is a character device" + notMade,
                                                "disk: disk is a block device" + notMade,
                                                "pipe: pipe is a FIFO (a named pipe)" + notMade,
                                                "hard: hard is a hard link to sym, a symbolic link to dir/" +
                                                    std::string(120, 't') + notMade}));
    EXPECT_EQ(ReadAll(Join(out, "sym")), "mine");
    for (const char* name : {"tty", "disk", "pipe", "hard"}) EXPECT_FALSE(FileExists(Join(out, name))) << name;
    EXPECT_EQ(ReadAll(Join(out, "a.txt")), "abc");
    EXPECT_EQ(ReadAll(Join(out, "z.txt")), "zz");
    // A save keeps them byte for byte, and a delete takes one with the pax
    // block that names its target.
    const std::string copy = WriteTar("kinds-saved.tar", bytes);
    {
        auto saved = OpenTar(copy);
        saved->DeleteItemAt(IndexOf(*saved, "tty"));
        saved->Save();
    }
    const size_t tty = bytes.find(Header("tty", "0 ", '3'));
    EXPECT_TRUE(ReadAll(copy) == bytes.substr(0, tty) + bytes.substr(tty + 512));
    auto again = OpenTar(copy);
    EXPECT_EQ(NamesOf(*again), (std::set<std::string>{"a.txt", "sym", "disk", "pipe", "hard", "z.txt"}));
}

TEST(TarKindsTest, HardLinksNamingTheirFileOtherwiseFindIt) {
    // "./dot/a.txt" stored, named "dot/a.txt" and "dot//a.txt" by the links.
    KQ_FIXTURE_IN(tar, "tar", "dot-links.tar");
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 3);
    const std::string data = "the file the links name\n";
    for (int i = 0; i < 3; ++i) {
        archive->TestItem(i);
        EXPECT_EQ(DataOf(*archive, i), data) << i;
    }
    const std::string out = FreshDir("dot");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    for (const char* name : {"dot/a.txt", "dot/b.txt", "dot/c.txt"}) EXPECT_EQ(ReadAll(Join(out, name)), data) << name;
}

// GNU tar, bsdtar and Python extract the saved copy; then check runs in
// each one's folder.
void ExpectThePeersExtract(const std::string& copy, const std::string& check) {
    const std::string file = Quote(ExtractFileName(copy));
    ExpectHostCheckPasses({copy}, "mkdir g b p\n"
                                  "(cd g && tar -xf ../" + file + " && " + check + ")\n"
                                  "(cd b && bsdtar -xf ../" + file + " && " + check + ")\n"
                                  "python3 -c 'import sys, tarfile; tarfile.open(sys.argv[1]).extractall(\"p\", filter=\"tar\")' " +
                                      file + "\n"
                                  "(cd p && " + check + ")\n");
}

TEST(TarKindsTest, ASaveNeverLeavesAHardLinkWithoutItsFile) {
    for (const char* fixture : {"kinds-gnu.tar", "kinds-posix.tar"}) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE_IN(tar, "tar", fixture);
        const std::string copy = Copied(tar, "linked");
        const std::string before = ReadAll(copy);
        // Which of the two names holds the data is up to the order GNU tar
        // read the folder in.
        std::string file, link;
        {
            auto archive = OpenTar(copy);
            const int first = IndexOf(*archive, "kinds/first.txt");
            const bool firstIsLink =
                static_cast<TAbTarItem*>(archive->ItemTable->ItemAt(first))->Kind() == TAbTarKind::HardLink;
            file = firstIsLink ? "kinds/hard.txt" : "kinds/first.txt";
            link = firstIsLink ? "kinds/first.txt" : "kinds/hard.txt";
            EXPECT_EQ(static_cast<TAbTarItem*>(archive->ItemTable->ItemAt(IndexOf(*archive, file)))->Kind(),
                      TAbTarKind::File);
        }
        // The file the link names goes or changes its name: refused, naming
        // the link, and the archive file stays as it was.
        const std::string refusals[] = {"Cannot delete " + file + ": the hard link " + link + " names it",
                                        "Cannot rename " + file + ": the hard link " + link + " names it"};
        for (int rename = 0; rename < 2; ++rename) {
            auto archive = OpenTar(copy);
            const int index = IndexOf(*archive, file);
            if (rename)
                archive->MoveItem(archive->ItemTable->ItemAt(index), "kinds/moved.txt");
            else
                archive->DeleteItemAt(index);
            ExpectFailsWith([&] { archive->Save(); }, refusals[rename], 0);
            EXPECT_TRUE(ReadAll(copy) == before);
        }
        // The link renamed, then deleted with its file: saved, and the peers
        // read it.
        {
            auto archive = OpenTar(copy);
            archive->MoveItem(archive->ItemTable->ItemAt(IndexOf(*archive, link)), "kinds/link2.txt");
            archive->Save();
        }
        ExpectThePeersExtract(copy, "cmp kinds/link2.txt " + file);
        {
            auto archive = OpenTar(copy);
            archive->DeleteItemAt(IndexOf(*archive, file));
            archive->DeleteItemAt(IndexOf(*archive, "kinds/link2.txt"));
            archive->Save();
            // The folders, last.txt, the symbolic link and the pipe.
            EXPECT_EQ(archive->Count(), 5);
        }
        ExpectThePeersExtract(copy, "test ! -e " + file + " && test ! -e kinds/link2.txt && test -f kinds/last.txt");
    }
}

TEST(TarKindsTest, LinkNamesCompareAsPathsAndChainsKeepTheirLinks) {
    const std::pair<const char*, const char*> keys[] = {
        {"./a.txt", "a.txt"}, {"dot//a.txt", "dot/a.txt"}, {"d/./e/", "d/e"}, {"/abs", "/abs"}, {".//./x", "x"}};
    for (const auto& [name, key] : keys) EXPECT_EQ(TarLinkKey(name), key) << name;
    // c names b, which names a: b may not go while c stays, nor a while b
    // does; a rename of c is no link's business.
    auto link = [](const std::string& name, const std::string& target) {
        std::string block = Header(name, "0 ", '1');
        std::memcpy(&block[157], target.data(), target.size());
        return Checksummed(block);
    };
    const std::string path = WriteTar("chain.tar", Header("a", "3 ") + Padded("abc") + link("b", "./a") +
                                                       link("c", "b") + std::string(1024, '\0'));
    const std::string before = ReadAll(path);
    const struct {
        const char* deleted;
        const char* refusal;
    } cases[] = {{"b", "Cannot delete b: the hard link c names it"}, {"a", "Cannot delete a: the hard link b names it"}};
    for (const auto& c : cases) {
        auto archive = OpenTar(path);
        archive->DeleteItemAt(IndexOf(*archive, c.deleted));
        ExpectFailsWith([&] { archive->Save(); }, c.refusal, 0);
        EXPECT_TRUE(ReadAll(path) == before);
    }
    auto archive = OpenTar(path);
    archive->MoveItem(archive->ItemTable->ItemAt(2), "c2");
    archive->Save();
    EXPECT_EQ(DataOf(*OpenTar(path), 2), "abc");
}

TEST(TarKindsTest, IncrementalDumpsMakeTheirFolders) {
    KQ_FIXTURE_IN(tar, "tar", "incremental.tar");
    auto archive = OpenTar(tar);
    EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"incr/", "incr/empty/", "incr/sub/", "incr/sub/f.txt"}));
    const std::string out = FreshDir("incremental");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    EXPECT_TRUE(DirectoryExists(Join(out, "incr/empty")));
    EXPECT_EQ(ReadAll(Join(out, "incr/sub/f.txt")), ReadAll(Source("incr/sub/f.txt")));
}

// A folder renamed to a name without its '/' stays a folder, a file
// renamed to a name ending in '/' stays a file: the list shows each as it
// reads back, before the save and after it, and GNU tar makes the same.
TEST(TarPeersTest, RenamedFoldersStayFoldersAndFilesStayFiles) {
    for (const char* file : {"gnu.tar", "ustar.tar", "posix.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        const std::string copy = Join(FreshDir("kinds"), file);
        WriteAll(copy, ReadAll(tar));
        const std::set<std::string> renamed = [&] {
            std::set<std::string> names = SampleNames(Formats[0]);
            if (std::string(file) == "ustar.tar") names = SampleNames(Formats[1]);
            names.erase("sub/");
            names.erase("a.txt");
            names.insert({"folder/", "file"});
            return names;
        }();
        {
            auto archive = OpenTar(copy);
            archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("sub/")), "folder");
            archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("a.txt")), "file/");
            EXPECT_EQ(NamesOf(*archive), renamed);
            archive->Save();
            EXPECT_EQ(NamesOf(*archive), renamed);
        }
        EXPECT_EQ(NamesOf(*OpenTar(copy)), renamed);
        ExpectSavedTarPasses(copy, file, " --renamed sub/=folder/ --renamed a.txt=file",
                             "test -d folder && test -f file\n"
                             "cmp file \"$FIXTURES/tar/src/a.txt\"\n");
    }
}

// Records a pax block holds that the reader does not take (one without
// '=', then one whose length runs past the block) and those after them stay
// byte for byte through a rename; of the records it took and of those after
// that still have their form, only the old names go.  A long new name's
// record goes before the first record the reader does not take, so that
// the entry reads back under it.
TEST(TarCraftedTest, ARenameKeepsThePaxRecordsItDoesNotTakeByteForByte) {
    const std::string longName = "renamed/" + std::string(140, 'r') + ".txt";
    const std::string posix("ustar\0" "00", 8);
    struct Case {
        const char* what;
        std::string records, magic, newName, saved;
    } cases[] = {
        {"a short name", PaxRecordText("comment", "before") + PaxRecordText("path", "named-by-pax.txt") +
                             "12 noequals\n" + PaxRecordText("comment", "after the odd one") +
                             PaxRecordText("mtime", "1234567890") + "99 cut short\n",
         std::string("ustar  ", 8), "renamed.txt",
         PaxRecordText("comment", "before") + "12 noequals\n" + PaxRecordText("comment", "after the odd one") +
             PaxRecordText("mtime", "1234567890") + "99 cut short\n"},
        {"a long name", PaxRecordText("comment", "before") + "12 noequals\n" +
                            PaxRecordText("path", "an old name the reader never took.txt") +
                            PaxRecordText("mtime", "1234567890"),
         posix, longName,
         PaxRecordText("comment", "before") + PaxRecordText("path", longName) + "12 noequals\n" +
             PaxRecordText("mtime", "1234567890")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char size[12];
        std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(c.records.size()));
        const std::string path = WriteTar("paxodd.tar", Header("././@PaxHeader", size, 'x') + Padded(c.records) +
                                                            Header("header-name.txt", "5 ", '0', c.magic) +
                                                            Padded("hello") + Header("other.txt", "3 ") +
                                                            Padded("abc") + std::string(1024, '\0'));
        {
            auto archive = OpenTar(path);
            archive->MoveItem(archive->ItemTable->ItemAt(0), c.newName);
            archive->Save();
        }
        const std::string saved = ReadAll(path);
        ASSERT_GE(saved.size(), 1024u + c.saved.size());
        EXPECT_EQ(saved.substr(512, c.saved.size()), c.saved);
        EXPECT_EQ(saved.substr(512 + c.saved.size(), 512 - c.saved.size() % 512),
                  std::string(512 - c.saved.size() % 512, '\0'));
        auto archive = OpenTar(path);
        ASSERT_EQ(archive->Count(), 2);
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), c.newName);
        EXPECT_EQ(DataOf(*archive, 0), "hello");
        EXPECT_EQ(DataOf(*archive, 1), "abc");
    }
}

// A save whose new tar would pass 2 GiB is refused before a byte of it is
// written, naming the limit and the entry where it would pass; the file and
// the list stay.  One that leaves the large entry out is saved, reading
// past 2 GiB in the old file.
TEST(TarKindsTest, ASaveThatWouldPassTwoGiBIsRefusedBeforeAnythingIsWritten) {
    KQ_FIXTURE_IN(tar, "tar", "big-octal.tar");
    // A second name, not a copy of its holes: the save that succeeds puts a
    // new file under this name and leaves the fixture.
    const std::string copy = Join(FreshDir("bigsave"), "big.tar");
    ASSERT_TRUE(MakeHardLink(tar, copy));
    const int64_t size = FileSizeOf(copy);
    for (const char* change : {"rename", "delete"}) {
        SCOPED_TRACE(change);
        auto archive = OpenTar(copy);
        if (std::string(change) == "rename")
            archive->MoveItem(archive->ItemTable->ItemAt(2), "after-renamed.txt");
        else
            archive->DeleteItemAt(0);
        try {
            archive->Save();
            ADD_FAILURE() << "saved";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.Message(), copy + " would pass 2 GiB at big.bin, which this program cannot save; nothing "
                                          "was changed.");
        }
        EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"small.txt", "big.bin", "after.txt"}));
        EXPECT_FALSE(archive->Modified);
        EXPECT_EQ(FileSizeOf(copy), size);
    }
    {
        auto archive = OpenTar(copy);
        archive->DeleteItemAt(1);
        archive->Save();
    }
    auto archive = OpenTar(copy);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(DataOf(*archive, 0), "before the big one\n");
    EXPECT_EQ(DataOf(*archive, 1), "after the big one\n");
    EXPECT_EQ(FileSizeOf(copy), 4 * 512 + 1024);
}

TEST(TarKindsTest, ARenameWinsOverAGlobalPath) {
    // The pax global header's path names the entry; the rename goes into the
    // entry's own record, the global block stays byte for byte.
    KQ_FIXTURE_IN(tar, "tar", "global-path.tar");
    const std::string copy = Copied(tar, "global");
    {
        auto archive = OpenTar(copy);
        ASSERT_EQ(archive->Count(), 1);
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "named.txt");
        archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt");
        archive->Save();
    }
    auto reloaded = OpenTar(copy);
    ASSERT_EQ(reloaded->Count(), 1);
    EXPECT_EQ(reloaded->ItemTable->ItemAt(0)->StoredName(), "renamed.txt");
    EXPECT_EQ(DataOf(*reloaded, 0), "named by the global header\n");
    ExpectSavedTarPasses(copy, "global-path.tar", " --renamed named.txt=renamed.txt",
                         "printf 'named by the global header\\n' | cmp - renamed.txt\n");
}

TEST(TarKindsTest, MembersBeyondTwoGiBAreNamedAndTheOthersRead) {
    // 2.5 GiB in an octal field, 9 GiB in the base-256 form (holes on the
    // host: nothing of them is read).
    for (const char* fixture : {"big-octal.tar", "big-base256.tar"}) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE_IN(tar, "tar", fixture);
        auto archive = OpenTar(tar);
        ASSERT_EQ(archive->Count(), 3);
        EXPECT_EQ(archive->ItemTable->ItemAt(1)->StoredName(), "big.bin");
        EXPECT_EQ(archive->ItemTable->ItemAt(1)->UncompressedSize(), 0x7FFFFFFF);
        ExpectFailsWith([&] { archive->TestItem(1); }, TooLargeText("big.bin"), AbCode::NoExtractionSupport);
        const std::string out = FreshDir("big");
        std::vector<std::pair<std::string, int32_t>> failures;
        archive->SetBaseDirectory(out);
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                            int32_t code) { failures.emplace_back(item->StoredName(), code); };
        for (int i = 0; i < 3; ++i) archive->ExtractItemAt(i, "");
        EXPECT_EQ(failures, (std::vector<std::pair<std::string, int32_t>>{{"big.bin", AbCode::NoExtractionSupport}}));
        EXPECT_FALSE(FileExists(Join(out, "big.bin")));
        EXPECT_EQ(ReadAll(Join(out, "small.txt")), "before the big one\n");
        EXPECT_EQ(ReadAll(Join(out, "after.txt")), "after the big one\n");
        archive->TestItem(2);
    }
    // A sparse file of 3 GiB from 512 stored bytes.
    const std::string records =
        PaxRecordText("GNU.sparse.size", "3221225472") + PaxRecordText("GNU.sparse.map", "3221224960,512");
    char size[12];
    std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(records.size()));
    const std::string sparse = WriteTar("big-sparse.tar", Header("././@PaxHeader", size, 'x') + Padded(records) +
                                                              Header("huge.bin", "1000 ") + Padded(std::string(512, 'h')) +
                                                              std::string(1024, '\0'));
    auto archive = OpenTar(sparse);
    ASSERT_EQ(archive->Count(), 1);
    ExpectFailsWith([&] { archive->TestItem(0); }, TooLargeText("huge.bin"), AbCode::NoExtractionSupport);
}

TEST(TarKindsTest, TheEntryAVolumeCutsIsNamedWithWhatIsMissing) {
    // The first volume of a set GNU tar wrote with -M: cut.bin's 20,000 bytes
    // go on in the next volume.
    KQ_FIXTURE_IN(tar, "tar", "first-volume.tar");
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(DataOf(*archive, 0), ReadAll(Source("one.txt")));
    const int64_t held = FileSizeOf(tar) - 3 * 512;  // after one.txt's two blocks and cut.bin's header
    ExpectFailsWith([&] { archive->TestItem(1); },
                    "cut.bin is cut short: the archive ends " + std::to_string(held) +
                        " bytes into its 20000 (the rest may be on the next volume)",
                    AbCode::ReadError);
}

}  // namespace
