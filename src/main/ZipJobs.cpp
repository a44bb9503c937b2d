// The main window's ZIP side: the two archive kits with their meters, the
// opening and closing of each ZIP page's archive, and the ZIP Compress and
// ZIP Expand jobs.
#include "main/Jrmf.h"

#include <algorithm>

#include "archive/AbConst.h"
#include "archive/AbExtPath.h"
#include "archive/AbExtTgt.h"
#include "archive/AbNameKinds.h"
#include "archive/AbTarTyp.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "main/JRZCOF.h"
#include "main/OneSave.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

// Opening an archive again is no part of the work that Stop ends: its load
// is not aborted, and the stop still counts afterwards.
class TStopSetAside {
public:
    explicit TStopSetAside(bool& stopRequested) : flag_(stopRequested), saved_(stopRequested) { flag_ = false; }
    ~TStopSetAside() { flag_ = flag_ || saved_; }
    TStopSetAside(const TStopSetAside&) = delete;
    TStopSetAside& operator=(const TStopSetAside&) = delete;

private:
    bool& flag_;
    bool saved_;
};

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
        // Codes without a text (a literal message's 0) still say something.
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

std::string ZipTestMessage(int tested, const std::vector<std::string>& failures, bool stopped) {
    if (stopped) return ZipCompletionMessage("Test stopped before every entry was tested.", failures);
    if (failures.empty())
        return tested == 1 ? std::string("Test complete: the entry tested is sound.")
                           : "Test complete: the " + IntToStr(tested) + " entries tested are sound.";
    const int sound = std::max(0, tested - static_cast<int>(failures.size()));
    return ZipCompletionMessage(
        "Test complete: " + IntToStr(sound) + " of " + IntToStr(tested) + " entries tested are sound.", failures);
}

std::string CutShortParagraph(TAbZipKit* kit) {
    const auto* tar = kit ? dynamic_cast<const TAbTarArchive*>(kit->CurrentArchive()) : nullptr;
    const std::string text = tar ? tar->CutShortText() : std::string();
    return text.empty() ? text : "\r\n\r\n" + text;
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
    auto recordFailure = [this](TAbBaseBrowser* browser, TAbArchiveItem* item, TAbProcessType type,
                                TAbErrorClass errorClass, int32_t errorCode) {
        const std::string name = item ? item->StoredName() : std::string("(archive)");
        std::string reason = FailureReasonFor(errorClass, errorCode);
        // The event carries a class and a code only: a file that could not
        // be made or written left its words with the extraction target (the
        // file and the system's reason: a full disk, a folder in its place,
        // a read-only file).
        if (type == ptExtract && errorClass != ecArchive && !zipStopRequested_ && !LastExtractTargetFailure().empty())
            reason = LastExtractTargetFailure();
        ClearExtractTargetFailure();
        // What is wrong with a damaged entry, when the engine said more than
        // the code's text (a cut entry, a sparse map, a size it cannot hold).
        const TAbArchive* archive = browser ? browser->CurrentArchive() : nullptr;
        if (errorClass == ecArchive && errorCode != AbCode::InvalidPassword && !zipStopRequested_ &&
            !passwordRefused_ && archive && !archive->LastFailureWords.empty())
            reason = archive->LastFailureWords;
        ZipJobFailures.push_back(name + " (" + reason + ")");
    };
    ZCAbZipKit->OnProcessItemFailure = recordFailure;
    ZEAbZipKit->OnProcessItemFailure = recordFailure;
    // Stop ends the engine's work the engine's own way: the next progress
    // report of the entry, of the archive or of a save is answered with an
    // abort.
    auto answerStop = [this](TAbBaseBrowser*, uint8_t, bool& abort) { abort = abort || zipStopRequested_; };
    for (TAbZipKit* kit : {ZCAbZipKit, ZEAbZipKit}) {
        kit->OnArchiveProgress = answerStop;
        kit->OnArchiveSaveProgress = answerStop;
        // A save that waits for another program's save says so where the
        // window tells what it does, and gives the line back afterwards.
        kit->OnArchiveSaveWaiting = [this](const std::string& status) {
            if (!status.empty() && savedStatusText_.empty()) savedStatusText_ = StatusBar1->SimpleText();
            StatusBar1->SetSimpleText(status.empty() ? savedStatusText_ : status);
            if (status.empty()) savedStatusText_.clear();
        };
        kit->OnArchiveItemProgress = [this](TAbBaseBrowser*, TAbArchiveItem*, uint8_t, bool& abort) {
            abort = abort || zipStopRequested_;
        };
    }
    ZEAbZipKit->OnConfirmProcessItem = [this](TAbBaseBrowser*, TAbArchiveItem*, TAbProcessType, bool&) {
        // Each entry's password questions are its own.
        passwordQuestions_ = 0;
        passwordRefused_ = false;
    };
    ZCAbZipKit->OnConfirmProcessItem = [this](TAbBaseBrowser* sender, TAbArchiveItem* item, TAbProcessType type,
                                              bool& confirm) {
        passwordQuestions_ = 0;
        passwordRefused_ = false;
        ZCAbZipKitConfirmProcessItem(sender, item, type, confirm);
        if (confirm && type == ptAdd && item) RefuseAddedNameOfTheOtherKind(*item, confirm);
    };
    ZEAbZipKit->OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
        ZEAbZipKitConfirmOverwrite(name, confirm);
    };
    ZCOptButton->OnClick = Bind(this, &TForm1::ZCOptButtonClick);
    // Both pages read encrypted entries (ZIP Compress to test and open
    // them): both ask for the password the same way.
    for (TAbZipKit* kit : {ZCAbZipKit, ZEAbZipKit})
        kit->OnNeedPassword = [this](TAbBaseBrowser* sender, std::string& password) {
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
    const TStopSetAside opening(zipStopRequested_);
    const std::string name = zcClosed_ ? zcClosedName_ : ZCWhereComboBox->Text();
    zcClosed_ = false;
    try {
        ZCAbZipKit->SetFileName(name);
    } catch (const std::exception&) {
        ZCWhereListView->ClearItems();
    }
}

