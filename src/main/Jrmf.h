// The main window: four job pages (ZIP Compress, Kestrum Compress, Kestrum
// Expand, ZIP Expand), the toolbar, the menus, the path histories kept in
// the settings file, and the running of outside programs with the
// compressor's progress messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbNameKinds.h"
#include "archive/AbZipKit.h"
#include "main/AbMeter.h"
#include "main/JRGauges.h"
#include "main/QJHintComboBox.h"
#include "rtl/IniFiles.h"
#include "ui/ComCtrls.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/ShellCtrls.h"
#include "ui/StdCtrls.h"

namespace kq {

// Progress messages of the compressor jrkq.exe, sent or posted to the main
// window.  Each carries a running byte count: WParam the signed high 32
// bits, LParam the unsigned low 32 bits.
constexpr UINT WM_COMPRESS_READ = WM_APP + 1;
constexpr UINT WM_COMPRESS_WRITTEN = WM_APP + 2;
constexpr UINT WM_EXPAND_READ = WM_APP + 3;
constexpr UINT WM_EXPAND_WRITTEN = WM_APP + 4;
// Posted after a change through an archive list: reopen both archives.
constexpr UINT WM_REOPEN_ARCHIVE = WM_APP + 5;
// Accepted and given the default handling (nothing).
constexpr UINT WM_APP_RESERVED = WM_APP + 6;

// The 64-bit value of a progress message.
inline int64_t ProgressValue(WPARAM wParam, LPARAM lParam) {
    const int64_t high = static_cast<int32_t>(static_cast<uint32_t>(wParam));
    const uint32_t low = static_cast<uint32_t>(lParam);
    return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
}

// The compressor's counters, set by the progress messages, zeroed by the
// jobs before each compressor run, shown by the timer.
struct TJobProgress {
    int64_t CompressRead = 0;
    int64_t CompressWritten = 0;
    int64_t ExpandRead = 0;
    int64_t ExpandWritten = 0;
};

// Page indices of CE.
enum : int { pgZipCompress = 0, pgKestrumCompress = 1, pgKestrumExpand = 2, pgZipExpand = 3 };

// How a run of an outside program ended: not started (with the system's
// reason), started but not waited for to its end (the wait failed, with the
// system's reason; the program may still run), or ended with its exit code.
struct TExternalRun {
    bool Started = false;
    uint32_t StartError = 0;  // when not started
    bool WaitFailed = false;
    uint32_t WaitError = 0;   // when the wait failed
    uint32_t ExitCode = 0;    // when started and waited for
    bool Succeeded() const { return Started && !WaitFailed && ExitCode == 0; }
};

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* owner);
    ~TForm1() override;

    // --- Paths set when the window is made.
    std::string IniFileName;     // the program's path with ".ini"
    std::string IconTempFolder;  // the program's folder + "TEMP", no trailing backslash

    // --- Progress of the compressor.
    TJobProgress JobProgress;

    // --- Toolbar.
    TPanel* ToolBarPanel = nullptr;
    TImage* LogoImage = nullptr;
    TSpeedButton* WSpeedButton = nullptr;
    TSpeedButton* RSpeedButton = nullptr;
    TSpeedButton* PSpeedButton = nullptr;
    TSpeedButton* SSpeedButton = nullptr;
    TSpeedButton* MSpeedButton = nullptr;
    TSpeedButton* TTSpeedButton = nullptr;
    TStatusBar* StatusBar1 = nullptr;

    // --- Menus.
    TMainMenu* MainMenu1 = nullptr;
    TMenuItem* File1 = nullptr;
    TMenuItem* ZIPCompress1 = nullptr;
    TMenuItem* Compress = nullptr;
    TMenuItem* Expand = nullptr;
    TMenuItem* ZIPExpand1 = nullptr;
    TMenuItem* What1 = nullptr;
    TMenuItem* Where1 = nullptr;
    TMenuItem* Start1 = nullptr;
    TMenuItem* Exit1 = nullptr;
    TMenuItem* Actions1 = nullptr;
    TMenuItem* Email1 = nullptr;
    TMenuItem* Test1 = nullptr;
    TMenuItem* Help1 = nullptr;
    TMenuItem* Contents1 = nullptr;
    TMenuItem* SearchforHelpOn1 = nullptr;
    TMenuItem* HowtoUseHelp1 = nullptr;
    TMenuItem* About1 = nullptr;

    // --- Pages.
    TPageControl* CE = nullptr;
    TTabSheet* ZCTabSheet = nullptr;
    TTabSheet* CTabSheet = nullptr;
    TTabSheet* ETabSheet = nullptr;
    TTabSheet* ZETabSheet = nullptr;

    // ZIP Compress.
    TLabel* ZCWhatLabel = nullptr;
    TShellComboBox* ZCWhatShellComboBox = nullptr;
    TSpeedButton* ZCWhatSpeedButton = nullptr;
    TShellListView* ZCWhatShellListView = nullptr;
    TLabel* ZCWhereLabel = nullptr;
    TQJHintComboBox* ZCWhereComboBox = nullptr;
    TSpeedButton* ZCWhereSpeedButton = nullptr;
    TSpeedButton* ZCWhereBackSpeedButton = nullptr;
    TPanel* ZCWherePanel = nullptr;
    TListView* ZCWhereListView = nullptr;
    TButton* ZCOptButton = nullptr;
    TButton* ZCButton = nullptr;

    // Kestrum Compress.
    TLabel* CWhatLabel = nullptr;
    TQJHintComboBox* CWhatComboBox = nullptr;
    TSpeedButton* CWhatSpeedButton = nullptr;
    TLabel* CWhereLabel = nullptr;
    TQJHintComboBox* CWhereComboBox = nullptr;
    TSpeedButton* CWhereSpeedButton = nullptr;
    TLabel* CSizNumLabel = nullptr;
    TJRGauge* CSizJRGauge = nullptr;
    TLabel* CRNumLabel = nullptr;
    TJRGauge* CRJRGauge = nullptr;
    TLabel* CWNumLabel = nullptr;
    TJRGauge* CWJRGauge = nullptr;
    TLabel* CNumLabel = nullptr;
    TJRGauge* CJRGauge = nullptr;
    TButton* COptButton = nullptr;
    TButton* CButton = nullptr;

    // Kestrum Expand.
    TLabel* EWhatLabel = nullptr;
    TQJHintComboBox* EWhatComboBox = nullptr;
    TSpeedButton* EWhatSpeedButton = nullptr;
    TLabel* EWhereLabel = nullptr;
    TQJHintComboBox* EWhereComboBox = nullptr;
    TSpeedButton* EWhereSpeedButton = nullptr;
    TLabel* ESizNumLabel = nullptr;
    TJRGauge* ESizJRGauge = nullptr;
    TLabel* ERNumLabel = nullptr;
    TJRGauge* ERJRGauge = nullptr;
    TLabel* EWNumLabel = nullptr;
    TJRGauge* EWJRGauge = nullptr;
    TLabel* ENumLabel = nullptr;
    TJRGauge* EJRGauge = nullptr;
    TButton* EButton = nullptr;

    // ZIP Expand.
    TLabel* ZEWhatLabel = nullptr;
    TQJHintComboBox* ZEWhatComboBox = nullptr;
    TSpeedButton* ZEWhatSpeedButton = nullptr;
    TSpeedButton* ZEWhatBackSpeedButton = nullptr;
    TPanel* ZEWhatPanel = nullptr;
    TListView* ZEWhatListView = nullptr;
    TLabel* ZEWhereLabel = nullptr;
    TShellComboBox* ZEWhereShellComboBox = nullptr;
    TSpeedButton* ZEWhereSpeedButton = nullptr;
    TShellListView* ZEWhereShellListView = nullptr;
    TButton* ZEOptButton = nullptr;
    TButton* ZEButton = nullptr;

    // Small-image lists of the two archive lists (the shell's system list).
    TImageList* ZCWhereImageList = nullptr;
    TImageList* ZEWhatImageList = nullptr;

    // --- The archive kits of the two ZIP pages (ZipJobs.cpp).  Each holds
    // its page's open archive; the path box names it.
    TAbZipKit* ZCAbZipKit = nullptr;
    TAbZipKit* ZEAbZipKit = nullptr;
    TAbMeter* ZCItemAbMeter = nullptr;
    TAbMeter* ZCArchiveAbMeter = nullptr;
    TAbMeter* ZEItemAbMeter = nullptr;
    TAbMeter* ZEArchiveAbMeter = nullptr;
    // Set only by the ZIP options dialog's OK.
    bool CreateSfxArchive = false;
    bool FreshenOnly = false;

    // Closing saves a pending change of the archive and leaves the path box
    // as it is; opening takes the archive closed last, or else the path
    // box's text (empty: no archive).
    void OpenZipCompressArchive();
    void CloseZipCompressArchive();
    void OpenZipExpandArchive();
    void CloseZipExpandArchive();

    // The ZIP jobs (ZipJobs.cpp).  Entries that fail while a job adds or
    // extracts them are collected in ZipJobFailures and named in the job's
    // completion message.
    void RunZipCompressJob();
    void RunZipExpandJob();
    // Writes the stub pindru.exe followed by the ZIP Compress archive into
    // the archive's name with ".exe" (asking before it replaces an existing
    // file) and opens that in the page.
    void MakeZipCompressArchiveSelfExtracting();
    std::vector<std::string> ZipJobFailures;
    // Why no entries may be stored below `folder` (a panel's '/' form):
    // their names would leave the archive's root ("" when they may).
    std::string UnsafeEntryFolderText(const std::string& folder) const;
    // Why files and folders cannot be added to the ZIP Compress list's
    // folder under these names (a folder's ends in '/'): the list's folder,
    // or one of them, would be a file where the archive has a folder of that
    // name, or the other way round, in any case ("" when none would).
    std::string AddedNamesClashText(const std::vector<std::string>& names) const;
    // Shows the ZIP Compress list's folder after a job; set by the lists.
    std::function<void()> OnShowZipCompressFolder;

    // Work on a ZIP archive that Stop may end (a job, Test, a drop, a list
    // command), for its scope: Stop is enabled meanwhile, and once pressed
    // the kits answer their progress events with an abort until the
    // outermost work ends.
    class TStoppableZipWork {
    public:
        explicit TStoppableZipWork(TForm1& form);
        ~TStoppableZipWork();
        TStoppableZipWork(const TStoppableZipWork&) = delete;
        TStoppableZipWork& operator=(const TStoppableZipWork&) = delete;

    private:
        TForm1& form_;
    };
    bool ZipStopRequested() const { return zipStopRequested_; }
    // After a stop, or when the archive's file was replaced: the changes no
    // save wrote are dropped, so that closing the archive cannot write them
    // after all.
    void DropPendingChanges(TAbZipKit* kit);
    // An aborted extraction (a refused password, Stop) leaves the archive
    // unusable: its file is opened again so that the page keeps working.
    void ReopenIfUnusable(TAbZipKit* kit);
    // Before work reads the kit's archive: when another program changed its
    // file after it was opened, opens it again, shows its rows, says so and
    // returns true (the work is then not done).
    bool ReopenIfChangedMeanwhile(TAbZipKit* kit);
    // In a catch block of a change through the ZIP Compress list: when the
    // save was refused because another program replaced the file while it
    // was written, the same as above (the refusal is then handled).
    bool ReopenIfReplacedDuringTheSave();

    // The ZIP options dialog and the kits' questions (ZipPrompts.cpp).
    void ZCOptButtonClick(TObject* sender);
    void ZCAbZipKitConfirmProcessItem(TAbBaseBrowser* sender, TAbArchiveItem* item, TAbProcessType processType,
                                      bool& confirm);
    void ZEAbZipKitNeedPassword(TAbBaseBrowser* sender, std::string& newPassword);
    void ZEAbZipKitConfirmOverwrite(std::string& name, bool& confirm);

    // --- Other components.
    TTimer* CETimer = nullptr;  // 100 ms, enabled only while a Kestrum job runs
    TApplicationEvents* ApplicationEvents1 = nullptr;
    TOpenDialog* COpenDialog = nullptr;
    TSaveDialog* CSaveDialog = nullptr;
    TOpenDialog* EOpenDialog = nullptr;
    TSaveDialog* ESaveDialog = nullptr;
    TOpenDialog* ZEOpenDialog = nullptr;
    TSaveDialog* ZCSaveDialog = nullptr;

    // --- Handlers.
    void FormCreate(TObject* sender);
    void FormShow(TObject* sender);
    void FormKeyDown(TObject* sender, WORD& key, TShiftState shift);
    void FormCloseQuery(TObject* sender, bool& canClose);
    void WSpeedButtonClick(TObject* sender);
    void RSpeedButtonClick(TObject* sender);
    void PSpeedButtonClick(TObject* sender);
    void SSpeedButtonClick(TObject* sender);
    void ExpandClick(TObject* sender);
    void Exit1Click(TObject* sender);
    void About1Click(TObject* sender);
    void Contents1Click(TObject* sender);
    void SearchforHelpOn1Click(TObject* sender);
    void HowtoUseHelp1Click(TObject* sender);
    void CETimerTimer(TObject* sender);
    void CEChanging(TObject* sender, bool& allowChange);
    void CEChange(TObject* sender);
    void COptButtonClick(TObject* sender);
    void ApplicationEvents1ShowHint(std::string& hintText, bool& canShow, THintInfo& info);
    void ZCWhatSpeedButtonClick(TObject* sender);
    void ZEWhereSpeedButtonClick(TObject* sender);
    // Shows the "E-mail archive" window without blocking.
    void MSpeedButtonClick(TObject* sender);
    // The archive the current page works on, which the E-mail window attaches.
    std::string CurrentArchivePath() const;

    // Message methods of the compressor's progress messages.
    void WMCompressRead(TMessage& message);
    void WMCompressWritten(TMessage& message);
    void WMExpandRead(TMessage& message);
    void WMExpandWritten(TMessage& message);

    // --- Jobs.
    // The Kestrum jobs live in KestrumJobs.cpp.
    void RunKestrumCompressJob();
    void RunKestrumExpandJob();
    // Locks (enabled false) or unlocks the controls a job of `page` must not
    // have used while it runs, and sets SSpeedButton to the opposite.  Call
    // with false at the job's start and with true in its final block.
    void EnableJobControls(int page, bool enabled);
    // Test and "Test selected archive items" are enabled on the ZIP
    // Compress page only, and not while a job runs.
    void UpdateTestCommands();
    bool JobRunning() const { return jobLocks_ > 0; }
    // Writes the counters of the page's direction into its labels and gauges
    // (afterRun: the job's refresh after a compressor run).
    void RefreshJobProgress(int page, bool afterRun);
    // Starts commandLine (workingFolder "" = the current folder) with the
    // show state (SW_SHOWNORMAL, SW_HIDE) and waits for it to end while the
    // window keeps handling messages.  A start failure returns at once,
    // without a message.  Returns how the run ended, with the program's exit
    // code (one that cannot be read counts as STILL_ACTIVE, a failure).
    TExternalRun RunExternalAndWait(const std::string& commandLine, const std::string& workingFolder,
                                    int showState);

    // --- Path histories (settings file).
    // Fills the six path boxes' lists from their sections.
    void RestorePathHistories();
    // Appends `text` to the box's list and to `section` of `ini` unless the
    // list holds it already (any case).  The caller writes the file back.
    void AppendPathHistory(TMemIniFile& ini, TComboBox* pathBox, const std::string& section,
                           const std::string& text);
    // The appends after a successful job of `page`, in the histories' order,
    // then writes the settings file back (raises EFCreateError on failure).
    void AppendJobPathHistories(int page);

    // The command line as FormShow applies it (arguments after the program).
    void ApplyCommandLine(const std::vector<std::string>& args);

    // --- Archive lists (ArchiveLists.cpp).
    TPopupMenu* ZCWherePopupMenu = nullptr;
    TMenuItem* ZCWhereOpen = nullptr;
    TMenuItem* ZCWhereMove = nullptr;
    TMenuItem* ZCWhereDelete = nullptr;
    TMenuItem* ZCWhereNewFolder = nullptr;
    TPopupMenu* ZEWhatPopupMenu = nullptr;
    TMenuItem* ZEWhatOpen = nullptr;
    // Fills `view` with the rows of `folder` ('/' form, "" the root) of the
    // kit's open archive, sorted; empty without an archive.
    void ShowArchiveFolder(TListView* view, TAbBaseBrowser* kit, const std::string& folder);
    // The same inside the list's begin-update and end-update.
    void RefillArchiveList(TListView* view, TAbBaseBrowser* kit, const std::string& folder);
    // The entries (indices in archive order) a row of `folder` stands for:
    // a folder row every entry below it (in any case), a file row the entry
    // of its own name, or its first namesake in another case when the
    // archive holds no entry of that very name.
    std::vector<int> RowEntries(TAbArchive& archive, const std::string& folder, const TListItem& row) const;
    // The same for several rows at once, in one pass over the entries: the
    // entries of rows[i] are element i.
    std::vector<std::vector<int>> EntriesOfRows(TAbArchive& archive, const std::string& folder,
                                                const std::vector<TListItem*>& rows) const;
    // Opens a file (or starts a new archive) in the ZIP Compress kit, or a
    // file in the ZIP Expand kit, and lists its root.
    void OpenArchiveInZipCompressList(const std::string& fileName);
    void OpenArchiveInZipExpandList(const std::string& fileName);
    // Start, Test and drops work on the archive the page's path box names:
    // a path typed there without Enter is opened first, as Enter opens it.
    // False, after a message naming both paths, when it cannot be opened.
    bool OpenArchiveThePathBoxNames(bool zipCompress);
    void ZCWhereListViewDblClick(TObject* sender);
    void ZEWhatListViewDblClick(TObject* sender);
    void ZCWhereListViewColumnClick(TObject* sender, int column);
    int ZCWhereListViewCompare(TObject* sender, const TListItem& a, const TListItem& b);
    void ZCWhereBackSpeedButtonClick(TObject* sender);
    void ZEWhatBackSpeedButtonClick(TObject* sender);
    void ZCWhereStdComboBoxKeyDown(TObject* sender, WORD& key, TShiftState shift);
    void ZEWhatStdComboBoxKeyDown(TObject* sender, WORD& key, TShiftState shift);
    void ZCWhereStdComboBoxExit(TObject* sender);
    void ZCWhereListViewEdited(TObject* sender, TListItem* item, std::string& text, bool& accept);
    void ZCWhereDeleteClick(TObject* sender);
    void ZCWhereNewFolderClick(TObject* sender);
    void ZCWhereMoveClick(TObject* sender);
    void TTSpeedButtonClick(TObject* sender);
    void WMReopenArchive(TMessage& message);
    // A drop, a list command or a job is working on an archive: nothing
    // else may start on one until it ends.
    bool ArchiveBusy() const { return JobRunning() || archiveWork_ > 0; }

    // --- Drag and drop (DragDrop.cpp).
    void ZCWhereListViewDragOver(TObject* sender, TObject* source, int x, int y, bool& accept);
    void ZCWhereListViewDragDrop(TObject* sender, TObject* source, int x, int y);
    void ZEWhereShellListViewDragOver(TObject* sender, TObject* source, int x, int y, bool& accept);
    void ZEWhereShellListViewDragDrop(TObject* sender, TObject* source, int x, int y);
    void ZCWhereListViewWndProc(TMessage& message);
    // Whether the file opens as an archive of a handled kind.
    bool IsArchiveFile(const std::string& fileName);

    void WndProc(TMessage& message) override;

