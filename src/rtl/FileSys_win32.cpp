// Win32 side of the file layer.  ANSI functions throughout, but for the
// search: the program's strings are byte strings in the ANSI code page.
#include "rtl/FileSys.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <vector>

#include "rtl/CodePages.h"

namespace kq {

namespace {

// Turns the stored integer back into the HANDLE it came from.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The Unix seconds a FILETIME holds: 100-ns steps from 1601 in 63 bits.
constexpr int64_t SecondsFrom1601To1970 = 11644473600;
// The span of Unix seconds a FILETIME holds: from its 1601 epoch up to the largest positive count
// of 100-ns steps.
constexpr int64_t FirstFileSecond = -SecondsFrom1601To1970;
constexpr int64_t LastFileSecond = INT64_MAX / 10000000 - SecondsFrom1601To1970;

// Converts UTC to local time first, since DOS values are local. -1 when either conversion fails.
int32_t ToDos(const FILETIME& utc) {
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return -1;
    return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

// Owns the search handle; shared through rec.FindHandle, so FindClose runs when the last reference
// goes.
struct FindHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FindHandle() {
        if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
    }
};

// The wide search: the ANSI one gives a name that the ANSI code page cannot
// hold with '?' in it, a wildcard that a later search takes for any letter.
// Such a name comes as program text, which tells what it holds.
void Fill(TSearchRec& rec, const WIN32_FIND_DATAW& data) {
    rec.Name = ProgramTextOfUtf16(reinterpret_cast<const char16_t*>(data.cFileName));
    rec.Attr = data.dwFileAttributes & faAnyFile;
    // Example: a high part of 1 and a low part of 0 give 4294967296 bytes.
    rec.Size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    rec.Time = ToDos(data.ftLastWriteTime);
}

// An entry is left out when it has any special bit the caller excluded.
bool Excluded(uint32_t attr, uint32_t exclude) {
    return (attr & exclude & (faHidden | faSysFile | faVolumeID | faDirectory)) != 0;
}

// data holds the current entry; excluded ones are skipped by fetching the next. At the end,
// FindNextFileW's error (ERROR_NO_MORE_FILES) is returned.
int Advance(TSearchRec& rec, WIN32_FIND_DATAW& data) {
    auto* h = static_cast<FindHandle*>(rec.FindHandle.get());
    while (Excluded(data.dwFileAttributes, rec.ExcludeAttr)) {
        if (!FindNextFileW(h->h, &data)) return static_cast<int>(GetLastError());
    }
    Fill(rec, data);
    return 0;
}

}  // namespace

namespace {

// Volume serial number and file index name the file; size and raw FILETIME ticks let a later
// comparison notice a change. Unknown when the query fails.
TFileIdentity IdentityOfHandle(HANDLE h) {
    TFileIdentity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return id;
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.writeTime = (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return id;
}

}  // namespace

// Shares reading and writing unless the mode says otherwise. fmCreate opens exclusively with
// CREATE_ALWAYS, truncating any file there.
TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if (mode == fmCreate) {
        access = GENERIC_READ | GENERIC_WRITE;
        share = 0;
        disposition = CREATE_ALWAYS;
    } else {
        switch (mode & 3) {
            case fmOpenWrite: access = GENERIC_WRITE; break;
            case fmOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
            default: break;
        }
        switch (mode & 0xF0) {
            case fmShareExclusive: share = 0; break;
            case fmShareDenyWrite: share = FILE_SHARE_READ; break;
            case fmShareDenyRead: share = FILE_SHARE_WRITE; break;
            default: break;
        }
        if (mode & fmShareDelete) share |= FILE_SHARE_DELETE;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    // The system deletes the file when its last handle closes.
    if (mode != fmCreate && (mode & fmDeleteOnClose)) flags |= FILE_FLAG_DELETE_ON_CLOSE;
    HANDLE h = CreateFileA(fileName.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const std::string why = SysErrorMessage(static_cast<int>(GetLastError()));
        if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + why);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    // What an archive opened for reading held then, for the check that a
    // save finds the same file (a share mode that lets others write would
    // otherwise hide their change).
    if (mode != fmCreate && (mode & 3) == fmOpenRead) opened_ = IdentityOfHandle(h);
}

// Adopts an open handle, which Close or the destructor closes.
TFileStream::TFileStream(const std::string& fileName, intptr_t handle, TNoOpen) : fileName_(fileName), handle_(handle) {}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& fileName, bool held) {
    // CREATE_NEW refuses every name that exists, a link included.  Shared
    // for deleting only, a held file refuses the clean-up's exclusive open
    // and still lets MoveFileOver rename it.
    const DWORD access = GENERIC_READ | GENERIC_WRITE | (held ? DELETE : 0);
    HANDLE h = CreateFileA(fileName.c_str(), access, held ? FILE_SHARE_DELETE : 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        const std::string text = "Cannot create file \"" + fileName + "\". " + SysErrorMessage(static_cast<int>(why));
        // SysErrorMessage may change the last error, so it is restored.
        SetLastError(why);  // for the caller that tells a read-only folder
        throw EFCreateError(text);
    }
    auto stream = std::unique_ptr<TFileStream>(new TFileStream(fileName, reinterpret_cast<intptr_t>(h), TNoOpen{}));
    stream->size_ = 0;
    return stream;
}

// Windows holds a file from the moment CreateFile makes it (its share
// mode), and deletes a swap file on close: there is no hook to honour.
const char* const HeldFileMakingSuffix = ".making";
// Nothing to set or flush here.
void SetCreateNewTestHook(const TCreateNewTestHook&) {}
void FlushFolderOf(const std::string&) {}

// Up to 1000 names are tried, each the prefix, eight hex digits mixed from tick count, attempt and
// process id, and ".TMP". Only ERROR_FILE_EXISTS leads to another try; any other error stops at
// once.
std::unique_ptr<TFileStream> TFileStream::CreateUnnamed(const std::string& folder, const std::string& prefix) {
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    DWORD why = ERROR_FILE_EXISTS;
    for (unsigned n = 0; n < 1000 && why == ERROR_FILE_EXISTS; ++n) {
        const std::string name =
            dir + prefix + Format("%08X", static_cast<unsigned>(GetTickCount() * 2654435761u + n * 40503u + GetCurrentProcessId())) + ".TMP";
        // The system deletes it when the last handle goes, also when this
        // process is killed.
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // The stream's name is the real file name here, unlike on POSIX.
            auto stream = std::unique_ptr<TFileStream>(new TFileStream(name, reinterpret_cast<intptr_t>(h), TNoOpen{}));
            stream->size_ = 0;
            return stream;
        }
        why = GetLastError();
    }
    throw EFCreateError("Cannot create a swap file in \"" + folder + "\". " + SysErrorMessage(static_cast<int>(why)));
}

