// The root of the archive engine's exceptions, with the one ZIP failure that
// the codec's legacy-method decoder raises itself.  It sits below the engine
// and the codec so that both use it without the codec reaching up; the rest
// of the family lives in archive/AbExcept.h, which takes these over.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/SysUtils.h"

namespace kq {

class EAbException : public Exception {
public:
    // A literal message carries ErrorCode 0 ("Path not found" and the like).
    explicit EAbException(std::string message, int32_t errorCode = 0)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int32_t ErrorCode;
};

// Group class of the ZIP failures.
class EAbZipException : public EAbException {
public:
    using EAbException::EAbException;
};

// Code 4 of the engine's message table, with the table's text.
class EAbZipInvalidPassword : public EAbZipException {
public:
    static constexpr int32_t FixedCode = 4;
    EAbZipInvalidPassword() : EAbZipException("Cannot extract file - invalid password", FixedCode) {}
};

}  // namespace kq
