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

}  // namespace kq
