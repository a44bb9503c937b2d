// The traditional ZIP cipher: known answers from the format's definition,
// round trips through the engines and the streams, and the legacy decoder's
// password retries.
#include <gtest/gtest.h>

#include "DeflateTestSupport.h"
#include "rtl/AbExceptBase.h"
#include "deflate/AbDfCryS.h"
#include "deflate/AbZipCry.h"

using namespace kq;
using namespace dftest;

TEST(ZipCipher, KeysFollowTheDefinition) {
    // The key schedule written out bit for bit from the definition:
    // key0 = crc32(key0, b); key1 = (key1 + (key0 & 0xFF)) * 134775813 + 1;
    // key2 = crc32(key2, key1 >> 24), with the table-free CRC step.
    auto crcStep = [](uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        return crc;
    };
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    for (char c : std::string("password")) {
        k0 = crcStep(k0, static_cast<uint8_t>(c));
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcStep(k2, static_cast<uint8_t>(k1 >> 24));
    }
    TAbZipKeys keys;
    keys.Init("password");
    EXPECT_EQ(keys.Key0, k0);
    EXPECT_EQ(keys.Key1, k1);
    EXPECT_EQ(keys.Key2, k2);
    const uint32_t t = (k2 & 0xFFFF) | 2;
    EXPECT_EQ(keys.KeystreamByte(), static_cast<uint8_t>((t * (t ^ 1)) >> 8));
    // With no password at all the keys are the initial values.
    TAbZipKeys fresh;
    fresh.Init("");
    EXPECT_EQ(fresh.Key0, 0x12345678u);
    EXPECT_EQ(fresh.Key2, 0x34567890u);
}

TEST(ZipCipher, EnginesRoundTripAndCheckTheHeader) {
    TAbZipEncryptEngine enc;
    uint8_t header1[12], header2[12];
    enc.CreateHeader(header2, "pw", 0xBEEF0000);
    enc.CreateHeader(header1, "pw", 0xBEEF0000);
    EXPECT_NE(Bytes(header1, header1 + 10), Bytes(header2, header2 + 10));  // random bytes
    Bytes data = Text(3000);
    const Bytes plain = data;
    enc.EncodeBuffer(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_NE(data, plain);
    TAbZipDecryptEngine dec;
    EXPECT_TRUE(dec.VerifyHeader(header2, "pw", 0xBEEF0000));
    EXPECT_TRUE(dec.VerifyHeader(header1, "pw", 0xBE000000));  // only byte 11 is compared
    dec.Decode(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, plain);
    EXPECT_FALSE(TAbZipDecryptEngine().VerifyHeader(header1, "pw", 0x11000000));
    EXPECT_THROW(TAbZipDecryptEngine().VerifyHeader(header1, "", 0), EAssertionFailed);
    EXPECT_THROW(TAbZipEncryptEngine().CreateHeader(header1, "", 0), EAssertionFailed);
    EXPECT_THROW(TAbZipEncryptEngine().EncodeBuffer(data.data(), 1), EAssertionFailed);
    EXPECT_THROW(TAbZipDecryptEngine().Decode(data.data(), 1), EAssertionFailed);
}

TEST(ZipCipher, StreamsRoundTrip) {
    const Bytes plain = Binary(50000);
    TMemoryStream sealed;
    {
        TAbDfEncryptStream enc(sealed, "s3cret", 0x12340000);
        EXPECT_EQ(sealed.Size(), 12);
        Bytes copy = plain;
        enc.WriteBuffer(copy.data(), 20000);
        enc.WriteBuffer(copy.data() + 20000, 30000);
        EXPECT_EQ(copy, plain);  // the caller's data stays as it is
        char c;
        EXPECT_THROW(enc.Read(&c, 1), EAssertionFailed);
    }
    sealed.SetPosition(0);
    TAbDfDecryptStream wrong(sealed, "S3cret", 0x12340000);
    if (!wrong.CheckHeader()) {
        EXPECT_EQ(sealed.Position(), 0);
        char c;
        EXPECT_THROW(wrong.Read(&c, 1), EAssertionFailed);
    }
    sealed.SetPosition(0);
    TAbDfDecryptStream dec(sealed, "s3cret", 0x12340000);
    ASSERT_TRUE(dec.CheckHeader());
    Bytes out(plain.size());
    dec.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    EXPECT_EQ(out, plain);
    EXPECT_THROW(dec.Write("x", 1), EAssertionFailed);
}

TEST(ZipCipher, LegacyDecoderRetries) {
    TMemoryStream sealed;
    {
        TAbDfEncryptStream enc(sealed, "right", 0x5678ABCD);
        enc.WriteBuffer("payload", 7);
    }
    // The right password, checking both header bytes.
    sealed.SetPosition(0);
    TAbZDecoder ok("right", sealed, 0x5678ABCD, false);
    EXPECT_TRUE(ok.CheckPasswordHeader());
    char buf[7];
    sealed.ReadBuffer(buf, 7);
    ok.DecodeBuffer(buf, 7);
    EXPECT_EQ(std::string(buf, 7), "payload");

    // Byte 10 must match too unless only the check byte counts.
    sealed.SetPosition(0);
    TAbZDecoder strict("right", sealed, 0x5600ABCD, false);
    strict.Retries = 1;
    EXPECT_THROW(strict.CheckPasswordHeader(), EAbZipInvalidPassword);
    sealed.SetPosition(0);
    TAbZDecoder loose("right", sealed, 0x5600ABCD, true);
    EXPECT_TRUE(loose.CheckPasswordHeader());

    // Without a handler the first wrong password ends it; with one that
    // always answers wrong, it is asked after every try.
    sealed.SetPosition(0);
    TAbZDecoder lonely("wrong", sealed, 0x5678ABCD, false);
    EXPECT_THROW(lonely.CheckPasswordHeader(), EAbZipInvalidPassword);
    sealed.SetPosition(0);
    TAbZDecoder asking("wrong", sealed, 0x5678ABCD, false);
    int asked = 0;
    asking.OnNeedPassword = [&](TAbZDecoder&, std::string& p) {
        ++asked;
        p = "still wrong " + std::to_string(asked);
    };
    EXPECT_THROW(asking.CheckPasswordHeader(), EAbZipInvalidPassword);
    EXPECT_EQ(asked, 3);
    // An answer that is right is taken on the next try.
    sealed.SetPosition(0);
    TAbZDecoder helped("wrong", sealed, 0x5678ABCD, false);
    helped.OnNeedPassword = [](TAbZDecoder&, std::string& p) { p = "right"; };
    EXPECT_TRUE(helped.CheckPasswordHeader());
    EXPECT_EQ(sealed.Position(), 12);
}
