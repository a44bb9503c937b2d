// The main window in this process: its pages and controls, the command line,
// the path histories, the window lock, the outside-program wait and the
// compressor's progress messages.
//
// The program is also a small probe that the script tests run (first
// argument "--probe"): it reads the main window of a running Kestrum from
// outside, sends it messages, stands in for a slow child program, and writes
// path histories through a main window of its own.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "main/Jrmf.h"
#include "main/YWUtils.h"
#include "rtl/FileSys.h"

#include "WindowDriving.h"

using namespace kq;

namespace {

// Each test that needs a child program starts this same executable with "--probe" as its first
// argument, so that main hands it to Probe instead of running the tests again.
std::string ThisProgram() { return ProgramPath(); }

// A main window with its settings file in the scratch folder.
// Its caption is changed, so that probes of tests that run beside this one
// never take it for a running Kestrum.
std::unique_ptr<TForm1> MakeMainWindow(const std::string& iniName = "") {
    auto form = std::make_unique<TForm1>(nullptr);
    form->SetCaption("Kestrum under test");
    // An empty name gives "Kestrum.ini", so tests that run one after another in this process share
    // that file unless they pass a name of their own.
    form->IniFileName = kqtest::TempPath(iniName.empty() ? "Kestrum.ini" : iniName);
    // Removing the file first means each test starts with no path histories left by an earlier
    // test; a missing file restores empty lists (see MissingFileRestoresEmptyLists).
    RemoveFile(form->IniFileName);
    return form;
}

// Messages that are posted, not sent, reach the window only through this call; the progress and
// close tests depend on it before their checks.
void Pump() { App().ProcessMessages(); }

}  // namespace

// ---------------------------------------------------------------- the window

TEST(MainWindow, HasTheFourPagesAndTheirControls) {
    {
        // A form built directly, without MakeMainWindow, keeps its defaults: the real caption and
        // a settings file named after the program. The block destroys it before the test's own
        // window is made.
        const TForm1 fresh(nullptr);
        EXPECT_EQ(fresh.Caption(), "JR Kestrum");
        EXPECT_EQ(fresh.IniFileName, ChangeFileExt(ProgramPath(), ".ini"));
    }
    auto form = MakeMainWindow();
    // ASSERT stops the test here, because the loop below reads pages 0 to 3 without checking.
    ASSERT_EQ(form->CE->PageCount(), 4);
    const char* const pages[] = {"ZIP Compress", "Kestrum Compress", "Kestrum Expand", "ZIP Expand"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(form->CE->Page(i)->Caption(), pages[i]);
    EXPECT_EQ(form->CE->TabIndex(), pgZipCompress);
    EXPECT_TRUE(form->ZIPCompress1->Checked());
    EXPECT_FALSE(form->SSpeedButton->Enabled());
    EXPECT_EQ(form->StatusBar1->SimpleText(), "For Help, press F1");

    // The path boxes were replaced by hint combo boxes that sit where the
    // ordinary ones were, on their page, with their labels pointing at them.
    const std::pair<TQJHintComboBox*, TTabSheet*> boxes[] = {
        {form->ZCWhereComboBox, form->ZCTabSheet}, {form->CWhatComboBox, form->CTabSheet},
        {form->CWhereComboBox, form->CTabSheet},   {form->EWhatComboBox, form->ETabSheet},
        {form->EWhereComboBox, form->ETabSheet},   {form->ZEWhatComboBox, form->ZETabSheet}};
    // Each replacement box is checked for null before it is dereferenced; its Name is streamed
    // into every failure so the message shows which box is wrong.
    for (const auto& [box, sheet] : boxes) {
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->Parent(), sheet) << box->Name;
        EXPECT_TRUE(box->TabStop()) << box->Name;
    }
    EXPECT_EQ(form->CWhatLabel->FocusControl, form->CWhatComboBox);
    EXPECT_EQ(form->ZEWhatLabel->FocusControl, form->ZEWhatComboBox);

    // Kestrum rows: number labels at "0", size gauges full from the start.
    for (TLabel* label : {form->CRNumLabel, form->CWNumLabel, form->CNumLabel, form->ERNumLabel, form->ENumLabel})
        EXPECT_EQ(label->Caption(), "0");
    // A full gauge is 100 parts complete; both size gauges start that way, before any job has run.
    EXPECT_EQ(form->CSizJRGauge->PartsComplete(), 100);
    EXPECT_EQ(form->ESizJRGauge->PartsComplete(), 100);
    EXPECT_FALSE(form->ZEOptButton->Visible());
    EXPECT_FALSE(form->CETimer->Enabled());
    // The progress timer stays off until a job starts and ticks every 100 milliseconds.
    EXPECT_EQ(form->CETimer->Interval(), 100u);

    // Paths of the program's folder.
    EXPECT_EQ(App().HelpFile, ProgramFolder() + "HELP\\Kestrum.hlp");
    // Unlike the help path, the temp folder is expected without a trailing backslash.
    EXPECT_EQ(form->IconTempFolder, ProgramFolder() + "TEMP");
}

