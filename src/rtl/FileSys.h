// The file system as the program sees it: file streams, directory search,
// attributes, times, folders and the temporary folder.  One interface with a
// Win32 side (FileSys_win32.cpp) and a POSIX side (FileSys_posix.cpp), so the
// portable core never includes an OS header.
//
// Paths may use '\' or '/' on either side.  The Win32 side returns paths with
// '\'; the POSIX side returns them with '/'.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/Classes.h"

namespace kq {

// File attribute bits, with the Windows values.
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faVolumeID = 0x08;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;
constexpr uint32_t faAnyFile = 0x3F;

// Added to an open mode: the file goes when the stream closes it, and also
// when the process ends without closing it (killed, crashed), because the
// OS holds the deletion (delete-on-close on Windows; on POSIX the name is
// removed at once and the open file lives on unnamed).  For swap files.
constexpr uint16_t fmDeleteOnClose = 0x0200;

// Which file a name stands for, and what it held when it was looked at: two
// identities of one file agree in volume and index; a file changed in place
// differs in size or last-write time.
// When a file was last written, as an archive keeps it: a DOS date and time
// (date in the high word, local time, two-second steps), as ZIP entries
// keep it, or seconds since 1970-01-01 00:00 UTC, as tar and gzip keep it,
// before 1970 and past 2038 as well.
struct TFileTime {
    bool unixSeconds = false;
    int64_t value = 0;
    static TFileTime FromDos(int32_t dosDateTime) { return {false, static_cast<uint32_t>(dosDateTime)}; }
    static TFileTime FromUnix(int64_t seconds) { return {true, seconds}; }
};

struct TFileIdentity {
    bool known = false;
    uint64_t volume = 0;
    uint64_t index = 0;
    int64_t size = -1;
    int64_t writeTime = 0;  // in the OS's own units

    bool SameFile(const TFileIdentity& other) const {
        return known && other.known && volume == other.volume && index == other.index;
    }
    bool SameContent(const TFileIdentity& other) const {
        return SameFile(other) && size == other.size && writeTime == other.writeTime;
    }
};

// What a name stands for, without following a link and without opening it
// (a FIFO would block the opener).
enum class TFileKind { fkNone, fkFile, fkFolder, fkLink, fkSpecial };
TFileKind FileKindOf(const std::string& path);

// The stream keeps its own position and, once asked, the file's size, so
// that asking for either costs no call into the OS (the archive engine asks
// for them many times per entry).  It takes itself for the only writer of
// the file while it is open, as the share modes make it on Windows.
class TFileStream : public TStream {
public:
    // mode: fmCreate, or fmOpenRead/fmOpenWrite/fmOpenReadWrite or'ed with a
    // share mode.  Raises EFCreateError / EFOpenError.  fmCreate follows a
    // link and truncates what is there: for new files of the user's, use
    // CreateNew.
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;

    // A file that did not exist before under any kind (no link, no FIFO, no
    // file is followed or truncated: EFCreateError "File exists" instead).
    // With held, it is held against RemoveFileUnlessHeld from the moment its
    // name appears until the stream closes (Windows: shared for deleting
    // only, so that MoveFileOver can put it in place while it is open;
    // POSIX: an advisory lock, taken before the file has its name: made
    // unnamed and linked where the file system allows, elsewhere made under
    // fileName + HeldFileMakingSuffix, locked, then renamed).
    static std::unique_ptr<TFileStream> CreateNew(const std::string& fileName, bool held);
    // A swap file in folder that nobody sees under a name after this process
    // ends, however it ends: POSIX never names it; Windows deletes it on
    // close.  Raises EFCreateError, also where the file system makes no
    // unnamed file.
    static std::unique_ptr<TFileStream> CreateUnnamed(const std::string& folder, const std::string& prefix);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;  // raises EInOutError on failure
    // To the disk, not only the OS cache; POSIX also closes a second handle
    // of the file, at which a network file system reports a write it
    // refused.  Raises EInOutError naming the file and the system's reason.
    void Flush();
    // Closes the file now; raises EInOutError naming it when the system
    // reports that it could not keep what was written.
    void Close();
    // The last-write time and the attributes of the open file, as
    // FileSetTime and FileSetAttr set them by name, without looking the name
    // up again.  The time as the archive keeps it, exactly: a DOS date and
    // time is local time, Unix seconds are no DOS time and take no time zone.
    bool SetTime(const TFileTime& when);
    bool SetAttributes(uint32_t attr);
    // FileAttrAndAge of the open file, without looking the name up again.
    bool AttrAndAge(int32_t& attr, int32_t& age);
    // The identity of the open file as it was when the stream opened it
    // (opened for reading; POSIX: any open of an existing file), else as it
    // is now.
    TFileIdentity Identity();
    // The OS error of the last write that fell short (0 when none did).
    int LastWriteError() const { return lastWriteError_; }
    // The OS handle, for the locks of the file layer.
    intptr_t Handle() const { return handle_; }

