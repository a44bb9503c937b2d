// The main window's two archive lists: the rows of one folder of the open
// archive with the shell's icons and type names, sorting by column, opening
// rows, Up One Level, the archive path boxes, the commands of the ZIP
// Compress list (rename in place, delete, new folder, move, test) with the
// two popup menus, the reopen message, and the guard that keeps commands
// from nesting on an archive that is being worked on.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbNameKinds.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "main/Jrmf.h"
#include "main/OneSave.h"
#include "main/udemodlg.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

constexpr int kColumnPacked = 0;  // sub-item indices under the columns after "Name"
constexpr int kColumnType = 1;
constexpr int kColumnTimeStamp = 2;
constexpr int kColumnSize = 3;

// Rows keep their kind in Data: 1 for a folder row, 0 for a file row.
void* const kFolderRow = reinterpret_cast<void*>(1);
bool IsFolderRow(const TListItem& row) { return row.Data == kFolderRow; }

// Rows whose entry has no valid date sort before every dated row.
constexpr double kNoDate = -1e300;

struct TShellLook {
    int Icon = -1;
    std::string TypeName;
};

// The shell's small icon and type name for a name with this extension (or
// for a folder), asked by attributes alone so that no file has to exist.
// Answers are kept per extension: a large folder asks once per kind.
const TShellLook& ShellLook(const std::string& extension, bool folder) {
    static std::map<std::string, TShellLook> looks;
    const std::string key = folder ? std::string("\\") : UpperCase(extension);
    auto it = looks.find(key);
    if (it != looks.end()) return it->second;
    SHFILEINFOA info{};
    const std::string path = folder ? std::string("folder") : "file" + extension;
    TShellLook look;
    if (SHGetFileInfoA(path.c_str(), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES)) {
        look.Icon = info.iIcon;
        look.TypeName = info.szTypeName;
    }
    return looks.emplace(key, look).first->second;
}

// Date and time as the system's short date and long time formats show
// them; midnight shows the date alone.
std::string DateTimeText(TDateTime value) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    char date[80] = "", time[80] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date);
    if (hour == 0 && minute == 0 && second == 0) return date;
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, sizeof time);
    return std::string(date) + " " + time;
}

// The entry's time stamp as text and as a sort key.  A zero or invalid DOS
// date shows no time stamp and sorts first; it never stops the listing.
void EntryTimeStamp(const TAbArchiveItem& item, std::string& text, double& key) {
    try {
        const TDateTime value = item.ModifiedDateTime();
        text = DateTimeText(value);
        key = value;
    } catch (const EConvertError&) {
        text.clear();
        key = kNoDate;
    }
}

// Text order without regard to case, as the user's locale sorts.
int LocaleCompareText(const std::string& a, const std::string& b) {
    const int r = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                                 b.data(), static_cast<int>(b.size()));
    return r == 0 ? CompareText(a, b) : r - CSTR_EQUAL;
}

std::string Cell(const TListItem& row, int index) {
    const auto& cells = row.SubItems();
    return static_cast<size_t>(index) < cells.size() ? cells[static_cast<size_t>(index)] : std::string();
}

int CompareNumbers(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

TListItem* AddRow(TListView* view, const std::string& caption, bool folder, const TShellLook& look,
                  const std::string& packed, const std::string& timeStamp, double dateKey, const std::string& size) {
    TListItem* row = view->AddItem(caption, look.Icon, {packed, look.TypeName, timeStamp, size},
                                   folder ? kFolderRow : nullptr);
    row->Value = dateKey;
    return row;
}

void MessageOwnedBy(TForm* form, const std::string& text, UINT icon) {
    MessageBoxA(form->Handle(), text.c_str(), App().Title.empty() ? "JR Kestrum" : App().Title.c_str(),
                MB_OK | icon);
}

// Why a file did not open as the page's archive: the engine's text and
// what is wrong with the file (not an archive, damaged, missing).
std::string OpenFailureText(const std::string& fileName, const std::exception& failure, bool mayCreate) {
    const std::string said = failure.what();
    const bool exists = FileExists(fileName);
    std::string why;
    if (DirectoryExists(fileName)) {
        why = fileName + " is a folder, not an archive: name an archive file (a .zip, .tar, .gz or .tgz file).";
    } else if (dynamic_cast<const EAbUnhandledType*>(&failure)) {
        why = exists ? fileName + " is not an archive of a kind this program opens (ZIP, tar, gzip)."
              : mayCreate
                  ? fileName + " does not exist, and no new archive can be made under that name (new archives "
                               "are .zip, .tar, .gz or .tgz files)."
                  : fileName + " does not exist.";
    } else if (exists && !dynamic_cast<const EFOpenError*>(&failure)) {
        why = fileName + " is damaged: it cannot be read as an archive.";
    } else {
        why = (exists ? "Cannot open " : "Cannot create ") + fileName + ".";
    }
    return said.empty() ? why : said + "\r\n\r\n" + why;
}

// A kit whose file failed to open keeps no archive, and so no name, that
// a later job or reopen could trip over.  When closing fails (the archive
// before it had changes that cannot be saved) those changes are dropped:
// kept, every later open would first try to save them and fail alike.
void CloseFailedArchive(TAbZipKit& kit) {
    try {
        kit.SetFileName("");
    } catch (...) {
        if (TAbArchive* archive = kit.CurrentArchive()) archive->State = stUnusable;
        try {
            kit.SetFileName("");
        } catch (...) {
        }
    }
}

// An archive cut short lists what it holds before the cut and says so when
// it is opened: once for each such file and cut, not again each time a job
// opens it anew.
void SayOnceIfCutShort(TAbZipKit* kit) {
    static std::set<std::string> told;
    const std::string paragraph = CutShortParagraph(kit);
    if (paragraph.empty() || !told.insert(paragraph).second) return;
    MessageDlg(paragraph.substr(4), TMsgDlgType::mtWarning, mbOK);
}

// Ctrl+A selects every row of an archive list in one step: selecting a
// large folder row by row would keep the window busy for seconds.
bool SelectAllOnCtrlA(TListView* view, WORD& key, TShiftState shift) {
    if (key != 'A' || shift != ssCtrl) return false;
    key = 0;
    view->SelectAll();
    return true;
}

// Holds a list's redraw while it is filled: it paints once, at the end.
class THeldRedraw {
public:
    explicit THeldRedraw(TListView* view) : view_(view) { view_->BeginUpdate(); }
    ~THeldRedraw() { view_->EndUpdate(); }
    THeldRedraw(const THeldRedraw&) = delete;
    THeldRedraw& operator=(const THeldRedraw&) = delete;

private:
    TListView* view_;
};

bool NameTheSameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return SameText(ExpandFileName(a), ExpandFileName(b));
}

