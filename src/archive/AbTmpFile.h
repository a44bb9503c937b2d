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
// the extension ".kqtmp" (or ".kqset" for a record of ours: a volume set
// being put in place, a file renamed aside, a file another program writes
// for us).  Only such names, and the files their records name, are ever
// cleaned up.
bool IsEngineTemporaryName(const std::string& name);

// The name of the file an aside name of ours ("<name>.~kq<16 hex
// digits>.kqold", see TAbAsideRecord) stands for ("" for any other name).
std::string AsideTargetName(const std::string& name);

// Removes the temporary files of ours in folder that no process holds:
// what a save or an extraction that was killed left behind (one killed
// while it made the file, under its name followed by
// HeldFileMakingSuffix, once that is a minute old), and what an outside
// program wrote for a run of ours that was killed.  Links, FIFOs,
// devices, folders and files with a second name are never touched.
// Before anything else, a file left under its aside name by a replacement
// killed between its two renames is settled by its record: the aside copy
// goes once the replacement stands under the name (put there now when the
// name is free and the replacement complete), and is otherwise kept, back
// under its own name when that is free.  A set's record left by a save
// killed while it put the volumes in place takes the volumes already
// placed with it when the archive file itself was not replaced yet, so
// that the old archive never stands beside new volumes; only a volume
// whose bytes are still those the save wrote.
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
    // Puts the file in the place of target in one step, still held (see
    // PutFileInPlace).  The stream is closed afterwards.  Raises
    // EFCreateError naming target and the system's reason; the temporary
    // file is then removed.  The caller flushes the file first.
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

// The one way a finished file of ours takes the place of target: in one
// step; the old file's mode and owner (POSIX) or attributes and creation
// time (Windows) pass to it; a link at target is replaced, not followed; a
// target that another program holds open (Windows) is first renamed aside
// under a TAbAsideRecord.  The folder's entries are flushed afterwards.
// Raises EFCreateError naming target and the system's reason.  The caller
// has flushed the file.
void PutFileInPlace(const std::string& path, const std::string& target);

// The record of a file renamed aside while its replacement takes its name
// (Windows renames no file over one that another program holds open), made
// beside it before the first rename, held while it lives and removed when
// destroyed.  It names the aside copy, "<name>.~kq<16 hex digits>.kqold"
// with the digits of the record's own name, and the replacement with its
// identity, so that the clean-up after a kill between the two renames or
// after them can tell the replacement from any other file under the name.
class TAbAsideRecord {
public:
    TAbAsideRecord(const std::string& target, const std::string& replacement);
    // Where target goes aside, in its folder.
    const std::string& AsidePath() const { return aside_; }

private:
    TAbTemporaryFile file_;
    std::string aside_;
};

// A further volume of a set as it is put in place: its final name, the
// identity of the temporary file that takes it, which the rename keeps, and
// the CRC-32 of the bytes written to it.
struct TAbPlacedVolume {
    std::string name;
    TFileIdentity identity;
    uint32_t crc = 0;
};

// The record of a volume set being put in place, beside the archive file,
// held while it lives and removed when destroyed: the temporary file that
// becomes the archive file, and the names the further volumes take with the
// identity each has there and the CRC-32 of its bytes, so that a clean-up
// after a kill removes only the volumes this save placed, as it wrote them,
// never a file of that name made before or since, nor one changed since.
class TAbVolumeSetRecord {
public:
    TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                       const std::vector<TAbPlacedVolume>& furtherVolumes);

private:
    TAbTemporaryFile file_;
};

// A file that another program (an outside archiver) writes for a target of
// the user's: it writes under a name of ours beside the target,
// "~kq<16 hex digits>.kqout" and the extension of the format it is to write
// (by which an archiver chooses the format), and the file takes the target's name only
// once that program is done, so that a failed run leaves the old file as it
// was.  A record of ours with the same digits, held while this lives, names
// the file: a run that was killed leaves the record, and the next clean-up
// in that folder (a save or an extraction there, or the next run that
// writes there for another program) takes the file with it once the other
// program has let go of it.
class TAbOutsideOutput {
public:
    // formatExtension (with its point) ends the name the other program
    // writes; empty, the target's own extension does.  Raises EFCreateError
    // naming target and its folder when no record can be made there.
    explicit TAbOutsideOutput(const std::string& target, const std::string& formatExtension = std::string());
    ~TAbOutsideOutput();

    // Where the other program writes; nothing is there before it does.
    const std::string& Path() const { return path_; }
    bool Written() const { return FileKindOf(path_) == TFileKind::fkFile; }
    // Brings what was written to the disk and puts it in the place of
    // target (PutFileInPlace).  Raises EInOutError naming the file when it
    // cannot be flushed, EFCreateError naming target.
    void PutInPlace();

    TAbOutsideOutput(const TAbOutsideOutput&) = delete;
    TAbOutsideOutput& operator=(const TAbOutsideOutput&) = delete;

private:
    static std::unique_ptr<TAbTemporaryFile> MakeRecordBeside(const std::string& target);

    std::string target_;
    std::unique_ptr<TAbTemporaryFile> record_;
    std::string path_;
    bool placed_ = false;
};

// Progress of a copy: the bytes copied so far; setting abort fails it.
using TAbCopyProgress = std::function<void(int64_t copied, bool& abort)>;

// Copies count bytes from source's position into target, reporting
// progress after each piece; an abort raises EAbUserAbort, a short write
// EInOutError naming target's file and the system's reason.  With crc, the
// CRC-32 of the bytes written is kept there.
void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress,
                           uint32_t* crc = nullptr);

// The text of a write that failed on file: its path and the system's
// reason ("There is not enough space on the disk").
std::string WriteFailureText(const TFileStream& file);

}  // namespace kq
