// Replacing a user's file: a Stop inside inflate, what stands at an entry's
// target (a link, a FIFO, a folder, a file of another mode or owner, a
// folder that takes no new file), a save through a link, a full disk, a
// killed extraction; the same for a run of small files, as a job extracts
// a tar.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "FileTimesSupport.h"
#include "ReplaceSupport.h"
#include "SafeFilesSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbExtTgt.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "archive/AbTmpName.h"
#include "archive/AbTmpSweep.h"
#include "archive/AbUtils.h"
#include "archive/AbVMStrm.h"
#include "archive/AbZipKit.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;
using namespace safetest;
using namespace replacetest;

namespace {

// Text that compresses, so that inflate reports its progress many times.
std::string EntryData() { return TextBytes(700000); }

// --- Stop inside inflate -------------------------------------------------------

TEST(InflateStop, LeavesTheUsersFileAndNoPartOfTheEntry) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        const std::string dir = FreshDir("stop");
        const std::string zip = MakeDeflatedZip(dir, EntryData());
        const std::string target = Join(dir, "a.txt");
        if (existing) WriteAll(target, UsersOwn);
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(dir);
        Failure failure;
        RecordFailures(*archive, failure);
        bool asked = false;
        archive->OnConfirmOverwrite = [&asked](std::string&, bool& confirm) { asked = confirm = true; };
        archive->OnArchiveItemProgress = [](TAbArchive*, TAbArchiveItem*, uint8_t percent, bool& abort) {
            abort = percent >= 7;
        };
        archive->ExtractItemAt(0, "");
        EXPECT_EQ(asked, existing);
        EXPECT_EQ(failure.code, EAbUserAbort::FixedCode);
        EXPECT_EQ(archive->State, stUnusable);
        archive.reset();
        if (existing)
            EXPECT_EQ(ReadAll(target), UsersOwn);
        else
            EXPECT_EQ(FileKindOf(target), TFileKind::fkNone);
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
}

// --- what stands at the target -------------------------------------------------

