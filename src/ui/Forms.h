// Forms, the application object with its message loop, and the
// application-wide hint event.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace kq {

class TMainMenu;

// Results of a modal form or a message dialog.
enum TModalResult : int {
    mrNone = 0,
    mrOk = IDOK,
    mrCancel = IDCANCEL,
    mrAbort = IDABORT,
    mrRetry = IDRETRY,
    mrIgnore = IDIGNORE,
    mrYes = IDYES,
    mrNo = IDNO,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

enum class TPosition { poDesigned, poScreenCenter, poOwnerFormCenter };
enum class TCloseAction { caNone, caHide, caFree };

using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

// A top-level window.  A form builds its controls in its constructor (the
// layer's stand-in for a stored form) and then runs its OnCreate handler.
// The main form's close ends the application's message loop.
class TForm : public TWinControl {
public:
    // ownerWindow: the form that owns this window (modal dialogs stay above
    // it); null for none.  The window is created hidden.
    TForm(TComponent* owner, int clientWidth, int clientHeight, TForm* ownerWindow = nullptr);
    ~TForm() override;
    TComponent* OwnerOfChildren() override { return this; }

    void SetClientSize(int width, int height);
    void SetClientWidth(int width) { SetClientSize(width, ClientHeight()); }
    void SetClientHeight(int height) { SetClientSize(ClientWidth(), height); }
    TPosition Position = TPosition::poScreenCenter;
    bool KeyPreview = false;
    bool BorderResizable = true;  // false: dialog frame, no maximise box
    int PixelsPerInch() const;    // of the screen

    void SetMenu(TMainMenu* menu);
    TMainMenu* Menu() const { return menu_; }

    // Shows the form; the first show runs OnShow.
    void Show();
    void Hide();
    // Shows the form modally: the other windows of the program are disabled
    // until ModalResult is set (a button with a ModalResult sets it) or the
    // form is closed.  Returns the result.
    int ShowModal();
    int ModalResult = mrNone;
    bool Modal() const { return modal_; }
    // Asks to close: OnCloseQuery may refuse; the main form's close ends the
    // message loop, a modal form's ends its modal run.
    void Close();

    // Focus moves between the controls in their tab order (the dialog
    // manager does it, in the message loop).
    TControl* ActiveControl() const;
    void SetActiveControl(TControl* control);
    // The control whose ModalResult-free Enter/Escape the dialog manager
    // presses: DefaultButton on Enter, CancelButton on Escape.
    TControl* DefaultButton = nullptr;
    TControl* CancelButton = nullptr;

    TSenderEvent OnCreate;   // the form runs it at the end of its constructor
    TSenderEvent OnShow;
    TCloseQueryEvent OnCloseQuery;
    TSenderEvent OnClose;
    TSenderEvent OnDestroy;

    void WndProc(TMessage& message) override;

    // Top-level forms of the program, for the message loop.
    static const std::vector<TForm*>& AllForms();

private:
    TMainMenu* menu_ = nullptr;
    bool shown_ = false;
    bool modal_ = false;
};

// A hint window: a small borderless popup in the system's tip colours that
// shows one text and never takes the focus.  Its window exists only while
// it shows.
class THintWindow {
public:
    THintWindow() = default;
    ~THintWindow() { ReleaseHandle(); }
    THintWindow(const THintWindow&) = delete;
    THintWindow& operator=(const THintWindow&) = delete;

    // Shows `text` in the screen rectangle r.
    void ActivateHint(const RECT& r, const std::string& text);
    // Destroys the window, which hides it.
    void ReleaseHandle();
    bool HandleAllocated() const { return handle_ != nullptr; }
    bool IsVisible() const;
    HWND Handle() const { return handle_; }
    std::string Caption() const { return caption_; }
    RECT BoundsRect() const { return bounds_; }
    TColor Color = clInfoBk;
    // The rectangle a hint of `text` needs, its top left at (0, 0).
    static RECT CalcHintRect(const std::string& text);
    static HFONT HintFont();

private:
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
    HWND handle_ = nullptr;
    std::string caption_;
    RECT bounds_{};
};

// Hint event: the text about to be shown for a control; a handler may change
// it or cancel the hint.
struct THintInfo {
    TControl* HintControl = nullptr;
};
using TShowHintEvent = std::function<void(std::string& hintText, bool& canShow, THintInfo& info)>;

class TApplication {
public:
    TApplication();
    ~TApplication();

    // Common controls, OLE for the shell.
    void Initialize();
    // Makes a form owned by the application and stores it in `global`; the
    // first form made is the main form.
    template <class T>
    void CreateForm(T*& global) {
        auto form = std::make_unique<T>(nullptr);
        global = form.get();
        AddForm(std::move(form));
    }
    TForm* MainForm() const { return mainForm_; }
    // Shows the main form and runs the message loop until it closes; then
    // frees the forms in reverse order of creation.
    void Run();
    // Handles every message now in the queue, then returns.
    void ProcessMessages();
    // Ends the loop after the current message.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // Handles one message if there is one; false when the queue was empty.
    bool HandleOneMessage();

    std::string Title;
    std::string HelpFile;
    // WinHelp command on HelpFile (HELP_CONTENTS, HELP_PARTIALKEY, HELP_HELPONHELP...).
    bool HelpCommand(UINT command, ULONG_PTR data);

    // The message box of exceptions that reach the message loop.
    void ShowException(const std::exception& e);
    // Runs `action`, showing any exception in the message box (EAbort silently).
    void Guard(const std::function<void()>& action);
    int MessageBox(const std::string& text, const std::string& caption, UINT flags);

    // Exceptions that reach the message loop: shown in a box unless a
    // handler takes them.
    std::function<void(const std::exception&)> OnException;

    TShowHintEvent OnShowHint;
    // The hint of controls with ShowHint: shown when the mouse rests on the
    // control, hidden when it leaves or a key or button is pressed.
    THintWindow& HintWindow() { return hintWindow_; }
    void CancelHint();
    // A control is going away: forget it wherever it is remembered.
    void ControlFreed(TControl* control);

private:
    void AddForm(std::unique_ptr<TForm> form);
    bool PreTranslate(MSG& msg);
    void Dispatch(MSG& msg);
    void ShowHintNow();

    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    void TrackHint(const MSG& msg);
    static void CALLBACK HintTimerProc(HWND, UINT, UINT_PTR, DWORD);
    bool terminated_ = false;
    THintWindow hintWindow_;
    TControl* hintControl_ = nullptr;
    UINT_PTR hintTimer_ = 0;
    DWORD hintSince_ = 0;
    bool hintShown_ = false;
};

// The program's application object; made on first use.
TApplication& App();

// The application-events component: a form puts it down to take the
// application's events in one of its handlers.
class TApplicationEvents : public TComponent {
public:
    explicit TApplicationEvents(TComponent* owner) : TComponent(owner) {}
    ~TApplicationEvents() override;
    void SetOnShowHint(TShowHintEvent handler);
};

}  // namespace kq
