// The POSIX side of the engine utilities, for the portable build: no 8.3
// names, no removable-drive letters, no volume labels.
#include <cerrno>

#include "archive/AbUtils.h"

namespace kq {
namespace abplatform {

std::string ShortEntryName(const std::string&, const std::string& longName) { return longName; }

bool IsRemovableRoot(const std::string&) { return false; }

int64_t FreeBytesForPath(const std::string& path) { return DiskFree(path); }

int SetVolumeLabelOf(const std::string&, const std::string&) { return ENOTSUP; }

bool AskOkCancel(const std::string&, const std::string&) { return false; }

}  // namespace abplatform
}  // namespace kq
