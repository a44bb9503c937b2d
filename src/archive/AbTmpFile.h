// Temporary files of ours beside a user's files: a save's new archive and
// its volumes, an entry extracted over an existing file, a volume set's
// record; and the one way a finished file takes the place of a user's.
// Their names (AbTmpName) carry a mark that tells them from every file a
// person makes, and the clean-up (AbTmpSweep) removes those that a killed
// process left behind.
//
// Invariant: a temporary file of ours is held (see TFileStream::CreateNew)
// from the moment its name appears until it is in its place or removed, so
// the clean-up of any process can never take one that is still wanted.
#pragma once

#include <memory>
#include <string>

#include "rtl/FileSys.h"

namespace kq {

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

}  // namespace kq
