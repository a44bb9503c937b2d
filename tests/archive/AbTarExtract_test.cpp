// Tar extraction that costs what the archive holds: hard links become links
// to the file the same run wrote, sparse files keep their holes, and both
// come out byte for byte as GNU tar extracts them (its extraction of each
// fixture, made on the host by make_tar_extract_fixtures.py, is the oracle).
// Over existing files the user is asked once for each, before anything is
// written, and a link or a file with a second name there is replaced, never
// written through.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "FileTimesSupport.h"
#include "archive/AbExtPath.h"
#include "archive/AbTarTyp.h"
#include "archive/AbZipKit.h"
#include "archive/AbExtTgt.h"

using namespace kq;
using namespace ziptest;

namespace {

constexpr int Links = 40;
constexpr int64_t SparseSize = 256 << 20;

std::unique_ptr<TAbTarArchive> OpenTar(const std::string& path) {
    auto archive = std::make_unique<TAbTarArchive>(path, fmOpenRead | fmShareDenyNone);
    archive->Load();
    return archive;
}

// Extraction below out with the stored folders; failures are counted.
struct Extraction {
    std::unique_ptr<TAbTarArchive> archive;
    int failures = 0;

    Extraction(const std::string& tar, const std::string& out) : archive(OpenTar(tar)) {
        archive->SetBaseDirectory(out);
        archive->ExtractOptions = eoCreateDirs | eoRestorePath;
        archive->OnProcessItemFailure = [this](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                               int32_t) { ++failures; };
    }
    int IndexOf(const std::string& name) const {
        for (int i = 0; i < archive->Count(); ++i)
            if (archive->ItemTable->ItemAt(i)->StoredName() == name) return i;
        return -1;
    }
    void All() {
        for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
        archive->FinishExtractions();
    }
    void Only(const std::string& name) {
        const int index = IndexOf(name);
        ASSERT_GE(index, 0) << name;
        archive->ExtractItemAt(index, "");
    }
};

std::string LinkName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "links/link%02d.bin", i);
    return name;
}

// Both files hold the same bytes, read a piece at a time (the sparse files
// are far larger than what a test should hold).
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
    TFileStream left(a, fmOpenRead | fmShareDenyNone), right(b, fmOpenRead | fmShareDenyNone);
    if (left.Size() != right.Size())
        return ::testing::AssertionFailure() << a << " holds " << left.Size() << " bytes, " << b << " " << right.Size();
    std::vector<char> x(1 << 20), y(1 << 20);
    for (int64_t at = 0; at < left.Size();) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(x.size(), left.Size() - at));
        left.ReadBuffer(x.data(), n);
        right.ReadBuffer(y.data(), n);
        if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0)
            return ::testing::AssertionFailure() << a << " and " << b << " differ in the MiB at " << at;
        at += n;
    }
    return ::testing::AssertionSuccess();
}

std::string Slashed(std::string path) {
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
}

bool SameFile(const std::string& a, const std::string& b) { return FileIdentityOf(a).SameFile(FileIdentityOf(b)); }

}  // namespace

TEST(AbTarExtract, HardLinksAreLinksToTheFileTheRunWrote) {
    KQ_FIXTURE_IN(tar, "tarx", "links.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-links");
    const std::string out = FreshDir("links");
    Extraction run(tar, out);
    run.All();
    EXPECT_EQ(0, run.failures);
    const std::string file = Join(out, "links/file.bin");
    EXPECT_TRUE(SameBytes(file, Join(gnu, "links/file.bin")));
    for (int i = 0; i < Links; ++i) {
        const std::string link = Join(out, LinkName(i));
        EXPECT_TRUE(SameFile(file, link)) << link << " is not a link to " << file;
        EXPECT_TRUE(SameBytes(link, Join(gnu, LinkName(i))));
    }
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(static_cast<nlink_t>(Links + 1), st.st_nlink);
#endif
}

TEST(AbTarExtract, LinkWhoseFileWasNotExtractedIsACopyTheNextLinksShare) {
    KQ_FIXTURE_IN(tar, "tarx", "links.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-links");
    const std::string out = FreshDir("copy");
    Extraction run(tar, out);
    run.Only(LinkName(3));
    run.Only(LinkName(7));
    EXPECT_EQ(0, run.failures);
    EXPECT_FALSE(FileExists(Join(out, "links/file.bin")));
    EXPECT_TRUE(SameBytes(Join(out, LinkName(3)), Join(gnu, "links/file.bin")));
    EXPECT_TRUE(SameFile(Join(out, LinkName(3)), Join(out, LinkName(7))));
}

