// POSIX side of the file layer, for the native build of the portable core.
#include "rtl/FileSys.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtl/CodePages.h"
#include <vector>

namespace kq {

namespace {

// Turns every backslash into a slash so that paths written with Windows separators reach the POSIX
// calls. Nothing else in the path changes, and a backslash is never kept, even one that belongs to
// a name.
std::string Native(const std::string& path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Device and inode say which file this is; size and the modification time in nanoseconds let a
// later comparison notice a change. Example: an mtime of 100 s and 5 ns gives writeTime
// 100000000005.
TFileIdentity IdentityFrom(const struct stat& st) {
    TFileIdentity id;
    id.known = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

// Packs the local time into a DOS value: the date in the high 16 bits (years since 1980 in bits 9
// to 15, month in 5 to 8, day in 0 to 4) and the time in the low 16 (hour, minute, then seconds
// halved, so an odd second rounds down). Example: 2000-01-01 12:00:31 gives date 20<<9|1<<5|1 =
// 10273 and time 12<<11|15 = 24591. Any time before 1980 becomes 1980-01-01 00:00.
int32_t ToDos(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1 << 5 | 1) << 16;  // 1980-01-01
    const uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    const uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | time);
}

// Unpacks the DOS fields back into a local calendar time, so seconds always come out even.
// tm_isdst -1 leaves daylight saving to the system's rules.
time_t FromDos(int32_t dos) {
    const uint32_t v = static_cast<uint32_t>(dos);
    std::tm tm{};
    tm.tm_year = static_cast<int>((v >> 25) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((v >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((v & 0x1F) * 2);
    tm.tm_isdst = -1;
    // mktime reads the time zone again on every call (a stat of the zone
    // file when TZ is not set), which shows when thousands of extracted
    // files get their dates; localtime_r does not.  The fields read as UTC,
    // less the zone's offset, give the same instant as mktime wherever the
    // offset stays the same for 16 hours either side; near a change of the
    // offset mktime decides, as it always did.
    std::tm asUtcFields = tm;
    const time_t asUtc = timegm(&asUtcFields);
    if (asUtc != static_cast<time_t>(-1)) {
        // The offset is read 16 hours before, at the instant and 16 hours after. Example: in a
        // zone steady at UTC+2, the fields 12:00 read as 12:00Z, and subtracting 7200 gives
        // 10:00Z.
        constexpr time_t Margin = 16 * 3600;
        std::tm probe{};
        const time_t before = asUtc - Margin, after = asUtc + Margin;
        localtime_r(&before, &probe);
        const long offset = probe.tm_gmtoff;
        bool steady = true;
        // A failed localtime_r returns null and counts as unsteady, so mktime decides.
        for (const time_t at : {asUtc, after}) steady = steady && localtime_r(&at, &probe) && probe.tm_gmtoff == offset;
        if (steady) return asUtc - offset;
    }
    // Reached when timegm fails or the offset changes near the instant.
    return mktime(&tm);
}

// Maps a stat mode to DOS-style bits: a folder or else archive; read-only when the owner has no
// write bit; hidden for a dot name other than "." and "..". The system and volume bits are never
// set here.
uint32_t AttrOf(const std::string& name, const struct stat& st) {
    uint32_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    else attr |= faArchive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= faHidden;
    return attr;
}

// Owns the open DIR and the folder prefix, ending in a slash, that entry names are appended to for
// lstat. It is shared through rec.FindHandle, so closedir runs when the last reference goes.
struct DirHandle {
    DIR* dir = nullptr;
    std::string folder;
    ~DirHandle() {
        if (dir) closedir(dir);
    }
};

// An entry is left out when it has any special bit that the filter lacks. Example: a hidden folder
// (faHidden|faDirectory) with a filter of faDirectory alone still has faHidden, so it is excluded.
// A file with only archive or read-only bits always passes.
bool Excluded(uint32_t entryAttr, uint32_t filter) {
    const uint32_t special = entryAttr & (faHidden | faSysFile | faVolumeID | faDirectory);
    return (special & ~filter) != 0;
}

// Reads entries until one matches the mask, can be examined and is not excluded, then fills rec
// and returns 0. When the folder runs out, or no folder was opened, it returns ENOENT.
int NextMatch(TSearchRec& rec) {
    auto* h = static_cast<DirHandle*>(rec.FindHandle.get());
    if (!h || !h->dir) return ENOENT;
    while (dirent* e = readdir(h->dir)) {
        const std::string name = e->d_name;
        // "." and ".." match masks such as "*"; they carry faDirectory, so they appear only when
        // folders were asked for.
        if (!MatchesMask(name, rec.Mask)) continue;
        struct stat st {};
        // lstat describes a link as itself, not its target. An entry that vanished after readdir
        // is skipped.
        if (lstat((h->folder + name).c_str(), &st) != 0) continue;
        const uint32_t attr = AttrOf(name, st);
        // The filter is the set of special bits the caller asked for: everything in faAnyFile not
        // in ExcludeAttr.
        if (Excluded(attr, ~rec.ExcludeAttr & faAnyFile)) continue;
        rec.Name = name;
        rec.Attr = attr;
        // Folders report size 0, as the Windows search does.
        rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        rec.Time = ToDos(st.st_mtime);
        return 0;
    }
    return ENOENT;
}

}  // namespace

// Only a mode exactly equal to fmCreate creates, truncating any existing file; otherwise the low
// two bits pick the access. The share bits reach no OS call and only decide below whether the size
// is cached. 0644 applies only when a file is made.
TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
    int flags = 0;
    if (mode == fmCreate) {
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 3) {
            case fmOpenWrite: flags = O_WRONLY; break;
            case fmOpenReadWrite: flags = O_RDWR; break;
            default: flags = O_RDONLY; break;
        }
    }
    const std::string native = Native(fileName);
    // O_CLOEXEC keeps the descriptor out of child processes that are started later.
    handle_ = open(native.c_str(), flags | O_CLOEXEC, 0644);
    // Opening a folder for reading succeeds here, unlike on Windows (creating
    // one fails with EISDIR by itself).  The query of the open file that
    // finds it out also gives the size of a file that no one may write.
    struct stat st {};
    if (handle_ >= 0 && mode != fmCreate) {
        const bool nobodyWrites = (mode & 3) == fmOpenRead && ((mode & 0xF0) == fmShareDenyWrite ||
                                                               (mode & 0xF0) == fmShareExclusive);
        if (fstat(static_cast<int>(handle_), &st) == 0 && S_ISDIR(st.st_mode)) {
            close(static_cast<int>(handle_));
            handle_ = -1;
            // Set so that the message built below reports a folder.
            errno = EISDIR;
        } else if (nobodyWrites && S_ISREG(st.st_mode)) {
            // Cached here so that GetSize asks the OS nothing more.
            size_ = static_cast<int64_t>(st.st_size);
        }
    }
    if (handle_ < 0) {
        const std::string why = std::strerror(errno);
        if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + why);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    }
    // Reuses the fstat above. Streams made with fmCreate record nothing here, and Identity asks
    // fstat later.
    if (handle_ >= 0 && mode != fmCreate) opened_ = IdentityFrom(st);
    // Unnamed from now on, the file ends with its last descriptor, whichever
    // way the process ends.
    if (mode != fmCreate && (mode & fmDeleteOnClose)) unlink(native.c_str());
}

// Adopts a descriptor that is already open; the stream closes it in Close or the destructor.
TFileStream::TFileStream(const std::string& fileName, intptr_t handle, TNoOpen) : fileName_(fileName), handle_(handle) {}

// Appended to the final name to give the temporary name used by CreateHeldByName, e.g.
// "out.zip.making".
const char* const HeldFileMakingSuffix = ".making";

namespace {

// Test settings read by OpenUnlinkedIn (refuseUnnamed forces the named path) and CreateHeldByName
// (lockDelayMs waits before locking), set through SetCreateNewTestHook.
TCreateNewTestHook createNewHook;

// Linux makes a file without a name that can be locked before it is linked
// under one: no other process ever sees it unheld.  Elsewhere, or where the
// file system cannot, -1 with errno set.
int OpenUnlinkedIn(const std::string& folder) {
#ifdef O_TMPFILE
    // An empty folder means the current one. The file gets mode 0600.
    if (!createNewHook.refuseUnnamed)
        return open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    static_cast<void>(folder);
#endif
    // EOPNOTSUPP tells CreateNew to fall back to the named path.
    errno = EOPNOTSUPP;
    return -1;
}

// Links the unnamed descriptor under path through its /proc entry, following that link to the open
// file. It fails with EEXIST when the name is taken, and it also fails where /proc is absent.
bool LinkUnlinked(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Keeps everything up to and including the last slash: "a/b/c" gives "a/b/". A bare name gives an
// empty string, which the callers take as the current folder.
std::string FolderOf(const std::string& native) {
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
}

// Gives the file at from the name to, never replacing a file there.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only "not supported" errors fall through to the check below; EEXIST and others fail here.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
    // A file system without the flag: the names are random, and only a
    // name taken meanwhile by chance could be lost.
    struct stat st {};
    // lstat, so that a dangling link at the target also counts as taken.
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

// A held file made under a name no clean-up takes while it is young,
// locked, and only then given its own name.
int CreateHeldByName(const std::string& native) {
    const std::string making = native + HeldFileMakingSuffix;
    // O_EXCL with O_NOFOLLOW fails when the making name exists in any form, a link included.
    const int fd = open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (createNewHook.lockDelayMs) usleep(createNewHook.lockDelayMs * 1000);
    // A clean-up that looks at the file holds the lock a moment: wait.
    int locked;
    // Retries only when a signal interrupts the wait; otherwise it blocks until the clean-up
    // releases the lock.
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // rename moves the name and keeps the open file, so the lock goes with it under the final
    // name.
    if (locked == 0 && RenameNoReplace(making, native)) return fd;
    // unlink and close may change errno, and the caller reads the first error from it.
    const int why = errno;
    unlink(making.c_str());
    close(fd);
    errno = why;
    return -1;
}

// Example: "Cannot create file \"a/b.zip\". File exists", with backslashes shown as slashes.
std::string FailureText(const std::string& what, const std::string& fileName, int code) {
    return what + " \"" + Native(fileName) + "\". " + std::strerror(code);
}

}  // namespace

void SetCreateNewTestHook(const TCreateNewTestHook& hook) { createNewHook = hook; }

// Never replaces an existing name. A held file is made unnamed, locked and then linked; without
// O_TMPFILE, or when the link fails for a reason other than EEXIST, CreateHeldByName makes it
// instead. A plain one is an exclusive create. The result has size 0 and createdNew_ set, which
// SetAttributes uses.
std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& fileName, bool held) {
    const std::string native = Native(fileName);
    int fd = -1;
    if (held) {
        fd = OpenUnlinkedIn(FolderOf(native));
        if (fd >= 0) {
            // The file has no name yet, so no other process can hold its lock.
            flock(fd, LOCK_EX | LOCK_NB);
            if (!LinkUnlinked(fd, native)) {
                // Taken names fail as a plain create would; without /proc
                // the file is made the other way below.
                const int why = errno;
                close(fd);
                fd = -1;
                if (why == EEXIST) {
                    errno = why;
                    throw EFCreateError(FailureText("Cannot create file", fileName, why));
                }
            }
        }
        if (fd < 0) fd = CreateHeldByName(native);
    } else {
        fd = open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        const int why = errno;
        const std::string text = FailureText("Cannot create file", fileName, why);
        errno = why;  // for the caller that tells a read-only folder
        throw EFCreateError(text);
    }
    auto stream = std::unique_ptr<TFileStream>(new TFileStream(fileName, fd, TNoOpen{}));
    // A new file is empty, so GetSize needs no query.
    stream->size_ = 0;
    stream->createdNew_ = true;
    return stream;
}

// Works only where O_TMPFILE does, throwing EFCreateError otherwise. dir plus prefix serves only
// as the stream's name in messages; the file never has a name and ends with its last descriptor.
std::unique_ptr<TFileStream> TFileStream::CreateUnnamed(const std::string& folder, const std::string& prefix) {
    std::string dir = Native(folder);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const int fd = OpenUnlinkedIn(dir);
    if (fd < 0) throw EFCreateError("Cannot create a swap file in \"" + dir + "\". " + std::strerror(errno));
    auto stream = std::unique_ptr<TFileStream>(new TFileStream(dir + prefix, fd, TNoOpen{}));
    stream->size_ = 0;
    return stream;
}

// Returns the identity recorded at open if any, else asks fstat now, and gives an unknown identity
// when that fails.
TFileIdentity TFileStream::Identity() {
    if (opened_.known) return opened_;
    struct stat st {};
    return fstat(static_cast<int>(handle_), &st) == 0 ? IdentityFrom(st) : TFileIdentity{};
}

TFileStream::~TFileStream() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

void TFileStream::Close() {
    if (handle_ < 0) return;
    const int rc = close(static_cast<int>(handle_));
    // Cleared before any throw, so the destructor never closes the descriptor a second time.
    handle_ = -1;
    // After EINTR the descriptor is gone all the same on Linux.
    if (rc != 0 && errno != EINTR) throw EInOutError(FailureText("Cannot write", fileName_, errno), errno);
}

// Moves the OS pointer only after a Seek marked it stale, so sequential reads and writes cost no
// lseek.
bool TFileStream::SyncPosition() {
    if (!osPositionStale_) return true;
    if (lseek(static_cast<int>(handle_), static_cast<off_t>(position_), SEEK_SET) < 0) return false;
    osPositionStale_ = false;
    return true;
}

int64_t TFileStream::QuerySize() {
    struct stat st {};
    return fstat(static_cast<int>(handle_), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || !SyncPosition()) return 0;
    const ssize_t n = read(static_cast<int>(handle_), buffer, static_cast<size_t>(count));
    // A read error and end of file both return 0.
    if (n <= 0) return 0;
    Advanced(static_cast<int32_t>(n));
    return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || !SyncPosition()) return 0;
    const ssize_t n = write(static_cast<int>(handle_), buffer, static_cast<size_t>(count));
    // Records why fewer bytes went out: errno on failure, ENOSPC for a short write. Example: count
    // 100 with 40 written stores ENOSPC and returns 40.
    if (n < count) lastWriteError_ = n < 0 ? errno : ENOSPC;
    if (n <= 0) return 0;
    Advanced(static_cast<int32_t>(n));
    return static_cast<int32_t>(n);
}

