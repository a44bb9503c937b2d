// The archive lists and drag and drop of the main window in this process.
//
// The GoogleTest cases check what needs no outside fixture: sorting by
// every column with folders first, the guard against nested work, and that
// the shell's icons and type names come without any file being made.
//
// The program is also the driver that test_archive_lists.py runs (first
// argument "--drive"): it opens archives made by Info-ZIP and Python in a
// real main window, walks their folders through the lists, renames through
// the in-place editor, deletes, makes folders and moves through the popup
// commands, drops files with WM_DROPFILES, drags rows onto the folder list
// with the mouse messages of a drag, and prints what the window shows.  A
// helper thread answers every dialog the window opens and prints it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "archive/AbUtils.h"
#include "archive/AbZipKit.h"
#include "main/Jrmf.h"
#include "rtl/FileSys.h"

#include "WindowDriving.h"

using namespace kq;

namespace {

std::unique_ptr<TForm1> MakeMainWindow() {
    auto form = std::make_unique<TForm1>(nullptr);
    form->SetCaption("Kestrum under test");
    form->IniFileName = kqtest::TempPath("Kestrum.ini");
    return form;
}

void Pump(int ms = 0) {
    const DWORD until = GetTickCount() + static_cast<DWORD>(ms);
    do {
        App().ProcessMessages();
        if (ms) Sleep(10);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
}

std::vector<std::string> Captions(const TListView* view) {
    std::vector<std::string> rows;
    for (int i = 0; i < view->ItemCount(); ++i) rows.push_back(view->Item(i)->Caption());
    return rows;
}

// A new archive made by the kit itself, with these entries (empty files).
void MakeArchive(TAbZipKit& kit, const std::string& path, const std::vector<std::pair<std::string, int>>& entries) {
    RemoveFile(path);
    const std::string source = kqtest::TempPath("src");
    kit.SetFileName(path);
    for (const auto& [name, size] : entries) {
        std::string disk = source + "\\" + name;
        for (char& c : disk)
            if (c == '/') c = '\\';
        ForceDirectoryPath(ExtractFileDir(disk));
        TFileStream f(disk, fmCreate);
        const std::string bytes(static_cast<size_t>(size), 'x');
        if (size) f.WriteBuffer(bytes.data(), size);
    }
    kit.SetBaseDirectory(source);
    for (const auto& entry : entries) {
        std::string disk = entry.first;
        for (char& c : disk)
            if (c == '/') c = '\\';
        kit.CurrentArchive()->AddFilesMatching(disk, "", "", 39);
    }
    kit.Save();
    kit.SetFileName("");
}

}  // namespace

TEST(ArchiveLists, SortsFoldersFirstByEveryColumn) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("sort.zip");
    MakeArchive(*form->ZCAbZipKit, archive,
                {{"b.txt", 300}, {"a.dat", 300}, {"c.txt", 10}, {"zeta/x.txt", 1}, {"alpha/y.txt", 1}});
    form->OpenArchiveInZipCompressList(archive);
    TListView* view = form->ZCWhereListView;
    EXPECT_EQ(Captions(view), (std::vector<std::string>{"ALPHA", "ZETA", "a.dat", "b.txt", "c.txt"}));

    // "Size" descending: folders stay on top in name order, the largest file
    // first, equal sizes by name.
    form->ZCWhereListViewColumnClick(view, 4);
    form->ZCWhereListViewColumnClick(view, 4);
    EXPECT_EQ(Captions(view), (std::vector<std::string>{"ALPHA", "ZETA", "a.dat", "b.txt", "c.txt"}));
    form->ZCWhereListViewColumnClick(view, 4);
    EXPECT_EQ(Captions(view), (std::vector<std::string>{"ALPHA", "ZETA", "c.txt", "a.dat", "b.txt"}));

    // "Name" twice: descending; then "Type" ascending.
    form->ZCWhereListViewColumnClick(view, 0);
    form->ZCWhereListViewColumnClick(view, 0);
    EXPECT_EQ(Captions(view), (std::vector<std::string>{"ZETA", "ALPHA", "c.txt", "b.txt", "a.dat"}));
    form->ZCWhereListViewColumnClick(view, 2);
    EXPECT_EQ(view->Item(2)->SubItems()[1] <= view->Item(3)->SubItems()[1], true);
    form->ZCAbZipKit->SetFileName("");
}

