/*
 * Builds and drives the program's main window: a toolbar, a menu and four pages for ZIP and
 * Kestrum compress and expand, each with path boxes, lists or progress meters. The constructor
 * lays out controls at a 120-pixels-per-inch design size, then FormCreate swaps the plain path
 * combo boxes for hint boxes, scales the window and fixes anchors and the ZIP pages' resize
 * layout. Toolbar, menu and Start actions dispatch on the current tab index, whose values double
 * as the mode menu items' tags. While a job runs, EnableJobControls locks the page and mode
 * controls and keeps a lock count, so a close asked for meanwhile is posted once the count returns
 * to zero. Outside programs are waited on while messages are pumped, so progress messages fill
 * JobProgress and the timer copies it into the meters. Path histories live in the ini file beside
 * the program, one section per box.
 */
#include "main/Jrmf.h"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "main/JRCOF.h"
#include "main/KestrumJobs.h"
#include "main/Jraf.h"
#include "main/YWUtils.h"
#include "mail/EmailUnit1.h"
#include "rtl/FileSys.h"

namespace kq {

// Cleared by the destructor only when it still points at the window being destroyed.
TForm1* Form1 = nullptr;

// Callers append names directly, for example "HELP\\Kestrum.hlp" and "TEMP".
std::string ProgramFolder() { return ExtractFilePath(ProgramPath()); }

namespace {

// The window's size as designed at 120 pixels per inch; FormCreate scales
// it to the screen.  The controls sit where they belong at 96 pixels per
// inch, 80 % of this size.
constexpr int kDesignClientWidth = 800;
// At 96 pixels per inch the window becomes 640 by 460, and at 144 it becomes 960 by 690.
constexpr int kDesignClientHeight = 575;

constexpr int kSheetRight = 618;   // right edge of a page's controls
constexpr int kButtonRow = 318;    // top of a page's Options and Start buttons
constexpr int kSmallButton = 26;   // Browse and Up One Level

// One path history: its section and its box.
struct THistory {
    const char* Section;
    TQJHintComboBox* TForm1::*Box;
};
// The order is relied on: AppendJobPathHistories indexes this table by the columns of its source
// rows, so entries must not be reordered without changing those rows.
const THistory kHistories[] = {
    {"ZCWhere", &TForm1::ZCWhereComboBox}, {"CWhat", &TForm1::CWhatComboBox},   {"CWhere", &TForm1::CWhereComboBox},
    {"EWhat", &TForm1::EWhatComboBox},     {"EWhere", &TForm1::EWhereComboBox}, {"ZEWhat", &TForm1::ZEWhatComboBox},
};

// Counts digits of a non-negative number, 1 for 0 to 9 and 2 for 10 to 99, to find how long the
// "Filename<n>=" prefix is.
int DecimalDigits(int n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// In the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// The 64-bit size of a file as the system reports it for an open handle.
// Raises the file-open error when the file cannot be opened; returns false
// (with the system's error code) when the size query fails.
bool QueryFileSize(const std::string& fileName, int64_t& size, DWORD& error) {
    HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(),
                                 SysErrorMessage(static_cast<int>(GetLastError())).c_str()));
    DWORD high = 0;
    // Cleared first because GetFileSize signals failure only through the error code when it
    // returns INVALID_FILE_SIZE. A leftover code from an earlier call would otherwise mark a valid
    // size as failed.
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(file, &high);
    error = GetLastError();
    CloseHandle(file);
    // A low word equal to INVALID_FILE_SIZE with no error is a real size, such as 4294967295
    // bytes, so it falls through and is combined with the high word.
    if (low == INVALID_FILE_SIZE && error != NO_ERROR) return false;
    size = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
    return true;
}

// How a control of a page with two lists side by side follows the page's
// growth: the room gained in width is shared by the two columns (the left
// one takes half), the room gained in height goes to the lists, and the row
// of buttons and meters below them moves down.
enum class TShare { None, Left, Right, Whole };

struct TPlacement {
    TControl* Control;
    TShare MoveX;  // its left edge moves by this share
    TShare GrowX;  // its width grows by this share
    bool MoveY;    // it sits below the lists
    bool GrowY;    // it is one of the lists
};

class TTwoColumnLayout {
public:
    // Records the page's client size and every control's bounds at construction, so it must be
    // built after the window has been scaled; these become the base that Apply adds growth to.
    TTwoColumnLayout(TWinControl* page, std::vector<TPlacement> placements)
        : page_(page), placements_(std::move(placements)), width_(page->ClientWidth()), height_(page->ClientHeight()) {
        for (const TPlacement& p : placements_) {
            design_.push_back(p.Control->BoundsRect());
            // The page places these; anchors would move them a second time.
            p.Control->SetAnchors(akLeft | akTop);
        }
    }

    // Each call recomputes from the recorded design bounds instead of the current ones, so
    // repeated resizes never accumulate rounding or drift.
    void Apply() const {
        // Smaller than designed, the controls keep their designed places.
        const int dx = std::max(0, page_->ClientWidth() - width_);
        const int dy = std::max(0, page_->ClientHeight() - height_);
        // An odd gain gives the extra pixel to the right column: with dx = 101, Left shares 50,
        // Right shares 51 and Whole moves by 101.
        const int left = dx / 2;
        auto share = [&](TShare s) {
            switch (s) {
            case TShare::Left: return left;
            case TShare::Right: return dx - left;
            case TShare::Whole: return dx;
            default: return 0;
            }
        };
        for (size_t i = 0; i < placements_.size(); ++i) {
            const TPlacement& p = placements_[i];
            const RECT& r = design_[i];
            p.Control->SetBounds(r.left + share(p.MoveX), r.top + (p.MoveY ? dy : 0),
                                 r.right - r.left + share(p.GrowX), r.bottom - r.top + (p.GrowY ? dy : 0));
        }
    }

private:
    TWinControl* page_;
    std::vector<TPlacement> placements_;
    std::vector<RECT> design_;
    int width_, height_;
};

}  // namespace

// ---------------------------------------------------------------- building the window

