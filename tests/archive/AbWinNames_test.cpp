// The Windows name rules: names that stay inside a target folder, names
// Windows holds as typed, and 8.3 paths (over a small tree).  Runs natively
// and under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "rtl/FileSys.h"

using namespace kq;
using kqtest::MakeFolder;
using kqtest::Touch;

namespace {

// The platform's path separator, used to build the nested folder of the short-path test.
const std::string Sep = PathSeparator();

}  // namespace

// The table pins where IsSafeRelativePath draws its line. A ".." counts only as a whole part, so
// "a..b.txt" and "..hidden" pass. ".. " and "..." count as parent steps and are refused. Device
// names are refused with or without an extension or trailing blank, while "console", "COM10" and
// "nullable" merely begin with one. An empty name is accepted.
TEST(AbWinNames, SafeRelativeNamesStayBelowTheirFolder) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {"docs/a/b.txt", true},
        {"docs\\a\\b.txt", true},
        {"./c.txt", true},
        {"a..b.txt", true},
        {"dir/..hidden", true},
        {"console.txt", true},
        {"COM10.txt", true},
        {"nullable", true},
        {"", true},
        {"../evil.txt", false},
        {"..\\evil.txt", false},
        {"docs/../../evil.txt", false},
        {"docs/.. /evil.txt", false},
        {".../evil.txt", false},
        {"..", false},
        {"/evil.txt", false},
        {"\\evil.txt", false},
        {"\\\\srv\\share\\evil.txt", false},
        {"C:evil.txt", false},
        {"C:\\evil.txt", false},
        {"evil.txt:stream", false},
        {"CON", false},
        {"con.txt", false},
        {"docs/NUL", false},
        {"Aux .log", false},
        {"COM1.zip", false},
        {"lpt9", false},
        {"CONOUT$", false},
        {"prn.", false},
    };
    // Each failure prints the offending name, so one run reports every wrong case.
    for (const Case& c : cases) EXPECT_EQ(IsSafeRelativePath(c.name), c.safe) << c.name;
    // The system would see these names only up to their zero byte: ".." and
    // "a", not the names checked.
    EXPECT_FALSE(IsSafeRelativePath(std::string("..\0x", 4)));
    // A name cut at its zero byte must not pass: "a\0b" is refused here, although "a" alone would
    // be safe.
    EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));
}

// EntryNameProblem returns "" for a name Windows can hold, and otherwise a reason text. Each case
// lists one word that reason must contain.
TEST(AbWinNames, EntryNamesAreOnlyNamesWindowsCanHold) {
    struct Case {
        std::string name;
        const char* problem;  // a word of the reason, "" when the name is fine
    };
    // 255 characters is the limit for each part of a name. The longer path below passes because
    // the limit applies per part, while longest + "L" fails.
    const std::string longest(255, 'L');
    const Case cases[] = {
        {"docs", ""},
        {"docs/", ""},
        {"Top File.txt", ""},
        {" lead", ""},
        {"a..b", ""},
        {"..hidden", ""},
        {"COM10", ""},
        {"console.txt", ""},
        {longest, ""},
        {"docs/" + longest + "/x.txt", ""},
        {"", "empty"},
        {"a//b", "empty"},
        {"/a", "empty"},
        {".", "no names"},
        {"..", "no names"},
        {". .", "dots and blanks"},
        {"  ", "dots and blanks"},
        {"...", "dots and blanks"},
        {"a.", "end of a name"},
        {"NAME.", "end of a name"},
        {"name ", "end of a name"},
        {"dir./x.txt", "end of a name"},
        {"  /Notes.md", "dots and blanks"},
        {longest + "L", "longer than 255"},
        {"a\tb", "control character"},
        {std::string("a\0b", 3), "control character"},
        {"a:b", "< > :"},
        {"x<y", "< > :"},
        {"what?", "< > :"},
        {"C:", "< > :"},
        {"CON", "device"},
        {"aux.txt", "device"},
        {"conout$", "device"},
        {"COM0", "device"},
        {"lpt0.log", "device"},
        {"docs/NUL", "device"},
        {"Aux .log", "device"},
    };
    for (const Case& c : cases) {
        const std::string problem = EntryNameProblem(c.name);
        // Only a word of the reason is matched, so the wording of the messages may change around
        // it.
        if (*c.problem == 0) EXPECT_EQ(problem, "") << c.name;
        else EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
    // A name of several parts says which part is wrong.
    EXPECT_EQ(EntryNameProblem("ok/dir./x").substr(0, 7), "'dir.':");
    // Whatever an extraction refuses as unsafe, no user may give an entry.
    for (const char* unsafe : {"../evil.txt", "docs/.. /evil.txt", "\\srv\\share\\x", "C:\\x", "x:stream",
                               "con.txt", "prn.", "CONOUT$"}) {
        // Both checks must refuse each name, so an entry can never be created that an extraction
        // would refuse.
        EXPECT_FALSE(IsSafeRelativePath(unsafe)) << unsafe;
        EXPECT_NE(EntryNameProblem(unsafe), "") << unsafe;
    }
}

TEST(AbShortPath, FindsTheEntryOrSaysWhatIsMissing) {
    // The blanks in the folder and file names mean that, on Windows, their 8.3 forms differ from
    // the long names.
    const std::string dir = MakeFolder("short" + Sep + "a long folder name");
    const std::string longName = dir + Sep + "a rather long name.text";
    Touch(longName, "short path");
    const std::string shortPath = ShortPathOf(longName);
    EXPECT_TRUE(FileExists(shortPath)) << shortPath;
    // 10 is the length of "short path", which shows that the short path reaches the same file.
    EXPECT_EQ(FileSizeOf(shortPath), 10);
#if defined(_WIN32)
    // Every level in 8.3 form: no blanks, at most 8 + 1 + 3 characters.
    std::vector<std::string> levels;
    PathComponents(ExtractFilePath(shortPath), levels);
    for (const std::string& level : {levels.back(), ExtractFileName(shortPath)}) {
        // 12 = 8 name characters + the dot + 3 extension characters.
        EXPECT_LE(level.size(), 12u) << shortPath;
        EXPECT_EQ(level.find(' '), std::string::npos) << shortPath;
    }
#endif
    // The EAbFileNotFound handler comes first, so a missing-file report fails the test instead of
    // reaching the general check below.
    try {
        ShortPathOf(dir + Sep + "nowhere" + Sep + "a.txt");
        ADD_FAILURE() << "missing folder accepted";
    } catch (const EAbFileNotFound&) {
        ADD_FAILURE() << "missing folder reported as a missing file";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), "Path not found");
        // A missing folder is reported as "Path not found" with error code 0.
        EXPECT_EQ(e.ErrorCode, 0);
    }
    // A missing file inside an existing folder raises the narrower EAbFileNotFound.
    EXPECT_THROW(ShortPathOf(dir + Sep + "missing.txt"), EAbFileNotFound);
}