// The file the run wrote is replaced by another program's file of the same
// name before the links to it are made: no link is made to that stranger,
// which stays as it was; the links are copies of the entry's file, as GNU
// tar wrote it.
TEST(AbTarExtract, NoLinkIsMadeToAFileThatTookTheWrittenOnesName) {
    KQ_FIXTURE_IN(tar, "tarx", "links.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-links");
    const std::string out = FreshDir("stranger");
    const std::string file = Join(out, "links/file.bin");
    const std::string strangers = "another program's file of the same name\n";
    Extraction run(tar, out);
    run.archive->OnConfirmProcessItem = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, bool&) {
        if (item->StoredName() != LinkName(0)) return;
        // Made beside it and renamed over it: a file of its own, never the
        // written one's number again.
        WriteAll(file + ".other", strangers);
        ASSERT_TRUE(MoveFileOver(file + ".other", file));
    };
    run.Only("links/file.bin");
    run.Only(LinkName(0));
    run.Only(LinkName(1));
    EXPECT_EQ(0, run.failures);
    EXPECT_EQ(ReadAll(file), strangers);
    for (int i = 0; i < 2; ++i) {
        const std::string link = Join(out, LinkName(i));
        EXPECT_FALSE(SameFile(file, link)) << link << " is a link to the stranger";
        EXPECT_TRUE(SameBytes(link, Join(gnu, "links/file.bin"))) << link;
    }
}

TEST(AbTarExtract, SparseFilesKeepTheirHoles) {
    for (const char* name : {"sparse-gnu", "sparse-1.0"}) {
        SCOPED_TRACE(name);
        KQ_FIXTURE_IN(tar, "tarx", std::string(name) + ".tar");
        const std::string out = FreshDir("sparse");
        Extraction run(tar, out);
        run.All();
        EXPECT_EQ(0, run.failures);
        const std::string big = Join(out, "sparse/big.bin");
        EXPECT_EQ(SparseSize, FileSizeOf(big));
        EXPECT_TRUE(SameBytes(big, kqtest::BinaryPath("fixtures/tarx/gnu-" + std::string(name) + "/sparse/big.bin")));
#if !defined(_WIN32)
        // The runs hold 79,096 bytes; the file system may round them up to
        // its blocks, nothing like the 256 MiB the file spans.
        struct stat st {};
        ASSERT_EQ(0, stat(big.c_str(), &st));
        EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, int64_t{1} << 20);
#endif
        RemoveFile(big);
    }
}

// What stands at a target before the extraction, what the user answers,
// and what must be there after.
TEST(AbTarExtract, ExistingFilesAreAskedAboutOnceBeforeAnythingIsWritten) {
    KQ_FIXTURE_IN(tar, "tarx", "links.tar");
    const std::string out = FreshDir("over");
    const std::string outside = Join(FreshDir("outside"), "keep.bin");
    WriteAll(outside, "outside");
    ForceDirectoryPath(Join(out, "links"));
    // A file with a second name outside (replaced, the outside file kept),
    // a plain file the user keeps, the first file itself, kept too.
    ASSERT_TRUE(MakeHardLink(outside, Join(out, LinkName(5))));
    WriteAll(Join(out, LinkName(6)), "old six");
    WriteAll(Join(out, LinkName(8)), "old eight");
#if !defined(_WIN32)
    // A symbolic link to the outside file: replaced, not followed.
    ASSERT_EQ(0, symlink(outside.c_str(), Join(out, LinkName(9)).c_str()));
#endif
    const std::map<std::string, std::string> before{
        {LinkName(5), "outside"}, {LinkName(6), "old six"}, {LinkName(8), "old eight"}};
    const std::set<std::string> kept{LinkName(6)};

    Extraction run(tar, out);
    std::multiset<std::string> asked;
    run.archive->OnConfirmOverwrite = [&](std::string& path, bool& confirm) {
        const std::string name = path.substr(out.size() + 1);
        const std::string slashed = Slashed(name);
        asked.insert(slashed);
        // Nothing was written over the file yet.
        const auto old = before.find(slashed);
        if (old != before.end()) {
            EXPECT_EQ(old->second, ReadAll(Join(out, slashed))) << name;
        }
        confirm = kept.count(slashed) == 0;
    };
    run.All();
    EXPECT_EQ(0, run.failures);
    std::multiset<std::string> expected{LinkName(5), LinkName(6), LinkName(8)};
#if !defined(_WIN32)
    expected.insert(LinkName(9));
#endif
    EXPECT_EQ(expected, asked);
    const std::string file = Join(out, "links/file.bin");
    EXPECT_EQ("outside", ReadAll(outside));
    EXPECT_EQ("old six", ReadAll(Join(out, LinkName(6))));
    for (int i : {5, 8, 9, 10}) {
        EXPECT_EQ(TFileKind::fkFile, FileKindOf(Join(out, LinkName(i)))) << i;
        EXPECT_TRUE(SameFile(file, Join(out, LinkName(i)))) << i;
    }
    EXPECT_FALSE(SameFile(outside, Join(out, LinkName(5))));
}

