// Replacing an archive file: two processes saving side by side, the lock
// that keeps two saves of one file apart (its wait, its refusal, Stop), a
// refused save of every format and the list it leaves, a set's save killed while its
// volumes take their places, an archive left under its aside name, and a
// file that an outside program writes for a target of the user's.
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;
using namespace safetest;
using namespace replacetest;

namespace {

// Waits up to a minute for path to appear; false when it did not.
bool AwaitFile(const std::string& path) {
    for (int waited = 0; waited < 60000; waited += 5) {
        if (FileExists(path)) return true;
        SleepMs(5);
    }
    return false;
}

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

// --- an archive under its aside name ------------------------------------------------

const std::string NewArchive = "the new archive, complete";

// A replacement's state after a kill, as the child role "aside" leaves it
// (see RunChildRole): its record is made and x.zip renamed aside; "between"
// is killed there, "after" once the new archive took the name, "live"
// waits there until it is told to finish.
childtest::Child StartAside(const std::string& dir, const std::string& when) {
    WriteAll(Join(dir, "aside-when"), when);
    return childtest::StartChild("aside", dir);
}

std::string AsideOf(const std::string& dir) {
    const std::string path = Join(dir, "aside-name");
    return FileExists(path) ? ReadAll(path) : std::string();
}

// Windows renames an archive that another program holds open aside, and
// then the new one into place; a replacement killed on the way leaves the
// old archive under its aside name and a record naming the new one.  The
// next run in the folder removes the aside copy only once the new archive
// stands under the name, and otherwise keeps it; killed between the two
// renames, the complete new archive takes the name it was made for.
TEST(AsideName, TheCopyGoesOnlyOnceTheNewArchiveStandsUnderTheName) {
    struct Case {
        const char* what;
        const char* when;
        bool usersFileSince;       // the user put a file of their own under the name since
        const char* standsAfter;   // under the name after the clean-up ("" for the old archive)
        bool asideKept;
    } cases[] = {
        {"killed between the renames", "between", false, NewArchive.c_str(), false},
        {"killed after the second rename", "after", false, NewArchive.c_str(), false},
        {"between, and a file of the user's took the name", "between", true, UsersOwn.c_str(), true},
        {"after, and the user replaced the new archive", "after", true, UsersOwn.c_str(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = FreshDir("aside");
        const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
        const std::string before = ReadAll(zip);
        ASSERT_TRUE(childtest::WaitChild(StartAside(dir, c.when)).killed);
        const std::string aside = AsideOf(dir);
        ASSERT_EQ(AsideTargetName(ExtractFileName(aside)), "x.zip");
        ASSERT_EQ(ReadAll(aside), before);
        if (c.usersFileSince) {
            RemoveFile(zip);
            WriteAll(zip, UsersOwn);
        }
        OpenZip(Join(dir, "other.zip"))->Save();
        EXPECT_EQ(ReadAll(zip), c.standsAfter);
        EXPECT_EQ(FileExists(aside), c.asideKept);
        if (c.asideKept) {
            EXPECT_EQ(ReadAll(aside), before);
        }
        EXPECT_EQ(CountTemporaries(dir), 0);
        // A later run changes nothing more: no record shows the file under
        // the name to be the copy's replacement.
        OpenZip(Join(dir, "second.zip"))->Save();
        EXPECT_EQ(ReadAll(zip), c.standsAfter);
        EXPECT_EQ(FileExists(aside), c.asideKept);
    }
}

// A replacement still between its two renames holds its record: another
// process's clean-up in the folder leaves the aside copy and the new
// archive alone, and the replacement finishes.
TEST(AsideName, AReplacementAtWorkIsLeftAlone) {
    const std::string dir = FreshDir("aside-live");
    const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
    const std::string before = ReadAll(zip);
    const childtest::Child child = StartAside(dir, "live");
    ASSERT_TRUE(AwaitFile(Join(dir, "held")));
    const std::string aside = AsideOf(dir);
    OpenZip(Join(dir, "other.zip"))->Save();
    EXPECT_FALSE(FileExists(zip));
    EXPECT_EQ(ReadAll(aside), before);
    WriteAll(Join(dir, "release"), "");
    EXPECT_EQ(childtest::WaitChild(child).code, 0);
    EXPECT_EQ(ReadAll(zip), NewArchive);
    EXPECT_FALSE(FileExists(aside));
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// An aside copy without its record (left by an older build): it takes its
// name back when that is free and is kept when it is not; a name of that
// form whose mark does not check is nobody's of ours.
TEST(AsideName, ACopyWithoutItsRecordIsNeverRemoved) {
    const std::string dir = FreshDir("aside-alone");
    const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
    const std::string before = ReadAll(zip);
    // A mark that checks, as only this program makes one.
    const std::string mark = ExtractFileName(TAbTemporaryFile(dir).Path()).substr(0, 19);
    const std::string aside = zip + "." + mark + ".kqold";
    ASSERT_EQ(AsideTargetName(ExtractFileName(aside)), "x.zip");
    ASSERT_TRUE(RenameFile(zip, aside));
    OpenZip(Join(dir, "other.zip"))->Save();
    EXPECT_EQ(ReadAll(zip), before);
    EXPECT_FALSE(FileExists(aside));
    WriteAll(aside, "an older copy");
    OpenZip(Join(dir, "second.zip"))->Save();
    EXPECT_EQ(ReadAll(aside), "an older copy");
    EXPECT_EQ(ReadAll(zip), before);
    const std::string lookalike = Join(dir, "y.zip.~kq0123456789abcdef.kqold");
    WriteAll(lookalike, UsersOwn);
    OpenZip(Join(dir, "third.zip"))->Save();
    EXPECT_EQ(ReadAll(lookalike), UsersOwn);
    EXPECT_FALSE(FileExists(Join(dir, "y.zip")));
    ExpectPeersAccept(zip);
}

// --- a file an outside program writes ------------------------------------------------

// The name the outside program writes ends in the extension of the format
// it is to write (the source's, for a Kestrum file); a folder that takes no
// record is named with the target, never with a file of ours.
TEST(OutsideOutput, NamedForTheFormatAndRefusedWithTheTargetsName) {
    const std::string dir = FreshDir("outside-names");
    {
        TAbOutsideOutput output(Join(dir, "photos.tar.kq"), ".tar");
        EXPECT_EQ(ExtractFileExt(output.Path()), ".tar");
        EXPECT_NE(ExtractFileName(output.Path()).find(".kqout.tar"), std::string::npos) << output.Path();
        TAbOutsideOutput own(Join(dir, "photos.tar"));
        EXPECT_EQ(ExtractFileExt(own.Path()), ".tar");
    }
    EXPECT_TRUE(NamesIn(dir).empty());
    const std::string target = Join(Join(dir, "missing"), "photos.tar.kq");
    try {
        TAbOutsideOutput output(target, ".tar");
        ADD_FAILURE() << "made a record in a missing folder";
    } catch (const EFCreateError& e) {
        const std::string said = e.what();
        EXPECT_NE(said.find("Cannot write \"" + OsPath(target) + "\"."), std::string::npos) << said;
        EXPECT_NE(said.find(OsPath(Join(dir, "missing"))), std::string::npos) << said;
        EXPECT_EQ(said.find("~kq"), std::string::npos) << said;
    }
}

TEST(OutsideOutput, TheUsersFileStaysUntilTheNewOneIsWrittenAndAKilledRunLeavesNothing) {
    const std::string dir = FreshDir("outside");
    const std::string target = Join(dir, "x.rar.kq");
    WriteAll(target, UsersOwn);
    {
        // The outside program failed: it wrote nothing.
        TAbOutsideOutput output(target);
        EXPECT_FALSE(FileExists(output.Path()));
        EXPECT_EQ(ExtractFileExt(output.Path()), ".kq");
    }
    EXPECT_EQ(ReadAll(target), UsersOwn);
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"x.rar.kq"});
    {
        TAbOutsideOutput output(target);
        WriteAll(output.Path(), "half a pack");  // and then it failed
    }
    EXPECT_EQ(ReadAll(target), UsersOwn);
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"x.rar.kq"});
    {
        TAbOutsideOutput output(target);
        WriteAll(output.Path(), "the new pack");
        ASSERT_TRUE(output.Written());
        output.PutInPlace();
    }
    EXPECT_EQ(ReadAll(target), "the new pack");
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"x.rar.kq"});

    // A run at work: a clean-up in the folder by another process leaves its
    // record and what the outside program writes.
    const childtest::Child live = childtest::StartChild("outside-live", dir);
    ASSERT_TRUE(AwaitFile(Join(dir, "held")));
    RemoveFile(Join(dir, "held"));
    const std::vector<std::string> atWork = NamesIn(dir);
    OpenZip(Join(dir, "at-work.zip"))->Save();
    for (const std::string& name : atWork) EXPECT_TRUE(FileExists(Join(dir, name))) << name;
    WriteAll(Join(dir, "release"), "");
    EXPECT_EQ(childtest::WaitChild(live).code, 0);
    RemoveFile(Join(dir, "release"));
    RemoveFile(Join(dir, "at-work.zip"));
    EXPECT_EQ(ReadAll(target), "the pack of the run at work");

    // Killed while the outside program wrote: what it left bears our checked
    // mark (the output keeps the target's extension), and the next run
    // there clears up.
    ASSERT_TRUE(childtest::RunChild("outside", dir).killed);
    EXPECT_EQ(ReadAll(target), "the pack of the run at work");
    std::vector<std::string> left;
    for (const std::string& name : NamesIn(dir))
        if (name != "x.rar.kq") left.push_back(name);
    ASSERT_EQ(left.size(), 2u);
    const std::string record = left[0].size() < left[1].size() ? left[0] : left[1];
    const std::string output = left[0].size() < left[1].size() ? left[1] : left[0];
    EXPECT_TRUE(IsEngineTemporaryName(record)) << record;
    EXPECT_EQ(ExtractFileExt(record), ".kqset");
    EXPECT_EQ(output, record.substr(0, 19) + ".kqout.kq");
    OpenZip(Join(dir, "other.zip"))->Save();
    EXPECT_EQ(ReadAll(target), "the pack of the run at work");
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"other.zip", "x.rar.kq"}));
}

