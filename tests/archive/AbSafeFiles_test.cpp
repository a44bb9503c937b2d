// No failure loses a file the user had: an entry extracted over an existing
// file replaces it only when complete and checked, a read-only archive is
// never saved over, and what a killed save leaves behind (its new archive
// beside the old one, the swap files of its paged streams) does not stay.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "SafeFilesSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtTgt.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "archive/AbOutsideOut.h"
#include "archive/AbTmpFile.h"
#include "archive/AbTmpName.h"
#include "archive/AbTmpSweep.h"
#include "archive/AbVMStrm.h"
#include "rtl/AbCrc32.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;
using namespace safetest;

namespace {

int CountSwapFiles(const std::string& folder) {
    int n = 0;
    for (const std::string& name : NamesIn(folder)) n += name.compare(0, 3, "VMS") == 0 ? 1 : 0;
    return n;
}

// Lets the scratch folder go again: Windows deletes no read-only file.
void ClearReadOnly(const std::string& path) { FileSetAttr(path, faArchive); }

// One stored (or deflated, encrypted) entry a.txt in dir/x.zip.
std::string MakeZip(const std::string& dir, const std::string& data, TAbZipSupportedMethod method,
                    const std::string& password = std::string()) {
    const std::string source = FreshDir("src");
    WriteAll(Join(source, "a.txt"), data);
    const std::string zip = Join(dir, "x.zip");
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(source);
    archive->CompressionMethodToUse = method;
    archive->Password = password;
    archive->AddFilesMatching("a.txt", "", "", faAnyFile);
    archive->Save();
    return zip;
}

// Flips a byte of the stored data of the only entry (30-byte local header
// and the 5-byte name "a.txt" come first).
void DamageStoredData(const std::string& zip) {
    std::string bytes = ReadAll(zip);
    bytes[30 + 5 + 10] ^= 0x5A;
    WriteAll(zip, bytes);
}

// --- extraction over an existing file ---------------------------------------

struct OverwriteCase {
    const char* what;
    bool damaged;               // a data byte of the stored entry flipped
    const char* password;       // not null: the entry is encrypted with "right"
    const char* answers;        // what the need-password handler says
    bool readOnlyTarget;
    bool heldTarget;            // another handle holds the target, sharing nothing
    int32_t expectedCode;       // of the failure event, -1 for none
    bool expectReplaced;
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.what; }

// One wrong password in 256 passes the check byte, and the entry then fails
// its CRC-32 or its inflate instead.
constexpr int32_t AnyFailure = -2;

class ZipOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(ZipOverwrite, TheOldFileGoesOnlyForACompleteCheckedEntry) {
    const OverwriteCase& c = GetParam();
    const std::string dir = FreshDir("ow");
    const std::string data = TextBytes(5000);
    const std::string zip = MakeZip(dir, data, c.password ? smDeflated : smStored, c.password ? "right" : "");
    if (c.damaged) DamageStoredData(zip);
    const std::string target = Join(dir, "a.txt");
    WriteAll(target, UsersOwn);
    if (c.readOnlyTarget) FileSetAttr(target, faReadOnly);
    std::unique_ptr<TFileStream> holder;
    if (c.heldTarget) holder = std::make_unique<TFileStream>(target, fmOpenRead | fmShareExclusive);

    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    Failure failure;
    RecordFailures(*archive, failure);
    archive->OnNeedPassword = [&c](TAbArchive*, std::string& answer) { answer = c.answers; };
    archive->ExtractItemAt(0, "");
    holder.reset();
    archive.reset();

    const int32_t attr = FileGetAttr(target);
    ClearReadOnly(target);
    if (c.expectedCode == AnyFailure)
        EXPECT_TRUE(failure.reported);
    else
        EXPECT_EQ(failure.reported ? failure.code : -1, c.expectedCode) << failure.errorClass;
    EXPECT_EQ(ReadAll(target), c.expectReplaced ? data : UsersOwn);
    EXPECT_EQ((attr & faReadOnly) != 0, c.readOnlyTarget);
    EXPECT_EQ(CountTemporaries(dir), 0);
}

#if defined(_WIN32)
constexpr bool HeldFileIsReplaced = false;  // the holder shares neither writing nor deleting
#else
constexpr bool HeldFileIsReplaced = true;   // a rename leaves the holder its old file
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipOverwrite,
    ::testing::Values(OverwriteCase{"sound", false, nullptr, "", false, false, -1, true},
                      OverwriteCase{"crc", true, nullptr, "", false, false, AbCode::FailedCrcCheck, false},
                      OverwriteCase{"wrongPassword", false, "", "wrong", false, false, AnyFailure, false},
                      OverwriteCase{"passwordAsked", false, "", "right", false, false, -1, true},
                      OverwriteCase{"readOnly", false, nullptr, "", true, false, 0, false},
                      OverwriteCase{"held", false, nullptr, "", false, true, HeldFileIsReplaced ? -1 : 0,
                                    HeldFileIsReplaced}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.what); });

