// The ZIP side of the main window: the two kits with their settings and
// meters, the opening and closing of each page's archive from its path box,
// the ZIP options dialog and the input dialog, and the jobs of both ZIP
// pages driven through the window as a user drives them.
//
// The program is also the driver that test_zip_jobs.py runs (first argument
// "--drive"): it builds a main window, chooses the source and the target on
// the page, presses Start, answers every dialog the job shows as told, and
// prints each message box it answered as "BOX: text" (line breaks as " / ").
// The script makes the fixtures and checks the results with Info-ZIP and
// Python's zipfile.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "archive/AbExtPath.h"
#include "main/JRZCOF.h"
#include "main/Jrmf.h"
#include "main/udemodlg.h"
#include "rtl/FileSys.h"

#include "WindowDriving.h"

using namespace kq;

namespace {

using kqtest::Children;
using kqtest::ClassOf;
using kqtest::Press;
using kqtest::TextOf;

std::unique_ptr<TForm1> MakeMainWindow() {
    auto form = std::make_unique<TForm1>(nullptr);
    form->SetCaption("Kestrum under test");
    form->IniFileName = kqtest::TempPath("ZipJobs.ini");
    Form1 = form.get();  // the dialogs serve the main window
    return form;
}

// ---------------------------------------------------------------- answering dialogs

std::vector<HWND> ShownWindowsOfThisProcess() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(w))
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND ChildWithText(HWND parent, const std::string& text) {
    for (HWND w : Children(parent))
        if (IsWindowVisible(w) && IsWindowEnabled(w) && TextOf(w) == text) return w;
    return nullptr;
}

// A box's texts on one line, " / " for each line break.
std::string BoxText(HWND box) {
    std::string text = kqtest::BoxText(box);
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " / ");
    return text;
}

// Waits until no dialog of this process shows any more: the answerer has
// taken every box.
void WaitForTheAnswerer() {
    kqtest::WaitUntil(
        [] {
            for (HWND w : ShownWindowsOfThisProcess())
                if (ClassOf(w) == "#32770") return false;
            return true;
        },
        5000);
}

// What to do in the dialogs a job shows.
struct TAnswers {
    // ZIP options dialog.
    bool OptionsOk = true;
    std::string Password;  // typed into Password and Verify
    int Volume = -1;       // entry of the volume box, -1 unchanged
    int Update = -1;
    bool Sfx = false;
    // Input dialog "Need Password": the text typed, OK.  With several
    // answers (separated by ';') each question takes the next, the last
    // one repeating; the answer "<cancel>" presses Cancel.
    std::string NeedPassword;
    // Buttons pressed in message boxes, by caption, first found wins.
    std::vector<std::string> BoxButtons = {"OK"};
    std::vector<std::string> ConfirmButtons = {"OK", "&Yes"};  // "Confirmation" boxes
};

// A thread that answers the dialogs of this process's user-interface thread
// and keeps the texts of the message boxes it answered.
class TDialogAnswerer {
public:
    explicit TDialogAnswerer(TAnswers answers) : answers_(std::move(answers)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TDialogAnswerer() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }

private:
    void Run() {
        std::map<HWND, bool> handled;
        while (!stop_) {
            for (HWND w : ShownWindowsOfThisProcess()) {
                if (handled[w]) continue;
                if (Answer(w)) handled[w] = true;
            }
            Sleep(kqtest::kPollMs);
        }
    }

    bool Answer(HWND w) {
        const std::string caption = TextOf(w);
        if (caption == "ZIP Compression options") return AnswerOptions(w);
        if (caption == "Need Password") {
            const std::string answer = NextPassword();
            if (answer == "<cancel>") {
                if (HWND cancel = ChildWithText(w, "&Cancel")) return Press(cancel), true;
                return false;
            }
            for (HWND c : Children(w))
                if (_stricmp(ClassOf(c).c_str(), "Edit") == 0)
                    SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()));
            if (HWND ok = ChildWithText(w, "&OK")) return Press(ok), true;
            return false;
        }
        if (ClassOf(w) != "#32770") return false;
        const std::vector<std::string>& buttons =
            caption == "Confirmation" ? answers_.ConfirmButtons : answers_.BoxButtons;
        for (const std::string& b : buttons)
            if (HWND button = ChildWithText(w, b)) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    boxes_.push_back(caption + ": " + BoxText(w));
                }
                Press(button);
                return true;
            }
        return false;
    }

    bool AnswerOptions(HWND w) {
        std::vector<HWND> combos, edits, checks;
        for (HWND c : Children(w)) {
            const std::string cls = ClassOf(c);
            if (_stricmp(cls.c_str(), "ComboBox") == 0) combos.push_back(c);
            if (_stricmp(cls.c_str(), "Edit") == 0) edits.push_back(c);
        }
        if (combos.size() != 4 || edits.size() != 2) return false;
        if (answers_.Volume >= 0) SendMessageA(combos[2], CB_SETCURSEL, answers_.Volume, 0);
        if (answers_.Update >= 0) SendMessageA(combos[3], CB_SETCURSEL, answers_.Update, 0);
        if (answers_.Sfx) SendMessageA(ChildWithText(w, "Create SF&X archive"), BM_SETCHECK, BST_CHECKED, 0);
        // Typed as a user types: Password first, which empties Verify.
        SendMessageA(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answers_.Password.c_str()));
        SendMessageA(edits[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answers_.Password.c_str()));
        HWND button = ChildWithText(w, answers_.OptionsOk ? "OK" : "Cancel");
        if (!button) return false;
        Press(button);
        return true;
    }

    std::string NextPassword() {
        const std::string& all = answers_.NeedPassword;
        size_t start = 0;
        for (int i = 0; i < passwordsGiven_; ++i) {
            const size_t next = all.find(';', start);
            if (next == std::string::npos) break;
            start = next + 1;
        }
        ++passwordsGiven_;
        return all.substr(start, all.find(';', start) - start);
    }

    TAnswers answers_;
    int passwordsGiven_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
};

