// Replacing an archive file with its new image: the new archive is written
// to a temporary file beside the old one, brought to the disk, and takes the
// old one's name in one step, under a lock that keeps two saves of one
// archive apart and only while the file is still the one this save loaded.
#pragma once

#include <functional>
#include <string>

#include "archive/AbTmpFile.h"

namespace kq {

// The file of a save's archive: the one it loaded, which its replacement
// must find unchanged, and the file to replace (links followed, so that a
// link to the archive stays a link).
struct TAbArchiveFile {
    std::string path;          // as the archive names it
    TFileStream* loaded;       // the open archive file, or null
    // Closes the archive's stream on the old file (Windows replaces no file
    // that is open without delete sharing).
    std::function<void()> releaseOld;
    // Called again and again while the save waits for another program's
    // save of the same file, with the text to show (empty once the wait is
    // over); abort set stops the save, and nothing is replaced.
    std::function<void(const std::string& status, bool& abort)> waiting;
};

// How long a save waits for another program's save of its archive file
// before it is refused (30 s; tests make it short).
void SetReplaceLockWait(unsigned milliseconds);

// Writes the new archive through write into a temporary file beside the
// archive file, brings it to the disk and puts it in the place of the
// archive file (PutArchiveInPlace).  Failures raise EAbException whose text
// names the archive file and the cause; nothing of the user's is changed.
void ReplaceArchiveFileWith(const TAbArchiveFile& archive, const std::function<void(TFileStream&)>& write);

// Raises the failure of a save whose new archive for path could not be
// written (EAbBadStream naming the archive file and the cause).
[[noreturn]] void RaiseArchiveNotWritten(const std::string& path, const std::string& cause);

// Refuses a save because another program changed the archive file at path
// after this one opened it (EAbException saying that nothing was saved).
[[noreturn]] void RaiseArchiveChangedMeanwhile(const std::string& path);

// Refuses a save, before anything is written, whose new archive for path
// would pass the 2 GiB this program saves, at the entry named (EAbException
// naming both).
[[noreturn]] void RaiseSaveTooLarge(const std::string& path, const std::string& entry);

// Puts a complete new archive in the place of the archive file: while no
// other process of ours may do the same, checks that the file is still the
// one the archive loaded (identity, size and time); another program's
// change refuses the save with a text that says so, and nothing is lost.
// When another program of ours is saving the same file, the save waits for
// it (see SetReplaceLockWait), showing that it waits and answering Stop;
// if it is still saving then, the save is refused and nothing replaced.
void PutArchiveInPlace(TAbTemporaryFile& file, const TAbArchiveFile& archive);

}  // namespace kq