TEST(ArchiveLists, SizesCompareAsSixtyFourBitNumbers) {
    auto form = MakeMainWindow();
    TListView* view = form->ZCWhereListView;
    // Rows as a listing of large entries would show them.
    const char* const sizes[] = {"4294967296", "3000000000", "7"};
    for (const char* size : sizes) {
        TListItem* row = view->AddItem();
        row->SetCaption(std::string("f") + size);
        for (int i = 0; i < 4; ++i) row->AddSubItem(i == 0 || i == 3 ? size : "");
    }
    form->ZCWhereListViewColumnClick(view, 4);
    EXPECT_EQ(Captions(view), (std::vector<std::string>{"f7", "f3000000000", "f4294967296"}));
    // A rule that throws leaves the order alone instead of crossing the
    // system's sort.
    view->OnCompare = [](const TListItem&, const TListItem&) -> int { throw std::runtime_error("bad row"); };
    view->SortRows();
    EXPECT_EQ(view->ItemCount(), 3);
}

TEST(ArchiveLists, ShellLooksNeedNoFiles) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("look.zip");
    MakeArchive(*form->ZCAbZipKit, archive, {{"a.txt", 1}, {"docs/b.txt", 1}});
    form->IconTempFolder = kqtest::TempPath("TEMP-never-made");
    form->OpenArchiveInZipCompressList(archive);
    TListView* view = form->ZCWhereListView;
    ASSERT_EQ(view->ItemCount(), 2);
    EXPECT_GE(view->Item(0)->ImageIndex(), 0);
    EXPECT_FALSE(view->Item(1)->SubItems()[1].empty());
    EXPECT_FALSE(DirectoryExists(form->IconTempFolder));
    // Columns that fit their time stamps need more than the smallest window
    // gives the list (there the others give way to Name): in a window with
    // room, headers are readable and nothing scrolls sideways.
    form->SetClientSize(form->ClientWidth() + 400, form->ClientHeight());
    const char* const headers[] = {"Name", "Packed", "Type", "Time Stamp", "Size"};
    for (int i = 0; i < view->ColumnCount(); ++i)
        EXPECT_GE(view->ColumnWidth(i), ListView_GetStringWidth(view->Handle(), headers[i]) + 12) << headers[i];
    int total = 0;
    for (int i = 0; i < view->ColumnCount(); ++i) total += view->ColumnWidth(i);
    EXPECT_LE(total, view->ClientWidth());  // no sideways scrolling to read them
    form->ZCAbZipKit->SetFileName("");
}

namespace {

// Opens the archive in one of the two lists as the user does: Enter in the
// ZIP Expand box, the ZIP Compress list's own open.
void OpenInList(TForm1& form, TListView* view, const std::string& archive) {
    if (view == form.ZEWhatListView) {
        form.ZEWhatComboBox->SetText(archive);
        WORD enter = VK_RETURN;
        form.ZEWhatStdComboBoxKeyDown(form.ZEWhatComboBox, enter, 0);
    } else {
        form.OpenArchiveInZipCompressList(archive);
    }
}

}  // namespace

TEST(ArchiveLists, ColumnsFitTheirLongestCellAndNameTakesTheRest) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("widths.zip");
    MakeArchive(*form->ZCAbZipKit, archive,
                {{"file.txt", 40000}, {"b.dat", 7}, {"docs/c.txt", 1}, {"x.log", 3}});
    // Room for every column's widest cell besides Name's (short names and
    // types: the screen limits the window, and Name's share comes first).
    form->SetClientSize(form->ClientWidth() + 300, form->ClientHeight());
    for (TListView* view : {form->ZCWhereListView, form->ZEWhatListView}) {
        OpenInList(*form, view, archive);
        ASSERT_EQ(view->ItemCount(), 4);
        int others = 0;
        for (int column = 1; column < view->ColumnCount(); ++column) {
            int longest = 0;
            std::string widest;
            for (int row = 0; row < view->ItemCount(); ++row) {
                const std::string cell = view->Item(row)->SubItems()[static_cast<size_t>(column - 1)];
                const int width = ListView_GetStringWidth(view->Handle(), cell.c_str());
                if (width > longest) longest = width, widest = cell;
            }
            // The control's own margins around a cell's text.
            EXPECT_GE(view->ColumnWidth(column), longest + 12) << "column " << column << ": " << widest;
            others += view->ColumnWidth(column);
        }
        // "Name" takes what the others leave, short of a scroll bar.
        EXPECT_GE(others + view->ColumnWidth(0), view->ClientWidth() - GetSystemMetrics(SM_CXVSCROLL) - 1);
        EXPECT_LE(others + view->ColumnWidth(0), view->ClientWidth());
        const int nameWidth = view->ColumnWidth(0);
        form->SetClientSize(form->ClientWidth() + 60, form->ClientHeight());
        EXPECT_GT(view->ColumnWidth(0), nameWidth) << "a wider window widens Name";
        form->SetClientSize(form->ClientWidth() - 60, form->ClientHeight());
    }
    form->ZCAbZipKit->SetFileName("");
    form->ZEAbZipKit->SetFileName("");
}

