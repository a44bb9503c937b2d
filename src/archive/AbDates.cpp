// Date and time conversions of the archive formats: DOS date and time words
// (ZIP) and Unix seconds (tar, gzip) to and from the date-time value.
#include "archive/AbDates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kq {

TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime) {
    return EncodeDate(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31) +
           EncodeTime(dosTime >> 11, (dosTime >> 5) & 63, (dosTime & 31) * 2, 0);
}

TDateTime UnixTimeToDateTime(int64_t seconds) {
    constexpr int64_t secondsPerDay = 86400;
    // Floor division keeps the time of day in 0..86,399 for times before 1970 too.
    int64_t days = seconds / secondsPerDay;
    int64_t rest = seconds % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    const int hour = static_cast<int>(rest / 3600);
    const int minute = static_cast<int>(rest % 3600 / 60);
    const int second = static_cast<int>(rest % 60);
    return UnixDateDelta + static_cast<double>(days) + EncodeTime(hour, minute, second, 0);
}

int32_t DateTimeToUnixTime(TDateTime value) {
    const double whole = std::trunc(value);
    int hour, minute, second, msec;
    DecodeTime(std::fabs(value - whole), hour, minute, second, msec);
    const int64_t daySeconds = whole >= UnixDateDelta ? static_cast<int64_t>(whole - UnixDateDelta) * 86400 : 0;
    const int64_t total = daySeconds + hour * 3600 + minute * 60 + second;
    // Past 2038-01-19 the count no longer fits; the latest one that does is kept.
    return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

}  // namespace kq
