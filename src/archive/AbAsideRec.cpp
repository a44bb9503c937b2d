/*
 * Settles files renamed aside during a replace, and writes the record that describes one. The
 * constructor makes a temporary record file in the target's folder and derives the aside name from
 * that record's own name. It then writes four lines: the heading, the aside name, the replacement
 * name and the replacement's identity. After a kill, SettleStaleAside reads those lines back and
 * either removes the aside copy, completes the replacement's rename, or restores the copy.
 * FinishStaleAside handles a copy whose record is gone.
 */
#include "archive/AbAsideRec.h"

#include "archive/AbTmpName.h"
#include "archive/AbTmpRecord.h"
#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const AsideRecordHeading = "Kestrum aside copy";

void FinishStaleAside(const std::string& aside) {
    const std::string name = AsideTargetName(ExtractFileName(aside));
    if (name.empty() || FileKindOf(aside) != TFileKind::fkFile) return;
    const std::string target = ExtractFilePath(aside) + name;
    TReplaceLock lock(aside, nullptr);
    // The lock is taken before the target is checked, so this clean-up does not race a replacement
    // that still holds it.
    if (!lock.TryTake()) return;
    if (FileKindOf(target) == TFileKind::fkNone) RenameFile(aside, target);
}

void SettleStaleAside(const std::string& folder, const std::string& recordName,
                      const std::vector<std::string>& lines) {
    // Anything but exactly four lines is not a record written here, so nothing is touched.
    if (lines.size() != 4) return;
    const std::string& asideName = lines[1];
    const std::string name = AsideTargetName(asideName);
    TFileIdentity replacementIdentity;
    size_t at = 0;
    // The aside name must map back to this very record, so one record cannot settle another's
    // copy. The identity must also parse right to the end of its line.
    if (name.empty() || AsideRecordNameOf(asideName) != recordName || !IsEngineTemporaryName(lines[2]) ||
        !tmprecord::ParseIdentity(lines[3], at, replacementIdentity) || at != lines[3].size())
        return;
    const std::string aside = folder + asideName, target = folder + name, replacement = folder + lines[2];
    if (FileKindOf(aside) != TFileKind::fkFile) return;
    const TFileKind standing = FileKindOf(target);
    // The target already has the replacement's content, so the second rename happened and the copy
    // is no longer needed.
    if (standing == TFileKind::fkFile && FileIdentityOf(target).SameContent(replacementIdentity)) {
        RemoveFile(aside);
        return;
    }
    if (standing != TFileKind::fkNone) return;
    if (FileKindOf(replacement) == TFileKind::fkFile &&
        FileIdentityOf(replacement).SameContent(replacementIdentity) && RenameFile(replacement, target)) {
        // The target takes the attributes the original had. A negative result means they could not
        // be read, and the target keeps its own.
        const int32_t attributes = FileGetAttr(aside);
        if (attributes >= 0) FileSetAttr(target, static_cast<uint32_t>(attributes));
        // The folder is flushed after the rename and before the copy is removed.
        FlushFolderOf(target);
        RemoveFile(aside);
        return;
    }
    // With no complete replacement beside it, the original takes its name back.
    RenameFile(aside, target);
}

TAbAsideRecord::TAbAsideRecord(const std::string& target, const std::string& replacement)
    : file_(ExtractFilePath(target), SetRecordExtension) {
    const std::string recordName = ExtractFileName(file_.Path());
    // Strips the record extension, leaving the stem whose digits also name the aside copy.
    const std::string mark = recordName.substr(0, recordName.size() - std::string(SetRecordExtension).size());
    aside_ = target + "." + mark + AsideExtension;
    tmprecord::WriteRecord(file_, std::string(AsideRecordHeading) + "\n" + ExtractFileName(aside_) + "\n" +
                                      ExtractFileName(replacement) + "\n" +
                                      tmprecord::IdentityText(FileIdentityOf(replacement)) + "\n");
}

}  // namespace kq