namespace {

// The widest cell of a column (0: the captions) as the control measures it.
int WidestCell(TListView* view, int column) {
    int widest = 0;
    for (int row = 0; row < view->ItemCount(); ++row) {
        const TListItem* item = view->Item(row);
        const std::string cell = column == 0 ? item->Caption() : item->SubItems()[static_cast<size_t>(column - 1)];
        widest = std::max(widest, ListView_GetStringWidth(view->Handle(), cell.c_str()));
    }
    return widest;
}

}  // namespace

TEST(ArchiveLists, AtTheDesignedSizeEveryColumnShowsItsHeaderAndWidestCell) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("narrow.zip");
    MakeArchive(*form->ZCAbZipKit, archive,
                {{"alpha bravo charlie delta echo foxtrot golf hotel india.txt", 40000},
                 {"b.unusualextension", 7}, {"docs/c.txt", 1}});
    for (TListView* view : {form->ZCWhereListView, form->ZEWhatListView}) {
        OpenInList(*form, view, archive);
        ASSERT_EQ(view->ItemCount(), 3);
        int total = 0;
        for (int i = 1; i < view->ColumnCount(); ++i) {
            EXPECT_GE(view->ColumnWidth(i), view->HeaderTextWidth(i)) << "header of column " << i;
            EXPECT_GE(view->ColumnWidth(i), WidestCell(view, i) + 12) << "widest cell of column " << i;
            total += view->ColumnWidth(i);
        }
        // Name keeps its header and a few characters; what does not fit
        // the list is reached by scrolling sideways.
        EXPECT_GT(view->ColumnWidth(0), view->HeaderTextWidth(0) + 20);
        total += view->ColumnWidth(0);
        if (total > view->ClientWidth()) {
            EXPECT_TRUE(GetWindowLongPtrA(view->Handle(), GWL_STYLE) & WS_HSCROLL) << "the list scrolls sideways";
        }
    }
    form->ZCAbZipKit->SetFileName("");
    form->ZEAbZipKit->SetFileName("");
}

TEST(ArchiveLists, AListTooNarrowForItsColumnsScrollsSideways) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("sideways.zip");
    // The shell names an unknown extension's type after it: a type name
    // wider than the list.
    MakeArchive(*form->ZCAbZipKit, archive, {{"a." + std::string(120, 'w'), 1}});
    form->OpenArchiveInZipCompressList(archive);
    TListView* view = form->ZCWhereListView;
    ASSERT_EQ(view->ItemCount(), 1);
    EXPECT_GE(view->ColumnWidth(2), WidestCell(view, 2) + 12) << "the type name is shown in full";
    EXPECT_GE(view->ColumnWidth(0), view->HeaderTextWidth(0)) << "Name keeps its header";
    int total = 0;
    for (int i = 0; i < view->ColumnCount(); ++i) total += view->ColumnWidth(i);
    EXPECT_GT(total, view->ClientWidth());
    EXPECT_TRUE(GetWindowLongPtrA(view->Handle(), GWL_STYLE) & WS_HSCROLL) << "the list scrolls sideways";
    form->ZCAbZipKit->SetFileName("");
}

namespace {

struct TNamedControl {
    const char* Name;
    TControl* Control;
};

void ExpectNoOverlap(const std::vector<TNamedControl>& controls, const char* when) {
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t k = i + 1; k < controls.size(); ++k) {
            const RECT a = controls[i].Control->BoundsRect(), b = controls[k].Control->BoundsRect();
            RECT both{};
            EXPECT_FALSE(IntersectRect(&both, &a, &b))
                << when << ": " << controls[i].Name << " overlaps " << controls[k].Name;
        }
}

int WidthOf(const TControl* c) { return c->Width(); }
int HeightOf(const TControl* c) { return c->Height(); }

}  // namespace