// Presses Stop with the mouse `delayMs` after a job has enabled it.
class TStopPresser {
public:
    TStopPresser(HWND stop, int delayMs) : stop_(stop), delay_(delayMs) {
        if (delay_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~TStopPresser() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Pressed() const { return pressed_; }

private:
    void Run() {
        while (!done_ && !IsWindowEnabled(stop_)) Sleep(10);
        for (int waited = 0; !done_ && waited < delay_; waited += 10) Sleep(10);
        if (done_ || !IsWindowEnabled(stop_)) return;
        PostMessageA(stop_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageA(stop_, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        pressed_ = true;
    }
    HWND stop_;
    int delay_;
    std::atomic<bool> done_{false};
    std::atomic<bool> pressed_{false};
    std::thread thread_;
};

}  // namespace

// ---------------------------------------------------------------- kits

TEST(ZipKits, HaveThePagesSettingsAndMeters) {
    auto form = MakeMainWindow();
    for (TAbZipKit* kit : {form->ZCAbZipKit, form->ZEAbZipKit}) {
        ASSERT_NE(kit, nullptr);
        EXPECT_TRUE(kit->AutoSave());
        EXPECT_FALSE(kit->DOSMode());
        EXPECT_EQ(kit->StoreOptions(), soStripDrive | soRemoveDots | soRecurse | soReplace);
        EXPECT_EQ(kit->CurrentArchive(), nullptr);
    }
    EXPECT_EQ(form->ZCAbZipKit->ExtractOptions(), 0);
    EXPECT_EQ(form->ZEAbZipKit->ExtractOptions(), eoCreateDirs | eoRestorePath);
    ASSERT_NE(form->ZCAbZipKit->ItemProgressMeter(), nullptr);
    ASSERT_NE(form->ZEAbZipKit->ArchiveProgressMeter(), nullptr);
    form->ZCAbZipKit->ItemProgressMeter()->ShowProgress(40);
    EXPECT_EQ(form->ZCItemAbMeter->Progress(), 40);
    form->ZCAbZipKit->ItemProgressMeter()->ResetMeter();
    EXPECT_EQ(form->ZCItemAbMeter->Progress(), 0);
    form->ZEAbZipKit->ArchiveProgressMeter()->ShowProgress(250);
    EXPECT_EQ(form->ZEArchiveAbMeter->Progress(), 100);
    EXPECT_FALSE(form->CreateSfxArchive);
    EXPECT_FALSE(form->FreshenOnly);
}

TEST(ZipKits, OpenAndCloseFollowThePathBoxes) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("kits-open-close.zip");
    RemoveFile(archive);
    form->ZCWhereComboBox->SetText(archive);
    form->OpenZipCompressArchive();  // a missing .zip starts a new archive
    ASSERT_NE(form->ZCAbZipKit->CurrentArchive(), nullptr);
    // A path typed while the other page's job has the archive closed stays
    // in the box; the kit opens its own archive again.
    form->CloseZipCompressArchive();
    EXPECT_EQ(form->ZCAbZipKit->CurrentArchive(), nullptr);
    form->ZCWhereComboBox->SetText("something else");
    form->CloseZipCompressArchive();  // closing twice forgets nothing
    form->OpenZipCompressArchive();
    EXPECT_EQ(form->ZCWhereComboBox->Text(), "something else");
    EXPECT_EQ(form->ZCAbZipKit->FileName(), archive);

    form->ZEWhatComboBox->SetText(archive);
    form->OpenZipExpandArchive();
    EXPECT_NE(form->ZEAbZipKit->CurrentArchive(), nullptr);
    form->CloseZipExpandArchive();
    EXPECT_EQ(form->ZEAbZipKit->CurrentArchive(), nullptr);
    form->ZEWhatComboBox->SetText("typed meanwhile");
    form->OpenZipExpandArchive();
    EXPECT_EQ(form->ZEWhatComboBox->Text(), "typed meanwhile");
    EXPECT_EQ(form->ZEAbZipKit->FileName(), archive);
    form->ZEWhatComboBox->SetText("");
    form->OpenZipExpandArchive();  // an empty box opens nothing
    EXPECT_EQ(form->ZEAbZipKit->CurrentArchive(), nullptr);
}

TEST(ZipKits, KestrumCompressClosesAndReopensTheZipCompressArchive) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("kits-kestrum.zip");
    RemoveFile(archive);
    form->ZCWhereComboBox->SetText(archive);
    form->OpenZipCompressArchive();
    ASSERT_NE(form->ZCAbZipKit->CurrentArchive(), nullptr);
    int changes = 0;
    form->ZCAbZipKit->OnChange = [&changes] { ++changes; };
    form->CWhatComboBox->SetText("");
    TDialogAnswerer answerer({});
    form->RunKestrumCompressJob();  // "No file to compress." and out
    const std::vector<std::string> boxes = answerer.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("No file to compress."), std::string::npos);
    ASSERT_NE(form->ZCAbZipKit->CurrentArchive(), nullptr);
    EXPECT_EQ(changes, 2);  // closed, then opened anew
    EXPECT_EQ(form->ZCAbZipKit->FileName(), archive);
}

