#include "archive/AbUtils.h"

#include <array>
#include <cstddef>

namespace kq {

namespace {

// Slicing-by-8: table k holds the CRC of a byte followed by k zero bytes, so
// eight input bytes are folded with eight independent look-ups.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr auto kCrcTables = MakeCrcTables();

}  // namespace

const uint32_t AbCrc32Table[256] = {
#define KQ_ROW(i) kCrcTables[0][i], kCrcTables[0][i + 1], kCrcTables[0][i + 2], kCrcTables[0][i + 3]
#define KQ_ROWS(i) KQ_ROW(i), KQ_ROW(i + 4), KQ_ROW(i + 8), KQ_ROW(i + 12)
    KQ_ROWS(0),   KQ_ROWS(16),  KQ_ROWS(32),  KQ_ROWS(48),  KQ_ROWS(64),  KQ_ROWS(80),  KQ_ROWS(96),  KQ_ROWS(112),
    KQ_ROWS(128), KQ_ROWS(144), KQ_ROWS(160), KQ_ROWS(176), KQ_ROWS(192), KQ_ROWS(208), KQ_ROWS(224), KQ_ROWS(240),
#undef KQ_ROWS
#undef KQ_ROW
};

uint32_t Crc32Byte(uint8_t byte, uint32_t crc) { return AbCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

uint32_t Crc32Update(uint32_t crc, const void* buffer, size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count >= 8) {
        const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
              kCrcTables[4][lo >> 24] ^ kCrcTables[3][p[4]] ^ kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^
              kCrcTables[0][p[7]];
        p += 8;
        count -= 8;
    }
    while (count-- > 0) crc = Crc32Byte(*p++, crc);
    return crc;
}

void UpdateCrc32(uint32_t& crc, const void* buffer, uint16_t count) { crc = Crc32Update(crc, buffer, count); }

}  // namespace kq
