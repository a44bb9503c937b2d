#include "archive/AbUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>

#include "archive/AbExcept.h"
#include "rtl/CodePages.h"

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

std::string ToUpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Windows opens a device, not a file, for these names in any folder and with
// any extension ("nul.txt", "COM1.zip"); trailing blanks before the dot count
// for nothing.  The superscript digits 1-3 of the ANSI code page also count.
bool IsDeviceName(const std::string& part) {
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = ToUpperAscii(base);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// ".." and the forms Windows trims to it (".. ", "...").
bool IsParentReference(const std::string& part) {
    if (part.find("..") == std::string::npos) return false;
    return std::all_of(part.begin(), part.end(), [](char c) { return c == '.' || c == ' '; });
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

std::string ShortPathOf(const std::string& path) {
    std::string drive, folder, name;
    SplitPath(path, drive, folder, name);
    std::vector<std::string> components;
    PathComponents(folder, components);

    // Each level is looked up on its own so that a missing folder and a
    // missing file are told apart.
    auto lookUp = [](const std::string& probe, uint32_t filter, std::string& shortName) {
        TSearchRec rec;
        const bool found = FindFirst(probe, filter, rec) == 0;
        if (found) shortName = abplatform::ShortEntryName(probe, rec.Name);
        FindClose(rec);
        return found;
    };
    std::string result = drive + '\\';
    std::string probe = drive;
    for (const std::string& component : components) {
        probe += '\\' + component;
        std::string shortName;
        if (!lookUp(probe, faHidden | faSysFile | faDirectory, shortName)) throw EAbException("Path not found");
        result += shortName + '\\';
    }
    probe += '\\' + name;
    std::string shortName;
    if (!lookUp(probe, faReadOnly | faHidden | faSysFile | faArchive, shortName)) throw EAbFileNotFound();
    return result + shortName;
}

bool IsSafeRelativePath(const std::string& name) {
    if (name.empty()) return true;
    if (name.find_first_of(std::string(":\0", 2)) != std::string::npos || IsSeparator(name[0])) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (IsParentReference(part) || IsDeviceName(part)) return false;
        start = end + 1;
    }
    return true;
}

namespace {

// COM0 and LPT0 are reserved names too, though no device answers to them.
bool IsReservedDeviceName(const std::string& part) {
    if (IsDeviceName(part)) return true;
    std::string base = ToUpperAscii(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    return base == "COM0" || base == "LPT0";
}

}  // namespace

std::string NamePartProblem(const std::string& shown) {
    constexpr size_t kLongestName = 255;
    // A character the code page cannot hold is shown as a marker (its
    // code); it is one character of the name, and none of those refused.
    const std::string part = MarkersAsOneCharacter(shown, '_');
    if (part.empty()) return "a name cannot be empty (as between two '/' or before a leading '/').";
    if (part == "." || part == "..") return "'.' and '..' are no names.";
    if (std::all_of(part.begin(), part.end(), [](char c) { return c == '.' || c == ' '; }))
        return "a name made only of dots and blanks is none that Windows can hold.";
    if (part.back() == '.' || part.back() == ' ')
        return "Windows drops a dot or a blank at the end of a name, so the file made would be named otherwise.";
    if (part.size() > kLongestName)
        return "a name is longer than " + std::to_string(kLongestName) + " characters (it has " +
               std::to_string(part.size()) + ").";
    if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }))
        return "a name holds a control character (a tab, a line break).";
    if (part.find_first_of("<>:\"/\\|?*") != std::string::npos)
        return "a name holds one of < > : \" / \\ | ? *, which file names cannot hold.";
    if (IsReservedDeviceName(part)) return "'" + shown + "' names a device (as CON, NUL, COM1 or LPT1 do).";
    return std::string();
}

