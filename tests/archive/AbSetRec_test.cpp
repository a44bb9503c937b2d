// A set's save killed while its volumes take their places: the next run in
// the folder takes the volumes that save placed, as it wrote them, and no
// other file under their names.
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "ReplaceSupport.h"
#include "SafeFilesSupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;
using namespace safetest;
using namespace replacetest;

namespace {

#if !defined(_WIN32)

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
    if (role == "spanned") {
        auto archive = OpenZip(Join(dir, "x.zip"));
        archive->SetBaseDirectory(dir);
        archive->SetSpanningThreshold(65536);
        archive->CompressionMethodToUse = smStored;
        archive->AddFilesMatching("big.bin", "", "", faAnyFile);
        archive->Save();
        return 0;
    }
    return UnknownChildRole;
}

}  // namespace childtest
