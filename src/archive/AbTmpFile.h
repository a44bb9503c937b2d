// Temporary files of ours beside a user's files: a save's new archive and
// its volumes, an entry extracted over an existing file, a volume set's
// record.  Their names carry a mark that tells them from every file a person
// makes, and the clean-up removes those that a killed process left behind.
//
// Invariant: a temporary file of ours is held (see TFileStream::CreateNew)
// from the moment its name appears until it is in its place or removed, so
// the clean-up of any process can never take one that is still wanted; and
// the clean-up takes nothing but plain, unlinked, unheld files whose name
// carries our mark.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/FileSys.h"

namespace kq {

class TStream;

// The prefix of every temporary file of ours beside a user's file.
extern const char* const AbTemporaryPrefix;

// True for a name that only this program makes: the prefix, sixteen
// lower-case hex digits of which the last eight check the first eight, and
// the extension ".kqtmp" (or ".kqset" for the record of a volume set being
// put in place).  Only such names are ever cleaned up.
bool IsEngineTemporaryName(const std::string& name);

// The name a file that another program holds open takes while its
// replacement takes its place (Windows renames no file over one that is
// open): "~kq<16 hex digits>.<its name>.kqold" beside it.
std::string NewAsideName(const std::string& target);
// The name of the file an aside name of ours stands for ("" for any other
// name).
std::string AsideTargetName(const std::string& name);

// Removes the temporary files of ours in folder that no process holds:
// what a save or an extraction that was killed left behind (one killed
// while it made the file, under its name followed by
// HeldFileMakingSuffix, once that is a minute old).  Links, FIFOs,
// devices, folders and files with a second name are never touched.  A
// set's record left by a save killed while it put the volumes in place
// takes the volumes already placed with it when the archive file itself
// was not replaced yet, so that the old archive never stands beside new
// volumes.  Before anything else, a file left under its aside name by a
// save killed between its two renames goes back under its own name when
// that name is free (and goes when its replacement is there).
void RemoveStaleTemporaries(const std::string& folder);
// The same for a folder an extraction writes to, once per folder and run.
void RemoveStaleTemporariesOnce(const std::string& folder);

// folder when it exists, else the system's temporary folder: where our
// temporaries of a folder that may be unset or gone are made.
std::string TemporaryFolderFor(const std::string& folder);

// A file in TemporaryFolderFor(folder) that
// nobody sees under a name after this process ends: unnamed from the start
// where the file system allows, else one of our temporaries unnamed at
// once (a kill in between leaves it to the next clean-up there).  Raises
// what the last way tried raised.
std::unique_ptr<TFileStream> CreateUnnamedTemporary(const std::string& folder);

// The message of the exception being handled, for the text of the failure
// it becomes ("the failure" when it has none).  Only inside a catch block.
std::string CurrentFailureCause();

// A new temporary file of ours, held from its creation on.  Removed when
// destroyed unless PutInPlace put it somewhere.
class TAbTemporaryFile {
public:
    // In folder (empty: the current one).  Raises EFCreateError naming the
    // folder and the system's reason.
    explicit TAbTemporaryFile(const std::string& folder, const std::string& extension = ".kqtmp");
    ~TAbTemporaryFile();

    TFileStream& File() { return *file_; }
    const std::string& Path() const { return path_; }
    // Puts the file in the place of target in one step, still held; the old
    // file's mode and owner (POSIX) or attributes and creation time
    // (Windows) pass to it; a link at target is replaced, not followed.
    // The stream is closed afterwards, and on POSIX the folder's entries are
    // flushed.  Raises EFCreateError naming target and the system's reason;
    // the temporary file is then removed.  The caller flushes the file
    // first.
    void PutInPlace(const std::string& target);
    // Removes the name now and hands over the open file, which lives on
    // unnamed until it is closed (POSIX).  A process killed before leaves
    // a file of ours that the next clean-up of the folder takes.
    std::unique_ptr<TFileStream> TakeUnnamed();

    TAbTemporaryFile(const TAbTemporaryFile&) = delete;
    TAbTemporaryFile& operator=(const TAbTemporaryFile&) = delete;

private:
    std::string path_;
    std::unique_ptr<TFileStream> file_;
    bool placed_ = false;
};

// A further volume of a set as it is put in place: its final name and the
// identity of the temporary file that takes it, which the rename keeps.
struct TAbPlacedVolume {
    std::string name;
    TFileIdentity identity;
};

// The record of a volume set being put in place, beside the archive file,
// held while it lives and removed when destroyed: the temporary file that
// becomes the archive file, and the names the further volumes take with the
// identity each has there, so that a clean-up after a kill removes only the
// volumes this save placed, never a file of that name made before or since.
class TAbVolumeSetRecord {
public:
    TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                       const std::vector<TAbPlacedVolume>& furtherVolumes);

private:
    TAbTemporaryFile file_;
};

// A file that another program (an outside archiver) writes for a target of
// the user's: it writes under a name of ours beside the target, and the
// file takes the target's name only once that program is done, so that a
// failed run leaves the old file as it was.  A record of ours, held while
// this lives, names the file: a run that was killed leaves the record, and
// the next clean-up in that folder takes the file with it.
class TAbOutsideOutput {
public:
    // Raises EFCreateError naming the folder when no record can be made.
    explicit TAbOutsideOutput(const std::string& target);
    ~TAbOutsideOutput();

    // Where the other program writes; nothing is there before it does.
    const std::string& Path() const { return path_; }
    bool Written() const { return FileKindOf(path_) == TFileKind::fkFile; }
    // Puts what was written in the place of target (a link there is
    // replaced, not followed).  Raises EFCreateError naming target.
    void PutInPlace();

    TAbOutsideOutput(const TAbOutsideOutput&) = delete;
    TAbOutsideOutput& operator=(const TAbOutsideOutput&) = delete;

private:
    std::string target_;
    TAbTemporaryFile record_;
    std::string path_;
    bool placed_ = false;
};

// Progress of a copy: the bytes copied so far; setting abort fails it.
using TAbCopyProgress = std::function<void(int64_t copied, bool& abort)>;

// Copies count bytes from source's position into target, reporting
// progress after each piece; an abort raises EAbUserAbort, a short write
// EInOutError naming target's file and the system's reason.
void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress);

// The text of a write that failed on file: its path and the system's
// reason ("There is not enough space on the disk").
std::string WriteFailureText(const TFileStream& file);

}  // namespace kq
