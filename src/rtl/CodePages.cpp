/*
 * Moves names between code pages and program text, which is ANSI bytes plus "<U+XXXX>" markers.
 * Reading goes from bytes to Unicode (ToUnicode) and then to program text (ProgramTextOfUnicode),
 * which writes a marker for each character the ANSI page cannot hold. Writing back goes through
 * UnicodeOf, where ReadMarker accepts only the exact spelling MarkerOf produces. Each public entry
 * first takes an ASCII shortcut when the text contains no "<U+". The per-page tables come from the
 * platform functions in CodePages_sides.h.
 */
#include "rtl/CodePages.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "rtl/CodePages_sides.h"

namespace kq {

namespace {

// Above 0x10FFFF, so no valid character equals it; ReadUtf8 returns it to mean "no character".
constexpr char32_t kBadCharacter = 0xFFFFFFFF;

std::string MarkerOf(char32_t c) {
    char buffer[16];
    // "%04X" pads to at least four digits: 0x3C gives "<U+003C>" and 0x1F600 gives "<U+1F600>".
    // The longest possible output, "<U+FFFFFFFF>", is 12 characters and fits the buffer.
    std::snprintf(buffer, sizeof buffer, "<U+%04X>", static_cast<unsigned>(c));
    return buffer;
}

// bytes is scratch that is overwritten on every call; the result is true only when the character
// converts exactly.
bool AnsiHolds(char32_t c, std::string& bytes) { return UnicodeToCodePage(std::u32string(1, c), TCodePage::Ansi, bytes); }

// Reads "<U+" and 1 to 6 hex digits of either case up to a '>' at
// text[at]: the code point and the length, whatever the spelling.
bool ReadMarkerForm(const std::string& text, size_t at, char32_t& value, size_t& length) {
    // The size test keeps text[at + 2] inside the string; the prefix is "<", then 'U' or 'u', then
    // '+'.
    if (text.size() < at + 3 || (text[at + 1] != 'U' && text[at + 1] != 'u') || text[at] != '<' || text[at + 2] != '+')
        return false;
    size_t end = at + 3;
    value = 0;
    // At most seven digits are read, so value cannot overflow 32 bits, and a seventh digit is
    // still seen so that the next check can refuse it.
    while (end < text.size() && end - at - 3 < 7 && std::isxdigit(static_cast<unsigned char>(text[end]))) {
        const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(text[end])));
        value = value * 16 + static_cast<char32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
        ++end;
    }
    // Refuses a marker with no digits, more than six digits, or no closing '>' directly after the
    // digits.
    if (end == at + 3 || end - at - 3 > 6 || end >= text.size() || text[end] != '>') return false;
    length = end + 1 - at;
    return true;
}

// The character a marker at text[at] stands for, and its length; none when
// no marker starts there.  A marker is one only as the program writes it
// (MarkerOf: upper case, four digits or as many as the code point needs)
// and only where the program writes one, for a character the code page
// cannot hold or for '<': any other spelling ("<U+0061>", "<U+0065E5>",
// "<U+002E>") is text, so that one name has one spelling and the checks of
// a typed name are those of the name stored.
bool ReadMarker(const std::string& text, size_t at, char32_t& c, size_t& length) {
    char32_t value = 0;
    if (!ReadMarkerForm(text, at, value, length)) return false;
    // Code point zero, values beyond Unicode and surrogate halves are never markers.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return false;
    // Only the canonical spelling counts: "<U+03c0>" and "<U+0003C0>" both differ from
    // MarkerOf(0x3C0).
    if (text.compare(at, length, MarkerOf(value)) != 0) return false;
    std::string bytes;
    // A character the ANSI page holds is never written as a marker, so "<U+0061>" stays text; '<'
    // is the only exception.
    if (value != '<' && AnsiHolds(value, bytes)) return false;
    c = value;
    return true;
}

// Matches upper-case "U" only, like StartsMarkerLook, because MarkerOf writes only that form.
bool HoldsMarkerStart(const std::string& text) { return text.find("<U+") != std::string::npos; }

