#include "archive/AbUtils.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "archive/AbExcept.h"

namespace kq {

// ---------------------------------------------------------------------------
// Paths and folders

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Only a path that starts with two separators names a server and share; a
// doubled separator further in is a typing slip, not a network path.
bool IsUncPath(const std::string& path) { return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]); }

// Position of the n-th (1-based) separator of path, or npos.
size_t NthSeparator(const std::string& path, int n) {
    for (size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i]) && --n == 0) return i;
    return std::string::npos;
}

}  // namespace

std::string WithTrailingBackslash(const std::string& path) {
    if (path.empty() || path.back() == '\\' || path.back() == ':') return path;
    return path + '\\';
}

TAbPathKind ClassifyPath(const std::string& path) {
    if (path.find(':') != std::string::npos || path.find("\\\\") != std::string::npos) return pkAbsolute;
    if (path.find_first_of("\\/") != std::string::npos) return pkRelative;
    return pkBareName;
}

void SplitPath(const std::string& path, std::string& drive, std::string& folder, std::string& name) {
    std::string p = path;
    SlashesToBackslashes(p);
    const size_t last = p.rfind('\\');
    folder = last == std::string::npos ? std::string() : p.substr(0, last + 1);
    name = last == std::string::npos ? p : p.substr(last + 1);
    drive.clear();
    if (IsUncPath(folder)) {
        // \\server\share\rest\ : the drive ends before the fourth backslash.
        const size_t fourth = NthSeparator(folder, 4);
        drive = folder.substr(0, fourth == std::string::npos ? folder.size() - 1 : fourth);
        folder = fourth == std::string::npos ? std::string() : folder.substr(fourth + 1);
    } else if (const size_t colon = folder.find(':'); colon != std::string::npos) {
        drive = folder.substr(0, colon + 1);
        folder.erase(0, colon + 1);
        if (!folder.empty() && folder[0] == '\\') folder.erase(0, 1);
    }
}

void PathComponents(const std::string& folder, std::vector<std::string>& list) {
    std::string f = folder;
    if (!f.empty() && f.back() == '\\') f.pop_back();
    size_t start = 0;
    while (start < f.size()) {
        size_t end = f.find('\\', start);
        if (end == std::string::npos) end = f.size();
        if (end > start) list.push_back(f.substr(start, end - start));
        start = end + 1;
    }
}

void StripDrivePart(std::string& path) {
    std::string drive, folder, name;
    SplitPath(path, drive, folder, name);
    path = folder + name;
}

void StripLeadingParentRefs(std::string& path) {
    while (path.compare(0, 3, "..\\") == 0) path.erase(0, 3);
}

void BackslashesToSlashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

void SlashesToBackslashes(std::string& path) { std::replace(path.begin(), path.end(), '/', '\\'); }

bool IsExistingDirectory(const std::string& path) {
    return path.find_first_of("*?") == std::string::npos && DirectoryExists(path);
}

void ForceDirectoryPath(const std::string& path) {
    if (path.empty() || DirectoryExists(path)) return;
    // Each prefix that ends before a separator is one level; the root, a drive
    // ("C:") and a UNC server and share exist or cannot be made, so creation
    // starts below them.
    const int firstLevel = IsUncPath(path) ? 5 : 1;
    for (int n = firstLevel;; ++n) {
        const size_t end = NthSeparator(path, n);
        const std::string prefix = path.substr(0, end);
        const bool isRoot = prefix.empty() || prefix.back() == ':';
        if (!isRoot && !DirectoryExists(prefix) && !CreateDir(prefix) && !DirectoryExists(prefix))
            RaiseLastOSError("Cannot create the folder " + prefix);
        if (end == std::string::npos) return;
    }
}

// ---------------------------------------------------------------------------
// Finding files

namespace {

bool WildcardFrom(const std::string& name, size_t n, const std::string& mask, size_t m) {
    for (; m < mask.size(); ++m) {
        if (mask[m] == '*') {
            if (m + 1 == mask.size()) return true;
            for (size_t k = n; k <= name.size(); ++k)
                if (WildcardFrom(name, k, mask, m + 1)) return true;
            return false;
        }
        if (n >= name.size()) return false;
        if (mask[m] != '?' && mask[m] != name[n]) return false;
        ++n;
    }
    return n == name.size();
}

}  // namespace

bool MatchesWildcard(const std::string& name, const std::string& mask) {
    if (name.empty()) return mask.empty();
    if (mask == "*.*" || mask == "*") return true;
    return WildcardFrom(name, 0, mask, 0);
}

