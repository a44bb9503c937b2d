// Helpers shared by the archive engine, the codec and the main window.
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
// The 8.3 form of an existing file's path.  Raises EAbException "Path not
// found" (code 0) for a missing folder and EAbFileNotFound for a missing file.
std::string ShortPathOf(const std::string& path);

// True when name, taken below a target folder, stays inside it: no drive or
// stream ':', no leading separator, no ".." part (nor one Windows would turn
// into "..", such as ".. "), and no device name such as CON, NUL, COM1 or
// LPT1, with or without an extension.  Both '\' and '/' separate parts.
// A zero byte is refused too: the system would take the name only up to it,
// so the file made would not be the one checked.
bool IsSafeRelativePath(const std::string& name);

// Why `part` cannot be one name (of a file or a folder) that Windows holds
// as typed, or "" when it can: an empty part, one made only of dots and
// blanks, one that ends in a dot or a blank (Windows drops those, so the
// file made would not have the name stored), one longer than 255
// characters, a device name (CON, conout$, COM0 to COM9, LPT0 to LPT9, with
// any extension), a control character, or one of < > : " / \ | ? *.
// Names that users give to entries (new folders, moves, renames, the folder
// new entries are stored in) are asked here, so that no entry is made that
// an extraction on Windows could not write back.
std::string NamePartProblem(const std::string& part);
// The same for a whole entry name ('/' or '\' between parts; one trailing
// separator marks a folder): the problem of its first part that has one,
// prefixed with that part in quotes when the name has several.
std::string EntryNameProblem(const std::string& name);
// Why an entry's relative path (stored names, '/' or '\\') cannot be
// extracted as it stands although it stays in the target folder: a ':' (a
// stream on Windows), a part that ends in a dot or a blank (Windows drops
// them, and the file would bear another name) or that holds characters the
// code page cannot (program text, rtl/CodePages.h).  Empty when it can, and
// for the paths IsSafeRelativePath refuses.  Extraction refuses both kinds
// before it creates or asks anything.
std::string UnwritablePathProblem(const std::string& path);

// Extraction options, or'ed together.
enum TAbExtractOption : uint8_t {
    eoCreateDirs = 0x01,   // create a missing target folder
    eoRestorePath = 0x02,  // keep the stored folders below the base folder
};
using TAbExtractOptions = uint8_t;

// Asked before an existing file is overwritten: may change the target path
// and sets confirm.  Empty when not assigned.
using TAbConfirmOverwriteEvent = std::function<void(std::string& name, bool& confirm)>;

// Forms the target of an entry from base and name (the stored path with
// eoRestorePath, else its file name), makes sure the target's folder exists
// (created with eoCreateDirs, else EAbNoSuchDirectory) and asks confirmOverwrite
// when the target exists.  Returns whether to extract; on true name holds the
// target path.  A name that would leave base (see IsSafeRelativePath) raises
// EAbUnsafeName and nothing is created.
// knownFolder, when given, names a folder that an earlier call found or
// made: the same folder is not looked for again, and it receives the folder
// of this target.  A caller whose file cannot then be created calls
// EnsureExtractFolder and tries once more (someone may have removed it).
bool ConfirmExtractPath(const std::string& base, std::string& name, TAbExtractOptions options,
                        const TAbConfirmOverwriteEvent& confirmOverwrite, std::string* knownFolder = nullptr);
// ConfirmExtractPath without the look at the target: the target path, its
// checks and its folder.  For extractions that create the file only where
// nothing stands and ask ConfirmReplacing once that create found something.
std::string ExtractTargetPath(const std::string& base, const std::string& name, TAbExtractOptions options,
                              std::string* knownFolder = nullptr);
