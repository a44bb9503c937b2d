/*
 * Runs the windowing layer's top level: forms as top-level windows, the application object with
 * its message loop, and hints that appear when the mouse rests on a control. Each form adds itself
 * to a process-wide list when constructed and removes itself when destroyed, and ShowModal uses
 * that list to disable the other windows. Every queued message goes through Dispatch. Dispatch
 * first feeds hint tracking, then lets PreTranslate give the form's key preview and the dialog
 * manager their turn, and only then translates and dispatches the message. Hints use a thread
 * timer that polls every 100 ms and a popup window that is created when a hint shows and destroyed
 * when it hides.
 */
#include "ui/Forms.h"

#include <commctrl.h>
#include <ole2.h>

#include <algorithm>

#include "ui/Menus.h"

namespace kq {

namespace {

// A function-local static, so the list exists before any form's constructor runs, whatever the
// static initialisation order.
std::vector<TForm*>& FormList() {
    static std::vector<TForm*> forms;
    return forms;
}

// Maps any window, even a nested child, to the form of its root window; gives null for a null
// handle or a root that is not a layer form.
TForm* FormOfWindow(HWND hwnd) {
    if (!hwnd) return nullptr;
    return dynamic_cast<TForm*>(TControl::FromHandle(GetAncestor(hwnd, GA_ROOT)));
}

// The nearest control of the layer at or above a window.
TControl* ControlOfWindow(HWND hwnd) {
    // Walks up the parent chain, so a native child window with no control object of its own
    // resolves to the nearest control that wraps it.
    for (HWND h = hwnd; h; h = GetParent(h))
        if (TControl* c = TControl::FromHandle(h)) return c;
    return nullptr;
}

// Together these mean a hint shows once the mouse has rested 500 ms and comes down 5500 ms after
// the rest began.
constexpr DWORD kHintPause = 500;     // ms of rest before a hint shows
constexpr DWORD kHintShowTime = 5000; // ms a hint stays

}  // namespace

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner, int clientWidth, int clientHeight, TForm* ownerWindow) : TWinControl(owner) {
    // The window starts at a default position with a 400x300 outer size; the next line sets the
    // real client area, and the first Show centres it unless Position is poDesigned.
    CreateContainer(nullptr, WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT, 400, 300,
                    ownerWindow ? ownerWindow->Handle() : nullptr);
    SetClientSize(clientWidth, clientHeight);
    FormList().push_back(this);
}

TForm::~TForm() {
    auto& forms = FormList();
    // The form leaves the list first, so ShowModal and AllForms cannot reach a form that is being
    // destroyed.
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    // Guard catches exceptions from OnDestroy, so the destructor still goes on to free the
    // controls.
    if (OnDestroy) App().Guard([&] { OnDestroy(this); });
    // The controls go before the window they sit on.
    DestroyComponents();
}

const std::vector<TForm*>& TForm::AllForms() { return FormList(); }

