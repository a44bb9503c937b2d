// The Windows name rules: which names Windows holds as typed, which stay
// inside a target folder, and the 8.3 aliases.
#include "archive/AbWinNames.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string ToUpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Windows opens a device, not a file, for these names in any folder and with
// any extension ("nul.txt", "COM1.zip"); trailing blanks before the dot count
// for nothing.  The superscript digits 1-3 of the ANSI code page also count.
bool IsDeviceName(const std::string& part) {
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = ToUpperAscii(base);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// ".." and the forms Windows trims to it (".. ", "...").
bool IsParentReference(const std::string& part) {
    if (part.find("..") == std::string::npos) return false;
    return std::all_of(part.begin(), part.end(), [](char c) { return c == '.' || c == ' '; });
}

}  // namespace

std::string ShortPathOf(const std::string& path) {
    std::string drive, folder, name;
    SplitPath(path, drive, folder, name);
    std::vector<std::string> components;
    PathComponents(folder, components);

    // Each level is looked up on its own so that a missing folder and a
    // missing file are told apart.
    auto lookUp = [](const std::string& probe, uint32_t filter, std::string& shortName) {
        TSearchRec rec;
        const bool found = FindFirst(probe, filter, rec) == 0;
        if (found) shortName = abplatform::ShortEntryName(probe, rec.Name);
        FindClose(rec);
        return found;
    };
    std::string result = drive + '\\';
    std::string probe = drive;
    for (const std::string& component : components) {
        probe += '\\' + component;
        std::string shortName;
        if (!lookUp(probe, faHidden | faSysFile | faDirectory, shortName)) throw EAbException("Path not found");
        result += shortName + '\\';
    }
    probe += '\\' + name;
    std::string shortName;
    if (!lookUp(probe, faReadOnly | faHidden | faSysFile | faArchive, shortName)) throw EAbFileNotFound();
    return result + shortName;
}

bool IsSafeRelativePath(const std::string& name) {
    if (name.empty()) return true;
    if (name.find_first_of(std::string(":\0", 2)) != std::string::npos || IsSeparator(name[0])) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (IsParentReference(part) || IsDeviceName(part)) return false;
        start = end + 1;
    }
    return true;
}

namespace {

// COM0 and LPT0 are reserved names too, though no device answers to them.
bool IsReservedDeviceName(const std::string& part) {
    if (IsDeviceName(part)) return true;
    std::string base = ToUpperAscii(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base == "COM0" || base == "LPT0";
}

}  // namespace

std::string MisspelledMarkerProblem(const std::string& name) {
    std::string marker;
    if (!FindMisspelledMarker(name, marker)) return std::string();
    return "'" + marker + "' is no marker this program writes: a marker stands only for a character the code page "
           "cannot hold (as <U+65E5>, in upper-case hex) or for '<' (<U+003C>); any other character is typed as it "
           "is.";
}

std::string NamePartProblem(const std::string& shown) {
    constexpr size_t kLongestName = 255;
    const std::string misspelled = MisspelledMarkerProblem(shown);
    if (!misspelled.empty()) return misspelled;
    // A character the code page cannot hold is shown as a marker (its
    // code); it is one character of the name, and none of those refused.
    const std::string part = MarkersAsOneCharacter(shown, '_');
    if (part.empty()) return "a name cannot be empty (as between two '/' or before a leading '/').";
    if (part == "." || part == "..") return "'.' and '..' are no names.";
    if (std::all_of(part.begin(), part.end(), [](char c) { return c == '.' || c == ' '; }))
        return "a name made only of dots and blanks is none that Windows can hold.";
    if (part.back() == '.' || part.back() == ' ')
        return "Windows drops a dot or a blank at the end of a name, so the file made would be named otherwise.";
    if (part.size() > kLongestName)
        return "a name is longer than " + std::to_string(kLongestName) + " characters (it has " +
               std::to_string(part.size()) + ").";
    if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }))
        return "a name holds a control character (a tab, a line break).";
    if (part.find_first_of("<>:\"/\\|?*") != std::string::npos)
        return "a name holds one of < > : \" / \\ | ? *, which file names cannot hold.";
    if (IsReservedDeviceName(part)) return "'" + shown + "' names a device (as CON, NUL, COM1 or LPT1 do).";
    return std::string();
}

std::string EntryNameProblem(const std::string& name) {
    std::string path = name;
    SlashesToBackslashes(path);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.empty()) return NamePartProblem(path);
    const bool severalParts = path.find('\\') != std::string::npos;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string problem = NamePartProblem(part);
        if (!problem.empty()) return severalParts ? "'" + part + "': " + problem : problem;
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

namespace {

// "X:", "X:\..." and "X:/...": a drive's root, which IsSafeRelativePath
// refuses as such.
bool NamesDrive(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path.size() == 2 || IsSeparator(path[2]));
}

// Why a file or folder made under this relative path would not bear its
// entry's name, or would not be made at all, on Windows.  Names that leave
// the target folder are IsSafeRelativePath's to refuse.
std::string UnwritablePartOf(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != "." && part != "..") {
            const std::string beyond = CharactersBeyondCodePage(part);
            if (!beyond.empty())
                return "'" + part + "' holds characters (" + beyond +
                       ") that cannot be written in this system's code page";
            if (part.back() == '.' || part.back() == ' ')
                return "'" + part + "' ends in a dot or a blank, which Windows drops: the file would be written "
                       "under another name";
        }
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

}  // namespace

std::string UnwritablePathProblem(const std::string& path) {
    if (path.find(':') != std::string::npos && !NamesDrive(path))
        return "the name holds ':', a character that file names cannot hold (on Windows it names a drive or a "
               "stream of a file)";
    return IsSafeRelativePath(path) ? UnwritablePartOf(path) : std::string();
}

std::string LongNameBehindAlias(const std::string& path) {
    const std::string held = abplatform::HeldEntryName(path);
    return held.empty() || SameText(held, ExtractFileName(path)) ? std::string() : held;
}

}  // namespace kq
