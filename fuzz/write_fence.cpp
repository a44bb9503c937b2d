// The wrapped system calls behind TWriteFence.  The linker routes every call
// of the fuzz program's own objects and static libraries (the engine, the
// file layer, libFuzzer) to the __wrap_ function here, which checks the call
// while a fence stands and then makes it through __real_.  Calls that only
// read (an open without write access, a stat) are not checked.
#include "write_fence.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>
#include <thread>
#include <vector>

namespace kqfuzz {
namespace {

std::string fenceRoot;  // empty while no fence stands
std::string fenceStartFolder;
std::thread::id fenceThread;

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The folder a relative name of a *at call is taken from.
std::string FolderOf(int dirfd) {
    if (dirfd == AT_FDCWD) {
        char buffer[PATH_MAX];
        return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }
    return RealPath("/proc/self/fd/" + std::to_string(dirfd));
}

std::string Absolute(int dirfd, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return FolderOf(dirfd) + '/' + path;
}

// "." and ".." steps taken without looking at the disk, for a link's target,
// which need not exist.
std::string Lexical(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += '/' + part;
    return result.empty() ? "/" : result;
}

// Below the root; the root itself too where the call cannot take it away
// (an open of it for writing fails, its date or mode may change).
bool Inside(const std::string& location, bool rootAllowed) {
    if (location == fenceRoot) return rootAllowed;
    return location.size() > fenceRoot.size() && location.compare(0, fenceRoot.size(), fenceRoot) == 0 &&
           location[fenceRoot.size()] == '/';
}

// What the fuzzer writes when a run fails (the crash file, a timeout or an
// out-of-memory report) is no business of the fence's: it stands down
// first.  The fuzzer's own threads (its memory watch) are never fenced.
void StandDown() {
    fenceRoot.clear();
    if (!fenceStartFolder.empty() && chdir(fenceStartFolder.c_str()) != 0) std::perror("==kqfuzz== chdir");
}

[[noreturn]] void Escaped(const char* call, const std::string& path, const std::string& location) {
    std::fprintf(stderr, "==kqfuzz== %s(\"%s\") reaches %s, outside the extraction root %s\n", call, path.c_str(),
                 location.empty() ? "an object that cannot be resolved" : location.c_str(), fenceRoot.c_str());
    StandDown();
    std::abort();
}

// Where the object that path names lies: its folder resolved, the last part
// kept, or the whole path resolved when the last part is a step ("." or "..")
// or, with follow, a link.  Empty when the folder does not exist: then the
// call itself fails and makes nothing.
std::string Location(int dirfd, const char* path, bool follow, bool& danglingLink) {
    danglingLink = false;
    std::string full = Absolute(dirfd, path);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    const size_t slash = full.rfind('/');
    const std::string leaf = full.substr(slash + 1);
    if (leaf == "." || leaf == "..") return RealPath(full);
    const std::string folder = RealPath(slash == 0 ? "/" : full.substr(0, slash));
    if (folder.empty()) return folder;
    std::string location = (folder == "/" ? "" : folder) + '/' + leaf;
    struct stat st;
    if (follow && lstat(location.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        location = RealPath(location);
        danglingLink = location.empty();  // following it would create its target
    }
    return location;
}

bool Fenced() { return !fenceRoot.empty() && std::this_thread::get_id() == fenceThread; }

enum TReach { kFollow = 1, kTakesAway = 2 };

void Check(const char* call, int dirfd, const char* path, int reach = 0) {
    if (!Fenced() || !path) return;
    bool dangling = false;
    const std::string location = Location(dirfd, path, (reach & kFollow) != 0, dangling);
    if (dangling || (!location.empty() && !Inside(location, !(reach & kTakesAway)))) Escaped(call, path, location);
}

void CheckLinkTarget(const char* call, const char* target, int dirfd, const char* linkPath) {
    if (!Fenced() || !target || !linkPath) return;
    std::string from = Absolute(dirfd, linkPath);
    from = from.substr(0, from.rfind('/') + 1);
    const std::string pointsTo = Lexical(target[0] == '/' ? std::string(target) : RealPath(from) + '/' + target);
    if (!Inside(pointsTo, true)) Escaped(call, target, pointsTo);
}

bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

bool WritesStream(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }

mode_t ModeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

TWriteFence::TWriteFence(const std::string& root) {
    if (!fenceRoot.empty()) {
        std::fprintf(stderr, "==kqfuzz== fences do not nest\n");
        std::abort();
    }
    fenceRoot = RealPath(root);
    fenceStartFolder = FolderOf(AT_FDCWD);
    fenceThread = std::this_thread::get_id();
    if (fenceRoot.empty() || fenceRoot == "/") {
        std::fprintf(stderr, "==kqfuzz== no fence root at %s\n", root.c_str());
        std::abort();
    }
}

TWriteFence::~TWriteFence() { fenceRoot.clear(); }

void TWriteFence::StandDown() { kqfuzz::StandDown(); }

TCurrentFolder::TCurrentFolder(const std::string& folder) : previous_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (previous_ < 0 || chdir(folder.c_str()) != 0) std::abort();
}

TCurrentFolder::~TCurrentFolder() {
    if (fchdir(previous_) != 0) std::abort();
    close(previous_);
}

}  // namespace kqfuzz

using kqfuzz::Check;
using kqfuzz::CheckLinkTarget;

extern "C" {

// The sanitizers report every error through this (a weak default of
// theirs) before the fuzzer's death callback writes the crash file.
void __sanitizer_report_error_summary(const char* summary) {
    kqfuzz::StandDown();
    std::fprintf(stderr, "%s\n", summary);
}

int __real_open(const char*, int, ...);
int __real_openat(int, const char*, int, ...);
int __real_creat(const char*, mode_t);
FILE* __real_fopen(const char*, const char*);
int __real_mkdir(const char*, mode_t);
int __real_mkdirat(int, const char*, mode_t);
int __real_mkstemp(char*);
int __real_mkostemp(char*, int);
int __real_rename(const char*, const char*);
int __real_renameat(int, const char*, int, const char*);
int __real_link(const char*, const char*);
int __real_linkat(int, const char*, int, const char*, int);
int __real_symlink(const char*, const char*);
int __real_symlinkat(const char*, int, const char*);
int __real_unlink(const char*);
int __real_unlinkat(int, const char*, int);
int __real_rmdir(const char*);
int __real_chmod(const char*, mode_t);
int __real_lchown(const char*, uid_t, gid_t);
int __real_utime(const char*, const struct utimbuf*);
int __real_utimensat(int, const char*, const struct timespec*, int);
int __real_truncate(const char*, off_t);

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = kqfuzz::ModeArgument(flags, args);
    va_end(args);
    if (kqfuzz::Writes(flags)) Check("open", AT_FDCWD, path, (flags & O_NOFOLLOW) ? 0 : kqfuzz::kFollow);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = kqfuzz::ModeArgument(flags, args);
    va_end(args);
    if (kqfuzz::Writes(flags)) Check("openat", dirfd, path, (flags & O_NOFOLLOW) ? 0 : kqfuzz::kFollow);
    return __real_openat(dirfd, path, flags, mode);
}

int __wrap_creat(const char* path, mode_t mode) {
    Check("creat", AT_FDCWD, path, kqfuzz::kFollow);
    return __real_creat(path, mode);
}

FILE* __wrap_fopen(const char* path, const char* mode) {
    if (kqfuzz::WritesStream(mode)) Check("fopen", AT_FDCWD, path, kqfuzz::kFollow);
    return __real_fopen(path, mode);
}

int __wrap_mkdir(const char* path, mode_t mode) {
    Check("mkdir", AT_FDCWD, path);
    return __real_mkdir(path, mode);
}

int __wrap_mkdirat(int dirfd, const char* path, mode_t mode) {
    Check("mkdirat", dirfd, path);
    return __real_mkdirat(dirfd, path, mode);
}

int __wrap_mkstemp(char* pattern) {
    Check("mkstemp", AT_FDCWD, pattern, kqfuzz::kTakesAway);
    return __real_mkstemp(pattern);
}

int __wrap_mkostemp(char* pattern, int flags) {
    Check("mkostemp", AT_FDCWD, pattern, kqfuzz::kTakesAway);
    return __real_mkostemp(pattern, flags);
}

int __wrap_rename(const char* from, const char* to) {
    Check("rename", AT_FDCWD, from, kqfuzz::kTakesAway);
    Check("rename", AT_FDCWD, to, kqfuzz::kTakesAway);
    return __real_rename(from, to);
}

int __wrap_renameat(int fromDir, const char* from, int toDir, const char* to) {
    Check("renameat", fromDir, from, kqfuzz::kTakesAway);
    Check("renameat", toDir, to, kqfuzz::kTakesAway);
    return __real_renameat(fromDir, from, toDir, to);
}

int __wrap_link(const char* existing, const char* path) {
    Check("link", AT_FDCWD, existing, kqfuzz::kFollow | kqfuzz::kTakesAway);
    Check("link", AT_FDCWD, path, kqfuzz::kTakesAway);
    return __real_link(existing, path);
}

int __wrap_linkat(int existingDir, const char* existing, int dirfd, const char* path, int flags) {
    // An unnamed file (made with O_TMPFILE in a folder the open's check saw)
    // gets its first name through its descriptor: only that name can land
    // anywhere.
    const bool namesADescriptor = existing && std::strncmp(existing, "/proc/self/fd/", 14) == 0;
    if (!namesADescriptor)
        Check("linkat", existingDir, existing, kqfuzz::kTakesAway | ((flags & AT_SYMLINK_FOLLOW) ? kqfuzz::kFollow : 0));
    Check("linkat", dirfd, path, kqfuzz::kTakesAway);
    return __real_linkat(existingDir, existing, dirfd, path, flags);
}

int __wrap_symlink(const char* target, const char* path) {
    Check("symlink", AT_FDCWD, path, kqfuzz::kTakesAway);
    CheckLinkTarget("symlink", target, AT_FDCWD, path);
    return __real_symlink(target, path);
}

int __wrap_symlinkat(const char* target, int dirfd, const char* path) {
    Check("symlinkat", dirfd, path, kqfuzz::kTakesAway);
    CheckLinkTarget("symlinkat", target, dirfd, path);
    return __real_symlinkat(target, dirfd, path);
}

int __wrap_unlink(const char* path) {
    Check("unlink", AT_FDCWD, path, kqfuzz::kTakesAway);
    return __real_unlink(path);
}

int __wrap_unlinkat(int dirfd, const char* path, int flags) {
    Check("unlinkat", dirfd, path, kqfuzz::kTakesAway);
    return __real_unlinkat(dirfd, path, flags);
}

int __wrap_rmdir(const char* path) {
    Check("rmdir", AT_FDCWD, path, kqfuzz::kTakesAway);
    return __real_rmdir(path);
}

int __wrap_chmod(const char* path, mode_t mode) {
    Check("chmod", AT_FDCWD, path, kqfuzz::kFollow);
    return __real_chmod(path, mode);
}

// A link itself is handed on, never what it points at.
int __wrap_lchown(const char* path, uid_t owner, gid_t group) {
    Check("lchown", AT_FDCWD, path);
    return __real_lchown(path, owner, group);
}

int __wrap_utime(const char* path, const struct utimbuf* times) {
    Check("utime", AT_FDCWD, path, kqfuzz::kFollow);
    return __real_utime(path, times);
}

// Without a path it dates the open file dirfd, which the fence saw opened.
int __wrap_utimensat(int dirfd, const char* path, const struct timespec* times, int flags) {
    if (path) Check("utimensat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) ? 0 : kqfuzz::kFollow);
    return __real_utimensat(dirfd, path, times, flags);
}

int __wrap_truncate(const char* path, off_t length) {
    Check("truncate", AT_FDCWD, path, kqfuzz::kFollow);
    return __real_truncate(path, length);
}

}  // extern "C"
