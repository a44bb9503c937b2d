// Where an entry is extracted to: refused names, the target path, the
// folders made on its way and the question before a file is replaced, over
// small trees made by each test.  Runs natively and under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"

using namespace kq;
using kqtest::Listing;
using kqtest::MakeFolder;
using kqtest::Touch;

namespace {

const std::string Sep = PathSeparator();

}  // namespace

TEST(AbExtractPath, RefusesNamesThatLeaveTheTargetFolder) {
    const std::string outer = MakeFolder("safety");
    const std::string base = MakeFolder("safety" + Sep + "base");
    const char* unsafe[] = {
        "../evil.txt", "..\\evil.txt", "docs/../../evil.txt", "docs/.. /evil.txt", "/evil.txt", "\\evil.txt",
        "C:evil.txt", "C:\\evil.txt", "docs/evil.txt:s", "CON", "docs/nul.txt", "COM1.zip", "LPT1",
    };
    for (const char* stored : unsafe) {
        std::string name = stored;
        EXPECT_THROW(ConfirmExtractPath(base, name, eoCreateDirs | eoRestorePath, {}), EAbUnsafeName) << stored;
        EXPECT_EQ(name, stored);
    }
    EXPECT_EQ(Listing(outer), std::vector<std::string>{"base"});
    EXPECT_TRUE(Listing(base).empty());

    // Without eoRestorePath only the file name counts, so a climbing path is
    // harmless; a device name is refused either way.
    std::string flat = "../../evil.txt";
    EXPECT_TRUE(ConfirmExtractPath(base, flat, eoCreateDirs, {}));
    EXPECT_EQ(ExtractFileName(flat), "evil.txt");
    EXPECT_EQ(ExtractFilePath(ExpandFileName(flat)), ExtractFilePath(ExpandFileName(base + Sep + "x")));
    std::string device = "docs/AUX.txt";
    EXPECT_THROW(ConfirmExtractPath(base, device, eoCreateDirs, {}), EAbUnsafeName);
}

TEST(AbExtractPath, FormsTheTargetCreatesFoldersAndAsksBeforeOverwriting) {
    const std::string base = MakeFolder("extract");

    std::string missing = "docs/a/b.txt";
    EXPECT_THROW(ConfirmExtractPath(base, missing, eoRestorePath, {}), EAbNoSuchDirectory);
    EXPECT_FALSE(DirectoryExists(base + Sep + "docs"));

    std::string restored = "docs/a/b.txt";
    EXPECT_TRUE(ConfirmExtractPath(base, restored, eoCreateDirs | eoRestorePath, {}));
    EXPECT_TRUE(DirectoryExists(base + Sep + "docs" + Sep + "a"));
    EXPECT_EQ(restored, base + "\\docs\\a\\b.txt");

    std::string flat = "docs/a/b.txt";
    EXPECT_TRUE(ConfirmExtractPath(base + Sep, flat, 0, {}));
    EXPECT_EQ(flat, base + Sep + "b.txt");

    // An existing target goes to the event, which may refuse or redirect.
    Touch(restored);
    int asked = 0;
    std::string declined = "docs/a/b.txt";
    EXPECT_FALSE(ConfirmExtractPath(base, declined, eoRestorePath,
                                    [&](std::string&, bool& confirm) { ++asked, confirm = false; }));
    EXPECT_EQ(declined, "docs/a/b.txt");
    std::string redirected = "docs/a/b.txt";
    EXPECT_TRUE(ConfirmExtractPath(base, redirected, eoRestorePath,
                                   [&](std::string& target, bool&) { ++asked, target += ".new"; }));
    EXPECT_EQ(redirected, restored + ".new");
    EXPECT_EQ(asked, 2);
    std::string fresh = "docs/a/other.txt";  // not there yet: no question
    EXPECT_TRUE(ConfirmExtractPath(base, fresh, eoRestorePath, [&](std::string&, bool&) { ++asked; }));
    EXPECT_EQ(asked, 2);
}