TEST(ArchiveLists, LargerWindowGrowsBothListsAndKeepsEveryBoxBesideItsList) {
    auto form = MakeMainWindow();
    TForm1& f = *form;
    const std::vector<TNamedControl> zipCompress{
        {"ZCWhatLabel", f.ZCWhatLabel},         {"ZCWhatShellComboBox", f.ZCWhatShellComboBox},
        {"ZCWhatSpeedButton", f.ZCWhatSpeedButton}, {"ZCWhatShellListView", f.ZCWhatShellListView},
        {"ZCWhereLabel", f.ZCWhereLabel},       {"ZCWhereComboBox", f.ZCWhereComboBox},
        {"ZCWhereSpeedButton", f.ZCWhereSpeedButton}, {"ZCWhereBackSpeedButton", f.ZCWhereBackSpeedButton},
        {"ZCWherePanel", f.ZCWherePanel},       {"ZCWhereListView", f.ZCWhereListView},
        {"ZCItemAbMeter", f.ZCItemAbMeter},     {"ZCArchiveAbMeter", f.ZCArchiveAbMeter},
        {"ZCOptButton", f.ZCOptButton},         {"ZCButton", f.ZCButton}};
    const std::vector<TNamedControl> zipExpand{
        {"ZEWhatLabel", f.ZEWhatLabel},         {"ZEWhatComboBox", f.ZEWhatComboBox},
        {"ZEWhatSpeedButton", f.ZEWhatSpeedButton}, {"ZEWhatBackSpeedButton", f.ZEWhatBackSpeedButton},
        {"ZEWhatPanel", f.ZEWhatPanel},         {"ZEWhatListView", f.ZEWhatListView},
        {"ZEWhereLabel", f.ZEWhereLabel},       {"ZEWhereShellComboBox", f.ZEWhereShellComboBox},
        {"ZEWhereSpeedButton", f.ZEWhereSpeedButton}, {"ZEWhereShellListView", f.ZEWhereShellListView},
        {"ZEItemAbMeter", f.ZEItemAbMeter},     {"ZEArchiveAbMeter", f.ZEArchiveAbMeter},
        {"ZEButton", f.ZEButton}};
    ExpectNoOverlap(zipCompress, "as designed");
    ExpectNoOverlap(zipExpand, "as designed");
    TListView* const lists[] = {f.ZCWhatShellListView, f.ZCWhereListView, f.ZEWhatListView, f.ZEWhereShellListView};
    std::vector<int> widths, heights;
    for (TListView* list : lists) widths.push_back(WidthOf(list)), heights.push_back(HeightOf(list));

    f.SetClientSize(f.ClientWidth() + 300, f.ClientHeight() + 200);
    ExpectNoOverlap(zipCompress, "larger");
    ExpectNoOverlap(zipExpand, "larger");
    for (size_t i = 0; i < 4; ++i) {
        // The two lists of a page share the new width and both take the height.
        EXPECT_GE(WidthOf(lists[i]), widths[i] + 140) << i;
        EXPECT_EQ(HeightOf(lists[i]), heights[i] + 200) << i;
    }
    // Every box stays over its own list, its buttons beside it.
    auto within = [](const TControl* box, const TControl* list) {
        return box->Left() >= list->Left() && box->Left() + box->Width() <= list->Left() + list->Width();
    };
    EXPECT_TRUE(within(f.ZCWhatShellComboBox, f.ZCWhatShellListView));
    EXPECT_TRUE(within(f.ZCWhatSpeedButton, f.ZCWhatShellListView));
    EXPECT_TRUE(within(f.ZCWhereComboBox, f.ZCWhereListView));
    EXPECT_TRUE(within(f.ZCWhereBackSpeedButton, f.ZCWhereListView));
    EXPECT_TRUE(within(f.ZCWherePanel, f.ZCWhereListView));
    EXPECT_TRUE(within(f.ZEWhatComboBox, f.ZEWhatListView));
    EXPECT_TRUE(within(f.ZEWhatBackSpeedButton, f.ZEWhatListView));
    EXPECT_TRUE(within(f.ZEWhereShellComboBox, f.ZEWhereShellListView));
    EXPECT_TRUE(within(f.ZEWhereSpeedButton, f.ZEWhereShellListView));
    // Start stays in the page, below the lists.
    EXPECT_LE(f.ZCButton->Left() + f.ZCButton->Width(), f.ZCTabSheet->ClientWidth());
    EXPECT_LE(f.ZCButton->Top() + f.ZCButton->Height(), f.ZCTabSheet->ClientHeight());
    EXPECT_GE(f.ZCButton->Top(), f.ZCWhereListView->Top() + f.ZCWhereListView->Height());

    // Back to the designed size, everything is where it was.
    f.SetClientSize(f.ClientWidth() - 300, f.ClientHeight() - 200);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(WidthOf(lists[i]), widths[i]) << i;
}

