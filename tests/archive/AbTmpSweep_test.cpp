// The clean-up of what killed processes left: only plain, unheld files of
// ours go, and one left while it was being made only once a minute old.
#include <algorithm>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "SafeFilesSupport.h"
#include "archive/AbTmpSweep.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kq;
using namespace ziptest;
using namespace safetest;

namespace {

// The clean-up takes a stale file of ours and nothing else: no look-alike
// of the user's, and none of the things a name of ours might stand for that
// are not a plain file of ours (a second name of a user's file, a link, a
// folder, a FIFO that would block whoever opens it).
TEST(StaleTemporaries, OnlyPlainUnheldFilesOfOursGo) {
    const std::string dir = FreshDir("clean");
    for (const char* name : LookAlikes) WriteAll(Join(dir, name), UsersOwn);
    const std::string stale = StaleTemporaryIn(dir);
    const std::string users = Join(dir, "users.txt");
    WriteAll(users, UsersOwn);
    std::vector<std::string> kept;
    const auto nameOfOurs = [&] {
        const std::string name = StaleTemporaryIn(dir);
        RemoveFile(name);
        kept.push_back(name);
        return name;
    };
    CreateDir(nameOfOurs());
#if !defined(_WIN32)
    ASSERT_EQ(link(users.c_str(), nameOfOurs().c_str()), 0);
    ASSERT_EQ(symlink(users.c_str(), nameOfOurs().c_str()), 0);
    ASSERT_EQ(mkfifo(nameOfOurs().c_str(), 0600), 0);
#endif
    RemoveStaleTemporaries(dir);
    EXPECT_FALSE(FileExists(stale));
    for (const char* name : LookAlikes) EXPECT_EQ(ReadAll(Join(dir, name)), UsersOwn) << name;
    for (const std::string& name : kept) EXPECT_NE(FileKindOf(name), TFileKind::fkNone) << name;
    EXPECT_EQ(ReadAll(users), UsersOwn);
    for (const std::string& name : kept) RemoveDir(name) || RemoveFile(name);
}

// A file of ours that a killed process left while it made it: what a
// clean-up finds under the name followed by HeldFileMakingSuffix.
std::string LeftWhileMade(const std::string& dir) {
    const std::string name = StaleTemporaryIn(dir);
    const std::string making = name + HeldFileMakingSuffix;
    EXPECT_TRUE(RenameFile(name, making));
    return making;
}

// Such a file goes once it is a minute old, never before: the process that
// makes one holds it a moment after its creation.
TEST(StaleTemporaries, AFileLeftWhileBeingMadeGoesOnceAMinuteOld) {
    const std::string dir = FreshDir("making");
    const std::string young = LeftWhileMade(dir);
    const std::string old = LeftWhileMade(dir);
    const std::string lookAlike = Join(dir, std::string("~kqreport") + HeldFileMakingSuffix);
    WriteAll(lookAlike, UsersOwn);
    const int32_t longAgo = static_cast<int32_t>((((2020 - 1980) << 9 | 1 << 5 | 1) << 16) | 12 << 11);
    ASSERT_TRUE(FileSetTime(old, TFileTime::FromDos(longAgo)));
    ASSERT_TRUE(FileSetTime(lookAlike, TFileTime::FromDos(longAgo)));
    RemoveStaleTemporaries(dir);
    EXPECT_FALSE(FileExists(old));
    EXPECT_TRUE(FileExists(young));
    EXPECT_EQ(ReadAll(lookAlike), UsersOwn);
}

}  // namespace
