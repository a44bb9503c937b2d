/*
 * Builds Windows menus from a tree of TMenuItem components and maps command ids back to items.
 * Each item takes a new command id when constructed and stays in a process-wide map until it is
 * destroyed, so FromCommand can turn an id that Windows returns into the item. TMenu::Handle
 * builds the HMENU tree once, recursively, and caches it. After that, SetChecked and SetEnabled
 * change the live menu by position and tell the menu through Changed. Popup runs OnPopup, shows
 * the menu and waits for the choice, then clicks the chosen item under App().Guard.
 */
#include "ui/Menus.h"

#include <algorithm>
#include <map>

#include "ui/Forms.h"

namespace kq {

namespace {

// Menu command ids, above the ids the dialog manager uses for Enter and Escape.
std::map<UINT, TMenuItem*>& Commands() {
    static std::map<UINT, TMenuItem*> commands;
    return commands;
}

UINT NextCommandId() {
    // Pre-increment: the first item gets 0x1001 and the next 0x1002. Ids of destroyed items are
    // not handed out again.
    static UINT id = 0x1000;
    return ++id;
}

}  // namespace

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* owner, TMenu* menu, TMenuItem* parent, const std::string& caption, int tag)
    : TComponent(owner), parent_(parent), menu_(menu), caption_(caption), id_(NextCommandId()) {
    Tag = tag;
    // The destructor erases this entry again, so FromCommand never returns a destroyed item.
    Commands()[id_] = this;
}

TMenuItem::~TMenuItem() { Commands().erase(id_); }

TMenuItem* TMenuItem::FromCommand(UINT id) {
    auto it = Commands().find(id);
    return it == Commands().end() ? nullptr : it->second;
}

TMenuItem* TMenuItem::Add(const std::string& caption, TSenderEvent onClick, int tag) {
    // An item without an owner owns its children itself. The child shares this item's owner and
    // menu.
    TComponent* owner = Owner() ? Owner() : this;
    TMenuItem* item = owner->Adopt(std::make_unique<TMenuItem>(owner, menu_, this, caption, tag));
    item->OnClick = std::move(onClick);
    items_.push_back(item);
    return item;
}

void TMenuItem::Click() {
    // A disabled item ignores Click even when it is called directly.
    if (enabled_ && OnClick) OnClick(this);
}

int TMenuItem::PositionInParent() const {
    if (!parent_) return -1;
    const auto& siblings = parent_->items_;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

HMENU TMenuItem::Build() {
    // Only the top level of a main menu is a menu bar. Submenus and a popup menu's top level are
    // popup menus.
    subMenu_ = (parent_ || (menu_ && menu_->IsPopup())) ? CreatePopupMenu() : CreateMenu();
    for (TMenuItem* item : items_) {
        if (item->IsSeparator()) {
            AppendMenuA(subMenu_, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (item->checked_) flags |= MF_CHECKED;
        if (!item->enabled_) flags |= MF_GRAYED;
        if (!item->items_.empty()) {
            HMENU sub = item->Build();
            // The submenu handle takes the place of a command id, so a submenu entry sends no
            // command of its own.
            AppendMenuA(subMenu_, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), item->caption_.c_str());
        } else {
            AppendMenuA(subMenu_, flags, item->id_, item->caption_.c_str());
            if (item->Default) SetMenuDefaultItem(subMenu_, item->id_, FALSE);
        }
    }
    // Stored so that UpdateState can address this item's children by position.
    return subMenu_;
}

void TMenuItem::UpdateState() {
    // Before Build runs there is nothing to update: Build reads checked_ and enabled_ when it
    // runs.
    if (!parent_ || !parent_->subMenu_) return;
    // Build appends one entry for every child, separators included, so the index in items_ is the
    // menu position.
    const UINT position = static_cast<UINT>(PositionInParent());
    CheckMenuItem(parent_->subMenu_, position, MF_BYPOSITION | (checked_ ? MF_CHECKED : MF_UNCHECKED));
    EnableMenuItem(parent_->subMenu_, position, MF_BYPOSITION | (enabled_ ? MF_ENABLED : MF_GRAYED));
    if (menu_) menu_->Changed();
}

void TMenuItem::SetChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    UpdateState();
}

void TMenuItem::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    UpdateState();
}

// ---------------------------------------------------------------- TMenu

TMenu::TMenu(TComponent* owner) : TComponent(owner) {
    root_ = std::make_unique<TMenuItem>(owner, this, nullptr, "");
}

TMenu::~TMenu() {
    if (handle_) DestroyMenu(handle_);
}

HMENU TMenu::Handle() {
    // Built on first use only. Items added after this are not shown.
    if (!handle_) handle_ = root_->Build();
    return handle_;
}

void TMainMenu::Changed() {
    if (Window) DrawMenuBar(Window);
}

void TPopupMenu::Popup(int screenX, int screenY) {
    // OnPopup runs before Handle(), so on the first popup, items it adds still appear. On later
    // popups only its check and enable changes take effect.
    if (OnPopup) OnPopup(this);
    TForm* form = dynamic_cast<TForm*>(Owner());
    HWND owner = form ? form->Handle() : GetActiveWindow();
    const UINT id = static_cast<UINT>(
        TrackPopupMenu(Handle(), TPM_RETURNCMD | TPM_RIGHTBUTTON, screenX, screenY, 0, owner, nullptr));
    if (id)
        if (TMenuItem* item = TMenuItem::FromCommand(id)) App().Guard([&] { item->Click(); });
}

}  // namespace kq
