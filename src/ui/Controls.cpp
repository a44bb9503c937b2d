/*
 * Wraps Windows windows in objects: each TControl creates its window, tags it with a property and
 * a subclass that point back at the object, and sends every message through SubclassProc into the
 * virtual WindowProc/WndProc chain, with exceptions caught by App().Guard. A parent window
 * reflects WM_COMMAND, WM_NOTIFY, WM_DRAWITEM and colour messages to the child object that sent
 * them, so each control handles its own notifications. TWinControl adds container windows of one
 * registered class, docking and anchoring layout on resize, and double-buffered painting.
 * TComponent owns components and frees them newest first. BeginDrag runs its own mouse-capture
 * loop that asks the control under the cursor through OnDragOver and OnDragDrop.
 */
#include "ui/Controls.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "rtl/FileSys.h"
#include "ui/Forms.h"
#include "ui/Menus.h"

namespace kq {

namespace {

// Window property holding the TControl*, so FromHandle can map any window back to its object;
// SubclassProc gets the object from the subclass data instead.
const char* const kControlProp = "KqControl";
const char* const kContainerClass = "KqWindow";
// The same id is used to install and to remove the subclass; RemoveWindowSubclass matches both the
// procedure and the id.
constexpr UINT_PTR kSubclassId = 1;

// Child window ids: unique, and above the dialog manager's IDOK/IDCANCEL.
int NextControlId() {
    // The first control gets 1001, and each later one gets one more.
    static int id = 1000;
    return ++id;
}

// Registers the class once per process. Its procedure is DefWindowProcA, so all container
// behaviour comes from the subclass that CreateHandle installs. CS_DBLCLKS lets the window receive
// WM_LBUTTONDBLCLK for OnDblClick.
void RegisterContainerClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    wc.lpszClassName = kContainerClass;
    RegisterClassExA(&wc);
    registered = true;
}

}  // namespace

// ---------------------------------------------------------------- TComponent

TComponent::~TComponent() { DestroyComponents(); }

void TComponent::DestroyComponents() {
    // Later components may sit on earlier ones: free them first.
    while (!owned_.empty()) {
        // The component leaves the vector before it is destroyed, so a destructor that calls
        // FreeComponent on this owner finds nothing to erase.
        std::unique_ptr<TComponent> last = std::move(owned_.back());
        owned_.pop_back();
        last.reset();
    }
}

// Erasing the unique_ptr destroys the component. A pointer this owner does not hold is ignored.
void TComponent::FreeComponent(TComponent* component) {
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == component; });
    if (it != owned_.end()) owned_.erase(it);
}

TComponent* OwnerFor(TComponent* c) { return c->OwnerOfChildren(); }

