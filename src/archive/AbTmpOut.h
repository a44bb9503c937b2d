// The one home of replacing a user's file: the temporary files the engine
// writes beside a user's files (a save's new archive and its volumes, an
// entry extracted over an existing file), the mark that tells them from
// every file a person makes, the clean-up of those a killed process left
// behind, and the checks that keep a file the user has from being replaced
// against their will or by something unchecked.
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

// Removes the temporary files of ours in folder that no process holds:
// what a save or an extraction that was killed left behind.  Links, FIFOs,
// devices, folders and files with a second name are never touched.  A
// set's record left by a save killed while it put the volumes in place
// takes the volumes already placed with it when the archive file itself
// was not replaced yet, so that the old archive never stands beside new
// volumes.
void RemoveStaleTemporaries(const std::string& folder);
// The same for a folder an extraction writes to, once per folder and run.
void RemoveStaleTemporariesOnce(const std::string& folder);

// Raises EFCreateError naming the file when the user marked path read-only
// (a missing file passes): what such a file holds is not replaced.
void CheckNotReadOnly(const std::string& path, const std::string& whatFails);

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
    // The stream is closed afterwards.  Raises EFCreateError naming target
    // and the system's reason; the temporary file is then removed.
    void PutInPlace(const std::string& target);

    TAbTemporaryFile(const TAbTemporaryFile&) = delete;
    TAbTemporaryFile& operator=(const TAbTemporaryFile&) = delete;

private:
    std::string path_;
    std::unique_ptr<TFileStream> file_;
    bool placed_ = false;
};

// The record of a volume set being put in place, beside the archive file,
// held while it lives and removed when destroyed: the temporary file that
// becomes the archive file and the names the further volumes take.
class TAbVolumeSetRecord {
public:
    TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                       const std::vector<std::string>& furtherVolumes);

private:
    TAbTemporaryFile file_;
};

// The file of a save's archive: the one it loaded, which its replacement
// must find unchanged, and the file to replace (links followed, so that a
// link to the archive stays a link).
struct TAbArchiveFile {
    std::string path;          // as the archive names it
    TFileStream* loaded;       // the open archive file, or null
    // Closes the archive's stream on the old file (Windows replaces no file
    // that is open without delete sharing).
    std::function<void()> releaseOld;
};

// Progress of a copy: the bytes copied so far; setting abort fails it.
using TAbCopyProgress = std::function<void(int64_t copied, bool& abort)>;

// Copies count bytes from source's position into target, reporting
// progress after each piece; an abort raises EAbUserAbort, a short write
// EInOutError naming target's file and the system's reason.
void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress);

// Writes the new archive through write into a temporary file beside the
// archive file, brings it to the disk and puts it in the place of the
// archive file (PutArchiveInPlace).  Failures raise EAbException whose text
// names the archive file and the cause; nothing of the user's is changed.
void ReplaceArchiveFileWith(const TAbArchiveFile& archive, const std::function<void(TFileStream&)>& write);

// Raises the failure of a save whose new archive for path could not be
// written (EAbBadStream naming the archive file and the cause).
[[noreturn]] void RaiseArchiveNotWritten(const std::string& path, const std::string& cause);

// Puts a complete new archive in the place of the archive file: while no
// other process of ours may do the same, checks that the file is still the
// one the archive loaded (identity, size and time); another program's
// change refuses the save with a text that says so, and nothing is lost.
void PutArchiveInPlace(TAbTemporaryFile& file, const TAbArchiveFile& archive);

// The file one entry is extracted to.  A new file is written under its own
// name, created only where nothing (not even a link or a FIFO) stands.  An
// existing one, which the user agreed to overwrite, is left as it is until
// the entry is complete and checked: the entry goes to a temporary file
// beside it, which takes its place on Commit (a link or a special file is
// replaced, never written through).  Where the folder takes no temporary
// file, the entry goes to one in the system's temporary folder and is
// copied over the old file on Commit.  Whatever goes wrong, only what this
// extraction wrote is removed.
class TAbExtractTarget {
public:
    using TCreate = std::function<std::unique_ptr<TFileStream>(const std::string&)>;
    // create makes the new file when there is none (by default
    // TFileStream::CreateNew).  A target that is a folder, or an existing
    // file that is read-only or that another program holds open, fails here
    // with a text naming it, before anything is written.
    explicit TAbExtractTarget(const std::string& target, const TCreate& create = nullptr);
    ~TAbExtractTarget();

    TFileStream& File() { return *file_; }
    const std::string& Target() const { return target_; }
    // Runs write on File(); a write the disk refused (a full disk) becomes
    // EInOutError with the system's code, naming the target and the reason.
    void Write(const std::function<void(TStream&)>& write);
    // True when the entry replaces something that was there before.
    bool ReplacesExistingFile() const { return replacing_; }
    // The last-write time, as TFileStream::SetDate.
    void SetDate(int32_t dosDateTime);
    // Given to the file now, or, when it replaces another, to the file in its
    // final place (a read-only temporary file is awkward to move); a refusal
    // is ignored.
    void SetAttributes(uint32_t attributes);
    // Closes the file and puts it in place; raises EFCreateError naming the
    // target and the cause when it cannot replace the old file.
    void Commit();

    TAbExtractTarget(const TAbExtractTarget&) = delete;
    TAbExtractTarget& operator=(const TAbExtractTarget&) = delete;

private:
    void Open(const TCreate& create);
    void CopyOverTarget();

    std::string target_;
    std::unique_ptr<TAbTemporaryFile> temporary_;  // null when the target is new
    std::unique_ptr<TFileStream> newFile_;          // the new target's own file
    std::unique_ptr<TFileStream> overTarget_;       // the old file, to be written over
    TFileStream* file_ = nullptr;
    bool replacing_ = false;
    bool copyOver_ = false;  // the temporary file lies elsewhere
    bool committed_ = false;
    bool datePending_ = false;
    int32_t date_ = 0;
    bool attributesPending_ = false;
    uint32_t attributes_ = 0;
};

// The text of the last failure of a TAbExtractTarget on this thread (what
// failed and why: "... is a folder", "... is read-only", a full disk), empty
// after one that succeeded.  The item-failure event carries only a class and
// a code; its handler can take the words from here.
const std::string& LastExtractTargetFailure();
// Forgets that text, once a handler has reported it with its entry.
void ClearExtractTargetFailure();

// The text of a write that failed on file: its path and the system's
// reason ("There is not enough space on the disk").
std::string WriteFailureText(const TFileStream& file);

}  // namespace kq
