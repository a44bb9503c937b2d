// The base of the window layer: components with an owner, controls with a
// window, and the one place where window messages reach C++.
//
// Every control owns one window.  Standard Windows controls (buttons, edits,
// combo boxes...) are subclassed, our own controls use a window class of the
// layer; either way every message goes through TControl::WndProc, and the
// notifications a parent receives (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM,
// WM_CTLCOLORxxx) are handed to the child they concern.  Forms and their
// handlers never see a window procedure.
//
// Ownership: a component is made with Make<T>(owner, ...), which hands it to
// its owner; the owner frees what it owns when it is freed.  Members such as
// TForm1::PSpeedButton are plain pointers to owned components.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"
#include "ui/Graphics.h"

namespace kq {

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    // Where components made on this one belong (see OwnerFor).
    virtual TComponent* OwnerOfChildren() { return this; }
    std::string Name;
    int Tag = 0;

    // Takes over a component made for this owner (see Make).
    template <class T>
    T* Adopt(std::unique_ptr<T> component) {
        T* raw = component.get();
        owned_.push_back(std::move(component));
        return raw;
    }
    // Frees an owned component at once (the hint combo boxes replace ordinary
    // ones this way).
    void FreeComponent(TComponent* component);

protected:
    // Frees the owned components, the last made first.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> owned_;
};

// The component that owns what is made on `c`: for a control its form,
// for anything else `c` itself.
TComponent* OwnerFor(TComponent* c);

// Makes a component and hands it to its owner; returns a pointer that stays
// valid as long as the owner lives.  Controls take their parent as first
// argument (Make<TButton>(CTabSheet, ...)) and are owned by the parent's
// form; other components (timers, menus, dialogs) take their owner.
template <class T, class P, class... Args>
T* Make(P* parentOrOwner, Args&&... args) {
    return OwnerFor(parentOrOwner)->Adopt(std::make_unique<T>(parentOrOwner, std::forward<Args>(args)...));
}

using TSenderEvent = std::function<void(TObject* sender)>;

// Shift state as a set of bits.
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = unsigned;
// Shift state of a key event, read from the keyboard.
TShiftState KeyboardShiftState();
// Shift state of a mouse message's WParam (Alt from the keyboard).
TShiftState MouseShiftState(WPARAM keyFlags);

using TKeyEvent = std::function<void(TObject* sender, WORD& key, TShiftState shift)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;
// Dragging one control onto another inside the program: the target's
// OnDragOver says whether it takes the source at (x, y), its own client
// coordinates; OnDragDrop then receives the drop.
using TDragOverEvent = std::function<void(TObject* sender, TObject* source, int x, int y, bool& accept)>;
using TDragDropEvent = std::function<void(TObject* sender, TObject* source, int x, int y)>;
enum class TDragMode { dmManual, dmAutomatic };

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A window message as a control's WndProc sees it.
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

// A window procedure of a control as a replaceable method.
using TWndMethod = std::function<void(TMessage& message)>;

// Binds a handler method of a form as an event: Bind(this, &TForm1::PSpeedButtonClick).
template <class F>
TSenderEvent Bind(F* form, void (F::*method)(TObject*)) {
    return [form, method](TObject* sender) { (form->*method)(sender); };
}
template <class F>
TKeyEvent Bind(F* form, void (F::*method)(TObject*, WORD&, TShiftState)) {
    return [form, method](TObject* sender, WORD& key, TShiftState shift) { (form->*method)(sender, key, shift); };
}

class TWinControl;
class TForm;

class TControl : public TComponent {
public:
    // Controls are made through Make<T>(parent, ...): the owner is the
    // parent's form, the window is created at once as a child of the parent.
    explicit TControl(TComponent* owner) : TComponent(owner) {
        WindowProc = [this](TMessage& message) { WndProc(message); };
    }
    TComponent* OwnerOfChildren() override;
    ~TControl() override;

    HWND Handle() const { return handle_; }
    bool HandleAllocated() const { return handle_ != nullptr; }
    TWinControl* Parent() const { return parent_; }
    TForm* ParentForm() const;  // the form the control sits on (itself for a form)

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
    RECT BoundsRect() const;
    RECT ClientRect() const;
    int ClientWidth() const;
    int ClientHeight() const;

