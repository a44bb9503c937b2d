/*
 * Wraps the common-control status bar, tab control, image list and list view in the library's
 * control classes. Each TTabSheet registers with its TPageControl, which keeps only the page at
 * tabIndex_ visible and fits every page to the tab control's display area on each resize.
 * TListView drives the list view in virtual mode: the TListItem rows live in items_, each keeping
 * its own position in index_, while the control is told only a row count, controlCount_. SyncCount
 * brings that count up to date before any call that names a row by index. The control asks for
 * text, icons and searches through notifications answered in NotifyNotify. A row's setters redraw
 * that row through UpdateRow, unless BeginUpdate is holding drawing off.
 */
#include "ui/ComCtrls.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kq {

// ---------------------------------------------------------------- TStatusBar

TStatusBar::TStatusBar(TWinControl* parent) : TControl(OwnerFor(parent)) {
    // Zero bounds: a status bar with CCS_BOTTOM places and sizes itself, which the WM_SIZE below
    // sets off.
    CreateHandle(parent, STATUSCLASSNAMEA, SBARS_SIZEGRIP | CCS_BOTTOM, 0, 0, 0, 0, 0);
    // Simple mode gives one text area across the whole bar, the one that SB_SIMPLEID addresses.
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
    // The sheet starts on the tab control's display area, which is its client rectangle without
    // the tab row.
    const RECT r = pageControl->DisplayRect();
    CreateContainer(pageControl, 0, 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    SetCaption(caption);
    // The sheet is added last, once its caption is set, because AddPage reads that caption for the
    // tab's label.
    pageControl->AddPage(this);
}

int TTabSheet::PageIndex() const {
    const auto& pages = pageControl_->pages_;
    // Gives the sheet's position in the control's page list; a sheet that is not found gives
    // PageCount().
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
    // The new tab goes at the end, matching the page's place in pages_.
    SendMessageA(Handle(), TCM_INSERTITEMA, pages_.size() - 1, reinterpret_cast<LPARAM>(&item));
    // The first page becomes current and visible. Later pages start hidden and leave the current
    // tab as it is.
    if (tabIndex_ < 0) SetTabIndex(0);
    else page->SetVisible(false);
    LayoutSheets();
}

RECT TPageControl::DisplayRect() const {
    RECT r = ClientRect();
    // FALSE asks for the display area inside the given window rectangle, that is, the client area
    // without the tabs and border.
    SendMessageA(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
}

TTabSheet* TPageControl::ActivePage() const {
    // Gives nullptr while tabIndex_ is negative, which is so before any page has been added.
    return tabIndex_ >= 0 && tabIndex_ < PageCount() ? pages_[tabIndex_] : nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    // A page that is not on this control is ignored.
    if (it != pages_.end()) SetTabIndex(static_cast<int>(it - pages_.begin()));
}

void TPageControl::SetTabIndex(int index) {
    // An index out of range is ignored and the current page stays.
    if (index < 0 || index >= PageCount()) return;
    tabIndex_ = index;
    // This moves the tab highlight itself. TCM_SETCURSEL sends no selection notifications, so
    // OnChange is not called from here.
    SendMessageA(Handle(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Every other page is hidden before the chosen one is shown and raised, so exactly one page is
    // visible afterwards.
    for (int i = 0; i < PageCount(); ++i)
        if (i != index) pages_[i]->SetVisible(false);
    pages_[index]->SetVisible(true);
    pages_[index]->BringToFront();
}

void TPageControl::LayoutSheets() {
    const RECT r = DisplayRect();
    // Every page gets the same bounds, visible or not, so switching pages needs no resize.
    for (TTabSheet* page : pages_) page->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void TPageControl::WndProc(TMessage& m) {
    if (m.Msg == WM_SIZE) {
        // TControl's handler runs here rather than TWinControl's, and then the sheets are fitted
        // to the new display area.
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
        // Answering TRUE to TCN_SELCHANGING keeps the current tab, so OnChanging vetoes a switch
        // by clearing allow.
        result = allow ? FALSE : TRUE;
        return true;
    }
    case TCN_SELCHANGE:
        // The control has already moved its highlight; SetTabIndex brings tabIndex_ and the pages'
        // visibility into line with it.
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
    // Only a list this object owns is destroyed; a shared list is left to its owner.
    if (handle_ && owns_) ImageList_Destroy(handle_);
    handle_ = handle;
    // A null handle is never owned, so the destructor's call destroys an owned list once and
    // leaves nothing owned.
    owns_ = handle && !shareImages;
}

// ---------------------------------------------------------------- TListItem

void TListItem::SetCaption(const std::string& caption) {
    caption_ = caption;
    // Each setter ends in UpdateRow, which redraws just this row, or nothing while BeginUpdate is
    // in force.
    owner_->UpdateRow(this);
}

void TListItem::AddSubItem(const std::string& text) {
    subItems_.push_back(text);
    owner_->UpdateRow(this);
}

void TListItem::SetSubItem(int index, const std::string& text) {
    if (index < 0) return;
    // Writing past the end grows the cells with empty ones: index 3 on two cells gives four cells,
    // with cell 2 empty.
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
    // The count is synced first, so the control knows the row this index names, even one added
    // during BeginUpdate.
    owner_->SyncCount();
    // Asked through AskControl, which calls the class's window procedure directly and so passes by
    // this control's own handler.
    return owner_->AskControl(LVM_GETITEMSTATE, static_cast<WPARAM>(Index()), LVIS_SELECTED) & LVIS_SELECTED;
}

void TListItem::SetSelected(bool selected) {
    owner_->SyncCount();
    ListView_SetItemState(owner_->Handle(), Index(), selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

bool TListItem::Focused() const {
    owner_->SyncCount();
    return ListView_GetItemState(owner_->Handle(), Index(), LVIS_FOCUSED) & LVIS_FOCUSED;
}

void TListItem::SetFocused(bool focused) {
    owner_->SyncCount();
    ListView_SetItemState(owner_->Handle(), Index(), focused ? LVIS_FOCUSED : 0, LVIS_FOCUSED);
}

void TListItem::MakeVisible() {
    owner_->SyncCount();
    ListView_EnsureVisible(owner_->Handle(), Index(), FALSE);
}

// ---------------------------------------------------------------- TListView

TListView::TListView(TWinControl* parent, int left, int top, int width, int height, TViewStyle style,
                     bool multiSelect)
    : TControl(OwnerFor(parent)) {
    DWORD viewStyle = LVS_REPORT;
    if (style == TViewStyle::vsIcon) viewStyle = LVS_ICON;
    else if (style == TViewStyle::vsSmallIcon) viewStyle = LVS_SMALLICON;
    else if (style == TViewStyle::vsList) viewStyle = LVS_LIST;
    // The rows live here and the control asks for what it shows: filling it
    // costs no message per row and cell, which a listing of many thousand
    // entries would otherwise spend most of its time on.
    DWORD flags = viewStyle | LVS_OWNERDATA | LVS_SHAREIMAGELISTS | LVS_SHOWSELALWAYS | WS_TABSTOP;
    if (!multiSelect) flags |= LVS_SINGLESEL;
    CreateHandle(parent, WC_LISTVIEWA, flags, WS_EX_CLIENTEDGE, left, top, width, height);
    // Full-row selection, so a click on any cell selects the whole row.
    ListView_SetExtendedListViewStyle(Handle(), LVS_EX_FULLROWSELECT);
    SetColor(clWindow);
}

TListView::~TListView() = default;

void TListView::AddColumn(const std::string& caption, int width, TAlignment alignment) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    // Any alignment other than right or centre gives left alignment.
    column.fmt = alignment == TAlignment::taRightJustify ? LVCFMT_RIGHT
                 : alignment == TAlignment::taCenter     ? LVCFMT_CENTER
                                                         : LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<char*>(caption.c_str());
    // New columns go at the end. Column 0 shows the caption and column k shows cell k-1, matching
    // FillDisplayInfo.
    column.iSubItem = columns_;
    SendMessageA(Handle(), LVM_INSERTCOLUMNA, static_cast<WPARAM>(columns_), reinterpret_cast<LPARAM>(&column));
    ++columns_;
}

TListItem* TListView::Item(int index) const {
    // Gives nullptr for any index outside items_, including the -1 the control's searches return
    // when nothing is found.
    if (index < 0 || index >= ItemCount()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

int TListView::IndexOf(const TListItem* item) const {
    const int index = item->index_;
    // index_ is checked against the list, so an item of another view, or one whose index_ no
    // longer matches, gives -1.
    return Item(index) == item ? index : -1;
}

void TListView::SyncCount() const {
    // controlCount_ is the count the control was last told, and only a difference costs a message.
    if (controlCount_ == ItemCount()) return;
    controlCount_ = ItemCount();
    // LVSICF_NOSCROLL keeps the scroll position when the count changes.
    ListView_SetItemCountEx(Handle(), controlCount_, LVSICF_NOSCROLL);
}

LRESULT TListView::AskControl(UINT msg, WPARAM wParam, LPARAM lParam) const {
    // The class procedure is looked up once, on the first call, and is shared by every instance.
    // Calling it directly passes by this window's own message handling.
    static const auto listProc = reinterpret_cast<WNDPROC>(GetClassLongPtrA(Handle(), GCLP_WNDPROC));
    return CallWindowProcA(listProc, Handle(), msg, wParam, lParam);
}

void TListView::Renumber(size_t from) {
    // Rows from the given position to the end get index_ equal to their place. After row 2 of 5 is
    // erased, the old rows 3 and 4 become 2 and 3.
    for (size_t i = from; i < items_.size(); ++i) items_[i]->index_ = static_cast<int>(i);
}

TListItem* TListView::AddItem() {
    items_.push_back(std::make_unique<TListItem>(this));
    TListItem* item = items_.back().get();
    // index_ starts as the row's position; Renumber keeps it so after deletions and sorts.
    item->index_ = ItemCount() - 1;
    // The control learns of new rows when it is asked about one, or when
    // the list is drawn again: a long fill tells it once.
    if (updateCount_ == 0) SyncCount();
    return item;
}

TListItem* TListView::AddItem(const std::string& caption, int imageIndex, std::vector<std::string> subItems,
                              void* data) {
    TListItem* item = AddItem();
    // The fields are set directly rather than through the setters, so filling a row costs one sync
    // and no redraw per field.
    item->caption_ = caption;
    item->imageIndex_ = imageIndex;
    item->subItems_ = std::move(subItems);
    item->Data = data;
    return item;
}

void TListView::UpdateRow(const TListItem* item) {
    if (updateCount_ > 0) return;  // everything is drawn anew at the end
    SyncCount();
    const int index = IndexOf(item);
    // The redraw happens only while the row still belongs to this view.
    if (index >= 0) ListView_RedrawItems(Handle(), index, index);
}

void TListView::DeleteItem(TListItem* item) {
    const int index = IndexOf(item);
    // An item that is not in this view is ignored.
    if (index < 0) return;
    // The count is synced before the delete, so the control's count equals the size of items_ and
    // the decrement below keeps the two equal.
    SyncCount();
    // The control moves the selection of the rows below up by one.
    ListView_DeleteItem(Handle(), index);
    --controlCount_;
    items_.erase(items_.begin() + index);
    // Rows after the gap move up by one index.
    Renumber(static_cast<size_t>(index));
}

void TListView::ClearItems() {
    // The control and the rows are cleared together, so the count stays in step without SyncCount.
    ListView_DeleteAllItems(Handle());
    controlCount_ = 0;
    items_.clear();
}

void TListView::BeginUpdate() {
    // Nested calls count up, and only the outermost one stops drawing.
    if (updateCount_++ == 0) SendMessageA(Handle(), WM_SETREDRAW, FALSE, 0);
}

void TListView::EndUpdate() {
    // EndUpdate calls beyond the matching ones are ignored. The count is synced before drawing
    // resumes, so rows added in the meantime are shown.
    if (updateCount_ > 0 && --updateCount_ == 0) {
        SyncCount();
        SendMessageA(Handle(), WM_SETREDRAW, TRUE, 0);
        Invalidate();
    }
}

TListItem* TListView::Selected() const {
    SyncCount();
    // Searching from -1 starts at the top, giving the first selected row, or nullptr when none is
    // selected.
    return Item(ListView_GetNextItem(Handle(), -1, LVNI_SELECTED));
}

int TListView::SelCount() const {
    SyncCount();
    return ListView_GetSelectedCount(Handle());
}

std::vector<TListItem*> TListView::SelectedItems() const {
    SyncCount();
    std::vector<TListItem*> selected;
    auto next = [this](int after) {
        return static_cast<int>(AskControl(LVM_GETNEXTITEM, static_cast<WPARAM>(after), MAKELPARAM(LVNI_SELECTED, 0)));
    };
    // Each query starts after the last row found, and -1 ends the loop.
    for (int i = next(-1); i >= 0; i = next(i)) selected.push_back(Item(i));
    return selected;
}

void TListView::SelectAll() { SetAllSelected(true); }

void TListView::ClearSelection() { SetAllSelected(false); }

void TListView::SetAllSelected(bool selected) {
    SyncCount();
    // With the redraw held the control does not repaint row by row: tens of
    // thousands of rows change in milliseconds instead of seconds.
    BeginUpdate();
    // Index -1 sets the state on every row in a single message.
    ListView_SetItemState(Handle(), -1, selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
    EndUpdate();
}

TListItem* TListView::ItemFocused() const {
    SyncCount();
    return Item(ListView_GetNextItem(Handle(), -1, LVNI_FOCUSED));
}

TListItem* TListView::ItemAt(int x, int y) const {
    SyncCount();
    LVHITTESTINFO hit{};
    hit.pt = {x, y};
    // Gives nullptr when the point is on no row, because the hit test then returns -1.
    return Item(ListView_HitTest(Handle(), &hit));
}

void TListView::SetSmallImages(TImageList* images) {
    // LVS_SHAREIMAGELISTS was set when the control was made, so the control does not destroy this
    // list; the TImageList keeps it.
    ListView_SetImageList(Handle(), images ? images->Handle() : nullptr, LVSIL_SMALL);
}

void TListView::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE);
    // Label editing is on only while the list is not read-only.
    style = readOnly ? style & ~static_cast<LONG_PTR>(LVS_EDITLABELS) : style | LVS_EDITLABELS;
    SetWindowLongPtrA(Handle(), GWL_STYLE, style);
}

void TListView::EditCaption(TListItem* item) {
    // No edit starts for a null item or a read-only list.
    if (!item || readOnly_) return;
    SyncCount();
    // The list view must have the focus before a label edit can start.
    SetFocus();
    ListView_EditLabel(Handle(), IndexOf(item));
}

HWND TListView::EditHandle() const { return ListView_GetEditControl(Handle()); }

namespace {
bool CaptionMatches(const std::string& caption, const std::string& text, bool partial) {
    // A partial match needs the caption at least as long as text, a full match the same length.
    // Then only the first text.size() characters are compared, ignoring case. "Report" matches
    // "rep" partially but not fully.
    if (partial ? caption.size() < text.size() : caption.size() != text.size()) return false;
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, caption.data(), static_cast<int>(text.size()),
                          text.data(), static_cast<int>(text.size())) == CSTR_EQUAL;
}
}  // namespace

TListItem* TListView::FindCaption(int start, const std::string& text, bool partial, bool inclusive,
                                  bool wrap) const {
    const int count = ItemCount();
    if (count == 0) return nullptr;
    // A search that leaves out start begins just after it, and a negative start begins at row 0.
    int first = inclusive ? start : start + 1;
    if (first < 0) first = 0;
    for (int step = 0; step < count; ++step) {
        int i = first + step;
        // Going past the end wraps to the top when that is allowed: with 5 rows and a first row of
        // 3, the steps visit 3, 4, 0, 1, 2.
        if (i >= count) {
            if (!wrap) return nullptr;
            i -= count;
        }
        if (CaptionMatches(items_[static_cast<size_t>(i)]->caption_, text, partial)) return Item(i);
    }
    return nullptr;
}

int TListView::ColumnWidth(int index) const { return ListView_GetColumnWidth(Handle(), index); }

int TListView::HeaderTextWidth(int column) const {
    // Header captions longer than 127 characters are cut at that length.
    char caption[128] = "";
    LVCOLUMNA lvc{};
    lvc.mask = LVCF_TEXT;
    lvc.pszText = caption;
    lvc.cchTextMax = sizeof caption;
    ListView_GetColumn(Handle(), column, &lvc);
    HWND header = ListView_GetHeader(Handle());
    HDC dc = GetDC(header);
    // Measured in the header's own font, which may differ from the list's font.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(header, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, caption, static_cast<int>(std::strlen(caption)), &size);
    SelectObject(dc, old);
    ReleaseDC(header, dc);
    return size.cx + 16;  // the header's margins and divider
}

void TListView::FitColumnsToHeaders(int flexible) {
    // With no content widths kept, StretchColumn sizes every column to its header.
    neededWidths_.clear();
    StretchColumn(flexible);
}

void TListView::FitColumnsToContents(int flexible) {
    // The cells are measured here, each distinct text once, in the list's
    // own font: asking the control would cost a round of messages per row.
    HDC dc = GetDC(Handle());
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(Handle(), WM_GETFONT, 0, 0)));
    // One entry per column, worked out anew each time; StretchColumn reads them.
    neededWidths_.assign(static_cast<size_t>(columns_), 0);
    for (int column = 0; column < columns_; ++column) {
        std::unordered_map<std::string, int> measured;
        int widest = 0;
        for (const auto& item : items_) {
            const std::string& text =
                column == 0 ? item->caption_
                : static_cast<size_t>(column - 1) < item->subItems_.size() ? item->subItems_[static_cast<size_t>(column - 1)]
                                                                            : std::string();
            // Empty cells take no room.
            if (text.empty()) continue;
            // Each distinct text is measured only once per column, so 10,000 rows holding three
            // different values cost three measurements.
            auto [it, added] = measured.emplace(text, 0);
            if (added) {
                SIZE size{};
                GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
                it->second = size.cx;
            }
            widest = std::max(widest, it->second);
        }
        // The control's margins on both sides of a cell's text; the first
        // column also shows the row's small icon.
        constexpr int kCellMargins = 14;
        // Column 0 adds the small icon's width plus a gap of 4.
        const int icon = column == 0 ? GetSystemMetrics(SM_CXSMICON) + 4 : 0;
        // A column with no text needs only its header. Otherwise a widest cell of 80 needs 80 +
        // 14, plus the icon in column 0, unless the header is wider.
        neededWidths_[static_cast<size_t>(column)] =
            std::max(HeaderTextWidth(column), widest == 0 ? 0 : widest + kCellMargins + icon);
    }
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    StretchColumn(flexible);
}

void TListView::StretchColumn(int flexible) {
    // Without a valid flexible column, no width is changed at all.
    if (flexible < 0 || flexible >= columns_) return;
    // Room is kept for a vertical scroll bar, so that one coming with more
    // rows does not bring a horizontal one.
    const bool scrollBarShown = GetWindowLongPtrA(Handle(), GWL_STYLE) & WS_VSCROLL;
    // When the bar is already shown, the client width already leaves it out.
    const int room = ClientWidth() - (scrollBarShown ? 0 : GetSystemMetrics(SM_CXVSCROLL));
    // Every other column shows its header and its widest cell in full; the
    // flexible one takes the rest, but keeps at least its header and a few
    // characters: a list narrower than that scrolls sideways.
    constexpr int kFlexibleCharactersKept = 6;
    std::vector<int> width(static_cast<size_t>(columns_), 0);
    int others = 0;
    for (int i = 0; i < columns_; ++i) {
        const size_t k = static_cast<size_t>(i);
        const int header = HeaderTextWidth(i);
        // Columns with no entry in neededWidths_, such as after FitColumnsToHeaders, use their
        // header width.
        width[k] = k < neededWidths_.size() ? std::max(neededWidths_[k], header) : header;
        if (i != flexible) others += width[k];
    }
    const size_t f = static_cast<size_t>(flexible);
    const int smallest = HeaderTextWidth(flexible) + kFlexibleCharactersKept * AverageCharacterWidth();
    // With room 500 and others 350, the flexible column gets 150. When others reach 480, it keeps
    // smallest, for example 40 + 6*6 = 76, and the list scrolls sideways.
    width[f] = std::max(smallest, room - others);
    // Every column is set, the fixed ones too.
    for (int i = 0; i < columns_; ++i) ListView_SetColumnWidth(Handle(), i, width[static_cast<size_t>(i)]);
}

int TListView::AverageCharacterWidth() const {
    HDC dc = GetDC(Handle());
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(Handle(), WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    return metrics.tmAveCharWidth;
}

void TListView::WndProc(TMessage& m) {
    if (m.Msg == WM_LBUTTONDBLCLK) {
        // The control answers its own double-click with NM_DBLCLK, which
        // calls OnDblClick: calling it here as well would open a row twice.
        DefaultHandler(m);
        return;
    }
    if (m.Msg == WM_CONTEXTMENU && PopupMenu) {
        // The coordinates are signed, since screen positions left of or above the primary monitor
        // are negative.
        int x = static_cast<short>(LOWORD(m.LParam)), y = static_cast<short>(HIWORD(m.LParam));
        if (x == -1 && y == -1) {  // from the keyboard: at the focused row
            RECT r{};
            const int focused = ListView_GetNextItem(Handle(), -1, LVNI_FOCUSED);
            // With no focused row r stays all zero, so the menu opens at the list's top-left
            // corner.
            if (focused >= 0) ListView_GetItemRect(Handle(), focused, &r, LVIR_LABEL);
            // The point is just below the label's left edge, turned into screen coordinates as the
            // mouse case already gives them.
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

void TListView::SortRows() {
    SyncCount();
    // The control keeps the selection by position: it moves with its rows.
    std::vector<TListItem*> selected = SelectedItems();
    TListItem* focused = ItemFocused();
    // Selection and focus are cleared by position before the rows move, and are put back from the
    // saved items afterwards.
    if (!selected.empty() || focused) ListView_SetItemState(Handle(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // OnCompare's sign takes precedence over Compare, and Compare over comparing the captions with
    // CompareText.
    auto before = [this](const std::unique_ptr<TListItem>& a, const std::unique_ptr<TListItem>& b) {
        try {
            if (OnCompare) return OnCompare(*a, *b) < 0;
            if (Compare) return Compare(*a, *b);
            return CompareText(a->Caption(), b->Caption()) < 0;
        } catch (...) {
            return false;  // a rule that fails counts the rows as equal
        }
    };
    // The sort is stable, so equal rows keep their order, including rows whose comparison threw.
    std::stable_sort(items_.begin(), items_.end(), before);
    // After the sort every index_ matches the row's new position.
    Renumber(0);
    // Holding off drawing makes the re-selection a single repaint, as in SetAllSelected.
    BeginUpdate();
    for (TListItem* item : selected) {
        LVITEMA state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        AskControl(LVM_SETITEMSTATE, static_cast<WPARAM>(item->index_), reinterpret_cast<LPARAM>(&state));
    }
    EndUpdate();
    // focused still points at the same item, now at its new index_.
    if (focused) ListView_SetItemState(Handle(), focused->index_, LVIS_FOCUSED, LVIS_FOCUSED);
    Invalidate();
}

namespace {
// The text of a cell into the control's buffer, in the form it asked for.
void CopyCellText(const std::string& text, char* out, int size) {
    // Nothing is written without a buffer. lstrcpynA cuts the text to size-1 characters and always
    // terminates it.
    if (!out || size <= 0) return;
    lstrcpynA(out, text.c_str(), size);
}
void CopyCellText(const std::string& text, wchar_t* out, int size) {
    if (!out || size <= 0) return;
    const int written = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, size);
    // When the conversion fails, for example because the text is too long for the buffer, the last
    // slot is terminated so the control never reads past it.
    if (written == 0) out[size - 1] = L'\0';
}

template <typename TDispInfo>
void FillDisplayInfo(const TListView& view, TDispInfo& info) {
    // A row the view does not have leaves the request unanswered.
    const TListItem* item = view.Item(info.item.iItem);
    if (!item) return;
    if (info.item.mask & LVIF_TEXT) {
        const int sub = info.item.iSubItem;
        const auto& cells = item->SubItems();
        const std::string empty;
        // Subitem 0 is the caption and subitem k is cell k-1; a row with fewer cells shows empty
        // text.
        const std::string& text = sub == 0 ? item->CaptionRef()
                                  : static_cast<size_t>(sub - 1) < cells.size() ? cells[static_cast<size_t>(sub - 1)]
                                                                                : empty;
        CopyCellText(text, info.item.pszText, info.item.cchTextMax);
    }
    if (info.item.mask & LVIF_IMAGE) info.item.iImage = item->ImageIndex();
    // Rows are never indented.
    if (info.item.mask & LVIF_INDENT) info.item.iIndent = 0;
}
}  // namespace

bool TListView::NotifyNotify(NMHDR* header, LRESULT& result) {
    switch (header->code) {
    // The control may ask in either character form; both forms are answered from the same rows.
    case LVN_GETDISPINFOA:
        FillDisplayInfo(*this, *reinterpret_cast<NMLVDISPINFOA*>(header));
        result = 0;
        return true;
    case LVN_GETDISPINFOW:
        FillDisplayInfo(*this, *reinterpret_cast<NMLVDISPINFOW*>(header));
        result = 0;
        return true;
    case LVN_ODFINDITEMA:
    case LVN_ODFINDITEMW: {
        // Typing the start of a name: the next row whose caption begins so.
        auto* find = reinterpret_cast<NMLVFINDITEMA*>(header);
        std::string text;
        if (header->code == LVN_ODFINDITEMW) {
            const wchar_t* wide = reinterpret_cast<NMLVFINDITEMW*>(header)->lvfi.psz;
            char narrow[260] = "";
            if (wide) WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
            text = narrow;
        } else if (find->lvfi.psz) {
            text = find->lvfi.psz;
        }
        const UINT flags = find->lvfi.flags;
        // Only string searches are answered, other kinds get -1, and the search includes the start
        // row.
        const TListItem* found = (flags & (LVFI_STRING | LVFI_PARTIAL))
                                     ? FindCaption(find->iStart, text, (flags & LVFI_PARTIAL) != 0, true,
                                                   (flags & LVFI_WRAP) != 0)
                                     : nullptr;
        // The control takes the found row's index, or -1 when there is none.
        result = found ? found->index_ : -1;
        return true;
    }
    case LVN_ODCACHEHINT:
        // The rows are already in memory, so the hint needs nothing done.
        result = 0;
        return true;
    case LVN_ODSTATECHANGED: {
        auto* change = reinterpret_cast<NMLVODSTATECHANGE*>(header);
        // A whole range of rows changed in one step; OnSelectItem fires once when the selected bit
        // changed.
        if (((change->uNewState ^ change->uOldState) & LVIS_SELECTED) && OnSelectItem) OnSelectItem(this);
        result = 0;
        return true;
    }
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
        // Fires only when the selected bit changes, not on focus changes.
        if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_SELECTED) &&
            OnSelectItem)
            OnSelectItem(this);
        result = 0;
        return true;
    }
    case LVN_BEGINLABELEDITA:
        // TRUE cancels the edit while the list is read-only.
        result = readOnly_ ? TRUE : FALSE;
        return true;
    case LVN_COLUMNCLICK:
        if (OnColumnClick) OnColumnClick(this, reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
        result = 0;
        return true;
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
        // A drag starts from the notification only in automatic drag mode.
        if (DragMode == TDragMode::dmAutomatic) BeginDrag();
        result = 0;
        return true;
    case LVN_ENDLABELEDITA: {
        auto* edit = reinterpret_cast<NMLVDISPINFOA*>(header);
        // FALSE keeps the control from taking the label itself; the row's caption is set below
        // instead.
        result = FALSE;
        // A null text means the edit was cancelled.
        if (!edit->item.pszText) return true;
        TListItem* item = Item(edit->item.iItem);
        std::string caption = edit->item.pszText;
        bool accept = true;
        // OnEdited may change the caption, or refuse it by clearing accept.
        if (OnEdited) OnEdited(this, item, caption, accept);
        // When no row is found for the edited index, the new text is dropped.
        if (accept && item) item->SetCaption(caption);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace kq
