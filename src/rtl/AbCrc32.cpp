#include "rtl/AbCrc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KQ_CRC_CLMUL 1
// Some compilers' 512-bit intrinsics start from a deliberately undefined
// register, which their own uninitialised-use warning then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define KQ_CRC_CLMUL 0
#endif
// The 512-bit form where the compiler keeps such registers safely on the
// stack (64-bit, not Windows, whose compilers cannot align those spills).
#if KQ_CRC_CLMUL && defined(__x86_64__) && !defined(_WIN32)
#define KQ_CRC_WIDE 1
#else
#define KQ_CRC_WIDE 0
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

// Folding with carry-less multiplication: 128-bit lanes of the running value
// are multiplied forward over the bytes that follow and added to them, then
// joined into one lane, then reduced to 32 bits with a Barrett step.  Folding
// a lane forward by D bits multiplies its low half by x^(D+32) and its high
// half by x^(D-32), both modulo the polynomial, in reflected bit order.
constexpr uint64_t PowerOfX(int n) {
    uint64_t r = 1;  // x^n modulo 0x104C11DB7, plain bit order
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
    }
    return r;
}
constexpr uint64_t FoldConstant(int n) {
    const uint64_t v = PowerOfX(n);
    uint64_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (uint64_t(1) << i)) r |= uint64_t(1) << (31 - i);
    return r << 1;
}
struct FoldPair {
    uint64_t low, high;
};
constexpr FoldPair FoldBy(int bits) { return {FoldConstant(bits + 32), FoldConstant(bits - 32)}; }
constexpr FoldPair kFold128 = FoldBy(128), kFold256 = FoldBy(256), kFold384 = FoldBy(384), kFold512 = FoldBy(512);
static_assert(kFold128.low == 0x01751997d0 && kFold128.high == 0x00ccaa009e, "fold constants");
static_assert(kFold512.low == 0x0154442bd4 && kFold512.high == 0x01c6e41596, "fold constants");

#define KQ_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KQ_CLMUL_TARGET inline __m128i Pair128(FoldPair k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}
KQ_CLMUL_TARGET inline __m128i Load128(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x * (its two fold constants), added to the next 128 bits of input.
KQ_CLMUL_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Byte shuffles that move the first r bytes of a register to its top
// (kShifts + r) and the bytes from r on to its bottom (kShifts + 16 + r).
alignas(16) const uint8_t kShifts[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The r bytes at p (0 < r < 16) appended to the folded value x: the last 16
// bytes of x-and-tail become the new value, and the r bytes of x in front of
// them are folded over it.  Byte shuffles do the shifting, so short inputs
// and ragged ends need no table steps.
KQ_CLMUL_TARGET inline __m128i FoldTail(__m128i x, const uint8_t* p, size_t r, __m128i k3k4) {
    const __m128i toHigh = Load128(kShifts + r);       // x's first r bytes to the top
    const __m128i toLow = Load128(kShifts + 16 + r);  // x's last 16 - r bytes to the bottom
    const __m128i head = _mm_shuffle_epi8(x, toHigh);
    const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(x, toLow), Load128(p + r - 16), toLow);
    return Fold128(head, k3k4, rest);
}

// 128 bits to 64, then to 32 by Barrett reduction.
KQ_CLMUL_TARGET inline uint32_t Reduce(__m128i x1) {
    const __m128i k3k4 = Pair128(kFold128);
    const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(FoldConstant(64)));
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);  // Barrett quotient, polynomial
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Fold constants for 128 * j bits, j = 0 to 15.
struct FoldTable {
    alignas(16) uint64_t k[16][2];
};
constexpr FoldTable MakeFoldTable() {
    FoldTable t{};
    for (int j = 1; j < 16; ++j) {
        t.k[j][0] = FoldBy(128 * j).low;
        t.k[j][1] = FoldBy(128 * j).high;
    }
    return t;
}
constexpr FoldTable kFoldTable = MakeFoldTable();

