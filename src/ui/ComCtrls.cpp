#include "ui/ComCtrls.h"

#include <algorithm>
#include <cstring>

namespace kq {

// ---------------------------------------------------------------- TStatusBar

TStatusBar::TStatusBar(TWinControl* parent) : TControl(OwnerFor(parent)) {
    CreateHandle(parent, STATUSCLASSNAMEA, SBARS_SIZEGRIP | CCS_BOTTOM, 0, 0, 0, 0, 0);
    SendMessageA(Handle(), SB_SIMPLE, TRUE, 0);
    SendMessageA(Handle(), WM_SIZE, 0, 0);
    SetAlign(TAlign::alBottom);
}

void TStatusBar::SetSimpleText(const std::string& text) {
    simpleText_ = text;
    SendMessageA(Handle(), SB_SETTEXTA, SB_SIMPLEID, reinterpret_cast<LPARAM>(simpleText_.c_str()));
}

void TStatusBar::SetBounds(int, int, int, int) {
    // The bar places itself at the bottom of its parent when told of a size.
    SendMessageA(Handle(), WM_SIZE, 0, 0);
}

// ---------------------------------------------------------------- TTabSheet

TTabSheet::TTabSheet(TPageControl* pageControl, const std::string& caption)
    : TWinControl(OwnerFor(pageControl)), pageControl_(pageControl) {
    const RECT r = pageControl->DisplayRect();
    CreateContainer(pageControl, 0, 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    SetCaption(caption);
    pageControl->AddPage(this);
}

int TTabSheet::PageIndex() const {
    const auto& pages = pageControl_->pages_;
    return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

// ---------------------------------------------------------------- TPageControl

TPageControl::TPageControl(TWinControl* parent, int left, int top, int width, int height)
    : TWinControl(OwnerFor(parent)) {
    CreateHandle(parent, WC_TABCONTROLA, WS_CLIPCHILDREN | WS_TABSTOP, WS_EX_CONTROLPARENT, left, top, width, height);
}

void TPageControl::AddPage(TTabSheet* page) {
    pages_.push_back(page);
    const std::string caption = page->Caption();
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(caption.c_str());
    SendMessageA(Handle(), TCM_INSERTITEMA, pages_.size() - 1, reinterpret_cast<LPARAM>(&item));
    if (tabIndex_ < 0) SetTabIndex(0);
    else page->SetVisible(false);
    LayoutSheets();
}

RECT TPageControl::DisplayRect() const {
    RECT r = ClientRect();
    SendMessageA(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
}

TTabSheet* TPageControl::ActivePage() const {
    return tabIndex_ >= 0 && tabIndex_ < PageCount() ? pages_[tabIndex_] : nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    if (it != pages_.end()) SetTabIndex(static_cast<int>(it - pages_.begin()));
}

void TPageControl::SetTabIndex(int index) {
    if (index < 0 || index >= PageCount()) return;
    tabIndex_ = index;
    SendMessageA(Handle(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    for (int i = 0; i < PageCount(); ++i)
        if (i != index) pages_[i]->SetVisible(false);
    pages_[index]->SetVisible(true);
    pages_[index]->BringToFront();
}

void TPageControl::LayoutSheets() {
    const RECT r = DisplayRect();
    for (TTabSheet* page : pages_) page->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void TPageControl::WndProc(TMessage& m) {
    if (m.Msg == WM_SIZE) {
        TControl::WndProc(m);
        LayoutSheets();
        return;
    }
    TWinControl::WndProc(m);
}

bool TPageControl::NotifyNotify(NMHDR* header, LRESULT& result) {
    switch (header->code) {
    case TCN_SELCHANGING: {
        bool allow = true;
        if (OnChanging) OnChanging(this, allow);
        result = allow ? FALSE : TRUE;
        return true;
    }
    case TCN_SELCHANGE:
        SetTabIndex(static_cast<int>(SendMessageA(Handle(), TCM_GETCURSEL, 0, 0)));
        if (OnChange) OnChange(this);
        result = 0;
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- TImageList

TImageList::~TImageList() { SetHandle(nullptr, false); }

void TImageList::SetHandle(HIMAGELIST handle, bool shareImages) {
    if (handle_ && owns_) ImageList_Destroy(handle_);
    handle_ = handle;
    owns_ = handle && !shareImages;
}

// ---------------------------------------------------------------- TListItem

void TListItem::SetCaption(const std::string& caption) {
    caption_ = caption;
    owner_->UpdateRow(this);
}

void TListItem::AddSubItem(const std::string& text) {
    subItems_.push_back(text);
    owner_->UpdateRow(this);
}

void TListItem::SetSubItem(int index, const std::string& text) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= subItems_.size()) subItems_.resize(static_cast<size_t>(index) + 1);
    subItems_[static_cast<size_t>(index)] = text;
    owner_->UpdateRow(this);
}

void TListItem::SetImageIndex(int index) {
    imageIndex_ = index;
    owner_->UpdateRow(this);
}

int TListItem::Index() const { return owner_->IndexOf(this); }

bool TListItem::Selected() const {
    return ListView_GetItemState(owner_->Handle(), Index(), LVIS_SELECTED) & LVIS_SELECTED;
}

void TListItem::SetSelected(bool selected) {
    ListView_SetItemState(owner_->Handle(), Index(), selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

bool TListItem::Focused() const {
    return ListView_GetItemState(owner_->Handle(), Index(), LVIS_FOCUSED) & LVIS_FOCUSED;
}

void TListItem::SetFocused(bool focused) {
    ListView_SetItemState(owner_->Handle(), Index(), focused ? LVIS_FOCUSED : 0, LVIS_FOCUSED);
}

void TListItem::MakeVisible() { ListView_EnsureVisible(owner_->Handle(), Index(), FALSE); }

// ---------------------------------------------------------------- TListView

TListView::TListView(TWinControl* parent, int left, int top, int width, int height, TViewStyle style,
                     bool multiSelect)
    : TControl(OwnerFor(parent)) {
    DWORD viewStyle = LVS_REPORT;
    if (style == TViewStyle::vsIcon) viewStyle = LVS_ICON;
    else if (style == TViewStyle::vsSmallIcon) viewStyle = LVS_SMALLICON;
    else if (style == TViewStyle::vsList) viewStyle = LVS_LIST;
    DWORD flags = viewStyle | LVS_SHAREIMAGELISTS | LVS_SHOWSELALWAYS | WS_TABSTOP;
    if (!multiSelect) flags |= LVS_SINGLESEL;
    CreateHandle(parent, WC_LISTVIEWA, flags, WS_EX_CLIENTEDGE, left, top, width, height);
    ListView_SetExtendedListViewStyle(Handle(), LVS_EX_FULLROWSELECT);
    SetColor(clWindow);
}

TListView::~TListView() = default;

void TListView::AddColumn(const std::string& caption, int width, TAlignment alignment) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = alignment == TAlignment::taRightJustify ? LVCFMT_RIGHT
                 : alignment == TAlignment::taCenter     ? LVCFMT_CENTER
                                                         : LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<char*>(caption.c_str());
    column.iSubItem = columns_;
    SendMessageA(Handle(), LVM_INSERTCOLUMNA, static_cast<WPARAM>(columns_), reinterpret_cast<LPARAM>(&column));
    ++columns_;
}

TListItem* TListView::Item(int index) const {
    if (index < 0 || index >= ItemCount()) return nullptr;
    LVITEMA lv{};
    lv.mask = LVIF_PARAM;
    lv.iItem = index;
    SendMessageA(Handle(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
    auto* item = reinterpret_cast<TListItem*>(lv.lParam);
    if (item) item->indexHint_ = index;
    return item;
}

int TListView::IndexOf(const TListItem* item) const {
    const int hint = item->indexHint_;
    if (hint >= 0 && hint < ItemCount()) {
        LVITEMA lv{};
        lv.mask = LVIF_PARAM;
        lv.iItem = hint;
        if (SendMessageA(Handle(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&lv)) &&
            lv.lParam == reinterpret_cast<LPARAM>(item))
            return hint;
    }
    LVFINDINFOA find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(item);
    const int index = static_cast<int>(
        SendMessageA(Handle(), LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    item->indexHint_ = index;
    return index;
}

TListItem* TListView::AddItem() {
    items_.push_back(std::make_unique<TListItem>(this));
    TListItem* item = items_.back().get();
    LVITEMA lv{};
    lv.mask = LVIF_PARAM | LVIF_TEXT | LVIF_IMAGE;
    lv.iItem = ItemCount() - 1;
    lv.pszText = const_cast<char*>("");
    lv.iImage = -1;
    lv.lParam = reinterpret_cast<LPARAM>(item);
    item->indexHint_ = static_cast<int>(SendMessageA(Handle(), LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&lv)));
    return item;
}

TListItem* TListView::AddItem(const std::string& caption, int imageIndex, std::vector<std::string> subItems,
                              void* data) {
    items_.push_back(std::make_unique<TListItem>(this));
    TListItem* item = items_.back().get();
    item->caption_ = caption;
    item->imageIndex_ = imageIndex;
    item->subItems_ = std::move(subItems);
    item->Data = data;
    LVITEMA lv{};
    lv.mask = LVIF_PARAM | LVIF_TEXT | LVIF_IMAGE;
    lv.iItem = ItemCount() - 1;
    lv.pszText = const_cast<char*>(item->caption_.c_str());
    lv.iImage = imageIndex;
    lv.lParam = reinterpret_cast<LPARAM>(item);
    const int index = static_cast<int>(SendMessageA(Handle(), LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&lv)));
    item->indexHint_ = index;
    for (size_t i = 0; i < item->subItems_.size(); ++i)
        SetCellText(index, static_cast<int>(i) + 1, item->subItems_[i]);
    return item;
}

void TListView::SetCellText(int index, int subItem, const std::string& text) {
    LVITEMA sub{};
    sub.mask = LVIF_TEXT;
    sub.iItem = index;
    sub.iSubItem = subItem;
    sub.pszText = const_cast<char*>(text.c_str());
    SendMessageA(Handle(), LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&sub));
}

void TListView::UpdateRow(const TListItem* item) {
    const int index = IndexOf(item);
    if (index < 0) return;
    LVITEMA lv{};
    lv.mask = LVIF_TEXT | LVIF_IMAGE;
    lv.iItem = index;
    lv.pszText = const_cast<char*>(item->caption_.c_str());
    lv.iImage = item->imageIndex_;
    SendMessageA(Handle(), LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
    for (size_t i = 0; i < item->subItems_.size(); ++i) SetCellText(index, static_cast<int>(i) + 1, item->subItems_[i]);
}

void TListView::DeleteItem(TListItem* item) {
    const int index = IndexOf(item);
    if (index >= 0) ListView_DeleteItem(Handle(), index);
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; }),
                 items_.end());
}

void TListView::ClearItems() {
    ListView_DeleteAllItems(Handle());
    items_.clear();
}

void TListView::BeginUpdate() {
    if (updateCount_++ == 0) SendMessageA(Handle(), WM_SETREDRAW, FALSE, 0);
}

void TListView::EndUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0) {
        SendMessageA(Handle(), WM_SETREDRAW, TRUE, 0);
        Invalidate();
    }
}

TListItem* TListView::Selected() const {
    return Item(ListView_GetNextItem(Handle(), -1, LVNI_SELECTED));
}

int TListView::SelCount() const { return ListView_GetSelectedCount(Handle()); }

std::vector<TListItem*> TListView::SelectedItems() const {
    std::vector<TListItem*> selected;
    for (int i = ListView_GetNextItem(Handle(), -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(Handle(), i, LVNI_SELECTED))
        selected.push_back(Item(i));
    return selected;
}

TListItem* TListView::ItemFocused() const { return Item(ListView_GetNextItem(Handle(), -1, LVNI_FOCUSED)); }

TListItem* TListView::ItemAt(int x, int y) const {
    LVHITTESTINFO hit{};
    hit.pt = {x, y};
    return Item(ListView_HitTest(Handle(), &hit));
}

void TListView::SetSmallImages(TImageList* images) {
    ListView_SetImageList(Handle(), images ? images->Handle() : nullptr, LVSIL_SMALL);
}

namespace {
int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM view) {
    const auto* list = reinterpret_cast<const TListView*>(view);
    const auto& x = *reinterpret_cast<const TListItem*>(a);
    const auto& y = *reinterpret_cast<const TListItem*>(b);
    try {
        if (list->OnCompare) {
            const int r = list->OnCompare(x, y);
            return r < 0 ? -1 : r > 0 ? 1 : 0;
        }
        if (list->Compare) return list->Compare(x, y) ? -1 : (list->Compare(y, x) ? 1 : 0);
        return CompareText(x.Caption(), y.Caption());
    } catch (...) {
        return 0;  // the system's sort is no place for an exception
    }
}
}  // namespace

void TListView::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE);
    style = readOnly ? style & ~static_cast<LONG_PTR>(LVS_EDITLABELS) : style | LVS_EDITLABELS;
    SetWindowLongPtrA(Handle(), GWL_STYLE, style);
}

void TListView::EditCaption(TListItem* item) {
    if (!item || readOnly_) return;
    SetFocus();
    ListView_EditLabel(Handle(), IndexOf(item));
}

HWND TListView::EditHandle() const { return ListView_GetEditControl(Handle()); }

TListItem* TListView::FindCaption(int start, const std::string& text, bool partial, bool inclusive,
                                  bool wrap) const {
    LVFINDINFOA find{};
    find.flags = LVFI_STRING | (partial ? LVFI_PARTIAL : 0) | (wrap ? LVFI_WRAP : 0);
    find.psz = text.c_str();
    // The control searches after the index it is given.
    const int from = inclusive ? start - 1 : start;
    const int found = static_cast<int>(
        SendMessageA(Handle(), LVM_FINDITEMA, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&find)));
    return Item(found);
}

int TListView::ColumnWidth(int index) const { return ListView_GetColumnWidth(Handle(), index); }

int TListView::HeaderTextWidth(int column) const {
    char caption[128] = "";
    LVCOLUMNA lvc{};
    lvc.mask = LVCF_TEXT;
    lvc.pszText = caption;
    lvc.cchTextMax = sizeof caption;
    ListView_GetColumn(Handle(), column, &lvc);
    HWND header = ListView_GetHeader(Handle());
    HDC dc = GetDC(header);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(header, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, caption, static_cast<int>(std::strlen(caption)), &size);
    SelectObject(dc, old);
    ReleaseDC(header, dc);
    return size.cx + 16;  // the header's margins and divider
}

void TListView::FitColumnsToHeaders(int flexible) {
    for (int i = 0; i < columns_; ++i)
        if (i != flexible) ListView_SetColumnWidth(Handle(), i, HeaderTextWidth(i));
    StretchColumn(flexible);
}

void TListView::FitColumnsToContents(int flexible) {
    for (int i = 0; i < columns_; ++i) {
        if (i == flexible) continue;
        // The control measures its own cells (with its margins); the header
        // may still need more.
        ListView_SetColumnWidth(Handle(), i, LVSCW_AUTOSIZE);
        const int header = HeaderTextWidth(i);
        if (ColumnWidth(i) < header) ListView_SetColumnWidth(Handle(), i, header);
    }
    StretchColumn(flexible);
}

void TListView::StretchColumn(int flexible) {
    if (flexible < 0 || flexible >= columns_) return;
    int used = 0;
    for (int i = 0; i < columns_; ++i)
        if (i != flexible) used += ColumnWidth(i);
    // Room is kept for a vertical scroll bar, so that one coming with more
    // rows does not bring a horizontal one.
    const bool scrollBarShown = GetWindowLongPtrA(Handle(), GWL_STYLE) & WS_VSCROLL;
    const int rest = ClientWidth() - (scrollBarShown ? 0 : GetSystemMetrics(SM_CXVSCROLL)) - used;
    ListView_SetColumnWidth(Handle(), flexible, std::max(rest, std::max(HeaderTextWidth(flexible), 60)));
}

void TListView::WndProc(TMessage& m) {
    if (m.Msg == WM_CONTEXTMENU && PopupMenu) {
        int x = static_cast<short>(LOWORD(m.LParam)), y = static_cast<short>(HIWORD(m.LParam));
        if (x == -1 && y == -1) {  // from the keyboard: at the focused row
            RECT r{};
            const int focused = ListView_GetNextItem(Handle(), -1, LVNI_FOCUSED);
            if (focused >= 0) ListView_GetItemRect(Handle(), focused, &r, LVIR_LABEL);
            POINT p{r.left, r.bottom};
            ClientToScreen(Handle(), &p);
            x = p.x;
            y = p.y;
        }
        PopupMenu->Popup(x, y);
        m.Result = 0;
        return;
    }
    TControl::WndProc(m);
}

void TListView::SortRows() { ListView_SortItems(Handle(), CompareRows, reinterpret_cast<LPARAM>(this)); }

bool TListView::NotifyNotify(NMHDR* header, LRESULT& result) {
    switch (header->code) {
    case NM_DBLCLK:
        if (OnDblClick) OnDblClick(this);
        result = 0;
        return true;
    case NM_CLICK:
        if (OnClick) OnClick(this);
        result = 0;
        return true;
    case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_SELECTED) &&
            OnSelectItem)
            OnSelectItem(this);
        result = 0;
        return true;
    }
    case LVN_BEGINLABELEDITA:
        result = readOnly_ ? TRUE : FALSE;
        return true;
    case LVN_COLUMNCLICK:
        if (OnColumnClick) OnColumnClick(this, reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
        result = 0;
        return true;
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
        if (DragMode == TDragMode::dmAutomatic) BeginDrag();
        result = 0;
        return true;
    case LVN_ENDLABELEDITA: {
        auto* edit = reinterpret_cast<NMLVDISPINFOA*>(header);
        result = FALSE;
        if (!edit->item.pszText) return true;
        TListItem* item = Item(edit->item.iItem);
        std::string caption = edit->item.pszText;
        bool accept = true;
        if (OnEdited) OnEdited(this, item, caption, accept);
        if (accept && item) item->SetCaption(caption);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace kq
