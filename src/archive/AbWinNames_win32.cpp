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
    return ExtractFileName(ProgramTextOfUtf16(held));
}

}  // namespace abplatform
}  // namespace kq