TEST(AbTarExtract, AFileKeptOrRenamedByTheUserIsNotWrittenOver) {
    KQ_FIXTURE_IN(tar, "tarx", "links.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-links/links/file.bin");
    for (const bool rename : {false, true}) {
        const std::string out = FreshDir("answer");
        ForceDirectoryPath(Join(out, "links"));
        const std::string file = Join(out, "links/file.bin");
        WriteAll(file, "old");
        Extraction run(tar, out);
        int questions = 0;
        run.archive->OnConfirmOverwrite = [&](std::string& path, bool& confirm) {
            ++questions;
            confirm = rename;
            if (rename) path += ".new";
        };
        run.Only("links/file.bin");
        run.Only(LinkName(0));
        EXPECT_EQ(1, questions);
        EXPECT_EQ(0, run.failures);
        EXPECT_EQ("old", ReadAll(file));
        if (rename) {
            EXPECT_TRUE(SameBytes(file + ".new", gnu));
            EXPECT_TRUE(SameFile(file + ".new", Join(out, LinkName(0))));
        } else {
            // The file the link names was not written by this run: a copy.
            EXPECT_TRUE(SameBytes(Join(out, LinkName(0)), gnu));
            EXPECT_FALSE(SameFile(file, Join(out, LinkName(0))));
        }
    }
}

// Many small files, as a job extracts them: all of them on the disk as GNU
// tar writes them (bytes, times, read-only files) once the run ends.  The
// later of two entries of one name asks about the earlier one's file, which
// is whole by then.
TEST(AbTarExtract, ARunOfSmallFilesComesOutAsGnuTarWritesIt) {
    KQ_FIXTURE_IN(tar, "tarx", "small.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-small");
    std::string out = FreshDir("small");
    TAbZipKit kit;
    kit.SetTarAutoHandle(true);
    kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
    kit.SetFileName(tar);
    kit.SetBaseDirectory(out);
    int failures = 0;
    kit.OnProcessItemFailure = [&](TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        ADD_FAILURE() << item->StoredName() << ": " << LastExtractTargetFailure();
        ++failures;
    };
    TAbArchive& archive = *kit.CurrentArchive();
    const std::string twice = "small/a/f01.txt";
    const TAbArchiveItem* first = nullptr;
    for (int i = 0; i < archive.Count() && !first; ++i)
        if (archive.ItemTable->ItemAt(i)->StoredName() == twice) first = archive.ItemTable->ItemAt(i);
    ASSERT_NE(first, nullptr);
    std::vector<std::string> asked;
    kit.OnConfirmOverwrite = [&](std::string& path, bool& confirm) {
        asked.push_back(Slashed(path.substr(out.size() + 1)));
        // The earlier entry's file is whole: all its bytes and its time.
        EXPECT_EQ(FileSizeOf(path), first->UncompressedSize());
        EXPECT_EQ(timetest::UnixMTimeOf(path), first->ModifiedFileTime().value);
        confirm = true;
    };
    {
        TAbExtractionRun run(kit);
        for (int i = 0; i < archive.Count(); ++i) kit.ExtractByIndex(i, "");
        run.Finish();
    }
    EXPECT_EQ(0, failures);
    EXPECT_EQ(std::vector<std::string>{twice}, asked);
    int files = 0;
    for (const char* folder : {"small/a", "small/b", "small/c"}) {
        for (int i = 0; i < 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s/f%02d.txt", folder, i);
            const std::string ours = Join(out, name), theirs = Join(gnu, name);
            EXPECT_EQ(ReadAll(theirs), ReadAll(ours)) << name;
            EXPECT_EQ(timetest::UnixMTimeOf(theirs), timetest::UnixMTimeOf(ours)) << name;
            EXPECT_EQ(FileGetAttr(theirs) & faReadOnly, FileGetAttr(ours) & faReadOnly) << name;
            ++files;
        }
    }
    EXPECT_EQ(120, files);
    EXPECT_GT(FileGetAttr(Join(gnu, "small/a/f05.txt")) & faReadOnly, 0) << "the fixture has read-only files";

    // The later entry right after the earlier one, and a few files after
    // it.
    const std::string again = FreshDir("small-again");
    kit.SetBaseDirectory(again);
    asked.clear();
    out.assign(again);
    {
        TAbExtractionRun run(kit);
        for (int i = 0; i < archive.Count(); ++i)
            if (archive.ItemTable->ItemAt(i) == first) kit.ExtractByIndex(i, "");
        kit.ExtractByIndex(archive.Count() - 1, "");
        for (int i = 0; i < archive.Count(); ++i)
            if (archive.ItemTable->ItemAt(i)->StoredName().compare(0, 8, "small/b/") == 0) kit.ExtractByIndex(i, "");
        run.Finish();
    }
    EXPECT_EQ(std::vector<std::string>{twice}, asked);
    EXPECT_EQ(ReadAll(Join(gnu, twice)), ReadAll(Join(again, twice)));
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "small/b/f%02d.txt", i);
        EXPECT_EQ(ReadAll(Join(gnu, name)), ReadAll(Join(again, name))) << name;
        EXPECT_EQ(timetest::UnixMTimeOf(Join(gnu, name)), timetest::UnixMTimeOf(Join(again, name))) << name;
    }
    EXPECT_EQ(0, failures);
}

