// A file that an outside program writes for a target of the user's: the
// user's file stays until the new one is written, a run at work keeps what
// it writes, and a killed run leaves nothing after the next run there.
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "ChildProcess.h"
#include "ReplaceSupport.h"
#include "SafeFilesSupport.h"
#include "archive/AbOutsideOut.h"
#include "archive/AbTmpName.h"

using namespace kq;
using namespace ziptest;
using namespace safetest;
using namespace replacetest;

namespace {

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

KQ_CHILD_ROLE_CASE()

}  // namespace

namespace childtest {

int RunChildRole(const std::string& role, const std::string& dir) {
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
