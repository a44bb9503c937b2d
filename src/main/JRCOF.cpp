// The archiver options dialog (see JRCOF.h).
#include "main/JRCOF.h"

#include <algorithm>

#include "main/Jrmf.h"
#include "main/KestrumJobs.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

// Holds the last settings confirmed with OK. COOKButtonClick overwrites it only after its section
// has been written to the ini file.
TArchiverSettings ArchiverSettings;

// Shown by COOKButtonClick whenever ArchiverChoiceValid refuses the program and full file name
// pair.
const char* const kArchiverChoiceWarning =
    "You must specify the full filename\r\n"
    "of the command line version of the external program   \r\n"
    "that supports the original archive format.\r\n"
    "The short name should be shown in parentheses\r\n"
    "in the 'Program name' field.\r\n"
    "Type the full name in the 'Full program name' field\r\n"
    "or click the browse button.";

namespace {

// Keys within one ini section. Each section is named by a format entry, so "RAR" and "ZIP" keep
// separate programs and templates.
const char* const kProgramNameKey = "ProgramName";
const char* const kFullFileNameKey = "FullFileName";
const char* const kExtractFilesKey = "ExtractFiles";
const char* const kNormalCompressionKey = "NormalCompression";
const char* const kMaxCompressionKey = "MaxCompression";

// Pairs a program entry with the templates DefaultTemplates hands out. Programs missing from the
// table get empty templates.
struct TProgramDefaults {
    const char* program;
    TArchiverTemplates templates;
};

// The templates each named archiver starts with.  The double quotes around
// %temp_path\%files belong to the templates: the work folder may hold blanks.
const TProgramDefaults kProgramDefaults[] = {
    {kWinZipProgram,
     {"-d %archive %path_to_extract %files", "-a -p -r %archive \"%temp_path\\%files\"",
      "-a -p -ep -r %archive \"%temp_path\\%files\""}},
    {kWinRarProgram,
     {"x %archive %files %path_to_extract", "a -ep1 -r -s %archive \"%temp_path\\%files\"",
      "a -ep1 -m5 -r -s %archive \"%temp_path\\%files\""}},
    {k7ZipProgram,
     {"x %archive -o%path_to_extract %files -r", "a -t7z %archive -r \"%temp_path\\%files\"",
      "a -t7z %archive -r \"%temp_path\\%files\" -mx9"}},
    {kWinUhaProgram,
     {"x -t%path_to_extract %archive %files",
      "a -pe -r+ -ed+ -m2 -mm+ -md+ -md4096 -b1024 %archive \"%temp_path\\%files\"",
      "a -pe -r+ -ed+ -m3 -mm+ -md+ -md4096 -b1024 %archive \"%temp_path\\%files\""}},
};

// 7-Zip's type switch for a format section: ZIP for the ZIP section (a
// Kestrum file's name ends in ".kq", which names no format); none for the
// others, where 7-Zip takes the format from the extension of the name it
// writes, the target's own format (Kestrum Compress has the packer write
// under a name with the source's extension).  A format 7-Zip cannot write
// then fails with its exit code.
std::string SevenZipTypeSwitchFor(const std::string& formatEntry) { return formatEntry == "ZIP" ? "-tzip " : ""; }

// Drops the leading '.' that ExtractFileExt keeps, so ".rar" gives "rar". An empty extension stays
// empty.
std::string WithoutPoint(const std::string& ext) { return ext.empty() ? ext : ext.substr(1); }

}  // namespace

// Positions 0 to 3 match program entries 1 to 4, which DefaultProgramFor relies on. The last
// entry, "Other", is the fallback index for unknown keys.
const std::vector<std::string>& ArchiveFormatEntries() {
    static const std::vector<std::string> entries = {"ZIP", "RAR", "7Z", "UHA", "Other"};
    return entries;
}

// Index 0 is the empty entry, meaning no program is chosen. The last entry, kOtherProgram, is
// where ProgramIndexFor sends unknown names.
const std::vector<std::string>& ArchiverProgramEntries() {
    static const std::vector<std::string> entries = {"",           kWinZipProgram, kWinRarProgram, k7ZipProgram,
                                                     kWinUhaProgram, kOtherProgram};
    return entries;
}

