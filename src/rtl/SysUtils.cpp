/*
 * Provides runtime helpers that work on single bytes: printf-style formatting into a std::string,
 * case folding and case-blind comparison, trimming, and number parsing with fallbacks. It also
 * splits paths on '\\', '/' and ':', and converts dates and times. Every case-blind comparison,
 * including SameText lookups elsewhere, rests on ToUpperByte. A date is a double counting days
 * with 1899-12-30 as 0 and the time of day as the fraction; DecodeDate and DecodeTime split such a
 * value back into fields.
 */
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

namespace kq {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass with a null buffer only measures, and it consumes its va_list. That is why it
    // uses a copy and keeps the original for the second pass.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // A format error (a negative count) and an empty result both return an empty string.
    if (needed > 0) {
        // The extra byte holds the null that vsnprintf writes; assign leaves it out.
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
    return out;
}

namespace {

// Latin-1 letters fold like the Windows-1252 upper/lower case tables do.
unsigned char ToUpperByte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // Bytes 0xE0 to 0xFE fold down by 32 onto 0xC0 to 0xDE, except 0xF7. Byte 0xFF is left
    // unchanged.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    return c;
}

unsigned char ToLowerByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Scans from the end and returns the index of the last separator, or of a ':' too when withDrive
// is set, and npos when there is none.
size_t LastDelimiter(const std::string& path, bool withDrive) {
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (IsSeparator(c) || (withDrive && c == ':')) return i - 1;
    }
    return std::string::npos;
}

}  // namespace

std::string UpperCase(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(ToUpperByte(static_cast<unsigned char>(c)));
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(ToLowerByte(static_cast<unsigned char>(c)));
    return r;
}