// The identity recorded at open if any, else asked of the handle now.
TFileIdentity TFileStream::Identity() { return opened_.known ? opened_ : IdentityOfHandle(H(handle_)); }

TFileStream::~TFileStream() {
    // -1 marks a stream already closed.
    if (H(handle_) != INVALID_HANDLE_VALUE && handle_ != -1) CloseHandle(H(handle_));
}

namespace {

[[noreturn]] void RaiseWriteFailure(const std::string& fileName) {
    const int code = static_cast<int>(GetLastError());
    throw EInOutError("Cannot write \"" + fileName + "\". " + SysErrorMessage(code), code);
}

}  // namespace

void TFileStream::Close() {
    if (H(handle_) == INVALID_HANDLE_VALUE || handle_ == -1) return;
    const BOOL closed = CloseHandle(H(handle_));
    // Cleared before any throw, so the destructor never closes it twice.
    handle_ = -1;
    if (!closed) RaiseWriteFailure(fileName_);
}

// Moves the OS pointer only after a Seek marked it stale.
bool TFileStream::SyncPosition() {
    if (!osPositionStale_) return true;
    LARGE_INTEGER distance;
    distance.QuadPart = position_;
    if (!SetFilePointerEx(H(handle_), distance, nullptr, FILE_BEGIN)) return false;
    osPositionStale_ = false;
    return true;
}

int64_t TFileStream::QuerySize() {
    LARGE_INTEGER size;
    return GetFileSizeEx(H(handle_), &size) ? size.QuadPart : -1;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    DWORD n = 0;
    // A failed read and end of file both return 0.
    if (count <= 0 || !SyncPosition() || !ReadFile(H(handle_), buffer, static_cast<DWORD>(count), &n, nullptr))
        return 0;
    Advanced(static_cast<int32_t>(n));
    return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    DWORD n = 0;
    if (count <= 0 || !SyncPosition()) return 0;
    if (!WriteFile(H(handle_), buffer, static_cast<DWORD>(count), &n, nullptr)) {
        lastWriteError_ = static_cast<int>(GetLastError());
        return 0;
    }
    // A short write records ERROR_DISK_FULL; the bytes that went out still count.
    if (n < static_cast<DWORD>(count)) lastWriteError_ = ERROR_DISK_FULL;
    Advanced(static_cast<int32_t>(n));
    return static_cast<int32_t>(n);
}

