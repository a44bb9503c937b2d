// Exceptions of the archive engine.  Each carries a numeric code next to its
// message, and the message is the text the message table stores under that
// code, so callers can report a failure by code without parsing text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "archive/AbConst.h"
#include "archive/AbUtils.h"
#include "rtl/AbExceptBase.h"
#include "rtl/SysUtils.h"

namespace kq {

// EAbException, EAbZipException and EAbZipInvalidPassword come from
// rtl/AbExceptBase.h, shared with the codec.

// Group classes of the other format-specific failures.
class EAbCabException : public EAbException {
public:
    using EAbException::EAbException;
};
class EAbGzipException : public EAbException {
public:
    using EAbException::EAbException;
};

// A class whose message is the table text of its fixed code.
#define KQ_AB_CODED_EXCEPTION(Name, Parent, CodeValue)             \
    class Name : public Parent {                                  \
    public:                                                       \
        static constexpr int32_t FixedCode = CodeValue;           \
        Name() : Parent(AbErrorMessage(FixedCode), FixedCode) {}  \
        /* The table's text with the cause the system knows. */  \
        explicit Name(const std::string& cause)                   \
            : Parent(AbErrorMessage(FixedCode) + ": " + cause,    \
                     FixedCode) {}                                \
    };

KQ_AB_CODED_EXCEPTION(EAbBadStream, EAbException, AbCode::InvalidStream)
KQ_AB_CODED_EXCEPTION(EAbDuplicateName, EAbException, AbCode::DuplicateName)
KQ_AB_CODED_EXCEPTION(EAbNoSuchDirectory, EAbException, AbCode::NoSuchDirectory)
KQ_AB_CODED_EXCEPTION(EAbFileNotFound, EAbException, AbCode::FileNotFound)
KQ_AB_CODED_EXCEPTION(EAbNoArchive, EAbException, AbCode::NoArchive)
KQ_AB_CODED_EXCEPTION(EAbUserAbort, EAbException, AbCode::UserAbort)
KQ_AB_CODED_EXCEPTION(EAbUnhandledType, EAbException, AbCode::UnhandledType)
KQ_AB_CODED_EXCEPTION(EAbSpanningNotSupported, EAbException, AbCode::SpanningNotSupported)

KQ_AB_CODED_EXCEPTION(EAbZipBadSpanStream, EAbZipException, AbCode::SpanNeedsFileStream)
KQ_AB_CODED_EXCEPTION(EAbZipBadCRC, EAbZipException, AbCode::FailedCrcCheck)
KQ_AB_CODED_EXCEPTION(EAbZipInvalid, EAbZipException, AbCode::NotZipFile)
KQ_AB_CODED_EXCEPTION(EAbZipInvalidFactor, EAbZipException, AbCode::InvalidReduceFactor)
KQ_AB_CODED_EXCEPTION(EAbZipInvalidLFH, EAbZipException, AbCode::InvalidLocalHeader)
KQ_AB_CODED_EXCEPTION(EAbZipInvalidMethod, EAbZipException, AbCode::UnsupportedMethod)
KQ_AB_CODED_EXCEPTION(EAbZipInvalidStub, EAbZipException, AbCode::StubNotExecutable)
KQ_AB_CODED_EXCEPTION(EAbZipNoExtraction, EAbZipException, AbCode::NoExtractionSupport)
KQ_AB_CODED_EXCEPTION(EAbZipNoInsertion, EAbZipException, AbCode::NoInsertionSupport)
KQ_AB_CODED_EXCEPTION(EAbZipSpanOverwrite, EAbZipException, AbCode::SpanOverwrite)
KQ_AB_CODED_EXCEPTION(EAbZipVersion, EAbZipException, AbCode::NewerVersionRequired)
KQ_AB_CODED_EXCEPTION(EAbReadError, EAbZipException, AbCode::ReadError)
KQ_AB_CODED_EXCEPTION(EAbBBSSeekOutsideBuffer, EAbZipException, AbCode::BBSSeekOutsideBuffer)
KQ_AB_CODED_EXCEPTION(EAbBBSInvalidOrigin, EAbZipException, AbCode::BBSInvalidOrigin)

KQ_AB_CODED_EXCEPTION(EAbNoCabinetDll, EAbCabException, AbCode::NoCabinetDll)
KQ_AB_CODED_EXCEPTION(EAbFDICopyError, EAbCabException, AbCode::FDICopyError)
KQ_AB_CODED_EXCEPTION(EAbFDICreateError, EAbCabException, AbCode::FDICreateError)
KQ_AB_CODED_EXCEPTION(EAbInvalidCabFile, EAbCabException, AbCode::InvalidCabFile)
KQ_AB_CODED_EXCEPTION(EAbFCIFileOpenError, EAbCabException, AbCode::FCIFileOpenError)
KQ_AB_CODED_EXCEPTION(EAbFCIFileReadError, EAbCabException, AbCode::FCIFileReadError)
KQ_AB_CODED_EXCEPTION(EAbFCIFileWriteError, EAbCabException, AbCode::FCIFileWriteError)
KQ_AB_CODED_EXCEPTION(EAbFCIFileCloseError, EAbCabException, AbCode::FCIFileCloseError)
KQ_AB_CODED_EXCEPTION(EAbFCIFileSeekError, EAbCabException, AbCode::FCIFileSeekError)
KQ_AB_CODED_EXCEPTION(EAbFCIFileDeleteError, EAbCabException, AbCode::FCIFileDeleteError)
KQ_AB_CODED_EXCEPTION(EAbFCIAddFileError, EAbCabException, AbCode::FCIAddFileError)
KQ_AB_CODED_EXCEPTION(EAbFCICreateError, EAbCabException, AbCode::FCICreateError)

KQ_AB_CODED_EXCEPTION(EAbGzipInvalid, EAbGzipException, AbCode::GzipInvalid)
KQ_AB_CODED_EXCEPTION(EAbGzipBadCRC, EAbGzipException, AbCode::GzipBadCRC)
KQ_AB_CODED_EXCEPTION(EAbGzipBadFileSize, EAbGzipException, AbCode::GzipBadFileSize)

#undef KQ_AB_CODED_EXCEPTION

// Classes whose table text has placeholders; the arguments fill them in order.
class EAbVMSInvalidOrigin : public EAbZipException {
public:
    explicit EAbVMSInvalidOrigin(int origin);
};
class EAbVMSErrorOpenSwap : public EAbZipException {
public:
    explicit EAbVMSErrorOpenSwap(const std::string& fileName);
};
class EAbVMSSeekFail : public EAbZipException {
public:
    explicit EAbVMSSeekFail(const std::string& fileName);
};
class EAbVMSReadFail : public EAbZipException {
public:
    EAbVMSReadFail(int count, const std::string& fileName);
};
class EAbVMSWriteFail : public EAbZipException {
public:
    EAbVMSWriteFail(int count, const std::string& fileName);
};
class EAbBBSReadTooManyBytes : public EAbZipException {
public:
    explicit EAbBBSReadTooManyBytes(int count);
};
class EAbBBSWriteTooManyBytes : public EAbZipException {
public:
    explicit EAbBBSWriteTooManyBytes(int count);
};

// An entry name that would be written outside the target folder ("..\x",
// "C:\x", "\x", "CON"): its code's text and the name, so that a failure
// report can say why the entry was left out.
class EAbUnsafeName : public EAbException {
public:
    explicit EAbUnsafeName(const std::string& name)
        : EAbException(AbErrorMessage(AbCode::UnsafeName) + ": " + name, AbCode::UnsafeName) {}

protected:
    struct TWords {
        std::string text;
    };
    explicit EAbUnsafeName(const TWords& words) : EAbException(words.text, AbCode::UnsafeName) {}
};

// An entry name that cannot be written as it stands (a character that file
// names or the system's code page cannot hold, a dot Windows drops): an
// unsafe name, with words that say why.
class EAbUnwritableName : public EAbUnsafeName {
public:
    explicit EAbUnwritableName(const std::string& why) : EAbUnsafeName(TWords{why}) {}
};

// The kind and code of a failure as the archive's failure callbacks report it.
struct TAbErrorInfo {
    TAbErrorClass ErrorClass;
    int32_t ErrorCode;
};

// Tested in order: any EAbException gives (ecArchive, its code); the codec's
// EAbInflateError, corrupt compressed data, (ecArchive, 20 "Cannot inflate
// block"); EInOutError (ecInOutError, the OS code); EFilerError, EFOpenError,
// EFCreateError their class with code 0; anything else (ecOther, 0).
TAbErrorInfo AbConvertException(const std::exception& e);
// The same for whatever is in flight, for `catch (...)` handlers; an empty
// pointer or a non-standard exception gives (ecOther, 0).
TAbErrorInfo AbConvertException(const std::exception_ptr& e);

}  // namespace kq
