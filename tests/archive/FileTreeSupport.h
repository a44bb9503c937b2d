// Small trees of files made by the tests that touch the file system.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"

namespace kqtest {

// A fresh folder below the scratch folder.
inline std::string MakeFolder(const std::string& name) {
    const std::string dir = TempPath(name);
    kq::ForceDirectoryPath(dir);
    return dir;
}

inline void Touch(const std::string& path, const std::string& content = "x") {
    kq::TFileStream f(path, kq::fmCreate);
    f.WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
}

// The names directly in a folder, "." and ".." left out.
inline std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    kq::TSearchRec rec;
    for (int rc = kq::FindFirst(dir + kq::PathSeparator() + "*", kq::faAnyFile, rec); rc == 0; rc = kq::FindNext(rec))
        if (rec.Name != "." && rec.Name != "..") names.push_back(rec.Name);
    kq::FindClose(rec);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kqtest