// Times a DOS date cannot hold (1970, 1975, 2100, odd seconds, before 1970
// in GNU tar's base-256 form), as a job extracts them: each file and folder
// takes the time the archive holds, as Python's tarfile reads it and GNU
// tar sets it, a folder once its files are in it; the list shows each as
// that time in UTC.
TEST(AbTarExtract, TimesComeOutAsTheArchiveHoldsThem) {
    KQ_FIXTURE_IN(tar, "tarx", "times.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-times");
    const std::string out = FreshDir("times");
    struct Expected {
        int64_t seconds;
        std::string utc;
    };
    std::map<std::string, Expected> expected;
    {
        std::istringstream listed(ReadAll(tar + ".txt"));
        std::string name, date, time;
        int64_t seconds = 0;
        while (listed >> name >> seconds >> date >> time) expected[name] = {seconds, date + " " + time};
    }
    ASSERT_EQ(expected.size(), 10u);
    TAbZipKit kit;
    kit.SetTarAutoHandle(true);
    kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
    kit.SetFileName(tar);
    kit.SetBaseDirectory(out);
    kit.OnProcessItemFailure = [&](TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        ADD_FAILURE() << item->StoredName() << ": " << LastExtractTargetFailure();
    };
    TAbArchive& archive = *kit.CurrentArchive();
    ASSERT_EQ(archive.Count(), 10);
    for (int i = 0; i < archive.Count(); ++i) {
        const TAbArchiveItem& item = *archive.ItemTable->ItemAt(i);
        SCOPED_TRACE(item.StoredName());
        ASSERT_EQ(expected.count(item.StoredName()), 1u);
        EXPECT_EQ(item.ModifiedFileTime().value, expected[item.StoredName()].seconds);
        int year, month, day, hour, minute, second, msec;
        DecodeDate(item.ModifiedDateTime(), year, month, day);
        DecodeTime(item.ModifiedDateTime(), hour, minute, second, msec);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
        EXPECT_EQ(shown, expected[item.StoredName()].utc);
    }
    {
        TAbExtractionRun run(kit);
        for (int i = 0; i < archive.Count(); ++i) kit.ExtractByIndex(i, "");
        run.Finish();
    }
    for (const auto& [name, when] : expected) {
        SCOPED_TRACE(name);
        std::string path = Join(out, name);
        if (path.back() == '/' || path.back() == '\\') path.pop_back();
        EXPECT_EQ(timetest::UnixMTimeOf(path), when.seconds);
        std::string theirs = Join(gnu, name);
        if (theirs.back() == '/' || theirs.back() == '\\') theirs.pop_back();
        EXPECT_EQ(timetest::UnixMTimeOf(path), timetest::UnixMTimeOf(theirs));
    }
}

namespace {

// The mtime field of the header whose name field is name, empty when there
// is none.
std::string MTimeFieldOf(const std::string& tar, const std::string& name) {
    for (size_t at = 0; at + 512 <= tar.size(); at += 512)
        if (tar.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0) return tar.substr(at + 136, 12);
    return {};
}

}  // namespace

