// Where an entry is extracted to: its target path below the base folder,
// the folders on the way, and the question before a file is replaced.
#include "archive/AbExtPath.h"

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Refuses, before anything is made, a relative path that leaves the target
// folder or that Windows would write under another name.
void CheckExtractedPath(const std::string& path, const std::string& name) {
    const std::string problem = UnwritablePathProblem(path);
    if (!problem.empty()) throw EAbUnwritableName(problem);
    if (!IsSafeRelativePath(path)) throw EAbUnsafeName(name);
}

// Refuses the entry at a part of its relative path that stands in the
// target folder already (up to the first that does not: the rest is made
// here) as a link, a symbolic link or a junction, since what is written
// through it lands elsewhere, maybe outside the target folder; or that the
// path reaches only as the 8.3 alias of another file or folder, which is
// not the entry's.  Neither the link nor what it points to is touched.
void RefuseLinksAndAliasesOnTheWay(const std::string& base, const std::string& relative) {
    std::string path = base.empty() || IsSeparator(base.back()) ? base : base + '\\';
    for (size_t start = 0; start < relative.size();) {
        size_t end = relative.find_first_of("\\/", start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        path += part;
        if (!part.empty() && part != ".") {
            const TFileKind kind = FileKindOf(path);
            if (kind == TFileKind::fkNone) return;
            const std::string shown = relative.substr(0, end);
            if (kind == TFileKind::fkLink)
                throw EAbUnwritableName("'" + shown + "' in the target folder is a link (a symbolic link or a "
                                        "junction) to another place: nothing is written through it");
            const std::string held = LongNameBehindAlias(path);
            if (!held.empty())
                throw EAbUnwritableName("'" + shown + "' in the target folder is the short name of the " +
                                        (kind == TFileKind::fkFolder ? "folder '" : "file '") + held +
                                        "', which is not the entry's: nothing is written there");
        }
        path += '\\';
        start = end + 1;
    }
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
    RefuseLinksAndAliasesOnTheWay(base, folder);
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
        const size_t lastSeparator = part.rfind('\\');
        if (lastSeparator != std::string::npos) RefuseLinksAndAliasesOnTheWay(base, part.substr(0, lastSeparator));
        EnsureExtractFolder(folder, options);
        if (knownFolder) *knownFolder = folder;
    }
    return target;
}

bool ConfirmReplacing(std::string& target, const TAbConfirmOverwriteEvent& confirmOverwrite) {
    // A file that the target reaches by its 8.3 alias bears another name:
    // it is not the one to replace, and nobody is asked about it.
    const std::string held = LongNameBehindAlias(target);
    if (!held.empty())
        throw EAbUnwritableName("'" + ExtractFileName(target) + "' in the target folder is the short name of '" +
                                held + "', which is not the entry's file: it is not replaced");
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

}  // namespace kq