TEST(ArchiveLists, TheWindowKeepsAtLeastItsDesignedSize) {
    auto form = MakeMainWindow();
    TForm1& f = *form;
    const int width = f.Width(), height = f.Height();
    for (const SIZE asked : {SIZE{520, 400}, SIZE{400, 300}, SIZE{width - 1, height - 1}}) {
        SetWindowPos(f.Handle(), nullptr, 0, 0, asked.cx, asked.cy, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_EQ(f.Width(), width) << asked.cx;
        EXPECT_EQ(f.Height(), height) << asked.cy;
        // Start, Options and the meters stay in the page.
        for (const TControl* c : {static_cast<const TControl*>(f.ZCButton), static_cast<const TControl*>(f.ZCOptButton),
                                  static_cast<const TControl*>(f.ZCArchiveAbMeter)}) {
            EXPECT_LE(c->Left() + c->Width(), f.ZCTabSheet->ClientWidth());
            EXPECT_LE(c->Top() + c->Height(), f.ZCTabSheet->ClientHeight());
        }
    }
    SetWindowPos(f.Handle(), nullptr, 0, 0, width + 100, height + 50, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(f.Width(), width + 100) << "larger is allowed";
}

TEST(ArchiveLists, CommandsWaitWhileAnArchiveIsBusy) {
    auto form = MakeMainWindow();
    form->EnableJobControls(pgZipExpand, false);  // a job runs
    EXPECT_TRUE(form->ArchiveBusy());
    // The reopen waits for the job: the ZIP Compress kit keeps its archive.
    const std::string archive = kqtest::TempPath("busy.zip");
    MakeArchive(*form->ZCAbZipKit, archive, {{"a.txt", 1}});
    form->OpenArchiveInZipCompressList(archive);
    TMessage m{WM_REOPEN_ARCHIVE, 0, 0, 0};
    form->ZCWhereComboBox->SetText("");
    form->WMReopenArchive(m);
    EXPECT_NE(form->ZCAbZipKit->CurrentArchive(), nullptr);
    form->EnableJobControls(pgZipExpand, true);
    EXPECT_FALSE(form->ArchiveBusy());
    form->ZCAbZipKit->SetFileName("");
}

// ---------------------------------------------------------------- the driver

namespace {

std::mutex printLock;
// When the running command started, for the times of what it shows.
std::atomic<DWORD> commandStarted{0};
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

using kqtest::Children;
using kqtest::TextOf;

// Answers the dialogs of this process: message boxes with Yes (or OK),
// forms with an edit get the text of the next answer and OK.  Each dialog
// is printed as "BOX <caption>: <texts>".
class TDialogAnswerer {
public:
    explicit TDialogAnswerer(HWND mainWindow) : main_(mainWindow), thread_([this] { Run(); }) {}
    ~TDialogAnswerer() {
        stop_ = true;
        thread_.join();
    }
    void SetAnswer(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = text;
    }
    bool No = false;  // press No instead of Yes

private:
    void Run() {
        const DWORD process = GetCurrentProcessId();
        while (!stop_) {
            struct TFind {
                DWORD Process;
                HWND Main;
                std::vector<HWND> Found;
            } find{process, main_, {}};
            EnumWindows(
                [](HWND w, LPARAM p) {
                    auto* f = reinterpret_cast<TFind*>(p);
                    DWORD pid = 0;
                    GetWindowThreadProcessId(w, &pid);
                    if (pid == f->Process && w != f->Main && IsWindowVisible(w) && IsWindowEnabled(w))
                        f->Found.push_back(w);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&find));
            for (HWND w : find.Found) Answer(w);
            Sleep(kqtest::kPollMs);
        }
    }

    void Answer(HWND dialog) {
        std::string texts;
        HWND yes = nullptr, ok = nullptr, no = nullptr, edit = nullptr;
        for (HWND c : Children(dialog)) {
            char cls[64] = {};
            GetClassNameA(c, cls, sizeof cls);
            const std::string text = TextOf(c);
            if (lstrcmpiA(cls, "Button") == 0) {
                if (text == "&Yes" || text == "Yes") yes = c;
                else if (text == "&No" || text == "No") no = c;
                else if (text == "OK" || text == "&OK") ok = c;
                continue;
            }
            if (lstrcmpiA(cls, "Edit") == 0 && !edit && IsWindowVisible(c)) edit = c;
            if (!text.empty() && lstrcmpiA(cls, "Edit") != 0) texts += (texts.empty() ? "" : " | ") + text;
        }
        HWND press = No && no ? no : yes ? yes : ok;
        if (!press) return;
        if (edit) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!answer_.empty()) SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer_.c_str()));
        }
        Say("SEEN " + std::to_string(GetTickCount() - commandStarted) + " ms");
        Say("BOX " + TextOf(dialog) + ": " + texts);
        kqtest::Press(press);
        kqtest::WaitGone(dialog, 2000);
    }

    HWND main_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string answer_;
    std::thread thread_;
};

struct TPage {
    TListView* View;
    TPanel* Panel;
    const char* Name;
};

TPage PageOf(TForm1& form, const std::string& which) {
    if (which == "zc") return {form.ZCWhereListView, form.ZCWherePanel, "zc"};
    return {form.ZEWhatListView, form.ZEWhatPanel, "ze"};
}

