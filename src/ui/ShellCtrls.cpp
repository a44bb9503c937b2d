/*
 * Implements a folder combo box and a file list, which can be linked through their ShellListView
 * and ShellComboBox pointers. The combo box lists Desktop, the computer entry and every logical
 * drive, with the folders leading to the current path under that path's drive. A parallel paths_
 * vector maps each list row back to a path. The list view reads one folder with FindFirst and
 * FindNext, or the drives when its root is "", and keeps the entries in entries_, tagging each
 * row's Data with its index plus one. A pick in the combo box calls SetRoot on the list, which
 * refreshes itself and then sets the combo box's path, so the two stay in step.
 */
#include "ui/ShellCtrls.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "rtl/FileSys.h"

namespace kq {

namespace {

std::string DesktopFolder() {
    char path[MAX_PATH] = "";
    // Gives "" on failure, which SetPath treats as the computer entry.
    if (SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return path;
}

std::vector<std::string> LogicalDrives() {
    std::vector<std::string> drives;
    char buffer[512] = "";
    const DWORD length = GetLogicalDriveStringsA(sizeof buffer - 1, buffer);
    // The buffer holds NUL-separated strings such as "C:\" and "D:\", ended by an empty one. Each
    // step skips one string and its NUL.
    for (const char* p = buffer; p < buffer + length && *p; p += std::string(p).size() + 1) drives.push_back(p);
    return drives;
}

// The folders from the drive's root down to `path` ("C:\", "C:\a", "C:\a\b").
std::vector<std::string> FolderChain(const std::string& path) {
    std::vector<std::string> chain;
    // Traced for "C:\a\b\": the chain gets "C:\a\b", then "C:\a", then "C:\". The parent of "C:\a"
    // is trimmed to "C:" whether it comes back as "C:" or "C:\". Reversed, this gives the order in
    // the comment above.
    std::string p = ExcludeTrailingPathDelimiter(path);
    while (!p.empty()) {
        // A bare drive such as "C:" is stored as its root "C:\", so it compares equal to the drive
        // strings.
        chain.push_back(p.size() == 2 && p[1] == ':' ? p + "\\" : p);
        const std::string parent = ExtractFileDir(p);
        // Stops when there is no parent or the parent is the path itself, so the loop cannot
        // repeat forever.
        if (parent == p || parent.empty()) break;
        p = ExcludeTrailingPathDelimiter(parent);
        if (p.size() == 2 && p[1] == ':') {
            chain.push_back(p + "\\");
            break;
        }
    }
    std::reverse(chain.begin(), chain.end());
    // Drops neighbouring entries that are equal apart from case.
    chain.erase(std::unique(chain.begin(), chain.end(), [](const std::string& a, const std::string& b) { return SameText(a, b); }),
                chain.end());
    return chain;
}

const char* const kComputerName = "My Computer";

int SystemIconIndex(const std::string& path, bool isFolder) {
    SHFILEINFOA info{};
    const DWORD attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // With SHGFI_USEFILEATTRIBUTES the icon comes from the name and the given attributes, so the
    // file need not be read. The result is -1 on failure.
    if (!SHGetFileInfoA(path.c_str(), attributes, &info, sizeof info,
                        SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
        return -1;
    return info.iIcon;
}

HIMAGELIST SystemSmallImages() {
    SHFILEINFOA info{};
    // With SHGFI_SYSICONINDEX the return value is the system image list, which the indexes from
    // SystemIconIndex refer to.
    return reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoA("", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

}  // namespace

// ---------------------------------------------------------------- TShellComboBox

TShellComboBox::TShellComboBox(TWinControl* parent, int left, int top, int width)
    : TComboBox(parent, left, top, width, TComboBoxStyle::csDropDownList) {
    SetPath(DesktopFolder());
}

void TShellComboBox::SetPath(const std::string& path) {
    path_ = path;
    Fill();
}

void TShellComboBox::Fill() {
    // Rows are added only through `add`, and the box is a drop-down list without sorting, so row i
    // always has path paths_[i].
    paths_.clear();
    ClearItems();
    const std::string desktop = DesktopFolder();
    auto add = [&](const std::string& caption, const std::string& path) {
        AddItem(caption);
        paths_.push_back(path);
    };
    add("Desktop", desktop);
    add(kComputerName, "");
    const std::vector<std::string> chain =
        path_.empty() || SameText(path_, desktop) ? std::vector<std::string>() : FolderChain(path_);
    for (const std::string& drive : LogicalDrives()) {
        add(drive, drive);
        if (!chain.empty() && SameText(chain.front(), drive))
            for (size_t i = 1; i < chain.size(); ++i) add(std::string(i * 2, ' ') + ExtractFileName(chain[i]), chain[i]);
    }
    // Trailing delimiters are ignored, so "C:" selects the "C:\" row. "" selects the computer
    // entry. If no row matches, the selection is left as it is.
    for (size_t i = 0; i < paths_.size(); ++i)
        if (SameText(ExcludeTrailingPathDelimiter(paths_[i]), ExcludeTrailingPathDelimiter(path_))) {
            SetItemIndex(static_cast<int>(i));
            return;
        }
}

void TShellComboBox::CommandNotify(WORD code) {
    if (code == CBN_SELCHANGE) {
        const int index = ItemIndex();
        if (index >= 0 && static_cast<size_t>(index) < paths_.size()) {
            const std::string path = paths_[static_cast<size_t>(index)];
            // SetRoot calls back SetPath, so the box refills either way.
            if (ShellListView) ShellListView->SetRoot(path);
            else SetPath(path);
        }
    }
    // The base class raises OnSelect and OnChange after the path has changed.
    TComboBox::CommandNotify(code);
}

// ---------------------------------------------------------------- TShellListView

TShellListView::TShellListView(TWinControl* parent, int left, int top, int width, int height)
    : TListView(parent, left, top, width, height, TViewStyle::vsReport, true) {
    AddColumn("Name", 180);
    AddColumn("Size", 80, TAlignment::taRightJustify);
    AddColumn("Type", 90);
    ListView_SetImageList(Handle(), SystemSmallImages(), LVSIL_SMALL);
}

void TShellListView::SetRoot(const std::string& folder) {
    root_ = folder;
    Refresh();
    if (ShellComboBox) ShellComboBox->SetPath(folder);
}

void TShellListView::Refresh() {
    entries_.clear();
    if (root_.empty()) {
        // With root "" every row is a drive, shown as a folder.
        for (const std::string& drive : LogicalDrives()) entries_.push_back({drive, true});
    } else {
        std::vector<TShellEntry> folders, files;
        TSearchRec rec;
        const std::string base = IncludeTrailingPathDelimiter(root_);
        // FindFirst returns 0 on success. FindClose runs only in that case.
        if (FindFirst(base + "*.*", faAnyFile, rec) == 0) {
            do {
                // Skips the self and parent entries that every folder listing contains.
                if (rec.Name == "." || rec.Name == "..") continue;
                const bool isFolder = (rec.Attr & faDirectory) != 0;
                (isFolder ? folders : files).push_back({base + rec.Name, isFolder});
            } while (FindNext(rec) == 0);
            FindClose(rec);
        }
        auto byName = [](const TShellEntry& a, const TShellEntry& b) {
            // Compares the bare names, ignoring case.
            return CompareText(ExtractFileName(a.PathName), ExtractFileName(b.PathName)) < 0;
        };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        entries_ = std::move(folders);
        entries_.insert(entries_.end(), files.begin(), files.end());
    }
    BeginUpdate();
    ClearItems();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const TShellEntry& e = entries_[i];
        TListItem* item = AddItem();
        // Data is i + 1, so a row whose Data is null maps to -1 in Entry and is rejected.
        item->Data = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
        item->SetCaption(root_.empty() ? e.PathName : ExtractFileName(e.PathName));
        item->SetImageIndex(SystemIconIndex(e.PathName, e.IsFolder));
        const int64_t size = e.IsFolder ? -1 : FileSizeOf(e.PathName);
        // Rounds up to whole KB: 1 to 1024 bytes gives "1 KB", 1025 gives "2 KB". Folders, and
        // files whose size is negative, get an empty cell.
        item->AddSubItem(size < 0 ? std::string() : FormatThousands((size + 1023) / 1024) + " KB");
        item->AddSubItem(e.IsFolder ? "Folder" : UpperCase(ExtractFileExt(e.PathName)) + " File");
    }
    EndUpdate();
}

void TShellListView::UpOneLevel() {
    if (root_.empty()) return;
    const std::string trimmed = ExcludeTrailingPathDelimiter(root_);
    // "C:\" trims to "C:" and goes up to the drives.
    if (trimmed.size() <= 2) {  // a drive's root: up to the drives
        SetRoot("");
        return;
    }
    std::string parent = ExtractFilePath(trimmed);
    // "C:\a\b" gives "C:\a"; "C:\a" gives "C:\", which keeps its delimiter because three
    // characters or fewer are left.
    if (parent.size() > 3) parent = ExcludeTrailingPathDelimiter(parent);
    SetRoot(parent);
}

TShellEntry TShellListView::Entry(const TListItem* item) const {
    if (!item) return {};
    // A null item, or a row with no valid Data, gives an empty entry that is not a folder.
    const auto index = reinterpret_cast<intptr_t>(item->Data) - 1;
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return {};
    return entries_[static_cast<size_t>(index)];
}

std::vector<TShellEntry> TShellListView::SelectedEntries() const {
    std::vector<TShellEntry> selected;
    for (const TListItem* item : SelectedItems()) selected.push_back(Entry(item));
    return selected;
}

bool TShellListView::NotifyNotify(NMHDR* header, LRESULT& result) {
    if (header->code == NM_DBLCLK || (header->code == LVN_KEYDOWN &&
                                      reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_RETURN)) {
        const TShellEntry entry = Entry(ItemFocused());
        // A file, or no focused row, falls through and reaches the base class.
        if (entry.IsFolder) {
            SetRoot(entry.PathName);
            result = 0;
            return true;
        }
    }
    // Backspace goes up a level whichever row is focused.
    if (header->code == LVN_KEYDOWN && reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_BACK) {
        UpOneLevel();
        result = 0;
        return true;
    }
    return TListView::NotifyNotify(header, result);
}

}  // namespace kq
