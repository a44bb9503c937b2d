// The main window's ZIP side: the two archive kits with their meters, the
// opening and closing of each ZIP page's archive, and the ZIP Compress and
// ZIP Expand jobs.
#include "main/Jrmf.h"

#include "archive/AbConst.h"
#include "archive/AbUtils.h"
#include "main/JRZCOF.h"
#include "main/OneSave.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

constexpr TAbStoreOptions kDefaultStoreOptions = soStripDrive | soRemoveDots | soRecurse | soReplace;

// The meters sit in the row of the page's Options and Start buttons.
constexpr int kMeterTop = 322;
constexpr int kMeterWidth = 200;
constexpr int kMeterHeight = 18;

// Files of every attribute but folders and volume labels.
constexpr uint32_t kAddAttributes = faReadOnly | faHidden | faSysFile | faArchive;

// A row of the ZIP Expand list stands for a folder when its data is 1.
bool IsFolderRow(const TListItem& row) { return row.Data == reinterpret_cast<void*>(1); }

// Runs `finish` after `steps`, also when they raise; an exception of
// `finish` after a failure gives way to the first one.
template <typename Steps, typename Finish>
void WithFinalPart(Steps steps, Finish finish) {
    try {
        steps();
    } catch (...) {
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
}

// Takes soRecurse out of the kit's store options while it lives.
class TWithoutRecursion {
public:
    explicit TWithoutRecursion(TAbZipKit& kit) : kit_(kit), options_(kit.StoreOptions()) {
        kit_.SetStoreOptions(static_cast<TAbStoreOptions>(options_ & ~soRecurse));
    }
    ~TWithoutRecursion() { kit_.SetStoreOptions(options_); }
    TWithoutRecursion(const TWithoutRecursion&) = delete;
    TWithoutRecursion& operator=(const TWithoutRecursion&) = delete;

private:
    TAbZipKit& kit_;
    TAbStoreOptions options_;
};

std::string FailureReason(TAbErrorClass errorClass, int32_t errorCode) {
    switch (errorClass) {
    case ecArchive: {
        // Codes without a text (a refused entry name has none) still say why.
        const std::string text = AbErrorMessage(errorCode);
        return text.empty() ? "it could not be processed" : text;
    }
    case ecInOutError: return SysErrorMessage(errorCode);
    case ecFileCreateError: return "the file cannot be created";
    case ecFileOpenError: return "the file cannot be opened";
    default: return "it could not be processed";
    }
}

}  // namespace

std::string ZipCompletionMessage(const std::string& done, const std::vector<std::string>& failures) {
    if (failures.empty()) return done;
    constexpr size_t kNamesShown = 5;
    std::string text = done + "\r\n\r\n" +
                       (failures.size() == 1 ? std::string("1 entry failed:")
                                             : IntToStr(static_cast<int>(failures.size())) + " entries failed:");
    for (size_t i = 0; i < failures.size() && i < kNamesShown; ++i) text += "\r\n" + failures[i];
    if (failures.size() > kNamesShown)
        text += "\r\n... and " + IntToStr(static_cast<int>(failures.size() - kNamesShown)) + " more.";
    return text;
}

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

    // A failing entry does not stop an operation: the job keeps its name
    // and tells the user at the end.
    auto recordFailure = [this](TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass errorClass,
                                int32_t errorCode) {
        const std::string name = item ? item->StoredName() : std::string("(archive)");
        ZipJobFailures.push_back(name + " (" + FailureReason(errorClass, errorCode) + ")");
    };
    ZCAbZipKit->OnProcessItemFailure = recordFailure;
    ZEAbZipKit->OnProcessItemFailure = recordFailure;
    ZCAbZipKit->OnConfirmProcessItem = [this](TAbBaseBrowser* sender, TAbArchiveItem* item, TAbProcessType type,
                                              bool& confirm) {
        ZCAbZipKitConfirmProcessItem(sender, item, type, confirm);
    };
    ZEAbZipKit->OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
        ZEAbZipKitConfirmOverwrite(name, confirm);
    };
    ZCOptButton->OnClick = Bind(this, &TForm1::ZCOptButtonClick);
    ZEAbZipKit->OnNeedPassword = [this](TAbBaseBrowser* sender, std::string& password) {
        ZEAbZipKitNeedPassword(sender, password);
    };

    // The engine works on this thread: its meters let the window's messages
    // run whenever the percentage shown changes, so the window repaints.
    SetAbMessagePump([] { App().ProcessMessages(); });
}