std::string EntryNameProblem(const std::string& name) {
    std::string path = name;
    SlashesToBackslashes(path);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.empty()) return NamePartProblem(path);
    const bool severalParts = path.find('\\') != std::string::npos;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('\\', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string problem = NamePartProblem(part);
        if (!problem.empty()) return severalParts ? "'" + part + "': " + problem : problem;
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

namespace {

// "X:", "X:\..." and "X:/...": a drive's root, which IsSafeRelativePath
// refuses as such.
bool NamesDrive(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path.size() == 2 || IsSeparator(path[2]));
}

// Why a file or folder made under this relative path would not bear its
// entry's name, or would not be made at all, on Windows.  Names that leave
// the target folder are IsSafeRelativePath's to refuse.
std::string UnwritablePartOf(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != "." && part != "..") {
            const std::string beyond = CharactersBeyondCodePage(part);
            if (!beyond.empty())
                return "'" + part + "' holds characters (" + beyond +
                       ") that cannot be written in this system's code page";
            if (part.back() == '.' || part.back() == ' ')
                return "'" + part + "' ends in a dot or a blank, which Windows drops: the file would be written "
                       "under another name";
        }
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

}  // namespace

std::string UnwritablePathProblem(const std::string& path) {
    if (path.find(':') != std::string::npos && !NamesDrive(path))
        return "the name holds ':', a character that file names cannot hold (on Windows it names a drive or a "
               "stream of a file)";
    return IsSafeRelativePath(path) ? UnwritablePartOf(path) : std::string();
}

namespace {

// Refuses, before anything is made, a relative path that leaves the target
// folder or that Windows would write under another name.
void CheckExtractedPath(const std::string& path, const std::string& name) {
    const std::string problem = UnwritablePathProblem(path);
    if (!problem.empty()) throw EAbUnwritableName(problem);
    if (!IsSafeRelativePath(path)) throw EAbUnsafeName(name);
}

}  // namespace

void EnsureExtractFolder(const std::string& folder, TAbExtractOptions options) {
    if (folder.empty() || DirectoryExists(folder)) return;
    if (!(options & eoCreateDirs)) throw EAbNoSuchDirectory();
    ForceDirectoryPath(folder);
}

bool IsFolderEntryName(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string ExtractFolderEntry(const std::string& base, const std::string& name, TAbExtractOptions options) {
    if (!(options & eoRestorePath)) return {};
    std::string folder = name;
    SlashesToBackslashes(folder);
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    if (folder.empty()) return {};
    CheckExtractedPath(folder, name);
    const std::string target = (base.empty() || base.back() == '\\' || base.back() == '/' ? base : base + '\\') + folder;
    if (DirectoryExists(target)) return target;
    const std::string parent = ExtractFileDir(target);
    if (!parent.empty() && !DirectoryExists(parent)) {
        if (!(options & eoCreateDirs)) throw EAbNoSuchDirectory();
        ForceDirectoryPath(parent);
    }
    if (!CreateDir(target) && !DirectoryExists(target)) RaiseLastOSError(target);
    return target;
}

std::string ExtractTargetPath(const std::string& base, const std::string& name, TAbExtractOptions options,
                              std::string* knownFolder) {
    std::string stored = name;
    SlashesToBackslashes(stored);
    const std::string part = (options & eoRestorePath) ? stored : stored.substr(stored.rfind('\\') + 1);
    // Stored names come from the archive, not from the user: one that climbs
    // out of base, names a drive or a device, or that Windows would write
    // under another name (over a user's file of that name, perhaps) is
    // refused before anything is created or asked.
    CheckExtractedPath(part, name);

    std::string target = base.empty() || IsSeparator(base.back()) ? base : base + '\\';
    target += part;
    const std::string folder = ExtractFileDir(target);
    if (!knownFolder || folder != *knownFolder) {
        EnsureExtractFolder(folder, options);
        if (knownFolder) *knownFolder = folder;
    }
    return target;
}

bool ConfirmReplacing(std::string& target, const TAbConfirmOverwriteEvent& confirmOverwrite) {
    bool confirm = true;
    // A link or a special file at the target counts as an existing file
    // that is not ours: the user is asked before it is replaced.  A folder
    // there is refused when the file is made.
    if (confirmOverwrite) {
        const TFileKind kind = FileKindOf(target);
        if (kind != TFileKind::fkNone && kind != TFileKind::fkFolder) confirmOverwrite(target, confirm);
    }
    return confirm;
}

bool ConfirmExtractPath(const std::string& base, std::string& name, TAbExtractOptions options,
                        const TAbConfirmOverwriteEvent& confirmOverwrite, std::string* knownFolder) {
    std::string target = ExtractTargetPath(base, name, options, knownFolder);
    const bool confirm = ConfirmReplacing(target, confirmOverwrite);
    if (confirm) name = target;
    return confirm;
}

void SpanVolumeFileName(std::string& name, uint16_t number) {
    const std::string ext = ExtractFileExt(name).substr(0, 4);
    const std::string lead = ext.size() >= 2 ? ext.substr(0, 2) : std::string(".");
    name = ChangeFileExt(name, lead + Format("%02u", static_cast<unsigned>(number % 100)));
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
                          bool recurse) {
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
        if ((rec.Attr & special) == faDirectory) subfolders.push_back(searchFolder + rec.Name);
    }
    FindClose(rec);
    for (const std::string& sub : subfolders) CollectMatchingFiles(sub + sep + mask, filter, list, true);
}

