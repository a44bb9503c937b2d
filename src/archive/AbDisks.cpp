// Drives and disks: drive letters, removable drives, free space, volume
// labels, and the file names of a spanned set's volumes.
#include "archive/AbDisks.h"

#include <algorithm>
#include <limits>

#include "archive/AbUtils.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

void SpanVolumeFileName(std::string& name, uint16_t number) {
    const std::string ext = ExtractFileExt(name).substr(0, 4);
    // Only the extension's first four characters are looked at, and its dot and first letter lead:
    // "archive.tar" with 12 gives "archive.t12".
    const std::string lead = ext.size() >= 2 ? ext.substr(0, 2) : std::string(".");
    name = ChangeFileExt(name, lead + Format("%02u", static_cast<unsigned>(number % 100)));
}

char DriveLetterOf(const std::string& path) {
    const std::string full = ExpandFileName(path);
    // When the expanded path holds no colon, 'A' is returned.
    return full.find(':') != std::string::npos ? full[0] : 'A';
}

bool IsRemovableDrive(const std::string& path) {
    const std::string full = ExpandFileName(path);
    const size_t colon = full.find(':');
    // The root is the text up to and including the first colon plus a backslash, as in "C:\".
    return colon != std::string::npos && abplatform::IsRemovableRoot(full.substr(0, colon + 1) + '\\');
}

int32_t FreeSpaceForPath(const std::string& path) {
    // Relative paths give -1 before the platform side is asked.
    if (ClassifyPath(path) != pkAbsolute) return -1;
    const int64_t bytes = abplatform::FreeBytesForPath(path);
    if (bytes < 0) return -1;
    // The cap means that 5,000,000,000 free bytes read as 2,147,483,647.
    return static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
}

int SetDiskLabel(const std::string& label, char driveLetter) {
    // A longer label is cut to 11 characters, not refused.
    return abplatform::SetVolumeLabelOf(std::string(1, driveLetter) + ":\\", label.substr(0, 11));
}

}  // namespace kq
