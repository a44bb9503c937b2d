// The POSIX side of the drive and disk helpers, for the portable build: no
// removable-drive letters, no volume labels.
#include <cerrno>

#include "archive/AbDisks.h"
#include "rtl/FileSys.h"

namespace kq {
namespace abplatform {

bool IsRemovableRoot(const std::string&) { return false; }

int64_t FreeBytesForPath(const std::string& path) { return DiskFree(path); }

int SetVolumeLabelOf(const std::string&, const std::string&) { return ENOTSUP; }

}  // namespace abplatform
}  // namespace kq