void CollectFilesForMaskList(const std::string& masks, uint32_t filter, std::vector<std::string>& list,
                             bool recurse) {
    size_t start = 0;
    while (start < masks.size()) {
        size_t end = masks.find(';', start);
        if (end == std::string::npos) end = masks.size();
        const std::string mask = Trim(masks.substr(start, end - start));
        if (!mask.empty()) CollectMatchingFiles(mask, filter, list, recurse);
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

char DriveLetterOf(const std::string& path) {
    const std::string full = ExpandFileName(path);
    return full.find(':') != std::string::npos ? full[0] : 'A';
}

bool IsRemovableDrive(const std::string& path) {
    const std::string full = ExpandFileName(path);
    const size_t colon = full.find(':');
    return colon != std::string::npos && abplatform::IsRemovableRoot(full.substr(0, colon + 1) + '\\');
}

int32_t FreeSpaceForPath(const std::string& path) {
    if (ClassifyPath(path) != pkAbsolute) return -1;
    const int64_t bytes = abplatform::FreeBytesForPath(path);
    if (bytes < 0) return -1;
    return static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
}

int SetDiskLabel(const std::string& label, char driveLetter) {
    return abplatform::SetVolumeLabelOf(std::string(1, driveLetter) + ":\\", label.substr(0, 11));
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

TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime) {
    return EncodeDate(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31) +
           EncodeTime(dosTime >> 11, (dosTime >> 5) & 63, (dosTime & 31) * 2, 0);
}

TDateTime UnixTimeToDateTime(int64_t seconds) {
    constexpr int64_t secondsPerDay = 86400;
    // Floor division keeps the time of day in 0..86,399 for times before 1970 too.
    int64_t days = seconds / secondsPerDay;
    int64_t rest = seconds % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    const int hour = static_cast<int>(rest / 3600);
    const int minute = static_cast<int>(rest % 3600 / 60);
    const int second = static_cast<int>(rest % 60);
    return UnixDateDelta + static_cast<double>(days) + EncodeTime(hour, minute, second, 0);
}

int32_t DateTimeToUnixTime(TDateTime value) {
    const double whole = std::trunc(value);
    int hour, minute, second, msec;
    DecodeTime(std::fabs(value - whole), hour, minute, second, msec);
    const int64_t daySeconds = whole >= UnixDateDelta ? static_cast<int64_t>(whole - UnixDateDelta) * 86400 : 0;
    const int64_t total = daySeconds + hour * 3600 + minute * 60 + second;
    // Past 2038-01-19 the count no longer fits; the latest one that does is kept.
    return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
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
