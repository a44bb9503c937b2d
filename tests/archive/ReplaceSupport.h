// What the tests of replacing an archive or a user's file share: a small
// ZIP archive to change, and the archive opened as the kit opens it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"

namespace replacetest {

// Waits up to a minute for path to appear; false when it did not.
inline bool AwaitFile(const std::string& path) {
    for (int waited = 0; waited < 60000; waited += 5) {
        if (kq::FileExists(path)) return true;
        kq::SleepMs(5);
    }
    return false;
}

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

// Opened as the kit opens an archive of its kind (by the extension): a
// .tgz in its tar view, a .gz as its one file.  tempDir is the archive's
// temporary folder while it loads.
inline std::unique_ptr<kq::TAbArchive> OpenOfItsKind(const std::string& path, const std::string& tempDir = "") {
    const uint16_t mode = kq::fmOpenRead | kq::fmShareDenyNone | kq::fmShareDelete;
    const std::string ext = kq::UpperCase(kq::ExtractFileExt(path));
    std::unique_ptr<kq::TAbArchive> archive;
    if (ext == ".ZIP") {
        auto zip = std::make_unique<kq::TAbZipArchive>(path, mode);
        ziptest::FillHooks(*zip);
        archive = std::move(zip);
    } else if (ext == ".TAR") {
        archive = std::make_unique<kq::TAbTarArchive>(path, mode);
    } else {
        auto gzip = std::make_unique<kq::TAbGzipArchive>(path, mode);
        gzip->IsGzippedTar = ext == ".TGZ";
        gzip->SetTarAutoHandle(gzip->IsGzippedTar);
        archive = std::move(gzip);
    }
    archive->TempDirectory = tempDir;
    archive->Load();
    return archive;
}

inline std::vector<std::string> ListedNames(kq::TAbArchive& archive) {
    std::vector<std::string> names;
    for (int i = 0; i < archive.Count(); ++i) names.push_back(archive.ItemTable->ItemAt(i)->StoredName());
    return names;
}

// The bytes of the entry at index, as the archive extracts them.
inline std::string DataOfEntry(kq::TAbArchive& archive, int index) {
    kq::TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// Renames (or deletes) the first entry and saves, which must be refused;
// the refusal's words.
inline std::string RefusedChange(kq::TAbArchive& archive, bool rename) {
    try {
        if (rename)
            archive.MoveItem(archive.ItemTable->ItemAt(0), "renamed.txt");
        else
            archive.DeleteItemAt(0);
        archive.Save();
        ADD_FAILURE() << "saved";
    } catch (const kq::Exception& e) {
        return e.Message();
    }
    return std::string();
}

// The list shows what the file holds (names, the names it was loaded with)
// and no change is pending.
inline void ExpectNothingPending(kq::TAbArchive& archive, const std::vector<std::string>& names) {
    EXPECT_EQ(ListedNames(archive), names);
    EXPECT_FALSE(archive.Modified);
    for (int i = 0; i < archive.Count(); ++i)
        EXPECT_EQ(archive.ItemTable->ItemAt(i)->PendingAction, kq::iaNone) << archive.ItemTable->ItemAt(i)->StoredName();
}

}  // namespace replacetest
