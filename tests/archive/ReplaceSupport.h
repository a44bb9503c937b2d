// What the tests of replacing an archive or a user's file share: a small
// ZIP archive to change, and the archive opened as the kit opens it.
#pragma once

#include <memory>
#include <string>

#include "AbZipArchiveTestSupport.h"

namespace replacetest {

// dir/x.zip with one deflated entry a.txt of data.
inline std::string MakeDeflatedZip(const std::string& dir, const std::string& data) {
    const std::string source = ziptest::FreshDir("src");
    ziptest::WriteAll(ziptest::Join(source, "a.txt"), data);
    const std::string zip = ziptest::Join(dir, "x.zip");
    auto archive = ziptest::OpenZip(zip);
    archive->SetBaseDirectory(source);
    archive->CompressionMethodToUse = kq::smDeflated;
    archive->AddFilesMatching("a.txt", "", "", kq::faAnyFile);
    archive->Save();
    return zip;
}

// Opened as the kit opens an archive: others may read, write, rename and
// delete it meanwhile.
inline std::unique_ptr<kq::TAbZipArchive> OpenShared(const std::string& path) {
    auto archive = std::make_unique<kq::TAbZipArchive>(path, kq::fmOpenRead | kq::fmShareDenyNone | kq::fmShareDelete);
    ziptest::FillHooks(*archive);
    archive->Load();
    return archive;
}

}  // namespace replacetest
