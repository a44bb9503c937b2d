// The tar entry over its header block: the fields it reads and writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "TarTestSupport.h"
#include "AbZipArchiveTestSupport.h"
#include "archive/AbExtPath.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"

using namespace kq;
using namespace ziptest;
using namespace tartest;

namespace {

TEST(TarItemTest, FieldsReadAndWriteAsTheHeaderSays) {
    TAbTarItem item;
    EXPECT_EQ(item.ExternalFileAttributes(), 0744u);
    // 1,000,000,000 s is 2001-09-09 01:46:40.
    TMemoryStream header;
    {
        std::string withTime = Header("t", "0 ");
        std::memcpy(&withTime[136], "7346545000 ", 12);
        // Fix the checksum for the new time (IsTarStream looks at it).
        withTime = Checksummed(withTime);
        header.WriteBuffer(withTime.data(), 512);
    }
    header.SetPosition(0);
    EXPECT_EQ(IsTarStream(header), 4);
    TAbTarItem loaded;
    loaded.LoadTarHeaderFromStream(header);
    EXPECT_EQ(header.Position(), 0);
    EXPECT_EQ(loaded.ModTime(), 1000000000);
    // New day 2020-01-02: the time of day (1:46:40) stays.
    loaded.SetLastModFileDate(static_cast<uint16_t>((2020 - 1980) << 9 | 1 << 5 | 2));
    EXPECT_EQ(loaded.ModTime() % 86400, 1000000000 % 86400);
    EXPECT_EQ(loaded.LastModFileDate(), (2020 - 1980) << 9 | 1 << 5 | 2);
    loaded.SetLastModFileTime(static_cast<uint16_t>(12 << 11 | 30 << 5 | 5));
    EXPECT_EQ(loaded.ModTime() % 86400, 12 * 3600 + 30 * 60 + 10);
    EXPECT_EQ(loaded.LastModFileDate(), (2020 - 1980) << 9 | 1 << 5 | 2);
    // Names beyond 99 characters are held whole.
    loaded.SetStoredName(std::string(120, 'q'));
    EXPECT_EQ(loaded.StoredName(), std::string(120, 'q'));
    const uint8_t spaces[12] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(TarOctalValue(spaces, 12), 0);
}

}  // namespace
