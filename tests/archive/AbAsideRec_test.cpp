// A file renamed aside while its replacement takes its name, as Windows
// does for an archive another program holds open: the aside copy goes only
// once the new archive stands under the name, a replacement at work is
// left alone, and a copy without its record is never removed.
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "ReplaceSupport.h"
#include "SafeFilesSupport.h"
#include "archive/AbAsideRec.h"
#include "archive/AbTmpName.h"

using namespace kq;
using namespace ziptest;
using namespace safetest;
using namespace replacetest;

namespace {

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

KQ_CHILD_ROLE_CASE()

}  // namespace

namespace childtest {

int RunChildRole(const std::string& role, const std::string& dir) {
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
    return UnknownChildRole;
}

}  // namespace childtest
