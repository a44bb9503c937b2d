// The POSIX side of the engine utilities, for the portable build: no 8.3
// names, no removable-drive letters, no volume labels, no creation times.
#include <sys/stat.h>

#include <cerrno>

#include "archive/AbUtils.h"

namespace kq {
namespace abplatform {

std::string ShortEntryName(const std::string&, const std::string& longName) { return longName; }

bool IsRemovableRoot(const std::string&) { return false; }

int64_t FreeBytesForPath(const std::string& path) { return DiskFree(path); }

int SetVolumeLabelOf(const std::string&, const std::string&) { return ENOTSUP; }

// A rename keeps nothing of the old file here; its mode bits are taken over.
bool ReplaceKeepingIdentity(const std::string& replacement, const std::string& target) {
    struct stat old;
    const bool known = stat(target.c_str(), &old) == 0;
    if (!MoveFileOver(replacement, target)) return false;
    if (known) chmod(target.c_str(), old.st_mode & 07777);
    return true;
}

bool AskOkCancel(const std::string&, const std::string&) { return false; }

}  // namespace abplatform
}  // namespace kq