// One character of UTF-8 at bytes[at]; kBadCharacter for a sequence the
// standard does not allow.
char32_t ReadUtf8(const std::string& bytes, size_t& at) {
    // A continuation byte (0x80–0xBF) or a lead of 0xF8 or above falls through to kBadCharacter.
    const auto lead = static_cast<unsigned char>(bytes[at++]);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return kBadCharacter;
    }
    for (; more > 0; --more) {
        if (at >= bytes.size()) return kBadCharacter;
        const auto next = static_cast<unsigned char>(bytes[at]);
        if ((next & 0xC0) != 0x80) return kBadCharacter;
        c = (c << 6) | (next & 0x3F);
        ++at;
    }
    // least refuses overlong forms: C0 80 decodes to 0, which is below 0x80, so it is bad.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return kBadCharacter;
    return c;
}

bool Utf8ToUnicode(const std::string& bytes, std::u32string& text) {
    text.clear();
    for (size_t at = 0; at < bytes.size();) {
        const char32_t c = ReadUtf8(bytes, at);
        if (c == kBadCharacter) return false;
        text += c;
    }
    return true;
}

// Characters of bytes in any of the code pages; false when not valid there.
bool ToUnicode(const std::string& bytes, TCodePage page, std::u32string& text) {
    if (page == TCodePage::Utf8) return Utf8ToUnicode(bytes, text);
    if (page != TCodePage::Latin1) return CodePageToUnicode(bytes, page, text);
    text.clear();
    // In Latin-1 each byte value is its own code point.
    for (char b : bytes) text += static_cast<unsigned char>(b);
    return true;
}

bool FromUnicode(const std::u32string& text, TCodePage page, std::string& bytes) {
    if (page != TCodePage::Latin1) return UnicodeToCodePage(text, page, bytes);
    bytes.clear();
    for (char32_t c : text) {
        // A character above 0xFF has no Latin-1 byte, so the whole conversion fails.
        if (c > 0xFF) return false;
        bytes += static_cast<char>(c);
    }
    return true;
}

// Example: 0x65E5 gives E6 97 A5, and 0x41 gives the single byte 0x41.
void AppendUtf8(std::string& bytes, char32_t c) {
    if (c < 0x80) {
        bytes += static_cast<char>(c);
    } else if (c < 0x800) {
        bytes += static_cast<char>(0xC0 | (c >> 6));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += static_cast<char>(0xE0 | (c >> 12));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (c >> 18));
        bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// '<' followed by "U+" would read as a marker.
bool StartsMarkerLook(const std::u32string& text, size_t at) {
    return text[at] == '<' && at + 2 < text.size() && text[at + 1] == 'U' && text[at + 2] == '+';
}

std::string ProgramTextOfUnicode(const std::u32string& text) {
    std::string bytes;
    // When the whole text converts and no "<U+" appears, the ANSI bytes are the program text as
    // they are.
    if (UnicodeToCodePage(text, TCodePage::Ansi, bytes) && !HoldsMarkerStart(bytes)) return bytes;
    std::string result;
    for (size_t at = 0; at < text.size(); ++at) {
        // A '<' that starts "<U+" becomes "<U+003C>", so a name "<U+0041>" is stored as
        // "<U+003C>U+0041>" and reads back unchanged.
        if (!StartsMarkerLook(text, at) && AnsiHolds(text[at], bytes)) {
            result += bytes;
        } else {
            result += MarkerOf(text[at]);
        }
    }
    return result;
}

// The characters of program text: its markers read back, the rest through
// the ANSI code page (byte for byte where that fails).
std::u32string UnicodeOf(const std::string& text) {
    std::u32string result;
    std::string run;
    std::u32string converted;
    // Bytes between markers are converted as one run; if the ANSI page refuses the run, each byte
    // becomes the code point of its own value.
    auto flush = [&] {
        if (run.empty()) return;
        if (CodePageToUnicode(run, TCodePage::Ansi, converted)) {
            result += converted;
        } else {
            for (char b : run) result += static_cast<unsigned char>(b);
        }
        run.clear();
    };
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        size_t length = 0;
        if (ReadMarker(text, at, c, length)) {
            flush();
            result += c;
            at += length;
        } else {
            run += text[at++];
        }
    }
    flush();
    return result;
}

}  // namespace

bool IsAscii(const std::string& bytes) {
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80) return false;
    return true;
}

bool IsValidUtf8(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();)
        if (ReadUtf8(bytes, at) == kBadCharacter) return false;
    return true;
}

