#include "rtl/AbCrc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KQ_CRC_CLMUL 1
#include <immintrin.h>
#else
#define KQ_CRC_CLMUL 0
#endif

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

uint32_t Crc32UpdateGeneric(uint32_t crc, const void* buffer, size_t count) {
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

#if KQ_CRC_CLMUL
namespace {

// Folding with carry-less multiplication: four 128-bit lanes are folded
// forward by 512 bits per step, then into one lane, then reduced to 32 bits
// with a Barrett step.  The constants are powers of x modulo the reflected
// polynomial (x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32), x^64) and
// the polynomial with its Barrett quotient.
#define KQ_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KQ_CLMUL_TARGET inline __m128i Load128(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x * (its two fold constants), added to the next 128 bits of input.
KQ_CLMUL_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The r bytes at p (0 < r < 16) appended to the folded value x: the last 16
// bytes of x-and-tail become the new value, and the r bytes of x in front of
// them are folded over it.  Byte shuffles do the shifting, so short inputs
// and ragged ends need no table steps.
KQ_CLMUL_TARGET inline __m128i FoldTail(__m128i x, const uint8_t* p, size_t r, __m128i k3k4) {
    alignas(16) static const uint8_t kShifts[48] = {
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const __m128i toHigh = Load128(kShifts + r);       // x's first r bytes to the top
    const __m128i toLow = Load128(kShifts + 16 + r);  // x's last 16 - r bytes to the bottom
    const __m128i head = _mm_shuffle_epi8(x, toHigh);
    const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(x, toLow), Load128(p + r - 16), toLow);
    return Fold128(head, k3k4, rest);
}

// count >= 16.
KQ_CLMUL_TARGET uint32_t Crc32Clmul(uint32_t crc, const uint8_t* p, size_t count) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    // Four lanes hide the multiplier's latency on long inputs; on short ones
    // their joining costs more than it saves.
    if (count >= 256) {
        __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
        p += 64;
        count -= 64;
        while (count >= 64) {
            x1 = Fold128(x1, k1k2, Load128(p));
            x2 = Fold128(x2, k1k2, Load128(p + 16));
            x3 = Fold128(x3, k1k2, Load128(p + 32));
            x4 = Fold128(x4, k1k2, Load128(p + 48));
            p += 64;
            count -= 64;
        }
        x1 = Fold128(x1, k3k4, x2);
        x1 = Fold128(x1, k3k4, x3);
        x1 = Fold128(x1, k3k4, x4);
    } else {
        p += 16;
        count -= 16;
    }
    while (count >= 16) {
        x1 = Fold128(x1, k3k4, Load128(p));
        p += 16;
        count -= 16;
    }
    if (count > 0) x1 = FoldTail(x1, p, count, k3k4);
    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

}  // namespace
#endif

uint32_t Crc32Update(uint32_t crc, const void* buffer, size_t count) {
#if KQ_CRC_CLMUL
    if (count >= 16 && HasClmul()) return Crc32Clmul(crc, static_cast<const uint8_t*>(buffer), count);
#endif
    return Crc32UpdateGeneric(crc, buffer, count);
}

void UpdateCrc32(uint32_t& crc, const void* buffer, uint16_t count) { crc = Crc32Update(crc, buffer, count); }

}  // namespace kq
