// The two sides of the code-page conversions: one character at a time
// between a code page and Unicode.  Private to CodePages.cpp.
#pragma once

#include <string>

#include "rtl/CodePages.h"

namespace kq {

// The Unicode characters of bytes in the ANSI or the OEM code page; false
// when they are not valid there.
bool CodePageToUnicode(const std::string& bytes, TCodePage page, std::u32string& text);
// The bytes of text in the ANSI or the OEM code page; false when one
// character has no exact form there.
bool UnicodeToCodePage(const std::u32string& text, TCodePage page, std::string& bytes);

// Between characters and UTF-16, which the Win32 side's calls take; an
// unpaired surrogate stands for itself.  In CodePages.cpp.
std::u16string Utf16OfUnicode(const std::u32string& text);
std::u32string UnicodeOfUtf16(const std::u16string& text);

}  // namespace kq
