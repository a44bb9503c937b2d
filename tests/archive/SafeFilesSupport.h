// What the tests of replacing a user's file share: the user's own bytes,
// the temporary files of ours left in a folder, and the failures an
// archive reports.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbTmpFile.h"
#include "rtl/FileSys.h"

namespace safetest {

const std::string UsersOwn = "the user's own file, not to be lost\n";

inline std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    kq::TSearchRec rec;
    for (int rc = kq::FindFirst(folder + kq::PathSeparator() + "*", kq::faAnyFile, rec); rc == 0;
         rc = kq::FindNext(rec))
        if (rec.Name != "." && rec.Name != "..") names.push_back(rec.Name);
    kq::FindClose(rec);
    std::sort(names.begin(), names.end());
    return names;
}

inline int CountTemporaries(const std::string& folder) {
    int n = 0;
    for (const std::string& name : NamesIn(folder)) n += kq::IsEngineTemporaryName(name) ? 1 : 0;
    return n;
}

struct Failure {
    kq::TAbErrorClass errorClass = kq::ecOther;
    int32_t code = -1;
    bool reported = false;
};

inline void RecordFailures(kq::TAbArchive& archive, Failure& failure) {
    archive.OnProcessItemFailure = [&failure](kq::TAbArchive*, kq::TAbArchiveItem*, kq::TAbProcessType,
                                              kq::TAbErrorClass cls, int32_t code) {
        failure.errorClass = cls;
        failure.code = code;
        failure.reported = true;
    };
}

}  // namespace safetest