TEST(MainWindow, ClientAreaIsScaledToTheScreen) {
    auto form = MakeMainWindow();
    // The design size is 800 x 575 at 120 pixels per inch; at 96 the client area should be 640 x
    // 460, within one pixel for rounding.
    const int ppi = form->PixelsPerInch();
    EXPECT_NEAR(form->ClientWidth(), 800 * ppi / 120.0, 1);
    EXPECT_NEAR(form->ClientHeight(), 575 * ppi / 120.0, 1);
}

TEST(MainWindow, AnchoredControlsFollowTheWindowWidth) {
    auto form = MakeMainWindow();
    // The measured controls sit on the Kestrum Compress page, so that page is brought to the front
    // first.
    form->CE->SetTabIndex(pgKestrumCompress);
    const int boxWidth = form->CWhatComboBox->Width();
    const int buttonLeft = form->CButton->Left();
    const int gaugeLeft = form->CJRGauge->Left();
    // After widening by 100 pixels, the right-anchored box grows by 100, the button moves 100 to
    // the right, and the gauge keeps its place.
    form->SetClientWidth(form->ClientWidth() + 100);
    EXPECT_EQ(form->CWhatComboBox->Width(), boxWidth + 100);
    EXPECT_EQ(form->CButton->Left(), buttonLeft + 100);
    EXPECT_EQ(form->CJRGauge->Left(), gaugeLeft);  // not anchored
}

TEST(MainWindow, ModeMenuAndTabsAgree) {
    auto form = MakeMainWindow();
    form->ExpandClick(form->Expand);
    EXPECT_EQ(form->CE->TabIndex(), pgKestrumExpand);
    EXPECT_TRUE(form->Expand->Checked());
    EXPECT_FALSE(form->ZIPCompress1->Checked());

    // Setting the index does not call CEChange here; the test calls it itself, as the tab control
    // would after a change, and the ZIP Expand menu item must then be the only checked one.
    form->CE->SetTabIndex(pgZipExpand);
    form->CEChange(form->CE);
    EXPECT_TRUE(form->ZIPExpand1->Checked());
    EXPECT_FALSE(form->Expand->Checked());

    // allow starts false, so the first check proves that CEChanging sets it to true when no job
    // runs.
    bool allow = false;
    form->CEChanging(form->CE, allow);
    EXPECT_TRUE(allow);
    // Locking the page's controls marks a job as running; the same call must then refuse the page
    // change.
    form->EnableJobControls(pgZipExpand, false);
    form->CEChanging(form->CE, allow);
    EXPECT_FALSE(allow);  // no page change while a job runs
    // Unlocking again leaves no job marked running when the form is destroyed.
    form->EnableJobControls(pgZipExpand, true);
}

// One command line: the arguments ApplyCommandLine gets, the page it should select, and the
// expected texts of that page's what and where boxes.
struct TCommandLineCase {
    std::vector<std::string> Args;
    int Page;
    std::string What, Where;
};

TEST(MainWindow, CommandLineFillsWhatAndWhereOfThePage) {
    // "c", "E" and "expand" show that the letter case does not matter and that a word works as
    // well as a letter. "Z", an empty argument and no arguments at all keep the ZIP Compress page
    // and fill nothing.
    const TCommandLineCase cases[] = {
        {{"c", "C:\\in\\a.rar", "C:\\out\\a.rar.kq"}, pgKestrumCompress, "C:\\in\\a.rar", "C:\\out\\a.rar.kq"},
        {{"E", "C:\\in\\a.rar.kq"}, pgKestrumExpand, "C:\\in\\a.rar.kq", ""},
        {{"expand", "x", "y"}, pgKestrumExpand, "x", "y"},
        {{"Z", "x", "y"}, pgZipCompress, "", ""},
        {{""}, pgZipCompress, "", ""},
        {{}, pgZipCompress, "", ""},
    };
    for (const auto& c : cases) {
        // A new window for each case, so a page or text set by an earlier case cannot carry over.
        auto form = MakeMainWindow();
        form->ApplyCommandLine(c.Args);
        // The first argument names the case in a failure message; the empty check keeps the last
        // case from indexing an empty vector.
        EXPECT_EQ(form->CE->TabIndex(), c.Page) << (c.Args.empty() ? "" : c.Args[0]);
        // Only Kestrum Expand uses the expand boxes. The ZIP cases read the compress boxes and
        // expect them to stay empty.
        TQJHintComboBox* what = c.Page == pgKestrumExpand ? form->EWhatComboBox : form->CWhatComboBox;
        TQJHintComboBox* where = c.Page == pgKestrumExpand ? form->EWhereComboBox : form->CWhereComboBox;
        EXPECT_EQ(what->Text(), c.What);
        EXPECT_EQ(where->Text(), c.Where);
        EXPECT_EQ(form->Compress->Checked(), c.Page == pgKestrumCompress);
        EXPECT_EQ(form->Expand->Checked(), c.Page == pgKestrumExpand);
        EXPECT_EQ(form->ZIPCompress1->Checked(), c.Page == pgZipCompress);
    }
}