TShiftState KeyboardShiftState() {
    // A negative GetKeyState result means the key was down when the current message was posted.
    TShiftState s = 0;
    if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

TShiftState MouseShiftState(WPARAM keyFlags) {
    TShiftState s = 0;
    if (keyFlags & MK_SHIFT) s |= ssShift;
    if (keyFlags & MK_CONTROL) s |= ssCtrl;
    if (keyFlags & MK_LBUTTON) s |= ssLeft;
    if (keyFlags & MK_RBUTTON) s |= ssRight;
    if (keyFlags & MK_MBUTTON) s |= ssMiddle;
    // Mouse messages report Shift, Ctrl and the buttons in wParam but not Alt, so Alt is read from
    // the keyboard state.
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

// ---------------------------------------------------------------- TControl

TComponent* TControl::OwnerOfChildren() {
    // Children are owned by their form when the control sits on one, and otherwise by the control
    // itself.
    TForm* form = ParentForm();
    return form ? static_cast<TComponent*>(form) : this;
}

// Unlinks the control from its parent's child list, then removes the subclass and the property
// before DestroyWindow. The WM_NCDESTROY that DestroyWindow sends then never reaches SubclassProc
// with this half-destroyed object.
TControl::~TControl() {
    App().ControlFreed(this);
    if (parent_) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    if (handle_) {
        RemoveWindowSubclass(handle_, SubclassProc, kSubclassId);
        RemovePropA(handle_, kControlProp);
        HWND h = handle_;
        handle_ = nullptr;
        DestroyWindow(h);
    }
    if (colorBrush_) DeleteObject(colorBrush_);
}

TForm* TControl::ParentForm() const {
    // Walks up to the top-level ancestor; the result is null when that ancestor is not a TForm.
    const TControl* c = this;
    while (c->parent_) c = c->parent_;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::CreateHandle(TWinControl* parent, const char* className, DWORD style, DWORD exStyle, int left,
                            int top, int width, int height, HWND ownerWindow) {
    // Child windows get WS_CHILD|WS_VISIBLE, a fresh id and the parent's font. Top-level windows
    // use ownerWindow as their owner and have no id.
    parent_ = parent;
    HWND parentWindow = ownerWindow;
    HMENU id = nullptr;
    if (parent) {
        style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
        parentWindow = parent->Handle();
        id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextControlId()));
        font_ = parent->Font();
    }
    // visible_ and enabled_ are taken from the final style, so they match the window as it is
    // created.
    visible_ = (style & WS_VISIBLE) != 0;
    enabled_ = (style & WS_DISABLED) == 0;
    handle_ = CreateWindowExA(exStyle, className, "", style, left, top, width, height, parentWindow, id,
                              GetModuleHandleA(nullptr), nullptr);
    if (!handle_) {
        // The system's reason tells a missing class from a display that
        // refused the window.
        const int code = static_cast<int>(GetLastError());
        throw Exception(Format("Cannot create a window of class %s. ", className) + SysErrorMessage(code));
    }
    // The property and the subclass are attached only after CreateWindowExA returns. Messages sent
    // during creation therefore reach the class procedure alone, not WindowProc.
    SetPropA(handle_, kControlProp, this);
    SetWindowSubclass(handle_, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    if (parent) {
        parent->children_.push_back(this);
        // The initial tab order is the control's position among its siblings, in creation order.
        tabOrder_ = static_cast<int>(parent->children_.size()) - 1;
    }
    font_.OnChange = [this] { FontChanged(); };
    ApplyFont();
}

TControl* TControl::FromHandle(HWND handle) {
    // Null for windows not created through CreateHandle, and after WM_NCDESTROY has removed the
    // property.
    return handle ? static_cast<TControl*>(GetPropA(handle, kControlProp)) : nullptr;
}

LRESULT CALLBACK TControl::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR refData) {
    auto* control = reinterpret_cast<TControl*>(refData);
    // WM_NCDESTROY is the last message a window gets. Clearing handle_ here means later calls on
    // the object see no window, and the destructor does not destroy it a second time.
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, SubclassProc, kSubclassId);
        RemovePropA(hwnd, kControlProp);
        control->handle_ = nullptr;
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
    // Result starts at 0, so a handler that neither sets it nor calls DefaultHandler returns 0.
    TMessage message{msg, wParam, lParam, 0};
    // Exceptions must not cross the system's frames: the ones that reach
    // here are shown as the message loop would show them.
    App().Guard([&] { control->WindowProc(message); });
    return message.Result;
}

void TControl::DefaultHandler(TMessage& m) {
    // Passes the message to the next procedure in the subclass chain; without a window the result
    // is 0.
    m.Result = handle_ ? DefSubclassProc(handle_, m.Msg, m.WParam, m.LParam) : 0;
}

