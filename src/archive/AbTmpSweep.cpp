#include "archive/AbTmpSweep.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "archive/AbAsideRec.h"
#include "archive/AbOutsideOut.h"
#include "archive/AbSetRec.h"
#include "archive/AbTmpName.h"
#include "archive/AbTmpRecord.h"
#include "archive/AbDates.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

// A record of ours that no process holds any more, settled by its kind and
// then removed; it stays while what it names cannot be settled yet.
bool FinishStaleRecord(const std::string& record) {
    return RemoveOwnFileUnlessHeld(record, [&record](TFileStream& file) {
        std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 1 << 16)), '\0');
        text.resize(static_cast<size_t>(std::max(0, file.Read(&text[0], static_cast<int32_t>(text.size())))));
        const std::vector<std::string> lines = tmprecord::Lines(text);
        const std::string folder = ExtractFilePath(record);
        if (lines.size() == 2 && lines[0] == OutsideOutputHeading) return FinishStaleOutsideOutput(record, lines[1]);
        if (!lines.empty() && lines[0] == AsideRecordHeading) SettleStaleAside(folder, ExtractFileName(record), lines);
        if (lines.size() >= 2 && lines[0] == SetRecordHeading) FinishStaleSet(folder, lines);
        return true;
    });
}

// A name of ours followed by HeldFileMakingSuffix: a file some process is
// making, not yet held, or one a process killed meanwhile left.
bool IsMakingName(const std::string& name) {
    const std::string suffix = HeldFileMakingSuffix;
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           IsEngineTemporaryName(name.substr(0, name.size() - suffix.size()));
}

// Only a file made a minute ago or longer: the process that makes one holds
// it a moment after its creation.
bool MadeOverAMinuteAgo(TFileStream& file) {
    int32_t attr = 0, age = 0;
    if (!file.AttrAndAge(attr, age)) return false;
    const TDateTime made = DosDateTimeToDateTime(static_cast<uint16_t>(static_cast<uint32_t>(age) >> 16),
                                                 static_cast<uint16_t>(age & 0xFFFF));
    return Now() - made > 1.0 / (24 * 60);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder) {
    const std::string where = folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> found, records, making, asides;
    TSearchRec rec;
    for (int rc = FindFirst(where + AbTemporaryPrefix + "*", faReadOnly | faHidden | faSysFile | faArchive, rec);
         rc == 0; rc = FindNext(rec)) {
        if (rec.Attr & faDirectory) continue;
        if (IsMakingName(rec.Name))
            making.push_back(where + rec.Name);
        else if (IsEngineTemporaryName(rec.Name))
            (SameText(ExtractFileExt(rec.Name), SetRecordExtension) ? records : found).push_back(where + rec.Name);
    }
    FindClose(rec);
    for (int rc = FindFirst(where + "*" + AsideExtension, faReadOnly | faHidden | faSysFile | faArchive, rec); rc == 0;
         rc = FindNext(rec))
        if (!(rec.Attr & faDirectory) && !AsideTargetName(rec.Name).empty()) asides.push_back(where + rec.Name);
    FindClose(rec);
    // A file missing under its name first, by its record where it has one
    // (held while its replacement is still at work): the replacement it
    // names may be a temporary file that the sweep below would take.
    for (const std::string& path : asides) {
        const std::string record = where + AsideRecordNameOf(ExtractFileName(path));
        if (FileKindOf(record) == TFileKind::fkNone)
            FinishStaleAside(path);
        else
            FinishStaleRecord(record);
    }
    // The other records next: they read the temporary files that follow.
    for (const std::string& path : records) FinishStaleRecord(path);
    // A file some process still writes is refused; it stays for a later run.
    for (const std::string& path : found) RemoveFileUnlessHeld(path);
    for (const std::string& path : making) RemoveOwnFileUnlessHeld(path, MadeOverAMinuteAgo);
}

void RemoveStaleTemporariesOnce(const std::string& folder) {
    // An extraction asks for every file it writes, mostly in the folder it
    // asked for last.
    thread_local std::string lastAsked;
    if (!lastAsked.empty() && lastAsked == folder) return;
    lastAsked = folder;
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(folder).second) return;
    }
    RemoveStaleTemporaries(folder);
}

}  // namespace kq
