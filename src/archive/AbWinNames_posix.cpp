// The POSIX side of the name rules, for the portable build: no 8.3 aliases.
#include "archive/AbWinNames.h"

#include "rtl/FileSys.h"

namespace kq {
namespace abplatform {

std::string ShortEntryName(const std::string&, const std::string& longName) { return longName; }

std::string HeldEntryName(const std::string& path) {
    return FileKindOf(path) == TFileKind::fkNone ? std::string() : ExtractFileName(path);
}

}  // namespace abplatform
}  // namespace kq
