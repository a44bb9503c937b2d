// Gzip files of several members (cat, appended logs, zero padding, a tar cut
// in two), damaged headers, and tar, gzip and tgz files marked read-only,
// all made on the host first (make_gzip_fixtures.py), so that the same
// cases run natively and under Wine.  Saves are checked by GNU gzip where it
// can run, and everywhere against what the host's gzip module read.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "AbZipArchiveTestSupport.h"
#include "archive/AbBrowse.h"
#include "archive/AbGzTyp.h"
#include "archive/AbZipKit.h"

using namespace kq;
using namespace ziptest;

namespace {

std::string GzipFixture(const std::string& name) { return kqtest::BinaryPath("fixtures/gzip-members/" + name); }

// Declares var as a copy of the fixture in a fresh folder.
#define KQ_GZIP_COPY(var, name)                                                                        \
    if (!FileExists(GzipFixture(name))) KQ_MISSING_PEER("the fixture " + std::string(name) + " was not made"); \
    const std::string var = Join(FreshDir("gzm"), name);                                              \
    WriteAll(var, ReadAll(GzipFixture(name)))

std::unique_ptr<TAbGzipArchive> LoadGzip(const std::string& path, bool tarView = false) {
    auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->IsGzippedTar = tarView;
    archive->SetTarAutoHandle(tarView);
    archive->Load();
    return archive;
}

std::string Extracted(TAbArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

int ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EAbException& e) {
        return e.ErrorCode;
    }
    return 0;
}

const char* const MultiMemberFiles[] = {"cat2.gz", "log.gz", "padded.gz"};

TEST(GzipMembers, EveryMemberListsExtractsAndTests) {
    for (const char* name : MultiMemberFiles) {
        SCOPED_TRACE(name);
        KQ_GZIP_COPY(path, name);
        const std::string expected = ReadAll(GzipFixture(ChangeFileExt(name, ".out")));
        auto archive = LoadGzip(path);
        ASSERT_EQ(archive->Count(), 1);
        // The size of the whole, not the last member's ISIZE.
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Extracted(*archive, 0), expected);
        archive->TestItem(0);
        const std::string out = FreshDir("gzmout");
        archive->SetBaseDirectory(out);
        archive->ExtractItemAt(0, "");
        const std::string stored = archive->ItemTable->ItemAt(0)->StoredName();
        EXPECT_EQ(ReadAll(Join(out, stored)), expected);
    }
}

TEST(GzipMembers, ARenameKeepsEveryLaterMemberByteForByte) {
    for (const char* name : MultiMemberFiles) {
        SCOPED_TRACE(name);
        KQ_GZIP_COPY(path, name);
        const std::string expected = ReadAll(GzipFixture(ChangeFileExt(name, ".out")));
        const std::string rest = ReadAll(GzipFixture(ChangeFileExt(name, ".rest")));
        {
            auto archive = LoadGzip(path);
            archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt");
            archive->Save();
            EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), static_cast<int32_t>(expected.size()));
        }
        // The first member written anew, then the source's later bytes.
        const std::string saved = ReadAll(path);
        ASSERT_GT(saved.size(), rest.size());
        EXPECT_EQ(saved.substr(saved.size() - rest.size()), rest);
        auto reread = LoadGzip(path);
        EXPECT_EQ(reread->ItemTable->ItemAt(0)->StoredName(), "renamed.txt");
        EXPECT_EQ(Extracted(*reread, 0), expected);
#if !defined(_WIN32)
        // GNU gzip reads the saved file as it read the source (padding and all).
        std::string log;
        EXPECT_EQ(0, Shell("gzip -dc " + Quote(path) + " | cmp - " + Quote(GzipFixture(ChangeFileExt(name, ".out"))),
                           &log))
            << log;
        EXPECT_EQ(0, Shell("gzip -t " + Quote(path), &log)) << log;
#endif
    }
}

TEST(GzipMembers, ADamagedLaterMemberFailsAndTheFileIsNotReplaced) {
    KQ_GZIP_COPY(path, "badsecond.gz");
    const std::string source = ReadAll(path);
    auto archive = LoadGzip(path);
    ASSERT_EQ(archive->Count(), 1);
    EXPECT_EQ(ErrorCodeOf([&] { Extracted(*archive, 0); }), 401);
    EXPECT_EQ(ErrorCodeOf([&] { archive->TestItem(0); }), 401);
    archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt");
    EXPECT_EQ(ErrorCodeOf([&] { archive->Save(); }), 401);
    EXPECT_EQ(ReadAll(path), source);
}

