// Common controls: status bar, page control with tab sheets, report-style
// list view and image lists.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Menus.h"

namespace kq {

// A status bar at the bottom of its form, in simple mode (one text).
class TStatusBar : public TControl {
public:
    explicit TStatusBar(TWinControl* parent);
    std::string SimpleText() const { return simpleText_; }
    void SetSimpleText(const std::string& text);
    void SetBounds(int left, int top, int width, int height) override;

private:
    std::string simpleText_;
};

class TPageControl;

// One page of a page control; it holds the page's controls.
class TTabSheet : public TWinControl {
public:
    TTabSheet(TPageControl* pageControl, const std::string& caption);
    int PageIndex() const;
    TPageControl* PageControl() const { return pageControl_; }

private:
    TPageControl* pageControl_;
};

using TTabChangingEvent = std::function<void(TObject* sender, bool& allowChange)>;

// Tabs over a stack of tab sheets; the sheet of the chosen tab shows.
class TPageControl : public TWinControl {
public:
    TPageControl(TWinControl* parent, int left, int top, int width, int height);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet* Page(int index) const { return pages_.at(index); }
    TTabSheet* ActivePage() const;
    void SetActivePage(TTabSheet* page);
    int TabIndex() const { return tabIndex_; }
    void SetTabIndex(int index);  // shows that page; runs no change events
    // The client area of the sheets, in the page control's coordinates.
    RECT DisplayRect() const;

    TTabChangingEvent OnChanging;  // the user picks a tab: may refuse
    TSenderEvent OnChange;         // after the user changed the page

    void WndProc(TMessage& message) override;

protected:
    bool NotifyNotify(NMHDR* header, LRESULT& result) override;

private:
    friend class TTabSheet;
    void AddPage(TTabSheet* page);
    void LayoutSheets();
    std::vector<TTabSheet*> pages_;
    int tabIndex_ = -1;
};

// An image list over a Windows image list; it may share a handle it does
// not own (the shell's system image list).
class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner) : TComponent(owner) {}
    ~TImageList() override;
    HIMAGELIST Handle() const { return handle_; }
    void SetHandle(HIMAGELIST handle, bool shareImages);

private:
    HIMAGELIST handle_ = nullptr;
    bool owns_ = false;
};

class TListView;

// One row of a list view.  Data is the caller's pointer, not owned.
class TListItem {
public:
    TListItem(TListView* owner) : owner_(owner) {}
    std::string Caption() const { return caption_; }
    const std::string& CaptionRef() const { return caption_; }
    void SetCaption(const std::string& caption);
    const std::vector<std::string>& SubItems() const { return subItems_; }
    void AddSubItem(const std::string& text);
    void SetSubItem(int index, const std::string& text);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    void* Data = nullptr;
    // A number the owner keeps with the row (a sort key such as a date).
    double Value = 0;
    int Index() const;
    bool Selected() const;
    void SetSelected(bool selected);
    bool Focused() const;
    void SetFocused(bool focused);
    void MakeVisible();

private:
    friend class TListView;
    TListView* owner_;
    std::string caption_;
    std::vector<std::string> subItems_;
    int imageIndex_ = -1;
    int index_ = -1;  // the row's place in its list
};

enum class TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// A list view of rows with columns.  Rows are kept here, in display order
// (Item(i)), and the control asks for their texts when it draws them; it
// keeps only their selection and focus, by position.
class TListView : public TControl {
public:
    TListView(TWinControl* parent, int left, int top, int width, int height, TViewStyle style = TViewStyle::vsReport,
              bool multiSelect = false);
    ~TListView() override;

    void AddColumn(const std::string& caption, int width, TAlignment alignment = TAlignment::taLeftJustify);
    int ItemCount() const { return static_cast<int>(items_.size()); }
    TListItem* Item(int index) const;
    TListItem* AddItem();
    // A whole row in one go: what a long listing adds row by row, without
    // one update of the control per cell.
    TListItem* AddItem(const std::string& caption, int imageIndex, std::vector<std::string> subItems,
                       void* data = nullptr);
    void DeleteItem(TListItem* item);
    void ClearItems();
    // Holds repainting while many rows change; pairs nest.
    void BeginUpdate();
    void EndUpdate();