TEST(MainWindow, JobLockDisablesThePageAndTheCommonControls) {
    auto form = MakeMainWindow();
    form->EnableJobControls(pgKestrumCompress, false);
    // The page's own controls and the two common speed buttons must all be disabled; each is cast
    // to TControl so that one list can hold them all.
    for (TControl* c : {static_cast<TControl*>(form->CWhatComboBox), static_cast<TControl*>(form->CButton),
                        static_cast<TControl*>(form->COptButton), static_cast<TControl*>(form->PSpeedButton),
                        static_cast<TControl*>(form->TTSpeedButton)})
        EXPECT_FALSE(c->Enabled()) << c->Name;
    // Stop is the one button that comes alive during a job, and Exit stays usable in the menu.
    EXPECT_TRUE(form->SSpeedButton->Enabled());
    EXPECT_FALSE(form->Actions1->Enabled());
    EXPECT_FALSE(form->Start1->Enabled());
    EXPECT_TRUE(form->Exit1->Enabled());
    // Only the locked page changes: a box on the expand page keeps its state.
    EXPECT_TRUE(form->EWhatComboBox->Enabled());  // other pages stay as they were
    EXPECT_TRUE(form->JobRunning());

    // Stop only greys itself out; the silent abort ends the click.
    EXPECT_THROW(form->SSpeedButtonClick(form->SSpeedButton), EAbort);
    EXPECT_FALSE(form->SSpeedButton->Enabled());

    // Unlocking enables the page and Start again, greys out Stop and clears the running flag.
    form->EnableJobControls(pgKestrumCompress, true);
    EXPECT_TRUE(form->CWhatComboBox->Enabled());
    EXPECT_TRUE(form->Start1->Enabled());
    EXPECT_FALSE(form->SSpeedButton->Enabled());
    EXPECT_FALSE(form->JobRunning());
}

TEST(MainWindow, F1IsTakenByTheWindow) {
    auto form = MakeMainWindow();
    // With no help file set, the F1 key is handled without starting anything outside the test.
    App().HelpFile.clear();  // no help system to start in a test
    WORD key = VK_F1;
    // The key is passed by reference. F1 is set to 0, meaning the window has consumed it, while
    // any other key comes back unchanged.
    form->FormKeyDown(form.get(), key, 0);
    EXPECT_EQ(key, 0);
    key = 'A';
    form->FormKeyDown(form.get(), key, 0);
    EXPECT_EQ(key, 'A');
}

TEST(MainWindow, PathBoxHintIsItsWholeText) {
    auto form = MakeMainWindow();
    form->CWhatComboBox->SetText("C:\\a rather\\long\\path\\to\\an\\archive.rar");
    std::string hint;
    bool canShow = true;
    THintInfo info;
    info.HintControl = form->CWhatComboBox;
    // When the hint is for a path box, the hint text becomes the box's whole text, so a long path
    // can be read in full.
    form->ApplicationEvents1ShowHint(hint, canShow, info);
    EXPECT_EQ(hint, "C:\\a rather\\long\\path\\to\\an\\archive.rar");
    // For any other control the hint is left exactly as it came in.
    info.HintControl = form->CButton;
    hint = "as it was";
    form->ApplicationEvents1ShowHint(hint, canShow, info);
    EXPECT_EQ(hint, "as it was");
}

// ---------------------------------------------------------------- settings file