void TFileStream::SetSize(int64_t newSize) {
    LARGE_INTEGER distance;
    distance.QuadPart = newSize;
    if (!SetFilePointerEx(H(handle_), distance, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle_)))
        RaiseLastOSError(fileName_);
    size_ = newSize;
    // The OS pointer now stands at the new end.
    if (position_ > newSize) position_ = newSize;
    // Stale unless position_ equals newSize. Example: position 500 with newSize 1000 stays 500 and
    // is stale; position 1500 becomes 1000 and is not.
    osPositionStale_ = position_ != newSize;
}

void TFileStream::Flush() {
    if (!FlushFileBuffers(H(handle_))) RaiseWriteFailure(fileName_);
}

// The mask goes through UTF-16. Returns 0 with rec filled, or the Win32 error,
// ERROR_FILE_NOT_FOUND when nothing matches.
int FindFirst(const std::string& pathAndMask, uint32_t attr, TSearchRec& rec) {
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    auto handle = std::make_shared<FindHandle>();
    WIN32_FIND_DATAW data;
    const std::u16string wideMask = Utf16Of(pathAndMask);
    handle->h = FindFirstFileW(reinterpret_cast<const wchar_t*>(wideMask.c_str()), &data);
    if (handle->h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    rec.FindHandle = handle;
    return Advance(rec, data);
}

int FindNext(TSearchRec& rec) {
    auto* h = static_cast<FindHandle*>(rec.FindHandle.get());
    // A record with no search open answers as an ended search.
    if (!h) return ERROR_NO_MORE_FILES;
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(h->h, &data)) return static_cast<int>(GetLastError());
    return Advance(rec, data);
}

void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }
bool RemoveDir(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }
bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }
// MoveFileA without flags fails when the target exists.
bool RenameFile(const std::string& from, const std::string& to) { return MoveFileA(from.c_str(), to.c_str()) != 0; }

