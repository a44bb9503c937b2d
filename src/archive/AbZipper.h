// The zipper: a browser that also creates archives, saves them and holds the
// compression settings, and that points every ZIP archive it opens at the
// compression procedures.
#pragma once

#include <string>

#include "archive/AbZBrows.h"

namespace kq {

class TAbCustomZipper : public TAbCustomZipBrowser {
public:
    // Closes the open archive without saving it; a file that it created and
    // that no save filled is removed.
    ~TAbCustomZipper() override;

    // EAbNoArchive without an open archive; then OnChange.
    void DeleteMarkedItems();
    void MoveItem(TAbArchiveItem* item, const std::string& newStoredName);
    // Saves the open archive and fires OnChange; without one does nothing.
    void Save();
    // The open ZIP archive's comment (EAbNoArchive without an archive,
    // EInvalidCast for another kind).
    void SetArchiveComment(const std::string& text) override;

    // These reach an open archive of any kind.
    bool AutoSave() const { return autoSave_; }
    void SetAutoSave(bool on);
    bool DOSMode() const { return dosMode_; }
    void SetDOSMode(bool on);
    TAbStoreOptions StoreOptions() const { return storeOptions_; }
    void SetStoreOptions(TAbStoreOptions options);
    // These only a ZIP archive (EInvalidCast for another open kind, after the
    // component's value has been set).
    TAbZipSupportedMethod CompressionMethodToUse() const { return compressionMethod_; }
    void SetCompressionMethodToUse(TAbZipSupportedMethod method);
    TAbZipDeflationOption DeflationOption() const { return deflationOption_; }
    void SetDeflationOption(TAbZipDeflationOption option);
    const TAbRequestDiskEvent& OnRequestBlankDisk() const { return onRequestBlankDisk_; }
    void SetOnRequestBlankDisk(TAbRequestDiskEvent handler);

    TAbMeterLink* ArchiveSaveProgressMeter() const { return saveMeter_; }
    void SetArchiveSaveProgressMeter(TAbMeterLink* link);

    TAbBrowserConfirmEvent OnConfirmSave;
    TAbBrowserEvent OnSave;
    TAbBrowserProgressEvent OnArchiveSaveProgress;
    // The text to show while a save waits for another program's save of
    // the archive file (empty once it is over).
    std::function<void(const std::string& status)> OnArchiveSaveWaiting;

protected:
    void ResetProgressMeters() override;
    void ConfigureArchive() override;
    // Saves the open archive (a failure propagates and leaves it open, with
    // the new name already kept), then opens the file, or creates it when it
    // is missing and its extension names a kind that can be created.  A file
    // created so and still empty when its archive is closed is removed.
    void SetFileNameImpl(const std::string& name) override;
    void Notification(TAbBaseComponent* component, TAbOperation operation) override;
    virtual void DoConfirmSave(bool& confirm);
    virtual void DoSave();
    void DoArchiveSaveProgress(uint8_t progress, bool& abort);

private:
    bool autoSave_ = false;
    bool dosMode_ = false;
    TAbStoreOptions storeOptions_ = soStripDrive | soRemoveDots;
    TAbZipSupportedMethod compressionMethod_ = smBestMethod;
    TAbZipDeflationOption deflationOption_ = doNormal;
    TAbRequestDiskEvent onRequestBlankDisk_;
    TAbMeterLink* saveMeter_ = nullptr;
    // The file created for the open archive, until the archive is closed.
    std::string createdFile_;

    void RemoveUnsavedFile();
};

}  // namespace kq
