/*
 * Checks a traditional ZIP encryption header against a password and decrypts entry data with the
 * keys that the check set up. DecodeBuffer uses the keys as CheckPasswordHeader left them after
 * its successful try.
 */
#include "deflate/AbZipCry.h"

#include "rtl/AbExceptBase.h"

namespace kq {

TAbZDecoder::TAbZDecoder(const std::string& password, TStream& stream, uint32_t checkValue, bool checkByteOnly)
    : Password(password), checkValue_(checkValue), checkByteOnly_(checkByteOnly), stream_(stream) {}

bool TAbZDecoder::CheckPasswordHeader() {
    const int64_t start = stream_.Position();
    bool ok = false;
    for (int tries = 0; !ok && tries < Retries; ++tries) {
        InitKeys(Password);
        // Each try rewinds to the header's start, so every password is checked against the same 12
        // bytes.
        stream_.Seek(start, soBeginning);
        stream_.ReadBuffer(header_, 12);
        for (uint8_t& b : header_) b = keys_.Decrypt(b);
        ok = header_[11] == static_cast<uint8_t>(checkValue_ >> 24) &&
             (checkByteOnly_ || header_[10] == static_cast<uint8_t>(checkValue_ >> 16));
        // The request comes after every failed try, the last one included.
        if (!ok) AskNewPassword(Password);
    }
    if (!ok) throw EAbZipInvalidPassword();
    return true;
}

void TAbZDecoder::DecodeBuffer(void* buffer, int32_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) p[i] = keys_.Decrypt(p[i]);
}

void TAbZDecoder::AskNewPassword(std::string& password) {
    if (!OnNeedPassword) throw EAbZipInvalidPassword();
    OnNeedPassword(*this, password);
}

}  // namespace kq