// ftruncate leaves the OS pointer alone. A position past the new end is pulled back through Seek,
// which marks the pointer stale.
void TFileStream::SetSize(int64_t newSize) {
    if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(newSize)) != 0) RaiseLastOSError(fileName_);
    size_ = newSize;
    if (position_ > newSize) Seek(newSize, soBeginning);
}

void TFileStream::Flush() {
    const int fd = static_cast<int>(handle_);
    // A file system with nothing to flush says so (EINVAL, ENOTSUP).
    if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        throw EInOutError(FailureText("Cannot write", fileName_, errno), errno);
    // Closing a duplicate reports a write error that a file system gives only at close, while the
    // stream's own descriptor stays open.
    const int second = dup(fd);
    if (second >= 0 && close(second) != 0 && errno != EINTR)
        throw EInOutError(FailureText("Cannot write", fileName_, errno), errno);
}

// An fsync of the folder makes a name just created or renamed in it durable. Failures are ignored.
void FlushFolderOf(const std::string& path) {
    const std::string folder = FolderOf(Native(path));
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int FindFirst(const std::string& pathAndMask, uint32_t attr, TSearchRec& rec) {
    const std::string native = Native(pathAndMask);
    const size_t slash = native.rfind('/');
    auto h = std::make_shared<DirHandle>();
    h->folder = slash == std::string::npos ? std::string("./") : native.substr(0, slash + 1);
    rec.Mask = slash == std::string::npos ? native : native.substr(slash + 1);
    // Example: attr faDirectory excludes hidden, system and volume entries but lets folders
    // through.
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    h->dir = opendir(h->folder.c_str());
    // Falls back to ENOENT in case errno is 0.
    if (!h->dir) return errno ? errno : ENOENT;
    rec.FindHandle = h;
    return NextMatch(rec);
}

int FindNext(TSearchRec& rec) { return NextMatch(rec); }

// Dropping the handle runs closedir once no other reference remains.
void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a file counts and a dangling link does not.
    return stat(Native(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) { return mkdir(Native(path).c_str(), 0755) == 0; }
bool RemoveDir(const std::string& path) { return rmdir(Native(path).c_str()) == 0; }
bool RemoveFile(const std::string& path) { return unlink(Native(path).c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    // Like Windows, renaming onto an existing file fails.
    if (access(Native(to).c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

// Deletes only a regular file with a single name on which no one holds a flock, and only if the
// name still stands for that file once locked; accept may refuse. `file` owns the descriptor, so
// every return closes it and releases the lock, after the unlink when there is one.
bool RemoveOwnFileUnlessHeld(const std::string& path, const std::function<bool(TFileStream&)>& accept) {
    const std::string native = Native(path);
    // Never blocks: a FIFO or a device opened without O_NONBLOCK may wait
    // for ever, and a link is not followed.
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    TFileStream file(path, fd, TFileStream::TNoOpen{});
    struct stat st {}, now {};
    // A file that has other names is left alone.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    // A holder such as a held CreateNew file makes this fail at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    // The name must still stand for the file that was checked.
    if (lstat(native.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return false;
    // accept sees the open, locked stream and can inspect it before the deletion.
    if (accept && !accept(file)) return false;
    return unlink(native.c_str()) == 0;
}

bool RemoveFileUnlessHeld(const std::string& path) { return RemoveOwnFileUnlessHeld(path, nullptr); }

// stat follows links; PlainFileIdentityOf uses lstat and requires a regular file itself.
TFileIdentity FileIdentityOf(const std::string& path) {
    struct stat st {};
    return stat(Native(path).c_str(), &st) == 0 ? IdentityFrom(st) : TFileIdentity{};
}

TFileIdentity PlainFileIdentityOf(const std::string& path) {
    struct stat st {};
    return lstat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? IdentityFrom(st) : TFileIdentity{};
}

// Resolves only when the path itself is a link; realpath then resolves every link and relative
// part in it. On failure the path comes back unchanged.
std::string ResolveLinks(const std::string& path) {
    char buffer[PATH_MAX];
    struct stat st {};
    const std::string native = Native(path);
    if (lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    return realpath(native.c_str(), buffer) ? std::string(buffer) : path;
}

// lstat, so a link is fkLink whatever it points to. FIFOs, sockets and devices are fkSpecial.
TFileKind FileKindOf(const std::string& path) {
    struct stat st {};
    if (lstat(Native(path).c_str(), &st) != 0) return TFileKind::fkNone;
    if (S_ISREG(st.st_mode)) return TFileKind::fkFile;
    if (S_ISDIR(st.st_mode)) return TFileKind::fkFolder;
    if (S_ISLNK(st.st_mode)) return TFileKind::fkLink;
    return TFileKind::fkSpecial;
}

// The lock is taken on a second descriptor of the open file, so that it
// outlives the stream, which a save closes before the rename.
TReplaceLock::TReplaceLock(const std::string&, TFileStream* current) {
    // With no open file there is nothing to lock, and the lock counts as taken.
    if (!current) {
        held_ = true;
        return;
    }
    // A dup shares the open file description, and a flock lock belongs to that description.
    const int fd = dup(static_cast<int>(current->Handle()));
    if (fd >= 0)
        handle_ = fd;
    else
        held_ = true;  // no second descriptor: nothing to lock with
}

bool TReplaceLock::TryTake() {
    if (held_) return true;
    // A file system that keeps no such locks excludes no one either.
    held_ = flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    return held_;
}

TReplaceLock::~TReplaceLock() {
    // The lock goes once every descriptor of that open file description is closed.
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool MoveFileOver(const std::string& source, const std::string& target) {
    // rename replaces an existing target in one step.
    return rename(Native(source).c_str(), Native(target).c_str()) == 0;
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
    return ::link(Native(existing).c_str(), Native(link).c_str()) == 0;
}

// Nothing is prepared here; the call always reports success.
bool PrepareForHoles(TFileStream&) { return true; }

// Copies only the bytes, in 64 KiB blocks; "wb" creates or truncates the target. A read error ends
// the loop as end of file does. Attributes and times are not copied.
bool CopyFileTo(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(Native(from).c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(Native(to).c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        if (std::fwrite(buffer.data(), 1, n, out) != n) ok = false;
    std::fclose(in);
    // fclose writes the last buffered data, so its failure also marks the copy failed.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

// stat follows links. The hidden bit comes from the last path component.
int32_t FileGetAttr(const std::string& path) {
    struct stat st {};
    const std::string native = Native(path);
    if (stat(native.c_str(), &st) != 0) return -1;
    const size_t slash = native.find_last_of('/');
    return static_cast<int32_t>(AttrOf(slash == std::string::npos ? native : native.substr(slash + 1), st));
}

namespace {

// Keeps the permission bits. Read-only clears every write bit; otherwise only the owner's is
// added. Example: 0644 becomes 0444, and 0444 without faReadOnly becomes 0644.
mode_t ModeWithAttributes(mode_t mode, uint32_t attr) {
    mode &= 07777;
    if (attr & faReadOnly) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    return mode;
}

}  // namespace

bool TFileStream::SetAttributes(uint32_t attr) {
    // A file just made writable for its owner stays so: only the read-only
    // bit changes a mode here, and asking would cost two calls per file.
    if (createdNew_ && !(attr & faReadOnly)) return true;
    struct stat st {};
    const int fd = static_cast<int>(handle_);
    return fstat(fd, &st) == 0 && fchmod(fd, ModeWithAttributes(st.st_mode, attr)) == 0;
}

// Reads the open file but takes the name, for the hidden bit, from fileName_. A folder gives false
// with both outputs -1.
bool TFileStream::AttrAndAge(int32_t& attr, int32_t& age) {
    attr = age = -1;
    struct stat st {};
    if (fstat(static_cast<int>(handle_), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    const std::string native = Native(fileName_);
    const size_t slash = native.find_last_of('/');
    attr = static_cast<int32_t>(AttrOf(slash == std::string::npos ? native : native.substr(slash + 1), st));
    age = ToDos(st.st_mtime);
    return true;
}

namespace {

// The value is either Unix seconds or a packed DOS date, as unixSeconds says.
time_t SecondsOf(const TFileTime& when) {
    return when.unixSeconds ? static_cast<time_t>(when.value) : FromDos(static_cast<int32_t>(when.value));
}

}  // namespace

bool TFileStream::SetTime(const TFileTime& when) {
    struct timespec times[2] = {};
    // Access and modification times both get the same whole second with 0 nanoseconds.
    times[0].tv_sec = times[1].tv_sec = SecondsOf(when);
    return futimens(static_cast<int>(handle_), times) == 0;
}

bool FileSetTime(const std::string& path, const TFileTime& when) {
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = SecondsOf(when);
    // Flags 0 follow a link to its target.
    return utimensat(AT_FDCWD, Native(path).c_str(), times, 0) == 0;
}

bool FileSetAttr(const std::string& path, uint32_t attr) {
    struct stat st {};
    const std::string native = Native(path);
    if (stat(native.c_str(), &st) != 0) return false;
    return chmod(native.c_str(), ModeWithAttributes(st.st_mode, attr)) == 0;
}

// -1 for a missing path or a folder.
int32_t FileAge(const std::string& path) {
    struct stat st {};
    if (stat(Native(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return ToDos(st.st_mtime);
}

// Whole seconds straight from stat, without the two-second DOS rounding.
bool FileWriteSeconds(const std::string& path, int64_t& seconds) {
    struct stat st {};
    if (stat(Native(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    seconds = static_cast<int64_t>(st.st_mtime);
    return true;
}

// time_t holds any value given, so the time comes back unchanged.
TFileTime NearestFileTime(const TFileTime& when) { return when; }

bool FileAttrAndAge(const std::string& path, int32_t& attr, int32_t& age) {
    attr = age = -1;
    struct stat st {};
    const std::string native = Native(path);
    if (stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    const size_t slash = native.find_last_of('/');
    attr = static_cast<int32_t>(AttrOf(slash == std::string::npos ? native : native.substr(slash + 1), st));
    age = ToDos(st.st_mtime);
    return true;
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (stat(Native(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string GetCurrentDir() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool SetCurrentDir(const std::string& path) { return chdir(Native(path).c_str()) == 0; }

// Prepends the current folder to a relative path, then drops empty and "." parts and lets ".."
// remove the part before it. Example: "a/./b/../c/" in "/home" gives "/home/a/c/". Links are not
// resolved, and ".." at the root stays there.
std::string ExpandFileName(const std::string& path) {
    std::string p = Native(path);
    if (p.empty() || p[0] != '/') p = GetCurrentDir() + "/" + p;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    if (out.empty()) out = "/";
    // A trailing slash on the input is kept.
    if (p.size() > 1 && p.back() == '/' && out != "/") out += '/';
    return out;
}

std::string PathSeparator() { return "/"; }

std::string OsPath(const std::string& path) { return Native(path); }

// TMPDIR when set and non-empty, else /tmp, always ending in a slash.
std::string GetTempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// mkstemp replaces the six X's with unique characters and creates the file. It is closed at once,
// so the name comes back for an existing, empty file.
std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    std::string tmpl = Native(folder);
    if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
    tmpl += prefix + "XXXXXX";
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) RaiseLastOSError("Cannot create a temporary file in " + folder);
    close(fd);
    return std::string(buffer.data());
}

int64_t DiskFree(const std::string& path) {
    struct statvfs vfs {};
    std::string native = Native(path);
    if (native.empty()) native = ".";
    if (statvfs(native.c_str(), &vfs) != 0) return -1;
    // Blocks free to unprivileged users times the fragment size. Example: 1000 blocks of 4096
    // bytes give 4096000.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

// EROFS counts as a refusal, so a read-only mount is told apart the same way.
bool IsAccessRefusal(int errorCode) { return errorCode == EACCES || errorCode == EPERM || errorCode == EROFS; }

int GetLastOSError() { return errno; }

std::string SysErrorMessage(int errorCode) { return std::strerror(errorCode); }

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the returned length bounds the string; failure gives an
    // empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void SleepMs(unsigned milliseconds) { usleep(milliseconds * 1000u); }

bool FileApisAreAnsi() { return false; }

std::string OemToAnsiText(const std::string& text) { return ProgramTextOf(text, TCodePage::Oem); }

std::string AnsiToOemText(const std::string& text) {
    std::string oem;
    // Falls back to the input unchanged when the text cannot be converted.
    return CodePageBytesOf(text, TCodePage::Oem, oem) ? oem : text;
}

// Build 1 of an NT system: a non-zero high word.
uint32_t SystemVersionValue() { return 0x00010006u; }

}  // namespace kq