// A password typed to read entries of the ZIP Compress archive (a test, an
// opened row) reads those only: the page's kit keeps the one of the ZIP
// options, which new entries are stored with.
class TKeptPassword {
public:
    explicit TKeptPassword(TAbZipKit& kit) : kit_(kit), password_(kit.Password()) {}
    ~TKeptPassword() {
        try {
            if (kit_.Password() != password_) kit_.SetPassword(password_);
        } catch (...) {
        }
    }
    TKeptPassword(const TKeptPassword&) = delete;
    TKeptPassword& operator=(const TKeptPassword&) = delete;

private:
    TAbZipKit& kit_;
    std::string password_;
};

}  // namespace

// ---------------------------------------------------------------- setting up

void TForm1::SetUpArchiveList(TListView* view, bool editable) {
    view->AddColumn("Name", 100);
    view->AddColumn("Packed", 50, TAlignment::taRightJustify);
    view->AddColumn("Type", 50);
    view->AddColumn("Time Stamp", 70);
    view->AddColumn("Size", 50, TAlignment::taRightJustify);
    view->FitColumnsToHeaders(0);
    view->SetReadOnly(!editable);
    view->OnColumnClick = [this](TObject* sender, int column) { ZCWhereListViewColumnClick(sender, column); };
    view->OnCompare = [this, view](const TListItem& a, const TListItem& b) {
        return ZCWhereListViewCompare(view, a, b);
    };
}

void TForm1::ConnectArchiveLists() {
    SetUpArchiveList(ZCWhereListView, true);
    SetUpArchiveList(ZEWhatListView, false);
    ZCWhereListView->OnDblClick = Bind(this, &TForm1::ZCWhereListViewDblClick);
    ZEWhatListView->OnDblClick = Bind(this, &TForm1::ZEWhatListViewDblClick);
    ZCWhereListView->OnEdited = [this](TObject* sender, TListItem* item, std::string& text, bool& accept) {
        ZCWhereListViewEdited(sender, item, text, accept);
    };
    ZCWhereListView->OnKeyDown = [this](TObject* sender, WORD& key, TShiftState shift) {
        if (SelectAllOnCtrlA(ZCWhereListView, key, shift)) return;
        if (key == VK_DELETE && shift == 0) {
            key = 0;
            ZCWhereDeleteClick(sender);
        } else if (key == VK_RETURN) {
            key = 0;
            ZCWhereListViewDblClick(sender);
        }
    };
    ZEWhatListView->OnKeyDown = [this](TObject* sender, WORD& key, TShiftState shift) {
        if (SelectAllOnCtrlA(ZEWhatListView, key, shift)) return;
        if (key == VK_RETURN) {
            key = 0;
            ZEWhatListViewDblClick(sender);
        }
    };
    ZCWhereBackSpeedButton->OnClick = Bind(this, &TForm1::ZCWhereBackSpeedButtonClick);
    ZEWhatBackSpeedButton->OnClick = Bind(this, &TForm1::ZEWhatBackSpeedButtonClick);
    TTSpeedButton->OnClick = Bind(this, &TForm1::TTSpeedButtonClick);
    Test1->OnClick = Bind(this, &TForm1::TTSpeedButtonClick);

    ZCWherePopupMenu = Make<TPopupMenu>(this);
    ZCWhereOpen = ZCWherePopupMenu->Add("Open", Bind(this, &TForm1::ZCWhereListViewDblClick));
    ZCWhereOpen->Default = true;
    ZCWherePopupMenu->Add("-");
    ZCWhereMove = ZCWherePopupMenu->Add("Move...", Bind(this, &TForm1::ZCWhereMoveClick));
    ZCWhereDelete = ZCWherePopupMenu->Add("Delete\tDel", Bind(this, &TForm1::ZCWhereDeleteClick));
    ZCWherePopupMenu->Add("-");
    ZCWhereNewFolder = ZCWherePopupMenu->Add("New Folder", Bind(this, &TForm1::ZCWhereNewFolderClick));
    ZCWhereListView->PopupMenu = ZCWherePopupMenu;
    OnShowZipCompressFolder = [this] { ShowArchiveFolder(ZCWhereListView, ZCAbZipKit, ZCWherePanel->Caption()); };
    ZEWhatPopupMenu = Make<TPopupMenu>(this);
    ZEWhatOpen = ZEWhatPopupMenu->Add("Open", Bind(this, &TForm1::ZEWhatListViewDblClick));
    ZEWhatOpen->Default = true;
    ZEWhatListView->PopupMenu = ZEWhatPopupMenu;
}