TEST(ZipJobs, TestIsOfferedOnZipCompressOnly) {
    auto form = MakeMainWindow();
    EXPECT_TRUE(form->TTSpeedButton->Enabled());
    // The mode menu and the tabs move to another page.
    form->ExpandClick(form->ZIPExpand1);
    EXPECT_FALSE(form->TTSpeedButton->Enabled());
    EXPECT_FALSE(form->Test1->Enabled());
    // A job's end unlocks the window without offering Test there.
    form->EnableJobControls(pgZipExpand, false);
    form->EnableJobControls(pgZipExpand, true);
    EXPECT_FALSE(form->TTSpeedButton->Enabled());
    form->CE->SetTabIndex(pgKestrumCompress);
    form->CEChange(form->CE);
    EXPECT_FALSE(form->TTSpeedButton->Enabled());
    form->ExpandClick(form->ZIPCompress1);
    EXPECT_TRUE(form->TTSpeedButton->Enabled());
    EXPECT_TRUE(form->Test1->Enabled());
}

TEST(ZipJobs, CompressWithoutAnArchiveSaysSo) {
    auto form = MakeMainWindow();
    TDialogAnswerer answerer({});
    form->RunZipCompressJob();
    const std::vector<std::string> boxes = answerer.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("No archive to compress to."), std::string::npos);
    EXPECT_TRUE(form->ZCButton->Enabled());
}

TEST(ZipJobs, CompletionMessageNamesTheFirstFailuresAndCounts) {
    EXPECT_EQ(ZipCompletionMessage("ZIP Expansion complete.", {}), "ZIP Expansion complete.");
    EXPECT_EQ(ZipCompletionMessage("ZIP Expansion complete.", {"a.txt (bad)"}),
              "ZIP Expansion complete.\r\n\r\n1 entry failed:\r\na.txt (bad)");
    const std::string many = ZipCompletionMessage("Done.", {"1", "2", "3", "4", "5", "6", "7"});
    EXPECT_NE(many.find("7 entries failed:\r\n1\r\n2\r\n3\r\n4\r\n5\r\n... and 2 more."), std::string::npos);
}

TEST(ZipJobs, TestMessageSaysWhetherTheEntriesAreSound) {
    const struct {
        int tested;
        std::vector<std::string> failures;
        bool stopped;
        std::string expected;
    } cases[] = {
        {1, {}, false, "Test complete: the entry tested is sound."},
        {3, {}, false, "Test complete: the 3 entries tested are sound."},
        {3, {"b.txt (Failed CRC Check)"}, false,
         "Test complete: 2 of 3 entries tested are sound.\r\n\r\n1 entry failed:\r\nb.txt (Failed CRC Check)"},
        {3, {}, true, "Test stopped before every entry was tested."},
    };
    for (const auto& c : cases) EXPECT_EQ(ZipTestMessage(c.tested, c.failures, c.stopped), c.expected);
}

// ---------------------------------------------------------------- dialogs

