// What the tests of replacing a user's file share: the user's own bytes,
// the temporary files of ours left in a folder, and the failures an
// archive reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbArcTyp.h"
#include "archive/AbTmpFile.h"
#include "archive/AbTmpName.h"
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

// A temporary file of ours that no process holds any more, as a killed
// process leaves it: made, put aside, and given its name back.
inline std::string StaleTemporaryIn(const std::string& dir) {
    std::string name;
    {
        kq::TAbTemporaryFile file(dir);
        name = file.Path();
        file.File().WriteBuffer("stale", 5);
        file.PutInPlace(ziptest::Join(dir, "aside"));
    }
    EXPECT_TRUE(kq::RenameFile(ziptest::Join(dir, "aside"), name));
    return name;
}

// Names people give their files that begin as ours do: the clean-up takes
// only names with our check digits and extension, never one of these.
inline const char* const LookAlikes[] = {"~kqreport", "~kqbackup", "~kq2024Q1", "~kqcafe.tmp", "~kq1.tmp",
                                  "~kqdraft1.z02", "~kqBEEF.tmp", "~kqAb3dE9", "~kq0123456789abcdef.kqtmp"};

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
