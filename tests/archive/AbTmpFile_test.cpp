// A temporary file of ours is held from its creation until it is in its
// place, also where it is made by name: no clean-up, here or in another
// process, takes it meanwhile.
#include <algorithm>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "SafeFilesSupport.h"
#include "archive/AbTmpFile.h"
#include "archive/AbTmpSweep.h"

using namespace kq;
using namespace ziptest;
using namespace safetest;

namespace {

TEST(TemporaryFile, IsHeldFromItsCreationUntilItIsInPlace) {
    const std::string dir = FreshDir("held");
    const std::string target = Join(dir, "users.txt");
    WriteAll(target, UsersOwn);
    {
        TAbTemporaryFile file(dir);
        file.File().WriteBuffer("new", 3);
        RemoveStaleTemporaries(dir);
        ASSERT_TRUE(FileExists(file.Path()));
        file.PutInPlace(target);
        EXPECT_FALSE(FileExists(file.Path()));
    }
    EXPECT_EQ(ReadAll(target), "new");
    {
        TAbTemporaryFile dropped(dir);
        dropped.File().WriteBuffer("gone", 4);
    }
    EXPECT_EQ(CountTemporaries(dir), 0);
}

bool IsMakingName(const std::string& name) {
    const std::string suffix = HeldFileMakingSuffix;
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where the file system makes no unnamed file, a temporary file is made
// under a name no clean-up takes while it is young and gets its own only
// once held: another process cleaning the folder all the while takes none,
// even with the lock a moment late.
TEST(TemporaryFileByName, ACleanUpMeanwhileTakesNone) {
    const std::string dir = FreshDir("byname");
    const childtest::Child cleaner = childtest::StartChild("cleaner", dir);
    SetCreateNewTestHook({true, 20});
    constexpr int Files = 25;
    for (int i = 0; i < Files; ++i) {
        try {
            TAbTemporaryFile file(dir);
            file.File().WriteBuffer(UsersOwn.data(), static_cast<int32_t>(UsersOwn.size()));
            file.File().Flush();
            file.PutInPlace(Join(dir, "placed" + std::to_string(i)));
        } catch (const Exception& e) {
            ADD_FAILURE() << "file " << i << ": " << e.Message();
        }
    }
    SetCreateNewTestHook({});
    WriteAll(Join(dir, "stop"), "");
    const childtest::ChildEnd end = childtest::WaitChild(cleaner);
#if !defined(_WIN32)
    EXPECT_EQ(end.code, 0) << "the clean-up never met a file being made";
#else
    EXPECT_EQ(end.code, 2);  // Windows holds a file from its creation on
#endif
    for (int i = 0; i < Files; ++i) EXPECT_EQ(ReadAll(Join(dir, "placed" + std::to_string(i))), UsersOwn) << i;
    const std::vector<std::string> names = NamesIn(dir);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), IsMakingName), 0);
    EXPECT_EQ(CountTemporaries(dir), 0);
}

// The cleaner's part: clean dir until a file "stop" appears; 0 when it met
// a file being made meanwhile, 2 when it never did.
int CleanUntilStopped(const std::string& dir) {
    bool met = false;
    for (int round = 0; round < 60000 && !FileExists(Join(dir, "stop")); ++round) {
        const std::vector<std::string> names = NamesIn(dir);
        met = met || std::any_of(names.begin(), names.end(), IsMakingName);
        RemoveStaleTemporaries(dir);
    }
    return met ? 0 : 2;
}

KQ_CHILD_ROLE_CASE()

}  // namespace

int childtest::RunChildRole(const std::string& role, const std::string& dir) {
    if (role == "cleaner") return CleanUntilStopped(dir);
    return childtest::UnknownChildRole;
}