TForm1::TForm1(TComponent* owner) : TForm(owner, kDesignClientWidth, kDesignClientHeight) {
    Name = "Form1";
    SetCaption("JR Kestrum");
    KeyPreview = true;
    SetShowHint(true);
    BuildMenus();
    BuildToolbar();
    // Set after BuildMenus and BuildToolbar, which create these two items. The toolbar table
    // leaves the E-mail button without a handler, so this is its only one.
    MSpeedButton->OnClick = Bind(this, &TForm1::MSpeedButtonClick);
    Email1->OnClick = Bind(this, &TForm1::MSpeedButtonClick);
    StatusBar1 = Make<TStatusBar>(this);
    StatusBar1->SetSimpleText("For Help, press F1");
    CE = Make<TPageControl>(this, 0, 0, kDesignClientWidth, 400);
    CE->SetAlign(TAlign::alClient);
    ZCTabSheet = Make<TTabSheet>(CE, "ZIP Compress");
    CTabSheet = Make<TTabSheet>(CE, "Kestrum Compress");
    ETabSheet = Make<TTabSheet>(CE, "Kestrum Expand");
    ZETabSheet = Make<TTabSheet>(CE, "ZIP Expand");
    // CEChanging can refuse the switch while a job holds the controls; CEChange then keeps the
    // mode menu in step with the tab.
    CE->OnChanging = [this](TObject* s, bool& allow) { CEChanging(s, allow); };
    CE->OnChange = Bind(this, &TForm1::CEChange);
    BuildZipCompressPage();
    BuildKestrumCompressPage();
    BuildKestrumExpandPage();
    BuildZipExpandPage();
    // Set before ConnectArchiveLists and FormCreate, so the ZIP Compress page is current while the
    // rest of the set-up runs.
    CE->SetTabIndex(pgZipCompress);
    ConnectArchiveLists();

    CETimer = Make<TTimer>(this, 100, false);
    CETimer->OnTimer = Bind(this, &TForm1::CETimerTimer);
    ApplicationEvents1 = Make<TApplicationEvents>(this);
    ApplicationEvents1->SetOnShowHint(
        [this](std::string& text, bool& canShow, THintInfo& info) { ApplicationEvents1ShowHint(text, canShow, info); });
    ZCWhereImageList = Make<TImageList>(this);
    ZEWhatImageList = Make<TImageList>(this);

    COpenDialog = Make<TOpenDialog>(this, "What to compress",
                                    "All files(*.*)|*.*|ZIP files(*.ZIP)|*.ZIP|ARJ files(*.ARJ;*.A?" "?)|*.ARJ;*.A?" "?|RAR "
                                    "files(*.RAR)|*.RAR",
                                    "", ofPathMustExist | ofFileMustExist);
    // With ofOverwritePrompt the dialog asks before replacing a file; "kq" is the extension given
    // to the dialog along with the filter.
    CSaveDialog = Make<TSaveDialog>(this, "Where to compress", "All files(*.*)|*.*|Kestrum files(*.kq)|*.kq", "kq",
                                    ofOverwritePrompt);
    CSaveDialog->FileName = "*.*";
    EOpenDialog = Make<TOpenDialog>(this, "What to expand", "All files(*.*)|*.*|Kestrum files(*.kq)|*.kq", "",
                                    ofPathMustExist | ofFileMustExist);
    ESaveDialog = Make<TSaveDialog>(this, "Where to expand",
                                    "All files(*.*)|*.*|ZIP files(*.ZIP)|*.ZIP|RAR files(*.RAR)|*.RAR", "zip",
                                    ofOverwritePrompt);
    ESaveDialog->FileName = "*.*";
    ZEOpenDialog = Make<TOpenDialog>(this, "What to expand", "All files(*.*)|*.*|ZIP files(*.ZIP;*.Z?" "?)|*.ZIP;*.Z?" "?",
                                     "", ofPathMustExist | ofFileMustExist | ofEnableSizing);
    ZCSaveDialog = Make<TSaveDialog>(this, "Where to compress", "All files(*.*)|*.*|ZIP files(*.ZIP)|*.ZIP", "zip",
                                     ofEnableSizing);

    OnShow = Bind(this, &TForm1::FormShow);
    OnKeyDown = Bind(this, &TForm1::FormKeyDown);
    OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
    // Called last, after every control and dialog exists, because it replaces combo boxes and
    // reads the page sizes.
    FormCreate(this);
}

