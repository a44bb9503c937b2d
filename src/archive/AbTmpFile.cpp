#include "archive/AbTmpFile.h"

#include <exception>

#include "archive/AbAsideRec.h"
#include "archive/AbDates.h"
#include "archive/AbExcept.h"
#include "archive/AbTmpName.h"
#include "archive/AbTmpSweep.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + PathSeparator() + name;
}

}  // namespace

std::string TemporaryFolderFor(const std::string& folder) {
    return IsExistingDirectory(folder) ? folder : GetTempDir();
}

std::unique_ptr<TFileStream> CreateUnnamedTemporary(const std::string& folder) {
    const std::string where = TemporaryFolderFor(folder);
    try {
        return TFileStream::CreateUnnamed(where, "VMS");
    } catch (const Exception&) {
        RemoveStaleTemporariesOnce(where);
        return TAbTemporaryFile(where).TakeUnnamed();
    }
}

std::string CurrentFailureCause() {
    try {
        throw;
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.empty() ? "the failure" : text;
    } catch (...) {
        return "the failure";
    }
}

// ---------------------------------------------------------------------------
// TAbTemporaryFile

TAbTemporaryFile::TAbTemporaryFile(const std::string& folder, const std::string& extension) {
    // A name taken meanwhile by someone else is simply another try (it may
    // be gone again by the time one looks); a folder that takes no file
    // fails every try.
    for (int attempt = 0;; ++attempt) {
        path_ = InFolder(folder, NewTemporaryName(extension));
        try {
            file_ = TFileStream::CreateNew(path_, true);
            return;
        } catch (const EFCreateError&) {
            if (attempt >= 7) throw;
        }
    }
}

TAbTemporaryFile::~TAbTemporaryFile() {
    // Removed while still held: no other process may take the name between.
    if (!placed_ && file_) RemoveFile(path_);
    file_.reset();
}

void PutFileInPlace(const std::string& path, const std::string& target) {
    std::unique_ptr<TAbAsideRecord> record;
    bool placed = false;
    try {
        placed = abplatform::ReplaceKeepingIdentity(path, target, [&] {
            record = std::make_unique<TAbAsideRecord>(target, path);
            return record->AsidePath();
        });
    } catch (const Exception&) {
        // No record, no aside copy: the old file was not touched.
        throw EFCreateError("Cannot create file \"" + target + "\". " + CurrentFailureCause());
    }
    if (!placed) {
        const int code = GetLastOSError();
        throw EFCreateError("Cannot create file \"" + target + "\". " + SysErrorMessage(code));
    }
    FlushFolderOf(target);
}

void TAbTemporaryFile::PutInPlace(const std::string& target) {
    PutFileInPlace(path_, target);
    placed_ = true;
    file_.reset();
}

std::unique_ptr<TFileStream> TAbTemporaryFile::TakeUnnamed() {
    RemoveFile(path_);
    placed_ = true;
    return std::move(file_);
}

}  // namespace kq