// Asks confirmOverwrite about target when something other than a folder
// stands there (a file, a link, a special file); the handler may change
// target.  True to go on (also when nothing is there or nobody asks).
bool ConfirmReplacing(std::string& target, const TAbConfirmOverwriteEvent& confirmOverwrite);
// Makes sure folder exists: created with eoCreateDirs, else EAbNoSuchDirectory.
void EnsureExtractFolder(const std::string& folder, TAbExtractOptions options);
// Entries whose name ends in a folder separator stand for a folder (every
// archive that zip -r, 7-Zip or bsdtar writes has them, and old tar writers
// mark folders no other way); they hold no data.
bool IsFolderEntryName(const std::string& name);
// A folder entry creates its folder below base when stored paths are kept;
// without them every file goes straight into base and there is nothing to
// create.  The parent folders follow eoCreateDirs as they do for a file; a
// name that would leave base raises EAbUnsafeName.  Returns the folder
// (made or found), empty when none is made.
std::string ExtractFolderEntry(const std::string& base, const std::string& name, TAbExtractOptions options);

// Volume names of a spanned set: the extension's dot and first letter followed
// by number mod 100 in two digits (backup.zip, 3 -> backup.z03); without an
// extension (or a one-character one) "." and the two digits.
void SpanVolumeFileName(std::string& name, uint16_t number);

// ---------------------------------------------------------------------------
// Finding files

// Byte-exact '*'/'?' match (callers upper-case both sides); "*" and "*.*"
// match every name, also one without a dot.
bool MatchesWildcard(const std::string& name, const std::string& mask);
// Appends folder + name of every entry that matches the name part of pathMask
// and passes the attribute filter; with recurse also from every subfolder the
// filter faDirectory lets through (so not hidden or system ones), a folder's
// own entries first.  Folders are collected only when filter has faDirectory.
void CollectMatchingFiles(const std::string& pathMask, uint32_t filter, std::vector<std::string>& list,
                          bool recurse);
// Runs CollectMatchingFiles for each ';'-separated, blank-trimmed mask in order.
void CollectFilesForMaskList(const std::string& masks, uint32_t filter, std::vector<std::string>& list,
                             bool recurse);

// ---------------------------------------------------------------------------
// Files and disks.  The file size query is FileSizeOf of the file layer.

// The attribute bits of a file, -1 when it is missing.
int32_t ReadFileAttributes(const std::string& path);
// 0, or the system error code.
int WriteFileAttributes(const std::string& path, uint32_t attributes);
// A swap-file name "VMS<hex>.TMP" in folder when that is an existing folder,
// else in the user's temporary folder.  With create the number is unique and
// the file is created empty; without, the number is 1 and nothing is created.
std::string CreateTempFileName(const std::string& folder, bool create);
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
// Numbers and time

// done of total as 0..100, truncated; 0 when total is 0 or less.
int PercentOf(int64_t done, int64_t total);

// Mixes the bits of h so that every bit of the result depends on every bit
// of h: the last step of a hash, and the check digits of our temporary
// names (which files left on disk carry, so the mix never changes).
uint32_t MixBits32(uint32_t h);

// DOS date word (bits 15-9 year-1980, 8-5 month, 4-0 day) and time word
// (15-11 hour, 10-5 minute, 4-0 seconds/2) as a date-time value.  Words that
// encode no real date or time raise EConvertError.
TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime);
// Seconds since 1970-01-01 00:00:00 and back, without time-zone adjustment.
// Dates before 1970 give the time of day alone.
TDateTime UnixTimeToDateTime(int64_t seconds);
int32_t DateTimeToUnixTime(TDateTime value);

// Unix mode bits to file attributes: folders give faDirectory, devices,
// pipes, sockets and links faSysFile, and a clear owner-write bit faReadOnly.
uint32_t UnixModeToDosAttr(uint32_t mode);

// ---------------------------------------------------------------------------
// The operating-system side of the helpers above (AbUtils_win32.cpp and
// AbUtils_posix.cpp); callers use the helpers, not these.
namespace abplatform {
// The 8.3 name of the existing entry path, or longName when it has none.
std::string ShortEntryName(const std::string& path, const std::string& longName);
bool IsRemovableRoot(const std::string& root);
// Free bytes for the drive or share of an absolute path; -1 when unknown.
int64_t FreeBytesForPath(const std::string& path);
// 0, or the system error code.
int SetVolumeLabelOf(const std::string& root, const std::string& label);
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
