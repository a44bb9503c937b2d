// A combo box whose drop-down list shows the whole text of an item that is
// wider than the list in a tip window over the item, so long paths can be
// read in full.
#pragma once

#include <functional>
#include <string>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

// The tip window of the list: the layer's hint window.
using TListBoxTip = THintWindow;

using TItemHintEvent = std::function<void(TObject* sender, const std::string& tipText, bool& cancel)>;

class TQJHintComboBox : public TComboBox {
public:
    // horizontalExtent: the list's horizontal scroll extent in pixels, -1
    // for none; it is applied when the window is made.
    TQJHintComboBox(TWinControl* parent, int left, int top, int width,
                    TComboBoxStyle style = TComboBoxStyle::csDropDown, int height = 24, int horizontalExtent = -1);
    ~TQJHintComboBox() override;

    TListBoxTip& ItemTip() { return itemTip_; }
    HWND ListHandle() const { return listHandle_; }
    TMouseMoveEvent OnListMouseMove;
    TItemHintEvent OnShowItemHint;
    bool ShowItemHints = true;
    int HorizontalExtent() const { return horizontalExtent_; }

    void WndProc(TMessage& message) override;

    // Mouse movement over the list at (x, y), list client coordinates.
    virtual void ListMouseMove(TShiftState shift, int x, int y);
    virtual void ShowItemHint(const std::string& text, bool& cancel);

private:
    static LRESULT CALLBACK ListWindowProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam);
    std::string GetListItemText(int index) const;
    RECT GetListItemTextRect(int index, const std::string& text) const;

    TListBoxTip itemTip_;
    HWND listHandle_ = nullptr;
    WNDPROC oldListWndProc_ = nullptr;
    int horizontalExtent_;
};

// Widens or heightens `r` so that `text` fits in the hint font with the
// hint window's margins; never shrinks it.  Raises the system error when
// the text cannot be measured.
void FitHintRect(RECT& r, const std::string& text);
inline int RectWidth(const RECT& r) { return r.right - r.left; }
inline int RectHeight(const RECT& r) { return r.bottom - r.top; }

}  // namespace kq
