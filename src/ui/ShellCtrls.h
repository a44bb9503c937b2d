// Shell browsing of our own: a folder box that shows the current folder with
// its parents, the drives and the desktop, and a file list of one folder.
#pragma once

#include <string>
#include <vector>

#include "ui/ComCtrls.h"
#include "ui/StdCtrls.h"

namespace kq {

class TShellListView;

// One selected entry of a shell file list.
struct TShellEntry {
    std::string PathName;  // full path
    bool IsFolder = false;
};

// The folder box.  Its list holds the desktop, the drives and the folders
// from the drive to the current folder; picking one shows it in the linked
// file list.
class TShellComboBox : public TComboBox {
public:
    TShellComboBox(TWinControl* parent, int left, int top, int width);
    TShellListView* ShellListView = nullptr;
    std::string Path() const { return path_; }
    // "" is the computer (the list of drives).
    void SetPath(const std::string& path);

protected:
    void CommandNotify(WORD code) override;

private:
    void Fill();
    std::vector<std::string> paths_;  // the path of each list entry
    std::string path_;
};

// The folders and files of one folder, folders first, each group sorted by
// name, hidden ones included, in report style.  A double click opens a
// folder; several entries may be selected.
class TShellListView : public TListView {
public:
    TShellListView(TWinControl* parent, int left, int top, int width, int height);
    TShellComboBox* ShellComboBox = nullptr;
    std::string Root() const { return root_; }
    // Shows a folder ("" shows the drives) and updates the linked folder box.
    void SetRoot(const std::string& folder);
    void Refresh();
    // Goes to the parent folder; from a drive's root to the drives.
    void UpOneLevel();
    std::vector<TShellEntry> SelectedEntries() const;
    TShellEntry Entry(const TListItem* item) const;

protected:
    bool NotifyNotify(NMHDR* header, LRESULT& result) override;

private:
    std::string root_;
    std::vector<TShellEntry> entries_;  // entries_[i] belongs to the row whose Data is i + 1
};

}  // namespace kq
