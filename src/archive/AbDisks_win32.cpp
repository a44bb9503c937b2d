// The Windows side of the drive and disk helpers: drive types, free space
// and volume labels.
#include <windows.h>

#include <string>

#include "archive/AbDisks.h"
#include "archive/AbUtils.h"

namespace kq {
namespace abplatform {

namespace {

std::string RootOf(const std::string& path) {
    std::string drive, folder, name;
    SplitPath(path, drive, folder, name);
    return drive + '\\';
}

int64_t AvailableBytes(const std::string& root) {
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) return -1;
    return static_cast<int64_t>(available.QuadPart);
}

}  // namespace

bool IsRemovableRoot(const std::string& root) { return GetDriveTypeA(root.c_str()) == DRIVE_REMOVABLE; }

int64_t FreeBytesForPath(const std::string& path) {
    const std::string root = RootOf(path);
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return AvailableBytes(root);
    switch (GetDriveTypeA(root.c_str())) {
        case DRIVE_REMOVABLE:  // -1 as well when no disk is in the drive
        case DRIVE_REMOTE:
            return AvailableBytes(root);
        case DRIVE_FIXED:
        case DRIVE_CDROM: {
            DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
            if (!GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
                return -1;
            return static_cast<int64_t>(bytesPerSector) * sectorsPerCluster * freeClusters;
        }
        default:  // unknown type, no root folder, RAM disk
            return -1;
    }
}

int SetVolumeLabelOf(const std::string& root, const std::string& label) {
    return SetVolumeLabelA(root.c_str(), label.c_str()) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace abplatform
}  // namespace kq