// Matches the program exactly and case-sensitively, unlike ProgramIndexFor. For k7ZipProgram only
// the two pack templates change. Their five-character "-t7z " becomes "-tzip " for "ZIP", giving
// "a -tzip %archive -r ...", or disappears for any other format, giving "a %archive -r ...".
TArchiverTemplates DefaultTemplates(const std::string& programEntry, const std::string& formatEntry) {
    for (const TProgramDefaults& d : kProgramDefaults) {
        if (programEntry != d.program) continue;
        TArchiverTemplates t = d.templates;
        // A Kestrum file is in its source's format, and an expanded archive
        // in the format its name says.
        if (programEntry == k7ZipProgram)
            for (std::string* pack : {&t.NormalCompression, &t.MaxCompression})
                if (const size_t at = pack->find("-t7z "); at != std::string::npos)
                    pack->replace(at, 5, SevenZipTypeSwitchFor(formatEntry));
        return t;
    }
    // Reached for "", kOtherProgram and any unlisted name, which all start with blank templates.
    return {};
}

// "RAR" sits at format index 1, so it maps to program entry 2; the +1 skips the empty entry.
// "Other", which is last, and unknown formats both get kOtherProgram.
std::string DefaultProgramFor(const std::string& formatEntry) {
    const std::vector<std::string>& formats = ArchiveFormatEntries();
    const auto at = std::find(formats.begin(), formats.end(), formatEntry);
    if (at == formats.end() || at + 1 == formats.end()) return kOtherProgram;
    // The four named formats come in the order of the named programs.
    return ArchiverProgramEntries()[static_cast<size_t>(at - formats.begin()) + 1];
}

// On the compress page this is the extension of the typed file name, so "D:\a\b.7z" gives "7z". On
// the expand page it is the extension InnerNameOf reports. Any other page gives "", which
// FormatIndexForKey maps to "Other".
std::string FormatKeyFor(int page, const std::string& whatText) {
    if (page == pgKestrumCompress) return WithoutPoint(ExtractFileExt(ExtractFileName(whatText)));
    if (page == pgKestrumExpand) return WithoutPoint(InnerNameOf(whatText).Extension);
    return std::string();
}

// Compares case-insensitively, so "rar" gives 1. An empty or unlisted key, such as "gz", gives the
// last index, "Other".
int FormatIndexForKey(const std::string& key) {
    const std::vector<std::string>& formats = ArchiveFormatEntries();
    for (size_t i = 0; i < formats.size(); ++i)
        if (SameText(formats[i], UpperCase(key))) return static_cast<int>(i);
    return static_cast<int>(formats.size()) - 1;
}

// An empty name matches the empty entry at index 0. Any name not listed falls to the last index,
// kOtherProgram.
int ProgramIndexFor(const std::string& name) {
    const std::vector<std::string>& programs = ArchiverProgramEntries();
    for (size_t i = 0; i < programs.size(); ++i)
        if (SameText(programs[i], name)) return static_cast<int>(i);
    return static_cast<int>(programs.size()) - 1;
}

// Maps the stored program name back through ProgramIndexFor, so it always takes the list's
// spelling and unknown names become kOtherProgram. Each missing template key then falls back to
// that program's defaults, while a missing full file name stays empty.
TArchiverSettings ReadArchiverSection(const TMemIniFile& ini, const std::string& formatEntry) {
    TArchiverSettings s;
    const std::string stored = ini.ReadString(formatEntry, kProgramNameKey, DefaultProgramFor(formatEntry));
    s.ProgramName = ArchiverProgramEntries()[static_cast<size_t>(ProgramIndexFor(stored))];
    const TArchiverTemplates defaults = DefaultTemplates(s.ProgramName, formatEntry);
    s.FullFileName = ini.ReadString(formatEntry, kFullFileNameKey, "");
    s.ExtractFiles = ini.ReadString(formatEntry, kExtractFilesKey, defaults.ExtractFiles);
    s.NormalCompression = ini.ReadString(formatEntry, kNormalCompressionKey, defaults.NormalCompression);
    s.MaxCompression = ini.ReadString(formatEntry, kMaxCompressionKey, defaults.MaxCompression);
    return s;
}