// x multiplied forward by 128 * j bits.
KQ_CLMUL_TARGET inline __m128i FoldForward(__m128i x, size_t j) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFoldTable.k[j]));
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Up to four bytes by table (a slice of four where there are four).
inline uint32_t RaggedHead(uint32_t crc, const uint8_t* p, size_t count) {
    if (count != 4) {
        while (count-- > 0) crc = Crc32Byte(*p++, crc);
        return crc;
    }
    const uint32_t v = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    return kCrcTables[3][v & 0xFF] ^ kCrcTables[2][(v >> 8) & 0xFF] ^ kCrcTables[1][(v >> 16) & 0xFF] ^
           kCrcTables[0][v >> 24];
}

// Whole blocks, each folded straight to the end with its own constant.
KQ_CLMUL_TARGET inline uint32_t Crc32Blocks(uint32_t crc, const uint8_t* p, size_t blocks) {
    __m128i acc = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    if (blocks == 1) return Reduce(acc);
    acc = FoldForward(acc, blocks - 1);
    for (size_t i = 1; i + 1 < blocks; ++i) acc = _mm_xor_si128(acc, FoldForward(Load128(p + 16 * i), blocks - 1 - i));
    return Reduce(_mm_xor_si128(acc, Load128(p + 16 * (blocks - 1))));
}

// 16 <= count < 256.  The ragged part goes first, as a block padded in front
// (leading zeros leave a CRC that starts from zero alone, and the start value
// is added to the first four bytes); then every block is folded straight to
// the end with its own constant, so the multiplications run side by side
// instead of one after another.
KQ_CLMUL_TARGET uint32_t Crc32Short(uint32_t crc, const uint8_t* p, size_t count) {
    const size_t r = count & 15;
    // Up to four ragged bytes cost less by table than a padded block's two
    // multiplications (measured; the multiplier is what short inputs wait on).
    if (r <= 4) return Crc32Blocks(RaggedHead(crc, p, r), p + r, count / 16);
    const __m128i toHigh = Load128(kShifts + r);
    const __m128i start = _mm_cvtsi32_si128(static_cast<int>(crc));
    const __m128i first = _mm_shuffle_epi8(_mm_xor_si128(Load128(p), start), toHigh);
    const size_t blocks = (count - r) / 16;  // whole blocks after the first
    if (blocks == 0) return Reduce(first);
    p += r;
    // Start-value bytes beyond a short first block belong to the next one.
    __m128i acc = _mm_xor_si128(Load128(p), _mm_shuffle_epi8(start, Load128(kShifts + 16 + r)));
    acc = blocks == 1 ? acc : FoldForward(acc, blocks - 1);
    acc = _mm_xor_si128(acc, FoldForward(first, blocks));
    for (size_t i = 1; i + 1 < blocks; ++i) acc = _mm_xor_si128(acc, FoldForward(Load128(p + 16 * i), blocks - 1 - i));
    if (blocks > 1) acc = _mm_xor_si128(acc, Load128(p + 16 * (blocks - 1)));
    return Reduce(acc);
}

// One lane x1 standing for everything before p; folds in the count (< 64)
// bytes left and reduces to the CRC.
KQ_CLMUL_TARGET inline uint32_t FinishCrc(__m128i x1, const uint8_t* p, size_t count) {
    const __m128i k3k4 = Pair128(kFold128);
    while (count >= 16) {
        x1 = Fold128(x1, k3k4, Load128(p));
        p += 16;
        count -= 16;
    }
    if (count > 0) x1 = FoldTail(x1, p, count, k3k4);
    return Reduce(x1);
}

