// The hint combo box: the tip over list items that are wider than the
// drop-down list.
#include <gtest/gtest.h>

#include <memory>

#include "main/QJHintComboBox.h"
#include "ui/Forms.h"

using namespace kq;

namespace {

// kShort fits the 120-pixel box, while both long paths are wider than the drop-down list and so
// should get a tip.
const char* const kShort = "C:\\a.zip";
const char* const kLongA = "C:\\Documents and Settings\\someone\\My Documents\\archives\\2024\\backup-of-everything.zip";
const char* const kLongB = "D:\\another\\very\\long\\folder\\name\\that\\does\\not\\fit\\in\\the\\list\\b.zip";

class HintComboTest : public ::testing::Test {
protected:
    // The list is dropped down, and messages are processed before and after UpdateWindow, so the
    // combo box has captured and painted its list before any test sends mouse moves to it.
    void SetUp() override {
        App().Initialize();
        form = std::make_unique<TForm>(nullptr, 400, 300);
        form->Show();
        box = Make<TQJHintComboBox>(form.get(), 10, 10, 120);
        for (const char* item : {kShort, kLongA, kLongB}) box->AddItem(item);
        box->SetDroppedDown(true);
        App().ProcessMessages();
        UpdateWindow(box->ListHandle());
        App().ProcessMessages();
    }
    // Closing the list leaves no tip window showing for the next test.
    void TearDown() override {
        box->SetDroppedDown(false);
        App().ProcessMessages();
    }
    // Moves the mouse to the middle of a list item.
    void MoveOver(int index, WPARAM keys = 0) {
        // LB_GETITEMRECT gives the item's rectangle in list client coordinates, which is what
        // WM_MOUSEMOVE expects. Sending the message directly runs the tip logic at once, with
        // `keys` as the button and modifier state.
        RECT r{};
        SendMessageA(box->ListHandle(), LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        SendMessageA(box->ListHandle(), WM_MOUSEMOVE, keys, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    // HandleAllocated is checked first, so that asking about a tip that was never made does not
    // count as showing.
    bool TipShows() { return box->ItemTip().HandleAllocated() && box->ItemTip().IsVisible(); }

    std::unique_ptr<TForm> form;
    TQJHintComboBox* box = nullptr;
};

}  // namespace

TEST_F(HintComboTest, CapturesItsListOnFirstDropDown) {
    ASSERT_NE(box->ListHandle(), nullptr);
    // No extent was given at creation, so the box reports -1, sends none, and the list has no
    // horizontal scroll bar.
    EXPECT_EQ(box->HorizontalExtent(), -1);
    EXPECT_EQ(GetWindowLongPtrA(box->ListHandle(), GWL_STYLE) & WS_HSCROLL, 0);
    EXPECT_EQ(SendMessageA(box->Handle(), CB_GETHORIZONTALEXTENT, 0, 0), 0);
    EXPECT_TRUE(box->ShowItemHints);
}

TEST_F(HintComboTest, LongItemShowsItsWholeTextShortOneNone) {
    MoveOver(0);
    EXPECT_FALSE(TipShows());
    MoveOver(1);
    ASSERT_TRUE(TipShows());
    EXPECT_EQ(box->ItemTip().Caption(), kLongA);
    // The tip starts just left of the item and is wider than the list.
    RECT list{};
    GetWindowRect(box->ListHandle(), &list);
    const RECT tip = box->ItemTip().BoundsRect();
    EXPECT_GT(RectWidth(tip), RectWidth(list));
    // The tip may start up to 3 pixels inside the list's left edge, so its text lines up over the
    // item's text.
    EXPECT_LE(tip.left, list.left + 3);
}

TEST_F(HintComboTest, SameItemKeepsTheTipAnotherMovesIt) {
    MoveOver(1);
    ASSERT_TRUE(TipShows());
    const HWND tipWindow = box->ItemTip().Handle();
    const RECT first = box->ItemTip().BoundsRect();
    RECT r{};
    SendMessageA(box->ListHandle(), LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    // A move to another point of the same item keeps the same tip window in the same place,
    // without recreating or moving it.
    SendMessageA(box->ListHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 5, r.top + 2));
    EXPECT_EQ(box->ItemTip().Handle(), tipWindow);
    const RECT now = box->ItemTip().BoundsRect();
    EXPECT_TRUE(EqualRect(&first, &now));
    MoveOver(2);
    ASSERT_TRUE(TipShows());
    EXPECT_EQ(box->ItemTip().Caption(), kLongB);
    EXPECT_GT(box->ItemTip().BoundsRect().top, first.top);
}

TEST_F(HintComboTest, ButtonsAndModifierKeysHideTheTip) {
    for (WPARAM keys : {static_cast<WPARAM>(MK_LBUTTON), static_cast<WPARAM>(MK_SHIFT),
                        static_cast<WPARAM>(MK_CONTROL), static_cast<WPARAM>(MK_RBUTTON)}) {
        MoveOver(1);
        ASSERT_TRUE(TipShows());
        MoveOver(1, keys);
        // Any of the left or right button, Shift or Control in the mouse message hides a tip that
        // was showing.
        EXPECT_FALSE(TipShows()) << keys;
    }
}

TEST_F(HintComboTest, HandlerMayCancelAndTipsMayBeOff) {
    MoveOver(1);
    ASSERT_TRUE(TipShows());
    std::string offered;
    // The handler receives the whole item text and can stop the tip by setting cancel.
    box->OnShowItemHint = [&](TObject*, const std::string& text, bool& cancel) {
        offered = text;
        cancel = true;
    };
    MoveOver(2);
    EXPECT_EQ(offered, kLongB);
    EXPECT_FALSE(TipShows());
    box->OnShowItemHint = nullptr;

    int moves = 0;
    box->OnListMouseMove = [&](TObject*, TShiftState, int, int) { ++moves; };
    box->ShowItemHints = false;
    MoveOver(1);
    EXPECT_FALSE(TipShows());
    EXPECT_EQ(moves, 1);  // the event runs with tips off too
}

TEST_F(HintComboTest, PointerOutsideTheItemsHidesTheTip) {
    MoveOver(1);
    ASSERT_TRUE(TipShows());
    RECT client{};
    GetClientRect(box->ListHandle(), &client);
    // A point right of the client area is on no item, so the tip is hidden.
    SendMessageA(box->ListHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(client.right + 20, 2));
    EXPECT_FALSE(TipShows());
}

TEST_F(HintComboTest, ClosingTheListHidesTheTip) {
    MoveOver(1);
    ASSERT_TRUE(TipShows());
    box->SetDroppedDown(false);
    App().ProcessMessages();
    EXPECT_FALSE(TipShows());
}

TEST(HintRect, FitNeverShrinks) {
    App().Initialize();
    RECT wide{0, 0, 2000, 500};
    // FitHintRect only grows a rectangle: a text that already fits leaves it unchanged.
    FitHintRect(wide, "x");
    EXPECT_EQ(wide.right, 2000);
    EXPECT_EQ(wide.bottom, 500);
    RECT narrow{10, 10, 11, 11};
    FitHintRect(narrow, "a longer text");
    EXPECT_GT(RectWidth(narrow), 6);
    EXPECT_GT(RectHeight(narrow), 2);
    // The left edge stays where it was while the right and bottom edges grow.
    EXPECT_EQ(narrow.left, 10);
}

TEST(HintComboExtent, AnExtentIsSentWhenTheBoxIsMade) {
    App().Initialize();
    TForm form(nullptr, 300, 200);
    // The extent passed to Make, 800 here, is both stored and sent to the window as the box is
    // created.
    auto* box = Make<TQJHintComboBox>(&form, 10, 10, 120, TComboBoxStyle::csDropDown, 24, 800);
    EXPECT_EQ(box->HorizontalExtent(), 800);
    EXPECT_EQ(SendMessageA(box->Handle(), CB_GETHORIZONTALEXTENT, 0, 0), 800);
}
