// DOS date and time words and Unix seconds to and from the date-time value.
#include <gtest/gtest.h>

#include <cstdint>

#include "archive/AbDates.h"
#include "rtl/SysUtils.h"

using namespace kq;

namespace {

// Packs the year as an offset from 1980 into bits 9–15, the month into bits 5–8 and the day into
// bits 0–4, e.g. 2025-01-01 gives 45 << 9 | 1 << 5 | 1 = 23073.
uint16_t DosDate(int year, int month, int day) { return uint16_t((year - 1980) << 9 | month << 5 | day); }
// Seconds are stored halved, so the word has two-second resolution; 23:59:58 gives 23 << 11 | 59
// << 5 | 29 = 49021.
uint16_t DosTime(int hour, int minute, int second) { return uint16_t(hour << 11 | minute << 5 | second / 2); }

}  // namespace

// Every case uses an even second, so packing loses nothing and the date-time value must match the
// encoded date and time exactly.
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
        // Comparing the repacked words rather than the decoded fields ignores the milliseconds and
        // any odd second.
        EXPECT_EQ(DosDate(y, mo, d), DosDate(c.year, c.month, c.day));
        EXPECT_EQ(DosTime(h, mi, s), DosTime(c.hour, c.minute, c.second));
    }
}

// Each case must throw rather than roll over into the next valid date or time. The year 2100 is
// divisible by 100 but not by 400, so it has no leap day.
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
    // Zero Unix seconds maps to day 25569.0 with no time-zone shift applied.
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86399), 25569.0 + EncodeTime(23, 59, 59, 0));
    EXPECT_EQ(DateTimeToUnixTime(EncodeDate(1970, 1, 2) + EncodeTime(12, 0, 0, 0)), 129600);
    EXPECT_EQ(DateTimeToUnixTime(EncodeDate(1969, 12, 31) + EncodeTime(6, 0, 0, 0)), 21600);
    // 2038-01-20 lies past 2147483647 seconds, and the result is held at that maximum instead of
    // wrapping.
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
        // Converting back must give the same second count, so the conversion has to be exact in
        // both directions.
        EXPECT_EQ(DateTimeToUnixTime(value), c.seconds);
    }
}