void TForm1::ConnectArchivePathBoxes() {
    ZCWhereComboBox->OnKeyDown = Bind(this, &TForm1::ZCWhereStdComboBoxKeyDown);
    ZCWhereComboBox->OnExit = Bind(this, &TForm1::ZCWhereStdComboBoxExit);
    ZEWhatComboBox->OnKeyDown = Bind(this, &TForm1::ZEWhatStdComboBoxKeyDown);
    ZEWhatComboBox->OnExit = Bind(this, &TForm1::ZCWhereStdComboBoxExit);
}

// ---------------------------------------------------------------- busy archives

TForm1::TArchiveWork::TArchiveWork(TForm1& form) : form_(form) { ++form_.archiveWork_; }

TForm1::TArchiveWork::~TArchiveWork() {
    if (--form_.archiveWork_ > 0) return;
    // What waited for the work to end: a reopen that came meanwhile, and a
    // close the user asked for.
    if (form_.reopenPending_) {
        form_.reopenPending_ = false;
        PostMessageA(form_.Handle(), WM_REOPEN_ARCHIVE, 0, 0);
    }
    if (form_.closeAfterJob_ && !form_.JobRunning()) {
        form_.closeAfterJob_ = false;
        PostMessageA(form_.Handle(), WM_CLOSE, 0, 0);
    }
}

bool TForm1::RefuseIfArchiveBusy() {
    if (!ArchiveBusy()) return false;
    MessageOwnedBy(this, "Archive is busy", MB_ICONWARNING);
    return true;
}

// ---------------------------------------------------------------- rows and entries

std::vector<std::vector<int>> TForm1::EntriesOfRows(TAbArchive& archive, const std::string& folder,
                                                    const std::vector<TListItem*>& rows) const {
    // One pass over the entries for all rows: each entry below the folder
    // finds its row by the name's first part in a table of the rows.  The
    // work grows with entries plus rows, not their product.  A folder row
    // stands for every spelling of its folder (its caption is upper case);
    // a file row for the entry of its own name, and only where the archive
    // holds none (it changed since the list was filled) for its first
    // namesake in another case: "README" never acts on "Readme".
    std::vector<std::vector<int>> entries(rows.size());
    std::vector<int> namesakes(rows.size(), -1);
    std::unordered_map<std::string, std::vector<size_t>> folderRows, fileRows, fileRowsAnyCase;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string& caption = rows[r]->Caption();
        if (IsFolderRow(*rows[r])) {
            folderRows[UpperCase(caption)].push_back(r);
        } else {
            fileRows[caption].push_back(r);
            fileRowsAnyCase[UpperCase(caption)].push_back(r);
        }
    }
    const std::string folderKey = UpperCase(folder);
    for (int i = 0; i < archive.Count(); ++i) {
        const std::string name = archive.ItemTable->ItemAt(i)->StoredName();
        if (name.size() <= folder.size() || UpperCase(name.substr(0, folder.size())) != folderKey) continue;
        const std::string rest = name.substr(folder.size());
        const size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            const auto found = folderRows.find(UpperCase(rest.substr(0, slash)));
            if (found != folderRows.end())
                for (size_t r : found->second) entries[r].push_back(i);
            continue;
        }
        const auto exact = fileRows.find(rest);
        if (exact != fileRows.end())
            for (size_t r : exact->second)
                if (entries[r].empty()) entries[r].push_back(i);
        const auto folded = fileRowsAnyCase.find(UpperCase(rest));
        if (folded != fileRowsAnyCase.end())
            for (size_t r : folded->second)
                if (namesakes[r] < 0) namesakes[r] = i;
    }
    for (size_t r = 0; r < rows.size(); ++r)
        if (!IsFolderRow(*rows[r]) && entries[r].empty() && namesakes[r] >= 0) entries[r].push_back(namesakes[r]);
    return entries;
}

std::vector<int> TForm1::RowEntries(TAbArchive& archive, const std::string& folder, const TListItem& row) const {
    return EntriesOfRows(archive, folder, {const_cast<TListItem*>(&row)}).front();
}

void TForm1::ShowArchiveFolder(TListView* view, TAbBaseBrowser* kit, const std::string& folder) {
    const THeldRedraw held(view);
    view->ClearItems();
    TAbArchive* archive = kit->CurrentArchive();
    if (!archive || !archive->ItemTable) return;
    std::string folderB = folder;
    SlashesToBackslashes(folderB);
    // Folder rows by their caption: the first entry below a folder makes
    // its row, the later ones find it here instead of in the control.
    std::unordered_set<std::string> folderRows;
    for (int i = 0; i < archive->Count(); ++i) {
        const TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
        std::string name = item.StoredName();
        if (!StartsText(folder, name)) continue;
        SlashesToBackslashes(name);
        const std::string rest = name.substr(folderB.size());
        // The folder's own entry ("docs/", as several tools write one) is no
        // row of its own: its folder row stands for it.
        if (rest.empty()) continue;
        std::string stamp;
        double dateKey = kNoDate;
        const size_t separator = rest.find('\\');
        if (separator != std::string::npos) {
            std::string caption = UpperCase(rest.substr(0, separator));
            if (!folderRows.insert(caption).second) continue;
            EntryTimeStamp(item, stamp, dateKey);
            AddRow(view, caption, true, ShellLook("", true), "", stamp, dateKey, "");
        } else {
            EntryTimeStamp(item, stamp, dateKey);
            AddRow(view, rest, false, ShellLook(ExtractFileExt(rest), false), IntToStr(item.CompressedSize()),
                   stamp, dateKey, IntToStr(item.UncompressedSize()));
        }
    }
    view->SortRows();
    view->FitColumnsToContents(0);
}