TEST(ExtractTarget, AFolderThereIsNamedAndKept) {
    const std::string dir = FreshDir("folder");
    const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
    CreateDir(Join(dir, "a.txt"));
    try {
        TAbExtractTarget target(Join(dir, "a.txt"));
        ADD_FAILURE() << "a folder was taken for a file";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("is a folder"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(Join(dir, "a.txt")), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(DirectoryExists(Join(dir, "a.txt")));
    // Through an archive the failure event has the words to show.
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    Failure failure;
    RecordFailures(*archive, failure);
    archive->ExtractItemAt(0, "");
    EXPECT_TRUE(failure.reported);
    EXPECT_NE(LastExtractTargetFailure().find("is a folder"), std::string::npos) << LastExtractTargetFailure();
}

#if !defined(_WIN32)

// Extracts x.zip's a.txt into dir, answering the overwrite question with
// yes; whether it was asked.
bool ExtractAnsweringYes(const std::string& dir, const std::string& zip, Failure& failure) {
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    RecordFailures(*archive, failure);
    bool asked = false;
    archive->OnConfirmOverwrite = [&asked](std::string&, bool& confirm) { asked = confirm = true; };
    archive->ExtractItemAt(0, "");
    return asked;
}

TEST(ExtractTarget, LinksAndFifosAreAskedAboutAndReplacedNeverWrittenThrough) {
    struct Case {
        const char* what;
        std::function<void(const std::string& target, const std::string& outside)> make;
        bool outsideExisted;
    } cases[] = {
        {"dangling link", [](const std::string& t, const std::string& o) { ASSERT_EQ(symlink(o.c_str(), t.c_str()), 0); },
         false},
        {"link to a user's file",
         [](const std::string& t, const std::string& o) {
             WriteAll(o, UsersOwn);
             ASSERT_EQ(symlink(o.c_str(), t.c_str()), 0);
         },
         true},
        {"FIFO", [](const std::string& t, const std::string&) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); }, false},
    };
    const std::string data = TextBytes(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = FreshDir("link");
        const std::string zip = MakeDeflatedZip(dir, data);
        const std::string outside = Join(FreshDir("outside"), "elsewhere.txt");
        const std::string target = Join(dir, "a.txt");
        c.make(target, outside);
        Failure failure;
        EXPECT_TRUE(ExtractAnsweringYes(dir, zip, failure));
        EXPECT_FALSE(failure.reported) << failure.code;
        EXPECT_EQ(FileKindOf(target), TFileKind::fkFile);
        EXPECT_EQ(ReadAll(target), data);
        if (c.outsideExisted)
            EXPECT_EQ(ReadAll(outside), UsersOwn);
        else
            EXPECT_EQ(FileKindOf(outside), TFileKind::fkNone);
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_uid;
}

TEST(ExtractTarget, TheReplacedFileKeepsItsModeAndOwner) {
    const bool root = geteuid() == 0;
    for (const mode_t mode : {0600, 0664, 0755}) {
        SCOPED_TRACE(mode);
        const std::string dir = FreshDir("mode");
        const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
        const std::string target = Join(dir, "a.txt");
        WriteAll(target, UsersOwn);
        chmod(target.c_str(), mode);
        if (root) {
            ASSERT_EQ(chown(target.c_str(), 1234, 1234), 0);
        }
        Failure failure;
        ExtractAnsweringYes(dir, zip, failure);
        EXPECT_FALSE(failure.reported);
        EXPECT_EQ(ReadAll(target), TextBytes(3000));
        EXPECT_EQ(ModeOf(target), mode);
        if (root) {
            EXPECT_EQ(OwnerOf(target), 1234u);
        }
    }
}

TEST(ArchiveThroughALink, TheSaveReplacesTheFileTheLinkNamesAndKeepsTheLink) {
    const std::string real = FreshDir("real");
    const std::string zip = MakeDeflatedZip(real, TextBytes(3000));
    chmod(zip.c_str(), 0640);
    const std::string dir = FreshDir("linked");
    const std::string link = Join(dir, "link.zip");
    ASSERT_EQ(symlink(zip.c_str(), link.c_str()), 0);
    WriteAll(Join(dir, "b.txt"), "second entry");
    {
        auto archive = OpenZip(link);
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("b.txt", "", "", faAnyFile);
        archive->Save();
    }
    EXPECT_EQ(FileKindOf(link), TFileKind::fkLink);
    EXPECT_EQ(ModeOf(zip), 0640u);
    auto archive = OpenZip(zip);
    EXPECT_EQ(archive->Count(), 2);
    EXPECT_EQ(CountTemporaries(dir) + CountTemporaries(real), 0);
}

// Runs step as a user other than root where the tests run as root, whom no
// folder's permissions stop.  True when step returned true.
bool AsAnotherUser(const std::function<bool()>& step) {
    if (geteuid() != 0) return step();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An existing file in a folder that takes no new file, extracted over by
// another user (root writes anywhere): in a child process that may be
// killed, with its own temporary folder.  True when the step answered true.
bool InReadOnlyFolder(const std::string& dir, const std::string& temp, const std::function<bool()>& step) {
    chmod(dir.c_str(), 0555);
    chmod(temp.c_str(), 0777);
    const bool answered = AsAnotherUser([&] {
        setenv("TMPDIR", temp.c_str(), 1);
        return step();
    });
    chmod(dir.c_str(), 0755);
    return answered;
}

// The text of a refusal in a read-only folder: the target and its folder,
// with one kind of separator, and nothing of ours.
bool NamesTheReadOnlyFolder(const std::string& text, const std::string& dir, const std::string& target) {
    std::fprintf(stderr, "refused: %s\n", text.c_str());
    return text.find("\"" + target + "\"") != std::string::npos &&
           text.find("\"" + dir + "\" is read-only") != std::string::npos && text.find('\\') == std::string::npos &&
           text.find(AbTemporaryPrefix) == std::string::npos;
}

// Written over in place, an old file would be neither old nor new after a
// full disk or a kill, and a copy kept elsewhere to undo that would outlive
// the kill: an entry for a plain file or a FIFO there is refused before
// anything is written, whether it checks or not, and the old one stays.
TEST(ExtractTarget, AnythingThereInAFolderThatTakesNoNewFileIsRefusedAndKept) {
    const std::string dir = FreshDir("rofolder");
    const std::string good = MakeDeflatedZip(FreshDir("rogood"), TextBytes(4000));
    const std::string damagedDir = FreshDir("rodamaged");
    std::string bytes = ReadAll(MakeDeflatedZip(damagedDir, TextBytes(4000)));
    bytes[14] ^= 0x01;  // the CRC-32 in the local header...
    const size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
    bytes[central + 16] ^= 0x01;  // ...and in the central record
    const std::string damaged = Join(damagedDir, "x.zip");
    WriteAll(damaged, bytes);
    const std::string target = Join(dir, "a.txt");
    const std::string temp = FreshDir("rotemp");
    for (const bool fifo : {false, true}) {
        for (const std::string& zip : {damaged, good}) {
            SCOPED_TRACE(std::string(fifo ? "a FIFO, " : "a file, ") + (zip == good ? "a good entry" : "a bad CRC"));
            RemoveFile(target);
            if (fifo)
                ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
            else
                WriteAll(target, UsersOwn);
            chmod(target.c_str(), 0666);
            EXPECT_TRUE(InReadOnlyFolder(dir, temp, [&] {
                Failure failure;
                ExtractAnsweringYes(dir, zip, failure);
                return failure.reported && failure.errorClass == ecFileCreateError &&
                       NamesTheReadOnlyFolder(LastExtractTargetFailure(), dir, target);
            }));
            if (fifo)
                EXPECT_EQ(FileKindOf(target), TFileKind::fkSpecial);
            else
                EXPECT_EQ(ReadAll(target), UsersOwn);
            EXPECT_EQ(ModeOf(target), 0666u);
            EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"a.txt"});
            EXPECT_TRUE(NamesIn(temp).empty());
        }
    }
}

