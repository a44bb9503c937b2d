// Win32 side of the code-page conversions: the system's own tables, with
// best-fit letters switched off and the default character noticed, so that a
// name that does not convert exactly is known as such.
#include <windows.h>

#include "rtl/CodePages_sides.h"

namespace kq {

namespace {

UINT SystemCodePage(TCodePage page) {
    if (page == TCodePage::Oem) return CP_OEMCP;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

std::wstring Utf16Of(const std::u32string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x10000) {
            wide += static_cast<wchar_t>(c);
        } else {
            c -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (c >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        }
    }
    return wide;
}

}  // namespace

bool CodePageToUnicode(const std::string& bytes, TCodePage page, std::u32string& text) {
    text.clear();
    if (bytes.empty()) return true;
    const UINT cp = SystemCodePage(page);
    const int length = static_cast<int>(bytes.size());
    const int count = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (count <= 0) return false;
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), length, &wide[0], count) != count) return false;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
            const char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        text += c;
    }
    return true;
}

bool UnicodeToCodePage(const std::u32string& text, TCodePage page, std::string& bytes) {
    bytes.clear();
    if (text.empty()) return true;
    const std::wstring wide = Utf16Of(text);
    const UINT cp = SystemCodePage(page);
    const int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    const int count =
        WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr, &usedDefault);
    if (count <= 0 || usedDefault) return false;
    bytes.assign(static_cast<size_t>(count), '\0');
    usedDefault = FALSE;
    if (WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), length, &bytes[0], count, nullptr,
                            &usedDefault) != count ||
        usedDefault)
        return false;
    // Best fit off still lets a few characters through as others (some
    // systems' tables): only a conversion that reads back the same is exact.
    std::u32string back;
    return CodePageToUnicode(bytes, page, back) && back == text;
}

}  // namespace kq
