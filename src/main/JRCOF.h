// The archiver options dialog "Kestrum Compression options".
//
// The Kestrum jobs pack and unpack through a command-line archiver that the
// user names.  This dialog says which archiver serves the archive format in
// hand, where its program file lies and which three command templates
// (extract, normal compression, maximum compression) the jobs run.  It keeps
// one set per archive format in the settings file, in the sections "ZIP",
// "RAR", "7Z", "UHA" and "Other", each with the keys "ProgramName",
// "FullFileName", "ExtractFiles", "NormalCompression" and "MaxCompression",
// preselects the format from the job's file name, and hands what OK confirmed
// to the jobs through ArchiverSettings.
#pragma once

#include <string>
#include <vector>

#include "rtl/IniFiles.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

// The three command templates of an archiver.  They hold the placeholders
// "%archive", "%files", "%path_to_extract" and "%temp_path", which the jobs
// fill in; the dialog stores them as typed.
struct TArchiverTemplates {
    std::string ExtractFiles;
    std::string NormalCompression;
    std::string MaxCompression;
};

// One archiver as the dialog's OK confirmed it, named like its settings keys.
struct TArchiverSettings {
    std::string ProgramName;   // the program entry's text, e.g. "WinRAR (rar.exe)" or "Other"
    std::string FullFileName;  // the archiver's command-line program file
    std::string ExtractFiles;
    std::string NormalCompression;
    std::string MaxCompression;
};

// Written only by the dialog's OK; the jobs read it after an OK and fill the
// placeholders of the command fields in place.
extern TArchiverSettings ArchiverSettings;

// The format entries ("ZIP", "RAR", "7Z", "UHA", "Other"), which name the
// settings sections, and the program entries (an empty one, the four named
// archivers, "Other").
const std::vector<std::string>& ArchiveFormatEntries();
const std::vector<std::string>& ArchiverProgramEntries();
// The templates a program entry starts with in a format's section; empty
// for "" and "Other".  7-Zip's write the section's format where 7-Zip can
// ("-tzip" for "ZIP"), else 7z.
TArchiverTemplates DefaultTemplates(const std::string& programEntry, const std::string& formatEntry);
// The program a format starts with ("ZIP" gives "WinZip (wzzip.exe)").
std::string DefaultProgramFor(const std::string& formatEntry);

// The format key of the job's file name on `page` (the main window's page
// index): the source's extension on Kestrum Compress, the extension before
// ".kq" on Kestrum Expand, nothing elsewhere.  No point, case as typed.
std::string FormatKeyFor(int page, const std::string& whatText);
// The format entry for a key, without regard to case; "Other" when none.
int FormatIndexForKey(const std::string& key);
// The program entry whose whole text equals name, any case; "Other" when none.
int ProgramIndexFor(const std::string& name);

// What the dialog shows for a format: the section's program (or the format's
// default) as the entry it selects, and the section's file and templates with
// that entry's defaults.
TArchiverSettings ReadArchiverSection(const TMemIniFile& ini, const std::string& formatEntry);
// Writes the five keys, in their order, into the format's section.
void WriteArchiverSection(TMemIniFile& ini, const std::string& formatEntry, const TArchiverSettings& settings);

// OK accepts an existing program file whose name the program entry contains
// (any case: C:\Tools\7ZA.EXE for "7-Zip (7z.exe, 7za.exe)"), or any existing
// file for "Other".
bool ArchiverChoiceValid(const std::string& programEntry, const std::string& fullFileName);
// The warning OK shows otherwise.
extern const char* const kArchiverChoiceWarning;

class TCOptForm : public TForm {
public:
    // Fills the dialog for the main window's current page and What box.
    explicit TCOptForm(TComponent* owner);
    // Fills the dialog for a page, its What text and a settings file.
    TCOptForm(TComponent* owner, int page, const std::string& whatText, std::string iniFileName);

    TLabel* COArcLabel = nullptr;
    TComboBox* COArcComboBox = nullptr;
    TLabel* COProgLabel = nullptr;
    TComboBox* COProgComboBox = nullptr;
    TLabel* COFileLabel = nullptr;
    TEdit* COFileEdit = nullptr;
    TSpeedButton* COFileSpeedButton = nullptr;
    TGroupBox* COParamGroupBox = nullptr;
    TLabel* COXLabel = nullptr;
    TEdit* COXEdit = nullptr;
    TLabel* COStoreLabel = nullptr;
    TEdit* COStoreEdit = nullptr;
    TLabel* COMaxLabel = nullptr;
    TEdit* COMaxEdit = nullptr;
    TButton* COOKButton = nullptr;
    TButton* COCancelButton = nullptr;
    TOpenDialog* COOpenDialog = nullptr;

    void COProgComboBoxSelect(TObject* sender);
    void COFileSpeedButtonClick(TObject* sender);
    void COOKButtonClick(TObject* sender);

private:
    void BuildControls();
    void Fill(int page, const std::string& whatText);

    std::string iniFileName_;
};

}  // namespace kq