// Returns true when a notification sent to this parent has been handled by the child control it
// came from, with m.Result set.
bool TControl::ReflectToChild(TMessage& m) {
    switch (m.Msg) {
    case WM_COMMAND: {
        // An lParam of 0 means a menu or accelerator command, which is looked up by its command
        // id.
        if (m.LParam == 0) {
            if (TMenuItem* item = TMenuItem::FromCommand(LOWORD(m.WParam))) {
                item->Click();
                m.Result = 0;
                return true;
            }
            return false;
        }
        TControl* child = FromHandle(reinterpret_cast<HWND>(m.LParam));
        // A control's own messages are not reflected back to itself; they fall through to the
        // normal handling.
        if (!child || child == this) return false;
        child->CommandNotify(HIWORD(m.WParam));
        m.Result = 0;
        return true;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(m.LParam);
        TControl* child = FromHandle(header->hwndFrom);
        if (!child || child == this) return false;
        return child->NotifyNotify(header, m.Result);
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
        // Owner-drawn menu items have no control window, so they are left to the default handling.
        if (item->CtlType == ODT_MENU) return false;
        TControl* child = FromHandle(item->hwndItem);
        if (!child || child == this || !child->DrawItem(*item)) return false;
        m.Result = TRUE;
        return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
        TControl* child = FromHandle(reinterpret_cast<HWND>(m.LParam));
        if (!child || child == this) return false;
        HBRUSH brush = child->ControlColor(reinterpret_cast<HDC>(m.WParam));
        // A null brush keeps the system's default colours.
        if (!brush) return false;
        m.Result = reinterpret_cast<LRESULT>(brush);
        return true;
    }
    default:
        return false;
    }
}

void TControl::WndProc(TMessage& m) {
    if (ReflectToChild(m)) return;
    switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // OnKeyDown may change the key or set it to 0. With 0 the message is swallowed: the
        // control never sees it, and m.Result stays 0.
        if (OnKeyDown) {
            WORD key = static_cast<WORD>(m.WParam);
            OnKeyDown(this, key, KeyboardShiftState());
            if (key == 0) return;
            m.WParam = key;
        }
        break;
    case WM_SETFOCUS:
        if (OnEnter) OnEnter(this);
        break;
    case WM_KILLFOCUS:
        if (OnExit) OnExit(this);
        break;
    case WM_MOUSEMOVE:
        // The coordinates are cast to short so that positions left of or above the window stay
        // negative: LOWORD 0xFFFB becomes -5.
        if (OnMouseMove)
            OnMouseMove(this, MouseShiftState(m.WParam), static_cast<short>(LOWORD(m.LParam)),
                        static_cast<short>(HIWORD(m.LParam)));
        break;
    case WM_LBUTTONDBLCLK:
        if (OnDblClick) OnDblClick(this);
        break;
    default:
        break;
    }
    DefaultHandler(m);
}

// ---------------------------------------------------------------- dragging

namespace {

// The control of ours under a screen point that takes `source`, with the
// point in its client coordinates; null when none does.
TControl* DragTargetAt(POINT screen, TControl* source, POINT& client) {
    // Walks from the deepest window at the point up through its parents. Windows that are not
    // ours, have no OnDragOver, or are disabled are skipped. The first one that qualifies decides,
    // and a refusal ends the search without asking the outer controls.
    for (HWND w = WindowFromPoint(screen); w; w = GetParent(w)) {
        TControl* c = TControl::FromHandle(w);
        if (!c || !c->OnDragOver || !c->Enabled()) continue;
        client = screen;
        ScreenToClient(w, &client);
        bool accept = false;
        c->OnDragOver(c, source, client.x, client.y, accept);
        return accept ? c : nullptr;
    }
    return nullptr;
}

}  // namespace

