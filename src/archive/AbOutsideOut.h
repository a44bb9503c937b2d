// A file that another program (an outside archiver) writes for a target of
// the user's, under a name of ours beside it, put in the target's place
// only once that program is done; and its record, by which the clean-up
// after a killed run takes it.
#pragma once

#include <memory>
#include <string>

#include "archive/AbTmpFile.h"

namespace kq {

// The heading line of an outside output's record.
extern const char* const OutsideOutputHeading;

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

// The record of a run killed while another program wrote for it: the file
// it names goes, when it has a name only that record can have made.  True
// once nothing of it is left; while the other program (which lives on
// after the run that started it) still holds the file, the record stays
// for a later clean-up.
bool FinishStaleOutsideOutput(const std::string& record, const std::string& output);

}  // namespace kq
