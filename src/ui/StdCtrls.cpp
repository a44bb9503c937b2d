/*
 * Wraps the standard Windows controls (static label, push button, edit, combo box, check box and
 * radio button), plus a group box that paints itself. Most constructors create their window with
 * CreateHandle, given a class name and style bits, then set the caption or colour. Most control
 * state stays in the window and is read back with messages; only a label's autosize flag and a
 * combo box's style live in fields. Notification codes arrive in CommandNotify and become Click or
 * On... events. Combo boxes with an edit field of their own get that field subclassed, so key
 * presses there reach the box's OnKeyDown.
 */
#include "ui/StdCtrls.h"

#include <commctrl.h>

#include "ui/Forms.h"

namespace kq {

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TWinControl* parent, const std::string& caption, int left, int top, int width, int height,
               TAlignment alignment)
    : TControl(OwnerFor(parent)), autoSize_(width == 0) {
    // SS_NOTIFY is needed for the static control to send STN_CLICKED and STN_DBLCLK.
    DWORD style = SS_NOTIFY;
    if (alignment == TAlignment::taRightJustify) style |= SS_RIGHT;
    else if (alignment == TAlignment::taCenter) style |= SS_CENTER;
    // A zero width (autosize) or zero height gets a 10 by 13 placeholder; FitToText in SetCaption
    // resizes it at once.
    CreateHandle(parent, "STATIC", style, 0, left, top, width > 0 ? width : 10, height > 0 ? height : 13);
    SetCaption(caption);
}

void TLabel::SetCaption(const std::string& text) {
    TControl::SetCaption(text);
    if (autoSize_) FitToText();
}

void TLabel::FontChanged() {
    TControl::FontChanged();
    if (autoSize_) FitToText();
}

void TLabel::FitToText() {
    HDC dc = GetDC(Handle());
    // Measures with the label's own font; the old font is put back before the context is released.
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    RECT r{0, 0, 0, 0};
    // An empty caption is measured as one space, so the label keeps one line's height instead of
    // shrinking to zero.
    const std::string text = Caption().empty() ? std::string(" ") : Caption();
    // DT_CALCRECT only measures. Starting from 0,0, r.right and r.bottom become the text's width
    // and height.
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    // Keeps the position; only the size follows the text.
    SetBounds(Left(), Top(), r.right, r.bottom);
}

void TLabel::CommandNotify(WORD code) {
    if (code == STN_CLICKED) Click();
    else if (code == STN_DBLCLK && OnDblClick) OnDblClick(this);
}

// ---------------------------------------------------------------- TButton

TButton::TButton(TWinControl* parent, const std::string& caption, int left, int top, int width, int height)
    : TControl(OwnerFor(parent)) {
    CreateHandle(parent, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, left, top, width, height);
    SetCaption(caption);
}

void TButton::SetDefault(bool isDefault) {
    // Clears the default-button bit and then sets the wanted style. BM_SETSTYLE with TRUE redraws
    // the button.
    LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE) & ~static_cast<LONG_PTR>(BS_DEFPUSHBUTTON | BS_PUSHBUTTON);
    SendMessageA(Handle(), BM_SETSTYLE, static_cast<WPARAM>(style | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON)),
                 TRUE);
    // The form's DefaultButton is cleared only when it is this button, so turning off another
    // button leaves it alone.
    if (TForm* form = ParentForm()) {
        if (isDefault) form->DefaultButton = this;
        else if (form->DefaultButton == this) form->DefaultButton = nullptr;
    }
}

void TButton::Click() {
    TControl::Click();
    // The form's ModalResult is set after the base Click has run. A ModalResult of 0 leaves the
    // form untouched.
    if (ModalResult != 0)
        if (TForm* form = ParentForm()) form->ModalResult = ModalResult;
}

