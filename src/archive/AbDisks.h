// Drives and disks: drive letters, removable drives, free space and volume
// labels, and the file names of a spanned set's volumes.
#pragma once

#include <cstdint>
#include <string>

namespace kq {

// Volume names of a spanned set: the extension's dot and first letter followed
// by number mod 100 in two digits (backup.zip, 3 -> backup.z03); without an
// extension (or a one-character one) "." and the two digits.
void SpanVolumeFileName(std::string& name, uint16_t number);

// First character of the full path when that has a drive, else 'A'.
char DriveLetterOf(const std::string& path);
bool IsRemovableDrive(const std::string& path);
// Free bytes for the drive or share of an absolute path, capped at
// 2,147,483,647; -1 when it cannot be measured (bare names and relative paths
// included).
int32_t FreeSpaceForPath(const std::string& path);
// Sets the label of the drive's root folder to the first 11 characters of
// label; 0, or the system error code.
int SetDiskLabel(const std::string& label, char driveLetter);

// ---------------------------------------------------------------------------
// The operating-system side (AbDisks_win32.cpp and AbDisks_posix.cpp);
// callers use the helpers above, not these.
namespace abplatform {
bool IsRemovableRoot(const std::string& root);
// Free bytes for the drive or share of an absolute path; -1 when unknown.
int64_t FreeBytesForPath(const std::string& path);
// 0, or the system error code.
int SetVolumeLabelOf(const std::string& root, const std::string& label);
}  // namespace abplatform

}  // namespace kq
