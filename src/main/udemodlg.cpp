// The one-line input dialog (see udemodlg.h).
#include "main/udemodlg.h"

#include <cmath>

namespace kq {

namespace {

// The size as designed at 120 pixels per inch; the controls sit where they
// belong at 96, 80 % of it.
constexpr int kDesignClientWidth = 420;
constexpr int kDesignClientHeight = 110;

}  // namespace

TDemoDlg::TDemoDlg(TComponent* owner) : TForm(owner, kDesignClientWidth, kDesignClientHeight) {
    Name = "DemoDlg";
    BorderResizable = false;
    Position = TPosition::poScreenCenter;
    Edit1 = Make<TEdit>(this, 10, 12, 316);
    OKButton = Make<TButton>(this, "&OK", 166, 52);
    OKButton->ModalResult = mrOk;
    OKButton->SetDefault(true);
    DefaultButton = OKButton;
    CancelButton1 = Make<TButton>(this, "&Cancel", 250, 52);
    CancelButton1->ModalResult = mrCancel;
    CancelButton = CancelButton1;
    SetActiveControl(Edit1);
    FormCreate(this);
}

void TDemoDlg::FormCreate(TObject*) {
    const double scale = static_cast<double>(PixelsPerInch()) / 120.0;
    // nearbyint rounds halves to even in the default rounding mode.
    SetClientSize(static_cast<int>(std::nearbyint(ClientWidth() * scale)),
                  static_cast<int>(std::nearbyint(ClientHeight() * scale)));
}

}  // namespace kq