// A save that renames an entry whose time is before 1970 (GNU tar's
// base-256 field) keeps its time field byte for byte, and those of the
// entries it does not touch; the renamed file extracts with that time.
TEST(AbTarExtract, ARenameKeepsTheTimeFieldAsItStands) {
    KQ_FIXTURE_IN(tar, "tarx", "times.tar");
    const std::string copy = Join(FreshDir("timesave"), "times.tar");
    WriteAll(copy, ReadAll(tar));
    const std::string before = ReadAll(copy);
    ASSERT_EQ(static_cast<uint8_t>(MTimeFieldOf(before, "times/before1970.txt")[0]), 0xFF) << "base-256, negative";
    {
        TAbTarArchive archive(copy, fmOpenReadWrite | fmShareDenyNone);
        archive.Load();
        TAbArchiveItem* old = archive.ItemTable->ItemAt(archive.ItemTable->Find("times/before1970.txt"));
        archive.MoveItem(old, "times/renamed.txt");
        archive.Save();
    }
    const std::string after = ReadAll(copy);
    EXPECT_EQ(MTimeFieldOf(after, "times/renamed.txt"), MTimeFieldOf(before, "times/before1970.txt"));
    for (const char* kept : {"times/2100.txt", "times/epoch.txt", "times/odd.txt", "times/sub/"})
        EXPECT_EQ(MTimeFieldOf(after, kept), MTimeFieldOf(before, kept)) << kept;
    const std::string out = FreshDir("timesaveout");
    Extraction run(copy, out);
    run.Only("times/renamed.txt");
    EXPECT_EQ(0, run.failures);
    EXPECT_EQ(timetest::UnixMTimeOf(Join(out, "times/renamed.txt")), -315619199);
}

// Times past what the system's file times hold (2^62 seconds in GNU tar's
// base-256 form, and -2^40, before 1601): the entry's data is extracted, as
// GNU tar extracts it, and on Windows, whose file times end in 30828, the
// file or folder takes the nearest time it holds and the entry is named
// among the failures with both times.  POSIX holds 64-bit seconds (the file
// system keeps what it can, as for GNU tar).
TEST(AbTarExtract, TimesPastTheSystemsRangeKeepTheDataAndNameTheTime) {
    KQ_FIXTURE_IN(tar, "tarx", "far-times.tar");
    const std::string out = FreshDir("fartimes");
    TAbZipKit kit;
    kit.SetTarAutoHandle(true);
    kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
    kit.SetFileName(tar);
    kit.SetBaseDirectory(out);
    std::map<std::string, std::string> named;
    kit.OnProcessItemFailure = [&](TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        named[item->StoredName()] = LastExtractTargetFailure();
    };
    TAbArchive& archive = *kit.CurrentArchive();
    ASSERT_EQ(archive.Count(), 4);
    EXPECT_EQ(archive.ItemTable->ItemAt(1)->ModifiedFileTime().value, int64_t{1} << 62);
    {
        TAbExtractionRun run(kit);
        for (int i = 0; i < archive.Count(); ++i) kit.ExtractByIndex(i, "");
        run.Finish();
    }
    for (const char* name : {"future.txt", "past.txt", "now.txt"})
        EXPECT_EQ(ReadAll(Join(Join(out, "far"), name)), std::string("data of far/") + name + "\n") << name;
    EXPECT_EQ(timetest::UnixMTimeOf(Join(Join(out, "far"), "now.txt")), 1500000001);
#if defined(_WIN32)
    const std::string last = "30828-09-14 02:48:05 UTC", first = "1601-01-01 00:00:00 UTC";
    // As GNU tar and Python's datetime (by 400-year cycles) give them.
    const std::string future = "146138514283-06-19 07:45:04 UTC", past = "-32873-11-12 23:23:44 UTC";
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"far/", {last, future}}, {"far/future.txt", {last, future}}, {"far/past.txt", {first, past}}};
    ASSERT_EQ(named.size(), expected.size());
    for (const auto& [name, times] : expected) {
        SCOPED_TRACE(name);
        const std::string& words = named[name];
        EXPECT_NE(words.find(" has the time " + times.first + ", the nearest this system holds to its time in the "
                                                              "archive, " + times.second + "."),
                  std::string::npos)
            << words;
    }
#else
    EXPECT_TRUE(named.empty()) << named.size() << " named";
#endif
}