void PrintRows(const TPage& page) {
    Say(std::string("FOLDER ") + page.Name + " " + page.Panel->Caption());
    for (int i = 0; i < page.View->ItemCount(); ++i) {
        const TListItem* row = page.View->Item(i);
        std::string line = std::string(row->Data ? "D\t" : "F\t") + row->Caption();
        for (const std::string& cell : row->SubItems()) line += "\t" + cell;
        Say(line);
    }
}

TListItem* RowNamed(const TPage& page, const std::string& caption) {
    for (int i = 0; i < page.View->ItemCount(); ++i)
        if (page.View->Item(i)->Caption() == caption) return page.View->Item(i);
    return nullptr;
}

void SelectOnly(const TPage& page, const std::vector<std::string>& captions) {
    for (int i = 0; i < page.View->ItemCount(); ++i) page.View->Item(i)->SetSelected(false);
    for (const std::string& caption : captions)
        if (TListItem* row = RowNamed(page, caption)) row->SetSelected(true);
        else Say("NO ROW " + caption);
}

void DoubleClick(TForm1& form, const TPage& page) {
    if (page.View == form.ZCWhereListView) form.ZCWhereListViewDblClick(page.View);
    else form.ZEWhatListViewDblClick(page.View);
}

void Up(TForm1& form, const TPage& page) {
    if (page.View == form.ZCWhereListView) form.ZCWhereBackSpeedButton->Click();
    else form.ZEWhatBackSpeedButton->Click();
}

// Every folder below the shown one, depth first, through the list itself.
void Walk(TForm1& form, const TPage& page) {
    PrintRows(page);
    std::vector<std::string> folders;
    for (int i = 0; i < page.View->ItemCount(); ++i)
        if (page.View->Item(i)->Data) folders.push_back(page.View->Item(i)->Caption());
    for (const std::string& folder : folders) {
        SelectOnly(page, {folder});
        DoubleClick(form, page);
        Walk(form, page);
        Up(form, page);
    }
}

// Goes to a folder ('/' form) from the root by opening its rows.
void GoTo(TForm1& form, const TPage& page, const std::string& folder) {
    while (!page.Panel->Caption().empty()) Up(form, page);
    size_t start = 0;
    while (start < folder.size()) {
        const size_t slash = folder.find('/', start);
        SelectOnly(page, {UpperCase(folder.substr(start, slash - start))});
        DoubleClick(form, page);
        start = slash + 1;
    }
}

