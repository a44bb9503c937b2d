#include "archive/AbTmpOut.h"

#include <cctype>
#include <exception>
#include <vector>

#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const AbTemporaryPrefix = "~kq";

namespace {

bool AllOf(const std::string& text, int (*test)(int)) {
    for (const char c : text)
        if (!test(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string CreateTemporaryBeside(const std::string& folder) { return CreateTempFile(folder, AbTemporaryPrefix); }

bool IsEngineTemporaryName(const std::string& name) {
    const std::string prefix = AbTemporaryPrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = name.substr(prefix.size());
    // ".tmp", or ".z01" and on for the further volumes of a set.
    const size_t dot = rest.size() >= 4 ? rest.size() - 4 : std::string::npos;
    const std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot);
    const bool isVolume = !extension.empty() && (extension[1] | 0x20) == 'z' && extension[0] == '.' &&
                          AllOf(extension.substr(2), isdigit);
    if (isVolume || SameText(extension, ".tmp")) {
        const std::string number = rest.substr(0, dot);
        if (!number.empty() && number.size() <= 4 && AllOf(number, isxdigit)) return true;
    }
    if (isVolume) rest.resize(dot);
    return rest.size() == 6 && AllOf(rest, isalnum);
}

void RemoveStaleTemporaries(const std::string& folder) {
    const std::string where = folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> found;
    TSearchRec rec;
    for (int rc = FindFirst(where + AbTemporaryPrefix + "*", faReadOnly | faHidden | faSysFile | faArchive, rec);
         rc == 0; rc = FindNext(rec))
        if (!(rec.Attr & faDirectory) && IsEngineTemporaryName(rec.Name)) found.push_back(where + rec.Name);
    FindClose(rec);
    // A file some process still writes is refused; it stays for a later save.
    for (const std::string& path : found) RemoveFileUnlessHeld(path);
}

void CheckNotReadOnly(const std::string& path, const std::string& whatFails) {
    const int32_t attr = FileGetAttr(path);
    if (attr >= 0 && (attr & faReadOnly))
        throw EFCreateError(whatFails + " \"" + path + "\". The file is read-only.");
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
// TAbExtractTarget

TAbExtractTarget::TAbExtractTarget(const std::string& target, const TCreate& create) : target_(target) {
    if (!FileExists(target)) {
        file_ = create ? create(target) : std::make_unique<TFileStream>(target, fmCreate);
        return;
    }
    CheckNotReadOnly(target, "Cannot create file");
    // A program that holds the file open would refuse its replacement only
    // after the whole entry had been written: ask now, as opening it to
    // overwrite it did (the probe changes nothing in the file).
    { TFileStream probe(target, fmOpenWrite | fmShareExclusive); }
    temporary_ = CreateTemporaryBeside(ExtractFilePath(target));
    try {
        file_ = std::make_unique<TFileStream>(temporary_, fmCreate);
    } catch (...) {
        RemoveFile(temporary_);
        throw;
    }
}

TAbExtractTarget::~TAbExtractTarget() {
    file_.reset();
    if (committed_) return;
    // Only what this extraction wrote goes: the temporary file, or the new
    // file that did not exist before.
    RemoveFile(temporary_.empty() ? target_ : temporary_);
}

void TAbExtractTarget::SetAttributes(uint32_t attributes) {
    if (temporary_.empty()) {
        file_->SetAttributes(attributes);
        return;
    }
    attributes_ = attributes;
    attributesPending_ = true;
}

void TAbExtractTarget::Commit() {
    file_.reset();
    if (!temporary_.empty()) {
        // The file keeps what overwriting it in place kept: its mode, or its
        // attributes and creation time.
        if (!abplatform::ReplaceKeepingIdentity(temporary_, target_)) {
            const int code = GetLastOSError();
            RemoveFile(temporary_);
            committed_ = true;  // nothing of ours is left to remove
            throw EFCreateError("Cannot create file \"" + target_ + "\". " + SysErrorMessage(code));
        }
        if (attributesPending_) FileSetAttr(target_, attributes_);
    }
    committed_ = true;
}

}  // namespace kq
