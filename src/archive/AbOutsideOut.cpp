#include "archive/AbOutsideOut.h"

#include "archive/AbTmpName.h"
#include "archive/AbTmpRecord.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const OutsideOutputHeading = "Kestrum outside output";

bool FinishStaleOutsideOutput(const std::string& record, const std::string& output) {
    const std::string recordName = ExtractFileName(record);
    const std::string prefix = OutsideOutputName(recordName, "");
    if (output.compare(0, prefix.size(), prefix) != 0 || ExtractFileName(output) != output) return true;
    const std::string path = ExtractFilePath(record) + output;
    return FileKindOf(path) != TFileKind::fkFile || RemoveFileUnlessHeld(path);
}

TAbOutsideOutput::TAbOutsideOutput(const std::string& target)
    : target_(target), record_(ExtractFilePath(ExpandFileName(target)), SetRecordExtension) {
    const std::string name = OutsideOutputName(ExtractFileName(record_.Path()), ExtractFileExt(ExtractFileName(target)));
    path_ = ExtractFilePath(record_.Path()) + name;
    tmprecord::WriteRecord(record_, std::string(OutsideOutputHeading) + "\n" + name + "\n");
}

TAbOutsideOutput::~TAbOutsideOutput() {
    if (!placed_ && FileKindOf(path_) == TFileKind::fkFile) RemoveFile(path_);
}

void TAbOutsideOutput::PutInPlace() {
    {
        // The other program may have left its bytes in the system's cache.
        TFileStream written(path_, fmOpenReadWrite | fmShareExclusive);
        written.Flush();
    }
    PutFileInPlace(path_, target_);
    placed_ = true;
}

}  // namespace kq