TEST(ZipOverwrite, ANewFileWithABadCrcStaysAndAnAbortedOneGoes) {
    const std::string dir = FreshDir("new");
    const std::string zip = MakeZip(dir, TextBytes(5000), smStored);
    DamageStoredData(zip);
    auto archive = OpenZip(zip);
    archive->SetBaseDirectory(dir);
    Failure failure;
    RecordFailures(*archive, failure);
    archive->ExtractItemAt(0, "");
    EXPECT_EQ(failure.code, AbCode::FailedCrcCheck);
    EXPECT_EQ(FileSizeOf(Join(dir, "a.txt")), 5000);  // as before: the data stays written

    // An abort over an existing file keeps it; the archive is unusable after.
    WriteAll(Join(dir, "a.txt"), UsersOwn);
    archive->OnArchiveItemProgress = [](TAbArchive*, TAbArchiveItem*, uint8_t, bool& abort) { abort = true; };
    archive->ExtractItemAt(0, "");
    EXPECT_EQ(failure.code, EAbUserAbort::FixedCode);
    EXPECT_EQ(archive->State, stUnusable);
    EXPECT_EQ(ReadAll(Join(dir, "a.txt")), UsersOwn);
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// --- tar -----------------------------------------------------------------------

std::string TarHeader(const std::string& name, size_t size) {
    std::string block(512, '\0');
    std::memcpy(&block[0], name.data(), name.size());
    std::memcpy(&block[100], "0000644", 8);
    std::snprintf(&block[124], 12, "%011o", static_cast<unsigned>(size));
    std::memcpy(&block[136], "14000000000", 12);
    block[156] = '0';
    std::memcpy(&block[257], "ustar  ", 8);
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (const char ch : block) sum += static_cast<unsigned char>(ch);
    std::snprintf(&block[148], 8, "%06o", sum);
    return block;
}

// A tar of a.txt and b.txt; with cut, a.txt's data stops short.
std::string MakeTar(const std::string& dir, const std::string& data, bool cut) {
    const std::string padded = data + std::string((512 - data.size() % 512) % 512, '\0');
    std::string bytes = TarHeader("a.txt", data.size()) + padded;
    if (cut)
        bytes.resize(512 + 512);
    else
        bytes += TarHeader("b.txt", 3) + "two" + std::string(509, '\0') + std::string(1024, '\0');
    const std::string path = Join(dir, "x.tar");
    WriteAll(path, bytes);
    return path;
}

std::unique_ptr<TAbTarArchive> OpenTarForReading(const std::string& path) {
    auto archive = std::make_unique<TAbTarArchive>(path, fmOpenRead | fmShareDenyNone);
    archive->Load();
    return archive;
}

TEST(TarOverwrite, TheOldFileGoesOnlyForACompleteEntry) {
    struct Case {
        const char* what;
        bool cut;
        bool existing;
        bool readOnly;
        bool expectWritten;
    } cases[] = {
        {"sound", false, true, false, true},
        {"cut data", true, true, false, false},
        {"read-only target", false, true, true, false},
        {"cut data, no old file", true, false, false, false},
    };
    const std::string data = TextBytes(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = FreshDir("tow");
        const std::string target = Join(dir, "a.txt");
        if (c.existing) WriteAll(target, UsersOwn);
        if (c.readOnly) FileSetAttr(target, faReadOnly);
        {
            auto archive = OpenTarForReading(MakeTar(dir, data, c.cut));
            archive->SetBaseDirectory(dir);
            Failure failure;
            RecordFailures(*archive, failure);
            archive->ExtractItemAt(0, "");
            EXPECT_EQ(failure.reported, !c.expectWritten);
        }
        ClearReadOnly(target);
        if (c.expectWritten)
            EXPECT_EQ(ReadAll(target), data);
        else if (c.existing)
            EXPECT_EQ(ReadAll(target), UsersOwn);
        else
            EXPECT_FALSE(FileExists(target));
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
}

// A gzip file of a.txt in one stored deflate block; with a wrong CRC-32
// when damaged.
std::string MakeGzip(const std::string& dir, const std::string& data, bool damaged) {
    const auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
        return out;
    };
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, data.data(), data.size());
    const std::string bytes = std::string("\x1f\x8b\x08\x08", 4) + le(0, 4) + std::string("\x00\x03", 2) +
                              std::string("a.txt", 6) + '\x01' + le(size, 2) + le(~size & 0xFFFF, 2) + data +
                              le(damaged ? crc ^ 1 : crc, 4) + le(size, 4);
    const std::string path = Join(dir, "a.txt.gz");
    WriteAll(path, bytes);
    return path;
}

