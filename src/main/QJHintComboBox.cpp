/*
 * Subclasses the combo box's drop-down list window so that, when the mouse moves over an item
 * whose text is wider than the list, the full text shows in a tip window. WndProc catches the
 * list's first colour request to learn its handle. It stores the box pointer as a window property
 * and swaps in ListWindowProc; the destructor puts the old procedure back and removes the
 * property. ListWindowProc hands mouse moves to ListMouseMove, which shows, keeps or releases the
 * tip. The tip is also released when the list hides.
 */
#include "main/QJHintComboBox.h"

#include "rtl/FileSys.h"

namespace kq {

namespace {
// The static ListWindowProc finds its box through this property on the list window.
const char* const kBoxOfListProp = "KqHintComboOfList";
}

TQJHintComboBox::TQJHintComboBox(TWinControl* parent, int left, int top, int width, TComboBoxStyle style,
                                 int height, int horizontalExtent)
    // A horizontal extent needs the scroll bar style when the window is
    // made and the extent message right after.
    : TComboBox(parent, left, top, width, style, height, horizontalExtent != -1 ? WS_HSCROLL : 0),
      horizontalExtent_(horizontalExtent) {
    itemTip_.Color = clInfoBk;
    if (horizontalExtent_ != -1)
        SendMessageA(Handle(), CB_SETHORIZONTALEXTENT, static_cast<WPARAM>(horizontalExtent_), 0);
}

TQJHintComboBox::~TQJHintComboBox() {
    // The old procedure goes back while the box still exists, so the list never calls
    // ListWindowProc with a pointer to a destroyed box.
    if (listHandle_ && IsWindow(listHandle_) && oldListWndProc_) {
        SetWindowLongPtrA(listHandle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldListWndProc_));
        RemovePropA(listHandle_, kBoxOfListProp);
    }
}

void TQJHintComboBox::WndProc(TMessage& m) {
    // The drop-down list asks its box for colours when it first paints: that
    // is where the box learns the list's window and starts watching it.
    if (m.Msg == WM_CTLCOLORLISTBOX && !listHandle_) {
        // LParam of WM_CTLCOLORLISTBOX is the list's handle, and the null check makes the
        // subclassing happen only once.
        listHandle_ = reinterpret_cast<HWND>(m.LParam);
        SetPropA(listHandle_, kBoxOfListProp, this);
        oldListWndProc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(listHandle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListWindowProc)));
    }
    TComboBox::WndProc(m);
}

LRESULT CALLBACK TQJHintComboBox::ListWindowProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* box = static_cast<TQJHintComboBox*>(GetPropA(list, kBoxOfListProp));
    if (!box) return DefWindowProcA(list, msg, wParam, lParam);
    // wParam 0 means the list is being hidden, so its tip goes too.
    if (msg == WM_SHOWWINDOW && wParam == 0) box->itemTip_.ReleaseHandle();
    if (msg == WM_MOUSEMOVE) {
        const TShiftState shift = MouseShiftState(wParam);
        // The casts to short keep positions left of or above the list negative instead of large.
        const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        App().Guard([&] { box->ListMouseMove(shift, x, y); });
    }
    // Every message, the mouse move included, still reaches the list's own procedure.
    return CallWindowProcA(box->oldListWndProc_, list, msg, wParam, lParam);
}

std::string TQJHintComboBox::GetListItemText(int index) const {
    if (index == -1) return {};
    const LRESULT length = SendMessageA(listHandle_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR) return {};
    // One extra character leaves room for the terminator that LB_GETTEXT writes; the resize then
    // drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendMessageA(listHandle_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(length));
    return text;
}

RECT TQJHintComboBox::GetListItemTextRect(int index, const std::string& text) const {
    RECT r{0, 0, 0, 0};
    if (index == -1) return r;
    if (SendMessageA(listHandle_, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) ==
        LB_ERR)
        return RECT{0, 0, 0, 0};
    // The right and bottom edges become those of the text in the box's font.
    HDC dc = GetDC(listHandle_);
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    // DT_CALCRECT keeps left and top and moves right and bottom to the text's extent: a 300-pixel
    // text in an item starting at x 0 gives a right edge of 300.
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(listHandle_, dc);
    return r;
}

void FitHintRect(RECT& r, const std::string& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, THintWindow::HintFont());
    SIZE size{};
    const BOOL measured = GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The error is read before SelectObject and ReleaseDC can overwrite it, and is restored for
    // RaiseLastOSError.
    const DWORD error = GetLastError();
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (!measured) {
        SetLastError(error);
        RaiseLastOSError("GetTextExtentPoint32");
    }
    // Adds the margins. A 120 by 14 text needs at least 126 by 16.
    size.cx += 6;
    size.cy += 2;
    if (RectWidth(r) < size.cx) r.right = r.left + size.cx;
    if (RectHeight(r) < size.cy) r.bottom = r.top + size.cy;
}

void TQJHintComboBox::ShowItemHint(const std::string& text, bool& cancel) {
    if (OnShowItemHint) OnShowItemHint(this, text, cancel);
}

void TQJHintComboBox::ListMouseMove(TShiftState shift, int x, int y) {
    bool hide = true;
    if (ShowItemHints && listHandle_) {
        RECT list{};
        GetClientRect(listHandle_, &list);
        const POINT p{x, y};
        if (PtInRect(&list, p) && shift == 0) {
            const LRESULT hit = SendMessageA(listHandle_, LB_ITEMFROMPOINT, 0, MAKELPARAM(x, y));
            // A nonzero high word means the point lies below the last item, so no item is hit.
            const int index = HIWORD(hit) != 0 ? -1 : static_cast<int>(LOWORD(hit));
            std::string text;
            RECT t{0, 0, 0, 0};
            if (index != -1) {
                text = GetListItemText(index);
                t = GetListItemTextRect(index, text);
            }
            // With no item hit, t stays zero wide, so only an item wider than the client area gets
            // a tip.
            if (RectWidth(t) > RectWidth(list)) {
                POINT topLeft{t.left, t.top}, bottomRight{t.right, t.bottom};
                ClientToScreen(listHandle_, &topLeft);
                ClientToScreen(listHandle_, &bottomRight);
                // In screen coordinates, the tip starts 3 pixels left of the text and reaches 6
                // pixels past its end.
                t = {topLeft.x - 3, topLeft.y, bottomRight.x + 6, bottomRight.y};
                hide = false;
                // hide is false before the call, so a handler cancels the tip by setting it to
                // true.
                ShowItemHint(text, hide);
                if (!hide) {
                    // The same tip already showing stays where it is, unredrawn.
                    const bool same = itemTip_.HandleAllocated() && itemTip_.IsVisible() && itemTip_.Caption() == text;
                    if (!same) {
                        FitHintRect(t, text);
                        itemTip_.ActivateHint(t, text);
                    }
                }
            }
        }
    }
    // Pointer outside the list, a button or key held, a narrow item or a cancelled hint all end
    // here.
    if (hide) itemTip_.ReleaseHandle();
    if (OnListMouseMove) OnListMouseMove(this, shift, x, y);
}

}  // namespace kq
