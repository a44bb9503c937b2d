// The temporary files the engine writes beside a user's files (a save's new
// archive, an entry extracted over an existing file), the clean-up of those
// that a killed process left behind, and the checks that keep a file the
// user has from being replaced against their will.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/FileSys.h"

namespace kq {

// The prefix of every temporary file of ours beside a user's file.
extern const char* const AbTemporaryPrefix;

// A new empty temporary file of ours in folder (CreateTempFile with our
// prefix); its path.
std::string CreateTemporaryBeside(const std::string& folder);

// True for a name CreateTempFile makes with our prefix: "~kq" and one to
// four hex digits and ".tmp" (Windows), or "~kq" and six letters or digits
// (POSIX), and for the further volumes of a set written under such a name
// (".z01" in place of ".tmp", or added).  Only such names are cleaned up.
bool IsEngineTemporaryName(const std::string& name);

// Removes the temporary files of ours in folder that no process holds open:
// what a save or an extraction that was killed left behind.  A file that is
// being written is held by its writer and stays.
void RemoveStaleTemporaries(const std::string& folder);

// Raises EFCreateError naming the file when the user marked path read-only
// (a missing file passes): what such a file holds is not replaced.
void CheckNotReadOnly(const std::string& path, const std::string& whatFails);

// The message of the exception being handled, for the text of the failure
// it becomes ("the failure" when it has none).  Only inside a catch block.
std::string CurrentFailureCause();

// The file one entry is extracted to.  A new file is written under its own
// name.  An existing one, which the user agreed to overwrite, is left as it
// is until the entry is complete and checked: the entry goes to a temporary
// file beside it, which takes its place on Commit.  Whatever goes wrong, only
// what this extraction wrote is removed.
class TAbExtractTarget {
public:
    using TCreate = std::function<std::unique_ptr<TFileStream>(const std::string&)>;
    // create makes the new file when there is no existing one (by default
    // a plain fmCreate).  An existing target that is read-only or that
    // another program holds open fails here, before anything is written.
    explicit TAbExtractTarget(const std::string& target, const TCreate& create = nullptr);
    ~TAbExtractTarget();

    TFileStream& File() { return *file_; }
    const std::string& Target() const { return target_; }
    // True when the entry replaces a file that was there before.
    bool ReplacesExistingFile() const { return !temporary_.empty(); }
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
    std::string target_;
    std::string temporary_;  // empty when the target is new
    std::unique_ptr<TFileStream> file_;
    bool committed_ = false;
    bool attributesPending_ = false;
    uint32_t attributes_ = 0;
};

}  // namespace kq
