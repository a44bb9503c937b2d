#include "archive/AbExtTgt.h"

#include <string>

#include "archive/AbDates.h"
#include "archive/AbExcept.h"
#include "archive/AbTmpSweep.h"
#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

void CheckNotReadOnly(const std::string& path, const std::string& whatFails) {
    const int32_t attr = FileGetAttr(path);
    if (attr >= 0 && (attr & faReadOnly))
        throw EFCreateError(whatFails + " \"" + OsPath(path) + "\". The file is read-only.");
}

namespace {

thread_local std::string lastTargetFailure;

// Runs step; a failure leaves its text for LastExtractTargetFailure.
template <typename Step>
void NotingFailure(const Step& step) {
    try {
        step();
    } catch (...) {
        lastTargetFailure = CurrentFailureCause();
        throw;
    }
}

}  // namespace

const std::string& LastExtractTargetFailure() { return lastTargetFailure; }
void ClearExtractTargetFailure() { lastTargetFailure.clear(); }
void NoteExtractTargetFailure(const std::string& text) { lastTargetFailure = text; }

bool MakeCheckedHardLink(const std::string& existing, const TFileIdentity& identity, const std::string& link) {
    if (!MakeHardLink(existing, link)) return false;
    if (PlainFileIdentityOf(link).SameFile(identity)) return true;
    RemoveFile(link);
    return false;
}

TAbExtractTarget::TAbExtractTarget(const std::string& target, const TCreate& create) : target_(target) {
    lastTargetFailure.clear();
    NotingFailure([&] { Open(create); });
}

void TAbExtractTarget::Open(const TCreate& create) {
    const std::string& target = target_;
    const std::string folder = ExtractFilePath(target);
    // What a killed extraction left in a folder goes with the next one that
    // writes there (one look at each folder a run writes to).
    RemoveStaleTemporariesOnce(folder);
    // The new file is made where nothing stands, in one call: only when
    // something is there is it looked at.
    TFileKind kind = TFileKind::fkNone;
    try {
        newFile_ = create ? create(target) : TFileStream::CreateNew(target, false);
        file_ = newFile_.get();
        return;
    } catch (const EFCreateError&) {
        kind = FileKindOf(target);
        if (kind == TFileKind::fkNone) throw;
    }
    if (kind == TFileKind::fkFolder)
        throw EFCreateError("Cannot create file \"" + OsPath(target) + "\". \"" + OsPath(target) + "\" is a folder.");
    replacing_ = true;
    if (kind == TFileKind::fkFile) {
        CheckNotReadOnly(target, "Cannot create file");
#if defined(_WIN32)
        // A program that holds the file open would refuse its replacement
        // only after the whole entry had been written: ask now (the probe
        // changes nothing in the file).
        { TFileStream probe(target, fmOpenWrite | fmShareExclusive); }
#endif
    }
    MakeTemporaryBeside();
    file_ = &temporary_->File();
}

void TAbExtractTarget::MakeTemporaryBeside() {
    const std::string folder = ExtractFilePath(target_);
    try {
        temporary_ = std::make_unique<TAbTemporaryFile>(folder);
    } catch (const EFCreateError&) {
        // The old file is replaced only in one step by a complete copy
        // beside it.  Written over in place, it would be neither old nor
        // new after a full disk or a kill, and a copy kept elsewhere to undo
        // that would outlive the kill.
        const int code = GetLastOSError();
        const std::string shown = OsPath(target_);
        const std::string where = OsPath(folder.empty() ? GetCurrentDir() : ExcludeTrailingPathDelimiter(folder));
        if (IsAccessRefusal(code))
            throw EFCreateError("Cannot replace \"" + shown + "\". The folder \"" + where +
                                "\" is read-only, and only a new file made beside it can take its place; it was left "
                                "as it was.");
        throw EFCreateError("Cannot replace \"" + shown + "\". No new file can be made in the folder \"" + where +
                            "\". " + (code != 0 ? SysErrorMessage(code) : std::string("The folder takes no new file.")));
    }
}

