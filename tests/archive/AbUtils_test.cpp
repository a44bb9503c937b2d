// The stateless helpers: paths as strings, wildcards, percentages, the
// conversion of Unix modes into attributes, and the lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/AbUtils.h"

using namespace kq;

// Folders keep their trailing backslash and forward slashes come back as backslashes; a leading
// \\srv\share counts as the drive. Every case also goes through StripDrivePart, which must leave
// folder plus name: C:/dir/sub/f.txt becomes dir\sub\f.txt.
TEST(AbPaths, SplitPathSeparatesDriveFolderAndName) {
    struct Case {
        const char* path;
        const char* drive;
        const char* folder;
        const char* name;
    } cases[] = {
        {"\\\\srv\\share\\dir\\f.txt", "\\\\srv\\share", "dir\\", "f.txt"},
        {"C:\\dir\\f.txt", "C:", "dir\\", "f.txt"},
        {"C:/dir/sub/f.txt", "C:", "dir\\sub\\", "f.txt"},
        {"\\\\srv\\share\\f.txt", "\\\\srv\\share", "", "f.txt"},
        {"dir\\f.txt", "", "dir\\", "f.txt"},
        {"f.txt", "", "", "f.txt"},
        {"C:\\", "C:", "", ""},
        // A doubled backslash further in is no server name.
        {"C:\\a\\\\b\\f.txt", "C:", "a\\\\b\\", "f.txt"},
        {"a\\\\b\\f.txt", "", "a\\\\b\\", "f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string drive, folder, name;
        SplitPath(c.path, drive, folder, name);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        std::string stripped = c.path;
        StripDrivePart(stripped);
        EXPECT_EQ(stripped, std::string(c.folder) + c.name);
    }
}

TEST(AbPaths, SmallStringHelpers) {
    EXPECT_EQ(WithTrailingBackslash("C:\\a"), "C:\\a\\");
    EXPECT_EQ(WithTrailingBackslash("C:\\a\\"), "C:\\a\\");
    // A bare drive gets no backslash, and an empty string stays empty.
    EXPECT_EQ(WithTrailingBackslash("C:"), "C:");
    EXPECT_EQ(WithTrailingBackslash(""), "");

    EXPECT_EQ(ClassifyPath("name.txt"), pkBareName);
    EXPECT_EQ(ClassifyPath("a\\b.txt"), pkRelative);
    EXPECT_EQ(ClassifyPath("a/b.txt"), pkRelative);
    // A drive letter alone makes the path absolute, even with no separator after it.
    EXPECT_EQ(ClassifyPath("C:b.txt"), pkAbsolute);
    EXPECT_EQ(ClassifyPath("\\\\srv\\share"), pkAbsolute);

    std::vector<std::string> parts;
    // PathComponents appends to parts without clearing it and skips the empty piece after a
    // trailing backslash, so the three calls build one list.
    PathComponents("a\\bb\\c\\", parts);
    PathComponents("", parts);
    PathComponents("d", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "bb", "c", "d"}));

    std::string p = "..\\..\\x\\..\\y";
    // Only the leading .. parts are removed; the one after x is kept.
    StripLeadingParentRefs(p);
    EXPECT_EQ(p, "x\\..\\y");

    std::string s = "a\\b/c";
    BackslashesToSlashes(s);
    EXPECT_EQ(s, "a/b/c");
    SlashesToBackslashes(s);
    EXPECT_EQ(s, "a\\b\\c");
}

// Matching covers the whole name and is case sensitive; *.* also matches a name with no dot, *
// does not match an empty name, and a trailing * may match nothing.
TEST(AbWildcards, MatchesWildcardFollowsTheMaskRules) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"README", "*.*", true},   {"A.TXT", "*.TXT", true}, {"A.TXT", "?.TXT", true},
        {"A.TXT", "??.TXT", false}, {"ABC", "AB", false},   {"AB", "ABC", false},
        {"", "", true},            {"", "*", false},         {"A", "", false},
        {"AB", "A*B*", true},      {"AXXB", "A*B", true},    {"AXXBC", "A*B", false},
        {"X.PCFOO", "*.PCF", false}, {"X.PCF", "*.PCF", true}, {"a.txt", "*.TXT", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// Results are truncated (1 of 3 gives 33), capped at 100 when done exceeds total, and 0 when total
// is zero or negative. The last case, 3·2^31 of 4·2^31, needs 64-bit arithmetic to give 75.
TEST(AbNumbers, PercentOf) {
    struct Case {
        int64_t done, total;
        int expected;
    } cases[] = {
        {50, 200, 25},  {300, 200, 100},          {5, 0, 0},   {5, -3, 0},  {0, 10, 0},
        {1, 3, 33},     {8192000, 32768000, 25},  {200, 200, 100},
        {int64_t(3) << 31, int64_t(4) << 31, 75},  // beyond 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(PercentOf(c.done, c.total), c.expected) << c.done << "/" << c.total;
}

// The high bits are the POSIX file type: a regular file (0100000) or folder (040000) is read-only
// when the owner write bit 0200 is clear, link, character, block, FIFO and socket types become
// faSysFile, and no type or an unknown one (0070000) gives no attribute.
TEST(AbAttributes, UnixModeToDosAttr) {
    struct Case {
        uint32_t mode;
        uint32_t attr;
    } cases[] = {
        {0100444, faReadOnly}, {0100644, 0},         {040755, faDirectory}, {040555, faDirectory | faReadOnly},
        {0120777, faSysFile},  {0020666, faSysFile}, {0060600, faSysFile},  {0010644, faSysFile},
        {0140755, faSysFile},  {0644, 0},            {0070644, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(UnixModeToDosAttr(c.mode), c.attr) << std::oct << c.mode;
}

// Count rises with each nested entry and never goes below zero, however many releases follow.
TEST(AbPadLock, CountsRecursiveEntriesAndIgnoresExtraLeaves) {
    TAbPadLock lock;
    lock.SetLockState(false);  // not held: nothing happens
    EXPECT_EQ(lock.Count(), 0);
    lock.SetLockState(true);
    lock.SetLockState(true);  // the same thread may enter again
    EXPECT_EQ(lock.Count(), 2);
    EXPECT_TRUE(lock.Locked());
    lock.SetLockState(false);
    lock.SetLockState(false);
    lock.SetLockState(false);
    EXPECT_EQ(lock.Count(), 0);
    EXPECT_FALSE(lock.Locked());
    lock.SetLockState(true);  // still held when destroyed: released by the destructor
}
