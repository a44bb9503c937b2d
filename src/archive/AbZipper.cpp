/*
 * TAbCustomZipper keeps its own copies of the archive settings (auto save, DOS mode, store
 * options, method, deflation, blank-disk event). Each setter pushes its value to an archive that
 * is open, and ConfigureArchive applies them all again whenever an archive is opened. Setting a
 * file name first closes the current archive, then either opens and loads an existing file or
 * creates a new one. The path of a created file is remembered, so a file that is still empty once
 * its archive is closed is removed. Most operations end with DoChange.
 */
#include "archive/AbZipper.h"

#include "archive/AbExcept.h"
#include "archive/AbZipPrc.h"
#include "rtl/FileSys.h"

namespace kq {

TAbCustomZipper::~TAbCustomZipper() {
    // The archive is reset first because RemoveUnsavedFile does nothing while an archive is held.
    archive_.reset();
    RemoveUnsavedFile();
}

// Creating an archive makes its file at once, empty; a save that was refused
// or never made would leave that empty file where nothing was saved.  Only
// a closed archive's file can be removed (Windows deletes no open file), and
// only one still empty: every save writes at least an end record.
void TAbCustomZipper::RemoveUnsavedFile() {
    if (createdFile_.empty() || archive_) return;
    if (FileSizeOf(createdFile_) == 0) RemoveFile(createdFile_);
    // The path is cleared even when the file is not empty, so a file that was saved is never
    // removed later.
    createdFile_.clear();
}

void TAbCustomZipper::DeleteMarkedItems() {
    RequireArchive().DeleteMarkedItems();
    DoChange();
}

void TAbCustomZipper::MoveItem(TAbArchiveItem* item, const std::string& newStoredName) {
    RequireArchive().MoveItem(item, newStoredName);
    DoChange();
}

void TAbCustomZipper::Save() {
    // Without an archive, Save does nothing and DoChange is not called.
    if (!archive_) return;
    archive_->Save();
    DoChange();
}

void TAbCustomZipper::SetArchiveComment(const std::string& text) {
    RequireArchive();
    OpenZipArchive()->SetZipfileComment(text);
}

void TAbCustomZipper::SetAutoSave(bool on) {
    autoSave_ = on;
    if (archive_) archive_->AutoSave = on;
}

void TAbCustomZipper::SetDOSMode(bool on) {
    dosMode_ = on;
    if (archive_) archive_->DOSMode = on;
}

void TAbCustomZipper::SetStoreOptions(TAbStoreOptions options) {
    storeOptions_ = options;
    if (archive_) archive_->StoreOptions = options;
}

void TAbCustomZipper::SetCompressionMethodToUse(TAbZipSupportedMethod method) {
    compressionMethod_ = method;
    // Only a ZIP archive takes the method; the stored copy reaches archives opened later through
    // ConfigureArchive.
    if (TAbZipArchive* zip = OpenZipArchive()) zip->CompressionMethodToUse = method;
}

void TAbCustomZipper::SetDeflationOption(TAbZipDeflationOption option) {
    deflationOption_ = option;
    if (TAbZipArchive* zip = OpenZipArchive()) zip->DeflationOption = option;
}

void TAbCustomZipper::SetOnRequestBlankDisk(TAbRequestDiskEvent handler) {
    onRequestBlankDisk_ = std::move(handler);
    if (TAbZipArchive* zip = OpenZipArchive()) zip->OnRequestBlankDisk = onRequestBlankDisk_;
}

void TAbCustomZipper::SetArchiveSaveProgressMeter(TAbMeterLink* link) {
    saveMeter_ = link;
    // FreeNotification lets Notification clear saveMeter_ when that meter is removed, so no
    // dangling pointer is kept.
    if (link) FreeNotification(link);
}

void TAbCustomZipper::Notification(TAbBaseComponent* component, TAbOperation operation) {
    TAbCustomZipBrowser::Notification(component, operation);
    if (operation == opRemove && component == saveMeter_) saveMeter_ = nullptr;
}

void TAbCustomZipper::ResetProgressMeters() {
    TAbCustomZipBrowser::ResetProgressMeters();
    if (saveMeter_) saveMeter_->ResetMeter();
}

void TAbCustomZipper::DoConfirmSave(bool& confirm) {
    // The default is true, so without a handler every save goes ahead.
    confirm = true;
    if (OnConfirmSave) OnConfirmSave(this, confirm);
}

void TAbCustomZipper::DoSave() {
    if (OnSave) OnSave(this);
}

void TAbCustomZipper::DoArchiveSaveProgress(uint8_t progress, bool& abort) {
    // Abort is reset before the handler runs, so it stays false unless the handler sets it.
    abort = false;
    if (saveMeter_) saveMeter_->ShowProgress(progress);
    if (OnArchiveSaveProgress) OnArchiveSaveProgress(this, progress, abort);
}

void TAbCustomZipper::ConfigureArchive() {
    TAbCustomZipBrowser::ConfigureArchive();
    if (archive_) {
        archive_->OnArchiveSaveWaiting = [this](TAbArchive*, const std::string& status) {
            if (OnArchiveSaveWaiting) OnArchiveSaveWaiting(status);
        };
        // Every format's save reports its progress, and Stop ends it (also
        // while it waits for another program's save of the same file).
        archive_->OnArchiveSaveProgress = [this](TAbArchive*, uint8_t progress, bool& abort) {
            DoArchiveSaveProgress(progress, abort);
        };
    }
    // The settings from here on apply only to ZIP archives; other formats keep only the save
    // events above.
    auto* zip = dynamic_cast<TAbZipArchive*>(archive_.get());
    if (!zip) return;
    zip->AutoSave = autoSave_;
    zip->CompressionMethodToUse = compressionMethod_;
    zip->DeflationOption = deflationOption_;
    zip->DOSMode = dosMode_;
    zip->StoreOptions = storeOptions_;
    zip->OnConfirmSave = [this](TAbArchive*, bool& confirm) { DoConfirmSave(confirm); };
    zip->OnSave = [this](TAbArchive*) { DoSave(); };
    zip->OnRequestBlankDisk = onRequestBlankDisk_;
    // Without these hooks, inserting into the archive raises EAbZipNoInsertion.
    zip->InsertHook = ZipItemFromFile;
    zip->InsertFromStreamHook = ZipItemFromStream;
}

void TAbCustomZipper::SetFileNameImpl(const std::string& name) {
    fileName_ = name;
    // At design time only the name is kept; no file is touched.
    if (Designing()) return;
    SaveAndCloseArchive(false);
    RemoveUnsavedFile();
    if (!name.empty()) {
        const TAbArchiveKind kind = ProbeArchiveKind(name);
        if (FileExists(name)) {
            OpenArchiveOfKind(kind, name, fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone);
            archive_->Load();
        } else {
            // Only a plain ZIP, a tar or a gzip file can start out new.
            const bool creatable = kind == akZip || kind == akTar || kind == akGzip || kind == akGzippedTar;
            if (!creatable) throw EAbUnhandledType();
            // The full path is recorded before the open, so that the catch below can remove a file
            // the failed open left behind.
            createdFile_ = ExpandFileName(name);
            try {
                OpenArchiveOfKind(kind, name, fmCreate, fmCreate);
            } catch (...) {
                // The archive is dropped first, because RemoveUnsavedFile removes nothing while an
                // archive is held.
                archive_.reset();
                RemoveUnsavedFile();
                throw;
            }
        }
    }
    DoChange();
}

}  // namespace kq
