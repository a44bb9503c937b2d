// The system's file dialogs, message dialogs and a one-line input query.
#pragma once

#include <string>
#include <vector>

#include "ui/Forms.h"

namespace kq {

enum TOpenOption : unsigned {
    ofOverwritePrompt = 1,
    ofPathMustExist = 2,
    ofFileMustExist = 4,
    ofEnableSizing = 8,
    ofAllowMultiSelect = 16,
    ofHideReadOnly = 32,
    ofNoChangeDir = 64,
};
using TOpenOptions = unsigned;

// Open and save dialogs.  Filter: descriptions and patterns separated by
// vertical bars ("All files(*.*)|*.*|ZIP files(*.ZIP)|*.ZIP").
class TOpenDialog : public TComponent {
public:
    TOpenDialog(TComponent* owner, std::string title, std::string filter, std::string defaultExt = "",
                TOpenOptions options = 0);
    std::string Title, Filter, DefaultExt, FileName, InitialDir;
    TOpenOptions Options;
    int FilterIndex = 1;
    std::vector<std::string> Files;  // every chosen file (ofAllowMultiSelect)
    // Runs the dialog owned by the active form; true when the user chose.
    virtual bool Execute();

protected:
    bool Run(bool save);
};

class TSaveDialog : public TOpenDialog {
public:
    using TOpenDialog::TOpenDialog;
    bool Execute() override;
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// A message box with the type's icon and caption ("Warning", "Error",
// "Information", "Confirmation"), owned by the active form; returns the
// modal result of the pressed button (mrYes, mrOk...).
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
void ShowMessage(const std::string& text);

// A small modal form with a prompt and an edit; true on OK, with `value` set.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace kq
