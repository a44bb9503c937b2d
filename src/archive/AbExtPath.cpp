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

}  // namespace kq
