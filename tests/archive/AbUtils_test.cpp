// The stateless helpers: paths as strings, wildcards, volume names,
// percentages, time and attribute conversions, and the lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/AbUtils.h"

using namespace kq;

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
    EXPECT_EQ(WithTrailingBackslash("C:"), "C:");
    EXPECT_EQ(WithTrailingBackslash(""), "");

    EXPECT_EQ(ClassifyPath("name.txt"), pkBareName);
    EXPECT_EQ(ClassifyPath("a\\b.txt"), pkRelative);
    EXPECT_EQ(ClassifyPath("a/b.txt"), pkRelative);
    EXPECT_EQ(ClassifyPath("C:b.txt"), pkAbsolute);
    EXPECT_EQ(ClassifyPath("\\\\srv\\share"), pkAbsolute);

    std::vector<std::string> parts;
    PathComponents("a\\bb\\c\\", parts);
    PathComponents("", parts);
    PathComponents("d", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "bb", "c", "d"}));

    std::string p = "..\\..\\x\\..\\y";
    StripLeadingParentRefs(p);
    EXPECT_EQ(p, "x\\..\\y");

    std::string s = "a\\b/c";
    BackslashesToSlashes(s);
    EXPECT_EQ(s, "a/b/c");
    SlashesToBackslashes(s);
    EXPECT_EQ(s, "a\\b\\c");
}

TEST(AbPaths, SafeRelativeNamesStayBelowTheirFolder) {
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
    for (const Case& c : cases) EXPECT_EQ(IsSafeRelativePath(c.name), c.safe) << c.name;
    // The system would see these names only up to their zero byte: ".." and
    // "a", not the names checked.
    EXPECT_FALSE(IsSafeRelativePath(std::string("..\0x", 4)));
    EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));
}

TEST(AbPaths, EntryNamesAreOnlyNamesWindowsCanHold) {
    struct Case {
        std::string name;
        const char* problem;  // a word of the reason, "" when the name is fine
    };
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
        if (*c.problem == 0) EXPECT_EQ(problem, "") << c.name;
        else EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
    // A name of several parts says which part is wrong.
    EXPECT_EQ(EntryNameProblem("ok/dir./x").substr(0, 7), "'dir.':");
    // Whatever an extraction refuses as unsafe, no user may give an entry.
    for (const char* unsafe : {"../evil.txt", "docs/.. /evil.txt", "\\srv\\share\\x", "C:\\x", "x:stream",
                               "con.txt", "prn.", "CONOUT$"}) {
        EXPECT_FALSE(IsSafeRelativePath(unsafe)) << unsafe;
        EXPECT_NE(EntryNameProblem(unsafe), "") << unsafe;
    }
}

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

TEST(AbVolumes, SpanVolumeFileNameReplacesTheExtension) {
    struct Case {
        const char* name;
        uint16_t number;
        const char* expected;
    } cases[] = {
        {"backup.zip", 1, "backup.z01"}, {"backup.zip", 3, "backup.z03"}, {"backup.zip", 100, "backup.z00"},
        {"backup.zip", 65535, "backup.z35"}, {"backup", 7, "backup.07"}, {"C:\\a.b\\backup", 12, "C:\\a.b\\backup.12"},
        {"backup.x", 2, "backup.x02"}, {"backup.", 2, "backup.02"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        SpanVolumeFileName(name, c.number);
        EXPECT_EQ(name, c.expected) << c.name << " #" << c.number;
    }
}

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

namespace {

uint16_t DosDate(int year, int month, int day) { return uint16_t((year - 1980) << 9 | month << 5 | day); }
uint16_t DosTime(int hour, int minute, int second) { return uint16_t(hour << 11 | minute << 5 | second / 2); }

}  // namespace

TEST(AbTime, DosWordsRoundTripAtTheEdges) {
    struct Case {
        int year, month, day, hour, minute, second;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0},       // DOS epoch
        {2107, 12, 31, 23, 59, 58},  // the last DOS time
        {1980, 2, 29, 12, 0, 0},     {2000, 2, 29, 6, 30, 2}, {2024, 2, 29, 23, 59, 58},
        {2025, 1, 1, 13, 33, 30},    {1999, 12, 31, 23, 59, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        const TDateTime value = DosDateTimeToDateTime(DosDate(c.year, c.month, c.day), DosTime(c.hour, c.minute, c.second));
        EXPECT_DOUBLE_EQ(value, EncodeDate(c.year, c.month, c.day) + EncodeTime(c.hour, c.minute, c.second, 0));
        int y, mo, d, h, mi, s, ms;
        DecodeDate(value, y, mo, d);
        DecodeTime(value, h, mi, s, ms);
        EXPECT_EQ(DosDate(y, mo, d), DosDate(c.year, c.month, c.day));
        EXPECT_EQ(DosTime(h, mi, s), DosTime(c.hour, c.minute, c.second));
    }
}

TEST(AbTime, InvalidDosWordsRaiseTheConversionError) {
    const struct {
        uint16_t date, time;
    } cases[] = {
        {0, 0},                              // zero date word
        {DosDate(2001, 13, 1), 0},           // month 13
        {DosDate(2001, 0, 1), 0},            // month 0
        {DosDate(2001, 1, 0), 0},            // day 0
        {DosDate(1981, 2, 29), 0},           // no leap day in 1981
        {DosDate(2100, 2, 29), 0},           // nor in 2100
        {DosDate(2001, 4, 31), 0},           // April has 30 days
        {DosDate(2001, 1, 1), DosTime(24, 0, 0)},
        {DosDate(2001, 1, 1), DosTime(0, 60, 0)},
        {DosDate(2001, 1, 1), uint16_t(30)},  // seconds field 30: 60 seconds
    };
    for (const auto& c : cases) EXPECT_THROW(DosDateTimeToDateTime(c.date, c.time), EConvertError) << c.date << "/" << c.time;
}

TEST(AbTime, UnixSecondsRoundTripWithoutTimeZone) {
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86399), 25569.0 + EncodeTime(23, 59, 59, 0));
    EXPECT_EQ(DateTimeToUnixTime(EncodeDate(1970, 1, 2) + EncodeTime(12, 0, 0, 0)), 129600);
    EXPECT_EQ(DateTimeToUnixTime(EncodeDate(1969, 12, 31) + EncodeTime(6, 0, 0, 0)), 21600);
    EXPECT_EQ(DateTimeToUnixTime(EncodeDate(2038, 1, 20)), 2147483647);  // past the 32-bit range

    struct Case {
        int32_t seconds;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {86399, 1970, 1, 1, 23, 59, 59},
        {86400, 1970, 1, 2, 0, 0, 0},
        {68169600, 1972, 2, 29, 0, 0, 0},
        {951868799, 2000, 2, 29, 23, 59, 59},
        {1709164800, 2024, 2, 29, 0, 0, 0},
        {2147483647, 2038, 1, 19, 3, 14, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const TDateTime value = UnixTimeToDateTime(c.seconds);
        int y, mo, d, h, mi, s, ms;
        DecodeDate(value, y, mo, d);
        DecodeTime(value, h, mi, s, ms);
        EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
                  (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, 0}));
        EXPECT_EQ(DateTimeToUnixTime(value), c.seconds);
    }
}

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