void TForm1::RefillArchiveList(TListView* view, TAbBaseBrowser* kit, const std::string& folder) {
    view->BeginUpdate();
    try {
        ShowArchiveFolder(view, kit, folder);
    } catch (...) {
        view->EndUpdate();
        throw;
    }
    view->EndUpdate();
}

// ---------------------------------------------------------------- sorting

TForm1::TListSort& TForm1::SortOf(const TObject* view) {
    return view == ZEWhatListView ? zeWhatSort_ : zcWhereSort_;
}

void TForm1::ZCWhereListViewColumnClick(TObject* sender, int column) {
    TListSort& sort = SortOf(sender);
    if (column == sort.Column) {
        sort.Descending = !sort.Descending;
    } else {
        sort.Column = column;
        sort.Descending = false;
    }
    if (auto* view = dynamic_cast<TListView*>(sender)) view->SortRows();
}

int TForm1::ZCWhereListViewCompare(TObject* sender, const TListItem& a, const TListItem& b) {
    const bool folderA = IsFolderRow(a), folderB = IsFolderRow(b);
    if (folderA != folderB) return folderA ? -1 : 1;
    const TListSort& sort = SortOf(sender);
    const int byCaption = LocaleCompareText(a.Caption(), b.Caption());
    if (sort.Column == 0) return sort.Descending ? -byCaption : byCaption;
    int result = 0;
    switch (sort.Column) {
    case 1:
    case 4: {
        if (folderA) break;  // folder rows show no numbers
        const int cell = sort.Column == 1 ? kColumnPacked : kColumnSize;
        result = CompareNumbers(StrToInt64Def(Cell(a, cell), 0), StrToInt64Def(Cell(b, cell), 0));
        break;
    }
    case 2: result = LocaleCompareText(Cell(a, kColumnType), Cell(b, kColumnType)); break;
    case 3: result = a.Value < b.Value ? -1 : a.Value > b.Value ? 1 : 0; break;
    default: break;
    }
    if (sort.Descending) result = -result;
    return result != 0 ? result : byCaption;
}

// ---------------------------------------------------------------- open and up

void TForm1::OpenArchiveRow(TListView* view, TPanel* panel, TAbZipKit* kit) {
    TListItem* row = view->Selected();
    if (!row) return;
    if (RefuseIfArchiveBusy()) return;
    TArchiveWork work(*this);
    if (IsFolderRow(*row)) {
        panel->SetCaption(panel->Caption() + row->Caption() + "/");
        RefillArchiveList(view, kit, panel->Caption());
        return;
    }
    if (ReopenIfChangedMeanwhile(kit)) return;
    TStoppableZipWork stoppable(*this);
    TAbArchive* archive = kit->CurrentArchive();
    if (!archive) return;
    const std::vector<int> entries = RowEntries(*archive, panel->Caption(), *row);
    if (entries.empty()) return;
    // A name that climbs out of its folder or names a drive is not handed
    // to the shell, even under its file-name part.
    std::string stored = archive->ItemTable->ItemAt(entries.front())->StoredName();
    SlashesToBackslashes(stored);
    if (!IsSafeRelativePath(stored)) {
        MessageOwnedBy(this, "'" + archive->ItemTable->ItemAt(entries.front())->StoredName() +
                                 "' is not a safe name for a file and is not opened.",
                       MB_ICONWARNING);
        return;
    }
    const std::string tempFolder = ExcludeTrailingPathDelimiter(GetTempDir());
    std::unique_ptr<TKeptPassword> kept;
    if (kit == ZCAbZipKit) kept = std::make_unique<TKeptPassword>(*kit);
    const std::string saved = kit->BaseDirectory();
    kit->SetBaseDirectory(tempFolder);
    try {
        const std::string caption = row->Caption();
        kit->ExtractByIndex(entries.front(), caption);
        // A refused password or Stop leaves the archive unusable and
        // nothing to open.
        if (!ZipStopRequested() && kit->CurrentArchive()->State != stUnusable)
            ShellExecuteA(Handle(), nullptr, caption.c_str(), nullptr, tempFolder.c_str(), SW_SHOWNORMAL);
    } catch (...) {
        kit->SetBaseDirectory(saved);
        ReopenIfUnusable(kit);
        throw;
    }
    kit->SetBaseDirectory(saved);
    ReopenIfUnusable(kit);
}

void TForm1::ZCWhereListViewDblClick(TObject*) { OpenArchiveRow(ZCWhereListView, ZCWherePanel, ZCAbZipKit); }
void TForm1::ZEWhatListViewDblClick(TObject*) { OpenArchiveRow(ZEWhatListView, ZEWhatPanel, ZEAbZipKit); }