    const std::string& FileName() const { return fileName_; }

    // A stream over a handle the file layer opened itself.
    struct TNoOpen {};
    TFileStream(const std::string& fileName, intptr_t handle, TNoOpen);

private:
    // Moves the OS file pointer to position_ when a seek left it elsewhere.
    bool SyncPosition();
    int64_t QuerySize();
    void Advanced(int32_t count) {
        position_ += count;
        if (size_ >= 0 && position_ > size_) size_ = position_;
    }

    std::string fileName_;
    intptr_t handle_ = -1;
    TFileIdentity opened_;
    int lastWriteError_ = 0;
    bool createdNew_ = false;  // by CreateNew, with the default mode
    int64_t position_ = 0;
    int64_t size_ = -1;        // -1: not asked yet
    bool osPositionStale_ = false;
};

// The name a held file has on POSIX, after its own, from its creation
// until it is locked (only where the file system makes no unnamed file): a
// clean-up leaves such names alone for a minute.
extern const char* const HeldFileMakingSuffix;

// For tests: CreateNew and CreateUnnamed act as on a file system that makes
// no unnamed file (POSIX), and a held file waits lockDelayMs between its
// creation and its lock.
struct TCreateNewTestHook {
    bool refuseUnnamed = false;
    unsigned lockDelayMs = 0;
};
void SetCreateNewTestHook(const TCreateNewTestHook& hook);

// Flushes the folder's own entries (a rename just made in it) to the disk
// (POSIX; Windows has nothing to flush).  A refusal is ignored: the rename
// is made either way.
void FlushFolderOf(const std::string& path);

// Directory search.  The filter follows the Windows rule: an entry with any of
// hidden, system, volume label or folder is returned only when the filter has
// every one of those bits that the entry has.  "." and ".." are returned.
struct TSearchRec {
    std::string Name;
    uint32_t Attr = 0;
    int64_t Size = 0;
    int32_t Time = 0;  // DOS date (high word) and time (low word), local time
    uint32_t ExcludeAttr = 0;
    std::shared_ptr<void> FindHandle;
    std::string Mask;  // POSIX side: the name pattern
};
// Returns 0 when an entry was found, otherwise a nonzero OS error code.
int FindFirst(const std::string& pathAndMask, uint32_t attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

// Case-insensitive '*'/'?' match as the Windows search does for long names.
bool MatchesMask(const std::string& name, const std::string& mask);

bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Removes a file that no process has open; false, and the file stays, while
// one holds it (Windows: any open handle; POSIX: a stream that CreateNew
// made held) or when it cannot be removed.  RemoveOwnFileUnlessHeld with
// nothing more to ask.
bool RemoveFileUnlessHeld(const std::string& path);
// Removes path when it is a plain file with no other name (no hard link),
// that no process holds (see CreateNew) and for which accept, given the
// open file, answers true; never opens anything that could block (FIFOs,
// devices) and never follows a link.  True when removed.
bool RemoveOwnFileUnlessHeld(const std::string& path, const std::function<bool(TFileStream&)>& accept);
// The identity of the file that path names now (following links).
TFileIdentity FileIdentityOf(const std::string& path);
// The identity of what path names when it is a plain file, not a link to
// one (one look on POSIX); unknown for anything else.
TFileIdentity PlainFileIdentityOf(const std::string& path);
// The file a path names in the end, links followed (POSIX); the path itself
// where there is none to follow or it cannot be resolved.
std::string ResolveLinks(const std::string& path);

// Held while one process of this program checks that a file is still the
// one it loaded and puts its replacement in place, so that two processes
// never both pass the check on one file.  current is the stream open on the
// file, or null (POSIX locks the open file itself, and with no stream there
// is nothing to lock; Windows a named mutex keyed by the volume and the
// file's index, so that every name of one file takes the same lock, or by
// the full path for a file that does not exist yet).
class TReplaceLock {
public:
    TReplaceLock(const std::string& path, TFileStream* current);
    ~TReplaceLock();
    // Takes the lock when no other process holds it, without waiting; true
    // once it is held (or when there is nothing to hold).
    bool TryTake();
    TReplaceLock(const TReplaceLock&) = delete;
    TReplaceLock& operator=(const TReplaceLock&) = delete;

private:
    intptr_t handle_ = -1;
    bool held_ = false;
};

// Windows macros take the plain names DeleteFile, CopyFile and ReplaceFile.
// Replaces target by source in one step where the OS allows it.
bool MoveFileOver(const std::string& source, const std::string& target);
bool CopyFileTo(const std::string& from, const std::string& to);
// A second name for the file existing names, made only where nothing
// stands under link (no link is followed, nothing is replaced); false when
// the file system takes no such link (another volume, a file system
// without them, too many names) or something is there.
bool MakeHardLink(const std::string& existing, const std::string& link);
// Lets the holes of the empty file open in file stay unwritten when the
// stream is moved past them: on POSIX every file is so; Windows makes the
// file sparse where the volume allows it (false where it does not; the
// holes are then written as zeros by the file system).
bool PrepareForHoles(TFileStream& file);

// -1 when the file is missing.
int32_t FileGetAttr(const std::string& path);
bool FileSetAttr(const std::string& path, uint32_t attr);
// DOS date and time of the last write in local time, -1 when missing.
int32_t FileAge(const std::string& path);
// The last write in whole seconds since 1970-01-01 00:00 UTC (before it
// too), as tar and gzip keep times; false when missing or a folder.
bool FileWriteSeconds(const std::string& path, int64_t& seconds);
// The time nearest to when that a file can take on this system: a Windows
// file time holds 100-ns steps from 1601 in 63 bits (to 30828), so Unix
// seconds outside that range give its first or last second; a DOS time
// and every time on POSIX (64-bit seconds) stay as they are.
TFileTime NearestFileTime(const TFileTime& when);
// TFileStream::SetTime by name; a folder's time too.
bool FileSetTime(const std::string& path, const TFileTime& when);
// FileGetAttr and FileAge of one file in one query of the file system;
// false (both -1) when it is missing or a folder.
bool FileAttrAndAge(const std::string& path, int32_t& attr, int32_t& age);
int64_t FileSizeOf(const std::string& path);  // -1 when missing

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& path);
// Makes path absolute against the current folder and removes "." and "..".
std::string ExpandFileName(const std::string& path);
std::string PathSeparator();  // "\\" on Windows, "/" elsewhere
// path with the separators the OS takes ('/' on POSIX), for the few calls
// into the OS made outside this layer.
std::string OsPath(const std::string& path);

// The user's temporary folder, with a trailing separator.
std::string GetTempDir();
// Creates a new empty file with a unique name in folder and returns its path.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);
// Free bytes on the disk holding path, -1 when unknown.
int64_t DiskFree(const std::string& path);

int GetLastOSError();
// True for the errors of a refused access (no right, a read-only medium).
bool IsAccessRefusal(int errorCode);
std::string SysErrorMessage(int errorCode);
// Raises EInOutError with the last OS error.
[[noreturn]] void RaiseLastOSError(const std::string& context);

// Full path of the running program.
std::string ProgramPath();

// Sleeps the calling thread.
void SleepMs(unsigned milliseconds);

// Code pages of file names.  True when the system's file functions take
// names in the ANSI code page (Windows, unless a program switched them to OEM);
// the POSIX side keeps names as plain bytes and answers false.
bool FileApisAreAnsi();
// OEM and ANSI code page conversions of a byte string (OemToCharA and
// CharToOemA, which put a like letter for one the other code page lacks);
// the POSIX side converts between 437 and 1252 (rtl/CodePages.h) and leaves
// a text the OEM code page cannot hold unchanged.
std::string OemToAnsiText(const std::string& text);
std::string AnsiToOemText(const std::string& text);
// The system's version value (GetVersion): on every NT build its high word is
// the build number, never 0.  The POSIX side answers as an NT system would.
uint32_t SystemVersionValue();

}  // namespace kq
