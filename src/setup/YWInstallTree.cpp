// The installation tree: its root, its clean-up sequences and the cleaner.
#include "setup/YWInstallTree.h"

#include <windows.h>

#include <algorithm>

#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const kSetupFolder = "YWInstaller";
const char* const kUninstallFolder = "YWUninstaller";

std::string LongProgramPath() {
    const std::string path = ProgramPath();
    char longPath[MAX_PATH * 4] = {};
    // On success the length excludes the terminating zero. Both 0 (failure) and a value not below
    // the buffer size (buffer too short) fall back to the path as given.
    const DWORD length = GetLongPathNameA(path.c_str(), longPath, sizeof longPath);
    return length > 0 && length < sizeof longPath ? std::string(longPath, length) : path;
}

std::string InstallRootOf(const std::string& programPath, const std::string& ownFolder) {
    // For "C:\Kq\YWInstaller\KQSetup.exe" the folder is "C:\Kq\YWInstaller" and its name matches.
    // The root is then "C:\Kq\", provided "C:\Kq\JR32" is found as a folder.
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

// The root comes last, so its removal is tried only after the folders below it were cleaned. The
// root lists those folders among its names, so there they are not the user's entries.
std::vector<TTreeFolder> SetupCleanSequence() {
    TTreeFolder programs = Folder("JR32", kProgramFiles, true);
    programs.Subfolders = {Folder("JR32\\HELP", kHelpFiles, true)};
    return {programs,
            Folder("YWInstaller", {"KQSetup.exe"}, false),
            Folder("YWUninstaller", {"KQUninstall.exe"}, true),
            Folder("lurvanek", {"lurvanek.dll"}, false),
            Folder("", {"license.txt", "YWInstaller", "lurvanek", "JR32"}, false)};
}

// Unlike the setup sequence, this one also cleans JR32\TEMP, where any name starting with NEW goes
// without a question. It reports a failed removal of YWInstaller instead of YWUninstaller, and not
// of JR32.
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
    // Known names match in any letter case; in TEMP with prefix "NEW", a file NEW0001.TMP also
    // counts as known.
    return !folder.FreePrefix.empty() && StartsText(folder.FreePrefix, name);
}

bool TTreeCleaner::IsOwnSubfolder(const TTreeFolder& folder, const std::string& name) {
    // Only the last part of each subfolder path counts: JR32\HELP matches an entry named HELP.
    for (const TTreeFolder& sub : folder.Subfolders)
        if (SameText(ExtractFileName(sub.Path), name)) return true;
    return false;
}

bool TTreeCleaner::IsUsers(const TTreeFolder& folder, const TEntry& entry) {
    // A file where an own subfolder belongs is no user's: the folder's clean-up stops there.
    return !IsKnown(folder, entry.Name) && !IsOwnSubfolder(folder, entry.Name);
}

bool TTreeCleaner::CannotEnter(const TTreeFolder& folder) {
    // Returns false so that a caller can end with it and stop the whole run.
    tell_("Unable to enter the folder " + root_ + MessageText(folder) + "\r\nNothing more was removed.");
    return false;
}

bool TTreeCleaner::ListFolder(const TTreeFolder& folder, bool& exists, std::vector<TEntry>& entries) const {
    // root_ ends with a backslash, so every path here does too; the last character is cut off for
    // the attribute lookup.
    const std::string path = folder.Path.empty() ? root_ : root_ + folder.Path + "\\";
    entries.clear();
    const int32_t attributes = FileGetAttr(path.substr(0, path.size() - 1));
    exists = attributes != -1;
    if (!exists) return true;  // not there: nothing to clean
    if (!(attributes & faDirectory)) return false;
    // The names first, so that deleting does not disturb the search.
    TSearchRec rec;
    int found = FindFirst(path + "*.*", faAnyFile, rec);
    // Not-found and no-more-files mean an empty folder, not an error.
    if (found != 0 && found != ERROR_FILE_NOT_FOUND && found != ERROR_NO_MORE_FILES) return false;
    while (found == 0) {
        if (rec.Name != "." && rec.Name != "..") entries.push_back({rec.Name, (rec.Attr & faDirectory) != 0});
        found = FindNext(rec);
    }
    FindClose(rec);
    // In the order a person reads a listing, whatever the file system's.
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    return true;
}

void TTreeCleaner::CollectUsersFiles(const TTreeFolder& folder, std::vector<std::string>& found) const {
    bool exists = false;
    std::vector<TEntry> entries;
    // A folder that is missing or cannot be listed contributes nothing, and neither do its
    // subfolders; the subfolders' files come before the folder's own.
    if (!ListFolder(folder, exists, entries) || !exists) return;
    for (const TTreeFolder& sub : folder.Subfolders) CollectUsersFiles(sub, found);
    if (folder.Path.empty()) return;  // the root's are never deleted
    // The user's subfolders are never collected, since CleanFolder keeps them anyway. In the
    // removal tree, JR32\Kestrum.ini is not among the program files, so it is collected here.
    for (const TEntry& entry : entries)
        if (!entry.IsFolder && IsUsers(folder, entry)) found.push_back(folder.Path + "\\" + entry.Name);
}

