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

// A rename keeps nothing of the old file here.  The replacement, a
// temporary file made for the owner alone, takes the old file's mode bits
// before it takes its place (a new archive 0644 less the umask, as every file
// the program creates).
bool ReplaceKeepingIdentity(const std::string& replacement, const std::string& target) {
    struct stat old;
    mode_t mode;
    if (stat(target.c_str(), &old) == 0) {
        // Read-only as the attributes model it (root writes anyway).
        if ((old.st_mode & S_IWUSR) == 0) {
            errno = EACCES;
            return false;
        }
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0644 & ~mask;
    }
    chmod(replacement.c_str(), mode);
    return MoveFileOver(replacement, target);
}

bool AskOkCancel(const std::string&, const std::string&) { return false; }

}  // namespace abplatform
}  // namespace kq