// A small file system that fills up, for the texts of a full disk: a tmpfs
// mounted for the test (root), else the test cannot run here.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        mount_ = FreshDir("full");
        if (geteuid() != 0 || mount("kqfull", mount_.c_str(), "tmpfs", 0, "size=128k") != 0) {
            if (kqtest::InCi()) FAIL() << "no small file system could be mounted (needs root)";
            GTEST_SKIP() << "needs root to mount a small file system";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount(mount_.c_str());
    }
    std::string mount_;
    bool mounted_ = false;
};

TEST_F(FullDisk, AnExtractionSaysWhichFileAndWhy) {
    const std::string dir = FreshDir("fullsrc");
    const std::string zip = MakeDeflatedZip(dir, NoiseBytes(400000));
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        if (existing) WriteAll(Join(mount_, "a.txt"), UsersOwn);
        auto archive = OpenZip(zip);
        archive->SetBaseDirectory(mount_);
        archive->OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
        Failure failure;
        RecordFailures(*archive, failure);
        archive->ExtractItemAt(0, "");
        EXPECT_EQ(failure.errorClass, ecInOutError);
        EXPECT_EQ(failure.code, ENOSPC);
        EXPECT_NE(LastExtractTargetFailure().find(SysErrorMessage(ENOSPC)), std::string::npos);
        if (existing)
            EXPECT_EQ(ReadAll(Join(mount_, "a.txt")), UsersOwn);
        else
            EXPECT_EQ(FileKindOf(Join(mount_, "a.txt")), TFileKind::fkNone);
        EXPECT_EQ(CountTemporaries(mount_), 0);
    }
    RemoveFile(Join(mount_, "a.txt"));
    // The text that the failure came with names the file and the reason.
    try {
        TAbExtractTarget target(Join(mount_, "b.txt"));
        const std::string bytes = NoiseBytes(400000);
        target.Write([&](TStream& file) { file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size())); });
        ADD_FAILURE() << "a full disk took the file";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, ENOSPC);
        EXPECT_NE(e.Message().find(Join(mount_, "b.txt")), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(SysErrorMessage(ENOSPC)), std::string::npos) << e.Message();
    }
    EXPECT_EQ(FileKindOf(Join(mount_, "b.txt")), TFileKind::fkNone);
}

