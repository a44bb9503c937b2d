// Volume file names of a spanned set, and the drive and disk queries.
// Runs natively and under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "FileTreeSupport.h"
#include "archive/AbDisks.h"
#include "rtl/FileSys.h"

using namespace kq;
using kqtest::MakeFolder;

// Each case traces the rule: only the number's last two digits count (100 gives "00", 65535 gives
// "35"); they replace what follows the extension's first character, or follow a dot when the name
// has no extension, and a dot in a folder name is not taken for one.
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
        // The name is changed in place, so each case starts from a fresh copy.
        SpanVolumeFileName(name, c.number);
        EXPECT_EQ(name, c.expected) << c.name << " #" << c.number;
    }
}

TEST(AbDisks, DrivesFreeSpaceAndLabels) {
    // Names without a drive or root give -1.
    EXPECT_EQ(FreeSpaceForPath("file.txt"), -1);
    EXPECT_EQ(FreeSpaceForPath("dir\\file.txt"), -1);
    const std::string dir = MakeFolder("disk");
    EXPECT_FALSE(IsRemovableDrive(dir));
#if defined(_WIN32)
    const int64_t free = DiskFree(dir);
    ASSERT_GE(free, 0);
    const int32_t reported = FreeSpaceForPath(dir);
    // The 32-bit result stops at its maximum: 5 GiB free reports 2147483647.
    if (free >= std::numeric_limits<int32_t>::max())
        EXPECT_EQ(reported, std::numeric_limits<int32_t>::max());
    else
        EXPECT_GE(reported, 0);
    EXPECT_EQ(DriveLetterOf(dir), ExpandFileName(dir)[0]);
    // '?' names no drive, so setting its label must fail.
    EXPECT_NE(SetDiskLabel("label", '?'), 0);  // no such drive
#else
    EXPECT_EQ(DriveLetterOf(dir), 'A');
    EXPECT_NE(SetDiskLabel("label", 'C'), 0);
#endif
}