void TButton::CommandNotify(WORD code) {
    if (code == BN_CLICKED) Click();
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TWinControl* parent, int left, int top, int width, int height) : TControl(OwnerFor(parent)) {
    CreateHandle(parent, "EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, left, top, width, height);
    SetColor(clWindow);
}

// EM_SETREADONLY sets the ES_READONLY style bit, so the style gives the current state.
bool TEdit::ReadOnly() const { return (GetWindowLongPtrA(Handle(), GWL_STYLE) & ES_READONLY) != 0; }
void TEdit::SetReadOnly(bool readOnly) { SendMessageA(Handle(), EM_SETREADONLY, readOnly ? TRUE : FALSE, 0); }
// A range from 0 to -1 selects all the text.
void TEdit::SelectAll() { SendMessageA(Handle(), EM_SETSEL, 0, -1); }
void TEdit::SetPasswordChar(char mask) {
    // The cast to unsigned char keeps characters above 127 from sign-extending into the WPARAM. A
    // mask of 0 shows the text plainly.
    SendMessageA(Handle(), EM_SETPASSWORDCHAR, static_cast<unsigned char>(mask), 0);
    // The control is redrawn so the text shows with the new mask.
    Invalidate();
}
char TEdit::PasswordChar() const { return static_cast<char>(SendMessageA(Handle(), EM_GETPASSWORDCHAR, 0, 0)); }

void TEdit::CommandNotify(WORD code) {
    if (code == EN_CHANGE && OnChange) OnChange(this);
    else if (code == EN_SETFOCUS && OnEnter) OnEnter(this);
    else if (code == EN_KILLFOCUS && OnExit) OnExit(this);
}

// ---------------------------------------------------------------- TComboBox

namespace {

DWORD ComboStyle(TComboBoxStyle style) {
    switch (style) {
    case TComboBoxStyle::csSimple: return CBS_SIMPLE;
    case TComboBoxStyle::csDropDownList: return CBS_DROPDOWNLIST;
    // Owner-draw boxes are drop-down lists with CBS_HASSTRINGS, so CB_GETLBTEXT and Item still
    // return each row's text.
    case TComboBoxStyle::csOwnerDrawFixed: return CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
    case TComboBoxStyle::csOwnerDrawVariable: return CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS;
    case TComboBoxStyle::csDropDown:
    default: return CBS_DROPDOWN;
    }
}

const char* const kEditOwnerProp = "KqComboOfEdit";
// Window height of every combo box; the part below the box is the room for the dropped list.
constexpr int kDroppedHeight = 200;

// The edit field of a drop-down combo box sends its keys and focus changes
// to the box's events, as a user of the box expects.
LRESULT CALLBACK ComboEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR refData) {
    // refData is the box passed to SetWindowSubclass in the constructor.
    auto* box = reinterpret_cast<TComboBox*>(refData);
    if (msg == WM_KEYDOWN && box->OnKeyDown) {
        WORD key = static_cast<WORD>(wParam);
        // The handler gets the key by reference and can change it. Setting it to 0 swallows the
        // key; any other value is passed on in place of the original key.
        App().Guard([&] { box->OnKeyDown(box, key, KeyboardShiftState()); });
        if (key == 0) return 0;
        wParam = key;
    }
    // Removes the subclass when the edit window goes away, then lets the default processing
    // finish.
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(edit, ComboEditProc, 1);
    return DefSubclassProc(edit, msg, wParam, lParam);
}

}  // namespace