private:
    // Makes the two kits with their settings, events and meters, and lets
    // the engine pump the window's messages while it works.
    void CreateZipKits();
    void AddSelectedShellObjects(const std::string& base);
    // The names of the rows selected in the ZIP Compress page's file list,
    // a folder's with a trailing '/'.
    std::vector<std::string> SelectedShellNames() const;
    // For its scope (files added by a drop or by Start), an entry the ZIP
    // Compress kit is about to add whose name, or a folder of it, is of the
    // other kind in the archive (a file where a folder is, or the other way
    // round) is not added, but named among ZipJobFailures with the reason.
    class TAddedNamesChecked {
    public:
        explicit TAddedNamesChecked(TForm1& form);
        ~TAddedNamesChecked();
        TAddedNamesChecked(const TAddedNamesChecked&) = delete;
        TAddedNamesChecked& operator=(const TAddedNamesChecked&) = delete;

    private:
        TForm1& form_;
    };
    void RefuseAddedNameOfTheOtherKind(const TAbArchiveItem& item, bool& confirm);
    // The names of the ZIP Compress archive while TAddedNamesChecked is in
    // effect, made when the first entry is added (none: not in effect, or
    // not made yet), and the archive they were made of.
    bool addedNamesChecked_ = false;
    std::unique_ptr<TAbNameKinds> addedNames_;
    const TAbArchive* addedNamesArchive_ = nullptr;
    // False when Stop ended the extraction.
    bool ExtractSelectedRows();
    void ExtractZipExpandEntry(int index, const std::string& newName);
    void ShowZipCompressFolder();
    // warning: a paragraph on the whole archive (it is cut short), which
    // makes the message a warning as failures do.
    void ShowZipCompletion(const std::string& done, const std::string& warning = std::string());
    // Inside a catch block of work that Stop may end: when Stop was pressed,
    // says that `work` stopped and the archive is as before, and returns
    // true (the exception is then handled); false otherwise.
    bool ReportIfStopped(const std::string& work);
    // Archive lists.
    struct TListSort {
        int Column = 0;
        bool Descending = false;
    };
    // Work on an archive from a list command or a drop, for its scope.  At
    // its end what waited for it runs: a reopen, a close.
    class TArchiveWork {
    public:
        explicit TArchiveWork(TForm1& form);
        ~TArchiveWork();
        TArchiveWork(const TArchiveWork&) = delete;
        TArchiveWork& operator=(const TArchiveWork&) = delete;

    private:
        TForm1& form_;
    };
    void ConnectArchiveLists();
    void ConnectArchivePathBoxes();
    void SetUpArchiveList(TListView* view, bool editable);
    TListSort& SortOf(const TObject* view);
    void OpenArchiveRow(TListView* view, TPanel* panel, TAbZipKit* kit);
    void ArchiveFolderUp(TListView* view, TPanel* panel, TAbBaseBrowser* kit);
    void MarkRowEntries(const std::vector<TListItem*>& rows, int& folders, int& files);
    bool ArchiveHasName(TAbArchive& archive, const std::string& name, const TListItem* except) const;
    void FinishDelete(bool deleted);
    // Gives the ZIP Compress archive's entries their new names in one save.
    void MoveEntries(const std::vector<std::pair<TAbArchiveItem*, std::string>>& moves);
    // Why a name typed for New Folder cannot be a folder of the list's
    // level ("" when it can).
    std::string NewFolderNameProblem(const std::string& name) const;
    // Shows "Archive is busy" and returns true while ArchiveBusy.
    bool RefuseIfArchiveBusy();
    // Tests the marked entries of the ZIP Compress archive; false when Stop
    // ended the test.
    bool TestMarkedZipCompressEntries();
    TListSort zcWhereSort_, zeWhatSort_;
    int archiveWork_ = 0;
    bool reopenPending_ = false;

    // Drag and drop.
    void ConnectDragAndDrop();
    void AddDroppedPath(const std::string& path, bool asSingleFile);
    bool ChooseNewZipCompressArchive();
    TWndMethod oldZCWhereListViewWndProc_;


    void BuildMenus();
    void BuildToolbar();
    void BuildZipCompressPage();
    void BuildKestrumCompressPage();
    void BuildKestrumExpandPage();
    void BuildZipExpandPage();
    // One row of a Kestrum page: caption, number label, "byte(s)" and gauge.
    void BuildKestrumPathRow(TTabSheet* sheet, int top, const std::string& caption, TLabel*& label, TComboBox*& box,
                             TSpeedButton*& browse);
    void BuildProgressRow(TTabSheet* sheet, int top, const std::string& caption, TLabel*& numLabel,
                          TJRGauge*& gauge);
    TQJHintComboBox* ReplaceByHintComboBox(TComboBox* standard, const std::string& name, TLabel* label);
    void LayOutZipPagesOnResize();
    void SelectModeItem(TMenuItem* item);
    void ChooseKestrumSource(int page);
    void ShowKestrumFileSize(int page, const std::string& fileName);

    // Ordinary combo boxes of the stored form, replaced in FormCreate.
    TComboBox* ZCWhereStdComboBox = nullptr;
    TComboBox* CWhatStdComboBox = nullptr;
    TComboBox* CWhereStdComboBox = nullptr;
    TComboBox* EWhatStdComboBox = nullptr;
    TComboBox* EWhereStdComboBox = nullptr;
    TComboBox* ZEWhatStdComboBox = nullptr;

    // Links before kits: a kit goes first and forgets its links.
    std::unique_ptr<TAbVCLMeterLink> zcItemLink_, zcArchiveLink_, zeItemLink_, zeArchiveLink_;
    std::unique_ptr<TAbZipKit> zcKit_, zeKit_;
    int zipWork_ = 0;
    bool zipStopRequested_ = false;
    // The status line a save that waits replaced, to be given back.
    std::string savedStatusText_;
    // The password questions of the entry being extracted: how many were
    // asked, and whether the user gave up on one (Cancel or no password).
    int passwordQuestions_ = 0;
    bool passwordRefused_ = false;
    std::string PasswordRefusalReason() const;
    std::string FailureReasonFor(TAbErrorClass errorClass, int32_t errorCode) const;
    // Extracts the entries of the job (index, name below the destination)
    // with the archive meter over all of them; false when Stop ended it.
    bool ExtractZipExpandEntries(const std::vector<std::pair<int, std::string>>& entries);

    // The archive a page's kit had when the other page's job closed it:
    // opened again under that name, not under the box's text.
    std::string zcClosedName_, zeClosedName_;
    bool zcClosed_ = false, zeClosed_ = false;

    int designedWidth_ = 0;  // the window's size when made: its smallest
    int designedHeight_ = 0;
    int jobLocks_ = 0;
    bool closeAfterJob_ = false;  // the user closed the window while a job ran
};

extern TForm1* Form1;

// The program's folder with its trailing backslash.
std::string ProgramFolder();

// A ZIP job's completion message: `done`, and when entries failed, how many
// and the names of the first few.
std::string ZipCompletionMessage(const std::string& done, const std::vector<std::string>& failures);
// The message of a Test of the ZIP Compress list: that the entries tested
// are sound, or which failed and why; `stopped` when Stop ended it.
std::string ZipTestMessage(int tested, const std::vector<std::string>& failures, bool stopped);
// What a message about the kit's archive adds when its file is cut short (a
// tar that ends inside a block): a paragraph naming where, else nothing.
std::string CutShortParagraph(TAbZipKit* kit);

}  // namespace kq
