/*
 * Runs the system's modal dialogs and one small form of the layer. Each entry point first calls
 * App().CancelHint, then opens its dialog over DialogOwner's window. TOpenDialog and TSaveDialog
 * share Run, which turns the component's fields into an OPENFILENAMEA and writes the chosen names
 * back into FileName, Files and FilterIndex. MessageDlg turns a set of button bits into one
 * MessageBox style. InputQuery builds a TInputQueryForm on the stack and reads its edit once
 * ShowModal has returned.
 */
#include "ui/Dialogs.h"

#include <commdlg.h>

#include "ui/StdCtrls.h"

namespace kq {

namespace {

// The owner is the thread's active window, else the main form's window, else null, which leaves
// the dialog without an owner.
HWND DialogOwner() {
    HWND owner = GetActiveWindow();
    if (!owner && App().MainForm()) owner = App().MainForm()->Handle();
    return owner;
}

// "a|b|c|d" as the system's file dialogs want it: parts ended by NULs, the
// whole ended by a second NUL.
std::string SystemFilter(const std::string& filter) {
    // Example: "ZIP(*.ZIP)|*.ZIP" becomes "ZIP(*.ZIP)\0*.ZIP\0\0". The string's own terminator
    // then adds a further NUL.
    std::string result = filter;
    for (char& c : result)
        if (c == '|') c = '\0';
    result.push_back('\0');
    result.push_back('\0');
    return result;
}

}  // namespace

// ---------------------------------------------------------------- file dialogs

TOpenDialog::TOpenDialog(TComponent* owner, std::string title, std::string filter, std::string defaultExt,
                         TOpenOptions options)
    : TComponent(owner), Title(std::move(title)), Filter(std::move(filter)), DefaultExt(std::move(defaultExt)),
      Options(options) {}

bool TOpenDialog::Execute() { return Run(false); }
bool TSaveDialog::Execute() { return Run(true); }

bool TOpenDialog::Run(bool save) {
    // The buffer is 32 KB because a multiple selection returns every chosen name in it. Any
    // current FileName is copied in as the dialog's starting name.
    std::string buffer(32 * 1024, '\0');
    buffer.replace(0, FileName.size(), FileName.substr(0, buffer.size() - 1));
    const std::string filter = SystemFilter(Filter);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = DialogOwner();
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    // FilterIndex is read back after a successful run, so the next Execute opens on the filter the
    // user last picked.
    ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
    ofn.lpstrFile = &buffer[0];
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
    ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
    ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    // OFN_NOCHANGEDIR is set whatever Options holds. The remaining flags map one for one from the
    // option bits.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (Options & ofOverwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
    if (Options & ofPathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
    if (Options & ofFileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
    if (Options & ofEnableSizing) ofn.Flags |= OFN_ENABLESIZING;
    if (Options & ofAllowMultiSelect) ofn.Flags |= OFN_ALLOWMULTISELECT;
    if (Options & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
    App().CancelHint();
    const BOOL ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    if (!ok) return false;
    FilterIndex = static_cast<int>(ofn.nFilterIndex);
    Files.clear();
    // The buffer holds NUL-separated parts. With a multiple selection in the explorer style it
    // holds the folder followed by the names, for example "C:\dir\0a.zip\0b.zip\0\0", which gives
    // "C:\dir\a.zip" and "C:\dir\b.zip". A single choice is one full path followed by an empty
    // part.
    const char* p = buffer.c_str();
    const std::string first = p;
    p += first.size() + 1;
    if ((Options & ofAllowMultiSelect) && *p) {
        // A folder, then the names chosen in it.
        for (; *p; p += std::string(p).size() + 1) Files.push_back(IncludeTrailingPathDelimiter(first) + p);
    } else {
        Files.push_back(first);
    }
    FileName = Files.front();
    return true;
}

// ---------------------------------------------------------------- message dialogs

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/) {
    UINT flags = MB_OK;
    // Styles are tested from the largest set down, and the first one fully contained wins.
    // Example: mbYes|mbNo gives MB_YESNO. A lone mbYes matches nothing and stays MB_OK.
    if ((buttons & (mbYes | mbNo | mbCancel)) == (mbYes | mbNo | mbCancel)) flags = MB_YESNOCANCEL;
    else if ((buttons & (mbYes | mbNo)) == (mbYes | mbNo)) flags = MB_YESNO;
    else if ((buttons & (mbAbort | mbRetry | mbIgnore)) == (mbAbort | mbRetry | mbIgnore)) flags = MB_ABORTRETRYIGNORE;
    else if ((buttons & (mbRetry | mbCancel)) == (mbRetry | mbCancel)) flags = MB_RETRYCANCEL;
    else if ((buttons & (mbOK | mbCancel)) == (mbOK | mbCancel)) flags = MB_OKCANCEL;
    const char* caption = "";
    switch (type) {
    case TMsgDlgType::mtWarning: flags |= MB_ICONWARNING; caption = "Warning"; break;
    case TMsgDlgType::mtError: flags |= MB_ICONERROR; caption = "Error"; break;
    case TMsgDlgType::mtInformation: flags |= MB_ICONINFORMATION; caption = "Information"; break;
    case TMsgDlgType::mtConfirmation: flags |= MB_ICONQUESTION; caption = "Confirmation"; break;
    // mtCustom adds no icon and uses the application title as the caption.
    case TMsgDlgType::mtCustom: caption = App().Title.c_str(); break;
    }
    App().CancelHint();
    return MessageBoxA(DialogOwner(), text.c_str(), caption, flags);
}

void ShowMessage(const std::string& text) {
    App().CancelHint();
    MessageBoxA(DialogOwner(), text.c_str(), App().Title.c_str(), MB_OK);
}

// ---------------------------------------------------------------- input query

namespace {

class TInputQueryForm : public TForm {
public:
    TInputQueryForm(TComponent* owner, const std::string& caption, const std::string& prompt,
                    const std::string& value)
        : TForm(owner, 320, 100) {
        SetCaption(caption);
        BorderResizable = false;
        // Layout inside a 320-pixel client: the edit spans 8 to 312, and the Cancel button ends at
        // 237+75=312, so both margins are 8 pixels.
        Make<TLabel>(this, prompt, 8, 10);
        Edit = Make<TEdit>(this, 8, 30, 304);
        Edit->SetText(value);
        auto* ok = Make<TButton>(this, "OK", 156, 66, 75, 25);
        ok->ModalResult = mrOk;
        ok->SetDefault(true);
        auto* cancel = Make<TButton>(this, "Cancel", 237, 66, 75, 25);
        cancel->ModalResult = mrCancel;
        CancelButton = cancel;
        // Focus and selection are set on show so that typing replaces the given value.
        OnShow = [this](TObject*) {
            Edit->SetFocus();
            Edit->SelectAll();
        };
    }
    TEdit* Edit;
};

}  // namespace

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    // The form has no owner and lives on the stack, so Edit is still valid when its text is read
    // after ShowModal.
    TInputQueryForm form(nullptr, caption, prompt, value);
    if (form.ShowModal() != mrOk) return false;
    value = form.Edit->Text();
    return true;
}

}  // namespace kq