// count >= 256.
KQ_CLMUL_TARGET uint32_t Crc32Clmul(uint32_t crc, const uint8_t* p, size_t count) {
    const __m128i k3k4 = Pair128(kFold128);
    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load128(p + 16);
    // Four lanes hide the multiplier's latency on long inputs.
    const __m128i k1k2 = Pair128(kFold512);
    __m128i x3 = Load128(p + 32), x4 = Load128(p + 48);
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
    return FinishCrc(x1, p, count);
}

#if KQ_CRC_WIDE
// The same folding on 512-bit registers (four lanes each): four registers
// fold 256 bytes per step.  Long buffers only; the joined lane goes on in
// FinishCrc.
#define KQ_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

KQ_WIDE_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     next, 0x96);
}
KQ_WIDE_TARGET inline __m512i Broadcast(FoldPair k) {
    return _mm512_broadcast_i32x4(_mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low)));
}
KQ_WIDE_TARGET inline __m512i Load512(const uint8_t* at) { return _mm512_loadu_si512(at); }

// count >= 256.
KQ_WIDE_TARGET uint32_t Crc32Wide(uint32_t crc, const uint8_t* p, size_t count) {
    const __m512i k2048 = Broadcast(FoldBy(2048));
    const __m512i k512 = Broadcast(kFold512);
    __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
    p += 256;
    count -= 256;
    while (count >= 256) {
        z0 = Fold512(z0, k2048, Load512(p));
        z1 = Fold512(z1, k2048, Load512(p + 64));
        z2 = Fold512(z2, k2048, Load512(p + 128));
        z3 = Fold512(z3, k2048, Load512(p + 192));
        p += 256;
        count -= 256;
    }
    // Four registers to one, then its four lanes to one.
    const __m512i zero = _mm512_setzero_si512();
    __m512i z = _mm512_ternarylogic_epi64(Fold512(z0, Broadcast(FoldBy(1536)), z3),
                                          Fold512(z1, Broadcast(FoldBy(1024)), zero), Fold512(z2, k512, zero), 0x96);
    while (count >= 64) {
        z = Fold512(z, k512, Load512(p));
        p += 64;
        count -= 64;
    }
    const __m512i lanes = _mm512_set_epi64(0, 0, static_cast<long long>(kFold128.high),
                                           static_cast<long long>(kFold128.low), static_cast<long long>(kFold256.high),
                                           static_cast<long long>(kFold256.low), static_cast<long long>(kFold384.high),
                                           static_cast<long long>(kFold384.low));
    const __m512i t = Fold512(z, lanes, zero);
    const __m128i x = _mm_xor_si128(_mm_xor_si128(_mm512_extracti32x4_epi32(z, 3), _mm512_castsi512_si128(t)),
                                    _mm_xor_si128(_mm512_extracti32x4_epi32(t, 1), _mm512_extracti32x4_epi32(t, 2)));
    return FinishCrc(x, p, count);
}

#endif

// What the processor offers, found once at start-up: 0 the table form only,
// 1 carry-less multiplication, 2 also on 512-bit registers.  A call made
// before this is set (from another unit's start-up) takes the table form.
int DetectCrcLevel() {
    __builtin_cpu_init();  // start-up code may run before the run-time library's own probe
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) return 0;
#if KQ_CRC_WIDE
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq")) return 2;
#endif
    return 1;
}
const int kCrcLevel = DetectCrcLevel();

}  // namespace
#endif

uint32_t Crc32Update(uint32_t crc, const void* buffer, size_t count) {
#if KQ_CRC_CLMUL
    if (count >= 16 && kCrcLevel != 0) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        if (count < 256) return Crc32Short(crc, p, count);
#if KQ_CRC_WIDE
        if (kCrcLevel == 2) return Crc32Wide(crc, p, count);
#endif
        return Crc32Clmul(crc, p, count);
    }
#endif
    return Crc32UpdateGeneric(crc, buffer, count);
}

void UpdateCrc32(uint32_t& crc, const void* buffer, uint16_t count) { crc = Crc32Update(crc, buffer, count); }

}  // namespace kq