void TForm1::OpenZipCompressArchive() {
    // Called on the way out of jobs of every page.  A Where path whose
    // archive cannot be opened or made (its folder is missing, say) is no
    // failure of those jobs: the page is left without an archive and keeps
    // the path, and the ZIP Compress job says so when it is started.
    try {
        ZCAbZipKit->SetFileName(ZCWhereComboBox->Text());
    } catch (const std::exception&) {
        ZCWhereListView->ClearItems();
    }
}

void TForm1::CloseZipCompressArchive() {
    ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
    ZCAbZipKit->SetFileName("");
}

void TForm1::OpenZipExpandArchive() { ZEAbZipKit->SetFileName(ZEWhatComboBox->Text()); }

void TForm1::CloseZipExpandArchive() {
    ZEWhatComboBox->SetText(ZEAbZipKit->FileName());
    ZEAbZipKit->SetFileName("");
}

// ---------------------------------------------------------------- ZIP Compress

void TForm1::RunZipCompressJob() {
    if (!ZCAbZipKit->CurrentArchive()) {
        MessageDlg("No archive to compress to.\r\nChoose or name one with Where first.", TMsgDlgType::mtWarning,
                   mbOK);
        return;
    }
    {
        TZCOptForm options(nullptr);
        if (options.ShowModal() != mrOk) return;
    }
    CloseZipExpandArchive();
    ZipJobFailures.clear();
    EnableJobControls(pgZipCompress, false);
    ZCWhereListView->BeginUpdate();
    WithFinalPart(
        [this] {
            ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
            const std::string base = ZCWhatShellComboBox->Path();
            ZCAbZipKit->SetBaseDirectory(base);
            ZCAbZipKit->SetAutoSave(ZCAbZipKit->SpanningThreshold() == 0);
            TOneSave oneSave(*ZCAbZipKit);
            AddSelectedShellObjects(base);
            oneSave.Commit();
            if (ZCAbZipKit->SpanningThreshold() != 0) ZCAbZipKit->Save();
            if (CreateSfxArchive && ZCAbZipKit->ArchiveKind() != akSelfExtractingZip)
                MakeZipCompressArchiveSelfExtracting();
            ShowZipCompressFolder();
        },
        [this] {
            ZCWhereListView->EndUpdate();
            EnableJobControls(pgZipCompress, true);
            OpenZipExpandArchive();
        });
    AppendJobPathHistories(pgZipCompress);
    ShowZipCompletion("ZIP Compression complete.");
}

void TForm1::AddSelectedShellObjects(const std::string& base) {
    TAbArchive& archive = *ZCAbZipKit->CurrentArchive();
    // The base folder and one separator are cut from each path: a drive's
    // root already ends in its separator.
    const size_t cut = IncludeTrailingPathDelimiter(base).size();
    const std::string prefix = ZCWherePanel->Caption();
    for (int i = 0; i < ZCWhatShellListView->ItemCount(); ++i) {
        TListItem* row = ZCWhatShellListView->Item(i);
        if (!row->Selected()) continue;
        const TShellEntry entry = ZCWhatShellListView->Entry(row);
        const std::string relative = entry.PathName.size() > cut ? entry.PathName.substr(cut) : entry.PathName;
        if (entry.IsFolder) {
            archive.AddFilesMatching(relative + "\\*.*", "", prefix, kAddAttributes);
        } else {
            const TWithoutRecursion single(*ZCAbZipKit);
            archive.AddFilesMatching(relative, "", prefix, kAddAttributes);
        }
        ZCAbZipKit->SetBaseDirectory(base);
        row->SetSelected(false);
    }
}