// Runs a nested message loop while it holds the mouse capture. It returns true only when the
// button is released over a control that accepts the drop.
bool TControl::BeginDrag() {
    HWND window = Handle();
    if (!window) return false;
    SetCapture(window);
    static const HCURSOR kNo = LoadCursor(nullptr, IDC_NO);
    static const HCURSOR kArrow = LoadCursor(nullptr, IDC_ARROW);
    MSG msg;
    while (GetCapture() == window) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // GetMessageA returns 0 on WM_QUIT, which is posted again so the outer loop also ends, and
        // -1 on error.
        if (got <= 0) {
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        const bool mine = msg.hwnd == window;
        POINT screen{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
        // Mouse messages for the capturing window carry client coordinates, so they are turned
        // into screen coordinates before targets are looked up.
        if (mine) ClientToScreen(window, &screen);
        switch (msg.message) {
        case WM_MOUSEMOVE: {
            POINT client{};
            SetCursor(DragTargetAt(screen, this, client) ? kArrow : kNo);
            // Mouse moves are not dispatched, so the source gets no WM_MOUSEMOVE while a drag
            // runs.
            continue;
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: {
            POINT client{};
            TControl* target = DragTargetAt(screen, this, client);
            // The capture is released before OnDragDrop runs, so the handler can open dialogs or
            // use the mouse normally.
            ReleaseCapture();
            if (!target) return false;
            App().Guard([&] { target->OnDragDrop(target, this, client.x, client.y); });
            return true;
        }
        case WM_KEYDOWN:
            if (msg.wParam == VK_ESCAPE) {
                ReleaseCapture();
                return false;
            }
            continue;
        default:
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // The loop also ends when another window takes the capture; the drag then counts as cancelled.
    if (GetCapture() == window) ReleaseCapture();
    return false;
}

void TControl::SetAcceptsDroppedFiles(bool accept) {
    if (handle_) DragAcceptFiles(handle_, accept ? TRUE : FALSE);
}

int TControl::Left() const { return BoundsRect().left; }
int TControl::Top() const { return BoundsRect().top; }
int TControl::Width() const { RECT r = BoundsRect(); return r.right - r.left; }
int TControl::Height() const { RECT r = BoundsRect(); return r.bottom - r.top; }

// Returns the window rectangle in screen coordinates, mapped into the parent's client coordinates
// for child windows. Top-level windows stay in screen coordinates. Without a window the rectangle
// is empty.
RECT TControl::BoundsRect() const {
    RECT r{};
    if (!handle_) return r;
    GetWindowRect(handle_, &r);
    HWND parent = GetParent(handle_);
    if (parent && (GetWindowLongPtrA(handle_, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT TControl::ClientRect() const {
    RECT r{};
    if (handle_) GetClientRect(handle_, &r);
    return r;
}
int TControl::ClientWidth() const { return ClientRect().right; }
int TControl::ClientHeight() const { return ClientRect().bottom; }

void TControl::SetBounds(int left, int top, int width, int height) {
    if (handle_) SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string TControl::Caption() const {
    if (!handle_) return {};
    const int length = GetWindowTextLengthA(handle_);
    // The buffer has room for the terminator. The string is then cut to the count actually copied,
    // since the text may change between the two calls.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(handle_, &text[0], length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

void TControl::SetCaption(const std::string& text) {
    // Comparing first avoids a WM_SETTEXT and a repaint when the text is unchanged.
    if (handle_ && Caption() != text) SetWindowTextA(handle_, text.c_str());
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (handle_) EnableWindow(handle_, enabled ? TRUE : FALSE);
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    // SW_SHOWNA shows the window without activating it.
    if (handle_) ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
}

void TControl::SetHint(const std::string& hint) { hint_ = hint; }

void TControl::SetShowHint(bool show) {
    showHint_ = show;
    // Setting the hint flag explicitly stops the control from inheriting it from its parent.
    ParentShowHint = false;
}

bool TControl::EffectiveShowHint() const {
    if (ParentShowHint && parent_) return parent_->EffectiveShowHint();
    return showHint_;
}

// Records the distances from the right and bottom edges of the parent's client area as they are
// now, for AlignControls to keep. With a client width of 400 and a right edge at 380, anchorRight_
// is 20; after the parent grows to 500, a right-only anchor moves the control so its right edge
// sits at 480.
void TControl::SetAnchors(TAnchors anchors) {
    anchors_ = anchors;
    if (!parent_) return;
    const RECT r = BoundsRect();
    anchorRight_ = parent_->ClientWidth() - r.right;
    anchorBottom_ = parent_->ClientHeight() - r.bottom;
}

void TControl::SetAlign(TAlign align) {
    align_ = align;
    // Changing one control's alignment lays out all of its siblings again.
    if (parent_) parent_->AlignControls();
}

void TControl::SetColor(TColor color) {
    color_ = color;
    // The brush is recreated lazily by ColorBrush when it is next needed.
    if (colorBrush_) DeleteObject(colorBrush_);
    colorBrush_ = nullptr;
    Invalidate();
}

HBRUSH TControl::ColorBrush() {
    if (!colorBrush_) colorBrush_ = CreateSolidBrush(ColorToRGB(color_));
    return colorBrush_;
}

void TControl::ApplyFont() {
    if (handle_) SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), TRUE);
}

void TControl::SetFocus() {
    if (handle_) ::SetFocus(handle_);
}

bool TControl::Focused() const {
    HWND focus = GetFocus();
    // Focus on a child window also counts as focus on this control.
    return handle_ && focus && (focus == handle_ || IsChild(handle_, focus));
}

bool TControl::CanFocus() const { return handle_ && IsWindowVisible(handle_) && IsWindowEnabled(handle_); }

void TControl::SetTabOrder(int order) {
    tabOrder_ = order;
    if (!parent_) return;
    // The dialog manager moves focus in window order: put the siblings in
    // the order of their TabOrder.
    std::vector<TControl*> siblings = parent_->children_;
    // The stable sort keeps controls with equal TabOrder in creation order. Each window is placed
    // after the previous one, so the first control ends up on top.
    std::stable_sort(siblings.begin(), siblings.end(),
                     [](const TControl* a, const TControl* b) { return a->tabOrder_ < b->tabOrder_; });
    HWND after = HWND_TOP;
    for (TControl* c : siblings) {
        if (!c->handle_) continue;
        SetWindowPos(c->handle_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = c->handle_;
    }
}

bool TControl::TabStop() const { return handle_ && (GetWindowLongPtrA(handle_, GWL_STYLE) & WS_TABSTOP); }

void TControl::SetTabStop(bool tabStop) {
    if (!handle_) return;
    LONG_PTR style = GetWindowLongPtrA(handle_, GWL_STYLE);
    style = tabStop ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    SetWindowLongPtrA(handle_, GWL_STYLE, style);
}

void TControl::Invalidate() {
    if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void TControl::Repaint() {
    if (!handle_) return;
    // UpdateWindow paints at once instead of waiting for the next WM_PAINT.
    InvalidateRect(handle_, nullptr, TRUE);
    UpdateWindow(handle_);
}

void TControl::BringToFront() {
    if (handle_) SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

// ---------------------------------------------------------------- TWinControl

TWinControl::~TWinControl() {
    // Children are not destroyed here; they are only detached, so their destructors do not touch
    // this control's child list.
    for (TControl* child : children_) child->parent_ = nullptr;
}

void TWinControl::CreateContainer(TWinControl* parent, DWORD style, DWORD exStyle, int left, int top, int width,
                                  int height, HWND ownerWindow) {
    RegisterContainerClass();
    // WS_CLIPCHILDREN keeps the parent's painting off its children. WS_EX_CONTROLPARENT lets
    // dialog keyboard navigation move into them.
    CreateHandle(parent, kContainerClass, style | WS_CLIPCHILDREN, exStyle | WS_EX_CONTROLPARENT, left, top, width,
                 height, ownerWindow);
}

// Children, in list order, take strips from the remaining area; docked ones keep their own height
// or width. The alClient child gets whatever is left after all the others, wherever it sits in the
// list. On a 400x300 client, a 20-high alTop and a 25-high alBottom leave the client child at 0,20
// with size 400x255.
void TWinControl::AlignControls() {
    RECT area = ClientRect();
    const int width = area.right, height = area.bottom;
    // Records the laid-out size, so WM_SIZE can skip a layout when the size has not changed.
    lastClientWidth_ = width;
    lastClientHeight_ = height;
    TControl* client = nullptr;
    for (TControl* c : children_) {
        const RECT b = c->BoundsRect();
        const int w = b.right - b.left, h = b.bottom - b.top;
        switch (c->align_) {
        case TAlign::alTop:
            c->SetBounds(area.left, area.top, area.right - area.left, h);
            area.top += h;
            break;
        case TAlign::alBottom:
            c->SetBounds(area.left, area.bottom - h, area.right - area.left, h);
            area.bottom -= h;
            break;
        case TAlign::alLeft:
            c->SetBounds(area.left, area.top, w, area.bottom - area.top);
            area.left += w;
            break;
        case TAlign::alRight:
            c->SetBounds(area.right - w, area.top, w, area.bottom - area.top);
            area.right -= w;
            break;
        case TAlign::alClient:
            client = c;
            break;
        case TAlign::alNone: {
            int left = b.left, top = b.top, nw = w, nh = h;
            if (c->anchors_ & akRight) {
                // With both left and right anchors the control stretches; with only the right
                // anchor it moves.
                if (c->anchors_ & akLeft) nw = std::max(0, width - c->anchorRight_ - left);
                else left = width - c->anchorRight_ - w;
            }
            if (c->anchors_ & akBottom) {
                if (c->anchors_ & akTop) nh = std::max(0, height - c->anchorBottom_ - top);
                else top = height - c->anchorBottom_ - h;
            }
            if (left != b.left || top != b.top || nw != w || nh != h) c->SetBounds(left, top, nw, nh);
            break;
        }
        }
    }
    if (client)
        client->SetBounds(area.left, area.top, std::max(0L, area.right - area.left), std::max(0L, area.bottom - area.top));
    if (OnResize) OnResize(this);
}

void TWinControl::WndProc(TMessage& m) {
    switch (m.Msg) {
    case WM_ERASEBKGND: {
        if (!PaintsItself()) {
            RECT r = ClientRect();
            // Erasing is skipped for controls that paint themselves, because PaintBuffered fills
            // the whole area anyway. Either way, returning 1 tells Windows the background is done.
            FillRect(reinterpret_cast<HDC>(m.WParam), &r, ColorBrush());
        }
        m.Result = 1;
        return;
    }
    case WM_PAINT:
        if (PaintsItself()) {
            PaintBuffered();
            m.Result = 0;
            return;
        }
        break;
    case WM_SIZE:
        TControl::WndProc(m);
        // The default handling runs first. A layout follows only when the size differs from the
        // last one, which also stops the WM_SIZE caused by the layout's own SetBounds calls from
        // starting another.
        if (LOWORD(m.LParam) != lastClientWidth_ || HIWORD(m.LParam) != lastClientHeight_) AlignControls();
        return;
    default:
        break;
    }
    TControl::WndProc(m);
}

void TWinControl::PaintBuffered() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    const RECT r = ClientRect();
    // Drawn off screen first, so a gauge that repaints ten times a second
    // does not flicker.
    HDC memory = CreateCompatibleDC(dc);
    // The bitmap is at least 1x1, so a zero-sized client still gets a bitmap to draw into.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(1L, r.right), std::max(1L, r.bottom));
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    FillRect(memory, &r, ColorBrush());
    {
        TCanvas canvas(memory);
        canvas.Font = Font();
        canvas.Brush.Color = Color();
        Paint(canvas);
    }
    BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
    // The old bitmap is selected back first, because a bitmap still selected into a DC cannot be
    // deleted.
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(Handle(), &ps);
}

// ---------------------------------------------------------------- TGraphicControl

TGraphicControl::TGraphicControl(TComponent* owner, TWinControl* parent, int left, int top, int width, int height)
    : TWinControl(owner) {
    // A plain container with no style bits of its own; CreateHandle adds the child styles.
    CreateContainer(parent, 0, 0, left, top, width, height);
}

}  // namespace kq
