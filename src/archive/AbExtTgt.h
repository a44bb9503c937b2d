// Writing one extracted entry to disk without losing the file that was
// there: an existing file stays as it is until the entry is complete and
// checked, and whatever goes wrong only what this extraction wrote goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbTmpFile.h"

namespace kq {

// Raises EFCreateError naming the file when the user marked path read-only
// (a missing file passes): what such a file holds is not replaced.
void CheckNotReadOnly(const std::string& path, const std::string& whatFails);

// The file one entry is extracted to.  A new file is written under its own
// name, created only where nothing (not even a link or a FIFO) stands.  An
// existing one, which the user agreed to overwrite, is left as it is until
// the entry is complete and checked: the entry goes to a temporary file
// beside it, which takes its place on Commit (a link or a special file is
// replaced, never written through).  Where the folder takes no new file
// (read-only), an existing target is refused before anything is written: a
// copy over the old file's bytes could leave it neither old nor new when
// the disk fills or the process is killed.  Whatever goes wrong, only what
// this extraction wrote is removed.
class TAbExtractTarget {
public:
    using TCreate = std::function<std::unique_ptr<TFileStream>(const std::string&)>;
    // create makes the new file when there is none (by default
    // TFileStream::CreateNew).  A target that is a folder, or an existing
    // file that is read-only, in a folder that takes no new file, or that
    // another program holds open, fails here with a text naming it, before
    // anything is written.
    explicit TAbExtractTarget(const std::string& target, const TCreate& create = nullptr);
    ~TAbExtractTarget();

    TFileStream& File() { return *file_; }
    const std::string& Target() const { return target_; }
    // Runs write on File(); a write the disk refused (a full disk) becomes
    // EInOutError with the system's code, naming the target and the reason.
    void Write(const std::function<void(TStream&)>& write);
    // Makes the target a second name of existing, a file of that identity
    // that this run wrote, instead of writing the entry: the empty file made
    // for it gives way to the link, which Commit puts in place as it would a
    // written file (the old file stays until then; a link or a special file
    // there is replaced).  False, with an empty file to write a copy to,
    // where the file system takes no such link or existing is another file
    // now.  The date and attributes of a link are its file's: not set.
    bool LinkTo(const std::string& existing, const TFileIdentity& identity);
    // True when the entry replaces something that was there before.
    bool ReplacesExistingFile() const { return replacing_; }
    // The last-write time, as TFileStream::SetTime; a refusal raises
    // EInOutError naming the target and the system's reason, as a refused
    // write does.  A DOS date and time that encode no date are not set.  A
    // time the system cannot hold (a tar's far past or future) is set to
    // the nearest it can: TimeSet tells which.
    void SetTime(const TFileTime& when);
    // The time SetTime gave the file (the one asked for, when nothing was
    // given).
    const TFileTime& TimeSet() const { return timeSet_; }
    // Given to the file now, or, when it replaces another, to the file in its
    // final place (a read-only temporary file is awkward to move); a refusal
    // is ignored.
    void SetAttributes(uint32_t attributes);
    // Closes the file and puts it in place, an old file only once the new
    // one is on the disk; raises EInOutError or EFCreateError naming the
    // target and the cause when the system refuses the data at the end or
    // the replacement (the old file then stays as it was).
    void Commit();

    TAbExtractTarget(const TAbExtractTarget&) = delete;
    TAbExtractTarget& operator=(const TAbExtractTarget&) = delete;

private:
    void Open(const TCreate& create);
    void MakeTemporaryBeside();
    void FlushBeforeReplacing();

    std::string target_;
    std::unique_ptr<TAbTemporaryFile> temporary_;  // null when the target is new
    std::unique_ptr<TFileStream> newFile_;          // the new target's own file
    TFileStream* file_ = nullptr;
    bool replacing_ = false;
    bool committed_ = false;
    std::string link_;  // where LinkTo made the link, until it is in place
    bool attributesPending_ = false;
    uint32_t attributes_ = 0;
    TFileTime timeSet_;
};

// Makes link a second name of existing where nothing stands under link,
// and keeps it only when it names the file of that identity (a name may
// stand for another file by now, or for a link): false otherwise, with
// nothing left under link.
bool MakeCheckedHardLink(const std::string& existing, const TFileIdentity& identity, const std::string& link);

// The text of the last failure of a TAbExtractTarget on this thread (what
// failed and why: "... is a folder", "... is read-only", a full disk), empty
// after one that succeeded.  The item-failure event carries only a class and
// a code; its handler can take the words from here.
const std::string& LastExtractTargetFailure();
// Leaves text as that of a failure the caller found before the target
// wrote anything (a refusal of its own).
void NoteExtractTargetFailure(const std::string& text);
// Forgets that text, once a handler has reported it with its entry.
void ClearExtractTargetFailure();

}  // namespace kq
