// The About window "About Kestrum": a banner, the product and version text,
// a further line, the brand mark and OK.  The main window shows it modally
// from the Help menu.
#pragma once

#include "main/Jrtms.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

// The product label's first line: the name with a trademark sign and the
// version.
extern const char* const AboutProductLine;

class TAboutForm : public TForm {
public:
    explicit TAboutForm(TComponent* owner);

    TImage* Gob = nullptr;
    TLabel* ProductLabel = nullptr;
    TLabel* SecondLabel = nullptr;
    TJRtm* JRtm1 = nullptr;
    TButton* ABitBtn = nullptr;

    // Fills the two labels.
    void FormCreate(TObject* sender);

private:
    static void PaintBanner(TCanvas& canvas, const RECT& r);
};

}  // namespace kq