// A job of the other page closes this page's archive while it runs and
// opens the same file again after it: the path box keeps what the user
// typed there meanwhile, which Start on this page will open.
void TForm1::CloseZipCompressArchive() {
    if (!zcClosed_) zcClosedName_ = ZCAbZipKit->FileName();
    zcClosed_ = true;
    ZCAbZipKit->SetFileName("");
}

void TForm1::OpenZipExpandArchive() {
    const TStopSetAside opening(zipStopRequested_);
    const std::string name = zeClosed_ ? zeClosedName_ : ZEWhatComboBox->Text();
    zeClosed_ = false;
    ZEAbZipKit->SetFileName(name);
}

void TForm1::DropPendingChanges(TAbZipKit* kit) {
    TAbArchive* archive = kit->CurrentArchive();
    if (archive && archive->Modified) archive->State = stUnusable;
}

void TForm1::ReopenIfUnusable(TAbZipKit* kit) {
    const TAbArchive* archive = kit->CurrentArchive();
    if (!archive || archive->State != stUnusable) return;
    const TStopSetAside opening(zipStopRequested_);
    const std::string name = kit->FileName();
    kit->SetFileName("");  // an unusable archive is not saved
    kit->SetFileName(name);
}

bool TForm1::ReopenIfChangedMeanwhile(TAbZipKit* kit) {
    TAbArchive* archive = kit->CurrentArchive();
    if (!archive || archive->FileUnchangedSinceOpened()) return false;
    // The rows stand for entries of the file as it was: read now, their
    // places would give another entry's bytes under a row's name.
    const bool zipCompress = kit == ZCAbZipKit;
    TListView* view = zipCompress ? ZCWhereListView : ZEWhatListView;
    TPanel* panel = zipCompress ? ZCWherePanel : ZEWhatPanel;
    const std::string name = kit->FileName();
    const std::string base = kit->BaseDirectory();
    std::string outcome;
    {
        const TStopSetAside opening(zipStopRequested_);
        try {
            // Changes still pending cannot be written over the other
            // program's file: they are dropped, or closing would try.
            DropPendingChanges(kit);
            kit->SetFileName("");
            kit->SetFileName(name);
            kit->SetBaseDirectory(base);
            RefillArchiveList(view, kit, panel->Caption());
            outcome = "It was opened again: the list shows what it holds now.";
        } catch (const std::exception& e) {
            view->ClearItems();
            try {
                kit->SetFileName("");
            } catch (...) {
            }
            outcome = std::string("It could not be opened again: ") + e.what();
        }
    }
    MessageDlg(name + " was changed by another program after it was opened here.\r\n" + outcome +
                   "\r\n\r\nNothing was done: choose the entries again and start once more.",
               TMsgDlgType::mtWarning, mbOK);
    return true;
}