std::string ProgramTextOf(const std::string& bytes, TCodePage page) {
    // Most names are ASCII, which every code page here holds as it is.
    if (IsAscii(bytes) && !HoldsMarkerStart(bytes)) return bytes;
    std::u32string text;
    if (ToUnicode(bytes, page, text)) return ProgramTextOfUnicode(text);
    // Bytes that are not valid UTF-8 are read as ANSI instead, so the name is still shown.
    if (page == TCodePage::Utf8) return ProgramTextOf(bytes, TCodePage::Ansi);
    return bytes;
}

bool CodePageBytesOf(const std::string& text, TCodePage page, std::string& bytes) {
    if (IsAscii(text) && !HoldsMarkerStart(text)) {
        bytes = text;
        return true;
    }
    if (page == TCodePage::Utf8) {
        // UTF-8 can hold every character, so this branch cannot fail.
        bytes = Utf8Of(text);
        return true;
    }
    // ANSI program text with no marker is already the bytes wanted.
    if (page == TCodePage::Ansi && !HoldsMarkerStart(text)) {
        bytes = text;
        return true;
    }
    return FromUnicode(UnicodeOf(text), page, bytes);
}

std::string Utf8Of(const std::string& text) {
    if (IsAscii(text) && !HoldsMarkerStart(text)) return text;
    std::string bytes;
    for (char32_t c : UnicodeOf(text)) AppendUtf8(bytes, c);
    return bytes;
}

std::u16string Utf16OfUnicode(const std::u32string& text) {
    std::u16string wide;
    for (char32_t c : text) {
        if (c < 0x10000) {
            wide += static_cast<char16_t>(c);
        } else {
            // Example: 0x1F600 minus 0x10000 is 0xF600, which gives the pair D83D DE00.
            wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return wide;
}

std::u32string UnicodeOfUtf16(const std::u16string& text) {
    std::u32string characters;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Pairs are combined only when a high half is followed by a low half; an unpaired half is
        // passed on as its own value.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        characters += c;
    }
    return characters;
}

std::u16string Utf16Of(const std::string& text) { return Utf16OfUnicode(UnicodeOf(text)); }

std::string ProgramTextOfUtf16(const std::u16string& text) { return ProgramTextOfUnicode(UnicodeOfUtf16(text)); }

std::string MarkersAsOneCharacter(const std::string& text, char stand) {
    if (!HoldsMarkerStart(text)) return text;
    std::string result;
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        size_t length = 0;
        if (ReadMarker(text, at, c, length)) {
            // '<' and other ASCII characters come back as themselves; any other character becomes
            // stand.
            result += c < 0x80 ? static_cast<char>(c) : stand;
            at += length;
        } else {
            result += text[at++];
        }
    }
    return result;
}

std::string CharactersBeyondCodePage(const std::string& text) {
    std::string listed;
    std::string bytes;
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        size_t length = 0;
        // Bytes outside markers are skipped one at a time.
        if (!ReadMarker(text, at, c, length)) {
            ++at;
            continue;
        }
        at += length;
        // ReadMarker has already refused every ANSI-held character except '<', so only '<' is
        // skipped here.
        if (AnsiHolds(c, bytes)) continue;
        const std::string marker = MarkerOf(c);
        // Strips the angle brackets: "<U+65E5>" becomes "U+65E5".
        const std::string shown = marker.substr(1, marker.size() - 2);
        if (listed.find(shown) != std::string::npos) continue;
        if (!listed.empty()) listed += ' ';
        listed += shown;
    }
    return listed;
}

}  // namespace kq

namespace kq {

bool FindMisspelledMarker(const std::string& text, std::string& marker) {
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        char32_t value = 0, c = 0;
        size_t length = 0;
        // The text has the shape of a marker but not the program's spelling, for example
        // "<u+65e5>" or "<U+0061>".
        if (ReadMarkerForm(text, at, value, length) && !ReadMarker(text, at, c, length)) {
            marker = text.substr(at, length);
            return true;
        }
    }
    return false;
}

std::string ShownFormOf(const std::string& text) {
    // Reading the text back and writing it again normalises it: "<U+003C>a" becomes "<a", because
    // that '<' is not followed by "U+".
    if (!HoldsMarkerStart(text)) return text;
    return ProgramTextOfUnicode(UnicodeOf(text));
}

}  // namespace kq
