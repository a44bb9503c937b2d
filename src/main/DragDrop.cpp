// Drag and drop on the ZIP pages: shell items dragged from the ZIP Compress
// shell list onto its archive list (open an archive among them, or add them
// with the ZIP Compress job), archive rows dragged onto the ZIP Expand
// folder list (the ZIP Expand job), and files dropped from Explorer on the
// ZIP Compress archive list (each opened as an archive or added at once).
#include <windows.h>
#include <shellapi.h>

#include "archive/AbZBrows.h"
#include "main/JRZCOF.h"
#include "main/Jrmf.h"
#include "main/OneSave.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// Search attributes of a drop: read-only, hidden, system and archive files.
constexpr uint32_t kDropSearchAttributes = 39;
// Characters read per dropped path.
constexpr UINT kDroppedPathLength = 261;

// The folder a dropped path lies in, as the base for its stored names: no
// trailing '\' but at a drive's root, which stays "D:\" (a bare "D:" would
// mean the drive's current folder).
std::string DropBaseFolder(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    if (folder.size() == 3 && folder[1] == ':') return folder;
    return ExcludeTrailingPathDelimiter(folder);
}

// Paths of a shell drop, in the order the drop gives them.  Asked for wide:
// the ANSI form puts '?' for what the code page cannot hold, a wildcard the
// add would take for any letter; program text names such a file as it is.
std::vector<std::string> DroppedPaths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        wchar_t path[kDroppedPathLength] = L"";
        DragQueryFileW(drop, i, path, kDroppedPathLength);
        paths.push_back(ProgramTextOfUtf16(reinterpret_cast<const char16_t*>(path)));
    }
    return paths;
}

bool IsShellListView(TObject* source) { return dynamic_cast<TShellListView*>(source) != nullptr; }

}  // namespace

void TForm1::ConnectDragAndDrop() {
    ZCWhatShellListView->DragMode = TDragMode::dmAutomatic;
    ZEWhatListView->DragMode = TDragMode::dmAutomatic;
    ZCWhereListView->OnDragOver = [this](TObject* s, TObject* source, int x, int y, bool& accept) {
        ZCWhereListViewDragOver(s, source, x, y, accept);
    };
    ZCWhereListView->OnDragDrop = [this](TObject* s, TObject* source, int x, int y) {
        ZCWhereListViewDragDrop(s, source, x, y);
    };
    ZEWhereShellListView->OnDragOver = [this](TObject* s, TObject* source, int x, int y, bool& accept) {
        ZEWhereShellListViewDragOver(s, source, x, y, accept);
    };
    ZEWhereShellListView->OnDragDrop = [this](TObject* s, TObject* source, int x, int y) {
        ZEWhereShellListViewDragDrop(s, source, x, y);
    };
    // Explorer's drops arrive as a window message of the list itself.
    oldZCWhereListViewWndProc_ = ZCWhereListView->WindowProc;
    ZCWhereListView->WindowProc = [this](TMessage& m) { ZCWhereListViewWndProc(m); };
    ZCWhereListView->SetAcceptsDroppedFiles(true);
}

bool TForm1::IsArchiveFile(const std::string& fileName) {
    if (DirectoryExists(fileName)) return false;
    try {
        TAbZipBrowser browser;
        browser.SetFileName(fileName);
        return browser.CurrentArchive() != nullptr;
    } catch (...) {
        return false;  // whatever the browser cannot open is no archive
    }
}

// ---------------------------------------------------------------- shell items onto the archive list

void TForm1::ZCWhereListViewDragOver(TObject*, TObject* source, int, int, bool& accept) {
    accept = IsShellListView(source);
}

bool TForm1::ChooseNewZipCompressArchive() {
    if (!ZCSaveDialog->Execute()) return false;
    ZCAbZipKit->SetFileName(ZCSaveDialog->FileName);
    ZCWhereComboBox->SetText(ZCSaveDialog->FileName);
    ZCWherePanel->SetCaption("");
    return true;
}