void CollectMatchingFiles(const std::string& pathMask, uint32_t filter, std::vector<std::string>& list,
                          bool recurse, std::vector<std::string>* unopenable) {
    const std::string folder = ExtractFilePath(pathMask);
    const std::string mask = ExtractFileName(pathMask);
    auto isDotEntry = [](const std::string& n) { return n == "." || n == ".."; };
    TSearchRec rec;

    if (!recurse) {
        // The system search also matches 8.3 names ("*.pcf" finds "x.pcfoo"
        // by its short name X~1.PCF), so the long name is matched a second
        // time.
        for (int rc = FindFirst(pathMask, filter, rec); rc == 0; rc = FindNext(rec))
            if (!isDotEntry(rec.Name) && MatchesMask(rec.Name, mask)) list.push_back(folder + rec.Name);
        FindClose(rec);
        return;
    }

    // One listing of the folder gives both its files (by the long name and
    // the caller's filter) and its subfolders (leaving out hidden and system
    // ones, as a folder-only search would); each subfolder is searched after
    // the folder's own files.
    const char sep = !folder.empty() && folder.back() == '/' ? '/' : '\\';
    const std::string searchFolder = folder.empty() || IsSeparator(folder.back()) ? folder : folder + sep;
    const uint32_t special = faHidden | faSysFile | faVolumeID | faDirectory;
    std::vector<std::string> subfolders;
    for (int rc = FindFirst(searchFolder + "*.*", filter | faDirectory, rec); rc == 0; rc = FindNext(rec)) {
        if (isDotEntry(rec.Name)) continue;
        if ((rec.Attr & special & ~filter) == 0 && MatchesMask(rec.Name, mask)) list.push_back(folder + rec.Name);
        if ((rec.Attr & special) != faDirectory) continue;
        const bool opens = rec.Name.back() != '.' && rec.Name.back() != ' ';
        (opens || !unopenable ? subfolders : *unopenable).push_back(searchFolder + rec.Name);
    }
    FindClose(rec);
    for (const std::string& sub : subfolders) CollectMatchingFiles(sub + sep + mask, filter, list, true, unopenable);
}

void CollectFilesForMaskList(const std::string& masks, uint32_t filter, std::vector<std::string>& list,
                             bool recurse, std::vector<std::string>* unopenable) {
    size_t start = 0;
    while (start < masks.size()) {
        size_t end = masks.find(';', start);
        if (end == std::string::npos) end = masks.size();
        const std::string mask = Trim(masks.substr(start, end - start));
        if (!mask.empty()) CollectMatchingFiles(mask, filter, list, recurse, unopenable);
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------
// Files and disks

int32_t ReadFileAttributes(const std::string& path) { return FileGetAttr(path); }

int WriteFileAttributes(const std::string& path, uint32_t attributes) {
    return FileSetAttr(path, attributes) ? 0 : GetLastOSError();
}

std::string CreateTempFileName(const std::string& folder, bool create) {
    const std::string dir = IsExistingDirectory(folder) ? WithTrailingBackslash(folder) : GetTempDir();
    return create ? kq::CreateTempFile(dir, "VMS") : dir + "VMS1.TMP";
}

// ---------------------------------------------------------------------------
// Numbers and time

uint32_t MixBits32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

int PercentOf(int64_t done, int64_t total) {
    // Large counts are scaled down by 256 (rounded) first, as the progress
    // meters always have; the result is the same within a percent.
    if (total > 16384000) {
        done = (done + 128) >> 8;
        total = (total + 128) >> 8;
    }
    if (total <= 0) return 0;
    if (done >= total) return 100;
    if (done <= 0) return 0;
    return static_cast<int>(done * 100 / total);
}

uint32_t UnixModeToDosAttr(uint32_t mode) {
    uint32_t attr = 0;
    switch (mode & 0xF000) {
        case 0x4000: attr = faDirectory; break;
        case 0x1000: case 0x2000: case 0x6000: case 0xA000: case 0xC000: attr = faSysFile; break;
        default: break;
    }
    if (!(mode & 0200)) attr |= faReadOnly;
    return attr;
}

// ---------------------------------------------------------------------------
// Lock

TAbPadLock::~TAbPadLock() {
    while (count_ > 0) SetLockState(false);
}

void TAbPadLock::SetLockState(bool locked) {
    if (locked) {
        mutex_.lock();
        ++count_;
    } else if (count_ > 0) {
        --count_;
        mutex_.unlock();
    }
}

}  // namespace kq
