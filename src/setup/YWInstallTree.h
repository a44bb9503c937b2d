// What the setup and removal programs share on disk: the layout of the
// installation tree, how a program finds the tree's root from its own file,
// and the clean-up that deletes the tree folder by folder.
//
// The tree, below the root (which ends with a backslash):
//   license.txt
//   JR32\           Kestrum.exe, JRKQ.exe, pindru.exe, precomp.exe, zlib1.dll,
//                   the settings file Kestrum.ini once the main program ran
//   JR32\HELP\      KESTRUM.HLP and the help system's Kestrum.GID, Kestrum.FTS
//   JR32\TEMP\      the main program's short-lived NEW* files
//   YWInstaller\    KQSetup.exe
//   YWUninstaller\  KQUninstall.exe
//   lurvanek\       lurvanek.dll, the Explorer context-menu extension
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kq {

extern const char* const kSetupFolder;      // "YWInstaller"
extern const char* const kUninstallFolder;  // "YWUninstaller"

// The running program's file by its long path (a program started through a
// short 8.3 path still finds its folder by name).
std::string LongProgramPath();

// The tree's root for a program at programPath whose own folder must be
// ownFolder: the folder above it, with a trailing backslash, when the
// program's folder has that name (in any letter case) and the root holds the
// folder "JR32"; otherwise "" (the program is not in an installation tree).
std::string InstallRootOf(const std::string& programPath, const std::string& ownFolder);

// The message of a program that refuses to run outside its tree.
std::string NotInTreeMessage(const std::string& programName, const std::string& ownFolder,
                             const std::string& programPath);

// One folder of a clean-up sequence.
struct TTreeFolder {
    std::string Path;                     // below the root, "" for the root itself
    std::vector<std::string> KnownNames;  // deleted without a question
    bool ReportFailure = false;           // a failed removal is shown
    std::string FreePrefix;               // names beginning with it are deleted without a question
    std::vector<TTreeFolder> Subfolders;  // cleaned first, skipped when this folder is missing
};

// The sequences of the setup program's Cancel and of the removal program.
std::vector<TTreeFolder> SetupCleanSequence();
std::vector<TTreeFolder> UninstallCleanSequence();

// Deletes an installation tree folder by folder.  Every folder is reached by
// its full path from the root; the process's current folder plays no part.
//
// In a folder other than the root, a file whose name is neither known nor
// free is a user's file.  Before anything is deleted, one question names
// every such file of the tree: Yes sets DeleteAllUnknown and deletes exactly
// the files it named; No keeps every one of them, and the files of ours
// around them still go.  At the end one message names each folder that
// stays because it holds something of the user's, and what.  At the root
// only the known names are ever deleted.  Subfolders are never deleted as
// entries: a folder goes only when its own clean-up has emptied it.
class TTreeCleaner {
public:
    using TAsk = std::function<bool(const std::string& text)>;   // Yes: true
    using TTell = std::function<void(const std::string& text)>;  // a message with OK

    TTreeCleaner(std::string root, TAsk ask, TTell tell);

    bool DeleteAllUnknown = false;

    // Cleans the folders in order.  Returns false when a folder that exists
    // could not be entered: that is reported and nothing further is touched.
    bool Run(const std::vector<TTreeFolder>& sequence);

    // The folder's name in messages: its path below the root and two spaces.
    static std::string MessageText(const TTreeFolder& folder);
    static bool IsKnown(const TTreeFolder& folder, const std::string& name);

private:
    struct TEntry {
        std::string Name;
        bool IsFolder = false;
    };
    static bool IsOwnSubfolder(const TTreeFolder& folder, const std::string& name);
    // A user's entry: neither known nor free nor named as one of the
    // folder's own subfolders (at the root too, where it is never deleted).
    static bool IsUsers(const TTreeFolder& folder, const TEntry& entry);
    bool CannotEnter(const TTreeFolder& folder);
    // The folder's entries; false when it exists but cannot be listed.
    bool ListFolder(const TTreeFolder& folder, bool& exists, std::vector<TEntry>& entries) const;
    // The user's files of the folders below the root, as "<folder path>\<name>".
    void CollectUsersFiles(const TTreeFolder& folder, std::vector<std::string>& found) const;
    // Asks once about all of them; true when they are to go.
    bool AskAboutUsersFiles(const std::vector<std::string>& files);
    // One folder with its subfolders; false as for Run.
    bool CleanFolder(const TTreeFolder& folder);
    void TellWhatStays();

    std::string root_;
    std::vector<std::string> named_;  // the user's files the question named ("<folder>\<name>", upper case)
    std::vector<std::pair<std::string, std::vector<std::string>>> kept_;  // folder text, the user's names kept
    TAsk ask_;
    TTell tell_;
};

}  // namespace kq