TEST(PathHistories, KestrumCompressAppendsByTheTable) {
    // One Kestrum compress job writes six sections: the what path goes to ZCWhere, CWhat, EWhere
    // and ZEWhat, and the where path goes to CWhere and EWhat, so a compressed file is offered
    // again later for expansion.
    auto form = MakeMainWindow();
    form->CWhatComboBox->SetText("C:\\data\\a.zip");
    form->CWhereComboBox->SetText("C:\\data\\a.zip.kq");
    form->AppendJobPathHistories(pgKestrumCompress);
    const TMemIniFile ini(form->IniFileName);
    for (const char* section : {"ZCWhere", "CWhat", "EWhere", "ZEWhat"})
        EXPECT_EQ(ini.ReadString(section, "Filename1", ""), "C:\\data\\a.zip") << section;
    for (const char* section : {"CWhere", "EWhat"})
        EXPECT_EQ(ini.ReadString(section, "Filename1", ""), "C:\\data\\a.zip.kq") << section;
    // The boxes of the other pages get the new entry as well, not only the settings file.
    EXPECT_EQ(form->EWhatComboBox->ItemCount(), 1);

    // A path that differs only in case is not added again; a new one gets
    // the next number.
    form->CWhatComboBox->SetText("c:\\DATA\\A.ZIP");
    form->CWhereComboBox->SetText("C:\\data\\b.zip.kq");
    form->AppendJobPathHistories(pgKestrumCompress);
    const TMemIniFile again(form->IniFileName);
    EXPECT_FALSE(again.ValueExists("CWhat", "Filename2"));
    EXPECT_EQ(again.ReadString("CWhere", "Filename2", ""), "C:\\data\\b.zip.kq");
    EXPECT_EQ(form->CWhatComboBox->ItemCount(), 1);
}

TEST(PathHistories, RestoreCutsByPositionAndKeepsOtherSections) {
    auto form = MakeMainWindow();
    // The file holds a section that is not a history, ten CWhat entries, and EWhat keys written
    // out of number order.
    std::string text = "[Email]\r\nServer=mail.example\r\n[CWhat]\r\n";
    for (int i = 1; i <= 10; ++i) text += "Filename" + std::to_string(i) + "=C:\\f" + std::to_string(i) + "\r\n";
    text += "[EWhat]\r\nFilename2=C:\\second\r\nFilename1=C:\\first\r\n";
    {
        // Written in binary so the "\r\n" line ends reach the file as they are.
        std::ofstream out(form->IniFileName, std::ios::binary);
        out << text;
    }
    form->CWhatComboBox->SetText("typed");
    // Restoring fills every box's list from its section and leaves the text typed into the box
    // alone.
    form->RestorePathHistories();
    ASSERT_EQ(form->CWhatComboBox->ItemCount(), 10);
    EXPECT_EQ(form->CWhatComboBox->Item(0), "C:\\f1");
    // The tenth value keeps nothing of "Filename10=": a key with two digits is cut off as a whole.
    EXPECT_EQ(form->CWhatComboBox->Item(9), "C:\\f10");  // two-digit key, whole prefix cut
    EXPECT_EQ(form->CWhatComboBox->Text(), "typed");    // texts are not touched
    // EWhat's first list entry is the value written first in the file, Filename2, so entries
    // follow their order in the file, not their key numbers.
    EXPECT_EQ(form->EWhatComboBox->Item(0), "C:\\second");  // taken by position
    EXPECT_EQ(form->ZCWhereComboBox->ItemCount(), 0);

    form->EWhereComboBox->SetText("C:\\x.zip");
    form->EWhatComboBox->SetText("C:\\x.zip.kq");
    // A Kestrum expand job stores its where path in CWhat; ten entries are already there, so it
    // becomes Filename11. The Email section must survive the rewrite.
    form->AppendJobPathHistories(pgKestrumExpand);
    const TMemIniFile ini(form->IniFileName);
    EXPECT_EQ(ini.ReadString("Email", "Server", ""), "mail.example");
    EXPECT_EQ(ini.ReadString("CWhat", "Filename11", ""), "C:\\x.zip");
}

TEST(PathHistories, MissingFileRestoresEmptyLists) {
    auto form = MakeMainWindow();
    // The stale entry is cleared because the settings file was removed when the window was made.
    form->CWhatComboBox->AddItem("stale");
    form->RestorePathHistories();
    EXPECT_EQ(form->CWhatComboBox->ItemCount(), 0);
}

TEST(PathHistories, UnwritableFileRaisesAndKeepsTheLists) {
    auto form = MakeMainWindow();
    // The folder does not exist, so the settings file cannot be created and EFCreateError is
    // raised. The box still holds the new entry afterwards.
    form->IniFileName = kqtest::TempPath("no-such-folder\\Kestrum.ini");
    form->ZEWhatComboBox->SetText("C:\\z.zip");
    EXPECT_THROW(form->AppendJobPathHistories(pgZipExpand), EFCreateError);
    EXPECT_EQ(form->ZEWhatComboBox->ItemCount(), 1);
}

// ---------------------------------------------------------------- progress

