// The Windows side of the name rules: the 8.3 aliases.
#include <windows.h>

#include <string>
#include <vector>

#include "archive/AbWinNames.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {
namespace abplatform {

std::string ShortEntryName(const std::string& path, const std::string& longName) {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return longName;
    const std::string shortName = ExtractFileName(std::string(buffer, n));
    return shortName.empty() ? longName : shortName;
}

namespace {

std::u16string LastPartOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool SameNameInAnyCase(std::u16string a, std::u16string b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    CharUpperBuffW(reinterpret_cast<LPWSTR>(&a[0]), static_cast<DWORD>(a.size()));
    CharUpperBuffW(reinterpret_cast<LPWSTR>(&b[0]), static_cast<DWORD>(b.size()));
    return a == b;
}

}  // namespace

// The long form of the path, whose last part is the name the file is held
// under, whichever of its names the path gave.
// The wide call gives the name exactly, also where the code page lacks one
// of its characters (the ANSI one would give a '?').
std::string HeldEntryName(const std::string& path) {
    const std::u16string wide = Utf16Of(path);
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetLongPathNameW(reinterpret_cast<LPCWSTR>(wide.c_str()), buffer.data(),
                                     static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return std::string();
    const std::u16string held(reinterpret_cast<const char16_t*>(buffer.data()), n);
    const std::string given = ExtractFileName(path);
    // Windows matches names in any case over all of Unicode ("łódź" for
    // "Łódź"), which the program's own comparison does not: a name that
    // differs from the held one only so is the held file's own.
    if (SameNameInAnyCase(LastPartOf(held), Utf16Of(given))) return given;
    return ExtractFileName(ProgramTextOfUtf16(held));
}

}  // namespace abplatform
}  // namespace kq