// Share mode 0 is refused while any handle is open, whatever that handle
// shares; the file is marked for deletion only once it passed the checks,
// and goes when the handle closes.
bool RemoveOwnFileUnlessHeld(const std::string& path, const std::function<bool(TFileStream&)>& accept) {
    // The reparse flag opens a link itself, so the check below sees its attribute instead of its
    // target's.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    TFileStream file(path, reinterpret_cast<intptr_t>(h), TFileStream::TNoOpen{});
    BY_HANDLE_FILE_INFORMATION info;
    // A folder, a link or a file with more than one name is left alone.
    if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    if (accept && !accept(file)) return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    // Only marks the file; it goes when `file` closes the handle on return.
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool RemoveFileUnlessHeld(const std::string& path) { return RemoveOwnFileUnlessHeld(path, nullptr); }

TFileIdentity FileIdentityOf(const std::string& path) {
    // No access and full sharing let this open a file others hold; backup semantics lets a folder
    // open too.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TFileIdentity{};
    const TFileIdentity id = IdentityOfHandle(h);
    CloseHandle(h);
    return id;
}

TFileIdentity PlainFileIdentityOf(const std::string& path) {
    return FileKindOf(path) == TFileKind::fkFile ? FileIdentityOf(path) : TFileIdentity{};
}

// Paths come back unchanged.
std::string ResolveLinks(const std::string& path) { return path; }

TFileKind FileKindOf(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return TFileKind::fkNone;
    // Checked first, so a linked folder is fkLink.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return TFileKind::fkLink;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return TFileKind::fkFolder;
    if (a & FILE_ATTRIBUTE_DEVICE) return TFileKind::fkSpecial;
    return TFileKind::fkFile;
}

// A mutex named after the file's volume serial number and index, which
// every name of the file (a drive or a share, a short or a long name) has
// in common; after the full path, in upper case as Windows compares names,
// for a file that does not exist yet.  One abandoned by a killed process is
// taken over.
TReplaceLock::TReplaceLock(const std::string& path, TFileStream* current) {
    // Example key: volume 1234ABCD and index 5 give "1234ABCD-0000000000000005". Otherwise a
    // 32-bit hash of the upper-cased full path plus its length, such as "path-0A1B2C3D-17".
    // "Local\\" keeps the mutex to the session.
    const TFileIdentity id = current ? current->Identity() : FileIdentityOf(path);
    std::string key;
    if (id.known) {
        key = Format("%08X-%08X%08X", static_cast<unsigned>(id.volume), static_cast<unsigned>(id.index >> 32),
                     static_cast<unsigned>(id.index & 0xFFFFFFFFu));
    } else {
        const std::string full = UpperCase(ExpandFileName(path));
        uint32_t hash = 2166136261u;
        for (const char c : full) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        key = "path-" + Format("%08X", static_cast<unsigned>(hash)) + "-" + IntToStr(static_cast<int>(full.size()));
    }
    HANDLE h = CreateMutexA(nullptr, FALSE, ("Local\\KestrumReplace-" + key).c_str());
    if (h) handle_ = reinterpret_cast<intptr_t>(h);
}

bool TReplaceLock::TryTake() {
    // With no mutex (handle_ -1), taking always succeeds.
    if (held_ || handle_ == -1) return held_ = true;
    // A zero wait never blocks. WAIT_ABANDONED means the previous owner ended without releasing,
    // and ownership passes here.
    const DWORD wait = WaitForSingleObject(H(handle_), 0);
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    return held_;
}

TReplaceLock::~TReplaceLock() {
    if (handle_ == -1) return;
    // Released only when owned, since ReleaseMutex needs ownership.
    if (held_) ReleaseMutex(H(handle_));
    CloseHandle(H(handle_));
}

bool MoveFileOver(const std::string& source, const std::string& target) {
    // Replaces an existing target and returns only after the move is written through.
    return MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
    return CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != 0;
}

bool PrepareForHoles(TFileStream& file) {
    DWORD returned = 0;
    // Marks the file sparse, so ranges never written take no disk space.
    return DeviceIoControl(H(file.Handle()), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

// FALSE lets the copy overwrite an existing target.
bool CopyFileTo(const std::string& from, const std::string& to) { return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0; }

int32_t FileGetAttr(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    // The raw Windows attribute bits, -1 when the path is missing.
    return a == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int32_t>(a);
}

bool FileAttrAndAge(const std::string& path, int32_t& attr, int32_t& age) {
    attr = age = -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    attr = static_cast<int32_t>(data.dwFileAttributes);
    age = ToDos(data.ftLastWriteTime);
    return true;
}

bool FileSetAttr(const std::string& path, uint32_t attr) { return SetFileAttributesA(path.c_str(), attr) != 0; }

int32_t FileAge(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return ToDos(data.ftLastWriteTime);
}

TFileTime NearestFileTime(const TFileTime& when) {
    if (!when.unixSeconds) return when;
    // Clamps Unix seconds into the range FILETIME holds; a DOS value comes back unchanged.
    // Example: LastFileSecond + 1 gives LastFileSecond.
    return TFileTime::FromUnix(std::clamp(when.value, FirstFileSecond, LastFileSecond));
}

bool FileWriteSeconds(const std::string& path, int64_t& seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                               data.ftLastWriteTime.dwLowDateTime);
    // Ticks over 10000000 give seconds since 1601, truncated; the subtraction moves them to 1970.
    seconds = ticks / 10000000 - SecondsFrom1601To1970;
    return true;
}

bool TFileStream::AttrAndAge(int32_t& attr, int32_t& age) {
    attr = age = -1;
    BY_HANDLE_FILE_INFORMATION info;
    // A folder gives false with both outputs -1.
    if (!GetFileInformationByHandle(H(handle_), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    attr = static_cast<int32_t>(info.dwFileAttributes);
    age = ToDos(info.ftLastWriteTime);
    return true;
}

namespace {

// The DOS value is local time: converted to a local FILETIME, then to UTC, and only the write time
// is set.
bool SetDosDate(HANDLE h, int32_t dosDateTime) {
    FILETIME local, utc;
    const uint32_t v = static_cast<uint32_t>(dosDateTime);
    return DosDateTimeToFileTime(static_cast<WORD>(v >> 16), static_cast<WORD>(v & 0xFFFF), &local) &&
           LocalFileTimeToFileTime(&local, &utc) && SetFileTime(h, nullptr, nullptr, &utc);
}

// Unix seconds as the system's UTC file time, in 100-ns steps from 1601.
bool SetFileTimeOf(HANDLE h, const TFileTime& when) {
    if (!when.unixSeconds) return SetDosDate(h, static_cast<int32_t>(when.value));
    // FILETIME holds a signed count of 100-ns steps: a time past its range
    // (a base-256 field can hold one) is refused, never set wrapped around.
    if (when.value < FirstFileSecond || when.value > LastFileSecond) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Example: 0 gives 11644473600 seconds since 1601 and 116444736000000000 ticks.
    const int64_t since1601 = when.value + SecondsFrom1601To1970;
    const uint64_t ticks = static_cast<uint64_t>(since1601) * 10000000;
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(ticks);
    utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return SetFileTime(h, nullptr, nullptr, &utc) != 0;
}

}  // namespace

bool TFileStream::SetTime(const TFileTime& when) { return SetFileTimeOf(H(handle_), when); }

bool FileSetTime(const std::string& path, const TFileTime& when) {
    // A folder opens only with backup semantics.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = SetFileTimeOf(h, when);
    // CloseHandle may change the last error, so SetFileTimeOf's is kept for the caller.
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok;
}

// Attributes belong to the name; setting them needs no access that the
// stream's own share mode denies.
bool TFileStream::SetAttributes(uint32_t attr) { return SetFileAttributesA(fileName_.c_str(), attr) != 0; }

int64_t FileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string GetCurrentDir() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    // n is the length without the terminator, or the size needed when the buffer is too small;
    // both cases are checked.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

bool SetCurrentDir(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

std::string ExpandFileName(const std::string& path) {
    if (path.empty()) return std::string();
    char buffer[MAX_PATH * 2];
    char* filePart = nullptr;
    // Resolves a relative path against the current folder and removes "." and ".." parts. A
    // failure returns the path unchanged.
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, &filePart);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : path;
}

std::string PathSeparator() { return "\\"; }

std::string OsPath(const std::string& path) { return path; }

std::string GetTempDir() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    // "C:\\" when the query fails; the result always ends in a separator.
    std::string dir = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("C:\\");
    return IncludeTrailingPathDelimiter(dir);
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    char buffer[MAX_PATH + 1];
    if (!GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, buffer))
        RaiseLastOSError("Cannot create a temporary file in " + folder);
    return buffer;
}

int64_t DiskFree(const std::string& path) {
    ULARGE_INTEGER available, total, free;
    std::string root = path;
    // "D:\\data\\x" gives the root "D:\\"; an empty path asks about the current drive, and other
    // forms pass unchanged.
    if (root.size() >= 2 && root[1] == ':') root = root.substr(0, 2) + "\\";
    if (!GetDiskFreeSpaceExA(root.empty() ? nullptr : root.c_str(), &available, &total, &free)) return -1;
    // Bytes available to this caller.
    return static_cast<int64_t>(available.QuadPart);
}

bool IsAccessRefusal(int errorCode) {
    return errorCode == ERROR_ACCESS_DENIED || errorCode == ERROR_WRITE_PROTECT;
}

int GetLastOSError() { return static_cast<int>(GetLastError()); }

std::string SysErrorMessage(int errorCode) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(errorCode), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Without a system message the text is "System error " and the code.
    std::string message = n && text ? std::string(text, n) : "System error " + IntToStr(errorCode);
    if (text) LocalFree(text);
    // The trailing line break and spaces of a system message are dropped.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string ProgramPath() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // n is the number of characters copied.
    return std::string(buffer, n);
}

void SleepMs(unsigned milliseconds) { Sleep(milliseconds); }

bool FileApisAreAnsi() { return AreFileApisANSI() != FALSE; }

std::string OemToAnsiText(const std::string& text) {
    std::string result(text);
    // Converts into a copy of the same length, one byte per character.
    if (!result.empty()) OemToCharBuffA(text.data(), &result[0], static_cast<DWORD>(text.size()));
    return result;
}

std::string AnsiToOemText(const std::string& text) {
    std::string result(text);
    if (!result.empty()) CharToOemBuffA(text.data(), &result[0], static_cast<DWORD>(text.size()));
    return result;
}

uint32_t SystemVersionValue() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // GetVersion's packed value, passed through as it stands.
    return static_cast<uint32_t>(GetVersion());
#pragma GCC diagnostic pop
}

}  // namespace kq
