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

}  // namespace

bool CodePageToUnicode(const std::string& bytes, TCodePage page, std::u32string& text) {
    text.clear();
    if (bytes.empty()) return true;
    const UINT cp = SystemCodePage(page);
    const int length = static_cast<int>(bytes.size());
    const int count = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (count <= 0) return false;
    std::u16string wide(static_cast<size_t>(count), u'\0');
    if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), length, reinterpret_cast<wchar_t*>(&wide[0]),
                            count) != count)
        return false;
    text = UnicodeOfUtf16(wide);
    return true;
}

bool UnicodeToCodePage(const std::u32string& text, TCodePage page, std::string& bytes) {
    bytes.clear();
    if (text.empty()) return true;
    const std::u16string utf16 = Utf16OfUnicode(text);
    const auto* wide = reinterpret_cast<const wchar_t*>(utf16.data());
    const UINT cp = SystemCodePage(page);
    const int length = static_cast<int>(utf16.size());
    BOOL usedDefault = FALSE;
    const int count = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, &usedDefault);
    if (count <= 0 || usedDefault) return false;
    bytes.assign(static_cast<size_t>(count), '\0');
    usedDefault = FALSE;
    if (WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide, length, &bytes[0], count, nullptr, &usedDefault) !=
            count ||
        usedDefault)
        return false;
    // Best fit off still lets a few characters through as others (some
    // systems' tables): only a conversion that reads back the same is exact.
    std::u32string back;
    return CodePageToUnicode(bytes, page, back) && back == text;
}

}  // namespace kq