void TForm1::ZCWhereListViewDragDrop(TObject*, TObject* source, int, int) {
    auto* shell = dynamic_cast<TShellListView*>(source);
    if (!shell) return;
    if (RefuseIfArchiveBusy()) return;
    const std::vector<TListItem*> rows = shell->SelectedItems();
    std::string archive;
    if (rows.size() == 1) {
        const TShellEntry entry = shell->Entry(rows.front());
        if (!entry.IsFolder && IsArchiveFile(entry.PathName)) {
            archive = entry.PathName;
            rows.front()->SetSelected(false);
        }
    } else {
        for (const TListItem* row : rows) {
            const TShellEntry entry = shell->Entry(row);
            if (entry.IsFolder || !IsArchiveFile(entry.PathName)) continue;
            if (App().MessageBox("One of the dropped files is a Zip Archive. Open it?", "Open or Add Files?",
                                 MB_YESNO | MB_ICONQUESTION) == IDYES) {
                archive = entry.PathName;
                for (TListItem* r : rows) r->SetSelected(false);
            }
            break;
        }
    }
    if (!archive.empty()) {
        TArchiveWork work(*this);
        ZCWhereComboBox->SetText(archive);
        OpenArchiveInZipCompressList(ExpandFileName(archive));
        return;
    }
    if (!OpenArchiveThePathBoxNames(true)) return;
    if (ZCAbZipKit->FileName().empty() && !ChooseNewZipCompressArchive()) return;
    PSpeedButton->Click();
}

// ---------------------------------------------------------------- archive rows onto the folder list

void TForm1::ZEWhereShellListViewDragOver(TObject* sender, TObject* source, int, int, bool& accept) {
    accept = dynamic_cast<TListView*>(source) && !IsShellListView(source) && source != sender;
}

void TForm1::ZEWhereShellListViewDragDrop(TObject* sender, TObject* source, int x, int y) {
    bool accept = false;
    ZEWhereShellListViewDragOver(sender, source, x, y, accept);
    if (!accept || ZEAbZipKit->FileName().empty()) return;
    if (RefuseIfArchiveBusy()) return;
    PSpeedButton->Click();
}

// ---------------------------------------------------------------- files from Explorer

void TForm1::AddDroppedPath(const std::string& path, bool asSingleFile) {
    TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    if (!archive) throw EAbNoArchive();
    const std::string name = ExtractFileName(path);
    const std::string folder = ZCWherePanel->Caption();
    const std::string unsafe = UnsafeEntryFolderText(folder);
    if (!unsafe.empty()) throw Exception(unsafe);
    if (!asSingleFile && DirectoryExists(path)) {
        archive->AddFilesMatching(name + "\\*.*", "", folder, kDropSearchAttributes);
        return;
    }
    // One file: the recursion the options hold would also find namesakes
    // in every subfolder.
    const TAbStoreOptions options = ZCAbZipKit->StoreOptions();
    ZCAbZipKit->SetStoreOptions(options & ~static_cast<TAbStoreOptions>(soRecurse));
    try {
        archive->AddFilesMatching(name, "", folder, kDropSearchAttributes);
    } catch (...) {
        ZCAbZipKit->SetStoreOptions(options);
        throw;
    }
    ZCAbZipKit->SetStoreOptions(options);
}

