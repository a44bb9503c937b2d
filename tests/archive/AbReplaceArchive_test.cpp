// Replacing an archive file: two processes saving side by side, the lock
// that keeps two saves of one file apart (its wait, its refusal, Stop), and
// a refused save of every format and the list it leaves.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "ReplaceSupport.h"
#include "SafeFilesSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbReplace.h"
#include "archive/AbUtils.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;
using namespace safetest;
using namespace replacetest;

namespace {

bool HasText(const std::exception& e, const std::string& text) {
    return std::string(e.what()).find(text) != std::string::npos;
}

// --- two processes -----------------------------------------------------------------

void WriteCount(const std::string& path, int count) { WriteAll(path, std::to_string(count)); }

int ReadCount(const std::string& path) {
    const std::string text = FileExists(path) ? ReadAll(path) : std::string();
    return text.empty() ? -1 : std::stoi(text);
}

constexpr int Rounds = 50;

// Holds a child between the load and the save of its attempt until the
// other child has loaded for its attempt of the same number too (or is
// done), so that the two saves of every attempt start from one archive.
void MeetTheOther(const std::string& dir, const std::string& name, const std::string& other, int attempt) {
    WriteAll(Join(dir, name + ".loaded." + std::to_string(attempt)), "");
    const std::string theirs = Join(dir, other + ".loaded." + std::to_string(attempt));
    const std::string done = Join(dir, other + ".done");
    for (int waited = 0; waited < 60000 && !FileExists(theirs) && !FileExists(done); waited += 1) SleepMs(1);
}

// Rounds of one child: each round opens the archive afresh, adds an entry
// of its own and saves; a save refused because the other child changed the
// archive meanwhile is counted and the round is done again.  Writes its
// refusals (or -1 after any other failure) to <archive>.<name>.count.
// With other, every attempt meets the other child's between load and save.
int SaveRounds(const std::string& dir, const std::string& archiveName, const std::string& name,
               const std::string& other = std::string()) {
    const std::string zip = Join(dir, archiveName);
    const std::string source = Join(dir, "src-" + name);
    CreateDir(source);
    int refusals = 0;
    int attempt = 0;
    for (int round = 0; round < Rounds;) {
        const std::string entry = name + "-" + std::to_string(round) + ".txt";
        WriteAll(Join(source, entry), entry);
        try {
            auto archive = OpenShared(zip);
            archive->SetBaseDirectory(source);
            archive->AddFilesMatching(entry, "", "", faAnyFile);
            if (!other.empty()) MeetTheOther(dir, name, other, attempt++);
            archive->Save();
            ++round;
        } catch (const EFOpenError&) {
            // Windows lets no one open a file in the moment it is replaced.
            SleepMs(5);
        } catch (const std::exception& e) {
            if (!HasText(e, "changed by another program")) {
                WriteAll(Join(dir, archiveName + "." + name + ".error"), e.what());
                WriteCount(Join(dir, archiveName + "." + name + ".count"), -1);
                WriteAll(Join(dir, name + ".done"), "");
                return 1;
            }
            ++refusals;
        }
    }
    WriteCount(Join(dir, archiveName + "." + name + ".count"), refusals);
    WriteAll(Join(dir, name + ".done"), "");
    return 0;
}

std::vector<std::string> EntryNames(const std::string& zip) {
    std::vector<std::string> names;
    auto archive = OpenZip(zip);
    for (int i = 0; i < archive->Count(); ++i) names.push_back(archive->ItemTable->ItemAt(i)->StoredName());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ExpectedEntries(const std::vector<std::string>& children) {
    std::vector<std::string> names;
    for (const std::string& child : children)
        for (int round = 0; round < Rounds; ++round) names.push_back(child + "-" + std::to_string(round) + ".txt");
    std::sort(names.begin(), names.end());
    return names;
}

std::string ErrorOf(const std::string& dir, const std::string& zip, const std::string& name) {
    const std::string path = Join(dir, zip + "." + name + ".error");
    return FileExists(path) ? ReadAll(path) : std::string();
}

TEST(TwoProcesses, SavingInOneFolderNeitherTakesTheOthersFiles) {
    const std::string dir = FreshDir("folder2");
    for (const char* zip : {"a.zip", "b.zip"}) OpenZip(Join(dir, zip))->Save();
    const childtest::Child one = childtest::StartChild("a", dir);
    const childtest::Child two = childtest::StartChild("b", dir);
    EXPECT_EQ(childtest::WaitChild(one).code, 0);
    EXPECT_EQ(childtest::WaitChild(two).code, 0);
    for (const std::string name : {"a", "b"}) {
        SCOPED_TRACE(name);
        const std::string zip = name + ".zip";
        EXPECT_EQ(ReadCount(Join(dir, zip + "." + name + ".count")), 0) << ErrorOf(dir, zip, name);
        EXPECT_EQ(EntryNames(Join(dir, zip)), ExpectedEntries({name}));
    }
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// Both children load the archive before either saves, attempt by attempt:
// of every pair of saves one is refused as changed meanwhile and done
// again, so that each child's fifty rounds cost the two at least fifty
// refusals (which of the two they fall to is the lock's choice), and every
// save reported as done holds its entry.
TEST(TwoProcesses, SavingOneArchiveLoseNoChange) {
    const std::string dir = FreshDir("archive2");
    OpenZip(Join(dir, "x.zip"))->Save();
    const childtest::Child one = childtest::StartChild("p", dir);
    const childtest::Child two = childtest::StartChild("q", dir);
    EXPECT_EQ(childtest::WaitChild(one).code, 0) << ErrorOf(dir, "x.zip", "p");
    EXPECT_EQ(childtest::WaitChild(two).code, 0) << ErrorOf(dir, "x.zip", "q");
    const int refusedP = ReadCount(Join(dir, "x.zip.p.count"));
    const int refusedQ = ReadCount(Join(dir, "x.zip.q.count"));
    // Every attempt that both made ends in one refusal.
    EXPECT_GE(refusedP + refusedQ, Rounds);
    EXPECT_EQ(EntryNames(Join(dir, "x.zip")), ExpectedEntries({"p", "q"}));
    std::printf("two processes on one archive: %d saves each, %d and %d refused as changed meanwhile\n", Rounds,
                refusedP, refusedQ);
    EXPECT_EQ(CountTemporaries(dir), 0);
    ExpectPeersAccept(Join(dir, "x.zip"));
}

// --- the replace lock -----------------------------------------------------------------

// Another program of ours holds the lock of x.zip through a second name of
// the file (a hard link): a save waits, shows it, and is refused once the
// wait is over; Stop during the wait ends it at once.  Either way the
// archive stays byte for byte, and no file of ours is left.
TEST(ReplaceLock, AnotherProgramsSaveRefusesTheSaveAfterTheWaitAndStopEndsIt) {
    const std::string dir = FreshDir("lock");
    const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
#if defined(_WIN32)
    ASSERT_TRUE(CreateHardLinkA(Join(dir, "other-name.zip").c_str(), zip.c_str(), nullptr));
#else
    ASSERT_EQ(link(zip.c_str(), Join(dir, "other-name.zip").c_str()), 0);
#endif
    WriteAll(Join(dir, "b.txt"), "second entry");
    const std::string before = ReadAll(zip);
    const childtest::Child holder = childtest::StartChild("holdlock", dir);
    ASSERT_TRUE(AwaitFile(Join(dir, "held")));
    SetReplaceLockWait(400);
    struct Case {
        const char* what;
        bool stop;
    } cases[] = {{"the wait runs out", false}, {"Stop during the wait", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = OpenShared(zip);
        archive->SetBaseDirectory(dir);
        std::vector<std::string> shown;
        bool waiting = false;
        archive->OnArchiveSaveWaiting = [&](TAbArchive*, const std::string& status) {
            shown.push_back(status);
            waiting = !status.empty();
        };
        archive->OnArchiveSaveProgress = [&](TAbArchive*, uint8_t, bool& abort) { abort = c.stop && waiting; };
        archive->AddFilesMatching("b.txt", "", "", faAnyFile);
        try {
            archive->Save();
            ADD_FAILURE() << "saved while another program saves";
        } catch (const EAbUserAbort&) {
            EXPECT_TRUE(c.stop);
        } catch (const EAbException& e) {
            EXPECT_FALSE(c.stop) << e.Message();
            EXPECT_NE(e.Message().find("Another program is saving"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(zip), std::string::npos) << e.Message();
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown.front().find("Waiting for another program to finish saving " + zip), std::string::npos)
            << shown.front();
        EXPECT_EQ(shown.back(), "");
        if (c.stop) {
            EXPECT_LE(shown.size(), 3u);  // ended at the first answer, not after the wait
        }
        archive.reset();
        EXPECT_EQ(ReadAll(zip), before);
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
    WriteAll(Join(dir, "release"), "");
    EXPECT_EQ(childtest::WaitChild(holder).code, 0);
    // Once that program is done, the same save goes through.
    auto archive = OpenShared(zip);
    archive->SetBaseDirectory(dir);
    archive->AddFilesMatching("b.txt", "", "", faAnyFile);
    archive->Save();
    archive.reset();
    SetReplaceLockWait(30000);
    EXPECT_EQ(EntryNames(zip), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// --- a refused save of any kind -------------------------------------------------------

// x.zip, x.tar, x.gz or x.tgz in a folder of its own: a ZIP of two entries,
// the others as GNU tar and gzip wrote them.
std::string ArchiveOfKind(const std::string& name) {
    const std::string dir = FreshDir("refused");
    const std::string path = Join(dir, name);
    if (name == "x.zip") {
        MakeDeflatedZip(dir, TextBytes(3000));
        WriteAll(Join(dir, "b.bin"), NoiseBytes(20000));
        auto archive = OpenZip(path);
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("b.bin", "", "", faAnyFile);
        archive->Save();
        RemoveFile(Join(dir, "b.bin"));
        return path;
    }
    const std::string fixture = kqtest::BinaryPath(name == "x.tar" ? "fixtures/tar/gnu.tar"
                                                   : name == "x.gz" ? "fixtures/gzip/named.gz"
                                                                    : "fixtures/gzip/both.tgz");
    WriteAll(path, ReadAll(fixture));
    return path;
}

enum class Refusal { ChangedMeanwhile, Stop, LockWait };

// Another program touched the file after it was opened, Stop was pressed
// while the new file was written, or another program of ours held the file
// for longer than a save waits: the save is refused, the file stays byte for
// byte, and the list is what the file holds, the refused rename or delete
// neither shown as done nor left pending for a later save.  (The one row of
// a gzip file is never deleted: that delete is refused as well.)
TEST(RefusedSave, LeavesTheListAsTheFileHoldsItInEveryFormat) {
    KQ_FIXTURE_IN(tar, "tar", "gnu.tar");
    KQ_FIXTURE_IN(gz, "gzip", "named.gz");
    KQ_FIXTURE_IN(tgz, "gzip", "both.tgz");
    SetReplaceLockWait(200);
    for (const char* kind : {"x.zip", "x.tar", "x.gz", "x.tgz"}) {
        for (const Refusal refusal : {Refusal::ChangedMeanwhile, Refusal::Stop, Refusal::LockWait}) {
            const std::string path = ArchiveOfKind(kind);
            const std::string dir = ExtractFilePath(path);
            std::unique_ptr<childtest::Child> holder;
            if (refusal == Refusal::LockWait) {
#if defined(_WIN32)
                ASSERT_TRUE(CreateHardLinkA(Join(dir, "other-name.zip").c_str(), path.c_str(), nullptr));
#else
                ASSERT_EQ(link(path.c_str(), Join(dir, "other-name.zip").c_str()), 0);
#endif
                holder = std::make_unique<childtest::Child>(childtest::StartChild("holdlock", dir));
                ASSERT_TRUE(AwaitFile(Join(dir, "held")));
            }
            for (const bool rename : {true, false}) {
                SCOPED_TRACE(std::string(kind) + (rename ? ", rename" : ", delete") + ", refusal " +
                             std::to_string(static_cast<int>(refusal)));
                const std::string before = ReadAll(path);
                auto archive = OpenOfItsKind(path);
                const std::vector<std::string> names = ListedNames(*archive);
                ASSERT_GT(names.size(), 0u);
                if (refusal == Refusal::ChangedMeanwhile) {
                    // The same bytes, another time: the file is not the one loaded.
                    const int32_t hour2020 = ((40 << 9 | 1 << 5 | 1) << 16) | (rename ? 12 : 13) << 11;
                    ASSERT_TRUE(FileSetTime(path, TFileTime::FromDos(hour2020)));
                }
                if (refusal == Refusal::Stop)
                    archive->OnArchiveSaveProgress = [](TAbArchive*, uint8_t, bool& abort) { abort = true; };
                const std::string refused = RefusedChange(*archive, rename);
                // A gzip file's one row is never deleted, whatever else.
                const bool gzipDelete = !rename && std::string(kind) == "x.gz";
                if (refusal == Refusal::ChangedMeanwhile && !gzipDelete) {
                    EXPECT_NE(refused.find("changed by another program"), std::string::npos) << refused;
                }
                if (refusal == Refusal::LockWait && !gzipDelete) {
                    EXPECT_NE(refused.find("Another program is saving"), std::string::npos) << refused;
                }
                ExpectNothingPending(*archive, names);
                EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
                if (refusal == Refusal::Stop) {
                    // Nothing is left to write.
                    archive->OnArchiveSaveProgress = nullptr;
                    archive->Save();
                    EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
                }
                archive.reset();
                EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
                EXPECT_EQ(CountTemporaries(dir), 0);
            }
            if (holder) {
                WriteAll(Join(dir, "release"), "");
                EXPECT_EQ(childtest::WaitChild(*holder).code, 0);
            }
        }
    }
    SetReplaceLockWait(30000);
}

KQ_CHILD_ROLE_CASE()

}  // namespace

namespace childtest {

int RunChildRole(const std::string& role, const std::string& dir) {
    if (role == "a" || role == "b") return SaveRounds(dir, role + ".zip", role);
    if (role == "p") return SaveRounds(dir, "x.zip", "p", "q");
    if (role == "q") return SaveRounds(dir, "x.zip", "q", "p");
    if (role == "holdlock") {
        // As a save of ours holds it between its check and its rename.
        TFileStream file(Join(dir, "other-name.zip"), fmOpenRead | fmShareDenyNone | fmShareDelete);
        TReplaceLock lock(Join(dir, "other-name.zip"), &file);
        if (!lock.TryTake()) return 2;
        WriteAll(Join(dir, "held"), "");
        return AwaitFile(Join(dir, "release")) ? 0 : 3;
    }
    return UnknownChildRole;
}

}  // namespace childtest