TAbExtractTarget::~TAbExtractTarget() {
    if (committed_) return;
    // Only what this extraction wrote goes: the temporary file, or the new
    // file that did not exist before.
    temporary_.reset();
    if (!link_.empty()) RemoveFile(link_);
    if (newFile_) {
        newFile_.reset();
        RemoveFile(target_);
    }
}

void TAbExtractTarget::Write(const std::function<void(TStream&)>& write) {
    try {
        write(*file_);
    } catch (const EWriteError&) {
        const int code = file_->LastWriteError();
        if (code == 0) throw;
        lastTargetFailure = "Cannot write \"" + OsPath(target_) + "\". " + SysErrorMessage(code);
        throw EInOutError(lastTargetFailure, code);
    }
}

bool TAbExtractTarget::LinkTo(const std::string& existing, const TFileIdentity& identity) {
    const std::string at = replacing_ ? temporary_->Path() : target_;
    file_ = nullptr;
    if (replacing_) {
        temporary_.reset();
    } else {
        newFile_.reset();
        RemoveFile(target_);
    }
    if (MakeCheckedHardLink(existing, identity, at)) {
        link_ = at;
        return true;
    }
    NotingFailure([&] {
        if (replacing_) {
            MakeTemporaryBeside();
            file_ = &temporary_->File();
        } else {
            newFile_ = TFileStream::CreateNew(target_, false);
            file_ = newFile_.get();
        }
    });
    return false;
}

namespace {

// Some writers leave an entry's DOS words zero: the file then keeps the time
// it was made at, as it always did.
bool EncodesADate(const TFileTime& when) {
    if (when.unixSeconds) return true;
    const uint32_t words = static_cast<uint32_t>(when.value);
    try {
        DosDateTimeToDateTime(static_cast<uint16_t>(words >> 16), static_cast<uint16_t>(words));
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

}  // namespace

void TAbExtractTarget::SetTime(const TFileTime& when) {
    timeSet_ = when;
    if (!link_.empty() || !EncodesADate(when)) return;
    timeSet_ = NearestFileTime(when);
    if (file_->SetTime(timeSet_)) return;
    const int code = GetLastOSError();
    lastTargetFailure = "Cannot set the time of \"" + OsPath(target_) + "\". " + SysErrorMessage(code);
    throw EInOutError(lastTargetFailure, code);
}

void TAbExtractTarget::SetAttributes(uint32_t attributes) {
    if (!link_.empty()) return;
    if (!replacing_) {
        file_->SetAttributes(attributes);
        return;
    }
    attributes_ = attributes;
    attributesPending_ = true;
}

void TAbExtractTarget::FlushBeforeReplacing() {
    // On the disk before it takes the old file's place; a refusal names the
    // target, not our temporary file.
    try {
        temporary_->File().Flush();
    } catch (const EInOutError& e) {
        throw EInOutError("Cannot write \"" + OsPath(target_) + "\". " + SysErrorMessage(e.ErrorCode), e.ErrorCode);
    }
}

void TAbExtractTarget::Commit() {
    if (!link_.empty()) {
        if (replacing_ && !MoveFileOver(link_, target_)) {
            const int code = GetLastOSError();
            lastTargetFailure = "Cannot create file \"" + OsPath(target_) + "\". " + SysErrorMessage(code);
            throw EFCreateError(lastTargetFailure);
        }
        link_.clear();
        committed_ = true;
        return;
    }
    if (!replacing_) {
        // A new file whose last data the system refused at its close goes
        // (the destructor removes it).
        NotingFailure([this] { newFile_->Close(); });
        newFile_.reset();
        committed_ = true;
        return;
    }
    try {
        NotingFailure([this] {
            FlushBeforeReplacing();
            temporary_->PutInPlace(target_);
        });
    } catch (...) {
        committed_ = true;  // nothing of ours is left: the temporary file went
        temporary_.reset();
        throw;
    }
    committed_ = true;
    if (attributesPending_) FileSetAttr(target_, attributes_);
}

}  // namespace kq