TEST(GzipMembers, ATarCutIntoTwoMembersListsAndSavesWhole) {
    KQ_GZIP_COPY(path, "halves.tgz");
    const std::string src = GzipFixture("src");
    {
        auto archive = LoadGzip(path, true);
        ASSERT_EQ(archive->Count(), 3);
        const int noise = archive->ItemTable->Find("noise.bin");
        ASSERT_GE(noise, 0);
        EXPECT_EQ(Extracted(*archive, noise), ReadAll(Join(src, "noise.bin")));
        EXPECT_EQ(Extracted(*archive, archive->ItemTable->Find("sub/n.txt")), ReadAll(Join(src, "sub/n.txt")));
        archive->TestItem(noise);
        archive->DeleteItemAt(archive->ItemTable->Find("text.txt"));
        archive->Save();
    }
    auto reread = LoadGzip(path, true);
    ASSERT_EQ(reread->Count(), 2);
    EXPECT_EQ(Extracted(*reread, reread->ItemTable->Find("noise.bin")), ReadAll(Join(src, "noise.bin")));
#if !defined(_WIN32)
    std::string log;
    const std::string out = FreshDir("halves");
    EXPECT_EQ(0, Shell("gzip -t " + Quote(path) + " && cd " + Quote(out) + " && tar -xzf " + Quote(path) +
                           " && cmp noise.bin " + Quote(Join(src, "noise.bin")) + " && test ! -e text.txt",
                       &log))
        << log;
#endif
}

TEST(GzipMembers, CutHeadersAreInvalidGzip) {
    for (const char* name : {"cut-fixed.gz", "cut-xlen.gz", "cut-name.gz", "cut-magic.gz"}) {
        SCOPED_TRACE(name);
        KQ_GZIP_COPY(path, name);
        EXPECT_EQ(ErrorCodeOf([&] { ProbeArchiveKind(path); }), 400);
        TAbZipKit kit;
        EXPECT_EQ(ErrorCodeOf([&] { kit.SetFileName(path); }), 400);
        const std::string tgz = ChangeFileExt(path, ".tgz");
        RenameFile(path, tgz);
        EXPECT_EQ(ErrorCodeOf([&] { ProbeArchiveKind(tgz); }), 400);
    }
}

const struct ReadOnlyCase {
    const char* file;
    TAbArchiveKind kind;
    int count;
} ReadOnlyCases[] = {{"plain.tar", akTar, 3}, {"plain.gz", akGzip, 1}, {"plain.tgz", akGzippedTar, 3}};

// Opens the file as the kit does, lists it and reads and tests every entry.
bool OpensAndReadsEveryEntry(const std::string& path, const ReadOnlyCase& c) {
    try {
        TAbZipKit kit;
        kit.SetTarAutoHandle(true);
        kit.SetFileName(path);
        TAbArchive& archive = *kit.CurrentArchive();
        if (kit.ArchiveKind() != c.kind || archive.Count() != c.count) return false;
        for (int i = 0; i < archive.Count(); ++i) {
            TMemoryStream data;
            archive.ExtractItemToStream(i, data);
            archive.TestItem(i);
        }
        return true;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        return false;
    }
}

// Where the file cannot be opened for writing (read-only media, shares, a
// file marked read-only), the archive still opens and reads.  Natively the
// tests run as root, whom no permission stops, so a child process that has
// given up root reads it; under Wine another holder that denies writing
// leaves only an open for reading.
TEST(ReadOnlyTarAndGzip, OpenWhereWritingIsDenied) {
    for (const ReadOnlyCase& c : ReadOnlyCases) {
        SCOPED_TRACE(c.file);
        KQ_GZIP_COPY(path, c.file);
#if defined(_WIN32)
        TFileStream holder(path, fmOpenRead | fmShareDenyWrite);
        EXPECT_TRUE(OpensAndReadsEveryEntry(path, c));
#else
        ASSERT_TRUE(FileSetAttr(path, faReadOnly));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool unprivileged = setgid(65534) == 0 && setuid(65534) == 0 && access(path.c_str(), W_OK) != 0;
            _exit(!unprivileged ? 2 : OpensAndReadsEveryEntry(path, c) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not give up writing";
#endif
    }
}

// A file marked read-only: opened, listed, extracted and tested; a change is
// not saved, and the message names the file.
TEST(ReadOnlyTarAndGzip, ListExtractTestAndRefuseTheSave) {
    for (const ReadOnlyCase& c : ReadOnlyCases) {
        SCOPED_TRACE(c.file);
        KQ_GZIP_COPY(path, c.file);
        const std::string source = ReadAll(path);
        ASSERT_TRUE(FileSetAttr(path, faReadOnly));
        ASSERT_NE(FileGetAttr(path) & faReadOnly, 0);
        {
            TAbZipKit kit;
            kit.SetTarAutoHandle(true);
            kit.SetFileName(path);
            ASSERT_EQ(kit.ArchiveKind(), c.kind);
            TAbArchive& archive = *kit.CurrentArchive();
            ASSERT_EQ(archive.Count(), c.count);
            const std::string out = FreshDir("rout");
            archive.SetBaseDirectory(out);
            for (int i = 0; i < archive.Count(); ++i) {
                archive.TestItem(i);
                archive.ExtractItemAt(i, "");
            }
            const std::string first = archive.ItemTable->ItemAt(0)->StoredName();
            EXPECT_TRUE(FileExists(Join(out, first))) << first;
            // Refused when asked for or at the save, never written.
            try {
                archive.MoveItem(archive.ItemTable->ItemAt(0), "renamed.txt");
                archive.Save();
                ADD_FAILURE() << "the save of a read-only file passed";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
            // Closing must not save it behind the user's back either.
            archive.Modified = false;
        }
        EXPECT_EQ(ReadAll(path), source);
        FileSetAttr(path, 0);
    }
}

}  // namespace