bool TForm1::ReopenIfReplacedDuringTheSave() {
    TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    if (!archive || ZipStopRequested() || archive->FileUnchangedSinceOpened()) return false;
    return ReopenIfChangedMeanwhile(ZCAbZipKit);
}

// ---------------------------------------------------------------- Stop

TForm1::TStoppableZipWork::TStoppableZipWork(TForm1& form) : form_(form) {
    if (form_.zipWork_++ == 0) {
        form_.zipStopRequested_ = false;
        form_.passwordRefused_ = false;
    }
    form_.SSpeedButton->SetEnabled(!form_.zipStopRequested_);
}

TForm1::TStoppableZipWork::~TStoppableZipWork() {
    if (--form_.zipWork_ > 0) return;
    if (form_.zipStopRequested_) {
        // What a stopped save left pending must not be written when the
        // archive is closed or opened again.
        form_.DropPendingChanges(form_.ZCAbZipKit);
        form_.DropPendingChanges(form_.ZEAbZipKit);
        // Both pages then show their archives as the files hold them.
        PostMessageA(form_.Handle(), WM_REOPEN_ARCHIVE, 0, 0);
    }
    form_.zipStopRequested_ = false;
    // A job's lock keeps Stop enabled until the job's final block.
    if (!form_.JobRunning()) form_.SSpeedButton->SetEnabled(false);
}

std::string TForm1::FailureReasonFor(TAbErrorClass errorClass, int32_t errorCode) const {
    if (zipStopRequested_) return "cut short by Stop";
    if (passwordRefused_) return PasswordRefusalReason();
    if (errorClass == ecArchive && errorCode == AbCode::InvalidPassword)
        return "wrong password: " + AbErrorMessage(errorCode);
    return FailureReason(errorClass, errorCode);
}

std::string TForm1::PasswordRefusalReason() const {
    return passwordQuestions_ > 1 ? "wrong password; no other password was given" : "no password given";
}

void TForm1::CloseZipExpandArchive() {
    if (!zeClosed_) zeClosedName_ = ZEAbZipKit->FileName();
    zeClosed_ = true;
    ZEAbZipKit->SetFileName("");
}

// ---------------------------------------------------------------- ZIP Compress