TEST(ZipOptions, ShowTheKitAndSetItOnOk) {
    TAbZipKit kit;
    kit.SetStoreOptions(soStripDrive | soRemoveDots | soRecurse | soReplace);
    bool sfx = false, freshen = false;
    {
        TZCOptForm dialog(nullptr, kit, sfx, freshen);
        EXPECT_EQ(dialog.Caption(), "ZIP Compression options");
        EXPECT_EQ(dialog.ZCOMethComboBox->ItemIndex(), 2);  // Best
        EXPECT_EQ(dialog.ZCOLevComboBox->ItemIndex(), 0);   // Normal
        EXPECT_EQ(dialog.ZCOVolComboBox->ItemIndex(), 0);
        EXPECT_EQ(dialog.ZCOUpdComboBox->ItemIndex(), 0);
        EXPECT_FALSE(dialog.ZCOSFXCheckBox->Checked());
        EXPECT_TRUE(dialog.ZCOOKButton->Enabled());
        EXPECT_EQ(dialog.ZCOPwdEdit->PasswordChar(), kPasswordMask);

        dialog.ZCOMethComboBox->SetItemIndex(1);
        dialog.ZCOLevComboBox->SetItemIndex(1);
        dialog.ZCOVolComboBox->SetItemIndex(3);
        dialog.ZCOUpdComboBox->SetItemIndex(2);
        dialog.ZCOSFXCheckBox->SetChecked(true);
        dialog.ZCOPwdEdit->SetText("Secret");
        EXPECT_FALSE(dialog.ZCOOKButton->Enabled());
        dialog.ZCOVrfEdit->SetText("secret");  // case counts
        EXPECT_FALSE(dialog.ZCOOKButton->Enabled());
        dialog.ZCOVrfEdit->SetText("Secret");
        EXPECT_TRUE(dialog.ZCOOKButton->Enabled());
        dialog.ZCOShowCheckBox->SetChecked(true);
        dialog.ZCOShowCheckBox->Click();
        EXPECT_EQ(dialog.ZCOPwdEdit->PasswordChar(), '\0');
        dialog.ZCOOKButton->Click();
        EXPECT_EQ(dialog.ModalResult, mrOk);
    }
    EXPECT_EQ(kit.CompressionMethodToUse(), smDeflated);
    EXPECT_EQ(kit.DeflationOption(), doMaximum);
    EXPECT_EQ(kit.SpanningThreshold(), 650000000);
    EXPECT_EQ(kit.StoreOptions(), soStripDrive | soRemoveDots | soRecurse | soFreshen);
    EXPECT_TRUE(freshen);
    EXPECT_TRUE(sfx);
    EXPECT_EQ(kit.Password(), "Secret");

    // Reopened: the choices again, the password to be confirmed once more.
    TZCOptForm again(nullptr, kit, sfx, freshen);
    EXPECT_EQ(again.ZCOVolComboBox->ItemIndex(), 3);
    EXPECT_EQ(again.ZCOUpdComboBox->ItemIndex(), 2);
    EXPECT_EQ(again.ZCOPwdEdit->Text(), "Secret");
    EXPECT_EQ(again.ZCOVrfEdit->Text(), "");
    EXPECT_FALSE(again.ZCOOKButton->Enabled());
    again.ZCOPwdEdit->SetText("");  // no password: OK again
    EXPECT_TRUE(again.ZCOOKButton->Enabled());
    freshen = false;
    TZCOptForm update(nullptr, kit, sfx, freshen);
    EXPECT_EQ(update.ZCOUpdComboBox->ItemIndex(), 1);  // soFreshen without FreshenOnly
}

TEST(ZipOptions, CancelChangesNothing) {
    TAbZipKit kit;
    bool sfx = false, freshen = false;
    TZCOptForm dialog(nullptr, kit, sfx, freshen);
    dialog.ZCOVolComboBox->SetItemIndex(1);
    dialog.ZCOSFXCheckBox->SetChecked(true);
    dialog.ZCOCancelButton->Click();
    EXPECT_EQ(dialog.ModalResult, mrCancel);
    EXPECT_EQ(kit.SpanningThreshold(), 0);
    EXPECT_FALSE(sfx);
}

TEST(InputDialog, HasItsEditAndButtons) {
    TDemoDlg dialog(nullptr);
    EXPECT_EQ(dialog.OKButton->ModalResult, mrOk);
    EXPECT_EQ(dialog.CancelButton1->ModalResult, mrCancel);
    const int ppi = dialog.PixelsPerInch();
    EXPECT_EQ(dialog.ClientWidth(), static_cast<int>(std::nearbyint(420.0 * ppi / 120.0)));
}

// ---------------------------------------------------------------- the driver

