// The archive's extraction of one entry to a file, the same for every
// format: where the file goes, the question about a file that stands there,
// and the one sequence that writes, dates and puts the file in place.
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "archive/AbExtPath.h"
#include "archive/AbExtTgt.h"
#include "rtl/FileSys.h"

namespace kq {

std::unique_ptr<TFileStream> TAbArchive::CreateExtractedFile(const std::string& target, bool folderTaken) {
    try {
        return TFileStream::CreateNew(target, false);
    } catch (const EFCreateError&) {
        const std::string folder = ExtractFileDir(target);
        if (!folderTaken || folder != LastExtractFolder || folder.empty() || DirectoryExists(folder)) throw;
        LastExtractFolder.clear();
        EnsureExtractFolder(folder, ExtractOptions);
        LastExtractFolder = folder;
        return TFileStream::CreateNew(target, false);
    }
}

namespace {

// The user kept the file that stands at the target, or named another one.
struct TKeepExisting {};
struct TTakeOtherName {
    std::string path;
};

}  // namespace

std::unique_ptr<TAbExtractTarget> TAbArchive::OpenExtractTarget(const std::string& useName) {
    // A stored name that leaves the base folder (absolute, with a drive,
    // "..", a device) is refused here.
    const std::string folderBefore = LastExtractFolder;
    const std::string target = ExtractTargetPath(BaseDirectory(), useName, ExtractOptions, &LastExtractFolder);
    const bool folderTaken = folderBefore == LastExtractFolder;
    // No look before the create, which makes the file only where nothing
    // stands: the question comes when it finds something there, before
    // anything is written over it.
    bool ask = true;
    auto create = [&](const std::string& path) {
        try {
            return CreateExtractedFile(path, folderTaken);
        } catch (const EFCreateError&) {
            std::string chosen = path;
            if (!ask || ConfirmReplacing(chosen, OnConfirmOverwrite)) {
                if (chosen != path) throw TTakeOtherName{chosen};
                throw;
            }
            throw TKeepExisting{};
        }
    };
    try {
        return std::make_unique<TAbExtractTarget>(target, create);
    } catch (const TKeepExisting&) {
        ClearExtractTargetFailure();
        return nullptr;
    } catch (const TTakeOtherName& other) {
        // The name the user gave is taken as given, as before any question.
        ClearExtractTargetFailure();
        ask = false;
        return std::make_unique<TAbExtractTarget>(other.path, create);
    }
}

TFileWritten TAbArchive::ExtractEntryToFile(const std::string& useName, const TFileTime& when,
                                            std::optional<uint32_t> attributes,
                                            const std::function<bool(TStream&)>& writeData, bool wantIdentity) {
    try {
        std::unique_ptr<TAbExtractTarget> out = OpenExtractTarget(useName);
        if (!out) return {};
        return WriteExtractTarget(*out, when, attributes, writeData, wantIdentity);
    } catch (const EAbUserAbort&) {
        State = stUnusable;
        throw;
    }
}

TFileWritten TAbArchive::ExtractEntryToFile(const std::string& useName, int32_t dosDateTime,
                                            std::optional<uint32_t> attributes,
                                            const std::function<bool(TStream&)>& writeData, bool wantIdentity) {
    return ExtractEntryToFile(useName, TFileTime::FromDos(dosDateTime), attributes, writeData, wantIdentity);
}

TFileWritten TAbArchive::WriteExtractTarget(TAbExtractTarget& out, const TFileTime& when,
                                            std::optional<uint32_t> attributes,
                                            const std::function<bool(TStream&)>& writeData, bool wantIdentity) {
    TFileWritten written;
    bool checked = false;
    out.Write([&](TStream& file) { checked = writeData(file); });
    // The failure event already told of the failed check.
    if (!checked && out.ReplacesExistingFile()) return written;
    // Time and attributes go through the open file, which saves looking its
    // name up twice more.
    out.SetTime(when);
    if (attributes) out.SetAttributes(*attributes);
    if (wantIdentity) written.identity = out.File().Identity();
    out.Commit();
    written.path = out.Target();
    if (out.TimeSet().value != when.value) ReportTimeNotHeld(ActiveItem, out.Target(), when, out.TimeSet());
    return written;
}

void TAbArchive::ReportTimeNotHeld(TAbArchiveItem* item, const std::string& path, const TFileTime& wanted,
                                   const TFileTime& held) {
    // GNU tar too extracts such a file and warns of its time.
    NoteExtractTargetFailure("\"" + OsPath(path) + "\" has the time " + UnixTimeText(held.value) +
                             ", the nearest this system holds to its time in the archive, " +
                             UnixTimeText(wanted.value) + ".");
    // Reported as a file's failure, whose words the target keeps.
    try {
        throw EInOutError(LastExtractTargetFailure(), 0);
    } catch (const EInOutError&) {
        ReportCurrentFailure(item, ptExtract);
    }
}

}  // namespace kq