void TForm1::ArchiveFolderUp(TListView* view, TPanel* panel, TAbBaseBrowser* kit) {
    std::string folder = panel->Caption();
    if (folder.empty()) return;
    if (RefuseIfArchiveBusy()) return;
    TArchiveWork work(*this);
    folder.pop_back();
    const size_t cut = folder.find_last_of("/\\");
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    panel->SetCaption(folder);
    RefillArchiveList(view, kit, folder);
}

void TForm1::ZCWhereBackSpeedButtonClick(TObject*) { ArchiveFolderUp(ZCWhereListView, ZCWherePanel, ZCAbZipKit); }
void TForm1::ZEWhatBackSpeedButtonClick(TObject*) { ArchiveFolderUp(ZEWhatListView, ZEWhatPanel, ZEAbZipKit); }

// ---------------------------------------------------------------- path boxes

void TForm1::OpenArchiveInZipCompressList(const std::string& fileName) {
    ZCWherePanel->SetCaption("");
    zcClosed_ = false;
    try {
        ZCAbZipKit->SetFileName(fileName);
    } catch (const std::exception& e) {
        // The archive shown before is closed: its rows must go with it.
        ZCWhereListView->ClearItems();
        CloseFailedArchive(*ZCAbZipKit);
        throw Exception(OpenFailureText(fileName, e, true));
    }
    if (FileExists(fileName)) RefillArchiveList(ZCWhereListView, ZCAbZipKit, "");
    else ZCWhereListView->ClearItems();
    SayOnceIfCutShort(ZCAbZipKit);
}

void TForm1::OpenArchiveInZipExpandList(const std::string& fileName) {
    ZEWhatPanel->SetCaption("");
    zeClosed_ = false;
    const bool exists = FileExists(fileName);
    try {
        ZEAbZipKit->SetFileName(exists ? fileName : std::string());
    } catch (const std::exception& e) {
        ZEWhatListView->ClearItems();
        CloseFailedArchive(*ZEAbZipKit);
        throw Exception(OpenFailureText(fileName, e, false));
    }
    if (ZEAbZipKit->CurrentArchive()) RefillArchiveList(ZEWhatListView, ZEAbZipKit, "");
    else ZEWhatListView->ClearItems();
    SayOnceIfCutShort(ZEAbZipKit);
    // Nothing to open there: the user is told rather than left with an
    // empty list.
    if (!exists && !fileName.empty() && !DirectoryExists(fileName))
        throw Exception(fileName + " does not exist.");
}

bool TForm1::OpenArchiveThePathBoxNames(bool zipCompress) {
    TQJHintComboBox* box = zipCompress ? ZCWhereComboBox : ZEWhatComboBox;
    TAbZipKit* kit = zipCompress ? ZCAbZipKit : ZEAbZipKit;
    const std::string typed = box->Text();
    const std::string open = kit->FileName();
    if (NameTheSameFile(typed, open)) return true;
    // A path typed without Enter is what the page shows: it is opened (or,
    // on ZIP Compress, made) as Enter opens it before anything works on it.
    if (RefuseIfArchiveBusy()) return false;
    TArchiveWork work(*this);
    try {
        const std::string path = typed.empty() ? typed : ExpandFileName(typed);
        if (zipCompress) OpenArchiveInZipCompressList(path);
        else OpenArchiveInZipExpandList(path);
        return true;
    } catch (const std::exception& e) {
        const std::string before = open.empty() ? std::string("no archive was open before")
                                                : "the archive open before was " + open;
        MessageDlg("The path box names " + typed + ", which is not the archive the page had open (" + before +
                       "), and it cannot be opened:\r\n\r\n" + e.what() + "\r\n\r\nNothing was done.",
                   TMsgDlgType::mtWarning, mbOK);
        return false;
    }
}

void TForm1::ZCWhereStdComboBoxKeyDown(TObject*, WORD& key, TShiftState) {
    if (key != VK_RETURN) return;
    key = 0;
    if (RefuseIfArchiveBusy()) return;
    TArchiveWork work(*this);
    OpenArchiveInZipCompressList(ExpandFileName(ZCWhereComboBox->Text()));
}

void TForm1::ZEWhatStdComboBoxKeyDown(TObject*, WORD& key, TShiftState) {
    if (key != VK_RETURN) return;
    key = 0;
    if (RefuseIfArchiveBusy()) return;
    TArchiveWork work(*this);
    const std::string text = ZEWhatComboBox->Text();
    OpenArchiveInZipExpandList(text.empty() ? text : ExpandFileName(text));
}

void TForm1::ZCWhereStdComboBoxExit(TObject* sender) {
    auto* box = dynamic_cast<TComboBox*>(sender);
    if (!box) return;
    // The end of a long path is what tells archives apart: show it.
    const auto length = static_cast<WORD>(box->Text().size());
    SendMessageA(box->Handle(), CB_SETEDITSEL, 0, MAKELPARAM(length, length));
    if (HWND edit = FindWindowExA(box->Handle(), nullptr, "Edit", nullptr))
        SendMessageA(edit, EM_SCROLLCARET, 0, 0);
}

// ---------------------------------------------------------------- ZIP Compress commands

void TForm1::MarkRowEntries(const std::vector<TListItem*>& rows, int& folders, int& files) {
    TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    if (!archive) return;
    const std::vector<std::vector<int>> entries = EntriesOfRows(*archive, ZCWherePanel->Caption(), rows);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int index : entries[r]) archive->ItemTable->ItemAt(index)->Marked = true;
        ++(IsFolderRow(*rows[r]) ? folders : files);
    }
}

