// The window layer: message dispatch to handler methods, menus, the page
// control's change events, anchors, modal forms, exceptions in handlers and
// the list view that keeps its rows itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/ComCtrls.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace kq;

namespace {

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App().Initialize();
        App().OnException = [this](const std::exception& e) { shown += e.what(); };
        form = std::make_unique<TForm>(nullptr, 400, 300);
    }
    void TearDown() override { App().OnException = nullptr; }
    std::unique_ptr<TForm> form;
    std::string shown;
};

// A form whose handlers are member functions, as the program's forms have them.
class TSampleForm : public TForm {
public:
    explicit TSampleForm(TComponent* owner) : TForm(owner, 300, 200) {
        OkButton = Make<TButton>(this, "OK", 10, 10);
        OkButton->OnClick = Bind(this, &TSampleForm::OkButtonClick);
    }
    void OkButtonClick(TObject* sender) { clickedBy = sender; }
    TButton* OkButton;
    TObject* clickedBy = nullptr;
};

}  // namespace

TEST_F(LayerTest, ButtonClickReachesTheHandlerMethod) {
    TSampleForm sample(nullptr);
    SendMessageA(sample.OkButton->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(sample.clickedBy, sample.OkButton);
}

TEST_F(LayerTest, ExceptionsInHandlersAreShownAbortsAreNot) {
    TButton* b = Make<TButton>(form.get(), "x", 0, 0);
    b->OnClick = [](TObject*) { throw Exception("broken"); };
    SendMessageA(b->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(shown, "broken");
    b->OnClick = [](TObject*) { throw EAbort(""); };
    SendMessageA(b->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(shown, "broken");
}

TEST_F(LayerTest, MenuItemsKeepTheirStateInTheWindowsMenu) {
    TMainMenu* menu = Make<TMainMenu>(form.get());
    TMenuItem* file = menu->Add("&File");
    int clicks = 0;
    TMenuItem* open = file->Add("&Open", [&](TObject*) { ++clicks; }, 7);
    form->SetMenu(menu);
    open->SetChecked(true);
    HMENU sub = GetSubMenu(GetMenu(form->Handle()), 0);
    EXPECT_TRUE(GetMenuState(sub, 0, MF_BYPOSITION) & MF_CHECKED);
    open->SetEnabled(false);
    EXPECT_TRUE(GetMenuState(sub, 0, MF_BYPOSITION) & MF_GRAYED);
    SendMessageA(form->Handle(), WM_COMMAND, GetMenuItemID(sub, 0), 0);
    EXPECT_EQ(clicks, 0);  // a disabled item does nothing
    open->SetEnabled(true);
    SendMessageA(form->Handle(), WM_COMMAND, GetMenuItemID(sub, 0), 0);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(open->Tag, 7);
    file->SetEnabled(false);  // a top-level menu
    EXPECT_TRUE(GetMenuState(GetMenu(form->Handle()), 0, MF_BYPOSITION) & MF_GRAYED);
}

TEST_F(LayerTest, PageControlAsksBeforeItChanges) {
    TPageControl* pages = Make<TPageControl>(form.get(), 0, 0, 300, 200);
    TTabSheet* a = Make<TTabSheet>(pages, "A");
    TTabSheet* b = Make<TTabSheet>(pages, "B");
    EXPECT_EQ(pages->ActivePage(), a);
    bool allow = false;
    int changes = 0;
    pages->OnChanging = [&](TObject*, bool& ok) { ok = allow; };
    pages->OnChange = [&](TObject*) { ++changes; };
    // A click on the second tab, as the control reports it.
    auto click = [&] {
        NMHDR changing{pages->Handle(), 0, static_cast<UINT>(TCN_SELCHANGING)};
        if (SendMessageA(form->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&changing))) return;
        SendMessageA(pages->Handle(), TCM_SETCURSEL, 1, 0);
        NMHDR changed{pages->Handle(), 0, static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageA(form->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&changed));
    };
    click();
    EXPECT_EQ(pages->ActivePage(), a);
    EXPECT_EQ(changes, 0);
    allow = true;
    click();
    EXPECT_EQ(pages->ActivePage(), b);
    EXPECT_TRUE(b->Visible());
    EXPECT_FALSE(a->Visible());
    EXPECT_EQ(changes, 1);
}

TEST_F(LayerTest, AnchorsKeepTheDistanceToTheRightEdge) {
    TButton* fixed = Make<TButton>(form.get(), "f", 300, 10, 80, 25);
    TEdit* stretched = Make<TEdit>(form.get(), 10, 50, 370);
    fixed->SetAnchors(akTop | akRight);
    stretched->SetAnchors(akLeft | akTop | akRight);
    form->SetClientWidth(500);
    EXPECT_EQ(fixed->Left(), 400);
    EXPECT_EQ(fixed->Width(), 80);
    EXPECT_EQ(stretched->Left(), 10);
    EXPECT_EQ(stretched->Width(), 470);
}

TEST_F(LayerTest, ListViewShowsItsRowsAndKeepsTheSelectionThroughSortAndDelete) {
    TListView* list = Make<TListView>(form.get(), 0, 0, 300, 200, TViewStyle::vsReport, true);
    list->AddColumn("Name", 100);
    list->AddColumn("Size", 60);
    auto cellText = [list](int row, int column) {
        char text[64] = "";
        ListView_GetItemText(list->Handle(), row, column, text, sizeof text);
        return std::string(text);
    };
    list->BeginUpdate();
    const char* const names[] = {"delta", "alpha", "Charlie", "bravo"};
    for (const char* name : names) list->AddItem(name, -1, {std::to_string(std::string(name).size())});
    // Asked while the fill is held, the control knows every row.
    list->Item(3)->SetSelected(true);   // bravo
    list->Item(0)->SetSelected(true);   // delta
    list->EndUpdate();
    EXPECT_EQ(ListView_GetItemCount(list->Handle()), 4);
    EXPECT_EQ(cellText(2, 0), "Charlie");  // the control draws the texts kept here
    EXPECT_EQ(cellText(2, 1), "7");

    list->SortRows();  // by caption, any case
    ASSERT_EQ(list->Item(1)->Caption(), "bravo");
    EXPECT_EQ(cellText(1, 0), "bravo");
    EXPECT_EQ(cellText(3, 1), "5");  // delta
    std::vector<std::string> selected;
    for (TListItem* row : list->SelectedItems()) selected.push_back(row->Caption());
    EXPECT_EQ(selected, (std::vector<std::string>{"bravo", "delta"}));

    list->DeleteItem(list->Item(0));  // alpha: the selection moves up with its rows
    EXPECT_EQ(list->SelCount(), 2);
    EXPECT_TRUE(list->Item(0)->Selected());
    EXPECT_EQ(list->Item(2)->Index(), 2);
    EXPECT_EQ(cellText(1, 0), "Charlie");

    EXPECT_EQ(list->FindCaption(0, "CHARLIE", false, true, false), list->Item(1));
    EXPECT_EQ(list->FindCaption(1, "b", true, false, true), list->Item(0));  // wraps round
    EXPECT_EQ(list->FindCaption(1, "b", true, false, false), nullptr);
    list->Item(1)->SetCaption("echo");
    EXPECT_EQ(cellText(1, 0), "echo");
    list->ClearItems();
    EXPECT_EQ(ListView_GetItemCount(list->Handle()), 0);
    EXPECT_EQ(list->Selected(), nullptr);
}

TEST_F(LayerTest, ModalFormEndsWithTheButtonsResult) {
    TForm dialog(nullptr, 200, 100, form.get());
    TButton* ok = Make<TButton>(&dialog, "OK", 10, 10);
    ok->ModalResult = mrOk;
    PostMessageA(ok->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(dialog.ShowModal(), mrOk);
    EXPECT_FALSE(IsWindowVisible(dialog.Handle()));
}

TEST_F(LayerTest, ComboBoxItemsAndCaseBlindSearch) {
    TComboBox* box = Make<TComboBox>(form.get(), 0, 0, 200);
    box->SetText("typed");
    box->AddItem("C:\\One");
    box->AddItem("C:\\Two");
    EXPECT_EQ(box->IndexOf("c:\\two"), 1);
    EXPECT_EQ(box->IndexOf("C:\\Three"), -1);
    box->ClearItems();
    EXPECT_EQ(box->ItemCount(), 0);
    EXPECT_EQ(box->Text(), "typed");  // clearing the list keeps the text
}

TEST_F(LayerTest, TimerRunsItsEventWhileEnabled) {
    TTimer* timer = Make<TTimer>(form.get(), 20, true);
    int ticks = 0;
    timer->OnTimer = [&](TObject*) { ++ticks; };
    for (int i = 0; i < 50 && ticks < 2; ++i) {
        Sleep(20);
        App().ProcessMessages();
    }
    EXPECT_GE(ticks, 2);
    timer->SetEnabled(false);
    const int stopped = ticks;
    Sleep(60);
    App().ProcessMessages();
    EXPECT_EQ(ticks, stopped);
}

TEST_F(LayerTest, KeyPreviewTakesKeysBeforeTheFocusedControl) {
    TEdit* edit = Make<TEdit>(form.get(), 10, 10, 100);
    std::vector<WORD> formKeys, editKeys;
    form->KeyPreview = true;
    form->OnKeyDown = [&](TObject*, WORD& key, TShiftState) {
        formKeys.push_back(key);
        if (key == VK_F1) key = 0;  // taken by the form
    };
    edit->OnKeyDown = [&](TObject*, WORD& key, TShiftState) { editKeys.push_back(key); };
    for (WPARAM key : {static_cast<WPARAM>(VK_F1), static_cast<WPARAM>('A'), static_cast<WPARAM>(VK_RETURN)})
        PostMessageA(edit->Handle(), WM_KEYDOWN, key, 1);
    App().ProcessMessages();
    EXPECT_EQ(formKeys, (std::vector<WORD>{VK_F1, 'A', VK_RETURN}));
    EXPECT_EQ(editKeys, (std::vector<WORD>{'A', VK_RETURN}));  // Enter reaches a control that asks for keys
}

namespace {
// Answers the input query that is up: types into its edit and presses a button.
std::string gAnswer, gButton;
void CALLBACK AnswerInputQuery(HWND, UINT, UINT_PTR id, DWORD) {
    HWND query = FindWindowA(nullptr, "Folder name");
    if (!query || !IsWindowVisible(query)) return;
    KillTimer(nullptr, id);
    HWND edit = FindWindowExA(query, nullptr, "Edit", nullptr);
    SetWindowTextA(edit, gAnswer.c_str());
    SendMessageA(FindWindowExA(query, nullptr, "Button", gButton.c_str()), BM_CLICK, 0, 0);
}
}  // namespace

TEST_F(LayerTest, InputQueryReturnsTheTypedTextOnOk) {
    std::string value = "old";
    gAnswer = "new folder";
    gButton = "OK";
    SetTimer(nullptr, 0, 50, AnswerInputQuery);
    EXPECT_TRUE(InputQuery("Folder name", "Name of the new folder:", value));
    EXPECT_EQ(value, "new folder");
    gButton = "Cancel";
    SetTimer(nullptr, 0, 50, AnswerInputQuery);
    EXPECT_FALSE(InputQuery("Folder name", "Name of the new folder:", value));
    EXPECT_EQ(value, "new folder");
}

TEST_F(LayerTest, RestingMouseShowsTheHintThatTheEventGives) {
    form->SetCaption("hint test");
    form->SetShowHint(true);
    TButton* button = Make<TButton>(form.get(), "b", 20, 20, 100, 30);
    button->SetHint("Browse");
    form->Show();
    std::string offered;
    App().OnShowHint = [&](std::string& text, bool&, THintInfo& info) {
        offered = text;
        if (info.HintControl == button) text = "Browse for a file";
    };
    // The hint shows only while the button is the window under the mouse.
    // Tests running beside this one open windows on the same desktop (drop-
    // down lists and tips above all others), and one passing over the
    // button ends the rest: the form goes above the others, and the
    // mouse keeps moving over the button (moves within one control do not
    // start its rest again), so that a rest cut short starts anew.
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RECT r;
    GetWindowRect(button->Handle(), &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    for (int i = 0; i < 250 && !App().HintWindow().IsVisible(); ++i) {
        PostMessageA(button->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 15));
        App().ProcessMessages();
        Sleep(20);
    }
    App().OnShowHint = nullptr;
    ASSERT_TRUE(App().HintWindow().IsVisible());
    EXPECT_EQ(offered, "Browse");
    EXPECT_EQ(App().HintWindow().Caption(), "Browse for a file");
    PostMessageA(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 15));
    App().ProcessMessages();
    EXPECT_FALSE(App().HintWindow().IsVisible());  // a click puts it away
}

TEST_F(LayerTest, OneDoubleClickOnAListRowIsOneDoubleClick) {
    form->SetCaption("double-click test");
    TListView* list = Make<TListView>(form.get(), 10, 10, 300, 200, TViewStyle::vsReport, true);
    list->AddColumn("Name", 200);
    list->AddItem()->SetCaption("row.txt");
    form->Show();
    int opened = 0;
    list->OnDblClick = [&opened](TObject*) { ++opened; };
    RECT row{};
    ListView_GetItemRect(list->Handle(), 0, &row, LVIR_LABEL);
    const LPARAM at = MAKELPARAM(row.left + 4, (row.top + row.bottom) / 2);
    // The messages a double-click gives the control, in their order.
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        SendMessageA(list->Handle(), message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
    App().ProcessMessages();
    EXPECT_EQ(opened, 1);
}
