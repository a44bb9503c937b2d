/*
 * Lets a browser hold one archive of a probed kind, ZIP, tar or gzip, behind one pointer. The
 * password, the disk-request handlers and the tar handling live in the browser's own fields and
 * are copied into each new archive by ConfigureArchive, so they outlive a change of archive; the
 * setters also pass them to the open archive at once. Setting a file name saves and closes the
 * current archive and opens the new one for reading, sharing denied to none.
 */
#include "archive/AbZBrows.h"

#include "archive/AbExcept.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "rtl/FileSys.h"

namespace kq {

TAbArchiveItem* TAbCustomZipBrowser::ItemByIndex(int index) const {
    return RequireArchive().ItemTable->ItemAt(index);
}

void TAbCustomZipBrowser::SetArchiveComment(const std::string&) {}

// Null with no archive, so setters only store their value; an open archive of another kind throws
// EInvalidCast after the setter has stored it.
TAbZipArchive* TAbCustomZipBrowser::OpenZipArchive() const {
    if (!archive_) return nullptr;
    auto* zip = dynamic_cast<TAbZipArchive*>(archive_.get());
    if (!zip) throw EInvalidCast();
    return zip;
}

void TAbCustomZipBrowser::SetPassword(const std::string& password) {
    password_ = password;
    if (TAbZipArchive* zip = OpenZipArchive()) zip->Password = password;
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(TAbRequestDiskEvent handler) {
    onRequestLastDisk_ = std::move(handler);
    if (TAbZipArchive* zip = OpenZipArchive()) zip->OnRequestLastDisk = onRequestLastDisk_;
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(TAbRequestNthDiskEvent handler) {
    onRequestNthDisk_ = std::move(handler);
    if (TAbZipArchive* zip = OpenZipArchive()) zip->OnRequestNthDisk = onRequestNthDisk_;
}

// Answers from the open gzip archive, not from tarAutoHandle_: false with none or another kind.
bool TAbCustomZipBrowser::TarAutoHandle() const {
    const auto* gzip = dynamic_cast<const TAbGzipArchive*>(archive_.get());
    return gzip && gzip->TarAutoHandle();
}

// The value is kept for later gzip archives; an open one that changes is reconfigured, loaded
// again and reported through DoChange.
void TAbCustomZipBrowser::SetTarAutoHandle(bool on) {
    tarAutoHandle_ = on;
    auto* gzip = dynamic_cast<TAbGzipArchive*>(archive_.get());
    if (!gzip || gzip->TarAutoHandle() == on) return;
    gzip->SetTarAutoHandle(on);
    ConfigureArchive();
    gzip->Load();
    DoChange();
}

// Base settings first, then the ZIP-only ones, which tar and gzip archives never get.
void TAbCustomZipBrowser::ConfigureArchive() {
    TAbBaseBrowser::ConfigureArchive();
    auto* zip = dynamic_cast<TAbZipArchive*>(archive_.get());
    if (!zip) return;
    zip->Password = password_;
    zip->OnRequestLastDisk = onRequestLastDisk_;
    zip->OnRequestNthDisk = onRequestNthDisk_;
}

// zipMode opens the ZIP kinds, otherMode tar and gzip; a gzip learns whether it holds a tar. Other
// kinds go to RaiseUnopenableKind.
void TAbCustomZipBrowser::OpenArchiveOfKind(TAbArchiveKind kind, const std::string& fileName, uint16_t zipMode,
                                            uint16_t otherMode) {
    const std::string path = ExpandFileName(fileName);
    switch (kind) {
        case akZip:
        case akSpannedZip:
        case akSelfExtractingZip:
            archive_ = std::make_unique<TAbZipArchive>(path, zipMode);
            break;
        case akTar:
            archive_ = std::make_unique<TAbTarArchive>(path, otherMode);
            break;
        case akGzip:
        case akGzippedTar: {
            auto gzip = std::make_unique<TAbGzipArchive>(path, otherMode);
            gzip->IsGzippedTar = kind == akGzippedTar;
            gzip->SetTarAutoHandle(tarAutoHandle_);
            archive_ = std::move(gzip);
            break;
        }
        default:
            RaiseUnopenableKind(path);
    }
    archiveKind_ = kind;
    ConfigureArchive();
}

// At design time only the name is kept. Otherwise an archive opens only for an existing file, and
// DoChange runs either way.
void TAbCustomZipBrowser::SetFileNameImpl(const std::string& name) {
    fileName_ = name;
    if (Designing()) return;
    SaveAndCloseArchive(true);
    if (!name.empty() && FileExists(name)) {
        const uint16_t shared = fmOpenRead | fmShareDenyNone;
        OpenArchiveOfKind(ProbeArchiveKind(name), name, shared, shared);
        archive_->Load();
    }
    DoChange();
}

}  // namespace kq