TEST(Progress, MessagesCarrySixtyFourBitCounts) {
    auto form = MakeMainWindow();
    // A count comes in two halves: its high 32 bits in wParam and its low 32 bits in lParam. 1 and
    // 0 give 4294967296, and 0 and 0xFFFFFFFF give 4294967295.
    SendMessageA(form->Handle(), WM_COMPRESS_WRITTEN, 1, 0);
    SendMessageA(form->Handle(), WM_COMPRESS_READ, 0, static_cast<LPARAM>(0xFFFFFFFFu));
    SendMessageA(form->Handle(), WM_EXPAND_READ, 2, 5);
    // wParam of all ones and 0xFFFFFFFE read as a signed 64-bit value give -2. This one is posted,
    // so it arrives only when Pump runs.
    PostMessageA(form->Handle(), WM_EXPAND_WRITTEN, static_cast<WPARAM>(-1), static_cast<LPARAM>(0xFFFFFFFEu));
    // A reserved application message that the window does not use must return 0.
    EXPECT_EQ(SendMessageA(form->Handle(), WM_APP_RESERVED, 7, 7), 0);
    Pump();
    EXPECT_EQ(form->JobProgress.CompressWritten, 4294967296LL);
    EXPECT_EQ(form->JobProgress.CompressRead, 4294967295LL);
    EXPECT_EQ(form->JobProgress.ExpandRead, 2 * 4294967296LL + 5);
    EXPECT_EQ(form->JobProgress.ExpandWritten, -2);

    // FormatByteCount(1000) is "1", then a separator, then "000"; taking the characters between
    // them gives the locale's thousands separator, so the expected texts match any locale.
    const std::string sep = FormatByteCount(1000).substr(1, FormatByteCount(1000).size() - 4);
    form->RefreshJobProgress(pgKestrumCompress, false);
    EXPECT_EQ(form->CWNumLabel->Caption(), "4" + sep + "294" + sep + "967" + sep + "296");
    EXPECT_EQ(form->CRNumLabel->Caption(), "4" + sep + "294" + sep + "967" + sep + "295");
    // The compress difference is read minus written: 4294967295 - 4294967296 = -1, too short to
    // have a separator.
    EXPECT_EQ(form->CNumLabel->Caption(), "-1");
    form->RefreshJobProgress(pgKestrumExpand, false);
    // For expansion it is written minus read: -2 - (2 * 4294967296 + 5) = -(2 * 4294967296 + 7).
    EXPECT_EQ(form->ENumLabel->Caption(), "-" + FormatByteCount(2 * 4294967296LL + 7));
}

TEST(Progress, TimerShowsCompressionOnlyOnceSomethingWasWritten) {
    auto form = MakeMainWindow();
    form->CE->SetTabIndex(pgKestrumCompress);
    form->CNumLabel->SetCaption("unchanged");
    form->JobProgress.CompressRead = 5000;
    form->JobProgress.CompressWritten = 0;
    form->CETimer->SetEnabled(true);
    // A tick updates the read count, but it leaves the difference label alone while nothing has
    // been written.
    form->CETimerTimer(form->CETimer);
    EXPECT_EQ(form->CRNumLabel->Caption(), FormatByteCount(5000));
    EXPECT_EQ(form->CNumLabel->Caption(), "unchanged");
    // The final refresh after a run shows the difference even with nothing written: 5000 - 0 =
    // 5000.
    form->RefreshJobProgress(pgKestrumCompress, true);  // after a run: always
    EXPECT_EQ(form->CNumLabel->Caption(), FormatByteCount(5000));
    form->JobProgress.CompressWritten = 1000;
    form->CETimerTimer(form->CETimer);
    // Once 1000 bytes are written the tick shows 5000 - 1000 = 4000.
    EXPECT_EQ(form->CNumLabel->Caption(), FormatByteCount(4000));
    form->CETimer->SetEnabled(false);
    form->JobProgress.CompressWritten = 2000;
    // With the timer disabled, the tick handler must ignore the call, so 2000 written does not
    // change the label.
    form->CETimerTimer(form->CETimer);  // a late tick of a stopped timer does nothing
    EXPECT_EQ(form->CNumLabel->Caption(), FormatByteCount(4000));
}

TEST(Progress, GaugesFollowTheCounters) {
    auto form = MakeMainWindow();
    // With 1000 parts per gauge, the counts map one to one onto parts: read 600, written 200, and
    // the difference gauge at 600 - 200 = 400.
    for (TJRGauge* g : {form->CRJRGauge, form->CWJRGauge, form->CJRGauge}) g->SetTotalParts(1000);
    form->JobProgress.CompressRead = 600;
    form->JobProgress.CompressWritten = 200;
    form->RefreshJobProgress(pgKestrumCompress, true);
    EXPECT_EQ(form->CRJRGauge->PartsComplete(), 600);
    EXPECT_EQ(form->CWJRGauge->PartsComplete(), 200);
    EXPECT_EQ(form->CJRGauge->PartsComplete(), 400);
}

// ---------------------------------------------------------------- outside programs