int CompareText(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int ca = ToUpperByte(static_cast<unsigned char>(a[i]));
        const int cb = ToUpperByte(static_cast<unsigned char>(b[i]));
        // The result is the difference of the folded bytes, so "a" against "C" gives 'A' - 'C' =
        // -2. Only after an equal common prefix does length decide, as -1 or 1.
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string Trim(const std::string& s) {
    size_t first = 0;
    while (first < s.size() && static_cast<unsigned char>(s[first]) <= ' ') ++first;
    size_t last = s.size();
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
    return s.substr(first, last - first);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

int64_t StrToInt64Def(const std::string& s, int64_t fallback) {
    const std::string t = Trim(s);
    if (t.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // The trimmed text must be consumed whole, so "12abc" gives the fallback. An out-of-range
    // value sets errno and also gives the fallback.
    if (errno != 0 || end == nullptr || *end != '\0') return fallback;
    return v;
}

int StrToIntDef(const std::string& s, int fallback) {
    const int64_t v = StrToInt64Def(s, fallback);
    // The fallback passes through the 64-bit parse unchanged, so only a parsed value can fall
    // outside 32 bits here.
    if (v < INT32_MIN || v > INT32_MAX) return fallback;
    return static_cast<int>(v);
}

bool StartsText(const std::string& prefix, const std::string& s) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(const std::string& suffix, const std::string& s) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

std::string FormatThousands(int64_t value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the magnitude of INT64_MIN representable.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        // lead is the number of digits before the first comma. 1234567 has 7 digits and lead 1, so
        // commas go before indexes 1 and 4, giving 1,234,567. With lead 0, as in 123456, the i !=
        // 0 test stops a comma before the first digit, giving 123,456.
        if (i != 0 && (i % 3) == lead) out += ',';
        out += digits[i];
    }
    if (!out.empty() && out[0] == ',') out.erase(0, 1);
    return negative ? "-" + out : out;
}

std::string ExtractFileName(const std::string& path) {
    const size_t at = LastDelimiter(path, true);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string ExtractFilePath(const std::string& path) {
    const size_t at = LastDelimiter(path, true);
    // The result keeps its trailing delimiter, so "C:\dir\file" gives "C:\dir\".
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string ExtractFileDir(const std::string& path) {
    const size_t at = LastDelimiter(path, true);
    if (at == std::string::npos) return std::string();
    // Keep the separator of a root folder ("C:\", "\") and the colon of a drive.
    if (at > 0 && IsSeparator(path[at]) && !IsSeparator(path[at - 1]) && path[at - 1] != ':')
        return path.substr(0, at);
    return path.substr(0, at + 1);
}

std::string ExtractFileExt(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '.') return path.substr(i - 1);
        // A dot is looked for only in the last path part, so "a.b\c" has no extension. "x.tar.gz"
        // gives ".gz", dot included.
        if (IsSeparator(c) || c == ':') break;
    }
    return std::string();
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const std::string current = ExtractFileExt(path);
    // ext is appended as given and must carry its own dot. A path without an extension simply gets
    // ext added.
    return path.substr(0, path.size() - current.size()) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsSeparator(path.back())) return path;
    // A backslash is always the one added, even to an empty path, which becomes "\".
    return path + '\\';
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && IsSeparator(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12 because it indexes the table directly.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    int dayOfYear = day;
    for (int m = 1; m < month; ++m) dayOfYear += DaysInMonth(year, m);
    const int y = year - 1;
    // Counts days with 0001-01-01 as day 1 under Gregorian leap years. Subtracting 693594 puts
    // 1899-12-30 at 0, so 1900-01-01 gives 693596 - 693594 = 2.
    const long days = static_cast<long>(y) * 365 + y / 4 - y / 100 + y / 400 + dayOfYear;
    result = static_cast<double>(days - 693594L);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // The time is milliseconds as a fraction of a day, so 12:00:00.000 gives 0.5.
    result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, msec, result)) throw EConvertError("Invalid argument to time encode");
    return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // A tar's base-256 time can lie far past any calendar: the count of days
    // is taken in 64 bits, and a year past what an int holds is given as
    // the last day of the last one.
    constexpr double FarDays = 1e15;
    const double whole = std::floor(value);
    if (!(whole > -693594.0)) {  // before 0001-01-01, or no number
        year = month = day = 0;
        return;
    }
    // For 0.0 this gives 693593 zero-based days. The cycles below add 1600, 200, 96 and 2 years to
    // reach 1899 with 363 days left, which the month loop turns into December 30.
    int64_t days = static_cast<int64_t>(std::min(whole, FarDays)) + 693594 - 1;  // days since 0001-01-01
    constexpr int64_t d400 = 146097, d100 = 36524, d4 = 1461;
    int64_t y = 1 + 400 * (days / d400);
    days %= d400;
    // Clamping to 3 keeps the last day of a 400-year cycle (146096 / 36524 = 4) in the fourth
    // century. The same clamp below keeps the leap day (1460 / 365 = 4) in the fourth year of a
    // 4-year cycle.
    const int64_t c = std::min<int64_t>(days / d100, 3);
    y += 100 * c;
    days -= c * d100;
    y += 4 * (days / d4);
    days %= d4;
    const int64_t a = std::min<int64_t>(days / 365, 3);
    y += a;
    days -= a * 365;
    if (y > std::numeric_limits<int>::max()) {
        year = std::numeric_limits<int>::max();
        month = 12;
        day = 31;
        return;
    }
    year = static_cast<int>(y);
    int m = 1;
    // days is now below the length of year, so the loop stops by December.
    while (days >= DaysInMonth(year, m)) {
        days -= DaysInMonth(year, m);
        ++m;
    }
    month = m;
    day = static_cast<int>(days) + 1;
}

std::string UnixTimeText(int64_t seconds) {
    // Whole days and the second of the day by floor division, the date from
    // the days by the proleptic Gregorian calendar, all in 64 bits, so that
    // any count of seconds gives its own date.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // C++ division truncates toward zero, so a negative remainder is moved into 0..86399 with one
    // day taken off. For example, -1 gives 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counting from 0000-03-01 starts each year in March, so the leap day is the last day of its
    // year. era is floored so that negative days fall in the era before.
    days += 719468;  // from 0000-03-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    // Months count from March until here, so January and February belong to the next calendar
    // year. Tracing seconds 0 gives days 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306 and shifted 10, which yields 1970-01-01.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC", static_cast<long long>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    // Only the size of the fraction is used, so a negative value gives the same time of day as its
    // positive counterpart.
    double fraction = std::fabs(value - std::trunc(value));
    long ms = static_cast<long>(std::llround(fraction * 86400000.0));
    // Rounding up to a full day would read as 24:00, so it is held at 23:59:59.999.
    if (ms >= 86400000L) ms = 86399999L;
    hour = static_cast<int>(ms / 3600000L);
    minute = static_cast<int>((ms / 60000L) % 60);
    second = static_cast<int>((ms / 1000L) % 60);
    msec = static_cast<int>(ms % 1000L);
}

TDateTime Now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    // Local time comes from the C library to whole seconds, so msec is always 0.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0);
}

}  // namespace kq