TComboBox::TComboBox(TWinControl* parent, int left, int top, int width, TComboBoxStyle style, int height,
                     DWORD extraStyle)
    : TControl(OwnerFor(parent)), style_(style) {
    // The window's height includes the list: the list gets its room when it
    // drops down, the box keeps `height`.
    CreateHandle(parent, "COMBOBOX", ComboStyle(style) | WS_TABSTOP | WS_VSCROLL | CBS_AUTOHSCROLL | extraStyle, 0,
                 left, top, width, kDroppedHeight);
    SetColor(clWindow);
    (void)height;
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    // Only boxes whose edit window is separate from the box itself are subclassed.
    if (GetComboBoxInfo(Handle(), &info) && info.hwndItem && info.hwndItem != Handle()) {
        SetPropA(info.hwndItem, kEditOwnerProp, this);
        SetWindowSubclass(info.hwndItem, ComboEditProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
}

void TComboBox::SetBounds(int left, int top, int width, int height) {
    (void)height;  // a combo box's window height is the height of its dropped list
    TControl::SetBounds(left, top, width, kDroppedHeight);
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    const int n = ItemCount();
    for (int i = 0; i < n; ++i) items.push_back(Item(i));
    return items;
}

int TComboBox::ItemCount() const { return static_cast<int>(SendMessageA(Handle(), CB_GETCOUNT, 0, 0)); }

std::string TComboBox::Item(int index) const {
    // An index out of range gives CB_ERR and so an empty string.
    const LRESULT length = SendMessageA(Handle(), CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) return {};
    // One extra character for the NUL that CB_GETLBTEXT writes; it is cut off below.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendMessageA(Handle(), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(length));
    return text;
}

int TComboBox::AddItem(const std::string& text) {
    // Returns the new row's index, or a negative error code when the string could not be added.
    return static_cast<int>(SendMessageA(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void TComboBox::ClearItems() {
    // Clearing the list of a drop-down box keeps its text.
    const std::string text = style_ == TComboBoxStyle::csDropDown ? Text() : std::string();
    SendMessageA(Handle(), CB_RESETCONTENT, 0, 0);
    if (style_ == TComboBoxStyle::csDropDown) SetText(text);
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    ClearItems();
    for (const auto& item : items) AddItem(item);
}

int TComboBox::IndexOf(const std::string& text) const {
    const int n = ItemCount();
    for (int i = 0; i < n; ++i)
        if (SameText(Item(i), text)) return i;
    return -1;
}

// -1 when no row is selected.
int TComboBox::ItemIndex() const { return static_cast<int>(SendMessageA(Handle(), CB_GETCURSEL, 0, 0)); }
// An index of -1 clears the selection.
void TComboBox::SetItemIndex(int index) { SendMessageA(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

void TComboBox::SetDropDownCount(int count) {
    dropDownCount_ = count;
    // The dropped list shows at least this many rows before it scrolls.
    SendMessageA(Handle(), CB_SETMINVISIBLE, static_cast<WPARAM>(count), 0);
}

int TComboBox::ItemHeight() const { return static_cast<int>(SendMessageA(Handle(), CB_GETITEMHEIGHT, 0, 0)); }
void TComboBox::SetItemHeight(int height) { SendMessageA(Handle(), CB_SETITEMHEIGHT, 0, height); }
bool TComboBox::DroppedDown() const { return SendMessageA(Handle(), CB_GETDROPPEDSTATE, 0, 0) != 0; }
void TComboBox::SetDroppedDown(bool dropped) { SendMessageA(Handle(), CB_SHOWDROPDOWN, dropped ? TRUE : FALSE, 0); }

void TComboBox::CommandNotify(WORD code) {
    switch (code) {
    case CBN_EDITCHANGE:
        if (OnChange) OnChange(this);
        break;
    case CBN_SELCHANGE:
        // A pick from the list raises OnSelect and then OnChange. Typing raises only OnChange.
        if (OnSelect) OnSelect(this);
        if (OnChange) OnChange(this);
        break;
    case CBN_SETFOCUS:
        if (OnEnter) OnEnter(this);
        break;
    case CBN_KILLFOCUS:
        if (OnExit) OnExit(this);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- check and radio buttons

TCheckBox::TCheckBox(TWinControl* parent, const std::string& caption, int left, int top, int width, int height)
    : TControl(OwnerFor(parent)) {
    CreateHandle(parent, "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, left, top, width, height);
    SetCaption(caption);
}

// An indeterminate check reads as unchecked.
bool TCheckBox::Checked() const { return SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void TCheckBox::SetChecked(bool checked) {
    SendMessageA(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}
void TCheckBox::CommandNotify(WORD code) {
    if (code == BN_CLICKED) Click();
}

TRadioButton::TRadioButton(TWinControl* parent, const std::string& caption, int left, int top, int width,
                           int height)
    : TControl(OwnerFor(parent)) {
    CreateHandle(parent, "BUTTON", BS_AUTORADIOBUTTON | WS_TABSTOP, 0, left, top, width, height);
    SetCaption(caption);
}

bool TRadioButton::Checked() const { return SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void TRadioButton::SetChecked(bool checked) {
    SendMessageA(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    // BM_SETCHECK does not uncheck the rest of a group. Every radio button with the same parent
    // counts as one group here, and its siblings are unchecked by hand.
    if (!checked || !Parent()) return;
    for (TControl* sibling : Parent()->Controls())
        if (auto* radio = dynamic_cast<TRadioButton*>(sibling); radio && radio != this)
            SendMessageA(radio->Handle(), BM_SETCHECK, BST_UNCHECKED, 0);
}
void TRadioButton::CommandNotify(WORD code) {
    if (code == BN_CLICKED) Click();
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TWinControl* parent, const std::string& caption, int left, int top, int width, int height)
    : TWinControl(OwnerFor(parent)) {
    // Made as a plain container, so the frame and caption come from Paint, not from a Windows
    // group box.
    CreateContainer(parent, 0, 0, left, top, width, height);
    SetCaption(caption);
}

void TGroupBox::SetCaption(const std::string& text) {
    TControl::SetCaption(text);
    // The caption is painted, not drawn by Windows, so a new caption needs a repaint.
    Invalidate();
}

void TGroupBox::Paint(TCanvas& canvas) {
    RECT r = ClientRect();
    // The frame's top runs through the middle of one text line: with a text height of 13 it starts
    // at 6, level with the caption.
    const int textHeight = canvas.TextHeight("X");
    RECT frame{r.left, r.top + textHeight / 2, r.right, r.bottom};
    DrawEdge(canvas.Handle(), &frame, EDGE_ETCHED, BF_RECT);
    const std::string caption = Caption();
    if (caption.empty()) return;
    // The caption box starts at x 8 and is 4 pixels wider than the text. The text is drawn at x
    // 10, so there are 2 pixels of space on each side.
    RECT text{8, 0, 8 + canvas.TextWidth(caption) + 4, textHeight};
    // TextRect fills the box with this colour first, which erases the etched line behind the
    // caption.
    canvas.Brush.Color = Color();
    canvas.Font.SetColor(clBtnText);
    canvas.TextRect(text, 10, 0, caption);
}

}  // namespace kq