TEST(ExternalPrograms, AStartFailureReturnsAtOnceWithTheSystemsReason) {
    auto form = MakeMainWindow();
    // The program does not exist, so the call returns at once with Started false and the system's
    // error code in StartError.
    const TExternalRun run = form->RunExternalAndWait("\"C:\\no\\such\\program.exe\" x", "", SW_HIDE);
    EXPECT_FALSE(run.Started);
    EXPECT_FALSE(run.Succeeded());
    EXPECT_NE(run.StartError, 0u);
}

// The program's exit code comes back, whatever it is: 0 alone is success.
TEST(ExternalPrograms, TheExitCodeIsRead) {
    auto form = MakeMainWindow();
    // The codes include 255 and a value with the top bit set, to show that the full 32-bit exit
    // code comes back; only 0 counts as success.
    for (const uint32_t code : {0u, 1u, 2u, 255u, 0xC0000005u}) {
        const TExternalRun run =
            form->RunExternalAndWait("\"" + ThisProgram() + "\" --probe exit " + std::to_string(code), "", SW_HIDE);
        EXPECT_TRUE(run.Started) << code;
        EXPECT_EQ(run.ExitCode, code);
        EXPECT_EQ(run.Succeeded(), code == 0) << code;
    }
}

TEST(ExternalPrograms, WindowStaysResponsiveWhileAChildRuns) {
    auto form = MakeMainWindow();
    const HWND window = form->Handle();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, failed{0};
    // Another thread talks to the window as the compressor would, with sent
    // messages, the whole time the child runs.
    std::thread peer([&] {
        uint32_t n = 0;
        while (!done) {
            DWORD_PTR result = 0;
            if (SendMessageTimeoutA(window, WM_COMPRESS_READ, 0, static_cast<LPARAM>(++n), SMTO_NORMAL, 1000, &result))
                ++answered;
            else
                ++failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // The child sleeps for two seconds, so the waiting call must keep handling sent messages
    // during that time, or the peer's sends would time out.
    const bool started =
        form->RunExternalAndWait("\"" + ThisProgram() + "\" --probe sleep 2000", "", SW_HIDE).Started;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    done = true;
    peer.join();
    EXPECT_TRUE(started);
    // 1900 ms rather than 2000 allows for timer granularity while still proving that the call
    // waited for the child.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));  // it did wait for the child
    EXPECT_GE(answered.load(), 10);
    EXPECT_EQ(failed.load(), 0);
    // Any answered send stores its count, so a positive value shows the messages were handled by
    // the window itself.
    EXPECT_GT(form->JobProgress.CompressRead, 0);
}

TEST(ExternalPrograms, MessagesPostedAtTheEndAreTakenBeforeReturning) {
    auto form = MakeMainWindow();
    // The window handle is passed in decimal. The child posts WM_COMPRESS_WRITTEN with halves 1
    // and 7 and exits, so 4294967296 + 7 must already be stored when RunExternalAndWait returns.
    const std::string command = "\"" + ThisProgram() + "\" --probe post " +
                                std::to_string(reinterpret_cast<uintptr_t>(form->Handle())) + " " +
                                std::to_string(WM_COMPRESS_WRITTEN) + " 1 7";
    ASSERT_TRUE(form->RunExternalAndWait(command, "", SW_HIDE).Succeeded());
    EXPECT_EQ(form->JobProgress.CompressWritten, 4294967296LL + 7);
}

TEST(ExternalPrograms, CloseDuringAJobWaitsForItsFinalBlock) {
    auto form = MakeMainWindow();
    form->Show();
    form->EnableJobControls(pgKestrumCompress, false);
    // The close is posted while the page is locked, so the wait loop receives it during the job.
    PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(form->RunExternalAndWait("\"" + ThisProgram() + "\" --probe sleep 300", "", SW_HIDE).Succeeded());
    // The close came while the job waited: the window and its controls are
    // still there for the rest of the job.
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    form->CRNumLabel->SetCaption("still usable");
    form->EnableJobControls(pgKestrumCompress, true);
    // Once the controls are unlocked, pumping messages lets the delayed close take effect, and the
    // window is hidden.
    Pump();
    EXPECT_FALSE(IsWindowVisible(form->Handle()));  // closed once the job was done
}

// ---------------------------------------------------------------- the probe

namespace {

// The image path of the process that owns a window.
std::string ProgramOf(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // Limited query rights are enough to read the image name; when the process cannot be opened
    // the result is an empty string, which matches no wanted program.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    char path[MAX_PATH] = {};
    // size goes in as the buffer length and comes back as the length of the name.
    DWORD size = sizeof path;
    const BOOL ok = QueryFullProcessImageNameA(process, 0, path, &size);
    CloseHandle(process);
    return ok ? path : "";
}

// The visible main window "JR Kestrum"; with KQ_PROBE_PROGRAM set, only the
// one of that program, so tests that run side by side keep to their own.
HWND WaitForMainWindow(double seconds) {
    // An empty KQ_PROBE_PROGRAM counts as unset, so any visible "JR Kestrum" window can be found.
    const char* wanted = std::getenv("KQ_PROBE_PROGRAM");
    struct TSearch {
        const char* Wanted;
        HWND Found;
    } search{wanted && *wanted ? wanted : nullptr, nullptr};
    // The search repeats every kPollMs until a window is found or the deadline passes; the result
    // is null on time-out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        // Cleared each round so a window found in an earlier round is never returned.
        search.Found = nullptr;
        EnumWindows(
            [](HWND w, LPARAM p) {
                auto* s = reinterpret_cast<TSearch*>(p);
                char title[64] = {};
                GetWindowTextA(w, title, sizeof title);
                // Returning TRUE goes on to the next top-level window; the first match returns
                // FALSE, which ends the enumeration.
                if (std::string(title) != "JR Kestrum" || !IsWindowVisible(w)) return TRUE;
                // Paths are compared without regard to case, as Windows paths are.
                if (s->Wanted && lstrcmpiA(ProgramOf(w).c_str(), s->Wanted) != 0) return TRUE;
                s->Found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.Found) return search.Found;
        if (std::chrono::steady_clock::now() > until) return nullptr;
        Sleep(kqtest::kPollMs);
    }
}

using kqtest::TextOf;

// Prints the window's rectangle, its page and every combo box: visibility,
// text and list entries, separated by tabs.
int ProbeWindow(double seconds) {
    HWND w = WaitForMainWindow(seconds);
    // Exit code 3 means no main window appeared in time; ping, close and click use it the same
    // way.
    if (!w) return 3;
    kqtest::WaitInputIdle(w);  // until it has finished showing
    RECT r;
    GetWindowRect(w, &r);
    // Screen coordinates of the whole window, borders included.
    std::printf("WINDOW %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    std::vector<HWND> children;
    // Child enumeration also reaches nested windows, so boxes that sit on tab sheets are found.
    EnumChildWindows(
        w, [](HWND c, LPARAM p) { reinterpret_cast<std::vector<HWND>*>(p)->push_back(c); return TRUE; },
        reinterpret_cast<LPARAM>(&children));
    for (HWND c : children) {
        char cls[64] = {};
        GetClassNameA(c, cls, sizeof cls);
        if (lstrcmpiA(cls, WC_TABCONTROLA) == 0) {
            DWORD_PTR page = 0;
            // Each cross-process query has a 2-second limit and gives up on a hung window, so the
            // probe itself cannot hang.
            SendMessageTimeoutA(c, TCM_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &page);
            std::printf("PAGE %d\n", static_cast<int>(page));
        } else if (lstrcmpiA(cls, "ComboBox") == 0) {
            // One line per box: "COMBO", its visibility, its edit text, then each list entry, all
            // separated by tabs.
            std::string line = std::string("COMBO\t") + (IsWindowVisible(c) ? "visible" : "hidden") + "\t" + TextOf(c);
            DWORD_PTR count = 0;
            SendMessageTimeoutA(c, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
            for (DWORD_PTR i = 0; i < count; ++i) {
                // Read as wide text: across processes the list hands over
                // the text as it keeps it.
                wchar_t wide[4096] = {};
                // An entry longer than the 4096-character buffer is not handled; the buffer is
                // zeroed first so a failed read gives an empty entry.
                SendMessageTimeoutW(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG, 2000,
                                    nullptr);
                char item[4096] = {};
                // Converted to the ANSI code page for printing on the console.
                WideCharToMultiByte(CP_ACP, 0, wide, -1, item, sizeof item, nullptr, nullptr);
                line += std::string("\t") + item;
            }
            std::printf("%s\n", line.c_str());
        }
    }
    // Flushed so a script reading the pipe gets every line before the process ends.
    std::fflush(stdout);
    return 0;
}

int ProbePing(double seconds) {
    HWND w = WaitForMainWindow(seconds);
    if (!w) return 3;
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR result = 0;
    // WM_NULL does nothing, so the round trip measures only whether the window answers within 2
    // seconds; a time-out gives exit code 4.
    const bool ok = SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result) != 0;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("PING %s %lld\n", ok ? "ok" : "timeout", static_cast<long long>(ms));
    return ok ? 0 : 4;
}

int ProbeAppend(const std::string& ini, int page, const std::string& what, const std::string& where) {
    TForm1 form(nullptr);
    form.SetCaption("Kestrum probe");  // not a main window for other probes
    form.IniFileName = ini;
    // Rows follow the order of the four pages. The ZIP pages have a single path box, so both
    // columns name the same box.
    TQJHintComboBox* boxes[4][2] = {{form.ZCWhereComboBox, form.ZCWhereComboBox},
                                    {form.CWhatComboBox, form.CWhereComboBox},
                                    {form.EWhatComboBox, form.EWhereComboBox},
                                    {form.ZEWhatComboBox, form.ZEWhatComboBox}};
    // The histories are restored first so the append adds to what the file already holds and
    // checks for duplicates against it.
    form.RestorePathHistories();
    boxes[page][0]->SetText(what);
    // For a ZIP page only the what text is set; the where argument is ignored.
    if (boxes[page][1] != boxes[page][0]) boxes[page][1]->SetText(where);
    form.AppendJobPathHistories(page);
    return 0;
}

int Probe(int argc, char** argv) {
    // argv[1] is "--probe"; argv[2] names the command, and a missing command falls through to the
    // usage text.
    const std::string command = argc > 2 ? argv[2] : "";
    if (command == "sleep" && argc > 3) {
        Sleep(static_cast<DWORD>(std::atoi(argv[3])));
        return 0;
    }
    // The child ends here with exactly the requested exit code, which TheExitCodeIsRead reads
    // back.
    if (command == "exit" && argc > 3) ExitProcess(static_cast<UINT>(std::strtoul(argv[3], nullptr, 10)));
    if (command == "post" && argc > 6) {
        // The handle arrives as a decimal number, as MessagesPostedAtTheEndAreTakenBeforeReturning
        // writes it.
        const HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(argv[3], nullptr, 10)));
        PostMessageA(target, static_cast<UINT>(std::atoi(argv[4])), static_cast<WPARAM>(std::atoll(argv[5])),
                     static_cast<LPARAM>(std::atoll(argv[6])));
        return 0;
    }
    // The wait in seconds is optional: 20 for window and ping, 5 for close, 10 for click.
    if (command == "window") return ProbeWindow(argc > 3 ? std::atof(argv[3]) : 20);
    if (command == "ping") return ProbePing(argc > 3 ? std::atof(argv[3]) : 20);
    if (command == "close") {
        HWND w = WaitForMainWindow(argc > 3 ? std::atof(argv[3]) : 5);
        if (w) PostMessageA(w, WM_CLOSE, 0, 0);
        return w ? 0 : 3;
    }
    if (command == "click" && argc > 3) {
        // Presses the visible button of the main window with this caption.
        HWND w = WaitForMainWindow(argc > 4 ? std::atof(argv[4]) : 10);
        if (!w) return 3;
        std::vector<HWND> children;
        EnumChildWindows(
            w, [](HWND c, LPARAM p) { reinterpret_cast<std::vector<HWND>*>(p)->push_back(c); return TRUE; },
            reinterpret_cast<LPARAM>(&children));
        for (HWND c : children)
            if (IsWindowVisible(c) && TextOf(c) == argv[3]) {
                // The click is posted rather than sent, so the probe does not wait for whatever
                // the button's handler does.
                PostMessageA(c, BM_CLICK, 0, 0);
                return 0;
            }
        // Exit code 4: the window was found, but no visible child has that caption.
        return 4;
    }
    if (command == "show" && argc > 4) {
        // A main window of this process on a page, for a look at it.
        TForm1 form(nullptr);
        // argv[3] is the page index and argv[4] the time in milliseconds; messages are pumped for
        // that time so the window paints and answers.
        form.CE->SetTabIndex(std::atoi(argv[3]));
        form.Show();
        const DWORD until = GetTickCount() + static_cast<DWORD>(std::atoi(argv[4]));
        while (GetTickCount() < until) {
            App().ProcessMessages();
            Sleep(20);
        }
        return 0;
    }
    if (command == "append" && argc > 6) return ProbeAppend(argv[3], std::atoi(argv[4]), argv[5], argv[6]);
    std::fprintf(stderr, "usage: --probe sleep MS | exit CODE | post HWND MSG WPARAM LPARAM | window [S] | ping [S]"
                         " | close [S]"
                         " | click CAPTION [S] | show PAGE MS | append INI PAGE WHAT WHERE\n");
    // Exit code 2 marks a command or argument count that no branch accepted.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The application is set up before the branch, because the probe commands build forms too.
    App().Initialize();
    if (argc > 1 && std::string(argv[1]) == "--probe") return Probe(argc, argv);
    // An exception that escapes an event handler becomes a failure of the test that is running at
    // the time.
    App().OnException = [](const std::exception& e) { ADD_FAILURE() << "exception in a handler: " << e.what(); };
    // Google Test takes its own flags out of argv before the tests run.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