bool TForm1::ArchiveHasName(TAbArchive& archive, const std::string& name, const TListItem* except) const {
    // `except`: the row being renamed, whose own entries are no conflict.
    std::unordered_set<int> own;
    if (except)
        for (int i : RowEntries(archive, ZCWherePanel->Caption(), *except)) own.insert(i);
    const std::string asFolder = name + "/";
    for (int i = 0; i < archive.Count(); ++i) {
        if (own.count(i)) continue;
        const std::string stored = archive.ItemTable->ItemAt(i)->StoredName();
        if (SameText(stored, name) || StartsText(asFolder, stored)) return true;
    }
    return false;
}

void TForm1::ZCWhereListViewEdited(TObject*, TListItem* item, std::string& text, bool& accept) {
    accept = false;
    if (!item) return;
    const std::string oldCaption = item->Caption();
    // Nothing typed, or the same name again (in any case): nothing to do.
    if (text.empty() || SameText(text, oldCaption)) return;
    if (RefuseIfArchiveBusy()) return;
    if (ReopenIfChangedMeanwhile(ZCAbZipKit)) return;
    TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    const std::string folder = ZCWherePanel->Caption();
    // A file stays a file: a name ending in '/' would store a folder's.
    std::string problem = !IsFolderRow(*item) && IsFolderEntryName(text)
                              ? "a file's name cannot end in '" + text.substr(text.size() - 1) +
                                    "': the file would read back as a folder."
                              : EntryNameProblem(folder + text);
    if (!problem.empty()) {
        MessageOwnedBy(this, "Cannot rename '" + oldCaption + "' to '" + text + "': " + problem, MB_ICONWARNING);
        return;
    }
    if (archive && ArchiveHasName(*archive, folder + text, item)) {
        MessageOwnedBy(this, "Cannot rename '" + oldCaption + "': an item named '" + text + "' already exists.",
                       MB_ICONWARNING);
        return;
    }
    // A name with a '/' puts the row into folders, which must not be files.
    if (archive && archive->ItemTable) {
        std::unordered_set<const TAbArchiveItem*> own;
        for (int index : RowEntries(*archive, folder, *item)) own.insert(archive->ItemTable->ItemAt(index));
        const std::string clash =
            TAbNameKinds(*archive->ItemTable, own).ClashOf(folder + text + (IsFolderRow(*item) ? "/" : ""));
        if (!clash.empty()) {
            MessageOwnedBy(this, "Cannot rename '" + oldCaption + "' to '" + text + "': " + clash, MB_ICONWARNING);
            return;
        }
    }
    accept = true;
    TArchiveWork work(*this);
    TStoppableZipWork stoppable(*this);
    CloseZipExpandArchive();
    struct TPost {
        HWND Window;
        ~TPost() { PostMessageA(Window, WM_REOPEN_ARCHIVE, 0, 0); }
    } post{Handle()};
    if (!archive) return;
    const std::string oldName = folder + oldCaption;
    std::vector<std::pair<TAbArchiveItem*, std::string>> moves;
    for (int index : RowEntries(*archive, folder, *item)) {
        TAbArchiveItem* entry = archive->ItemTable->ItemAt(index);
        const std::string stored = entry->StoredName();
        moves.emplace_back(entry, IsFolderRow(*item) ? folder + text + stored.substr(oldName.size()) : folder + text);
    }
    try {
        MoveEntries(moves);
    } catch (...) {
        if (ReopenIfReplacedDuringTheSave() || ReportIfStopped("Rename")) return;
        throw;
    }
}

void TForm1::ZCWhereDeleteClick(TObject*) {
    if (RefuseIfArchiveBusy()) return;
    if (ReopenIfChangedMeanwhile(ZCAbZipKit)) return;
    TArchiveWork work(*this);
    TStoppableZipWork stoppable(*this);
    CloseZipExpandArchive();
    int folders = 0, files = 0;
    int answer = IDNO;
    try {
        ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
        ZCAbZipKit->ClearItemMarks();
        const std::vector<TListItem*> rows = ZCWhereListView->SelectedItems();
        if (!rows.empty()) {
            MarkRowEntries(rows, folders, files);
            std::string text, title;
            if (rows.size() > 1) {
                text = Format("Are you sure you want to delete these %d folder(s) and \r\n%d file(s)?", folders,
                              files);
                title = "Confirm Multiple File Delete";
            } else if (folders == 1) {
                text = "Are you sure you want to remove the folder '" + rows.front()->Caption() + "' and all its \r\n"
                       "contents?";
                title = "Confirm Folder Delete";
            } else {
                text = "Are you sure you want to delete '" + rows.front()->Caption() + "'?";
                title = "Confirm File Delete";
            }
            answer = MessageBoxA(Handle(), text.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION);
            if (answer == IDYES) {
                TOneSave oneSave(*ZCAbZipKit);
                ZCAbZipKit->DeleteMarkedItems();
                oneSave.Commit();
            }
        }
    } catch (...) {
        if (ReopenIfReplacedDuringTheSave()) {
            OpenZipExpandArchive();
            return;
        }
        FinishDelete(answer == IDYES);
        if (ReportIfStopped("Delete")) return;
        throw;
    }
    FinishDelete(answer == IDYES);
}

