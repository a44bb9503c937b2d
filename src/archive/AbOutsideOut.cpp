/*
 * Creates the record and the output name for another program's write, then moves the output into
 * place or removes it, and also clears what a killed run left. The constructor makes the record
 * first and derives the output name from the record's name. It then writes the heading and that
 * name into the record. PutInPlace or the destructor later settles the output while the record is
 * still held.
 */
#include "archive/AbOutsideOut.h"

#include "archive/AbTmpName.h"
#include "archive/AbTmpRecord.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const OutsideOutputHeading = "Kestrum outside output";

bool FinishStaleOutsideOutput(const std::string& record, const std::string& output) {
    const std::string recordName = ExtractFileName(record);
    const std::string prefix = OutsideOutputName(recordName, "");
    // An output that does not begin with what OutsideOutputName gives for the record's name with
    // no extension, or that has a folder part, is left alone, and the record counts as finished.
    if (output.compare(0, prefix.size(), prefix) != 0 || ExtractFileName(output) != output) return true;
    const std::string path = ExtractFilePath(record) + output;
    return FileKindOf(path) != TFileKind::fkFile || RemoveFileUnlessHeld(path);
}

TAbOutsideOutput::TAbOutsideOutput(const std::string& target, const std::string& formatExtension)
    : target_(target), record_(MakeRecordBeside(target)) {
    const std::string extension = formatExtension.empty() ? ExtractFileExt(ExtractFileName(target)) : formatExtension;
    const std::string name = OutsideOutputName(ExtractFileName(record_->Path()), extension);
    path_ = ExtractFilePath(record_->Path()) + name;
    tmprecord::WriteRecord(*record_, std::string(OutsideOutputHeading) + "\n" + name + "\n");
}

std::unique_ptr<TAbTemporaryFile> TAbOutsideOutput::MakeRecordBeside(const std::string& target) {
    const std::string folder = ExtractFilePath(ExpandFileName(target));
    try {
        return std::make_unique<TAbTemporaryFile>(folder, SetRecordExtension);
    } catch (const EFCreateError&) {
        // The user knows the target, not our record's name.
        const int code = GetLastOSError();
        const std::string where = OsPath(ExcludeTrailingPathDelimiter(folder));
        if (IsAccessRefusal(code))
            throw EFCreateError("Cannot write \"" + OsPath(target) + "\". The folder \"" + where +
                                "\" is read-only: no new file can be made in it.");
        throw EFCreateError("Cannot write \"" + OsPath(target) + "\". No new file can be made in the folder \"" +
                            where + "\". " +
                            (code != 0 ? SysErrorMessage(code) : std::string("The folder takes no new file.")));
    }
}

TAbOutsideOutput::~TAbOutsideOutput() {
    // record_ is destroyed only after this body runs, so the output goes while its record still
    // exists.
    if (!placed_ && FileKindOf(path_) == TFileKind::fkFile) RemoveFile(path_);
}

void TAbOutsideOutput::PutInPlace() {
    {
        // The other program may have left its bytes in the system's cache.
        TFileStream written(path_, fmOpenReadWrite | fmShareExclusive);
        written.Flush();
    }
    PutFileInPlace(path_, target_);
    // Set only after a successful move, so after a failure the destructor removes the output.
    placed_ = true;
}

}  // namespace kq
