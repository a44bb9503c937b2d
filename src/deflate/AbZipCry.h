// The decoder of the traditional ZIP encryption for the legacy ZIP methods: it
// checks the 12-byte header with up to Retries passwords, asking for a new one
// after each failed try, and then decrypts the entry's data in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "deflate/AbDfCryS.h"
#include "rtl/Classes.h"

namespace kq {

class TAbZDecoder {
public:
    // Called after a failed try; may replace the password.
    using TNeedPasswordEvent = std::function<void(TAbZDecoder& sender, std::string& newPassword)>;

    // checkByteOnly: compare only header byte 11 (bits 24-31 of checkValue);
    // otherwise byte 10 (bits 16-23) must match as well.
    TAbZDecoder(const std::string& password, TStream& stream, uint32_t checkValue, bool checkByteOnly);
    virtual ~TAbZDecoder() = default;

    void InitKeys(const std::string& passphrase) { keys_.Init(passphrase); }
    // True when a password verified; the stream then stands after the header.
    // Raises EAbZipInvalidPassword after Retries failed tries.
    bool CheckPasswordHeader();
    void DecodeBuffer(void* buffer, int32_t count);
    // Asks OnNeedPassword; without a handler raises EAbZipInvalidPassword.
    virtual void AskNewPassword(std::string& password);

    TNeedPasswordEvent OnNeedPassword;
    std::string Password;
    uint8_t Retries = 3;

private:
    TAbZipKeys keys_;
    uint8_t header_[12] = {};
    uint32_t checkValue_;
    bool checkByteOnly_;
    TStream& stream_;
};

}  // namespace kq
