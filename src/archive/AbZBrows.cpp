#include "archive/AbZBrows.h"

#include "archive/AbExcept.h"
#include "rtl/FileSys.h"

namespace kq {

TAbArchiveItem* TAbCustomZipBrowser::ItemByIndex(int index) const {
    return RequireArchive().ItemTable->ItemAt(index);
}

void TAbCustomZipBrowser::SetArchiveComment(const std::string&) {}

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

// The gzip container is not part of this build yet, so no gzip archive is
// ever open: the setting is only kept for the next one.
bool TAbCustomZipBrowser::TarAutoHandle() const { return false; }

void TAbCustomZipBrowser::SetTarAutoHandle(bool on) { tarAutoHandle_ = on; }

void TAbCustomZipBrowser::ConfigureArchive() {
    TAbBaseBrowser::ConfigureArchive();
    auto* zip = dynamic_cast<TAbZipArchive*>(archive_.get());
    if (!zip) return;
    zip->Password = password_;
    zip->OnRequestLastDisk = onRequestLastDisk_;
    zip->OnRequestNthDisk = onRequestNthDisk_;
}

void TAbCustomZipBrowser::OpenArchiveOfKind(TAbArchiveKind kind, const std::string& fileName, uint16_t zipMode,
                                            uint16_t otherMode) {
    const std::string path = ExpandFileName(fileName);
    switch (kind) {
        case akZip:
        case akSpannedZip:
        case akSelfExtractingZip:
            archive_ = std::make_unique<TAbZipArchive>(path, zipMode);
            break;
        // Tar (akTar) and gzip (akGzip, akGzippedTar, with tarAutoHandle_ and
        // the gzipped-tar flag) open here once their archive classes exist;
        // until then they are refused like any unhandled kind.
        default:
            (void)otherMode;
            throw EAbUnhandledType();
    }
    archiveKind_ = kind;
    ConfigureArchive();
}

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
