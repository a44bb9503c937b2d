// Run-time basics shared by every part of the program: the exception hierarchy,
// formatting, byte-string helpers and date-time values.  Portable: no OS headers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kq {

// Root of every exception the program raises.  Carries a message text, which the
// message loop shows in a box when nothing else catches it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

// Silent exception: unwinds a job without a message box.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A failed operating-system call, carrying the system's error code.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A broken precondition: a programming error, never reached from data.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// Stream errors.  EFOpenError and EFCreateError are not kinds of EFilerError.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

// An object used as a class it is not (the checked type conversion).
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
};

// printf-style formatting into a std::string.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Byte strings in the ANSI code page; case folding is ASCII plus Latin-1 letters.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
int CompareText(const std::string& a, const std::string& b);  // case-insensitive, <0/0/>0
bool SameText(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);
std::string IntToStr(int64_t value);
int64_t StrToInt64Def(const std::string& s, int64_t fallback);
int StrToIntDef(const std::string& s, int fallback);
bool StartsText(const std::string& prefix, const std::string& s);
bool EndsText(const std::string& suffix, const std::string& s);
// Whole number with the thousands separator, as byte counts are shown ("12,345").
std::string FormatThousands(int64_t value);

// File-name parts; both '\' and '/' separate folders, ':' ends a drive.
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);   // with trailing separator
std::string ExtractFileDir(const std::string& path);    // without trailing separator
std::string ExtractFileExt(const std::string& path);    // with the dot, or empty
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// Date-time value: days since 1899-12-30 00:00 local time, time of day as fraction.
using TDateTime = double;
constexpr double UnixDateDelta = 25569.0;
TDateTime EncodeDate(int year, int month, int day);   // throws EConvertError
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// Days past what an int's years hold give the last day of the last year.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
TDateTime Now();  // local time
// Seconds since 1970-01-01 00:00 UTC as "YYYY-MM-DD HH:MM:SS UTC", exact for
// any count (years past 9999 and before 1 included).
std::string UnixTimeText(int64_t seconds);

}  // namespace kq