void TForm1::FinishDelete(bool deleted) {
    if (deleted) PostMessageA(Handle(), WM_REOPEN_ARCHIVE, 0, 0);
    else OpenZipExpandArchive();
    if (ZCAbZipKit->CurrentArchive()) ZCAbZipKit->ClearItemMarks();
}

std::string TForm1::NewFolderNameProblem(const std::string& name) const {
    if (name.empty()) return "a folder needs a name.";
    if (name == "." || name == "..") return "'.' and '..' are no names of a folder.";
    if (name.find_first_of("/\\") != std::string::npos) return "a folder name holds no '/' or '\\'.";
    const std::string problem = EntryNameProblem(name);
    if (!problem.empty()) return problem;
    const std::string folder = ZCWherePanel->Caption();
    TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    bool taken = archive && archive->ItemTable && ArchiveHasName(*archive, folder + name, nullptr);
    // Folder rows made before and not yet filled are names of this level too.
    for (int i = 0; !taken && i < ZCWhereListView->ItemCount(); ++i)
        taken = SameText(ZCWhereListView->Item(i)->Caption(), name);
    if (taken) return "an item named '" + name + "' already exists.";
    // The list's own folder may be a file of the archive too (one written
    // elsewhere with both).
    if (archive && archive->ItemTable) return TAbNameKinds(*archive->ItemTable).ClashOf(folder + name + "/");
    return std::string();
}

void TForm1::ZCWhereNewFolderClick(TObject*) {
    if (ZCAbZipKit->FileName().empty()) return;
    std::string name;
    if (!InputQuery("New Folder", "Enter new folder name", name)) return;
    // The row's name becomes the folder of every entry stored below it: it
    // is cleaned and checked as a name of one folder of this level.
    name = Trim(name);
    const std::string problem = NewFolderNameProblem(name);
    if (!problem.empty()) {
        MessageOwnedBy(this, "Cannot make the folder '" + name + "': " + problem, MB_ICONWARNING);
        return;
    }
    const TDateTime now = Now();
    AddRow(ZCWhereListView, UpperCase(name), true, ShellLook("", true), "", DateTimeText(now), now, "");
}

void TForm1::ZCWhereMoveClick(TObject*) {
    if (RefuseIfArchiveBusy()) return;
    TDemoDlg dialog(nullptr);
    dialog.SetCaption("Move Selected Files to New Path");
    dialog.Edit1->SetText(ZCWherePanel->Caption());
    dialog.Edit1->SetHint("Type new path in the archive using '/' as a path delimiter");
    dialog.Edit1->SetShowHint(true);
    if (dialog.ShowModal() != mrOk) return;
    if (ReopenIfChangedMeanwhile(ZCAbZipKit)) return;
    TArchiveWork work(*this);
    TStoppableZipWork stoppable(*this);
    struct TPost {
        HWND Window;
        ~TPost() { PostMessageA(Window, WM_REOPEN_ARCHIVE, 0, 0); }
    } post{Handle()};
    ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
    TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    if (!archive) return;
    const std::string path = dialog.Edit1->Text();
    const std::string folder = ZCWherePanel->Caption();
    // Entries first, moves after: a move may reorder nothing, but renaming
    // while the rows are still being matched would match renamed names.
    std::vector<std::pair<TAbArchiveItem*, std::string>> moves;
    const std::vector<TListItem*> rows = ZCWhereListView->SelectedItems();
    const std::vector<std::vector<int>> entries = EntriesOfRows(*archive, folder, rows);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int index : entries[r]) {
            TAbArchiveItem* entry = archive->ItemTable->ItemAt(index);
            const std::string rest =
                IsFolderRow(*rows[r]) ? entry->StoredName().substr(folder.size()) : rows[r]->Caption();
            moves.emplace_back(entry, path + rest);
        }
    // A typed path that climbs out of the archive's root or starts at a
    // drive or a root would give every moved entry an unsafe name.
    // Every part must be a name that an extraction on Windows can make, no
    // folder of it a file, and no file one the archive holds already.
    std::unordered_set<const TAbArchiveItem*> moving;
    for (const auto& move : moves) moving.insert(move.first);
    TAbNameKinds kinds(*archive->ItemTable, moving);
    for (const auto& [entry, newName] : moves) {
        const std::string problem = EntryNameProblem(newName);
        if (!problem.empty()) {
            MessageOwnedBy(this, "Cannot move to '" + path + "': '" + newName +
                                     "' would not be a safe name for an entry: " + problem, MB_ICONWARNING);
            return;
        }
        std::string clash = kinds.ClashOf(newName);
        if (clash.empty() && !IsFolderEntryName(newName) && kinds.HoldsFile(newName))
            clash = "'" + entry->StoredName() + "' is not moved, as an item named '" + newName + "' already exists.";
        if (!clash.empty()) {
            MessageOwnedBy(this, "Cannot move to '" + path + "': " + clash + "\r\nNothing was moved.", MB_ICONWARNING);
            return;
        }
        kinds.Add(newName);
    }
    try {
        MoveEntries(moves);
    } catch (...) {
        if (ReopenIfReplacedDuringTheSave() || ReportIfStopped("Move")) return;
        throw;
    }
}