    TListItem* Selected() const;  // the first selected row or null
    int SelCount() const;
    std::vector<TListItem*> SelectedItems() const;
    // Selects or unselects every row at once (one message, whatever the row
    // count).
    void SelectAll();
    void ClearSelection();
    TListItem* ItemFocused() const;
    TListItem* ItemAt(int x, int y) const;
    void SetSmallImages(TImageList* images);
    // Read-only lists refuse editing a caption in place; others start it on
    // a second click of a selected row (or EditCaption).
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    // Opens the in-place editor on the row's caption.
    void EditCaption(TListItem* item);
    // The edit field of an open in-place editor, or null.
    HWND EditHandle() const;
    // Sorting rule for SortRows (true when a goes before b); null: by caption.
    std::function<bool(const TListItem& a, const TListItem& b)> Compare;
    // Three-way sorting rule (<0, 0, >0); takes precedence over Compare.  An
    // exception it raises counts as "equal": rows keep their order for it.
    std::function<int(const TListItem& a, const TListItem& b)> OnCompare;
    void SortRows();
    // The first row from `start` on (after it unless inclusive) whose
    // caption is `text` in any case (or begins with it when partial),
    // wrapping round to the top when wrap; null when none.  Typing in the
    // list searches the same way.
    TListItem* FindCaption(int start, const std::string& text, bool partial, bool inclusive, bool wrap) const;
    // Column widths: every column but `flexible` as wide as its header
    // needs, `flexible` the rest of the client width.
    void FitColumnsToHeaders(int flexible);
    // Column widths: every column but `flexible` as wide as its header and
    // its widest cell need, `flexible` the rest, but at least its header and
    // a few characters.  A list too narrow for that scrolls sideways: no
    // header and no cell is cut short but `flexible`'s.
    void FitColumnsToContents(int flexible);
    // The same for the widths measured last, as after the list changed its
    // size.
    void StretchColumn(int flexible);
    int ColumnWidth(int index) const;
    // The width a column needs to show its whole header.
    int HeaderTextWidth(int column) const;
    // The mean width of a character in the list's font.
    int AverageCharacterWidth() const;
    int ColumnCount() const { return columns_; }

    TSenderEvent OnSelectItem;  // the selection changed
    std::function<void(TObject*, TListItem*, std::string& newCaption, bool& accept)> OnEdited;
    std::function<void(TObject*, int column)> OnColumnClick;
    // Shown at the mouse on a right click (or the menu key).
    TPopupMenu* PopupMenu = nullptr;

    void WndProc(TMessage& message) override;

protected:
    bool NotifyNotify(NMHDR* header, LRESULT& result) override;

private:
    friend class TListItem;
    int IndexOf(const TListItem* item) const;
    void UpdateRow(const TListItem* item);
    // Tells the control how many rows there are, when it does not know yet.
    void SyncCount() const;
    // A question about the rows' state (LVM_GETNEXTITEM, LVM_GETITEMSTATE)
    // asked of the control's own procedure.  Through the subclass chain
    // each message costs some hundred microseconds under Wine, which a
    // selection of tens of thousands of rows turns into seconds; these
    // messages have no handling of ours to pass.
    LRESULT AskControl(UINT msg, WPARAM wParam, LPARAM lParam) const;
    void SetAllSelected(bool selected);
    void Renumber(size_t from);
    std::vector<std::unique_ptr<TListItem>> items_;
    int updateCount_ = 0;
    mutable int controlCount_ = 0;  // the rows the control knows of
    int columns_ = 0;
    // What each column's header and widest cell need, as measured last
    // (empty: the headers only).
    std::vector<int> neededWidths_;
    bool readOnly_ = true;
};

}  // namespace kq
