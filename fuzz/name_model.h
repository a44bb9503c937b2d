// Names as a Windows program of Western Europe sees them, for the fuzz
// programs' models, worked out without the engine: the bytes of a UTF-8
// name (a tar header's, a pax record's) shown in the ANSI code page 1252
// (glibc's iconv tables), a character 1252 cannot hold as "<U+XXXX>"; text
// of that code page written back as UTF-8; and the names Windows would not
// write as they stand (a device, a dot or a blank at the end, a ':').
// Where the rules leave room (the five bytes 1252 leaves free, text that
// already looks like a marker), the model says nothing.
#pragma once

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kqfuzz {

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

inline iconv_t ToAnsi() {
    static const iconv_t converter = iconv_open("CP1252", "UTF-32LE");
    return converter;
}

// One character in code page 1252; none when the code page has no byte
// for it.
inline std::optional<char> AnsiByteOf(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    const iconv_t toAnsi = ToAnsi();
    if (toAnsi == NoConverter) return std::nullopt;
    char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8 & 0xFF), static_cast<char>(c >> 16 & 0xFF),
                  static_cast<char>(c >> 24)};
    char out[4];
    char* inAt = in;
    char* outAt = out;
    size_t inLeft = sizeof in, outLeft = sizeof out;
    iconv(toAnsi, nullptr, nullptr, nullptr, nullptr);
    if (iconv(toAnsi, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) || outAt - out != 1)
        return std::nullopt;
    return out[0];
}

// The character a byte of code page 1252 stands for; none for the bytes
// the code page leaves free.
inline std::optional<char32_t> CharacterOfAnsi(unsigned char byte) {
    if (byte < 0x80) return byte;
    static const iconv_t fromAnsi = iconv_open("UTF-32LE", "CP1252");
    if (fromAnsi == NoConverter) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8];
    char* inAt = in;
    char* outAt = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(fromAnsi, nullptr, nullptr, nullptr, nullptr);
    if (iconv(fromAnsi, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) || sizeof out - outLeft != 4)
        return std::nullopt;
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24);
}

// The code points of strict UTF-8 (no overlong forms, no surrogates);
// none when the bytes are not UTF-8.
inline std::optional<std::u32string> DecodeUtf8(const std::string& bytes) {
    std::u32string text;
    for (size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const int more = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                                       : lead >= 0xF0 && lead < 0xF5  ? 3
                                                                      : -1;
        if (more < 0 || at + static_cast<size_t>(more) >= bytes.size()) return std::nullopt;
        char32_t c = more == 0 ? lead : lead & (0x3F >> more);
        for (int i = 1; i <= more; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
        text += c;
        at += static_cast<size_t>(more) + 1;
    }
    return text;
}

inline void AppendUtf8Of(std::string& bytes, char32_t c) {
    if (c < 0x80) {
        bytes += static_cast<char>(c);
        return;
    }
    const int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    const unsigned lead[] = {0, 0xC0, 0xE0, 0xF0};
    bytes += static_cast<char>(lead[more] | (c >> (6 * more)));
    for (int i = more - 1; i >= 0; --i) bytes += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

inline bool LooksLikeMarker(const std::string& text) { return text.find("<U+") != std::string::npos; }

// How the program shows a name stored as UTF-8: each character in 1252, a
// character 1252 lacks as "<U+XXXX>"; bytes that are no UTF-8 taken as 1252
// as they stand.  None for names the model does not follow: text looking
// like a marker, the C1 controls (for which Windows has bytes of its own),
// anything but ASCII where iconv has no table of 1252.
inline std::optional<std::string> ShownName(const std::string& utf8) {
    if (LooksLikeMarker(utf8)) return std::nullopt;
    const std::optional<std::u32string> text = DecodeUtf8(utf8);
    if (!text) return utf8;
    const bool ascii = std::all_of(text->begin(), text->end(), [](char32_t c) { return c < 0x80; });
    if (!ascii && ToAnsi() == NoConverter) return std::nullopt;
    std::string shown;
    for (const char32_t c : *text) {
        if (c >= 0x80 && c < 0xA0) return std::nullopt;
        if (const std::optional<char> byte = AnsiByteOf(c)) {
            shown += *byte;
        } else {
            char marker[16];
            std::snprintf(marker, sizeof marker, "<U+%04X>", static_cast<unsigned>(c));
            shown += marker;
        }
    }
    return shown;
}

// A name of the program (in 1252) as UTF-8; none for text the model does
// not follow (a marker, a byte 1252 leaves free).
inline std::optional<std::string> Utf8OfShown(const std::string& shown) {
    if (LooksLikeMarker(shown)) return std::nullopt;
    std::string bytes;
    for (const char b : shown) {
        const std::optional<char32_t> c = CharacterOfAnsi(static_cast<unsigned char>(b));
        if (!c) return std::nullopt;
        AppendUtf8Of(bytes, *c);
    }
    return bytes;
}

// Whether Windows writes a file of this name part under another name or
// opens a device instead: a device's name (with any extension, blanks before
// the dot ignored), a dot or a blank at the end, a ':'.  "." and ".." are
// the climbing checks' business.
inline bool WindowsChangesPart(const std::string& part) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.back() == '.' || part.back() == ' ' || part.find(':') != std::string::npos) return true;
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// Whether any part of an entry's name (split at '/' and '\') is one.
inline bool WindowsChangesName(const std::string& name) {
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') {
            part += name[i];
            continue;
        }
        if (WindowsChangesPart(part)) return true;
        part.clear();
    }
    return false;
}

// The path below the extraction folder a name (as the program shows it)
// makes: its parts without the empty and "." ones, each part's bytes as
// they stand ('\' a separator like '/').  None for names the model does not
// follow: absolute ones, ".." parts, control characters and the other
// characters Windows keeps out of names.
inline std::optional<std::string> ModelPath(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    std::string path, part;
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '/';
        if (c != '/' && c != '\\') {
            if (static_cast<unsigned char>(c) < ' ' || std::string("<>\"|?*").find(c) != std::string::npos)
                return std::nullopt;
            part += c;
            continue;
        }
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
        part.clear();
    }
    if (path.empty()) return std::nullopt;
    return path;
}

// "./" and the like: the extraction folder itself.
inline bool NamesFolderItself(const std::string& name) {
    return !name.empty() && name[0] == '.' && name.find_first_not_of("./\\") == std::string::npos &&
           name.find("..") == std::string::npos;
}

inline std::string Folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace kqfuzz