void TForm1::MoveEntries(const std::vector<std::pair<TAbArchiveItem*, std::string>>& moves) {
    // A folder entry whose new name another folder entry has already (a
    // folder row standing for "docs/" and "Docs/", a folder moved where one
    // of its name is) holds no data: it is dropped rather than left behind.
    TAbArchive& archive = *ZCAbZipKit->CurrentArchive();
    ZCAbZipKit->ClearItemMarks();
    TOneSave oneSave(*ZCAbZipKit);
    bool dropped = false;
    for (const auto& [entry, newName] : moves) {
        if (IsFolderEntryName(newName) && !SameText(entry->StoredName(), newName) &&
            archive.ItemTable->HasLiveItemNamed(newName)) {
            entry->Marked = true;
            dropped = true;
            continue;
        }
        ZCAbZipKit->MoveItem(entry, newName);
    }
    if (dropped) ZCAbZipKit->DeleteMarkedItems();
    oneSave.Commit();
}

void TForm1::TTSpeedButtonClick(TObject*) {
    if (CE->TabIndex() != pgZipCompress) return;
    if (RefuseIfArchiveBusy()) return;
    if (!OpenArchiveThePathBoxNames(true)) return;
    if (ReopenIfChangedMeanwhile(ZCAbZipKit)) return;
    TArchiveWork work(*this);
    TStoppableZipWork stoppable(*this);
    CloseZipExpandArchive();
    ZipJobFailures.clear();
    const TKeptPassword kept(*ZCAbZipKit);
    auto finish = [this] {
        OpenZipExpandArchive();
        if (ZCAbZipKit->CurrentArchive()) ZCAbZipKit->ClearItemMarks();
    };
    int tested = 0;
    bool completed = true;
    try {
        ZCWhereComboBox->SetText(ZCAbZipKit->FileName());
        ZCAbZipKit->ClearItemMarks();
        const std::vector<TListItem*> rows = ZCWhereListView->SelectedItems();
        if (!rows.empty()) {
            int folders = 0, files = 0;
            MarkRowEntries(rows, folders, files);
            const TAbArchive& archive = *ZCAbZipKit->CurrentArchive();
            for (int i = 0; i < archive.Count(); ++i) tested += archive.ItemTable->ItemAt(i)->Marked ? 1 : 0;
            completed = TestMarkedZipCompressEntries();
        }
    } catch (...) {
        ZipJobFailures.clear();
        finish();
        throw;
    }
    finish();
    const std::vector<std::string> failures = std::move(ZipJobFailures);
    ZipJobFailures.clear();
    if (tested == 0 && completed) {
        MessageOwnedBy(this, "No entries are selected to test.", MB_ICONINFORMATION);
        return;
    }
    const std::string cut = CutShortParagraph(ZCAbZipKit);
    MessageOwnedBy(this, ZipTestMessage(tested, failures, !completed) + cut,
                   failures.empty() && completed && cut.empty() ? MB_ICONINFORMATION : MB_ICONWARNING);
}

bool TForm1::TestMarkedZipCompressEntries() {
    // One pass over the archive: an entry whose test fails (its header, its
    // password) is named with the reason and the test goes on with the next
    // one, so a test where every entry fails costs what one that passes does.
    TAbArchive& archive = *ZCAbZipKit->CurrentArchive();
    const int count = archive.Count();
    for (int i = 0; i < count; ++i) {
        TAbArchiveItem* item = archive.ItemTable->ItemAt(i);
        if (item->Marked) {
            // Each entry's password questions are its own: a Cancel is "no
            // password given" whatever was asked for the entries before it.
            passwordQuestions_ = 0;
            passwordRefused_ = false;
            archive.ActiveItem = item;
            try {
                archive.TestItem(i);
            } catch (const std::exception& e) {
                if (ZipStopRequested()) return false;
                ZipJobFailures.push_back(item->StoredName() + " (" +
                                         (passwordRefused_ ? PasswordRefusalReason() : std::string(e.what())) + ")");
            }
            archive.ActiveItem = nullptr;
        }
        bool abort = false;
        archive.DoArchiveProgress(static_cast<uint8_t>(PercentOf(static_cast<int64_t>(i + 1), count)), abort);
        if (abort || ZipStopRequested()) return false;
    }
    return true;
}

// ---------------------------------------------------------------- reopen

void TForm1::WMReopenArchive(TMessage&) {
    if (ArchiveBusy()) {
        // Closing an archive in the middle of a save is what must never
        // happen: the reopen waits for the work to end.
        reopenPending_ = true;
        return;
    }
    TArchiveWork work(*this);
    // Changes pending (a save that waited) cannot go over a file another
    // program put in the archive's place: the page shows that file instead.
    if (ReopenIfChangedMeanwhile(ZCAbZipKit)) {
        OpenZipExpandArchive();
        return;
    }
    try {
        const std::string base = ZCAbZipKit->BaseDirectory();
        ZCAbZipKit->SetFileName("");
        ZCAbZipKit->SetFileName(ZCWhereComboBox->Text());
        ZCAbZipKit->SetBaseDirectory(base);
        RefillArchiveList(ZCWhereListView, ZCAbZipKit, ZCWherePanel->Caption());
    } catch (...) {
        OpenZipExpandArchive();
        throw;
    }
    OpenZipExpandArchive();
    // The same archive open on ZIP Expand changed with it: its list follows,
    // so that no row stands for an entry that is gone.
    if (ZEAbZipKit->CurrentArchive() && NameTheSameFile(ZEAbZipKit->FileName(), ZCAbZipKit->FileName()))
        RefillArchiveList(ZEWhatListView, ZEAbZipKit, ZEWhatPanel->Caption());
}

}  // namespace kq
