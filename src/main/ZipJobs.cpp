// The main window's ZIP side: the two archive kits with their meters, the
// opening and closing of each ZIP page's archive, and the ZIP Compress and
// ZIP Expand jobs.
#include "main/Jrmf.h"

namespace kq {

namespace {

constexpr TAbStoreOptions kDefaultStoreOptions = soStripDrive | soRemoveDots | soRecurse | soReplace;

// The meters sit in the row of the page's Options and Start buttons.
constexpr int kMeterTop = 322;
constexpr int kMeterWidth = 200;
constexpr int kMeterHeight = 18;

}  // namespace

void TForm1::CreateZipKits() {
    ZCItemAbMeter = Make<TAbMeter>(ZCTabSheet, 8, kMeterTop, kMeterWidth, kMeterHeight);
    ZCArchiveAbMeter = Make<TAbMeter>(ZCTabSheet, 16 + kMeterWidth, kMeterTop, kMeterWidth, kMeterHeight);
    ZEItemAbMeter = Make<TAbMeter>(ZETabSheet, 8, kMeterTop, kMeterWidth, kMeterHeight);
    ZEArchiveAbMeter = Make<TAbMeter>(ZETabSheet, 16 + kMeterWidth, kMeterTop, kMeterWidth, kMeterHeight);
    zcItemLink_ = std::make_unique<TAbVCLMeterLink>(ZCItemAbMeter);
    zcArchiveLink_ = std::make_unique<TAbVCLMeterLink>(ZCArchiveAbMeter);
    zeItemLink_ = std::make_unique<TAbVCLMeterLink>(ZEItemAbMeter);
    zeArchiveLink_ = std::make_unique<TAbVCLMeterLink>(ZEArchiveAbMeter);

    zcKit_ = std::make_unique<TAbZipKit>();
    ZCAbZipKit = zcKit_.get();
    ZCAbZipKit->SetAutoSave(true);
    ZCAbZipKit->SetDOSMode(false);
    ZCAbZipKit->SetStoreOptions(kDefaultStoreOptions);
    ZCAbZipKit->SetExtractOptions(0);
    ZCAbZipKit->SetItemProgressMeter(zcItemLink_.get());
    ZCAbZipKit->SetArchiveProgressMeter(zcArchiveLink_.get());
    ZCAbZipKit->SetArchiveSaveProgressMeter(zcArchiveLink_.get());

    zeKit_ = std::make_unique<TAbZipKit>();
    ZEAbZipKit = zeKit_.get();
    ZEAbZipKit->SetAutoSave(true);
    ZEAbZipKit->SetDOSMode(false);
    ZEAbZipKit->SetStoreOptions(kDefaultStoreOptions);
    ZEAbZipKit->SetExtractOptions(eoCreateDirs | eoRestorePath);
    ZEAbZipKit->SetItemProgressMeter(zeItemLink_.get());
    ZEAbZipKit->SetArchiveProgressMeter(zeArchiveLink_.get());

    // The engine works on this thread: its meters let the window's messages
    // run whenever the percentage shown changes, so the window repaints.
    SetAbMessagePump([] { App().ProcessMessages(); });
}

void TForm1::OpenZipCompressArchive() { ZCAbZipKit->SetFileName(ZCWhereComboBox->Text()); }

void TForm1::CloseZipCompressArchive() {
    ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
    ZCAbZipKit->SetFileName("");
}

void TForm1::OpenZipExpandArchive() { ZEAbZipKit->SetFileName(ZEWhatComboBox->Text()); }

void TForm1::CloseZipExpandArchive() {
    ZEWhatComboBox->SetText(ZEAbZipKit->FileName());
    ZEAbZipKit->SetFileName("");
}

}  // namespace kq
