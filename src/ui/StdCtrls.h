// Standard controls: labels, buttons, edits, combo boxes, check boxes,
// radio buttons and group boxes, each over the Windows control of its kind.
#pragma once

#include <string>
#include <vector>

#include "ui/Controls.h"

namespace kq {

// A text label.  "&" marks the mnemonic; the mnemonic focuses FocusControl.
class TLabel : public TControl {
public:
    TLabel(TWinControl* parent, const std::string& caption, int left, int top, int width = 0, int height = 0,
           TAlignment alignment = TAlignment::taLeftJustify);
    void SetCaption(const std::string& text) override;
    TControl* FocusControl = nullptr;
    bool AutoSize() const { return autoSize_; }

protected:
    void CommandNotify(WORD code) override;
    void FontChanged() override;

private:
    void FitToText();
    bool autoSize_;
};

// A push button.  A button with a ModalResult sets its form's result when
// clicked (after OnClick), which ends a modal run.
class TButton : public TControl {
public:
    TButton(TWinControl* parent, const std::string& caption, int left, int top, int width = 75, int height = 25);
    int ModalResult = 0;
    // Enter presses a default button, Escape a cancel button.
    void SetDefault(bool isDefault);
    void Click() override;

protected:
    void CommandNotify(WORD code) override;
};

class TEdit : public TControl {
public:
    TEdit(TWinControl* parent, int left, int top, int width, int height = 21);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    void SelectAll();
    // Shows every character as `mask` (an ANSI character); 0 shows the text.
    void SetPasswordChar(char mask);
    char PasswordChar() const;
    TSenderEvent OnChange;

protected:
    void CommandNotify(WORD code) override;
};

enum class TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// A combo box.  The style is fixed when the box is made.  Items is a copy
// of the list: change the list through the methods below.
class TComboBox : public TControl {
public:
    // extraStyle: window style bits the box needs from its creation on
    // (WS_HSCROLL gives the list a horizontal scroll bar).
    TComboBox(TWinControl* parent, int left, int top, int width, TComboBoxStyle style = TComboBoxStyle::csDropDown,
              int height = 24, DWORD extraStyle = 0);
    TComboBoxStyle Style() const { return style_; }

    std::vector<std::string> Items() const;
    int ItemCount() const;
    std::string Item(int index) const;
    int AddItem(const std::string& text);
    void ClearItems();
    void SetItems(const std::vector<std::string>& items);
    int IndexOf(const std::string& text) const;  // whole text, any case; -1 when absent

    int ItemIndex() const;
    void SetItemIndex(int index);
    int DropDownCount() const { return dropDownCount_; }
    void SetDropDownCount(int count);
    int ItemHeight() const;
    void SetItemHeight(int height);
    bool DroppedDown() const;
    void SetDroppedDown(bool dropped);

    TSenderEvent OnChange;  // the text was edited or another item chosen
    TSenderEvent OnSelect;  // an item was chosen from the list

    // The height is that of the closed box; the list gets its own room.
    void SetBounds(int left, int top, int width, int height) override;

protected:
    void CommandNotify(WORD code) override;

private:
    TComboBoxStyle style_;
    int dropDownCount_ = 8;
};

class TCheckBox : public TControl {
public:
    TCheckBox(TWinControl* parent, const std::string& caption, int left, int top, int width, int height = 17);
    bool Checked() const;
    void SetChecked(bool checked);

protected:
    void CommandNotify(WORD code) override;
};

// Radio buttons of one parent form a group: checking one unchecks the others.
class TRadioButton : public TControl {
public:
    TRadioButton(TWinControl* parent, const std::string& caption, int left, int top, int width, int height = 17);
    bool Checked() const;
    void SetChecked(bool checked);

protected:
    void CommandNotify(WORD code) override;
};

// A frame with a caption that holds other controls.
class TGroupBox : public TWinControl {
public:
    TGroupBox(TWinControl* parent, const std::string& caption, int left, int top, int width, int height);
    void SetCaption(const std::string& text) override;

protected:
    bool PaintsItself() const override { return true; }
    void Paint(TCanvas& canvas) override;
};

}  // namespace kq