void TForm1::RunZipCompressJob() {
    if (!OpenArchiveThePathBoxNames(true)) return;
    if (ReopenIfChangedMeanwhile(ZCAbZipKit)) return;
    if (!ZCAbZipKit->CurrentArchive()) {
        MessageDlg("No archive to compress to.\r\nChoose or name one with Where first.", TMsgDlgType::mtWarning,
                   mbOK);
        return;
    }
    std::string unsafe = UnsafeEntryFolderText(ZCWherePanel->Caption());
    if (unsafe.empty()) unsafe = AddedNamesClashText(SelectedShellNames());
    if (!unsafe.empty()) {
        MessageDlg(unsafe, TMsgDlgType::mtWarning, mbOK);
        return;
    }
    {
        TZCOptForm options(nullptr);
        if (options.ShowModal() != mrOk) return;
    }
    // With nothing to add the job has nothing to report as done, unless it
    // is to turn the archive into a self-extracting one.
    const bool makesSfx = CreateSfxArchive && ZCAbZipKit->ArchiveKind() != akSelfExtractingZip;
    if (ZCWhatShellListView->SelCount() == 0 && !makesSfx) {
        MessageDlg("No files are selected to compress.", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    CloseZipExpandArchive();
    ZipJobFailures.clear();
    TStoppableZipWork stoppable(*this);
    EnableJobControls(pgZipCompress, false);
    ZCWhereListView->BeginUpdate();
    try {
        WithFinalPart(
            [this] {
                ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
                const std::string base = ZCWhatShellComboBox->Path();
                ZCAbZipKit->SetBaseDirectory(base);
                ZCAbZipKit->SetAutoSave(ZCAbZipKit->SpanningThreshold() == 0);
                TOneSave oneSave(*ZCAbZipKit);
                const TAddedNamesChecked checked(*this);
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
    } catch (...) {
        // Whatever the stopped save raised (its abort, or the error a write
        // step made of it) is the stop itself.
        if (!ZipStopRequested()) throw;
        DropPendingChanges(ZCAbZipKit);
        ReopenIfUnusable(ZCAbZipKit);
        ShowZipCompressFolder();
        ShowZipCompletion("ZIP Compression stopped.\r\nThe save that was under way was not written: the archive "
                          "file holds what it held before it.");
        return;
    }
    AppendJobPathHistories(pgZipCompress);
    ShowZipCompletion("ZIP Compression complete.");
}

std::vector<std::string> TForm1::SelectedShellNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < ZCWhatShellListView->ItemCount(); ++i) {
        TListItem* row = ZCWhatShellListView->Item(i);
        if (!row->Selected()) continue;
        const TShellEntry entry = ZCWhatShellListView->Entry(row);
        names.push_back(ExtractFileName(ExcludeTrailingPathDelimiter(entry.PathName)) + (entry.IsFolder ? "/" : ""));
    }
    return names;
}

void TForm1::AddSelectedShellObjects(const std::string& base) {
    TAbArchive& archive = *ZCAbZipKit->CurrentArchive();
    // The base folder and one separator are cut from each path: a drive's
    // root already ends in its separator.
    const size_t cut = IncludeTrailingPathDelimiter(base).size();
    const std::string prefix = ZCWherePanel->Caption();
    const std::string unsafe = UnsafeEntryFolderText(prefix);
    if (!unsafe.empty()) throw Exception(unsafe);
    for (int i = 0; i < ZCWhatShellListView->ItemCount(); ++i) {
        TListItem* row = ZCWhatShellListView->Item(i);
        if (!row->Selected()) continue;
        const TShellEntry entry = ZCWhatShellListView->Entry(row);
        const std::string relative = entry.PathName.size() > cut ? entry.PathName.substr(cut) : entry.PathName;
        if (ZipStopRequested()) throw EAbUserAbort();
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

std::string TForm1::UnsafeEntryFolderText(const std::string& folder) const {
    // The folder the list shows becomes the head of every new entry's name:
    // one that climbs out of the archive's root ("../", as a hostile archive
    // can show) or begins at a drive or a root would make every entry unsafe
    // for whoever extracts it.
    // A part Windows cannot hold (one ending in a dot, say) would make
    // entries that no extraction on Windows can write back.
    if (folder.empty()) return std::string();
    const std::string problem = EntryNameProblem(folder);
    if (problem.empty()) return std::string();
    return "No files are added to the folder '" + folder + "' of the archive list: entries stored there would "
           "have unsafe names (" + problem + ")\r\nGo Up One Level to a folder of a safe name first.";
}

TForm1::TAddedNamesChecked::TAddedNamesChecked(TForm1& form) : form_(form) { form_.addedNamesChecked_ = true; }

TForm1::TAddedNamesChecked::~TAddedNamesChecked() {
    form_.addedNamesChecked_ = false;
    form_.addedNames_.reset();
    form_.addedNamesArchive_ = nullptr;
}

void TForm1::RefuseAddedNameOfTheOtherKind(const TAbArchiveItem& item, bool& confirm) {
    const TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    if (!addedNamesChecked_ || !archive || !archive->ItemTable) return;
    // A drop may open another archive on the way: its names are read anew.
    if (!addedNames_ || addedNamesArchive_ != archive) {
        addedNames_ = std::make_unique<TAbNameKinds>(*archive->ItemTable);
        addedNamesArchive_ = archive;
    }
    const std::string name = item.StoredName();
    const std::string clash = addedNames_->ClashOf(name);
    if (clash.empty()) {
        addedNames_->Add(name);
        return;
    }
    confirm = false;
    ZipJobFailures.push_back(name + " (" + clash + ")");
}

std::string TForm1::AddedNamesClashText(const std::vector<std::string>& names) const {
    const TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    if (!archive || !archive->ItemTable) return std::string();
    const std::string folder = ZCWherePanel->Caption();
    TAbNameKinds kinds(*archive->ItemTable);
    std::string clash = folder.empty() ? std::string() : kinds.ClashOf(folder);
    if (!clash.empty()) return "No files are added to the folder '" + folder + "' of the archive list: " + clash;
    for (const std::string& name : names) {
        clash = kinds.ClashOf(folder + name);
        if (!clash.empty())
            return "'" + folder + name + "' cannot be added to the archive: " + clash + "\r\nNothing was added.";
        kinds.Add(folder + name);
    }
    return std::string();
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
    // The archive itself may be the target: the join takes the name only
    // once complete, and a failed join leaves any earlier file in place.
    try {
        JoinSelfExtractingFile(ProgramFolder() + "pindru.exe", zipName, exeName);
    } catch (...) {
        ZCAbZipKit->SetFileName(zipName);  // the page keeps its archive
        throw;
    }
    ZCAbZipKit->SetFileName(exeName);
    ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
}

// ---------------------------------------------------------------- ZIP Expand

void TForm1::RunZipExpandJob() {
    if (!OpenArchiveThePathBoxNames(false)) return;
    if (ReopenIfChangedMeanwhile(ZEAbZipKit)) return;
    const std::string what = ZEWhatComboBox->Text();
    if (!ZEAbZipKit->CurrentArchive() && !what.empty() && DirectoryExists(ExpandFileName(what))) {
        MessageDlg("The What box names the folder " + ExpandFileName(what) +
                       ", not an archive.\r\nChoose an archive in it with What first.\r\n\r\nNothing was done.",
                   TMsgDlgType::mtWarning, mbOK);
        return;
    }
    if (ZEWhatListView->SelCount() > 0 && !ZEAbZipKit->CurrentArchive()) {
        MessageDlg("No archive to expand.\r\nChoose one with What first.", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    CloseZipCompressArchive();
    ZipJobFailures.clear();
    bool anySelected = false;
    bool completed = true;
    TStoppableZipWork stoppable(*this);
    EnableJobControls(pgZipExpand, false);
    ZEWhatListView->BeginUpdate();
    WithFinalPart(
        [this, &anySelected, &completed] {
            ZEWhatComboBox->SetText(ZEAbZipKit->FileName());
            ZEAbZipKit->SetBaseDirectory(ZEWhereShellComboBox->Path());
            if (ZEWhatListView->SelCount() == 0) return;
            anySelected = true;
            completed = ExtractSelectedRows();
            ZEWhereShellListView->Refresh();
            ZCWhatShellListView->Refresh();
        },
        [this] {
            ZEWhatListView->EndUpdate();
            EnableJobControls(pgZipExpand, true);
            OpenZipCompressArchive();
            // Whatever the entries did (a refused password, Stop), the page
            // keeps its archive open and usable.
            ReopenIfUnusable(ZEAbZipKit);
        });
    if (!anySelected) {
        MessageDlg("No entries are selected to expand.", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    if (!completed) {
        ShowZipCompletion("ZIP Expansion stopped.\r\nThe entries extracted before the stop stay where they were "
                          "written.");
        return;
    }
    AppendJobPathHistories(pgZipExpand);
    ShowZipCompletion("ZIP Expansion complete.", CutShortParagraph(ZEAbZipKit));
}

bool TForm1::ExtractSelectedRows() {
    TAbArchive& archive = *ZEAbZipKit->CurrentArchive();
    const std::string folder = ZEWhatPanel->Caption();
    const std::vector<TListItem*> rows = ZEWhatListView->SelectedItems();
    // The job's entries are gathered first, so that the archive meter
    // shows its progress over all of them.  A folder row takes every entry
    // below it, also those without a row of their own, each keeping its
    // path below the folder the list shows.
    const std::vector<std::vector<int>> found = EntriesOfRows(archive, folder, rows);
    std::vector<std::pair<int, std::string>> entries;
    for (size_t r = 0; r < rows.size(); ++r) {
        const TListItem& row = *rows[r];
        // A row the archive no longer holds (changed since the list was
        // filled) is no work done.
        if (found[r].empty())
            ZipJobFailures.push_back(folder + row.Caption() + (IsFolderRow(row) ? "/" : "") +
                                     " (it is no longer in the archive)");
        for (int e : found[r])
            entries.emplace_back(e, IsFolderRow(row) ? archive.ItemTable->ItemAt(e)->StoredName().substr(folder.size())
                                                     : row.Caption());
    }
    ZEWhatListView->ClearSelection();
    return ExtractZipExpandEntries(entries);
}

bool TForm1::ExtractZipExpandEntries(const std::vector<std::pair<int, std::string>>& entries) {
    if (TAbMeterLink* meter = ZEAbZipKit->ArchiveProgressMeter()) meter->ResetMeter();
    // A tar's folders take their own times once their files are in them,
    // by the time this returns.
    TAbExtractionRun run(*ZEAbZipKit);
    for (size_t done = 0; done < entries.size(); ++done) {
        // A refused password makes the engine give the archive up: the
        // following entries need it open again, and only as the file listed.
        const TAbArchive* before = ZEAbZipKit->CurrentArchive();
        if (before && before->State == stUnusable && !ZEAbZipKit->CurrentArchive()->FileUnchangedSinceOpened())
            throw Exception(ZEAbZipKit->FileName() + " was changed by another program while it was being expanded: "
                            "the entries after the one that failed were not extracted.");
        ReopenIfUnusable(ZEAbZipKit);
        if (!ZEAbZipKit->CurrentArchive()) throw EAbNoArchive();
        // An entry cut short by Stop leaves nothing of its own behind, and a
        // file that was there before stays as it was: the engine replaces
        // or keeps a file only once its entry is whole and checked.
        ExtractZipExpandEntry(entries[done].first, entries[done].second);
        bool abort = false;
        const int percent = PercentOf(static_cast<int64_t>(done + 1), static_cast<int64_t>(entries.size()));
        if (TAbArchive* current = ZEAbZipKit->CurrentArchive())
            current->DoArchiveProgress(static_cast<uint8_t>(percent), abort);
        if (abort || ZipStopRequested()) {
            run.Finish();
            return false;
        }
    }
    run.Finish();
    return true;
}

void TForm1::ExtractZipExpandEntry(int index, const std::string& newName) {
    // A folder entry ("docs/", as Info-ZIP and 7-Zip write them) holds no
    // data: it becomes its folder, so that empty folders come out too.  A
    // tar's folder, which has a time of its own, is made by the engine,
    // which gives it that time once the folder's files are written.
    if (newName.empty() || newName.back() != '/' || ZEAbZipKit->ItemByIndex(index)->ModifiedFileTime().unixSeconds) {
        ZEAbZipKit->ExtractByIndex(index, newName);
        return;
    }
    std::string folder = newName;
    SlashesToBackslashes(folder);
    const std::string unwritable = UnwritablePathProblem(folder);
    if (!unwritable.empty()) {
        ZipJobFailures.push_back(ZEAbZipKit->ItemByIndex(index)->StoredName() + " (" + unwritable + ")");
        return;
    }
    if (!IsSafeRelativePath(folder)) {
        ZipJobFailures.push_back(ZEAbZipKit->ItemByIndex(index)->StoredName() + " (the name leaves the target folder)");
        return;
    }
    // The engine makes it, and refuses a link or an 8.3 alias of another
    // folder at it or on its way.
    try {
        ExtractFolderEntry(ZEAbZipKit->BaseDirectory(), newName, eoCreateDirs | eoRestorePath);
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

bool TForm1::ReportIfStopped(const std::string& work) {
    if (!ZipStopRequested()) return false;
    // Whatever the stopped save raised (its abort, or the error a write
    // step made of it) is the stop itself, which the user asked for: it is
    // told as what happened, not as an error.
    ZipJobFailures.clear();
    MessageDlg(work + " stopped.\r\nThe save that was under way was not written: the archive file holds what it "
                      "held before it.",
               TMsgDlgType::mtInformation, mbOK);
    return true;
}

void TForm1::ShowZipCompletion(const std::string& done, const std::string& warning) {
    const bool failed = !ZipJobFailures.empty() || !warning.empty();
    MessageDlg(ZipCompletionMessage(done + warning, ZipJobFailures),
               failed ? TMsgDlgType::mtWarning : TMsgDlgType::mtInformation, mbOK);
    ZipJobFailures.clear();
}

}  // namespace kq