void TForm1::MakeZipCompressArchiveSelfExtracting() {
    const std::string zipName = ExpandFileName(ZCAbZipKit->FileName());
    const std::string exeName = ChangeFileExt(zipName, ".exe");
    if (FileExists(exeName)) {
        const std::string question =
            SameText(exeName, zipName)
                ? "The archive " + zipName + " already has the name of its self-extracting form.\r\n"
                                             "Replace it with the self-extracting archive?"
                : "The file " + exeName + " already exists.\r\nReplace it with the self-extracting archive?";
        if (MessageDlg(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes) return;
    }
    ZCAbZipKit->SetFileName("");
    // The join goes to a file of its own first: the archive itself may be
    // the target, and a failed join leaves any earlier file in place.
    const std::string joined = exeName + ".part";
    try {
        {
            TFileStream stub(ProgramFolder() + "pindru.exe", fmOpenRead | fmShareDenyWrite);
            TFileStream zip(zipName, fmOpenRead | fmShareDenyWrite);
            TFileStream out(joined, fmCreate);
            JoinSelfExtractingStub(stub, zip, out);
        }
        if (!MoveFileOver(joined, exeName))
            throw EFCreateError("Cannot create file \"" + exeName + "\". " + SysErrorMessage(GetLastOSError()));
    } catch (...) {
        RemoveFile(joined);
        ZCAbZipKit->SetFileName(zipName);  // the page keeps its archive
        throw;
    }
    ZCAbZipKit->SetFileName(exeName);
    ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
}

// ---------------------------------------------------------------- ZIP Expand

void TForm1::RunZipExpandJob() {
    if (ZEWhatListView->SelCount() > 0 && !ZEAbZipKit->CurrentArchive()) {
        MessageDlg("No archive to expand.\r\nChoose one with What first.", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    CloseZipCompressArchive();
    ZipJobFailures.clear();
    bool anySelected = false;
    EnableJobControls(pgZipExpand, false);
    ZEWhatListView->BeginUpdate();
    WithFinalPart(
        [this, &anySelected] {
            ZEWhatComboBox->SetText(ZEAbZipKit->FileName());
            ZEAbZipKit->SetBaseDirectory(ZEWhereShellComboBox->Path());
            if (ZEWhatListView->SelCount() == 0) return;
            anySelected = true;
            ExtractSelectedRows();
            ZEWhereShellListView->Refresh();
            ZCWhatShellListView->Refresh();
        },
        [this] {
            ZEWhatListView->EndUpdate();
            EnableJobControls(pgZipExpand, true);
            OpenZipCompressArchive();
        });
    if (!anySelected) return;
    AppendJobPathHistories(pgZipExpand);
    ShowZipCompletion("ZIP Expansion complete.");
}

void TForm1::ExtractSelectedRows() {
    TAbArchive& archive = *ZEAbZipKit->CurrentArchive();
    const std::string folder = ZEWhatPanel->Caption();
    for (int i = 0; i < ZEWhatListView->ItemCount(); ++i) {
        TListItem* row = ZEWhatListView->Item(i);
        if (!row->Selected()) continue;
        const std::string full = folder + row->Caption();
        if (IsFolderRow(*row)) {
            // Every entry below the folder, also those without a row of their
            // own, keeps its path below the folder the list shows.
            const std::string below = full + "/";
            for (int e = 0; e < archive.Count(); ++e) {
                const std::string name = archive.ItemTable->ItemAt(e)->StoredName();
                if (StartsText(below, name)) ExtractZipExpandEntry(e, name.substr(folder.size()));
            }
        } else {
            for (int e = 0; e < archive.Count(); ++e)
                if (SameText(archive.ItemTable->ItemAt(e)->StoredName(), full)) {
                    ExtractZipExpandEntry(e, row->Caption());
                    break;
                }
        }
        row->SetSelected(false);
    }
}

void TForm1::ExtractZipExpandEntry(int index, const std::string& newName) {
    // A folder entry ("docs/", as Info-ZIP and 7-Zip write them) holds no
    // data: it becomes its folder, so that empty folders come out too.
    if (newName.empty() || newName.back() != '/') {
        ZEAbZipKit->ExtractByIndex(index, newName);
        return;
    }
    std::string folder = newName;
    SlashesToBackslashes(folder);
    if (!IsSafeRelativePath(folder)) {
        ZipJobFailures.push_back(ZEAbZipKit->ItemByIndex(index)->StoredName() + " (the name leaves the target folder)");
        return;
    }
    try {
        ForceDirectoryPath(IncludeTrailingPathDelimiter(ZEAbZipKit->BaseDirectory()) + folder);
    } catch (const std::exception& e) {
        ZipJobFailures.push_back(ZEAbZipKit->ItemByIndex(index)->StoredName() + " (" + e.what() + ")");
    }
}

// ---------------------------------------------------------------- both jobs

void TForm1::ShowZipCompressFolder() {
    // The list shows the panel's folder of the archive again, new entries
    // included.
    if (OnShowZipCompressFolder) OnShowZipCompressFolder();
}

void TForm1::ShowZipCompletion(const std::string& done) {
    const bool failed = !ZipJobFailures.empty();
    MessageDlg(ZipCompletionMessage(done, ZipJobFailures),
               failed ? TMsgDlgType::mtWarning : TMsgDlgType::mtInformation, mbOK);
    ZipJobFailures.clear();
}

}  // namespace kq
