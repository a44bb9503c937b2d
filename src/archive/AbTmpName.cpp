/*
 * Makes and recognises the names of the program's temporary files, records and aside copies. A new
 * name is the prefix, eight hex digits of a nonce from NextNonce, eight hex digits of CheckOf that
 * nonce, then an extension. IsEngineTemporaryName accepts a name only when recomputing the check
 * from the first eight digits yields the last eight. Aside names put ".~kq<16 digits>.kqold" after
 * a target's name: AsideTargetName strips that mark once IsAsideMark has passed it through the
 * same check, and AsideRecordNameOf and OutsideOutputName build companion record names from the
 * same digits.
 */
#include "archive/AbTmpName.h"

#include <atomic>
#include <chrono>
#include <random>

#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const AbTemporaryPrefix = "~kq";
const char* const TemporaryExtension = ".kqtmp";
const char* const SetRecordExtension = ".kqset";
const char* const AsideExtension = ".kqold";
const char* const OutsideOutputInfix = ".kqout";

namespace {

constexpr size_t NonceDigits = 8;
// Sixteen digits: the nonce's eight, then the check's eight.
constexpr size_t NameDigits = 2 * NonceDigits;

// The check digits of a name: a person who types a name of this form by
// chance hits them once in four thousand million.
uint32_t CheckOf(uint32_t nonce) { return MixBits32(nonce ^ 0x4B657374u); }

// Upper-case digits are refused because Hex8 writes only lower case, so the check digits are
// compared as text.
bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Fresh from the system every time: processes forked from one another
// share any generator's state, and would try the same names in step.
uint32_t NextNonce() {
    // Each call takes a different counter value, so two calls in one process still differ when the
    // device and the clock repeat.
    static std::atomic<uint32_t> counter{0};
    std::random_device device;
    const auto now = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return device() ^ (now * 2654435761u) ^ counter.fetch_add(0x9E3779B9u);
}

// "~kq<16 hex digits>.kqold" with digits that check themselves.
bool IsAsideMark(const std::string& mark) {
    // The aside extension is swapped for the temporary one so that the same digit check decides:
    // "~kq<16 digits>.kqold" is tested as "~kq<16 digits>.kqtmp".
    const size_t extensionSize = std::string(AsideExtension).size();
    return mark.size() > extensionSize && SameText(mark.substr(mark.size() - extensionSize), AsideExtension) &&
           IsEngineTemporaryName(mark.substr(0, mark.size() - extensionSize) + TemporaryExtension);
}

}  // namespace

std::string Hex8(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(8, '0');
    // Fills from the last character, four bits per step: 0x1f gives "0000001f".
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 15];
    return text;
}

std::string NewTemporaryName(const std::string& extension) {
    const uint32_t nonce = NextNonce();
    return std::string(AbTemporaryPrefix) + Hex8(nonce) + Hex8(CheckOf(nonce)) + extension;
}

bool IsEngineTemporaryName(const std::string& name) {
    const std::string prefix = AbTemporaryPrefix;
    const size_t extensionSize = std::string(TemporaryExtension).size();
    // ".kqtmp" and ".kqset" are both six characters, so every accepted name is 3 + 16 + 6 = 25
    // long; this test also keeps the substr calls below in range.
    if (name.size() != prefix.size() + NameDigits + extensionSize) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string extension = name.substr(name.size() - extensionSize);
    if (!SameText(extension, TemporaryExtension) && !SameText(extension, SetRecordExtension)) return false;
    const std::string digits = name.substr(prefix.size(), NameDigits);
    for (const char c : digits)
        if (!IsLowerHex(c)) return false;
    // Cannot fail: all eight digits are hex, and eight of them fit in 32 bits.
    const auto nonce = static_cast<uint32_t>(std::stoul(digits.substr(0, NonceDigits), nullptr, 16));
    return digits.substr(NonceDigits) == Hex8(CheckOf(nonce));
}

std::string AsideTargetName(const std::string& name) {
    const size_t markedSize = std::string(AbTemporaryPrefix).size() + NameDigits + std::string(AsideExtension).size();
    // markedSize is 25, so at least one character must come before the '.' ahead of the mark:
    // "a.txt.~kq<16 digits>.kqold" gives "a.txt".
    if (name.size() <= markedSize + 1 || name[name.size() - markedSize - 1] != '.') return std::string();
    if (!IsAsideMark(name.substr(name.size() - markedSize))) return std::string();
    return name.substr(0, name.size() - markedSize - 1);
}

std::string AsideRecordNameOf(const std::string& asideName) {
    const size_t markedSize = std::string(AbTemporaryPrefix).size() + NameDigits + std::string(AsideExtension).size();
    // Keeps "~kq<16 digits>" and appends ".kqset". A name shorter than markedSize makes substr
    // throw std::out_of_range.
    return asideName.substr(asideName.size() - markedSize, markedSize - std::string(AsideExtension).size()) +
           SetRecordExtension;
}

std::string OutsideOutputName(const std::string& recordName, const std::string& extension) {
    // Drops the record extension: "~kq<digits>.kqset" with ".txt" becomes "~kq<digits>.kqout.txt".
    return recordName.substr(0, recordName.size() - std::string(SetRecordExtension).size()) + OutsideOutputInfix +
           extension;
}

}  // namespace kq