// An HDROP as Explorer hands it over: DROPFILES and the paths, each ended
// by a zero, the list by another.
HGLOBAL MakeDrop(const std::vector<std::string>& paths) {
    size_t size = sizeof(DROPFILES) + 1;
    for (const std::string& p : paths) size += p.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    char* out = reinterpret_cast<char*>(drop) + sizeof(DROPFILES);
    for (const std::string& p : paths) {
        std::memcpy(out, p.c_str(), p.size() + 1);
        out += p.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

// The mouse messages of a drag from `source` to the middle of `target`,
// queued for the drag loop, which then runs.
void DragOnto(TControl* source, TControl* target) {
    RECT r;
    GetWindowRect(target->Handle(), &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(source->Handle(), &p);
    PostMessageA(source->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    PostMessageA(source->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    Say(source->BeginDrag() ? "DROPPED" : "NOT DROPPED");
}

// Commands, one per argument group:
//   open-zc PATH | open-ze PATH       open an archive through its path box
//   type-zc PATH                      type a path in the ZIP Compress box, no Enter
//   walk zc|ze                        print every folder level
//   goto zc|ze FOLDER                 show a folder ('/' form, "" root)
//   rename CAPTION NEW                in-place edit of a ZIP Compress row
//   delete CAPTION[,CAPTION...]       Delete with Yes
//   newfolder NAME                    New Folder
//   move CAPTION[,...] PATH           Move... with that path
//   test CAPTION[,...]                Test
//   dropfiles PATH[,PATH...]|@FILE    WM_DROPFILES on the ZIP Compress list
//   drag CAPTION[,...] FOLDER         ZIP Expand rows onto the folder list showing FOLDER
//   dblclick zc|ze CAPTION            Open
//   up zc|ze                          Up One Level
//   into zc|ze CAPTION                Open a folder row of a list with
//                                     nothing selected (rows not printed)
//   show zc|ze MS                     show the page and wait (for a screenshot)
//   selectall zc|ze                   Ctrl+A in a list
//   delete-selected                   Delete with the rows selected now
//   expand-selected FOLDER            Start on ZIP Expand into FOLDER, Stop
//                                     after the first file (FIRST: its time)
//   stop-after MS                     press Stop MS after the next command
//                                     enables it
//   pump MS
//   wait-for FLAG                     say WAITING, then wait (at most a
//                                     minute) until the file FLAG exists, so
//                                     that another process can change the
//                                     archive meanwhile
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Paths separated by commas, or "@FILE": one path a line of that file (a
// long drop does not fit a command line).
std::vector<std::string> PathList(const std::string& arg) {
    if (arg.empty() || arg[0] != '@') return Split(arg);
    std::vector<std::string> paths;
    std::ifstream in(arg.substr(1));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

int Drive(int argc, char** argv) {
    App().OnException = [](const std::exception& e) { Say(std::string("EXCEPTION ") + e.what()); };
    TForm1 form(nullptr);
    Form1 = &form;
    form.SetCaption("Kestrum under test");
    form.IniFileName = kqtest::TempPath("Kestrum-drive.ini");
    form.Show();
    SetWindowPos(form.Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump(200);
    TDialogAnswerer answerer(form.Handle());
    // Each command says how often it wrote the ZIP Compress archive.
    int saves = 0;
    form.ZCAbZipKit->OnSave = [&saves](TAbBaseBrowser*) { ++saves; };
    std::thread stopper;
    for (int i = 2; i < argc; ++i) {
        saves = 0;
        const std::string command = argv[i];
        auto arg = [&](int k) { return i + k < argc ? std::string(argv[i + k]) : std::string(); };
        Say("> " + command);
        const DWORD started = GetTickCount();
        commandStarted = started;
        App().Guard([&] {
            if (command == "open-zc" || command == "open-ze") {
                const bool zc = command == "open-zc";
                TQJHintComboBox* box = zc ? form.ZCWhereComboBox : form.ZEWhatComboBox;
                box->SetText(arg(1));
                WORD key = VK_RETURN;
                if (zc) form.ZCWhereStdComboBoxKeyDown(box, key, 0);
                else form.ZEWhatStdComboBoxKeyDown(box, key, 0);
                ++i;
            } else if (command == "type-zc") {
                form.ZCWhereComboBox->SetText(arg(1));  // typed, no Enter
                ++i;
            } else if (command == "walk") {
                const TPage page = PageOf(form, arg(1));
                GoTo(form, page, "");
                Walk(form, page);
                ++i;
            } else if (command == "goto") {
                const TPage page = PageOf(form, arg(1));
                GoTo(form, page, arg(2));
                PrintRows(page);
                i += 2;
            } else if (command == "rename") {
                const TPage page = PageOf(form, "zc");
                TListItem* row = RowNamed(page, arg(1));
                if (!row) throw Exception("no row " + arg(1));
                SelectOnly(page, {arg(1)});
                form.ZCWhereListView->EditCaption(row);
                HWND edit = form.ZCWhereListView->EditHandle();
                if (!edit) throw Exception("no label editor");
                SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg(2).c_str()));
                SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
                Pump(300);
                PrintRows(page);
                i += 2;
            } else if (command == "delete" || command == "test") {
                const TPage page = PageOf(form, "zc");
                SelectOnly(page, Split(arg(1)));
                if (command == "delete") form.ZCWhereDeleteClick(nullptr);
                else {
                    form.CE->SetActivePage(form.ZCTabSheet);
                    form.TTSpeedButtonClick(nullptr);
                }
                Pump(300);
                PrintRows(page);
                ++i;
            } else if (command == "newfolder") {
                answerer.SetAnswer(arg(1));
                form.ZCWhereNewFolderClick(nullptr);
                answerer.SetAnswer("");
                PrintRows(PageOf(form, "zc"));
                ++i;
            } else if (command == "move") {
                const TPage page = PageOf(form, "zc");
                SelectOnly(page, Split(arg(1)));
                answerer.SetAnswer(arg(2));
                form.ZCWhereMoveClick(nullptr);
                answerer.SetAnswer("");
                Pump(300);
                PrintRows(page);
                i += 2;
            } else if (command == "dropfiles") {
                form.CE->SetActivePage(form.ZCTabSheet);
                HGLOBAL drop = MakeDrop(PathList(arg(1)));
                const LRESULT r = SendMessageA(form.ZCWhereListView->Handle(), WM_DROPFILES,
                                               reinterpret_cast<WPARAM>(drop), 0);
                Say("RESULT " + IntToStr(r));
                Pump(500);
                PrintRows(PageOf(form, "zc"));
                ++i;
            } else if (command == "drag") {
                form.CE->SetTabIndex(pgZipExpand);
                Pump(100);
                form.ZEWhereShellListView->SetRoot(arg(2));
                SelectOnly(PageOf(form, "ze"), Split(arg(1)));
                DragOnto(form.ZEWhatListView, form.ZEWhereShellListView);
                Pump(300);
                i += 2;
            } else if (command == "dblclick") {
                const TPage page = PageOf(form, arg(1));
                SelectOnly(page, {arg(2)});
                DoubleClick(form, page);
                PrintRows(page);
                i += 2;
            } else if (command == "into") {
                const TPage page = PageOf(form, arg(1));
                TListItem* row = RowNamed(page, arg(2));
                if (!row) throw Exception("no row " + arg(2));
                row->SetSelected(true);
                DoubleClick(form, page);
                Say("ROWS " + IntToStr(page.View->ItemCount()));
                i += 2;
            } else if (command == "up") {
                const TPage page = PageOf(form, arg(1));
                Up(form, page);
                Say("ROWS " + IntToStr(page.View->ItemCount()));
                ++i;
            } else if (command == "show") {
                const TPage page = PageOf(form, arg(1));
                form.CE->SetTabIndex(page.View == form.ZCWhereListView ? pgZipCompress : pgZipExpand);
                Pump(200);
                RECT r;
                GetWindowRect(page.View->Handle(), &r);
                Say(Format("LISTRECT %ld %ld %ld %ld", r.left, r.top, r.right, r.bottom));
                Say("READY");
                Pump(std::atoi(arg(2).c_str()));
                i += 2;
            } else if (command == "selectall") {
                // Ctrl+A in the list, as the keyboard gives it.
                const TPage page = PageOf(form, arg(1));
                WORD key = 'A';
                page.View->OnKeyDown(page.View, key, ssCtrl);
                Say("SELECTED " + IntToStr(page.View->SelCount()));
                ++i;
            } else if (command == "delete-selected") {
                form.CE->SetActivePage(form.ZCTabSheet);
                form.ZCWhereDeleteClick(nullptr);
                Pump(300);
                Say("ROWS " + IntToStr(form.ZCWhereListView->ItemCount()));
            } else if (command == "expand-selected") {
                // Start on ZIP Expand into FOLDER; Stop once the first file
                // is written, whose time is printed.
                form.CE->SetTabIndex(pgZipExpand);
                form.ZEWhereShellListView->SetRoot(arg(1));
                auto confirm = form.ZEAbZipKit->OnConfirmProcessItem;
                bool first = true;
                HWND stop = form.SSpeedButton->Handle();
                form.ZEAbZipKit->OnConfirmProcessItem = [&](TAbBaseBrowser* k, TAbArchiveItem* item,
                                                            TAbProcessType type, bool& ok) {
                    if (confirm) confirm(k, item, type, ok);
                    if (!first) return;
                    first = false;
                    Say("FIRST " + std::to_string(GetTickCount() - commandStarted) + " ms");
                    PostMessageA(stop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                    PostMessageA(stop, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                };
                form.PSpeedButtonClick(nullptr);
                form.ZEAbZipKit->OnConfirmProcessItem = confirm;
                Pump(300);
                ++i;
            } else if (command == "stop-after") {
                // Stop pressed MS after the next work on an archive enables it.
                const int delay = std::atoi(arg(1).c_str());
                HWND stop = form.SSpeedButton->Handle();
                if (stopper.joinable()) stopper.join();
                stopper = std::thread([stop, delay] {
                    for (int waited = 0; !IsWindowEnabled(stop) && waited < 60000; waited += 10) Sleep(10);
                    Sleep(static_cast<DWORD>(delay));
                    PostMessageA(stop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                    PostMessageA(stop, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                });
                ++i;
            } else if (command == "pump") {
                Pump(std::atoi(arg(1).c_str()));
                ++i;
            } else if (command == "wait-for") {
                Say("WAITING");
                for (int waited = 0; !FileExists(arg(1)) && waited < 60000; waited += 50) Pump(50);
                ++i;
            } else {
                Say("UNKNOWN " + command);
            }
        });
        Say("TIME " + IntToStr(static_cast<int64_t>(GetTickCount() - started)) + " ms");
        Say("SAVES " + IntToStr(saves));
    }
    if (stopper.joinable()) stopper.join();
    // Closing the archives writes what is pending.
    App().Guard([&] {
        form.ZCAbZipKit->SetFileName("");
        form.ZEAbZipKit->SetFileName("");
    });
    Pump(100);
    Form1 = nullptr;
    Say("END");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    App().Initialize();
    if (argc > 1 && std::string(argv[1]) == "--drive") return Drive(argc, argv);
    App().OnException = [](const std::exception& e) { ADD_FAILURE() << "exception in a handler: " << e.what(); };
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