void TForm1::ZCWhereListViewWndProc(TMessage& m) {
    if (m.Msg != WM_DROPFILES) {
        oldZCWhereListViewWndProc_(m);
        return;
    }
    const auto drop = reinterpret_cast<HDROP>(m.WParam);
    if (ArchiveBusy()) {
        // Nothing nests on an archive in the middle of a save or a job.
        DragFinish(drop);
        m.Result = 0;
        RefuseIfArchiveBusy();
        return;
    }
    if (!OpenArchiveThePathBoxNames(true)) {
        DragFinish(drop);
        m.Result = 0;
        return;
    }
    TArchiveWork work(*this);
    TStoppableZipWork stoppable(*this);
    CloseZipExpandArchive();
    m.Result = 1;
    try {
        const std::vector<std::string> paths = DroppedPaths(drop);
        ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
        std::string unsafe = UnsafeEntryFolderText(ZCWherePanel->Caption());
        if (unsafe.empty()) {
            std::vector<std::string> names;
            for (const std::string& path : paths)
                names.push_back(ExtractFileName(path) + (DirectoryExists(path) ? "/" : ""));
            unsafe = AddedNamesClashText(names);
        }
        if (!unsafe.empty()) {
            DragFinish(drop);
            OpenZipExpandArchive();
            MessageDlg(unsafe, TMsgDlgType::mtWarning, mbOK);
            return;
        }
        {
            TZCOptForm options(nullptr);
            if (options.ShowModal() != mrOk) {
                DragFinish(drop);
                OpenZipExpandArchive();
                return;
            }
        }
        ZCAbZipKit->SetAutoSave(ZCAbZipKit->SpanningThreshold() == 0);
        // An archive opened by the drop takes the held saving over: the one
        // it replaces is written when it closes, the last one at the end.
        TOneSave oneSave(*ZCAbZipKit);
        ZipJobFailures.clear();
        const TAddedNamesChecked checked(*this);
        for (const std::string& path : paths) {
            ZCAbZipKit->SetBaseDirectory(DropBaseFolder(path));
            if (ExtractFileName(path).empty()) continue;  // a whole drive is no item
            const bool isArchive = !DirectoryExists(path) && IsArchiveFile(path);
            const bool noArchive = ZCAbZipKit->FileName().empty();
            if (isArchive && noArchive) {
                ZCWhereComboBox->SetText(path);
                OpenArchiveInZipCompressList(ExpandFileName(path));
            } else if (noArchive) {
                if (!ChooseNewZipCompressArchive()) continue;
                AddDroppedPath(path, false);
            } else if (isArchive) {
                const std::string question = "Open '" + path + "'\r\nas an archive?";
                if (App().MessageBox(question, "Open or Add File", MB_YESNO | MB_ICONQUESTION) == IDYES) {
                    ZCWhereComboBox->SetText(path);
                    OpenArchiveInZipCompressList(ExpandFileName(path));
                } else {
                    AddDroppedPath(path, true);
                }
            } else {
                AddDroppedPath(path, false);
            }
        }
        oneSave.Commit();
        if (ZCAbZipKit->SpanningThreshold() != 0) ZCAbZipKit->Save();
        if (CreateSfxArchive && ZCAbZipKit->CurrentArchive() && ZCAbZipKit->ArchiveKind() != akSelfExtractingZip)
            MakeZipCompressArchiveSelfExtracting();
    } catch (...) {
        DragFinish(drop);
        OpenZipExpandArchive();
        if (ReportIfStopped("Adding the dropped files")) return;
        throw;
    }
    DragFinish(drop);
    PostMessageA(Handle(), WM_REOPEN_ARCHIVE, 0, 0);
    // Files the drop could not add are named, with why.
    if (!ZipJobFailures.empty()) {
        MessageDlg(ZipCompletionMessage("The dropped files were added.", ZipJobFailures),
                   TMsgDlgType::mtWarning, mbOK);
        ZipJobFailures.clear();
    }

    TMemIniFile ini(IniFileName);
    const std::string text = ZCWhereComboBox->Text();
    AppendPathHistory(ini, ZCWhereComboBox, "ZCWhere", text);
    AppendPathHistory(ini, CWhatComboBox, "CWhat", text);
    AppendPathHistory(ini, EWhereComboBox, "EWhere", text);
    AppendPathHistory(ini, ZEWhatComboBox, "ZEWhat", text);
    ini.UpdateFile();

    if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
    else BringToFront();
    oldZCWhereListViewWndProc_(m);
    m.Result = 1;  // the drop was taken, whatever the list's own handling says
}

}  // namespace kq
