// The Windows side of the name rules: the 8.3 aliases.
#include <windows.h>

#include <string>

#include "archive/AbWinNames.h"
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

}  // namespace abplatform
}  // namespace kq
