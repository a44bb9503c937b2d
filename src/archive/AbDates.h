// Date and time conversions of the archive formats: the DOS date and time
// words of ZIP and the Unix seconds of tar and gzip, to and from the
// date-time value.
#pragma once

#include <cstdint>

#include "rtl/SysUtils.h"

namespace kq {

// DOS date word (bits 15-9 year-1980, 8-5 month, 4-0 day) and time word
// (15-11 hour, 10-5 minute, 4-0 seconds/2) as a date-time value.  Words that
// encode no real date or time raise EConvertError.
TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime);
// Seconds since 1970-01-01 00:00:00 and back, without time-zone adjustment.
// Dates before 1970 give the time of day alone.
TDateTime UnixTimeToDateTime(int64_t seconds);
int32_t DateTimeToUnixTime(TDateTime value);

}  // namespace kq
