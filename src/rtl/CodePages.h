// File names between code pages.  The program's strings are byte strings in
// the code page of the system's file functions (the ANSI code page); archive
// formats store names in other ones (ZIP in the OEM code page or UTF-8, tar
// and gzip mostly in UTF-8).  A name is read into program text and written
// back from it here, and nowhere else.
//
// Program text holds every character the ANSI code page holds as its bytes.
// A character that code page cannot hold stands as a marker "<U+XXXX>" (its
// code point in four to six upper-case hex digits), so that it is shown
// without '?' or a wrong letter and is never taken for another name; a '<'
// of the name that would read as the start of a marker is itself written as
// one ("<U+003C>").  Markers read back to their characters, so a name with
// them is stored unchanged.  Only the markers the program writes are
// markers: one spelled otherwise (lower case, leading zeros, or for a
// character the code page holds) is text, and typed names are checked for
// those (FindMisspelledMarker), so that a name has one spelling only.  No file name holds a '<', so no file is ever
// made under a marker.
#pragma once

#include <string>

namespace kq {

enum class TCodePage : unsigned char {
    Ansi,  // the code page of the system's file functions (1252 on the POSIX side)
    Oem,   // the OEM code page (437 on the POSIX side)
    Utf8,
    Latin1,  // ISO 8859-1, whose bytes are the first 256 characters of Unicode
};

// True for bytes that are UTF-8 as the standard has it: no overlong forms,
// no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(const std::string& bytes);
// True when every byte is below 0x80.
bool IsAscii(const std::string& bytes);

// Program text of bytes in a code page.  Bytes that are not valid there (an
// invalid UTF-8 sequence) come through one for one as bytes of the ANSI
// code page.
std::string ProgramTextOf(const std::string& bytes, TCodePage page);
// The bytes of program text in a code page; false when the page cannot hold
// one of its characters exactly (no best-fit letter, no '?').
bool CodePageBytesOf(const std::string& text, TCodePage page, std::string& bytes);
// The text as UTF-8 (every character can be).
std::string Utf8Of(const std::string& text);
// Program text to and from UTF-16, for the system calls of the Win32 side
// that give names the ANSI functions would give with a '?' in them.
std::u16string Utf16Of(const std::string& text);
std::string ProgramTextOfUtf16(const std::u16string& text);
// Program text with each marker as the one character it stands for where
// that is ASCII, else as stand; for checks of the characters a name holds.
std::string MarkersAsOneCharacter(const std::string& text, char stand);
// The first "<U+...>" of text, in any case and with one to six hex digits,
// that is no marker as the program writes one ("<U+0061>", "<U+0065E5>",
// "<U+0000>", "<u+65e5>"); false when there is none.
bool FindMisspelledMarker(const std::string& text, std::string& marker);
// Program text as a name that holds it reads back: a '<' that needs no
// marker (none before "U+") is the character itself.  The same text
// otherwise.
std::string ShownFormOf(const std::string& text);
// The characters of program text that the ANSI code page cannot hold, as
// "U+65E5 U+672C"; empty when there are none.
std::string CharactersBeyondCodePage(const std::string& text);

}  // namespace kq