namespace {

std::string Option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback = "") {
    for (const std::string& a : args)
        if (a.rfind("--" + name + "=", 0) == 0) return a.substr(name.size() + 3);
    return fallback;
}
bool Flag(const std::vector<std::string>& args, const std::string& name) {
    for (const std::string& a : args)
        if (a == "--" + name) return true;
    return false;
}
std::vector<std::string> Positional(const std::vector<std::string>& args) {
    std::vector<std::string> list;
    for (const std::string& a : args)
        if (a.rfind("--", 0) != 0) list.push_back(a);
    return list;
}

TAnswers AnswersFrom(const std::vector<std::string>& args) {
    TAnswers a;
    a.Password = Option(args, "password");
    a.NeedPassword = Option(args, "need-password");
    a.Volume = std::atoi(Option(args, "volume", "-1").c_str());
    a.Update = std::atoi(Option(args, "update", "-1").c_str());
    a.Sfx = Flag(args, "sfx");
    if (Option(args, "confirm") == "cancel") a.ConfirmButtons = {"Cancel", "&No"};
    return a;
}

// --typed=PATH: PATH typed into the page's path box after it opened its
// archive, without Enter.
void TypeWithoutEnter(TQJHintComboBox* box, const std::vector<std::string>& args) {
    const std::string typed = Option(args, "typed");
    if (!typed.empty()) box->SetText(typed);
}

// --wait-for=PATH: says LISTED once the page shows its archive, then waits
// (at most a minute) until PATH exists, so that another process can change
// the archive between the listing and Start.
void WaitForTheGoAhead(const std::vector<std::string>& args) {
    const std::string flag = Option(args, "wait-for");
    if (flag.empty()) return;
    std::printf("LISTED\n");
    std::fflush(stdout);
    for (int waited = 0; !FileExists(flag) && waited < 60000; waited += 50) Sleep(50);
}

// Rows of the archive list `view` whose captions are named, selected.
void SelectRows(TListView* view, const std::vector<std::string>& captions) {
    for (int i = 0; i < view->ItemCount(); ++i)
        for (const std::string& c : captions)
            if (view->Item(i)->Caption() == c) view->Item(i)->SetSelected(true);
}

// The captions of a list's rows, '|' between them.
std::string RowCaptions(TListView* view) {
    std::string captions;
    for (int i = 0; i < view->ItemCount(); ++i) captions += (i ? "|" : "") + view->Item(i)->Caption();
    return captions;
}

void PrintBoxes(TDialogAnswerer& answerer) {
    for (const std::string& box : answerer.Boxes()) std::printf("BOX: %s\n", box.c_str());
}

// compress FOLDER ARCHIVE PANEL NAME... : selects the names in the shell
// list of FOLDER, opens ARCHIVE on the page with PANEL as its folder.
int DriveCompress(const std::vector<std::string>& args) {
    const std::vector<std::string> pos = Positional(args);
    if (pos.size() < 4) return 2;
    auto form = MakeMainWindow();
    int saves = 0;
    form->ZCAbZipKit->OnSave = [&saves](TAbBaseBrowser*) { ++saves; };
    form->CE->SetTabIndex(pgZipCompress);
    form->ZCWhatShellListView->SetRoot(pos[0]);
    for (int i = 0; i < form->ZCWhatShellListView->ItemCount(); ++i) {
        TListItem* row = form->ZCWhatShellListView->Item(i);
        for (size_t n = 3; n < pos.size(); ++n)
            if (row->Caption() == pos[n]) row->SetSelected(true);
    }
    form->ZCWhereComboBox->SetText(pos[1]);
    form->OpenZipCompressArchive();
    form->ZCWherePanel->SetCaption(pos[2] == "-" ? "" : pos[2]);
    TypeWithoutEnter(form->ZCWhereComboBox, args);
    // --ze-what=PATH opens that archive on ZIP Expand; --ze-typed=PATH then
    // types a path in its box without Enter.
    if (!Option(args, "ze-what").empty()) form->OpenArchiveInZipExpandList(Option(args, "ze-what"));
    if (!Option(args, "ze-typed").empty()) form->ZEWhatComboBox->SetText(Option(args, "ze-typed"));
    WaitForTheGoAhead(args);
    TDialogAnswerer answerer(AnswersFrom(args));
    {
        TStopPresser stop(form->SSpeedButton->Handle(), std::atoi(Option(args, "stop-after-ms", "-1").c_str()));
        try {
            form->PSpeedButtonClick(nullptr);
        } catch (const std::exception& e) {
            std::printf("EXCEPTION: %s\n", e.what());
        }
    }
    PrintBoxes(answerer);
    std::printf("STOPENABLED: %d\nZCROWS: %d\n", form->SSpeedButton->Enabled() ? 1 : 0,
                form->ZCWhereListView->ItemCount());
    std::printf("KITNAME: %s\n", form->ZCAbZipKit->FileName().c_str());
    std::printf("WHERE: %s\nSAVES: %d\nLOCKED: %d\n", form->ZCWhereComboBox->Text().c_str(), saves,
                form->ZCButton->Enabled() ? 0 : 1);
    std::printf("ZEWHAT: %s\nZEKIT: %s\n", form->ZEWhatComboBox->Text().c_str(),
                form->ZEAbZipKit->FileName().c_str());
    return 0;
}