void TForm::SetClientSize(int width, int height) {
    RECT r{0, 0, width, height};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(Handle(), GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrA(Handle(), GWL_EXSTYLE));
    // Turns the wanted client size into an outer size for the current style and menu, but
    // AdjustWindowRectEx counts the menu bar as one line only.
    AdjustWindowRectEx(&r, style, GetMenu(Handle()) != nullptr, exStyle);
    SetWindowPos(Handle(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A menu bar that wraps takes more height than one line: measure again.
    const int missing = height - ClientHeight();
    // Example: asking for height 300 and getting 281 because the menu wraps to two lines gives
    // missing = 19, so the window grows by 19 pixels.
    if (missing != 0 && GetMenu(Handle()))
        SetWindowPos(Handle(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top + missing,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TForm::PixelsPerInch() const {
    HDC dc = GetDC(nullptr);
    const int ppi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return ppi;
}

void TForm::SetMenu(TMainMenu* menu) {
    // The client size is read before the menu changes, so adding or removing a menu bar changes
    // the outer height and keeps the client area.
    const int width = ClientWidth(), height = ClientHeight();
    menu_ = menu;
    ::SetMenu(Handle(), menu ? menu->Handle() : nullptr);
    if (menu) menu->Window = Handle();
    SetClientSize(width, height);
}

void TForm::Show() {
    // Removing the sizing frame changes the non-client area, so the client size is read first and
    // set again after the style change.
    if (!BorderResizable) {
        LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE);
        style &= ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX);
        const int w = ClientWidth(), h = ClientHeight();
        SetWindowLongPtrA(Handle(), GWL_STYLE, style);
        SetClientSize(w, h);
    }
    if (!shown_) {
        shown_ = true;
        // Runs only on the first show, so a form the user moved keeps its place. Both non-designed
        // positions centre on the screen's work area: a work area 0,0-1920,1040 and a 500x400
        // window give the top-left (710, 320). std::max pins a window larger than the work area to
        // the area's top-left corner.
        if (Position != TPosition::poDesigned) {
            RECT area{};
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
            const int w = Width(), h = Height();
            SetWindowPos(Handle(), nullptr, area.left + std::max(0L, (area.right - area.left - w) / 2),
                         area.top + std::max(0L, (area.bottom - area.top - h) / 2), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (OnShow) OnShow(this);
    }
    SetVisible(true);
    ShowWindow(Handle(), SW_SHOW);
    SetForegroundWindow(Handle());
    // When no control has focus, focus goes to the first tab stop in the dialog manager's order.
    if (!ActiveControl()) {
        HWND first = GetNextDlgTabItem(Handle(), nullptr, FALSE);
        if (first) ::SetFocus(first);
    }
    UpdateWindow(Handle());
}

void TForm::Hide() { SetVisible(false); }

int TForm::ShowModal() {
    std::vector<TForm*> disabled;
    // Only other forms that are visible and enabled are disabled and remembered, so forms that
    // were already disabled stay disabled afterwards.
    for (TForm* f : AllForms())
        if (f != this && f->Handle() && IsWindowEnabled(f->Handle()) && IsWindowVisible(f->Handle())) {
            EnableWindow(f->Handle(), FALSE);
            disabled.push_back(f);
        }
    modal_ = true;
    ModalResult = mrNone;
    Show();
    // A nested loop that runs until a button, Close or WM_CLOSE sets ModalResult. A WM_QUIT taken
    // here sets Terminated, which ends the run with mrCancel and also stops Run's loop.
    while (ModalResult == mrNone) {
        if (App().Terminated()) {
            ModalResult = mrCancel;
            break;
        }
        // WaitMessage sleeps until new input arrives, so the loop does not spin on an empty queue.
        if (!App().HandleOneMessage()) WaitMessage();
    }
    // The owner comes back before this window goes, so it gets the activation.
    for (TForm* f : disabled) EnableWindow(f->Handle(), TRUE);
    Hide();
    modal_ = false;
    return ModalResult;
}

void TForm::Close() {
    bool canClose = true;
    // canClose starts true; a handler sets it to false to veto, and then OnClose never runs.
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (!canClose) return;
    if (OnClose) OnClose(this);
    // A modal close only sets ModalResult, keeping any result already set, so that ShowModal ends
    // and hides the form. The main form's close posts WM_QUIT, and any other form is only hidden,
    // not freed.
    if (modal_) {
        if (ModalResult == mrNone) ModalResult = mrCancel;
    } else if (App().MainForm() == this) {
        App().Terminate();
    } else {
        Hide();
    }
}

TControl* TForm::ActiveControl() const {
    HWND focus = GetFocus();
    // Focus in another window, or no focus at all, gives null; focus on the form itself also gives
    // null, through the check below.
    if (!focus || (focus != Handle() && !IsChild(Handle(), focus))) return nullptr;
    TControl* c = ControlOfWindow(focus);
    return c == this ? nullptr : c;
}

void TForm::SetActiveControl(TControl* control) {
    if (control) control->SetFocus();
}

void TForm::WndProc(TMessage& m) {
    switch (m.Msg) {
    case WM_CLOSE:
        Close();
        m.Result = 0;
        return;
    case DM_GETDEFID:
        if (DefaultButton && DefaultButton->Enabled()) {
            // This answer tells the dialog manager which control ID Enter should press; when there
            // is no enabled default button, the base handler answers.
            m.Result = MAKELRESULT(GetDlgCtrlID(DefaultButton->Handle()), DC_HASDEFID);
            return;
        }
        break;
    case WM_COMMAND:
        // Enter and Escape, as the dialog manager reports them.
        if (m.LParam == 0 || TControl::FromHandle(reinterpret_cast<HWND>(m.LParam)) == nullptr) {
            const WORD id = LOWORD(m.WParam);
            TControl* button = nullptr;
            // Example: Escape arrives as IDCANCEL and presses CancelButton, while Enter arrives as
            // IDOK or as the default button's ID and presses DefaultButton.
            if (id == IDCANCEL) button = CancelButton;
            else if (DefaultButton && id == GetDlgCtrlID(DefaultButton->Handle())) button = DefaultButton;
            else if (id == IDOK) button = DefaultButton;
            // A matching button that is disabled still swallows the command. Escape with no
            // CancelButton cancels a modal form and does nothing on a modeless one.
            if (button || id == IDCANCEL) {
                if (button && button->Enabled()) button->Click();
                else if (!button && modal_) ModalResult = mrCancel;
                m.Result = 0;
                return;
            }
        }
        break;
    default:
        break;
    }
    TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- THintWindow

HFONT THintWindow::HintFont() {
    // Built once, from the system's status font, and kept for the rest of the program.
    static HFONT font = [] {
        NONCLIENTMETRICSA metrics{};
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        return CreateFontIndirectA(&metrics.lfStatusFont);
    }();
    return font;
}

RECT THintWindow::CalcHintRect(const std::string& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, HintFont());
    // The 300-pixel width makes DT_CALCRECT wrap long hints into lines and return the height they
    // need; 6 and 2 pixels of padding are then added.
    RECT r{0, 0, 300, 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    r.right += 6;
    r.bottom += 2;
    return r;
}

LRESULT CALLBACK THintWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The object pointer comes from GWLP_USERDATA, which is null for messages that arrive before
    // WM_NCCREATE stores it, so WM_PAINT checks it.
    auto* self = reinterpret_cast<THintWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_NCCREATE:
        // lpCreateParams carries the THintWindow passed as the last argument of CreateWindowExA.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        break;
    case WM_NCHITTEST:
        // HTTRANSPARENT passes the mouse through to the window below, so the hint does not take
        // over the hover that TrackHint watches.
        return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH brush = CreateSolidBrush(ColorToRGB(self ? self->Color : clInfoBk));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        if (self) {
            HGDIOBJ old = SelectObject(dc, HintFont());
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, ColorToRGB(clInfoText));
            r.left += 2;
            r.top += 0;
            DrawTextA(dc, self->caption_.c_str(), static_cast<int>(self->caption_.size()), &r,
                      DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
            SelectObject(dc, old);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void THintWindow::ActivateHint(const RECT& r, const std::string& text) {
    // The window class is registered once per process, on the first hint.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_SAVEBITS;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = "KqHintWindow";
        RegisterClassExA(&wc);
        registered = true;
    }
    caption_ = text;
    bounds_ = r;
    // An existing window is reused: it is moved, resized and repainted with the new text.
    if (!handle_)
        handle_ = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "KqHintWindow", "",
                                  WS_POPUP | WS_BORDER, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), this);
    SetWindowTextA(handle_, text.c_str());
    // HWND_TOPMOST with SWP_SHOWWINDOW and SWP_NOACTIVATE shows the hint above other windows
    // without taking activation from the form.
    SetWindowPos(handle_, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(handle_, nullptr, TRUE);
}

void THintWindow::ReleaseHandle() {
    // Destroying the window, rather than hiding it, means the next ActivateHint creates a new one.
    if (handle_) DestroyWindow(handle_);
    handle_ = nullptr;
}

bool THintWindow::IsVisible() const { return handle_ && IsWindowVisible(handle_); }

// ---------------------------------------------------------------- TApplication

TApplication& App() {
    static TApplication application;
    return application;
}

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Initialize() {
    // Registers the common-control window classes the controls create, then initialises OLE on
    // this thread for the shell.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_USEREX_CLASSES};
    InitCommonControlsEx(&icc);
    OleInitialize(nullptr);
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    // The first form added becomes the main form, whose Close ends Run.
    if (!mainForm_) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    if (mainForm_) Guard([&] { mainForm_->Show(); });
    while (!terminated_) {
        MSG msg;
        // GetMessageA returns 0 for WM_QUIT and -1 on error, and both end the loop.
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            terminated_ = true;
            break;
        }
        Dispatch(msg);
    }
    // The hint goes first; the forms are then popped from the back, so the newest is destroyed
    // first, and mainForm_ is cleared only after all of them.
    CancelHint();
    while (!forms_.empty()) forms_.pop_back();
    mainForm_ = nullptr;
}

bool TApplication::HandleOneMessage() {
    MSG msg;
    // Does not block. A WM_QUIT taken here is only recorded in terminated_, so Run's loop ends at
    // its next check rather than by seeing the message.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
        terminated_ = true;
        return true;
    }
    Dispatch(msg);
    return true;
}

void TApplication::ProcessMessages() {
    while (HandleOneMessage()) {
    }
}

// PostQuitMessage only queues WM_QUIT; the loops end when they take it, not at once.
void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::Dispatch(MSG& msg) {
    // Hint tracking sees every message, including those that PreTranslate then consumes.
    TrackHint(msg);
    if (PreTranslate(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

bool TApplication::PreTranslate(MSG& msg) {
    TForm* form = FormOfWindow(msg.hwnd);
    if (!form) return false;
    // With key preview, the form's OnKeyDown sees keys first and eats one by setting key to 0; for
    // example, a handler that zeroes F5 keeps it from reaching the focused control.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && form->KeyPreview && form->OnKeyDown) {
        WORD key = static_cast<WORD>(msg.wParam);
        bool eaten = false;
        Guard([&] {
            form->OnKeyDown(form, key, KeyboardShiftState());
            eaten = key == 0;
        });
        if (eaten) return true;
    }
    // Enter is a key like any other for a control that asks for its keys
    // (a path box that opens what was typed); elsewhere the dialog manager
    // takes it, with Tab, Escape and the mnemonics.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        // Enter reaches a control's own window procedure only when that control has an OnKeyDown
        // handler; otherwise IsDialogMessageA turns it into the default button's command.
        TControl* target = ControlOfWindow(msg.hwnd);
        if (target && target != form && target->OnKeyDown) return false;
    }
    // Messages that IsDialogMessageA handles, such as Tab, Escape, Enter and mnemonics, are not
    // dispatched a second time.
    return IsDialogMessageA(form->Handle(), &msg) != FALSE;
}

bool TApplication::HelpCommand(UINT command, ULONG_PTR data) {
    // With no help file, returns false without calling WinHelp.
    if (HelpFile.empty()) return false;
    HWND owner = mainForm_ ? mainForm_->Handle() : nullptr;
    return WinHelpA(owner, HelpFile.c_str(), command, data) != FALSE;
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
    // The active window owns the box, so it stays above the current dialog, with the main form as
    // the fallback; an empty title gives the system's default caption.
    HWND owner = GetActiveWindow();
    if (!owner && mainForm_) owner = mainForm_->Handle();
    const std::string title = caption.empty() ? Title : caption;
    return ::MessageBoxA(owner, text.c_str(), title.empty() ? nullptr : title.c_str(), flags);
}

void TApplication::ShowException(const std::exception& e) {
    // The hint comes down first, so it is not left over the message box.
    CancelHint();
    MessageBox(e.what(), Title, MB_OK | MB_ICONERROR);
}

void TApplication::Guard(const std::function<void()>& action) {
    try {
        // Handlers run inside Guard, so a handler that throws shows its error and the message loop
        // keeps running.
        action();
    } catch (const EAbort&) {
        // Silent by design: it only ends the handler that raised it.
    } catch (const std::exception& e) {
        if (OnException) OnException(e);
        else ShowException(e);
    }
}

// Hints: the control under the mouse shows its hint after a short rest.
void TApplication::TrackHint(const MSG& msg) {
    switch (msg.message) {
    case WM_MOUSEMOVE: {
        TControl* c = ControlOfWindow(msg.hwnd);
        while (c && !c->EffectiveShowHint()) c = c->Parent();
        if (c && dynamic_cast<TForm*>(c)) c = nullptr;
        // Moving within the same control keeps the rest time it already has, so small movements do
        // not restart the 500 ms pause.
        if (c == hintControl_) return;
        CancelHint();
        hintControl_ = c;
        hintSince_ = GetTickCount();
        // One timer serves every control; it starts here and stops only in HintTimerProc, once the
        // cursor has left.
        if (c && !hintTimer_) hintTimer_ = SetTimer(nullptr, 0, 100, HintTimerProc);
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_MOUSEWHEEL:
        if (hintShown_ || hintControl_) {
            CancelHint();
            // Setting hintSince_ 5500 ms back makes elapsed at least 5500 for the same control, so
            // HintTimerProc shows nothing until the mouse reaches another control, which resets
            // hintSince_.
            hintSince_ = GetTickCount() - kHintPause - kHintShowTime;  // no new hint until the mouse moves on
        }
        return;
    default:
        return;
    }
}

void CALLBACK TApplication::HintTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    TApplication& app = App();
    TControl* c = app.hintControl_;
    POINT p;
    GetCursorPos(&p);
    HWND under = WindowFromPoint(p);
    // The cursor's window is checked against the control and its children, because WM_MOUSEMOVE
    // stops arriving once the mouse leaves the program's windows.
    if (!c || !c->Handle() || !under || (under != c->Handle() && !IsChild(c->Handle(), under))) {
        app.CancelHint();
        app.hintControl_ = nullptr;
        if (app.hintTimer_) KillTimer(nullptr, app.hintTimer_);
        app.hintTimer_ = 0;
        return;
    }
    // Unsigned subtraction keeps the difference right across a GetTickCount wrap-around. Example:
    // hintSince_ 1000 and a current tick of 1600 give 600, which is inside the show window.
    const DWORD elapsed = GetTickCount() - app.hintSince_;
    if (!app.hintShown_ && elapsed >= kHintPause && elapsed < kHintPause + kHintShowTime)
        app.Guard([&] { app.ShowHintNow(); });
    else if (app.hintShown_ && elapsed >= kHintPause + kHintShowTime)
        app.CancelHint();
}

void TApplication::ShowHintNow() {
    // OnShowHint may change the text or set canShow to false, and an empty text also shows
    // nothing.
    std::string text = hintControl_->Hint();
    bool canShow = true;
    THintInfo info;
    info.HintControl = hintControl_;
    if (OnShowHint) OnShowHint(text, canShow, info);
    hintShown_ = true;  // also when refused: one try per rest
    if (!canShow || text.empty()) return;
    POINT p;
    GetCursorPos(&p);
    RECT r = THintWindow::CalcHintRect(text);
    // The hint is placed 20 pixels below the cursor, so it does not cover the pointer.
    OffsetRect(&r, p.x, p.y + 20);
    hintWindow_.ActivateHint(r, text);
}

void TApplication::CancelHint() {
    // hintControl_ is kept, so the same control shows no new hint until TrackHint or the timer
    // changes it.
    hintWindow_.ReleaseHandle();
    hintShown_ = false;
}

void TApplication::ControlFreed(TControl* control) {
    // Clearing the pointer keeps HintTimerProc from reading a freed control; the timer then stops
    // on its next tick because hintControl_ is null.
    if (hintControl_ == control) {
        CancelHint();
        hintControl_ = nullptr;
    }
}

// ---------------------------------------------------------------- TApplicationEvents

TApplicationEvents::~TApplicationEvents() { App().OnShowHint = nullptr; }

// Replaces any earlier handler; the destructor clears App().OnShowHint whoever set it.
void TApplicationEvents::SetOnShowHint(TShowHintEvent handler) { App().OnShowHint = std::move(handler); }

}  // namespace kq
