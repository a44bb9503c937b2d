// Tar headers crafted block by block: sizes past 2 GiB and in base 256, pax
// sizes, times and records, old-style folders, names that would leave the
// target, signed sums, and a save that is aborted.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TarTestSupport.h"

using namespace kq;
using namespace ziptest;
using namespace tartest;

namespace {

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

}  // namespace