#if !defined(_WIN32)

// --- a set's save killed while its volumes take their places -------------------------

// The set's save in a child, stopped by strace at its rename number when.
std::string KillSetSaveAtRename(const std::string& dir, int when) {
    const std::string command = "KQ_CHILD_ROLE=spanned KQ_CHILD_DIR=" + Quote(dir) +
                                " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2"
                                " -e inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(when) + " " +
                                Quote(ProgramPath()) + " --gtest_filter=ChildRole.Runs; echo \"ended $?\"";
    std::string output;
    Shell(command, &output);
    return output;
}

bool HaveStraceAndZip() {
    return Shell("command -v strace >/dev/null && command -v zip >/dev/null") == 0;
}

// Killed at the second rename, when the first further volume is in its
// place and the archive file is still the old one: any save in the folder
// clears up, and the old archive alone stays.
TEST(KilledSetSave, TheNextSaveLeavesTheOldArchiveAndNoNewVolume) {
    if (!HaveStraceAndZip()) KQ_MISSING_PEER("strace or zip is missing");
    const std::string dir = FreshDir("killset");
    const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
    WriteAll(Join(dir, "big.bin"), NoiseBytes(150000));
    const std::string before = ReadAll(zip);
    const std::string output = KillSetSaveAtRename(dir, 2);
    ASSERT_NE(output.find("ended 137"), std::string::npos) << output;
    EXPECT_TRUE(FileExists(Join(dir, "x.z01")));  // placed before the kill
    EXPECT_EQ(ReadAll(zip), before);
    EXPECT_GT(CountTemporaries(dir), 0);
    OpenZip(Join(dir, "other.zip"))->Save();
    EXPECT_FALSE(FileExists(Join(dir, "x.z01")));
    EXPECT_FALSE(FileExists(Join(dir, "x.z02")));
    EXPECT_EQ(CountTemporaries(dir), 0);
    EXPECT_EQ(ReadAll(zip), before);
    ExpectPeersAccept(zip);
}

