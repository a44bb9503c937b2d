// Helpers shared by the archive engine, the codec and the main window: paths
// as strings, folder creation, finding files, file attributes, percentages,
// and the archive's lock.  Their neighbours by role: the Windows name rules
// and 8.3 aliases (AbWinNames.h), where an entry is extracted to
// (AbExtPath.h), drives, disks and volume names (AbDisks.h), and the date
// conversions of the formats (AbDates.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/AbCrc32.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

// The CRC-32 (AbCrc32Table, UpdateCrc32, Crc32Byte, Crc32Update) lives in
// rtl/AbCrc32.h, below the engine and the codec that both use it.

// ---------------------------------------------------------------------------
// Failure classification

// The kind of a failure as the archive's failure callbacks report it, next to
// a code (AbConvertException in AbExcept.h makes the pair).
enum TAbErrorClass : uint8_t {
    ecArchive = 0,
    ecInOutError = 1,
    ecFilerError = 2,
    ecFileCreateError = 3,
    ecFileOpenError = 4,
    ecCabError = 5,
    ecOther = 6,
};

// ---------------------------------------------------------------------------
// Paths and folders.  '\' separates folders unless said otherwise; strings are
// bytes in the ANSI code page.

enum TAbPathKind : uint8_t {
    pkBareName = 0,  // no '\', '/' or ':'
    pkRelative = 1,  // '\' or '/' but no ':' and no "\\"
    pkAbsolute = 2,  // ':' or "\\" anywhere
};

// path followed by '\' unless it is empty or ends with '\' or ':'.
std::string WithTrailingBackslash(const std::string& path);
TAbPathKind ClassifyPath(const std::string& path);
// Splits a copy of path with '/' turned into '\'.  A UNC path (one that starts
// with "\\") gives the drive \\server\share; a path with ':' gives the drive
// up to that ':'; folder keeps its trailing '\' and loses a leading one.
void SplitPath(const std::string& path, std::string& drive, std::string& folder, std::string& name);
// Appends the names between the backslashes of folder (one trailing '\' dropped).
void PathComponents(const std::string& folder, std::vector<std::string>& list);
// path := folder + name as SplitPath gives them.
void StripDrivePart(std::string& path);
// Removes "..\" from the start of path as long as it starts with one.
void StripLeadingParentRefs(std::string& path);
void BackslashesToSlashes(std::string& path);
void SlashesToBackslashes(std::string& path);
// True when path has no wildcard and names an existing folder.
bool IsExistingDirectory(const std::string& path);
// Creates every missing folder of path; raises EInOutError with the system
// code when one cannot be created.
void ForceDirectoryPath(const std::string& path);

// ---------------------------------------------------------------------------
// Finding files

// Byte-exact '*'/'?' match (callers upper-case both sides); "*" and "*.*"
// match every name, also one without a dot.
bool MatchesWildcard(const std::string& name, const std::string& mask);
// Appends folder + name of every entry that matches the name part of pathMask
// and passes the attribute filter; with recurse also from every subfolder the
// filter faDirectory lets through (so not hidden or system ones), a folder's
// own entries first.  Folders are collected only when filter has faDirectory.
// With unopenable, a subfolder whose name ends in a dot or a blank, which
// Windows cannot open by that name (another system made it, or a share),
// goes there instead of being searched: none of its files could be read.
void CollectMatchingFiles(const std::string& pathMask, uint32_t filter, std::vector<std::string>& list,
                          bool recurse, std::vector<std::string>* unopenable = nullptr);
// Runs CollectMatchingFiles for each ';'-separated, blank-trimmed mask in order.
void CollectFilesForMaskList(const std::string& masks, uint32_t filter, std::vector<std::string>& list,
                             bool recurse, std::vector<std::string>* unopenable = nullptr);

// ---------------------------------------------------------------------------
// Files.  The file size query is FileSizeOf of the file layer; drives and
// disks are AbDisks.h's.

// The attribute bits of a file, -1 when it is missing.
int32_t ReadFileAttributes(const std::string& path);
// 0, or the system error code.
int WriteFileAttributes(const std::string& path, uint32_t attributes);
// A swap-file name "VMS<hex>.TMP" in folder when that is an existing folder,
// else in the user's temporary folder.  With create the number is unique and
// the file is created empty; without, the number is 1 and nothing is created.
std::string CreateTempFileName(const std::string& folder, bool create);

// ---------------------------------------------------------------------------
// Numbers

// done of total as 0..100, truncated; 0 when total is 0 or less.
int PercentOf(int64_t done, int64_t total);

// Mixes the bits of h so that every bit of the result depends on every bit
// of h: the last step of a hash, and the check digits of our temporary
// names (which files left on disk carry, so the mix never changes).
uint32_t MixBits32(uint32_t h);

// Unix mode bits to file attributes: folders give faDirectory, devices,
// pipes, sockets and links faSysFile, and a clear owner-write bit faReadOnly.
uint32_t UnixModeToDosAttr(uint32_t mode);

// ---------------------------------------------------------------------------
// The operating-system side of the helpers above (AbUtils_win32.cpp and
// AbUtils_posix.cpp); callers use the helpers, not these.
namespace abplatform {
// Puts replacement in place of target in one step; target's attributes and
// creation time pass to it.  False, with the OS error set, when the target
// could not be replaced; a read-only target is never replaced.  A target
// that another program holds open (Windows) is renamed aside first, under
// the name asideName gives (asked only then, just before that rename;
// target.oldN without it), and removed once the replacement is in place.
bool ReplaceKeepingIdentity(const std::string& replacement, const std::string& target,
                            const std::function<std::string()>& asideName = nullptr);
// A task-modal OK/Cancel message box without owner; true for OK.  The
// portable build has no one to ask and answers Cancel.
bool AskOkCancel(const std::string& text, const std::string& caption);
}  // namespace abplatform

// ---------------------------------------------------------------------------
// The lock of an archive object: recursive, with a count of how often it is
// held.  Leaving it more often than it was entered does nothing.
class TAbPadLock {
public:
    TAbPadLock() = default;
    TAbPadLock(const TAbPadLock&) = delete;
    TAbPadLock& operator=(const TAbPadLock&) = delete;
    ~TAbPadLock();

    void SetLockState(bool locked);
    bool Locked() const { return count_ > 0; }
    int32_t Count() const { return count_; }

private:
    std::recursive_mutex mutex_;
    int32_t count_ = 0;
};

}  // namespace kq