    virtual std::string Caption() const;  // the window text
    virtual void SetCaption(const std::string& text);
    std::string Text() const { return Caption(); }
    void SetText(const std::string& text) { SetCaption(text); }

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    std::string Hint() const { return hint_; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool show);  // also turns ParentShowHint off
    bool ParentShowHint = true;   // take ShowHint from the parent
    bool EffectiveShowHint() const;

    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors anchors);  // distances to the parent's edges are taken now
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    bool ParentFont = true;
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    void SetFocus();
    bool Focused() const;
    bool CanFocus() const;
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);
    bool TabStop() const;
    void SetTabStop(bool tabStop);

    void Invalidate();
    void Repaint();  // paint now
    void BringToFront();

    TSenderEvent OnClick;
    TSenderEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TSenderEvent OnEnter;
    TSenderEvent OnExit;
    TMouseMoveEvent OnMouseMove;

    // Drag and drop between controls.  A control in dmAutomatic starts a
    // drag by itself when the mouse moves with a button held (list views
    // tell it); BeginDrag starts one from code.
    TDragMode DragMode = TDragMode::dmManual;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    // Follows the mouse (captured) until a button is released, where the
    // control under it that accepts this one gets OnDragDrop, or until
    // Escape or a lost capture cancels.  Returns whether it was dropped.
    bool BeginDrag();
    // Whether the shell may drop files on this control's window (WM_DROPFILES).
    void SetAcceptsDroppedFiles(bool accept);

    // Every message of the window goes to WindowProc, which is WndProc
    // until someone puts another method in its place (keeping the old one
    // to pass messages on).
    TWndMethod WindowProc;

    // Runs the OnClick event as a user's click would (a form's code clicks
    // PSpeedButton this way).
    virtual void Click();

    // The window of a control that belongs to this layer, or null.
    static TControl* FromHandle(HWND handle);

    // Every message of the control's window arrives here.  Overrides handle
    // what they need and call the inherited WndProc for the rest.
    virtual void WndProc(TMessage& message);

protected:
    // Creates the window as a child of `parent` (or a top-level window when
    // parent is null) and subclasses it.  Call once, from the constructor of
    // the concrete control.
    void CreateHandle(TWinControl* parent, const char* className, DWORD style, DWORD exStyle,
                      int left, int top, int width, int height, HWND ownerWindow = nullptr);
    // The window class's own handling of a message.
    void DefaultHandler(TMessage& message);

    // Notifications handed over by the parent.
    virtual void CommandNotify(WORD /*code*/) {}
    virtual bool NotifyNotify(NMHDR* /*header*/, LRESULT& /*result*/) { return false; }
    virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
    // WM_CTLCOLORxxx for this control: return a brush, or null for the default.
    virtual HBRUSH ControlColor(HDC /*dc*/) { return nullptr; }

    void ApplyFont();
    // The font changed: by default it is handed to the window.
    virtual void FontChanged() { ApplyFont(); }
    // A brush of Color, kept until the colour changes.
    HBRUSH ColorBrush();

private:
    friend class TWinControl;
    static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    bool ReflectToChild(TMessage& message);

    HWND handle_ = nullptr;
    TWinControl* parent_ = nullptr;
    bool enabled_ = true;
    bool visible_ = true;
    bool showHint_ = false;
    std::string hint_;
    TAnchors anchors_ = akLeft | akTop;
    TAlign align_ = TAlign::alNone;
    int anchorRight_ = 0, anchorBottom_ = 0;  // distances to the parent's right and bottom edges
    TFont font_;
    TColor color_ = clBtnFace;
    HBRUSH colorBrush_ = nullptr;
    int tabOrder_ = 0;
};

// A control that holds other controls: forms, panels, tab sheets, group boxes.
class TWinControl : public TControl {
public:
    using TControl::TControl;
    ~TWinControl() override;

    const std::vector<TControl*>& Controls() const { return children_; }
    // Lays out the children with Align and Anchors for the current client size.
    void AlignControls();
    // After the children were laid out for a new client size: a form may
    // place controls whose rule anchors cannot state (two lists sharing
    // the room, say).
    TSenderEvent OnResize;
    void WndProc(TMessage& message) override;

protected:
    // Our own window class: a plain window painted in Color, with Paint.
    void CreateContainer(TWinControl* parent, DWORD style, DWORD exStyle, int left, int top, int width, int height,
                         HWND ownerWindow = nullptr);
    virtual void Paint(TCanvas& /*canvas*/) {}
    // True: WM_PAINT draws the whole window with Paint (off screen first).
    virtual bool PaintsItself() const { return false; }

private:
    void PaintBuffered();
    friend class TControl;
    std::vector<TControl*> children_;
    int lastClientWidth_ = -1, lastClientHeight_ = -1;
};

// A control without children that draws itself with Paint (gauges, images,
// flat buttons).  It has a small window of the layer's own class, painted
// opaque over its parent.
class TGraphicControl : public TWinControl {
public:
    TGraphicControl(TComponent* owner, TWinControl* parent, int left, int top, int width, int height);

protected:
    bool PaintsItself() const override { return true; }
};

}  // namespace kq