// Killed at the second rename, when the first further volume is in place:
// the user edits that volume in place and gives it its old time back, so
// that it is the same file with the same size and time as the record says.
// Its bytes are not those the save wrote: it stays.
TEST(KilledSetSave, AVolumeEditedSinceStays) {
    if (!HaveStraceAndZip()) KQ_MISSING_PEER("strace or zip is missing");
    const std::string dir = FreshDir("killset-edited");
    MakeDeflatedZip(dir, TextBytes(3000));
    WriteAll(Join(dir, "big.bin"), NoiseBytes(150000));
    const std::string output = KillSetSaveAtRename(dir, 2);
    ASSERT_NE(output.find("ended 137"), std::string::npos) << output;
    const std::string volume = Join(dir, "x.z01");
    ASSERT_TRUE(FileExists(volume));
    const TFileIdentity asPlaced = FileIdentityOf(volume);
    struct stat placed {};
    ASSERT_EQ(stat(volume.c_str(), &placed), 0);
    {
        const int fd = open(volume.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char first = 0;
        ASSERT_EQ(pread(fd, &first, 1, 0), 1);
        first = static_cast<unsigned char>(~first);
        ASSERT_EQ(pwrite(fd, &first, 1, 0), 1);
        close(fd);
    }
    const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, volume.c_str(), times, 0), 0);
    ASSERT_TRUE(FileIdentityOf(volume).SameContent(asPlaced));  // all that the record held before
    const std::string edited = ReadAll(volume);
    OpenZip(Join(dir, "other.zip"))->Save();
    EXPECT_EQ(ReadAll(volume), edited);
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// Killed at the second rename, when the first further volume is in place:
// the user remakes the set with Info-ZIP, and a later run of ours in the
// folder (here an extraction of another archive) leaves Info-ZIP's volumes.
TEST(KilledSetSave, AVolumeSetMadeSinceByAnotherProgramStays) {
    if (!HaveStraceAndZip()) KQ_MISSING_PEER("strace or zip is missing");
    const std::string dir = FreshDir("killset-since");
    MakeDeflatedZip(dir, TextBytes(3000));
    WriteAll(Join(dir, "big.bin"), NoiseBytes(150000));
    const std::string output = KillSetSaveAtRename(dir, 2);
    ASSERT_NE(output.find("ended 137"), std::string::npos) << output;
    ASSERT_TRUE(FileExists(Join(dir, "x.z01")));
    ASSERT_GT(CountTemporaries(dir), 0);
    std::string log;
    ASSERT_EQ(Shell("cd " + Quote(dir) + " && rm -f x.zip x.z01 && zip -q -s 64k x.zip big.bin", &log), 0) << log;
    const std::vector<std::string> theirs = {"x.z01", "x.z02", "x.zip"};
    std::vector<std::string> before;
    for (const std::string& name : theirs) before.push_back(ReadAll(Join(dir, name)));

    const std::string other = MakeDeflatedZip(FreshDir("other"), "another archive");
    auto archive = OpenZip(other);
    archive->SetBaseDirectory(dir);
    archive->ExtractItemAt(0, "");
    archive.reset();
    for (size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(ReadAll(Join(dir, theirs[i])), before[i]) << theirs[i];
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// Killed at the first rename, after the record was written: the volumes
// that stood under those names before (the user's) stay.
TEST(KilledSetSave, VolumesThatWereThereBeforeStay) {
    if (!HaveStraceAndZip()) KQ_MISSING_PEER("strace or zip is missing");
    const std::string dir = FreshDir("killset-before");
    const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
    WriteAll(Join(dir, "big.bin"), NoiseBytes(150000));
    WriteAll(Join(dir, "x.z01"), UsersOwn + "1");
    WriteAll(Join(dir, "x.z02"), UsersOwn + "2");
    const std::string before = ReadAll(zip);
    const std::string output = KillSetSaveAtRename(dir, 1);
    ASSERT_NE(output.find("ended 137"), std::string::npos) << output;
    ASSERT_GT(CountTemporaries(dir), 0);
    OpenZip(Join(dir, "other.zip"))->Save();
    EXPECT_EQ(ReadAll(Join(dir, "x.z01")), UsersOwn + "1");
    EXPECT_EQ(ReadAll(Join(dir, "x.z02")), UsersOwn + "2");
    EXPECT_EQ(ReadAll(zip), before);
    EXPECT_EQ(CountTemporaries(dir), 0);
}

#endif  // !_WIN32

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
    if (role == "spanned") {
        auto archive = OpenZip(Join(dir, "x.zip"));
        archive->SetBaseDirectory(dir);
        archive->SetSpanningThreshold(65536);
        archive->CompressionMethodToUse = smStored;
        archive->AddFilesMatching("big.bin", "", "", faAnyFile);
        archive->Save();
        return 0;
    }
    if (role == "aside") {
        // A replacement of x.zip the Windows way, through an aside copy.
        const std::string when = ReadAll(Join(dir, "aside-when"));
        const std::string zip = Join(dir, "x.zip");
        TAbTemporaryFile replacement(dir);
        replacement.File().WriteBuffer(NewArchive.data(), static_cast<int32_t>(NewArchive.size()));
        replacement.File().Flush();
        TAbAsideRecord record(zip, replacement.Path());
        WriteAll(Join(dir, "aside-name"), record.AsidePath());
        if (!RenameFile(zip, record.AsidePath())) return 2;
        if (when == "between") KillThisProcess();
        if (when == "live") {
            WriteAll(Join(dir, "held"), "");
            if (!AwaitFile(Join(dir, "release"))) return 3;
        }
        if (!RenameFile(replacement.Path(), zip)) return 4;
        if (when == "after") KillThisProcess();
        return RemoveFile(record.AsidePath()) ? 0 : 5;
    }
    if (role == "outside-live") {
        TAbOutsideOutput output(Join(dir, "x.rar.kq"));
        WriteAll(output.Path(), "the pack of the run at work");
        WriteAll(Join(dir, "held"), "");
        if (!AwaitFile(Join(dir, "release"))) return 3;
        output.PutInPlace();
        return 0;
    }
    if (role == "outside") {
        TAbOutsideOutput output(Join(dir, "x.rar.kq"));
        WriteAll(output.Path(), "a pack that was never finished");
        KillThisProcess();
    }
    return UnknownChildRole;
}

}  // namespace childtest