// fill.tar's twelve files of 40 KiB and a larger one among them, on a disk
// that takes three: each of the others is named with the system's reason,
// in the order of the archive, and leaves nothing; the user's file that
// stands at one of them stays as it was.
TEST_F(FullDisk, ARunOfFilesThatDoNotFitIsNamedInOrderAndLeavesNothing) {
    KQ_FIXTURE_IN(tar, "tarx", "fill.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-fill/fill");
    const std::string dir = Join(mount_, "fill");
    CreateDir(dir);
    const std::string users = Join(dir, "f10.bin");
    WriteAll(users, UsersOwn);
    TAbTarArchive archive(tar, fmOpenRead | fmShareDenyNone);
    archive.Load();
    archive.SetBaseDirectory(mount_);
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    archive.OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
    std::vector<std::string> failed;
    archive.OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
        const std::string words = LastExtractTargetFailure();
        EXPECT_NE(words.find(SysErrorMessage(ENOSPC)), std::string::npos) << item->StoredName() << ": " << words;
        EXPECT_NE(words.find(Join(mount_, item->StoredName())), std::string::npos) << words;
        failed.push_back(item->StoredName());
    };
    for (int i = 0; i < archive.Count(); ++i) archive.ExtractItemAt(i, "");
    archive.FinishExtractions();
    std::vector<std::string> expected;
    for (int i = 3; i < 12; ++i) {
        expected.push_back("fill/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin");
        if (i == 9) expected.push_back("fill/f09b.bin");
    }
    EXPECT_EQ(expected, failed);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f0" + std::to_string(i) + ".bin";
        EXPECT_EQ(ReadAll(Join(gnu, name)), ReadAll(Join(dir, name))) << name;
        EXPECT_EQ(FileAge(Join(gnu, name)), FileAge(Join(dir, name))) << name;
    }
    EXPECT_EQ(ReadAll(users), UsersOwn);
    EXPECT_EQ((std::vector<std::string>{"f00.bin", "f01.bin", "f02.bin", "f10.bin"}), NamesIn(dir));
}

TEST_F(FullDisk, ASaveSaysWhichArchiveAndWhy) {
    const std::string zip = Join(mount_, "x.zip");
    {
        auto archive = OpenZip(zip);
        archive->Save();
    }
    const std::string before = ReadAll(zip);
    const std::string dir = FreshDir("fullsave");
    WriteAll(Join(dir, "big.bin"), NoiseBytes(400000));
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    archive->CompressionMethodToUse = smStored;
    archive->AddFilesMatching("big.bin", "", "", faAnyFile);
    try {
        archive->Save();
        ADD_FAILURE() << "a full disk took the archive";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(zip), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(SysErrorMessage(ENOSPC)), std::string::npos) << e.Message();
    }
    archive.reset();
    EXPECT_EQ(ReadAll(zip), before);
    EXPECT_EQ(CountTemporaries(mount_), 0);
}

