/*
 * Checks the CRC-32 routines against a bit-at-a-time reference and against each other. Known check
 * values pin the table entries and the single-byte step. A fixed buffer then checks that both
 * update calls match the reference for lengths up to 1000. A sweep over offsets and lengths
 * compares the fast and generic forms. Callers start at 0xFFFFFFFF and invert the result
 * themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/AbCrc32.h"

using namespace kq;

namespace {

// Bit-at-a-time reference: the definition of the polynomial itself.
uint32_t ReferenceCrc(const std::string& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        // Each byte takes eight shift steps, and the low bit decides whether the reflected
        // polynomial is folded in.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

}  // namespace

TEST(Crc32, KnownValuesAndFastPathAgree) {
    uint32_t crc = 0xFFFFFFFF;
    for (char c : std::string("abc")) crc = Crc32Byte(static_cast<uint8_t>(c), crc);
    EXPECT_EQ(~crc, 0x352441C2u);
    EXPECT_EQ(~Crc32Update(0xFFFFFFFF, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(AbCrc32Table[1], 0x77073096u);
    EXPECT_EQ(AbCrc32Table[255], 0x2D02EF8Du);

    std::string data;
    for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 7919) & 0xFF);
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 63u, 1000u}) {
        const std::string part = data.substr(0, len);
        uint32_t viaUpdate = 0xFFFFFFFF;
        // UpdateCrc32 takes a uint16_t length, so even the 1000-byte case fits.
        UpdateCrc32(viaUpdate, part.data(), static_cast<uint16_t>(part.size()));
        EXPECT_EQ(~viaUpdate, ReferenceCrc(part)) << len;
        EXPECT_EQ(~Crc32Update(0xFFFFFFFF, part.data(), part.size()), ReferenceCrc(part)) << len;
    }
}

TEST(Crc32, FastFormMatchesTableFormForEveryLengthAndAlignment) {
    std::vector<uint8_t> data(5000);
    uint32_t seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // Offsets 0, 3, 6, 9, 12 and 15 try each length at six alignments.
    for (size_t offset = 0; offset < 16; offset += 3)
        for (size_t len = 0; len < 600; ++len) {
            // The start value changes with len and wraps in 32 bits, so agreement is tested beyond
            // the usual 0xFFFFFFFF seed.
            const uint32_t start = static_cast<uint32_t>(len * 2654435761u);
            ASSERT_EQ(Crc32Update(start, data.data() + offset, len), Crc32UpdateGeneric(start, data.data() + offset, len))
                << offset << " " << len;
        }
    EXPECT_EQ(Crc32Update(0xFFFFFFFF, data.data(), data.size()), Crc32UpdateGeneric(0xFFFFFFFF, data.data(), data.size()));
}
