// The one-line input dialog: an edit, OK and Cancel.  The main window uses
// it for the password question of ZIP Expand and for moving archive rows to
// another folder; each caller sets the caption and the edit's text before
// showing it.
#pragma once

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

class TDemoDlg : public TForm {
public:
    explicit TDemoDlg(TComponent* owner);

    TEdit* Edit1 = nullptr;
    TButton* OKButton = nullptr;
    TButton* CancelButton1 = nullptr;

    // Scales the client area, designed at 120 pixels per inch, to the screen.
    void FormCreate(TObject* sender);
};

}  // namespace kq