bool TTreeCleaner::AskAboutUsersFiles(const std::vector<std::string>& files) {
    if (files.size() == 1) {
        const std::string& file = files.front();
        // Collected paths always hold a backslash because the root's files are never collected:
        // "JR32\HELP\a.txt" is shown as file a.txt in folder <root>JR32\HELP.
        const size_t slash = file.rfind('\\');
        return ask_("Unknown file " + file.substr(slash + 1) + "  \n\rin folder " + root_ + file.substr(0, slash) +
                    "  \n\rDelete all unknown files?");
    }
    std::string text = "Unknown files";
    for (const std::string& file : files) text += "\n\r" + root_ + file;
    return ask_(text + "  \n\rDelete all unknown files?");
}

bool TTreeCleaner::Run(const std::vector<TTreeFolder>& sequence) {
    // The user's files are named before anything goes, and only the named
    // ones go after a Yes: a file that the question did not show stays.
    std::vector<std::string> users;
    for (const TTreeFolder& folder : sequence) CollectUsersFiles(folder, users);
    named_.clear();
    kept_.clear();
    // When DeleteAllUnknown is already true, the question is skipped, but only the files just
    // collected are named. After a Yes it stays true for later runs of this cleaner. After a No,
    // named_ stays empty, so every user's file is kept.
    if (!users.empty() && (DeleteAllUnknown || AskAboutUsersFiles(users))) {
        DeleteAllUnknown = true;
        // Upper case, so that CleanFolder finds each name whatever its letter case.
        for (const std::string& file : users) named_.push_back(UpperCase(file));
    }
    bool entered = true;
    for (const TTreeFolder& folder : sequence)
        if (!(entered = CleanFolder(folder))) break;
    // Reached also after a folder could not be entered, so folders kept before the stop are still
    // reported.
    TellWhatStays();
    return entered;
}

bool TTreeCleaner::CleanFolder(const TTreeFolder& folder) {
    const std::string path = folder.Path.empty() ? root_ : root_ + folder.Path + "\\";
    const int32_t attributes = FileGetAttr(path.substr(0, path.size() - 1));
    if (attributes == -1) return true;  // not there: nothing to clean
    const bool isRoot = folder.Path.empty();

    // A file where the folder should be stops the run, just as an unlistable folder does.
    if (!(attributes & faDirectory)) return CannotEnter(folder);
    // The folder's own subfolders first: its own search then sees what they left.
    for (const TTreeFolder& sub : folder.Subfolders)
        if (!CleanFolder(sub)) return false;

    bool exists = false;
    std::vector<TEntry> entries;
    if (!ListFolder(folder, exists, entries)) return CannotEnter(folder);
    std::vector<std::string> kept;
    for (const TEntry& entry : entries) {
        if (IsUsers(folder, entry)) {
            // At the root, whatever was answered, only our own names go.
            if (isRoot) continue;
            const std::string named = UpperCase(folder.Path + "\\" + entry.Name);
            // The user's folders always stay, and so does any user's file that the question did
            // not name.
            if (entry.IsFolder || std::find(named_.begin(), named_.end(), named) == named_.end()) {
                kept.push_back(entry.Name);
                continue;
            }
        }
        // Known folder entries, such as JR32 among the root's names, reach this line but are never
        // removed: only files are.
        if (!entry.IsFolder) RemoveFile(path + entry.Name);  // a failure leaves the file, and so the folder
    }

    // When the removal fails, a folder holding the user's entries is recorded for the closing
    // message. Any other folder is reported only when ReportFailure is set and otherwise stays
    // silently; either way the run goes on.
    if (RemoveDir(path.substr(0, path.size() - 1))) return true;
    // Why a folder of the user's files stays is said once at the end.
    if (!kept.empty()) kept_.emplace_back(root_ + folder.Path, kept);
    else if (folder.ReportFailure) tell_("Unable to remove the folder " + root_ + MessageText(folder));
    return true;
}

void TTreeCleaner::TellWhatStays() {
    if (kept_.empty()) return;
    std::string text;
    // Subfolders are cleaned before their parents, so they come first. With root "C:\Kq\" and JR32
    // keeping a.txt and b.txt, the text reads "The folder C:\Kq\JR32 stays: it holds a.txt, b.txt,
    // which are not Kestrum's and were kept."
    for (const auto& [folder, names] : kept_) {
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
        text += (text.empty() ? "" : "\n\r") + std::string("The folder ") + folder + " stays: it holds " + list +
                ", which " + (names.size() == 1 ? "is" : "are") + " not Kestrum's and " +
                (names.size() == 1 ? "was" : "were") + " kept.";
    }
    tell_(text);
}

}  // namespace kq
