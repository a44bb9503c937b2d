// The main window's side of the ZIP options and of the archive kits'
// questions: the Options... button of ZIP Compress, which entries the ZIP
// Compress kit may process in freshen mode, and the password and overwrite
// questions of the ZIP Expand kit.
#include "main/JRZCOF.h"
#include "main/Jrmf.h"
#include "main/udemodlg.h"
#include "rtl/SysUtils.h"

namespace kq {

void TForm1::ZCOptButtonClick(TObject*) {
    TZCOptForm options(nullptr);
    options.ShowModal();
}

void TForm1::ZCAbZipKitConfirmProcessItem(TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType processType,
                                          bool& confirm) {
    if (processType != ptAdd || !FreshenOnly) {
        confirm = true;
        return;
    }
    // "Freshen existing files": only files the archive holds already.
    const TAbArchive* archive = ZCAbZipKit->CurrentArchive();
    confirm = item && archive && archive->ItemTable && archive->ItemTable->HasLiveItemNamed(item->StoredName());
}

void TForm1::ZEAbZipKitNeedPassword(TAbBaseBrowser*, std::string& newPassword) {
    TDemoDlg dialog(nullptr);
    dialog.SetCaption("Need Password");
    dialog.Edit1->SetText("");
    dialog.Edit1->SetPasswordChar(kPasswordMask);
    ++passwordQuestions_;
    if (dialog.ShowModal() == mrOk) newPassword = dialog.Edit1->Text();
    // Cancel, like an empty answer, gives the entry up: its failure then
    // says so instead of the engine's "aborted".
    if (newPassword.empty()) passwordRefused_ = true;
}

void TForm1::ZEAbZipKitConfirmOverwrite(std::string& name, bool& confirm) {
    App().CancelHint();
    confirm = MessageBoxA(nullptr, Format("Overwrite %s?", name.c_str()).c_str(), "Confirmation",
                          MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

}  // namespace kq