TEST(GzipOverwrite, ABadCrcKeepsTheOldFile) {
    const std::string data = TextBytes(3000);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        const std::string dir = FreshDir("gow");
        const std::string target = Join(dir, "a.txt");
        WriteAll(target, UsersOwn);
        {
            TAbGzipArchive archive(MakeGzip(dir, data, damaged), fmOpenRead | fmShareDenyNone);
            archive.Load();
            archive.SetBaseDirectory(dir);
            Failure failure;
            RecordFailures(archive, failure);
            archive.ExtractItemAt(0, "a.txt");
            EXPECT_EQ(failure.reported, damaged);
        }
        EXPECT_EQ(ReadAll(target), damaged ? UsersOwn : data);
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
}

// --- read-only archives ---------------------------------------------------------

TEST(ReadOnlyArchive, ASaveFailsBeforeAnythingIsWrittenAndNamesTheFile) {
    const std::string dir = FreshDir("ro");
    const std::string zip = MakeZip(dir, TextBytes(2000), smDeflated);
    const std::string tar = MakeTar(dir, TextBytes(2000), false);
    WriteAll(Join(dir, "b.txt"), "new entry");
    const std::vector<std::string> namesBefore = NamesIn(dir);
    for (const std::string& path : {zip, tar}) {
        SCOPED_TRACE(path);
        const std::string before = ReadAll(path);
        std::unique_ptr<TAbArchive> archive;
        const auto change = [&] {
            if (path == zip)
                archive->AddFilesMatching("b.txt", "", "", faAnyFile);
            else
                archive->DeleteItemAt(0);
        };
        const auto expectRefused = [&](const std::function<void()>& step) {
            try {
                step();
                ADD_FAILURE() << "a read-only archive took a change";
            } catch (const EFCreateError& e) {
                EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find("read-only"), std::string::npos) << e.Message();
            }
        };
        archive = path == zip ? std::unique_ptr<TAbArchive>(OpenZip(zip)) : OpenTarForReading(tar);
        archive->SetBaseDirectory(dir);
        // A change made before the user marked the file read-only is not
        // saved; one asked for afterwards is refused at once.
        change();
        FileSetAttr(path, faReadOnly);
        expectRefused([&] { archive->Save(); });
        archive = path == zip ? std::unique_ptr<TAbArchive>(OpenZip(zip)) : OpenTarForReading(tar);
        archive->SetBaseDirectory(dir);
        expectRefused(change);
        EXPECT_FALSE(archive->Modified);
        archive.reset();
        EXPECT_NE(FileGetAttr(path) & faReadOnly, 0);
        ClearReadOnly(path);
        EXPECT_EQ(ReadAll(path), before);
    }
    EXPECT_EQ(NamesIn(dir), namesBefore);  // no temporary file, no "x.zip.old0"
}

// --- killed saves ------------------------------------------------------------------

// What the killed process does: a save that it ends between writing the
// new archive and putting it in place, or a paged stream that has swapped.
// False for a role that is none of these.
bool RunKilledRole(const std::string& role, const std::string& dir) {
    const auto killAtTheEnd = [](TAbArchive*, uint8_t percent, bool&) {
        if (percent == 100) childtest::KillThisProcess();
    };
    if (role == "zip") {
        auto archive = OpenZip(Join(dir, "x.zip"));
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("b.txt", "", "", faAnyFile);
        archive->OnArchiveSaveProgress = killAtTheEnd;
        archive->Save();
    } else if (role == "tar") {
        auto archive = OpenTarForReading(Join(dir, "x.tar"));
        archive->DeleteItemAt(0);
        archive->OnArchiveSaveProgress = killAtTheEnd;
        archive->Save();
    } else if (role == "swap") {
        TAbVirtualMemoryStream stream;
        stream.SwapFileDirectory = dir;
        const std::string bytes = NoiseBytes(300000);
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        if (!stream.SwapPath().empty()) childtest::KillThisProcess();
    } else {
        return false;
    }
    return true;
}

