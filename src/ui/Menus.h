// Main menus and popup menus with checked and enabled items.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace kq {

class TMenu;

// One menu entry; an item with items of its own is a submenu.  A caption of
// "-" makes a separator.
class TMenuItem : public TComponent {
public:
    TMenuItem(TComponent* owner, TMenu* menu, TMenuItem* parent, const std::string& caption, int tag = 0);
    ~TMenuItem() override;

    std::string Caption() const { return caption_; }
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    TMenuItem* Parent() const { return parent_; }
    const std::vector<TMenuItem*>& Items() const { return items_; }
    bool IsSeparator() const { return caption_ == "-"; }
    // Shown in bold: what a double click on the menu's owner does.
    bool Default = false;
    void Click();
    TSenderEvent OnClick;

    // Adds an item below this one (owned by this item's owner).
    TMenuItem* Add(const std::string& caption, TSenderEvent onClick = nullptr, int tag = 0);
    TMenuItem* AddSeparator() { return Add("-"); }

    // The menu item with a command id, or null.
    static TMenuItem* FromCommand(UINT id);

private:
    friend class TMenu;
    HMENU Build();  // the Windows menu of this item's children
    void UpdateState();
    int PositionInParent() const;
    TMenuItem* parent_;
    TMenu* menu_ = nullptr;
    std::string caption_;
    bool checked_ = false, enabled_ = true;
    UINT id_;
    HMENU subMenu_ = nullptr;
    std::vector<TMenuItem*> items_;
};

// The root of a menu tree; Items() is the top level.
class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* owner);
    ~TMenu() override;
    TMenuItem* Root() { return root_.get(); }
    TMenuItem* Add(const std::string& caption, TSenderEvent onClick = nullptr, int tag = 0) {
        return root_->Add(caption, std::move(onClick), tag);
    }
    // Builds the Windows menu from the tree (call after the tree is complete).
    HMENU Handle();
    virtual void Changed() {}
    virtual bool IsPopup() const { return false; }

protected:
    std::unique_ptr<TMenuItem> root_;
    HMENU handle_ = nullptr;
};

// The menu bar of a form (TForm::SetMenu).
class TMainMenu : public TMenu {
public:
    explicit TMainMenu(TComponent* owner) : TMenu(owner) {}
    void Changed() override;  // redraws the form's menu bar
    HWND Window = nullptr;    // set by TForm::SetMenu
};

// A menu shown at the mouse (or a given screen point).
class TPopupMenu : public TMenu {
public:
    explicit TPopupMenu(TComponent* owner) : TMenu(owner) {}
    void Popup(int screenX, int screenY);
    TSenderEvent OnPopup;
    bool IsPopup() const override { return true; }
};

}  // namespace kq