// expand ARCHIVE DEST PANEL ROW... : a row "D:NAME" is a folder row, "F:NAME"
// a file row of the archive list showing PANEL; --zc-where=PATH names the
// ZIP Compress page's archive first.
int DriveExpand(const std::vector<std::string>& args) {
    const std::vector<std::string> pos = Positional(args);
    if (pos.size() < 3) return 2;
    auto form = MakeMainWindow();
    form->CE->SetTabIndex(pgZipExpand);
    form->ZEWhatComboBox->SetText(pos[0]);
    form->OpenZipExpandArchive();
    // --zc-where=PATH: the ZIP Compress page names that archive, as after
    // the user typed it there.
    const std::string zcWhere = Option(args, "zc-where");
    if (!zcWhere.empty()) {
        form->ZCWhereComboBox->SetText(zcWhere);
        form->OpenZipCompressArchive();
    }
    if (!Option(args, "zc-typed").empty()) form->ZCWhereComboBox->SetText(Option(args, "zc-typed"));
    form->ZEWhereShellListView->SetRoot(pos[1]);
    form->ZEWhatPanel->SetCaption(pos[2] == "-" ? "" : pos[2]);
    TypeWithoutEnter(form->ZEWhatComboBox, args);
    if (Flag(args, "listed")) {
        // The rows the list shows for the archive, selected by caption.
        form->RefillArchiveList(form->ZEWhatListView, form->ZEAbZipKit, form->ZEWhatPanel->Caption());
        std::vector<std::string> captions;
        for (size_t n = 3; n < pos.size(); ++n) captions.push_back(pos[n].substr(2));
        SelectRows(form->ZEWhatListView, captions);
    } else {
        for (size_t n = 3; n < pos.size(); ++n) {
            TListItem* row = form->ZEWhatListView->AddItem();
            row->Data = pos[n][0] == 'D' ? reinterpret_cast<void*>(1) : nullptr;
            row->SetCaption(pos[n].substr(2));
            row->SetSelected(true);
        }
    }
    WaitForTheGoAhead(args);
    TDialogAnswerer answerer(AnswersFrom(args));
    // The archive meter as each entry's progress starts.
    std::vector<int> meter;
    auto answerStop = form->ZEAbZipKit->OnArchiveItemProgress;
    form->ZEAbZipKit->OnArchiveItemProgress = [&](TAbBaseBrowser* kit, TAbArchiveItem* item, uint8_t p, bool& abort) {
        if (p == 0 || meter.empty() || meter.back() != form->ZEArchiveAbMeter->Progress())
            meter.push_back(form->ZEArchiveAbMeter->Progress());
        answerStop(kit, item, p, abort);
    };
    // --again: the same rows once more, as a user starts the next job.
    const int runs = Flag(args, "again") ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; run > 0 && i < form->ZEWhatListView->ItemCount(); ++i)
            form->ZEWhatListView->Item(i)->SetSelected(true);
        TStopPresser stop(form->SSpeedButton->Handle(),
                          run == 0 ? std::atoi(Option(args, "stop-after-ms", "-1").c_str()) : -1);
        try {
            form->PSpeedButtonClick(nullptr);
        } catch (const std::exception& e) {
            std::printf("EXCEPTION: %s\n", e.what());
        }
    }
    PrintBoxes(answerer);
    std::string shown;
    for (int m : meter) shown += (shown.empty() ? "" : ",") + std::to_string(m);
    std::printf("METER: %s\nFINALMETER: %d\n", shown.c_str(), form->ZEArchiveAbMeter->Progress());
    const TAbArchive* open = form->ZEAbZipKit->CurrentArchive();
    std::printf("ZEKIT: %s\n", form->ZEAbZipKit->FileName().c_str());
    std::printf("ZEUSABLE: %d\nZEWHAT: %s\n", open && open->State != stUnusable ? 1 : 0,
                form->ZEWhatComboBox->Text().c_str());
    std::printf("SELECTED: %d\nLOCKED: %d\nZCWHERE: %s\nZCOPEN: %d\n", form->ZEWhatListView->SelCount(),
                form->ZEButton->Enabled() ? 0 : 1, form->ZCWhereComboBox->Text().c_str(),
                form->ZCAbZipKit->CurrentArchive() ? 1 : 0);
    std::printf("ZCKIT: %s\nZEROWS: %s\n", form->ZCAbZipKit->FileName().c_str(),
                RowCaptions(form->ZEWhatListView).c_str());
    return 0;
}