// True when the role's process was killed (and did not end otherwise).
bool RunKilled(const std::string& role, const std::string& dir) { return childtest::RunChild(role, dir).killed; }

TEST(KilledSave, TheNextSaveRemovesWhatItLeftAndNothingElse) {
    for (const std::string role : {"zip", "tar"}) {
        SCOPED_TRACE(role);
        const std::string dir = FreshDir("kill");
        const std::string path = role == "zip" ? MakeZip(dir, TextBytes(40000), smStored)
                                               : MakeTar(dir, TextBytes(40000), false);
        WriteAll(Join(dir, "b.txt"), TextBytes(30000));
        const std::string before = ReadAll(path);
        ASSERT_TRUE(RunKilled(role, dir));
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_EQ(CountTemporaries(dir), 1);

        // Files of ours that a live process writes, and a file of the user's
        // that only looks like one, stay.
        const std::string users = Join(dir, "~kq notes.txt");
        WriteAll(users, UsersOwn);
        TAbTemporaryFile heldOne(dir), heldTwo(dir);
        {
            std::unique_ptr<TAbArchive> archive;
            if (role == "zip") {
                archive = OpenZip(path);
                archive->SetBaseDirectory(dir);
                archive->AddFilesMatching("b.txt", "", "", faAnyFile);
            } else {
                archive = OpenTarForReading(path);
                archive->DeleteItemAt(1);
            }
            archive->Save();
            EXPECT_EQ(archive->Count(), role == "zip" ? 2 : 1);
        }
        EXPECT_EQ(CountTemporaries(dir), 2);  // the two held ones
        EXPECT_TRUE(FileExists(heldOne.Path()));
        EXPECT_TRUE(FileExists(heldTwo.Path()));
        EXPECT_EQ(ReadAll(users), UsersOwn);
        if (role == "zip") {
            auto archive = OpenZip(path);
            EXPECT_EQ(ExtractToString(*archive, archive->ItemTable->Find("b.txt")), TextBytes(30000));
            archive.reset();
            ExpectPeersAccept(path);
        }
    }
}

TEST(KilledSave, ItsSwapFilesGoWithTheProcess) {
    const std::string dir = FreshDir("swap");
    ASSERT_TRUE(RunKilled("swap", dir));
    EXPECT_EQ(CountSwapFiles(dir), 0);
}

// A paged stream's swap file where no unnamed file can be made.
int SwapByName(const std::string& dir) {
    SetCreateNewTestHook({true, 0});
    TAbVirtualMemoryStream stream;
    stream.SwapFileDirectory = dir;
    const std::string bytes = NoiseBytes(300000);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return stream.SwapPath().empty() ? 2 : 0;
}

#if !defined(_WIN32)

bool HaveStrace() {
    if (Shell("command -v strace") == 0) return true;
    if (kqtest::InCi()) ADD_FAILURE() << "strace is missing";
    return false;
}

// This program run for role in dir under strace with the given options;
// the output ends with "ended <exit code>".
std::string RunUnderStrace(const std::string& role, const std::string& dir, const std::string& options) {
    const std::string command = "KQ_CHILD_ROLE=" + role + " KQ_CHILD_DIR=" + Quote(dir) +
                                " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null " + options + " " +
                                Quote(ProgramPath()) + " --gtest_filter=ChildRole.Runs; echo \"ended $?\"";
    std::string output;
    Shell(command, &output);
    return output;
}

bool IsTraced(pid_t pid) {
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("TracerPid:");
    return at != std::string::npos && std::atoi(status.c_str() + at + 10) != 0;
}

