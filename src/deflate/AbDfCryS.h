// The traditional ZIP encryption of the PKWARE application note: a stream
// cipher of three 32-bit keys initialised from the password, with a 12-byte
// header in front of the data whose last byte tells whether the password is
// right.  Two engines, and two streams that wrap another stream with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/AbCrc32.h"
#include "rtl/Classes.h"

namespace kq {

// The three keys and their update with a plain byte.
struct TAbZipKeys {
    uint32_t Key0 = 0x12345678;
    uint32_t Key1 = 0x23456789;
    uint32_t Key2 = 0x34567890;

    void Init(const std::string& passphrase) {
        *this = TAbZipKeys();
        for (char c : passphrase) Update(static_cast<uint8_t>(c));
    }
    void Update(uint8_t plain) {
        Key0 = Crc32Byte(plain, Key0);
        Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
        Key2 = Crc32Byte(static_cast<uint8_t>(Key1 >> 24), Key2);
    }
    uint8_t KeystreamByte() const {
        const uint32_t t = (Key2 & 0xFFFF) | 2;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t Decrypt(uint8_t cipher) {
        const uint8_t plain = cipher ^ KeystreamByte();
        Update(plain);
        return plain;
    }
    uint8_t Encrypt(uint8_t plain) {
        const uint8_t cipher = plain ^ KeystreamByte();
        Update(plain);
        return cipher;
    }
};

class TAbZipDecryptEngine {
public:
    void InitKeys(const std::string& passphrase) { keys_.Init(passphrase); }
    // Whether the header's last byte equals checkValue's high byte; the keys
    // are then ready for the data.
    bool VerifyHeader(const uint8_t header[12], const std::string& passphrase, uint32_t checkValue);
    void Decode(void* buffer, int32_t count);

private:
    TAbZipKeys keys_;
    bool ready_ = false;
};

class TAbZipEncryptEngine {
public:
    void InitKeys(const std::string& passphrase) { keys_.Init(passphrase); }
    // Ten random bytes, then bits 16-23 and 24-31 of checkValue, all encrypted.
    void CreateHeader(uint8_t header[12], const std::string& passphrase, uint32_t checkValue);
    void EncodeBuffer(void* buffer, int32_t count);

private:
    TAbZipKeys keys_;
    bool ready_ = false;
};

// Read-only: decrypts what it reads from the source after CheckHeader.
class TAbDfDecryptStream : public TStream {
public:
    TAbDfDecryptStream(TStream& source, const std::string& passphrase, uint32_t checkValue);
    // Reads and verifies the header; on failure the source stands again on
    // the header's first byte.
    bool CheckHeader();
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Moves the source; the keys do not follow.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return source_.Size(); }

private:
    TStream& source_;
    std::string passphrase_;
    uint32_t checkValue_;
    TAbZipDecryptEngine engine_;
    bool ready_ = false;
};

// Write-only: writes the header when made, then encrypts everything written.
class TAbDfEncryptStream : public TStream {
public:
    TAbDfEncryptStream(TStream& dest, const std::string& passphrase, uint32_t checkValue);
    int32_t Read(void* buffer, int32_t count) override;
    // The caller's data stays as it is; an encrypted copy goes out.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return dest_.Size(); }

private:
    TStream& dest_;
    TAbZipEncryptEngine engine_;
    std::vector<uint8_t> scratch_;
};

}  // namespace kq
