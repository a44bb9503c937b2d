// Dates of the date-time value and of Unix seconds far from today: a tar's
// base-256 time field holds counts of seconds far past any calendar.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "rtl/SysUtils.h"

using namespace kq;

namespace {

struct DayCase {
    double value;
    int year, month, day;
};

}  // namespace

// Days up to what an int's years hold decode exactly; beyond them the last
// day of the last year comes back, never a number wrapped around.
TEST(DecodeDate, DaysFarPastAnyCalendarDecodeWithoutOverflow) {
    const DayCase cases[] = {
        {25569.0, 1970, 1, 1},
        {2958465.0, 9999, 12, 31},
        {-693593.0, 1, 1, 1},
        {-693594.0, 0, 0, 0},
        // 2^62 seconds after 1970 as days: past 2^31 years.
        {25569.0 + 4611686018427387904.0 / 86400.0, std::numeric_limits<int>::max(), 12, 31},
        {1e300, std::numeric_limits<int>::max(), 12, 31},
        // 99999-12-31: 90,000 years and their leap days after 9999-12-31.
        {EncodeDate(9999, 12, 31) + 32871825.0, 99999, 12, 31},
    };
    for (const DayCase& c : cases) {
        SCOPED_TRACE(c.value);
        int year = -1, month = -1, day = -1;
        DecodeDate(c.value, year, month, day);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
    }
}

// Any count of seconds names its own instant, as GNU tar shows it and as
// Python's datetime gives it by 400-year cycles.
TEST(UnixTimeText, AnyCountOfSecondsGivesItsDate) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {1500000001, "2017-07-14 02:40:01 UTC"},
        {-1, "1969-12-31 23:59:59 UTC"},
        {-11644473600, "1601-01-01 00:00:00 UTC"},
        {910692730085, "30828-09-14 02:48:05 UTC"},
        {int64_t{1} << 62, "146138514283-06-19 07:45:04 UTC"},
        {-(int64_t{1} << 40), "-32873-11-12 23:23:44 UTC"},
        {std::numeric_limits<int64_t>::max(), "292277026596-12-04 15:30:07 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnixTimeText(c.seconds), c.text) << c.seconds;
}