// Writes all five keys, even empty ones. The caller must call UpdateFile for them to reach disk.
void WriteArchiverSection(TMemIniFile& ini, const std::string& formatEntry, const TArchiverSettings& s) {
    ini.WriteString(formatEntry, kProgramNameKey, s.ProgramName);
    ini.WriteString(formatEntry, kFullFileNameKey, s.FullFileName);
    ini.WriteString(formatEntry, kExtractFilesKey, s.ExtractFiles);
    ini.WriteString(formatEntry, kNormalCompressionKey, s.NormalCompression);
    ini.WriteString(formatEntry, kMaxCompressionKey, s.MaxCompression);
}

// The file must exist. For kOtherProgram that is enough. Otherwise the file's bare name must
// occur, case-insensitively, inside the program entry text, where the warning says the short name
// appears. The empty entry therefore always fails.
bool ArchiverChoiceValid(const std::string& programEntry, const std::string& fullFileName) {
    if (!FileExists(fullFileName)) return false;
    if (programEntry == kOtherProgram) return true;
    const std::string name = ExtractFileName(fullFileName);
    return !name.empty() && UpperCase(programEntry).find(UpperCase(name)) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The dialog.

namespace {
// Gives -1 without the main form or its tab control; -1 matches neither Kestrum page.
int CurrentPage() { return Form1 && Form1->CE ? Form1->CE->TabIndex() : -1; }
// Gives "" when nothing is selected, which makes DefaultTemplates return blanks.
std::string SelectedEntry(const TComboBox* box) {
    const int index = box->ItemIndex();
    return index < 0 ? std::string() : box->Item(index);
}
// Reads the typed name from whichever Kestrum page is current. Other pages give "".
std::string CurrentWhat() {
    if (!Form1) return std::string();
    if (CurrentPage() == pgKestrumCompress && Form1->CWhatComboBox) return Form1->CWhatComboBox->Text();
    if (CurrentPage() == pgKestrumExpand && Form1->EWhatComboBox) return Form1->EWhatComboBox->Text();
    return std::string();
}
}  // namespace

// Takes the page, name and ini file from the main form. Without a main form the ini name is empty.
TCOptForm::TCOptForm(TComponent* owner)
    : TCOptForm(owner, CurrentPage(), CurrentWhat(), Form1 ? Form1->IniFileName : std::string()) {}

// BuildControls must run before Fill, which writes into the controls it creates.
TCOptForm::TCOptForm(TComponent* owner, int page, const std::string& whatText, std::string iniFileName)
    : TForm(owner, 440, 328), iniFileName_(std::move(iniFileName)) {
    Name = "COptForm";
    SetCaption("Kestrum Compression options");
    BorderResizable = false;
    BuildControls();
    Fill(page, whatText);
}

void TCOptForm::BuildControls() {
    const int left = 12, field = 150, width = 270;
    COArcLabel = Make<TLabel>(this, "&Archive format:", left, 16);
    COArcComboBox = Make<TComboBox>(this, field, 12, 120, TComboBoxStyle::csDropDownList);
    COArcComboBox->SetItems(ArchiveFormatEntries());
    COArcLabel->FocusControl = COArcComboBox;

    COProgLabel = Make<TLabel>(this, "&Program name:", left, 48);
    COProgComboBox = Make<TComboBox>(this, field, 44, width, TComboBoxStyle::csDropDownList);
    COProgComboBox->SetItems(ArchiverProgramEntries());
    COProgComboBox->OnSelect = Bind(this, &TCOptForm::COProgComboBoxSelect);
    COProgLabel->FocusControl = COProgComboBox;

    COFileLabel = Make<TLabel>(this, "&Full program name:", left, 80);
    COFileEdit = Make<TEdit>(this, field, 76, width - 28);
    COFileLabel->FocusControl = COFileEdit;
    // The button sits at 150 + 270 - 24 = 396, so its right edge at 420 lines up with the program
    // combo box. The 242-wide edit ends at 392.
    COFileSpeedButton = Make<TSpeedButton>(this, "", TGlyph::Browse, field + width - 24, 74, 24, 24);
    COFileSpeedButton->SetHint("Browse");
    COFileSpeedButton->SetShowHint(true);
    COFileSpeedButton->OnClick = Bind(this, &TCOptForm::COFileSpeedButtonClick);

    // Each template gets a whole line under its label: they are long.
    COParamGroupBox = Make<TGroupBox>(this, "Parameters", left - 4, 110, 424, 168);
    COXLabel = Make<TLabel>(COParamGroupBox, "Extract files with pathnames:", 8, 20);
    COXEdit = Make<TEdit>(COParamGroupBox, 8, 36, 408);
    COStoreLabel = Make<TLabel>(COParamGroupBox, "Normal compression, pathnames:", 8, 68);
    COStoreEdit = Make<TEdit>(COParamGroupBox, 8, 84, 408);
    COMaxLabel = Make<TLabel>(COParamGroupBox, "Maximum compression, pathnames:", 8, 116);
    COMaxEdit = Make<TEdit>(COParamGroupBox, 8, 132, 408);

    // OK sets no ModalResult of its own. COOKButtonClick sets it only after the choice is
    // validated, whereas Cancel closes at once.
    COOKButton = Make<TButton>(this, "OK", 268, 290);
    COOKButton->OnClick = Bind(this, &TCOptForm::COOKButtonClick);
    COOKButton->SetDefault(true);
    DefaultButton = COOKButton;
    COCancelButton = Make<TButton>(this, "Cancel", 352, 290);
    COCancelButton->ModalResult = mrCancel;
    CancelButton = COCancelButton;

    // Only an existing path and file can be picked here; a typed name is still checked again on
    // OK.
    COOpenDialog = Make<TOpenDialog>(this, "Full filename of command-line version of external archiver",
                                     "All files(*.*)|*.*|EXE files(*.EXE)|*.EXE", "exe",
                                     ofPathMustExist | ofFileMustExist);
}

// Picks the format from the page context, then fills every field from that format's section.
// Because the program index is derived again, a name ReadArchiverSection turned into kOtherProgram
// shows as that entry.
void TCOptForm::Fill(int page, const std::string& whatText) {
    const int format = FormatIndexForKey(FormatKeyFor(page, whatText));
    COArcComboBox->SetItemIndex(format);
    const TMemIniFile ini(iniFileName_);
    const TArchiverSettings s = ReadArchiverSection(ini, ArchiveFormatEntries()[static_cast<size_t>(format)]);
    COProgComboBox->SetItemIndex(ProgramIndexFor(s.ProgramName));
    COFileEdit->SetText(s.FullFileName);
    COXEdit->SetText(s.ExtractFiles);
    COStoreEdit->SetText(s.NormalCompression);
    COMaxEdit->SetText(s.MaxCompression);
}

// No handler is set on the format box, so only a program choice reloads the fields.
void TCOptForm::COProgComboBoxSelect(TObject* /*sender*/) {
    // Picking a program starts over from its defaults; "" and "Other" have
    // none, so everything is cleared.
    const TArchiverTemplates t = DefaultTemplates(SelectedEntry(COProgComboBox), SelectedEntry(COArcComboBox));
    COFileEdit->SetText("");
    COXEdit->SetText(t.ExtractFiles);
    COStoreEdit->SetText(t.NormalCompression);
    COMaxEdit->SetText(t.MaxCompression);
}

void TCOptForm::COFileSpeedButtonClick(TObject* /*sender*/) {
    if (COOpenDialog->Execute()) COFileEdit->SetText(COOpenDialog->FileName);
}

// When validation fails the dialog stays open with focus on the full name field. Otherwise the
// fields are saved under the format currently selected, which may differ from the one Fill loaded.
void TCOptForm::COOKButtonClick(TObject* /*sender*/) {
    const std::string program = SelectedEntry(COProgComboBox);
    const std::string file = COFileEdit->Text();
    if (!ArchiverChoiceValid(program, file)) {
        ::MessageBoxA(Handle(), kArchiverChoiceWarning, nullptr, MB_OK | MB_ICONWARNING);
        COFileEdit->SetFocus();
        return;
    }
    const TArchiverSettings confirmed{program, file, COXEdit->Text(), COStoreEdit->Text(), COMaxEdit->Text()};
    TMemIniFile ini(iniFileName_);
    WriteArchiverSection(ini, SelectedEntry(COArcComboBox), confirmed);
    ini.UpdateFile();
    // Updated only after the ini write above, so the global and the file agree once the dialog
    // closes with mrOk.
    ArchiverSettings = confirmed;
    ModalResult = mrOk;
}

}  // namespace kq