// A rename in a tar or gzip file that fills the disk, whose new file is
// written beside it: refused naming the archive and why, the file as it
// was, nothing of ours left.
TEST_F(FullDisk, ATarOrGzipSaveSaysWhichArchiveAndWhy) {
    const std::string dir = FreshDir("fulltar");
    WriteAll(Join(dir, "noise.bin"), NoiseBytes(80000));
    const struct {
        const char* file;
        const char* command;
        const char* listed;  // a gzip member without a name is named after its file
    } cases[] = {{"x.tar", "tar --format=gnu -cf", "noise.bin"}, {"x.gz", "gzip -n -c noise.bin >", "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Join(mount_, c.file);
        const std::string tail = std::string(c.file) == "x.tar" ? " noise.bin" : "";
        if (Shell("cd " + Quote(dir) + " && " + c.command + " " + Quote(path) + tail) != 0)
            KQ_MISSING_PEER(std::string("GNU tar or gzip could not write ") + c.file);
        const std::string before = ReadAll(path);
        {
            TAbZipKit kit;
            kit.SetFileName(path);
            TAbArchive& archive = *kit.CurrentArchive();
            ASSERT_EQ(archive.Count(), 1);
            archive.MoveItem(archive.ItemTable->ItemAt(0), "renamed.bin");
            try {
                archive.Save();
                ADD_FAILURE() << "a full disk took the archive";
            } catch (const Exception& e) {
                EXPECT_NE(e.Message().find("the new archive for " + path), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find(SysErrorMessage(ENOSPC)), std::string::npos) << e.Message();
            }
            EXPECT_EQ(archive.ItemTable->ItemAt(0)->StoredName(), c.listed);
        }
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(CountTemporaries(mount_), 0);
        RemoveFile(path);
    }
}

// Over a file in a read-only folder on a full disk: refused before a byte
// is written, the file whole, nothing of ours anywhere; and the same when
// the process is killed at that moment.
TEST_F(FullDisk, AnEntryOverAFileInAReadOnlyFolderLeavesItWhole) {
    const std::string zip = MakeDeflatedZip(FreshDir("fullro"), NoiseBytes(400000));
    const std::string target = Join(mount_, "a.txt");
    const std::string temp = FreshDir("fullrotemp");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "refused");
        WriteAll(target, UsersOwn);
        chmod(target.c_str(), 0666);
        const bool answered = InReadOnlyFolder(mount_, temp, [&] {
            auto archive = OpenZip(zip);
            archive->SetBaseDirectory(mount_);
            archive->OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
            Failure failure;
            archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass cls,
                                                int32_t code) {
                if (killed) childtest::KillThisProcess();
                failure = {cls, code, true};
            };
            archive->OnArchiveItemProgress = [&](TAbArchive*, TAbArchiveItem*, uint8_t, bool&) {
                if (killed) childtest::KillThisProcess();
            };
            archive->ExtractItemAt(0, "");
            return failure.reported && NamesTheReadOnlyFolder(LastExtractTargetFailure(), mount_, target);
        });
        EXPECT_EQ(answered, !killed);
        EXPECT_EQ(ReadAll(target), UsersOwn);
        EXPECT_EQ(NamesIn(mount_), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(NamesIn(temp).empty());
    }
}

