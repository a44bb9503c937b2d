/*
 * Builds the messages of the archive exceptions whose table text has printf-style placeholders,
 * and maps a caught exception to the error class and code the failure callbacks report. Each
 * constructor formats AbErrorMessage of its fixed code with its arguments and passes that same
 * code on, so text and code always agree.
 */
#include "archive/AbExcept.h"

#include "deflate/AbDfBase.h"

namespace kq {

EAbVMSInvalidOrigin::EAbVMSInvalidOrigin(int origin)
    : EAbZipException(Format(AbErrorMessage(AbCode::VMSInvalidOrigin).c_str(), origin),
                      AbCode::VMSInvalidOrigin) {}

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& fileName)
    : EAbZipException(Format(AbErrorMessage(AbCode::VMSErrorOpenSwap).c_str(), fileName.c_str()),
                      AbCode::VMSErrorOpenSwap) {}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& fileName)
    : EAbZipException(Format(AbErrorMessage(AbCode::VMSSeekFail).c_str(), fileName.c_str()),
                      AbCode::VMSSeekFail) {}

EAbVMSReadFail::EAbVMSReadFail(int count, const std::string& fileName)
    : EAbZipException(Format(AbErrorMessage(AbCode::VMSReadFail).c_str(), count, fileName.c_str()),
                      AbCode::VMSReadFail) {}

EAbVMSWriteFail::EAbVMSWriteFail(int count, const std::string& fileName)
    : EAbZipException(Format(AbErrorMessage(AbCode::VMSWriteFail).c_str(), count, fileName.c_str()),
                      AbCode::VMSWriteFail) {}

EAbBBSReadTooManyBytes::EAbBBSReadTooManyBytes(int count)
    : EAbZipException(Format(AbErrorMessage(AbCode::BBSReadTooManyBytes).c_str(), count),
                      AbCode::BBSReadTooManyBytes) {}

EAbBBSWriteTooManyBytes::EAbBBSWriteTooManyBytes(int count)
    : EAbZipException(Format(AbErrorMessage(AbCode::BBSWriteTooManyBytes).c_str(), count),
                      AbCode::BBSWriteTooManyBytes) {}

TAbErrorInfo AbConvertException(const std::exception& e) {
    // Tested first, so every subclass of EAbException, EAbUserAbort and EAbUnsafeName included,
    // reports its own code rather than a generic class.
    if (auto* ab = dynamic_cast<const EAbException*>(&e)) return {ecArchive, ab->ErrorCode};
    // The codec's own exceptions carry no code; a damaged stream still has
    // to reach the failure report with a reason.
    if (dynamic_cast<const EAbInflateError*>(&e)) return {ecArchive, AbCode::InflateBlockError};
    // The exception's OS error code passes through unchanged as the reported code.
    if (auto* io = dynamic_cast<const EInOutError*>(&e)) return {ecInOutError, io->ErrorCode};
    // The stream-error classes keep no code of their own, so only their class is reported.
    if (dynamic_cast<const EFilerError*>(&e)) return {ecFilerError, 0};
    if (dynamic_cast<const EFOpenError*>(&e)) return {ecFileOpenError, 0};
    if (dynamic_cast<const EFCreateError*>(&e)) return {ecFileCreateError, 0};
    return {ecOther, 0};
}

TAbErrorInfo AbConvertException(const std::exception_ptr& e) {
    if (!e) return {ecOther, 0};
    try {
        // Rethrowing is the only way to see what an exception_ptr holds; the std::exception catch
        // hands it to the overload above.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return AbConvertException(ex);
    } catch (...) {
        return {ecOther, 0};
    }
}

}  // namespace kq