// Runs a handler as the window runs it: an exception shows the framework's
// message box.
template <typename Handler>
void AsTheWindowDoes(Handler handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        App().ShowException(e);
    }
}

// test ARCHIVE ROW... : Test on the ZIP Compress page with those rows of the
// archive's root selected.
int DriveTest(const std::vector<std::string>& args) {
    const std::vector<std::string> pos = Positional(args);
    if (pos.empty()) return 2;
    auto form = MakeMainWindow();
    form->CE->SetTabIndex(pgZipCompress);
    form->ZCWhereComboBox->SetText(pos[0]);
    form->OpenArchiveInZipCompressList(pos[0]);
    TypeWithoutEnter(form->ZCWhereComboBox, args);
    WaitForTheGoAhead(args);
    TDialogAnswerer answerer(AnswersFrom(args));
    // The archive meter's percentages as the test reports them.
    std::vector<int> meter;
    auto answerStop = form->ZCAbZipKit->OnArchiveProgress;
    form->ZCAbZipKit->OnArchiveProgress = [&](TAbBaseBrowser* kit, uint8_t percent, bool& abort) {
        meter.push_back(percent);
        answerStop(kit, percent, abort);
    };
    const int runs = Flag(args, "again") ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
        SelectRows(form->ZCWhereListView, std::vector<std::string>(pos.begin() + 1, pos.end()));
        TStopPresser stop(form->SSpeedButton->Handle(), std::atoi(Option(args, "stop-after-ms", "-1").c_str()));
        AsTheWindowDoes([&] { form->TTSpeedButtonClick(nullptr); });
    }
    WaitForTheAnswerer();
    PrintBoxes(answerer);
    std::string shown;
    for (int m : meter) shown += (shown.empty() ? "" : ",") + std::to_string(m);
    std::printf("TESTMETER: %s\nZCCAPTIONS: %s\n", shown.c_str(), RowCaptions(form->ZCWhereListView).c_str());
    std::printf("STOPENABLED: %d\nLOCKED: 0\n", form->SSpeedButton->Enabled() ? 1 : 0);
    std::printf("WHERE: %s\nKITNAME: %s\nPASSWORD: %s\n", form->ZCWhereComboBox->Text().c_str(),
                form->ZCAbZipKit->FileName().c_str(), form->ZCAbZipKit->Password().c_str());
    return 0;
}

// open PAGE GOOD BAD : opens GOOD through the page's path box (Enter), then
// BAD the same way; PAGE is zc or ze.
int DriveOpen(const std::vector<std::string>& args) {
    const std::vector<std::string> pos = Positional(args);
    if (pos.size() < 3) return 2;
    auto form = MakeMainWindow();
    const bool zc = pos[0] == "zc";
    form->CE->SetTabIndex(zc ? pgZipCompress : pgZipExpand);
    TQJHintComboBox* box = zc ? form->ZCWhereComboBox : form->ZEWhatComboBox;
    TListView* list = zc ? form->ZCWhereListView : form->ZEWhatListView;
    TAbZipKit* kit = zc ? form->ZCAbZipKit : form->ZEAbZipKit;
    TDialogAnswerer answerer(AnswersFrom(args));
    for (size_t n = 1; n < 3; ++n) {
        box->SetText(pos[n]);
        // Enter in the box, as the keyboard gives it.
        SendMessageA(box->Handle(), WM_KEYDOWN, VK_RETURN, 0);
        App().ProcessMessages();
        std::printf("ROWS%zu: %d\n", n, list->ItemCount());
    }
    WaitForTheAnswerer();
    PrintBoxes(answerer);
    std::printf("OPEN: %d\nKITNAME: %s\nLOCKED: 0\n", kit->CurrentArchive() ? 1 : 0, kit->FileName().c_str());
    return 0;
}