TForm1::~TForm1() {
    // The timer is stopped before anything else so no tick refreshes progress while the window is
    // being torn down.
    CETimer->SetEnabled(false);
    SetAbMessagePump(nullptr);
    ZCWhereListView->SetAcceptsDroppedFiles(false);
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildMenus() {
    MainMenu1 = Make<TMainMenu>(this);
    const TSenderEvent mode = Bind(this, &TForm1::ExpandClick);
    File1 = MainMenu1->Add("&File");
    // The third argument is the item's Tag, which ExpandClick and CEChange compare with the page
    // index, so it must match the page the item names.
    ZIPCompress1 = File1->Add("ZIP Compress", mode, pgZipCompress);
    ZIPCompress1->SetChecked(true);
    Compress = File1->Add("Kestrum Compress", mode, pgKestrumCompress);
    Expand = File1->Add("Kestrum Expand", mode, pgKestrumExpand);
    ZIPExpand1 = File1->Add("ZIP Expand", mode, pgZipExpand);
    File1->AddSeparator();
    What1 = File1->Add("&What...", Bind(this, &TForm1::WSpeedButtonClick));
    Where1 = File1->Add("Whe&re...", Bind(this, &TForm1::RSpeedButtonClick));
    Start1 = File1->Add("&Start", Bind(this, &TForm1::PSpeedButtonClick));
    File1->AddSeparator();
    Exit1 = File1->Add("E&xit", Bind(this, &TForm1::Exit1Click));
    Actions1 = MainMenu1->Add("&Actions");
    Email1 = Actions1->Add("E-mail archive...");
    Test1 = Actions1->Add("&Test selected archive items");
    Help1 = MainMenu1->Add("&Help");
    Contents1 = Help1->Add("&Contents", Bind(this, &TForm1::Contents1Click));
    SearchforHelpOn1 = Help1->Add("&Search for Help On...", Bind(this, &TForm1::SearchforHelpOn1Click));
    HowtoUseHelp1 = Help1->Add("&How to Use Help", Bind(this, &TForm1::HowtoUseHelp1Click));
    Help1->AddSeparator();
    About1 = Help1->Add("&About...", Bind(this, &TForm1::About1Click));
    SetMenu(MainMenu1);
}

void TForm1::BuildToolbar() {
    ToolBarPanel = Make<TPanel>(this, 0, 0, kDesignClientWidth, 52, TBevelCut::bvNone);
    ToolBarPanel->SetAlign(TAlign::alTop);
    struct TTool {
        TSpeedButton* TForm1::*Button;
        const char* Caption;
        TGlyph Glyph;
        void (TForm1::*Handler)(TObject*);
    };
    const TTool tools[] = {
        {&TForm1::WSpeedButton, "What", TGlyph::Open, &TForm1::WSpeedButtonClick},
        {&TForm1::RSpeedButton, "Where", TGlyph::Save, &TForm1::RSpeedButtonClick},
        {&TForm1::PSpeedButton, "Start", TGlyph::Start, &TForm1::PSpeedButtonClick},
        {&TForm1::SSpeedButton, "Stop", TGlyph::Stop, &TForm1::SSpeedButtonClick},
        {&TForm1::MSpeedButton, "E-mail", TGlyph::Mail, nullptr},
        {&TForm1::TTSpeedButton, "Test", TGlyph::Test, nullptr},
    };
    int left = 6;
    for (const TTool& tool : tools) {
        TSpeedButton* button = Make<TSpeedButton>(ToolBarPanel, tool.Caption, tool.Glyph, left, 4, 56, 44);
        // Entries with a null handler get no OnClick here; the E-mail button is wired in the
        // constructor.
        if (tool.Handler) button->OnClick = Bind(this, tool.Handler);
        // Stores through a member pointer, so each button lands in the field named in its row of
        // the table.
        this->*tool.Button = button;
        left += 58;
    }
    // Stop starts disabled; EnableJobControls enables it only while a job holds the window.
    SSpeedButton->SetEnabled(false);

    // The brand mark at the right of the toolbar.
    LogoImage = Make<TImage>(ToolBarPanel, kSheetRight - 150, 6, 150, 40);
    LogoImage->OnPaint = [](TCanvas& canvas, const RECT& r) {
        // A blue band that lightens to the right.
        const int width = std::max(1L, r.right - r.left);
        for (int x = 0; x < width; x += 2) {
            // k runs from 0 up to just under 255, taking the colour from (24, 56, 128) towards
            // (96, 160, 224). Stripes are 2 pixels wide to halve the fills.
            const int k = x * 255 / width;
            canvas.Brush.Color = static_cast<TColor>(RGB(24 + k * 72 / 255, 56 + k * 104 / 255, 128 + k * 96 / 255));
            canvas.FillRect(RECT{r.left + x, r.top, r.left + x + 2, r.bottom});
        }
        TFont font;
        font.SetName("Arial");
        font.SetHeight(-20);
        font.SetStyle(fsBold | fsItalic);
        HGDIOBJ old = SelectObject(canvas.Handle(), font.Handle());
        SetBkMode(canvas.Handle(), TRANSPARENT);
        SetTextColor(canvas.Handle(), RGB(255, 255, 255));
        RECT text = r;
        DrawTextA(canvas.Handle(), "JR Kestrum", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(canvas.Handle(), old);
    };
}

void TForm1::BuildZipCompressPage() {
    TTabSheet* s = ZCTabSheet;
    ZCWhatLabel = Make<TLabel>(s, "&What to compress", 8, 8);
    ZCWhatShellComboBox = Make<TShellComboBox>(s, 8, 26, 270);
    ZCWhatSpeedButton = Make<TSpeedButton>(s, "", TGlyph::UpOneLevel, 282, 24, kSmallButton, 24);
    ZCWhatSpeedButton->SetHint("Up One Level");
    ZCWhatSpeedButton->OnClick = Bind(this, &TForm1::ZCWhatSpeedButtonClick);
    ZCWhatShellListView = Make<TShellListView>(s, 8, 54, 300, 256);
    // The combo box and the list point at each other so that a folder chosen in one is followed by
    // the other; the list starts at the box's path.
    ZCWhatShellComboBox->ShellListView = ZCWhatShellListView;
    ZCWhatShellListView->ShellComboBox = ZCWhatShellComboBox;
    // Set after the combo box exists so the list opens on the same folder the box shows.
    ZCWhatShellListView->SetRoot(ZCWhatShellComboBox->Path());

    ZCWhereLabel = Make<TLabel>(s, "Whe&re to compress", 312, 8);
    // A plain combo box: FormCreate replaces it with a hint combo box, keeping its place, items
    // and font.
    ZCWhereStdComboBox = Make<TComboBox>(s, 312, 26, 246);
    ZCWhereSpeedButton = Make<TSpeedButton>(s, "", TGlyph::Browse, 562, 24, kSmallButton, 24);
    ZCWhereSpeedButton->SetHint("Browse");
    ZCWhereSpeedButton->OnClick = Bind(this, &TForm1::RSpeedButtonClick);
    ZCWhereBackSpeedButton = Make<TSpeedButton>(s, "", TGlyph::UpOneLevel, 590, 24, kSmallButton, 24);
    ZCWhereBackSpeedButton->SetHint("Up One Level");
    ZCWherePanel = Make<TPanel>(s, 312, 54, 306, 20, TBevelCut::bvLowered);
    ZCWherePanel->CaptionAlignment = TAlignment::taLeftJustify;
    ZCWhereListView = Make<TListView>(s, 312, 78, 306, 232, TViewStyle::vsReport, true);

    ZCOptButton = Make<TButton>(s, "Options...", kSheetRight - 162, kButtonRow);
    ZCButton = Make<TButton>(s, "&Start", kSheetRight - 81, kButtonRow);
    ZCButton->OnClick = Bind(this, &TForm1::PSpeedButtonClick);
}

void TForm1::BuildProgressRow(TTabSheet* sheet, int top, const std::string& caption, TLabel*& numLabel,
                              TJRGauge*& gauge) {
    Make<TLabel>(sheet, caption, 24, top + 5);
    // Right-justified in a 130-wide field so byte counts of different lengths line up on the right
    // before "byte(s)".
    numLabel = Make<TLabel>(sheet, "0", 120, top + 5, 130, 16, TAlignment::taRightJustify);
    Make<TLabel>(sheet, "byte(s)", 258, top + 5);
    gauge = Make<TJRGauge>(sheet, 310, top, kSheetRight - 310, 24);
}

// A caption over a full-width path box with its Browse button.
void TForm1::BuildKestrumPathRow(TTabSheet* s, int top, const std::string& caption, TLabel*& label, TComboBox*& box,
                                 TSpeedButton*& browse) {
    label = Make<TLabel>(s, caption, 8, top);
    // Fills the row up to the Browse button with a 4-pixel gap: 618 - 8 - 26 - 4 = 580 wide.
    box = Make<TComboBox>(s, 8, top + 18, kSheetRight - 8 - kSmallButton - 4);
    browse = Make<TSpeedButton>(s, "", TGlyph::Browse, kSheetRight - kSmallButton, top + 16, kSmallButton, 24);
    browse->SetHint("Browse");
}

void TForm1::BuildKestrumCompressPage() {
    TTabSheet* s = CTabSheet;
    BuildKestrumPathRow(s, 8, "&What to compress", CWhatLabel, CWhatStdComboBox, CWhatSpeedButton);
    CWhatSpeedButton->OnClick = Bind(this, &TForm1::WSpeedButtonClick);
    BuildKestrumPathRow(s, 58, "Whe&re to compress", CWhereLabel, CWhereStdComboBox, CWhereSpeedButton);
    CWhereSpeedButton->OnClick = Bind(this, &TForm1::RSpeedButtonClick);

    TLabel* title = Make<TLabel>(s, "Compressing", 8, 116);
    title->Font().SetStyle(fsBold);
    BuildProgressRow(s, 140, "Source Size:", CSizNumLabel, CSizJRGauge);
    BuildProgressRow(s, 172, "Read:", CRNumLabel, CRJRGauge);
    BuildProgressRow(s, 204, "Written:", CWNumLabel, CWJRGauge);
    BuildProgressRow(s, 236, "Compression:", CNumLabel, CJRGauge);

    COptButton = Make<TButton>(s, "Options...", kSheetRight - 162, kButtonRow);
    COptButton->OnClick = Bind(this, &TForm1::COptButtonClick);
    CButton = Make<TButton>(s, "&Start", kSheetRight - 81, kButtonRow);
    CButton->OnClick = Bind(this, &TForm1::PSpeedButtonClick);
}

void TForm1::BuildKestrumExpandPage() {
    TTabSheet* s = ETabSheet;
    BuildKestrumPathRow(s, 8, "&What to expand", EWhatLabel, EWhatStdComboBox, EWhatSpeedButton);
    EWhatSpeedButton->OnClick = Bind(this, &TForm1::WSpeedButtonClick);
    BuildKestrumPathRow(s, 58, "Whe&re to expand", EWhereLabel, EWhereStdComboBox, EWhereSpeedButton);
    EWhereSpeedButton->OnClick = Bind(this, &TForm1::RSpeedButtonClick);

    TLabel* title = Make<TLabel>(s, "Expanding", 8, 116);
    title->Font().SetStyle(fsBold);
    BuildProgressRow(s, 140, "Source Size:", ESizNumLabel, ESizJRGauge);
    BuildProgressRow(s, 172, "Read:", ERNumLabel, ERJRGauge);
    BuildProgressRow(s, 204, "Written:", EWNumLabel, EWJRGauge);
    BuildProgressRow(s, 236, "Expansion:", ENumLabel, EJRGauge);

    EButton = Make<TButton>(s, "&Start", kSheetRight - 81, kButtonRow);
    EButton->OnClick = Bind(this, &TForm1::PSpeedButtonClick);
}

void TForm1::BuildZipExpandPage() {
    TTabSheet* s = ZETabSheet;
    ZEWhatLabel = Make<TLabel>(s, "&What to expand", 8, 8);
    ZEWhatStdComboBox = Make<TComboBox>(s, 8, 26, 240);
    ZEWhatSpeedButton = Make<TSpeedButton>(s, "", TGlyph::Browse, 252, 24, kSmallButton, 24);
    ZEWhatSpeedButton->SetHint("Browse");
    ZEWhatSpeedButton->OnClick = Bind(this, &TForm1::WSpeedButtonClick);
    ZEWhatBackSpeedButton = Make<TSpeedButton>(s, "", TGlyph::UpOneLevel, 280, 24, kSmallButton, 24);
    ZEWhatBackSpeedButton->SetHint("Up One Level");
    ZEWhatPanel = Make<TPanel>(s, 8, 54, 300, 20, TBevelCut::bvLowered);
    ZEWhatPanel->CaptionAlignment = TAlignment::taLeftJustify;
    ZEWhatListView = Make<TListView>(s, 8, 78, 300, 232, TViewStyle::vsReport, true);

    ZEWhereLabel = Make<TLabel>(s, "Whe&re to expand", 312, 8);
    ZEWhereShellComboBox = Make<TShellComboBox>(s, 312, 26, 274);
    ZEWhereSpeedButton = Make<TSpeedButton>(s, "", TGlyph::UpOneLevel, 590, 24, kSmallButton, 24);
    ZEWhereSpeedButton->SetHint("Up One Level");
    ZEWhereSpeedButton->OnClick = Bind(this, &TForm1::ZEWhereSpeedButtonClick);
    ZEWhereShellListView = Make<TShellListView>(s, 312, 54, 306, 256);
    ZEWhereShellComboBox->ShellListView = ZEWhereShellListView;
    ZEWhereShellListView->ShellComboBox = ZEWhereShellComboBox;
    ZEWhereShellListView->SetRoot(ZEWhereShellComboBox->Path());

    ZEOptButton = Make<TButton>(s, "Options...", kSheetRight - 162, kButtonRow);
    // Built so the ZIP Expand page has the same button row as the others, but kept hidden.
    ZEOptButton->SetVisible(false);
    ZEButton = Make<TButton>(s, "&Start", kSheetRight - 81, kButtonRow);
    ZEButton->OnClick = Bind(this, &TForm1::PSpeedButtonClick);
}

// ---------------------------------------------------------------- create and show

TQJHintComboBox* TForm1::ReplaceByHintComboBox(TComboBox* standard, const std::string& name, TLabel* label) {
    // Only the two drop-down styles are accepted, because the replacement box is created with the
    // style copied over.
    const TComboBoxStyle style = standard->Style();
    if (style != TComboBoxStyle::csDropDown && style != TComboBoxStyle::csDropDownList)
        throw Exception(name + " supports csDropDown or csDropDownList style only");
    const RECT bounds = standard->BoundsRect();
    // Only the width of the old bounds is passed; the height comes from the replacement box and
    // its item height.
    auto* box = Make<TQJHintComboBox>(standard->Parent(), bounds.left, bounds.top, bounds.right - bounds.left, style);
    box->Name = name;
    box->SetItems(standard->Items());
    TFont& font = box->Font();
    // The font is copied property by property, then ParentFont, so a box that followed its
    // parent's font keeps doing so.
    font.SetCharset(standard->Font().Charset());
    font.SetColor(standard->Font().Color());
    font.SetHeight(standard->Font().Height());
    font.SetName(standard->Font().Name());
    font.SetStyle(standard->Font().Style());
    box->SetItemHeight(standard->ItemHeight());
    box->ParentFont = standard->ParentFont;
    // ShowHint is copied only when the old box did not follow its parent; otherwise ParentShowHint
    // alone decides.
    if (!standard->ParentShowHint) box->SetShowHint(standard->ShowHint());
    box->ParentShowHint = standard->ParentShowHint;
    box->SetDropDownCount(standard->DropDownCount());
    box->SetTabStop(standard->TabStop());
    // The new box takes the old one's place in the tab order, right after
    // its label, so the label's mnemonic reaches it.
    SetWindowPos(box->Handle(), standard->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The old box is freed here, so the caller must clear its own pointer to it, as FormCreate
    // does right after each call.
    FreeComponent(standard);
    // Without this the label's mnemonic would still name the freed box.
    label->FocusControl = box;
    return box;
}

void TForm1::FormCreate(TObject*) {
    CreateZipKits();
    // The Source Size meters always show full; only the read, written and difference meters move.
    CSizJRGauge->SetPartsComplete(100);
    ESizJRGauge->SetPartsComplete(100);

    ZCWhereComboBox = ReplaceByHintComboBox(ZCWhereStdComboBox, "ZCWhereComboBox", ZCWhereLabel);
    ZCWhereStdComboBox = nullptr;
    CWhatComboBox = ReplaceByHintComboBox(CWhatStdComboBox, "CWhatComboBox", CWhatLabel);
    CWhatStdComboBox = nullptr;
    CWhereComboBox = ReplaceByHintComboBox(CWhereStdComboBox, "CWhereComboBox", CWhereLabel);
    CWhereStdComboBox = nullptr;
    EWhatComboBox = ReplaceByHintComboBox(EWhatStdComboBox, "EWhatComboBox", EWhatLabel);
    EWhatStdComboBox = nullptr;
    EWhereComboBox = ReplaceByHintComboBox(EWhereStdComboBox, "EWhereComboBox", EWhereLabel);
    EWhereStdComboBox = nullptr;
    ZEWhatComboBox = ReplaceByHintComboBox(ZEWhatStdComboBox, "ZEWhatComboBox", ZEWhatLabel);
    ZEWhatStdComboBox = nullptr;
    // Runs after all six replacements, so the archive hooks are attached to the new boxes and not
    // to the freed ones.
    ConnectArchivePathBoxes();

    // Both archive lists show the shell's small icons; the system list is
    // shared, never freed by us.
    SHFILEINFOA info{};
    const auto systemImages =
        reinterpret_cast<HIMAGELIST>(SHGetFileInfoA("", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    if (systemImages) {
        ZCWhereImageList->SetHandle(systemImages, true);
        ZEWhatImageList->SetHandle(systemImages, true);
    }
    ZCWhereListView->SetSmallImages(ZCWhereImageList);
    ZEWhatListView->SetSmallImages(ZEWhatImageList);
    ConnectDragAndDrop();

    const int ppi = PixelsPerInch();
    // Scales from the 120-pixel design to the screen, for example 575 high at 96 pixels per inch
    // gives 460.
    SetClientSize(RoundEven(static_cast<double>(ClientWidth()) * ppi / 120.0),
                  RoundEven(static_cast<double>(ClientHeight()) * ppi / 120.0));

    // The ZIP pages' controls here get their anchors replaced just below by
    // LayOutZipPagesOnResize, so in practice these settings hold for the Kestrum pages.
    for (TControl* c : std::initializer_list<TControl*>{ZCWhatShellComboBox, ZCWhereComboBox, CWhatComboBox,
                                                         CWhereComboBox, EWhatComboBox, EWhereComboBox,
                                                         ZEWhatComboBox, ZEWhereShellComboBox})
        c->SetAnchors(akLeft | akTop | akRight);
    for (TControl* c : std::initializer_list<TControl*>{
             ZCWhatSpeedButton, ZCWhereSpeedButton, ZCWhereBackSpeedButton, ZCOptButton, ZCButton, CWhatSpeedButton,
             CWhereSpeedButton, COptButton, CButton, EWhatSpeedButton, EWhereSpeedButton, EButton, ZEWhatSpeedButton,
             ZEWhatBackSpeedButton, ZEWhereSpeedButton, ZEOptButton, ZEButton, LogoImage})
        c->SetAnchors(akTop | akRight);

    // Must follow the scaling, because each layout records the page's current size as its base.
    LayOutZipPagesOnResize();
    // Smaller than designed, Start, Options and the meters would fall out
    // of the pages and the logo over the toolbar: the window keeps at least
    // this size.
    designedWidth_ = Width();
    // Read after scaling, so WM_GETMINMAXINFO keeps the window from shrinking below the scaled
    // design size.
    designedHeight_ = Height();

    App().HelpFile = ProgramFolder() + "HELP\\Kestrum.hlp";
    IniFileName = ChangeFileExt(ProgramPath(), ".ini");
    IconTempFolder = ProgramFolder() + "TEMP";
}

// The ZIP pages hold two lists side by side, each under its own boxes and
// buttons: a larger window makes both lists larger and keeps every box
// beside its own list.
void TForm1::LayOutZipPagesOnResize() {
    using S = TShare;
    // Held by shared pointers captured in the OnResize handlers, so each layout lives as long as
    // its handler.
    auto zipCompress = std::make_shared<TTwoColumnLayout>(
        ZCTabSheet,
        std::vector<TPlacement>{
            {ZCWhatShellComboBox, S::None, S::Left, false, false},
            {ZCWhatSpeedButton, S::Left, S::None, false, false},
            {ZCWhatShellListView, S::None, S::Left, false, true},
            {ZCWhereLabel, S::Left, S::None, false, false},
            {ZCWhereComboBox, S::Left, S::Right, false, false},
            {ZCWhereSpeedButton, S::Whole, S::None, false, false},
            {ZCWhereBackSpeedButton, S::Whole, S::None, false, false},
            {ZCWherePanel, S::Left, S::Right, false, false},
            {ZCWhereListView, S::Left, S::Right, false, true},
            {ZCItemAbMeter, S::None, S::None, true, false},
            {ZCArchiveAbMeter, S::None, S::None, true, false},
            {ZCOptButton, S::Whole, S::None, true, false},
            {ZCButton, S::Whole, S::None, true, false},
        });
    auto zipExpand = std::make_shared<TTwoColumnLayout>(
        ZETabSheet,
        std::vector<TPlacement>{
            {ZEWhatComboBox, S::None, S::Left, false, false},
            {ZEWhatSpeedButton, S::Left, S::None, false, false},
            {ZEWhatBackSpeedButton, S::Left, S::None, false, false},
            {ZEWhatPanel, S::None, S::Left, false, false},
            {ZEWhatListView, S::None, S::Left, false, true},
            {ZEWhereLabel, S::Left, S::None, false, false},
            {ZEWhereShellComboBox, S::Left, S::Right, false, false},
            {ZEWhereSpeedButton, S::Whole, S::None, false, false},
            {ZEWhereShellListView, S::Left, S::Right, false, true},
            {ZEItemAbMeter, S::None, S::None, true, false},
            {ZEArchiveAbMeter, S::None, S::None, true, false},
            {ZEOptButton, S::Whole, S::None, true, false},
            {ZEButton, S::Whole, S::None, true, false},
        });
    ZCTabSheet->OnResize = [this, zipCompress](TObject*) {
        zipCompress->Apply();
        // After the controls move, the first column is stretched to fill the list's new width.
        ZCWhereListView->StretchColumn(0);
    };
    ZETabSheet->OnResize = [this, zipExpand](TObject*) {
        zipExpand->Apply();
        ZEWhatListView->StretchColumn(0);
    };
}

void TForm1::FormShow(TObject*) {
    // Runs on every show; RestorePathHistories clears each box first, so repeated shows do not
    // duplicate entries.
    RestorePathHistories();
    std::vector<std::string> args;
    // Skips argv[0], the program itself, so args[0] is the first word the user typed.
    for (int i = 1; i < __argc; ++i) args.push_back(__argv[i]);
    ApplyCommandLine(args);
}

void TForm1::ApplyCommandLine(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return;
    // Only the first letter counts and case is ignored: "c", "C" and "compress" all select the
    // Kestrum Compress page. Any other letter leaves the window as it is.
    const char mode = UpperCase(args[0].substr(0, 1))[0];
    const std::string what = args.size() > 1 ? args[1] : std::string();
    // A missing path argument sets an empty box text.
    const std::string where = args.size() > 2 ? args[2] : std::string();
    if (mode == 'C') {
        SelectModeItem(Compress);
        CE->SetActivePage(CTabSheet);
        CWhatComboBox->SetText(what);
        CWhereComboBox->SetText(where);
    } else if (mode == 'E') {
        SelectModeItem(Expand);
        CE->SetActivePage(ETabSheet);
        EWhatComboBox->SetText(what);
        EWhereComboBox->SetText(where);
    }
}

void TForm1::FormKeyDown(TObject*, WORD& key, TShiftState) {
    if (key == VK_F1) {
        // Zeroing the key stops F1 from being handled again by the focused control.
        key = 0;
        SearchforHelpOn1Click(this);
    }
}

void TForm1::FormCloseQuery(TObject*, bool& canClose) {
    // A job waiting on an outside program still uses the window's controls:
    // the close is remembered and carried out after the job's final block.
    if (ArchiveBusy()) {
        closeAfterJob_ = true;
        canClose = false;
    }
}

// ---------------------------------------------------------------- toolbar and menus

void TForm1::SelectModeItem(TMenuItem* item) {
    // Checks the given item and unchecks the other three, so exactly one mode is marked when item
    // is one of them.
    for (TMenuItem* mode : {ZIPCompress1, Compress, Expand, ZIPExpand1}) mode->SetChecked(mode == item);
}

void TForm1::ExpandClick(TObject* sender) {
    auto* item = dynamic_cast<TMenuItem*>(sender);
    // Only menu items carry a page tag; any other sender is ignored.
    if (!item) return;
    SelectModeItem(item);
    CE->SetTabIndex(item->Tag);
    UpdateTestCommands();
}

// The Compress item is disabled only while a job holds the window, so it stands for "no job
// running" here.
void TForm1::CEChanging(TObject*, bool& allowChange) { allowChange = Compress->Enabled(); }

void TForm1::CEChange(TObject*) {
    for (TMenuItem* mode : {ZIPCompress1, Compress, Expand, ZIPExpand1})
        if (mode->Tag == CE->TabIndex()) SelectModeItem(mode);
    UpdateTestCommands();
}

void TForm1::UpdateTestCommands() {
    // Test works on the ZIP Compress list's selection: on the other pages
    // it would do nothing, so it is not offered there.
    const bool available = CE->TabIndex() == pgZipCompress && !JobRunning();
    TTSpeedButton->SetEnabled(available);
    Test1->SetEnabled(available);
}

void TForm1::PSpeedButtonClick(TObject*) {
    switch (CE->TabIndex()) {
    case pgZipCompress: RunZipCompressJob(); break;
    case pgKestrumCompress: RunKestrumCompressJob(); break;
    case pgKestrumExpand: RunKestrumExpandJob(); break;
    case pgZipExpand: RunZipExpandJob(); break;
    default: break;
    }
}

void TForm1::SSpeedButtonClick(TObject*) {
    SSpeedButton->SetEnabled(false);
    // Work on a ZIP archive ends at the engine's next progress report; the
    // outside programs of the Kestrum jobs run to their end.
    if (zipWork_ > 0) {
        zipStopRequested_ = true;
        return;
    }
    // With no ZIP work in progress there is nothing to signal, so the click is abandoned through
    // EAbort.
    throw EAbort("");
}

void TForm1::Exit1Click(TObject*) { Close(); }

void TForm1::About1Click(TObject*) {
    // Owned by nothing and made on the stack, so the window is destroyed when ShowModal returns.
    TAboutForm about(nullptr);
    about.ShowModal();
}

void TForm1::Contents1Click(TObject*) { App().HelpCommand(HELP_CONTENTS, 0); }

void TForm1::SearchforHelpOn1Click(TObject*) {
    // Static, so the pointer passed to the help call stays valid whatever the help system does
    // with it.
    static const char kNoKeyword[] = "";
    App().HelpCommand(HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>(kNoKeyword));
}

void TForm1::HowtoUseHelp1Click(TObject*) { App().HelpCommand(HELP_HELPONHELP, 0); }

void TForm1::COptButtonClick(TObject*) {
    TCOptForm dialog(nullptr);
    dialog.ShowModal();
}

void TForm1::ZCWhatSpeedButtonClick(TObject*) { ZCWhatShellListView->UpOneLevel(); }
void TForm1::ZEWhereSpeedButtonClick(TObject*) { ZEWhereShellListView->UpOneLevel(); }

void TForm1::ApplicationEvents1ShowHint(std::string& hintText, bool&, THintInfo& info) {
    auto* box = dynamic_cast<TQJHintComboBox*>(info.HintControl);
    // While the list is dropped down the original hint text is kept, so the box's own text does
    // not cover the list.
    if (box && !box->DroppedDown()) hintText = box->Text();
}

// ---------------------------------------------------------------- What and Where

void TForm1::ShowKestrumFileSize(int page, const std::string& fileName) {
    int64_t size = 0;
    DWORD error = NO_ERROR;
    // A file that cannot be opened throws from QueryFileSize instead, and the failure does not
    // reach this branch.
    if (!QueryFileSize(fileName, size, error)) {
        ShowSystemErrorMessage(error);
        return;
    }
    const bool compress = page == pgKestrumCompress;
    TLabel* sizeLabel = compress ? CSizNumLabel : ESizNumLabel;
    TJRGauge* read = compress ? CRJRGauge : ERJRGauge;
    TJRGauge* written = compress ? CWJRGauge : EWJRGauge;
    TJRGauge* difference = compress ? CJRGauge : EJRGauge;
    sizeLabel->SetCaption(FormatByteCount(size));
    // Gauges count 32-bit parts: larger sizes wrap, the labels show them whole.
    const auto n = static_cast<int32_t>(size);
    read->SetTotalParts(n);
    written->SetTotalParts(n);
    // When compressing, written may run to a third over the source: a 3000-byte file allows 1000
    // over. When expanding, it may run to twice the source.
    written->SetOverTotalParts(compress ? n / 3 : n);
    difference->SetTotalParts(n);
    // Lets the difference meter show a loss of up to a third of the source size.
    difference->SetBelowZeroParts(n / 3);
    TLabel* const compressRows[] = {CRNumLabel, CWNumLabel, CNumLabel};
    TLabel* const expandRows[] = {ERNumLabel, EWNumLabel, ENumLabel};
    // Resets the read, written and difference rows of the chosen page only; the size label was
    // just set.
    for (TLabel* label : compress ? compressRows : expandRows) label->SetCaption("0");
    for (TJRGauge* gauge : {read, written, difference}) gauge->SetPartsComplete(0);
}

void TForm1::WSpeedButtonClick(TObject*) {
    switch (CE->TabIndex()) {
    case pgKestrumCompress:
        if (COpenDialog->Execute()) {
            CWhatComboBox->SetText(COpenDialog->FileName);
            ShowKestrumFileSize(pgKestrumCompress, COpenDialog->FileName);
        }
        break;
    case pgKestrumExpand:
        if (EOpenDialog->Execute()) {
            EWhatComboBox->SetText(EOpenDialog->FileName);
            ShowKestrumFileSize(pgKestrumExpand, EOpenDialog->FileName);
        }
        break;
    case pgZipExpand:
        if (ZEOpenDialog->Execute()) {
            OpenArchiveInZipExpandList(ZEOpenDialog->FileName);
            // Shows the name the ZIP kit reports after opening, not the dialog's own text.
            ZEWhatComboBox->SetText(ZEAbZipKit->FileName());
        }
        break;
    default:
        break;  // ZIP Compress: the source is chosen in the shell file list
    }
}

void TForm1::RSpeedButtonClick(TObject*) {
    switch (CE->TabIndex()) {
    case pgZipCompress:
        if (ZCSaveDialog->Execute()) {
            // The archive is opened into the list before the box shows its name.
            OpenArchiveInZipCompressList(ZCSaveDialog->FileName);
            ZCWhereComboBox->SetText(ZCSaveDialog->FileName);
        }
        break;
    case pgKestrumCompress:
        if (CSaveDialog->Execute()) CWhereComboBox->SetText(CSaveDialog->FileName);
        break;
    case pgKestrumExpand:
        if (ESaveDialog->Execute()) EWhereComboBox->SetText(ESaveDialog->FileName);
        break;
    default:
        break;  // ZIP Expand: the destination is chosen in the shell folder list
    }
}

// ---------------------------------------------------------------- window lock

void TForm1::EnableJobControls(int page, bool enabled) {
    std::vector<TControl*> controls;
    switch (page) {
    case pgZipCompress:
        // Collects the current page's own controls, and the toolbar buttons are added below
        // whatever the page.
        controls = {ZCWhatShellComboBox, ZCWhatSpeedButton, ZCWhatShellListView, ZCWhereComboBox, ZCWhereSpeedButton,
                    ZCWhereBackSpeedButton, ZCWherePanel, ZCWhereListView, ZCOptButton, ZCButton};
        break;
    case pgKestrumCompress:
        controls = {CWhatComboBox, CWhatSpeedButton, CWhereComboBox, CWhereSpeedButton, CButton, COptButton};
        break;
    case pgKestrumExpand:
        controls = {EWhatComboBox, EWhatSpeedButton, EWhereComboBox, EWhereSpeedButton, EButton};
        break;
    case pgZipExpand:
        controls = {ZEWhatComboBox,       ZEWhatSpeedButton,  ZEWhatBackSpeedButton, ZEWhatPanel, ZEWhatListView,
                    ZEWhereShellComboBox, ZEWhereSpeedButton, ZEWhereShellListView,  ZEOptButton, ZEButton};
        break;
    default:
        break;
    }
    for (TControl* c : {static_cast<TControl*>(WSpeedButton), static_cast<TControl*>(RSpeedButton),
                        static_cast<TControl*>(PSpeedButton), static_cast<TControl*>(MSpeedButton),
                        static_cast<TControl*>(TTSpeedButton)})
        controls.push_back(c);
    for (TControl* c : controls) c->SetEnabled(enabled);
    for (TMenuItem* item : {Actions1, ZIPCompress1, Compress, Expand, ZIPExpand1, What1, Where1, Start1})
        item->SetEnabled(enabled);
    // Stop is the one control that works the other way round: usable only while the rest are
    // locked.
    SSpeedButton->SetEnabled(!enabled);

    // Counts nested locks: each disable adds one and each enable removes one, clamped at zero so
    // an extra enable cannot go negative.
    jobLocks_ += enabled ? -1 : 1;
    if (jobLocks_ < 0) jobLocks_ = 0;
    if (enabled) UpdateTestCommands();
    if (enabled && jobLocks_ == 0 && closeAfterJob_) {
        // The close the user asked for while the job ran: carried out once
        // the job has returned to the message loop.
        closeAfterJob_ = false;
        // Posted rather than closing at once, so the close is handled from the message loop after
        // the job's code has unwound.
        PostMessageA(Handle(), WM_CLOSE, 0, 0);
    }
}

// ---------------------------------------------------------------- outside programs and progress

TExternalRun TForm1::RunExternalAndWait(const std::string& commandLine, const std::string& workingFolder,
                                        int showState) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showState);
    PROCESS_INFORMATION process{};
    // Copied because CreateProcessA takes a writable command line, which a const string cannot
    // supply.
    std::string mutableLine = commandLine;  // CreateProcess may write into it
    TExternalRun run;
    if (!CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process)) {
        // The error is kept for the caller; Started stays false and no handles need closing.
        run.StartError = GetLastError();
        return run;
    }
    run.Started = true;
    // Sleep until the child ends or a message arrives (posted or sent, the
    // timer's, input), handling the messages as they come, so the window
    // repaints, the timer runs and the compressor's progress arrives while
    // the wait itself costs no processor time.  MWMO_INPUTAVAILABLE wakes
    // for messages already queued too, so none waits for the time-out; the
    // time-out only bounds how late anything is handled if a wake-up is
    // missed.
    constexpr DWORD kLongestSleepMs = 250;
    for (;;) {
        App().ProcessMessages();
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &process.hProcess, kLongestSleepMs, QS_ALLINPUT,
                                                    MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_FAILED) {
            // It would fail again at once: the child's end cannot be known.
            run.WaitFailed = true;
            run.WaitError = GetLastError();
            break;
        }
    }
    // Progress posted just before the child ended is still queued: take it
    // now, so the refresh after the run shows the final figures.
    App().ProcessMessages();
    if (!run.WaitFailed) {
        // The program's own verdict: a failure never passes for success.
        DWORD code = STILL_ACTIVE;
        if (!GetExitCodeProcess(process.hProcess, &code)) {
            run.WaitFailed = true;
            run.WaitError = GetLastError();
        }
        run.ExitCode = code;
    }
    // Both handles are closed on every path after a successful start, including a failed wait.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

// Each message carries its 64-bit figure split across WParam and LParam; ProgressValue puts it
// back together.
void TForm1::WMCompressRead(TMessage& m) { JobProgress.CompressRead = ProgressValue(m.WParam, m.LParam); }
void TForm1::WMCompressWritten(TMessage& m) { JobProgress.CompressWritten = ProgressValue(m.WParam, m.LParam); }
void TForm1::WMExpandRead(TMessage& m) { JobProgress.ExpandRead = ProgressValue(m.WParam, m.LParam); }
void TForm1::WMExpandWritten(TMessage& m) { JobProgress.ExpandWritten = ProgressValue(m.WParam, m.LParam); }

void TForm1::WndProc(TMessage& m) {
    switch (m.Msg) {
    case WM_COMPRESS_READ: WMCompressRead(m); break;
    case WM_COMPRESS_WRITTEN: WMCompressWritten(m); break;
    case WM_EXPAND_READ: WMExpandRead(m); break;
    case WM_EXPAND_WRITTEN: WMExpandWritten(m); break;
    case WM_REOPEN_ARCHIVE: WMReopenArchive(m); break;
    case WM_GETMINMAXINFO: {
        // The base handling fills in the default limits first; the designed size then only raises
        // the minimum.
        TForm::WndProc(m);
        auto* limits = reinterpret_cast<MINMAXINFO*>(m.LParam);
        limits->ptMinTrackSize.x = std::max<LONG>(limits->ptMinTrackSize.x, designedWidth_);
        limits->ptMinTrackSize.y = std::max<LONG>(limits->ptMinTrackSize.y, designedHeight_);
        // Returns here so the base handler at the end does not run a second time for this message.
        m.Result = 0;
        return;
    }
    default: break;
    }
    TForm::WndProc(m);  // the default handling: result 0
}

void TForm1::CETimerTimer(TObject*) {
    // Checks Enabled as well because a tick already queued may arrive after the timer has been
    // stopped.
    if (CETimer->Enabled()) RefreshJobProgress(CE->TabIndex(), false);
}

void TForm1::RefreshJobProgress(int page, bool afterRun) {
    const TJobProgress& p = JobProgress;
    if (page == pgKestrumCompress) {
        CRNumLabel->SetCaption(FormatByteCount(p.CompressRead));
        CRJRGauge->SetPartsComplete(static_cast<int32_t>(p.CompressRead));
        CWNumLabel->SetCaption(FormatByteCount(p.CompressWritten));
        CWJRGauge->SetPartsComplete(static_cast<int32_t>(p.CompressWritten));
        // The compression difference is shown only once something has been written, or after the
        // run, so it does not show the whole read size as saved before output starts.
        if (afterRun || p.CompressWritten > 0) {
            CNumLabel->SetCaption(FormatByteCount(p.CompressRead - p.CompressWritten));
            // Subtracts in 32 bits to match the meters' wrapped totals. Written larger than read
            // gives a negative part count, which the meter's below-zero range covers.
            CJRGauge->SetPartsComplete(static_cast<int32_t>(static_cast<uint32_t>(p.CompressRead) -
                                                            static_cast<uint32_t>(p.CompressWritten)));
        }
    } else if (page == pgKestrumExpand) {
        ERNumLabel->SetCaption(FormatByteCount(p.ExpandRead));
        ERJRGauge->SetPartsComplete(static_cast<int32_t>(p.ExpandRead));
        EWNumLabel->SetCaption(FormatByteCount(p.ExpandWritten));
        EWJRGauge->SetPartsComplete(static_cast<int32_t>(p.ExpandWritten));
        // Expansion is written minus read, the growth, the opposite of the compress page's saving.
        ENumLabel->SetCaption(FormatByteCount(p.ExpandWritten - p.ExpandRead));
        EJRGauge->SetPartsComplete(static_cast<int32_t>(static_cast<uint32_t>(p.ExpandWritten) -
                                                        static_cast<uint32_t>(p.ExpandRead)));
    }
}

// ---------------------------------------------------------------- path histories

void TForm1::RestorePathHistories() {
    // Read into memory and released at the end of the function; nothing is written back from here.
    const TMemIniFile ini(IniFileName);
    for (const THistory& history : kHistories) {
        TQJHintComboBox* box = this->*history.Box;
        box->ClearItems();
        const std::vector<std::string> keys = ini.ReadSection(history.Section);
        // Entries are taken by their position: line i holds "Filename<i+1>=";
        // that prefix is cut whatever the key really is.
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string line = keys[i] + "=" + ini.ReadString(history.Section, keys[i], "");
            // "Filename" plus "=" is 9 characters, so for i = 0 the cut is 10 and removes
            // "Filename1="; for i = 9 it is 11 and removes "Filename10=".
            const size_t cut = 9 + static_cast<size_t>(DecimalDigits(static_cast<int>(i) + 1));
            // A line no longer than its prefix becomes an empty entry, so the box keeps one entry
            // per key.
            box->AddItem(line.size() > cut ? line.substr(cut) : std::string());
        }
    }
}

void TForm1::AppendPathHistory(TMemIniFile& ini, TComboBox* pathBox, const std::string& section,
                               const std::string& text) {
    // Exact duplicates are skipped, so each path appears once per history.
    if (pathBox->IndexOf(text) >= 0) return;
    pathBox->AddItem(text);
    // The key number is the item count after adding: a third entry is written as "Filename3",
    // matching the prefix RestorePathHistories cuts.
    ini.WriteString(section, "Filename" + IntToStr(pathBox->ItemCount()), text);
}

void TForm1::AppendJobPathHistories(int page) {
    // Which box's text goes into which history, by job (columns in the
    // order ZCWhere, CWhat, CWhere, EWhat, EWhere, ZEWhat; null: none).
    TQJHintComboBox* sources[6] = {};
    switch (page) {
    case pgZipCompress: {
        TQJHintComboBox* z = ZCWhereComboBox;
        // On ZIP Compress the archive path goes into the ZCWhere, CWhat, EWhere and ZEWhat
        // histories, and the Kestrum Where histories are left alone.
        TQJHintComboBox* row[6] = {z, z, nullptr, nullptr, z, z};
        std::copy(row, row + 6, sources);
        break;
    }
    case pgKestrumCompress: {
        TQJHintComboBox *what = CWhatComboBox, *where = CWhereComboBox;
        TQJHintComboBox* row[6] = {what, what, where, where, what, what};
        std::copy(row, row + 6, sources);
        break;
    }
    case pgKestrumExpand: {
        TQJHintComboBox *what = EWhatComboBox, *where = EWhereComboBox;
        // For Kestrum Expand the roles swap: the destination feeds the ZIP and Kestrum What
        // histories, and the source feeds the Kestrum Where one.
        TQJHintComboBox* row[6] = {where, where, what, what, where, where};
        std::copy(row, row + 6, sources);
        break;
    }
    case pgZipExpand: {
        TQJHintComboBox* z = ZEWhatComboBox;
        TQJHintComboBox* row[6] = {z, z, nullptr, nullptr, z, z};
        std::copy(row, row + 6, sources);
        break;
    }
    default:
        // An unknown page writes nothing and does not touch the ini file.
        return;
    }
    TMemIniFile ini(IniFileName);
    for (size_t i = 0; i < 6; ++i)
        if (sources[i]) AppendPathHistory(ini, this->*kHistories[i].Box, kHistories[i].Section, sources[i]->Text());
    // All appends go to the in-memory copy first; this one call writes the file to disk.
    ini.UpdateFile();
}

// --- The "E-mail archive" window.

std::string TForm1::CurrentArchivePath() const {
    switch (CE->TabIndex()) {
    case pgZipCompress: return ZCWhereComboBox->Text();
    // The Kestrum file the page's job writes, not the Where text it comes from.
    case pgKestrumCompress: return KestrumCompressTarget(CWhatComboBox->Text(), CWhereComboBox->Text());
    // On the expand page the archive shown is the output named in the Where box.
    case pgKestrumExpand: return EWhereComboBox->Text();
    case pgZipExpand: return ZEWhatComboBox->Text();
    default: return std::string();
    }
}

void TForm1::MSpeedButtonClick(TObject* /*sender*/) {
    // Nothing happens while the e-mail window does not exist.
    if (EmailForm) EmailForm->ShowWindow();
}

}  // namespace kq
