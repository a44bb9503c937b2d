/*
 * Implements the two cipher engines and the two streams built on them. Each engine first sets its
 * keys from the passphrase and makes or checks the 12-byte header, then transforms bytes in place.
 * The encrypting stream writes that header in its constructor; the decrypting stream needs
 * CheckHeader before any Read. A ready flag in each engine and in the decrypting stream enforces
 * that order through assertions.
 */
#include "deflate/AbDfCryS.h"

#include <chrono>
#include <cstring>
#include <random>

#include "deflate/AbDfBase.h"

namespace kq {

namespace {

// The random header bytes only need to differ from run to run.
uint8_t RandomByte() {
    // Seeded once, on the first call, from the random device mixed with the clock's tick count.
    static std::mt19937 generator([] {
        std::random_device device;
        const auto now = static_cast<uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        return device() ^ now;
    }());
    // Keeps the top 8 bits of each 32-bit output.
    return static_cast<uint8_t>(generator() >> 24);
}

}  // namespace

bool TAbZipDecryptEngine::VerifyHeader(const uint8_t header[12], const std::string& passphrase, uint32_t checkValue) {
    AbDfAssert(!passphrase.empty(), "TAbZipDecryptEngine.VerifyHeader: need a passphrase");
    InitKeys(passphrase);
    uint8_t plain[12];
    for (int i = 0; i < 12; ++i) plain[i] = keys_.Decrypt(header[i]);
    // Only one byte is compared, with bits 24-31 of checkValue, so a wrong passphrase can still
    // pass here.
    ready_ = plain[11] == static_cast<uint8_t>(checkValue >> 24);
    return ready_;
}

void TAbZipDecryptEngine::Decode(void* buffer, int32_t count) {
    AbDfAssert(ready_, "TAbZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) p[i] = keys_.Decrypt(p[i]);
}

void TAbZipEncryptEngine::CreateHeader(uint8_t header[12], const std::string& passphrase, uint32_t checkValue) {
    AbDfAssert(!passphrase.empty(), "TAbZipEncryptEngine.CreateHeader: need a passphrase");
    InitKeys(passphrase);
    for (int i = 0; i < 10; ++i) header[i] = keys_.Encrypt(RandomByte());
    // The keys restart, so the ten header bytes are the first pass's output encrypted again. The
    // keystream for the check bytes and the data then continues from this second pass's state.
    InitKeys(passphrase);
    for (int i = 0; i < 10; ++i) header[i] = keys_.Encrypt(header[i]);
    header[10] = keys_.Encrypt(static_cast<uint8_t>(checkValue >> 16));
    header[11] = keys_.Encrypt(static_cast<uint8_t>(checkValue >> 24));
    ready_ = true;
}

void TAbZipEncryptEngine::EncodeBuffer(void* buffer, int32_t count) {
    AbDfAssert(ready_, "TAbZipEncryptEngine.EncodeBuffer: must call CreateHeader first");
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) p[i] = keys_.Encrypt(p[i]);
}

// ---- TAbDfDecryptStream -----------------------------------------------------

TAbDfDecryptStream::TAbDfDecryptStream(TStream& source, const std::string& passphrase, uint32_t checkValue)
    : source_(source), passphrase_(passphrase), checkValue_(checkValue) {}

bool TAbDfDecryptStream::CheckHeader() {
    uint8_t header[12];
    source_.ReadBuffer(header, 12);
    ready_ = engine_.VerifyHeader(header, passphrase_, checkValue_);
    // Stepping back 12 bytes lets the caller retry with another passphrase; the next VerifyHeader
    // re-initialises the keys.
    if (!ready_) source_.Seek(-12, soCurrent);
    return ready_;
}

int32_t TAbDfDecryptStream::Read(void* buffer, int32_t count) {
    AbDfAssert(ready_, "TAbDfDecryptStream.Read: the stream header has not been verified");
    const int32_t got = source_.Read(buffer, count);
    // Only the bytes actually read are decoded, so the keys advance exactly as far as the source
    // did.
    if (got > 0) engine_.Decode(buffer, got);
    return got;
}

int32_t TAbDfDecryptStream::Write(const void*, int32_t) {
    AbDfAssert(false, "TAbDfDecryptStream.Write: the stream is read-only");
    return 0;
}

int64_t TAbDfDecryptStream::Seek(int64_t offset, TSeekOrigin origin) { return source_.Seek(offset, origin); }

// ---- TAbDfEncryptStream -----------------------------------------------------

TAbDfEncryptStream::TAbDfEncryptStream(TStream& dest, const std::string& passphrase, uint32_t checkValue)
    : dest_(dest) {
    uint8_t header[12];
    engine_.CreateHeader(header, passphrase, checkValue);
    dest_.WriteBuffer(header, 12);
}

int32_t TAbDfEncryptStream::Read(void*, int32_t) {
    AbDfAssert(false, "TAbDfEncryptStream.Read: the stream is write-only");
    return 0;
}

int32_t TAbDfEncryptStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    // The scratch buffer only grows and is reused across writes; encrypting a copy leaves the
    // caller's buffer untouched.
    if (scratch_.size() < static_cast<size_t>(count)) scratch_.resize(static_cast<size_t>(count));
    std::memcpy(scratch_.data(), buffer, static_cast<size_t>(count));
    engine_.EncodeBuffer(scratch_.data(), count);
    return dest_.Write(scratch_.data(), count);
}

int64_t TAbDfEncryptStream::Seek(int64_t offset, TSeekOrigin origin) { return dest_.Seek(offset, origin); }

}  // namespace kq