// role run in a child of this process with strace attached before it
// begins, so that what strace injects meets the role and not the start of
// a program; the child's exit code, or -1.
int RunTracedChild(const std::string& role, const std::string& dir, const std::string& options) {
    const std::string go = Join(dir, "go");
    const pid_t pid = fork();
    if (pid == 0) {
        while (!FileExists(go)) usleep(1000);
        _exit(childtest::RunChildRole(role, dir));
    }
    Shell("strace -f -qq -o /dev/null " + options + " -p " + std::to_string(pid) + " </dev/null >/dev/null 2>&1 &");
    for (int waited = 0; waited < 10000 && !IsTraced(pid); ++waited) usleep(1000);
    EXPECT_TRUE(IsTraced(pid));
    WriteAll(go, "");
    int status = 0;
    waitpid(pid, &status, 0);
    RemoveFile(go);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Killed between making its swap file by name and removing the name, a
// process leaves a file of ours, no "VMS" file, and the next swap file made
// there takes it.
TEST(KilledSave, ASwapFileMadeByNameGoesWithTheNextThere) {
    if (!HaveStrace()) KQ_MISSING_PEER("strace is missing");
    const std::string dir = FreshDir("swapname");
    const std::string output =
        RunUnderStrace("swap-by-name", dir, "-e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=KILL:when=1");
    ASSERT_NE(output.find("ended 137"), std::string::npos) << output;
    EXPECT_EQ(CountSwapFiles(dir), 0);
    EXPECT_EQ(CountTemporaries(dir), 1);
    EXPECT_EQ(childtest::RunChild("swap-by-name", dir).code, 0);
    EXPECT_EQ(CountSwapFiles(dir), 0);
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// The system refuses the data when it is flushed or when the file is
// closed (a quota, a network file system): strace fails every fsync, or
// every close, with EIO.  The save fails naming the archive and the reason
// before the archive is replaced; the extraction before the old file is.
TEST(RefusedFlush, NothingIsReplacedAndTheFailureSaysWhy) {
    if (!HaveStrace()) KQ_MISSING_PEER("strace is missing");
    for (const std::string call : {"fsync", "close"}) {
        for (const std::string role : {"refused-save", "refused-extract"}) {
            SCOPED_TRACE(call + " " + role);
            const std::string dir = FreshDir("refused");
            const std::string zip = MakeZip(dir, TextBytes(40000), smStored);
            WriteAll(Join(dir, "b.txt"), TextBytes(30000));
            WriteAll(Join(dir, "a.txt"), UsersOwn);
            const std::string before = ReadAll(zip);
            EXPECT_EQ(RunTracedChild(role, dir, "-e trace=" + call + " -e inject=" + call + ":error=EIO"), 3);
            EXPECT_EQ(ReadAll(zip), before);
            EXPECT_EQ(ReadAll(Join(dir, "a.txt")), UsersOwn);
            EXPECT_EQ(CountTemporaries(dir), 0);
        }
    }
}

// The system refuses the extracted file's time (strace fails every
// utimensat with EPERM): the failure names the file and the reason, as a
// refused write does; a new file goes, and a file of the user's that the
// entry was to replace stays as it was.
TEST(RefusedTime, IsNamedAmongTheFailuresAndTheFileGoesAsOnARefusedWrite) {
    if (!HaveStrace()) KQ_MISSING_PEER("strace is missing");
    for (const std::string role : {"refused-time", "refused-time-new"}) {
        SCOPED_TRACE(role);
        const std::string dir = FreshDir("refusedtime");
        MakeZip(dir, TextBytes(40000), smStored);
        WriteAll(Join(dir, "a.txt"), UsersOwn);
        EXPECT_EQ(RunTracedChild(role, dir, "-e trace=utimensat -e inject=utimensat:error=EPERM"), 3);
        EXPECT_EQ(ReadAll(Join(dir, "a.txt")), UsersOwn);
        EXPECT_FALSE(FileExists(Join(dir, "fresh.txt")));
        EXPECT_EQ(CountTemporaries(dir), 0);
    }
    // Without the refusal the same extraction succeeds.
    const std::string dir = FreshDir("refusedtime");
    MakeZip(dir, TextBytes(40000), smStored);
    EXPECT_EQ(RunTracedChild("refused-time-new", dir, "-e trace=utimensat"), 0);
    EXPECT_EQ(ReadAll(Join(dir, "fresh.txt")), TextBytes(40000));
}

// After the rename that puts the new archive in place, the folder's own
// entries go to the disk too: an fsync of the folder follows the rename.
TEST(SaveOnDisk, TheFolderIsFlushedAfterTheRename) {
    if (!HaveStrace()) KQ_MISSING_PEER("strace is missing");
    const std::string dir = FreshDir("flushdir");
    const std::string zip = MakeZip(dir, TextBytes(4000), smStored);
    WriteAll(Join(dir, "b.txt"), TextBytes(3000));
    const std::string log = Join(FreshDir("stracelog"), "calls");
    const std::string output =
        RunUnderStrace("save", dir, "-y -o " + Quote(log) + " -e trace=fsync,rename,renameat,renameat2");
    ASSERT_NE(output.find("ended 0"), std::string::npos) << output;
    const std::string calls = ReadAll(log);
    // The rename names the archive last: ..., "<dir>/x.zip") = 0.
    const size_t placed = calls.find(", \"" + zip + "\")");
    ASSERT_NE(placed, std::string::npos) << calls;
    EXPECT_NE(calls.find("<" + dir + ">) = 0", placed), std::string::npos) << calls;
}

// What an outside program wrote for a target of the user's goes to the disk
// before it takes the target's name, and the folder's entries after, as a
// saved archive does.
TEST(SaveOnDisk, AnOutsideProgramsFileIsFlushedAndItsFolderAfterTheRename) {
    if (!HaveStrace()) KQ_MISSING_PEER("strace is missing");
    const std::string dir = FreshDir("flushoutside");
    const std::string target = Join(dir, "x.rar.kq");
    WriteAll(target, UsersOwn);
    const std::string log = Join(FreshDir("stracelog"), "calls");
    const std::string output = RunUnderStrace(
        "outside-place", dir, "-y -o " + Quote(log) + " -e trace=fsync,fdatasync,rename,renameat,renameat2");
    ASSERT_NE(output.find("ended 0"), std::string::npos) << output;
    EXPECT_EQ(ReadAll(target), "the new pack");
    const std::string calls = ReadAll(log);
    const size_t placed = calls.find(", \"" + target + "\")");
    ASSERT_NE(placed, std::string::npos) << calls;
    const size_t written = calls.find(".kqout.kq>) = 0");
    ASSERT_NE(written, std::string::npos) << calls;
    EXPECT_LT(written, placed) << calls;
    EXPECT_NE(calls.find("<" + dir + ">) = 0", placed), std::string::npos) << calls;
}

#endif  // !_WIN32

// The child's part of RefusedFlush and RefusedTime: 3 when the job failed
// with the system's reason and the name of the file (or, for a save, of the
// archive), 4 when it failed otherwise, 0 when it succeeded.
int RunRefusedRole(const std::string& role, const std::string& dir) {
    const bool refusedTime = role.compare(0, 12, "refused-time") == 0;
    const std::string reason = SysErrorMessage(refusedTime ? EPERM : EIO);
    // Over the user's a.txt, or as a new file.
    const std::string target = role == "refused-time-new" ? "fresh.txt" : "a.txt";
    auto archive = OpenZip(Join(dir, "x.zip"));
    archive->SetBaseDirectory(dir);
    if (role == "refused-save") {
        archive->AddFilesMatching("b.txt", "", "", faAnyFile);
        try {
            archive->Save();
        } catch (const Exception& e) {
            std::fprintf(stderr, "refused: %s\n", e.Message().c_str());
            const bool says = e.Message().find(reason) != std::string::npos &&
                              e.Message().find(Join(dir, "x.zip")) != std::string::npos;
            return says ? 3 : 4;
        }
        return 0;
    }
    archive->OnConfirmOverwrite = [](std::string&, bool& confirm) { confirm = true; };
    Failure failure;
    RecordFailures(*archive, failure);
    archive->ExtractItemAt(0, target == "a.txt" ? "" : target);
    if (!failure.reported) return 0;
    const std::string& text = LastExtractTargetFailure();
    std::fprintf(stderr, "refused: %s\n", text.c_str());
    const bool says = text.find(reason) != std::string::npos && text.find(Join(dir, target)) != std::string::npos &&
                      (!refusedTime || text.find("time") != std::string::npos);
    return says ? 3 : 4;
}

KQ_CHILD_ROLE_CASE()

}  // namespace

int childtest::RunChildRole(const std::string& role, const std::string& dir) {
    if (role == "swap-by-name") return SwapByName(dir);
    if (role.compare(0, 8, "refused-") == 0) return RunRefusedRole(role, dir);
    if (role == "save") {
        auto archive = OpenZip(Join(dir, "x.zip"));
        archive->SetBaseDirectory(dir);
        archive->AddFilesMatching("b.txt", "", "", faAnyFile);
        archive->Save();
        return 0;
    }
    if (role == "outside-place") {
        TAbOutsideOutput output(Join(dir, "x.rar.kq"));
        // As an outside program writes it: without a flush of its own.
        { TFileStream(output.Path(), fmCreate).WriteBuffer("the new pack", 12); }
        output.PutInPlace();
        return 0;
    }
    return RunKilledRole(role, dir) ? 0 : childtest::UnknownChildRole;
}
