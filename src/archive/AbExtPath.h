// Where an entry is extracted to: the target path below the base folder,
// the folders on its way (found or made), and the question asked before a
// file that stands there is replaced.  Every format's extraction asks here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kq {

// Extraction options, or'ed together.
enum TAbExtractOption : uint8_t {
    eoCreateDirs = 0x01,   // create a missing target folder
    eoRestorePath = 0x02,  // keep the stored folders below the base folder
};
using TAbExtractOptions = uint8_t;

// Asked before an existing file is overwritten: may change the target path
// and sets confirm.  Empty when not assigned.
using TAbConfirmOverwriteEvent = std::function<void(std::string& name, bool& confirm)>;

// Forms the target of an entry from base and name (the stored path with
// eoRestorePath, else its file name), makes sure the target's folder exists
// (created with eoCreateDirs, else EAbNoSuchDirectory) and asks confirmOverwrite
// when the target exists.  Returns whether to extract; on true name holds the
// target path.  A name that would leave base (see IsSafeRelativePath) raises
// EAbUnsafeName and nothing is created; so does (as EAbUnwritableName, with
// the reason) a folder on the way that stands in base as a link (a
// symbolic link or a junction: nothing is written through one) or that the
// name reaches only as another file's or folder's 8.3 alias.
// knownFolder, when given, names a folder that an earlier call found or
// made: the same folder is not looked for again, and it receives the folder
// of this target.  A caller whose file cannot then be created calls
// EnsureExtractFolder and tries once more (someone may have removed it).
bool ConfirmExtractPath(const std::string& base, std::string& name, TAbExtractOptions options,
                        const TAbConfirmOverwriteEvent& confirmOverwrite, std::string* knownFolder = nullptr);
// ConfirmExtractPath without the look at the target: the target path, its
// checks and its folder.  For extractions that create the file only where
// nothing stands and ask ConfirmReplacing once that create found something.
std::string ExtractTargetPath(const std::string& base, const std::string& name, TAbExtractOptions options,
                              std::string* knownFolder = nullptr);
// Asks confirmOverwrite about target when something other than a folder
// stands there (a file, a link, a special file); the handler may change
// target.  True to go on (also when nothing is there or nobody asks).  A
// target that reaches another file by its 8.3 alias raises
// EAbUnwritableName naming that file, before anyone is asked.
bool ConfirmReplacing(std::string& target, const TAbConfirmOverwriteEvent& confirmOverwrite);
// Makes sure folder exists: created with eoCreateDirs, else EAbNoSuchDirectory.
void EnsureExtractFolder(const std::string& folder, TAbExtractOptions options);
// Entries whose name ends in a folder separator stand for a folder (every
// archive that zip -r, 7-Zip or bsdtar writes has them, and old tar writers
// mark folders no other way); they hold no data.
bool IsFolderEntryName(const std::string& name);
// A folder entry creates its folder below base when stored paths are kept;
// without them every file goes straight into base and there is nothing to
// create.  The parent folders follow eoCreateDirs as they do for a file; a
// name that would leave base raises EAbUnsafeName, and a link or an alias
// at the folder or on its way EAbUnwritableName.  Returns the folder
// (made or found), empty when none is made.
std::string ExtractFolderEntry(const std::string& base, const std::string& name, TAbExtractOptions options);

}  // namespace kq