// A swap file that fills the disk names its folder and the system's reason.
TEST_F(FullDisk, AFullSwapFileNamesItsFolderAndWhy) {
    TAbVirtualMemoryStream stream;
    stream.SwapFileDirectory = mount_;
    const std::string bytes = NoiseBytes(400000);
    try {
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.SetPosition(0);
        std::string back(bytes.size(), '\0');
        stream.ReadBuffer(&back[0], static_cast<int32_t>(back.size()));
        ADD_FAILURE() << "a full disk took the swap file";
    } catch (const EAbVMSWriteFail& e) {
        EXPECT_NE(e.Message().find("\"" + mount_ + "\""), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(SysErrorMessage(ENOSPC)), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(NamesIn(mount_).empty());
}

// A gzipped tar whose tar does not fit the temporary folder: the open fails
// naming that folder and the system's reason, and the file stays.
TEST_F(FullDisk, AGzippedTarThatDoesNotFitTheTemporaryFolderNamesItAndWhy) {
    KQ_FIXTURE_IN(tgz, "gzip", "both.tgz");
    const std::string copy = Join(FreshDir("fulltgz"), "x.tgz");
    WriteAll(copy, ReadAll(tgz));
    // Most of the small disk taken: the tar of about 125 KB cannot fit.
    WriteAll(Join(mount_, "filler"), std::string(100 * 1024, 'f'));
    TAbGzipArchive archive(copy, fmOpenReadWrite | fmShareDenyNone);
    archive.TempDirectory = mount_;
    archive.IsGzippedTar = true;
    archive.SetTarAutoHandle(true);
    try {
        archive.Load();
        ADD_FAILURE() << "a full disk took the tar";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("\"" + mount_ + "\""), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(SysErrorMessage(ENOSPC)), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadAll(copy), ReadAll(tgz));
    EXPECT_EQ(NamesIn(mount_), std::vector<std::string>{"filler"});
}

// Bytes the file system at folder still takes.
int64_t FreeBytes(const std::string& folder) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// Fills the file system at folder up to keep bytes.
void FillUpTo(const std::string& folder, int64_t keep) {
    const int64_t free = FreeBytes(folder);
    if (free > keep) WriteAll(Join(folder, "filler"), std::string(static_cast<size_t>(free - keep), 'f'));
}

// Every kind of archive on a disk that takes no new copy of it, its save's
// paged streams there too: the save is refused with the system's reason,
// the file stays, and the list is what the file holds, no change pending.
TEST_F(FullDisk, ARefusedSaveLeavesTheListAsTheFileHoldsIt) {
    KQ_FIXTURE_IN(tar, "tar", "gnu.tar");
    KQ_FIXTURE_IN(gz, "gzip", "named.gz");
    KQ_FIXTURE_IN(tgz, "gzip", "both.tgz");
    umount(mount_.c_str());
    ASSERT_EQ(mount("kqfull", mount_.c_str(), "tmpfs", 0, "size=2m"), 0);
    const std::string loadTemp = FreshDir("fullload");
    struct Case {
        const char* name;
        std::string fixture;
    } cases[] = {{"x.zip", std::string()}, {"x.tar", tar}, {"x.gz", gz}, {"x.tgz", tgz}};
    for (const Case& c : cases) {
        for (const bool rename : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (rename ? ", rename" : ", delete"));
            for (const std::string& name : NamesIn(mount_)) RemoveFile(Join(mount_, name));
            const std::string path = Join(mount_, c.name);
            if (c.fixture.empty()) {
                WriteAll(Join(mount_, "b.bin"), NoiseBytes(60000));
                MakeDeflatedZip(mount_, NoiseBytes(60000));
                auto zip = OpenZip(path);
                zip->SetBaseDirectory(mount_);
                zip->AddFilesMatching("b.bin", "", "", faAnyFile);
                zip->Save();
                RemoveFile(Join(mount_, "b.bin"));
            } else {
                WriteAll(path, ReadAll(c.fixture));
            }
            const std::string before = ReadAll(path);
            auto archive = OpenOfItsKind(path, loadTemp);
            const std::vector<std::string> names = ListedNames(*archive);
            archive->TempDirectory = mount_;
            FillUpTo(mount_, 4096);
            const std::string refused = RefusedChange(*archive, rename);
            if (rename || std::string(c.name) != "x.gz") {
                EXPECT_NE(refused.find(SysErrorMessage(ENOSPC)), std::string::npos) << refused;
            }
            ExpectNothingPending(*archive, names);
            archive.reset();
            EXPECT_TRUE(ReadAll(path) == before) << "the archive changed";
            EXPECT_EQ(CountTemporaries(mount_), 0);
        }
    }
}

// A gzipped tar whose save is in place is saved, though the temporary
// folder that holds its tar has no room for another: the new tar becomes
// the list's as it is, and nothing is written after the file holds it.
// The list, the file and a fresh load agree.
TEST_F(FullDisk, AGzippedTarSavedInPlaceIsSavedThoughTheTemporaryFolderIsFull) {
    KQ_FIXTURE_IN(tgz, "gzip", "both.tgz");
    const std::string copy = Join(FreshDir("inplace"), "x.tgz");
    WriteAll(copy, ReadAll(tgz));
    // The tar of about 125 KB goes to the small disk; a rename to a long
    // name makes it larger than what is left there.
    umount(mount_.c_str());
    ASSERT_EQ(mount("kqfull", mount_.c_str(), "tmpfs", 0, "size=1m"), 0);
    auto archive = OpenOfItsKind(copy, mount_);
    FillUpTo(mount_, 8192);
    archive->TempDirectory = FreshDir("inplaceswap");
    const std::string longName = "renamed/" + std::string(40000, 'n') + ".txt";
    const int index = archive->ItemTable->Find("text.txt");
    ASSERT_GE(index, 0);
    const std::string data = DataOfEntry(*archive, index);
    archive->MoveItem(archive->ItemTable->ItemAt(index), longName);
    archive->Save();
    EXPECT_FALSE(archive->Modified);
    const std::vector<std::string> names = ListedNames(*archive);
    EXPECT_EQ(std::count(names.begin(), names.end(), longName), 1);
    EXPECT_EQ(archive->ItemTable->Find("text.txt"), -1);
    EXPECT_TRUE(DataOfEntry(*archive, archive->ItemTable->Find(longName)) == data);
    auto fresh = OpenOfItsKind(copy, FreshDir("inplacefresh"));
    EXPECT_EQ(ListedNames(*fresh), names);
    EXPECT_TRUE(DataOfEntry(*fresh, fresh->ItemTable->Find(longName)) == data);
    EXPECT_EQ(NamesIn(mount_), std::vector<std::string>{"filler"});
}

#endif  // !_WIN32

// --- the archive file ------------------------------------------------------

// Another program changes the archive file while it is open here: the save
// is refused with a text that says so, and that program's file stays.
TEST(ArchiveChangedMeanwhile, TheSaveIsRefusedAndNothingIsLost) {
    struct Case {
        const char* what;
        bool replaced;  // a new file under the name, else written in place
    } cases[] = {{"replaced", true}, {"written in place", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = FreshDir("changed");
        const std::string zip = MakeDeflatedZip(dir, TextBytes(3000));
        WriteAll(Join(dir, "b.txt"), "second entry");
        auto archive = OpenShared(zip);
        archive->SetBaseDirectory(dir);
        // The other program's version of the archive: one more entry.
        const std::string theirs = Join(FreshDir("theirs"), "x.zip");
        WriteAll(theirs, ReadAll(zip));
        {
            auto other = OpenZip(theirs);
            other->SetBaseDirectory(dir);
            other->AddFilesMatching("b.txt", "", "", faAnyFile);
            other->Save();
        }
        const std::string theirBytes = ReadAll(theirs);
        if (c.replaced) {
            // As a save of ours in another process does it (Windows renames
            // no file over one that is open).
            ASSERT_TRUE(abplatform::ReplaceKeepingIdentity(theirs, zip));
        } else {
            TFileStream inPlace(zip, fmOpenWrite | fmShareDenyNone);
            inPlace.WriteBuffer(theirBytes.data(), static_cast<int32_t>(theirBytes.size()));
        }
        archive->AddFilesMatching("b.txt", "", "", faAnyFile);
        try {
            archive->Save();
            ADD_FAILURE() << "a changed archive was saved over";
        } catch (const EAbException& e) {
            EXPECT_NE(e.Message().find("changed by another program"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(zip), std::string::npos) << e.Message();
        }
        archive.reset();
        EXPECT_EQ(ReadAll(zip), theirBytes);
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
}

// --- a killed extraction ----------------------------------------------------------

TEST(KilledExtraction, TheNextExtractionThereRemovesWhatItLeft) {
    const std::string dir = FreshDir("killx");
    MakeDeflatedZip(dir, EntryData());
    WriteAll(Join(dir, "a.txt"), UsersOwn);
    ASSERT_TRUE(childtest::RunChild("extract", dir).killed);
    EXPECT_EQ(ReadAll(Join(dir, "a.txt")), UsersOwn);
    EXPECT_EQ(CountTemporaries(dir), 1);
    // An extraction of a new file there is enough.
    auto archive = OpenZip(Join(dir, "x.zip"));
    archive->SetBaseDirectory(dir);
    archive->ExtractItemAt(0, "fresh.txt");
    archive.reset();
    EXPECT_EQ(ReadAll(Join(dir, "fresh.txt")), EntryData());
    EXPECT_EQ(ReadAll(Join(dir, "a.txt")), UsersOwn);
    EXPECT_EQ(CountTemporaries(dir), 0);
}


// A job's run of small files killed among them: every file before the kill
// is whole, with its time, none after it was begun, a file of the user's
// that an entry replaces is the user's or the entry's, whole, and no
// temporary file stays.
TEST(KilledExtraction, ARunOfSmallFilesLeavesEachFileWholeOrUnmade) {
    KQ_FIXTURE_IN(tar, "tarx", "small.tar");
    const std::string gnu = kqtest::BinaryPath("fixtures/tarx/gnu-small");
    const std::string dir = FreshDir("killrun");
    // Before the kill (replaced) and after it (kept).
    const std::vector<std::string> users{"small/a/f03.txt", "small/b/f10.txt", "small/c/f30.txt"};
    for (const std::string& name : users) {
        ForceDirectoryPath(ExtractFileDir(Join(dir, name)));
        WriteAll(Join(dir, name), UsersOwn);
    }
    ASSERT_TRUE(childtest::RunChild("extract-run", dir).killed);
    EXPECT_EQ(ReadAll(Join(gnu, users[0])), ReadAll(Join(dir, users[0])));
    EXPECT_EQ(ReadAll(Join(gnu, users[1])), ReadAll(Join(dir, users[1])));
    EXPECT_EQ(UsersOwn, ReadAll(Join(dir, users[2])));
    for (const char* folder : {"small/a", "small/b", "small/c"}) EXPECT_EQ(CountTemporaries(Join(dir, folder)), 0);
    int whole = 0, unmade = 0;
    for (const char* folder : {"small/a/", "small/b/", "small/c/"}) {
        for (int i = 0; i < 40; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "f%02d.txt", i);
            const std::string name = folder + std::string(number), ours = Join(dir, name);
            // The users' files, and the name a later entry takes again.
            if (std::find(users.begin(), users.end(), name) != users.end() || name == "small/a/f01.txt") continue;
            // The kill came as small/b/f16.txt was about to be made.
            if (name >= "small/b/f16.txt") {
                EXPECT_FALSE(FileExists(ours)) << name;
                unmade += !FileExists(ours);
                continue;
            }
            EXPECT_EQ(ReadAll(Join(gnu, name)), ReadAll(ours)) << name;
            EXPECT_EQ(timetest::UnixMTimeOf(Join(gnu, name)), timetest::UnixMTimeOf(ours)) << name;
            ++whole;
        }
    }
    EXPECT_EQ(whole, 53);
    EXPECT_EQ(unmade, 63);
}

KQ_CHILD_ROLE_CASE()

}  // namespace

namespace childtest {

int RunChildRole(const std::string& role, const std::string& dir) {
    if (role == "extract") {
        auto archive = OpenZip(Join(dir, "x.zip"));
        archive->SetBaseDirectory(dir);
        archive->OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
        archive->OnArchiveItemProgress = [](TAbArchive*, TAbArchiveItem*, uint8_t percent, bool&) {
            if (percent >= 50) KillThisProcess();
        };
        archive->ExtractItemAt(0, "");
        return 1;
    }
    if (role == "extract-run") {
        // Killed as small/b/f16.txt is about to be made.
        TAbTarArchive archive(kqtest::BinaryPath("fixtures/tarx/small.tar"), fmOpenRead | fmShareDenyNone);
        archive.Load();
        archive.SetBaseDirectory(dir);
        archive.ExtractOptions = eoCreateDirs | eoRestorePath;
        archive.OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
        archive.OnConfirmProcessItem = [](TAbArchive*, TAbArchiveItem* item, TAbProcessType, bool&) {
            if (item->StoredName() == "small/b/f16.txt") KillThisProcess();
        };
        for (int i = 0; i < archive.Count(); ++i) archive.ExtractItemAt(i, "");
        return 1;
    }
    return childtest::UnknownChildRole;
}

}  // namespace childtest