// dblclick PAGE ARCHIVE ROW : double-clicks the file row of the archive's
// root on the page (zc or ze) and counts the entries extracted.
int DriveDoubleClick(const std::vector<std::string>& args) {
    const std::vector<std::string> pos = Positional(args);
    if (pos.size() < 3) return 2;
    auto form = MakeMainWindow();
    const bool zc = pos[0] == "zc";
    form->CE->SetTabIndex(zc ? pgZipCompress : pgZipExpand);
    form->Show();
    TListView* list = zc ? form->ZCWhereListView : form->ZEWhatListView;
    TAbZipKit* kit = zc ? form->ZCAbZipKit : form->ZEAbZipKit;
    if (zc) form->OpenArchiveInZipCompressList(pos[1]);
    else form->OpenArchiveInZipExpandList(pos[1]);
    int extracted = 0;
    auto confirm = kit->OnConfirmProcessItem;
    kit->OnConfirmProcessItem = [&](TAbBaseBrowser* k, TAbArchiveItem* item, TAbProcessType type, bool& ok) {
        if (confirm) confirm(k, item, type, ok);
        if (type == ptExtract) ++extracted;
    };
    int row = -1;
    for (int i = 0; i < list->ItemCount(); ++i)
        if (list->Item(i)->Caption() == pos[2]) row = i;
    if (row < 0) return 3;
    TDialogAnswerer answerer(AnswersFrom(args));
    RECT r{};
    ListView_GetItemRect(list->Handle(), row, &r, LVIR_LABEL);
    const LPARAM at = MAKELPARAM(r.left + 4, (r.top + r.bottom) / 2);
    AsTheWindowDoes([&] {
        for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
            SendMessageA(list->Handle(), message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
        App().ProcessMessages();
    });
    WaitForTheAnswerer();
    PrintBoxes(answerer);
    std::printf("EXTRACTED: %d\nLOCKED: 0\n", extracted);
    return 0;
}

// A tar header block of a file of size bytes, its checksum summed.
std::string TarHeaderBlock(const std::string& name, unsigned size) {
    std::string block(512, '\0');
    block.replace(0, name.size(), name);
    char field[13];
    block.replace(100, 8, "0000644", 8);
    std::snprintf(field, sizeof field, "%011o", size);
    block.replace(124, 12, field, 12);
    block.replace(136, 12, "14000000000", 12);
    block[156] = '0';
    block.replace(257, 8, "ustar  ", 8);
    block.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    std::snprintf(field, sizeof field, "%06o", sum);
    block.replace(148, 7, field, 7);
    return block;
}

// A tar that ends 200 bytes into its second header: opened on ZIP Expand it
// lists the entry before the cut and says where it is cut, once; expanded,
// that entry comes out and the closing message names the cut; Test on ZIP
// Compress finds the entry sound and names the cut too.
TEST(ZipJobs, ATarCutShortIsNamedWhenListedExpandedAndTested) {
    const std::string tar = kqtest::TempPath("cut-short.tar");
    {
        TFileStream file(tar, fmCreate);
        const std::string bytes = TarHeaderBlock("one.txt", 3) + std::string("one") + std::string(509, '\0') +
                                  TarHeaderBlock("two.txt", 3).substr(0, 200);
        file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    const std::string out = kqtest::NewFolderIn(kqtest::ScratchDir(), "cut-out");
    const std::string cut = tar + " is cut short: the archive ends 200 bytes into the tar header at byte 1024, after "
                                  "one.txt. The entries before that are listed; what the file held after it is not "
                                  "there.";
    auto form = MakeMainWindow();
    TDialogAnswerer answerer({});
    form->CE->SetTabIndex(pgZipExpand);
    form->ZEWhatComboBox->SetText(tar);
    form->OpenArchiveInZipExpandList(tar);
    EXPECT_EQ(RowCaptions(form->ZEWhatListView), "one.txt");
    form->ZEWhereShellListView->SetRoot(out);
    SelectRows(form->ZEWhatListView, {"one.txt"});
    AsTheWindowDoes([&] { form->PSpeedButtonClick(nullptr); });
    form->CE->SetTabIndex(pgZipCompress);
    form->ZCWhereComboBox->SetText(tar);
    form->OpenArchiveInZipCompressList(tar);
    SelectRows(form->ZCWhereListView, {"one.txt"});
    AsTheWindowDoes([&] { form->TTSpeedButtonClick(nullptr); });
    Sleep(300);  // the answerer takes the last box
    // Each box as its caption and its lines.
    EXPECT_EQ(answerer.Boxes(), (std::vector<std::string>{"Warning: " + cut, "Warning: ZIP Expansion complete. /  / " + cut,
                                                          "JR Kestrum: Test complete: the entry tested is sound. /  / " +
                                                              cut}));
    TFileStream extracted(out + "\\one.txt", fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(extracted.Size(), 3);
}

}  // namespace

int main(int argc, char** argv) {
    App().Initialize();
    if (argc > 2 && std::string(argv[1]) == "--drive") {
        const std::vector<std::string> args(argv + 3, argv + argc);
        int code = 2;
        if (std::string(argv[2]) == "compress") code = DriveCompress(args);
        else if (std::string(argv[2]) == "expand") code = DriveExpand(args);
        else if (std::string(argv[2]) == "test") code = DriveTest(args);
        else if (std::string(argv[2]) == "open") code = DriveOpen(args);
        else if (std::string(argv[2]) == "dblclick") code = DriveDoubleClick(args);
        std::fflush(stdout);
        return code;
    }
    App().OnException = [](const std::exception& e) { ADD_FAILURE() << "exception in a handler: " << e.what(); };
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
