// The POSIX side of the engine utilities, for the portable build: no
// creation times, and no one to ask.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/AbUtils.h"

namespace kq {
namespace abplatform {

// A rename keeps nothing of the old file here.  The replacement, a
// temporary file made for the owner alone, takes the old file's mode bits
// and owner before it takes its place (a new file, or one replacing a link
// or a special file: 0644 less the umask, as every file the program
// creates).  A link at target is replaced itself, never followed.
bool ReplaceKeepingIdentity(const std::string& replacement, const std::string& target,
                            const std::function<std::string()>&) {
    const std::string from = OsPath(replacement), to = OsPath(target);
    struct stat old;
    mode_t mode;
    if (lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Read-only as the attributes model it (root writes anyway).
        if ((old.st_mode & S_IWUSR) == 0) {
            errno = EACCES;
            return false;
        }
        mode = old.st_mode & 07777;
        // Only root or the owner may hand the file on; a refusal leaves it
        // to the user who saves, as a new file would be.
        if (lchown(from.c_str(), old.st_uid, old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0644 & ~mask;
    }
    chmod(from.c_str(), mode);
    return rename(from.c_str(), to.c_str()) == 0;
}

bool AskOkCancel(const std::string&, const std::string&) { return false; }

}  // namespace abplatform
}  // namespace kq
