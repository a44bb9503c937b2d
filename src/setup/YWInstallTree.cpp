// The installation tree: its root, its clean-up sequences and the cleaner.
#include "setup/YWInstallTree.h"

#include <windows.h>

#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const kSetupFolder = "YWInstaller";
const char* const kUninstallFolder = "YWUninstaller";

std::string LongProgramPath() {
    const std::string path = ProgramPath();
    char longPath[MAX_PATH * 4] = {};
    const DWORD length = GetLongPathNameA(path.c_str(), longPath, sizeof longPath);
    return length > 0 && length < sizeof longPath ? std::string(longPath, length) : path;
}

std::string InstallRootOf(const std::string& programPath, const std::string& ownFolder) {
    const std::string folder = ExcludeTrailingPathDelimiter(ExtractFilePath(programPath));
    if (folder.empty() || !SameText(ExtractFileName(folder), ownFolder)) return {};
    const std::string root = ExtractFilePath(folder);
    if (root.empty() || !DirectoryExists(root + "JR32")) return {};
    return root;
}

std::string NotInTreeMessage(const std::string& programName, const std::string& ownFolder,
                             const std::string& programPath) {
    return programName + " runs only from the folder " + ownFolder +
           " of an unpacked Kestrum tree (beside the folder JR32).\r\n" + programPath +
           " is not there, so nothing was changed.";
}

namespace {

const std::vector<std::string> kHelpFiles = {"KESTRUM.HLP", "Kestrum.GID", "Kestrum.FTS"};
const std::vector<std::string> kProgramFiles = {"Kestrum.exe", "JRKQ.exe", "pindru.exe", "precomp.exe",
                                                "zlib1.dll"};

TTreeFolder Folder(std::string path, std::vector<std::string> known, bool report) {
    TTreeFolder folder;
    folder.Path = std::move(path);
    folder.KnownNames = std::move(known);
    folder.ReportFailure = report;
    return folder;
}

}  // namespace

std::vector<TTreeFolder> SetupCleanSequence() {
    TTreeFolder programs = Folder("JR32", kProgramFiles, true);
    programs.Subfolders = {Folder("JR32\\HELP", kHelpFiles, true)};
    return {programs,
            Folder("YWInstaller", {"KQSetup.exe"}, false),
            Folder("YWUninstaller", {"KQUninstall.exe"}, true),
            Folder("lurvanek", {"lurvanek.dll"}, false),
            Folder("", {"license.txt", "YWInstaller", "lurvanek", "JR32"}, false)};
}

std::vector<TTreeFolder> UninstallCleanSequence() {
    TTreeFolder temp = Folder("JR32\\TEMP", {}, true);
    temp.FreePrefix = "NEW";
    TTreeFolder programs = Folder("JR32", kProgramFiles, false);
    programs.Subfolders = {Folder("JR32\\HELP", kHelpFiles, true), temp};
    return {programs,
            Folder("YWInstaller", {"KQSetup.exe"}, true),
            Folder("YWUninstaller", {"KQUninstall.exe"}, false),
            Folder("lurvanek", {"lurvanek.dll"}, false),
            Folder("", {"license.txt", "YWUninstaller", "lurvanek", "JR32"}, false)};
}

TTreeCleaner::TTreeCleaner(std::string root, TAsk ask, TTell tell)
    : root_(std::move(root)), ask_(std::move(ask)), tell_(std::move(tell)) {}

std::string TTreeCleaner::MessageText(const TTreeFolder& folder) { return folder.Path + "  "; }

bool TTreeCleaner::IsKnown(const TTreeFolder& folder, const std::string& name) {
    for (const std::string& known : folder.KnownNames)
        if (UpperCase(known) == UpperCase(name)) return true;
    return !folder.FreePrefix.empty() && StartsText(folder.FreePrefix, name);
}

bool TTreeCleaner::IsOwnSubfolder(const TTreeFolder& folder, const std::string& name) {
    for (const TTreeFolder& sub : folder.Subfolders)
        if (SameText(ExtractFileName(sub.Path), name)) return true;
    return false;
}

bool TTreeCleaner::CannotEnter(const TTreeFolder& folder) {
    tell_("Unable to enter the folder " + root_ + MessageText(folder) + "\r\nNothing more was removed.");
    return false;
}

bool TTreeCleaner::Run(const std::vector<TTreeFolder>& sequence) {
    for (const TTreeFolder& folder : sequence)
        if (!CleanFolder(folder)) return false;
    return true;
}

bool TTreeCleaner::CleanFolder(const TTreeFolder& folder) {
    const std::string path = folder.Path.empty() ? root_ : root_ + folder.Path + "\\";
    const int32_t attributes = FileGetAttr(path.substr(0, path.size() - 1));
    if (attributes == -1) return true;  // not there: nothing to clean
    const bool isRoot = folder.Path.empty();

    if (!(attributes & faDirectory)) return CannotEnter(folder);
    // The folder's own subfolders first: its own search then sees what they left.
    for (const TTreeFolder& sub : folder.Subfolders)
        if (!CleanFolder(sub)) return false;

    // The names first, so that deleting does not disturb the search.
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    TSearchRec rec;
    int found = FindFirst(path + "*.*", faAnyFile, rec);
    if (found != 0 && found != ERROR_FILE_NOT_FOUND && found != ERROR_NO_MORE_FILES) return CannotEnter(folder);
    while (found == 0) {
        if (rec.Name != "." && rec.Name != "..") entries.emplace_back(rec.Name, (rec.Attr & faDirectory) != 0);
        found = FindNext(rec);
    }
    FindClose(rec);

    for (const auto& [name, isFolder] : entries) {
        const bool known = IsKnown(folder, name) || (isFolder && IsOwnSubfolder(folder, name));
        if (!known) {
            // At the root, whatever was answered before, only our own names go.
            if (isRoot) continue;
            if (!DeleteAllUnknown) {
                if (!ask_("Unknown file " + name + "  \n\rin folder " + root_ + MessageText(folder) +
                          "\n\rDelete all unknown files?"))
                    break;
                DeleteAllUnknown = true;
            }
        }
        if (!isFolder) RemoveFile(path + name);  // a failure leaves the file, and so the folder
    }

    if (!RemoveDir(path.substr(0, path.size() - 1)) && folder.ReportFailure)
        tell_("Unable to remove the folder " + root_ + MessageText(folder));
    return true;
}

}  // namespace kq
