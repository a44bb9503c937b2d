/*
 * Builds the modal About window in code and paints its banner. The constructor creates the banner
 * image, two centred labels, the brand mark and an OK button, then calls FormCreate to fill the
 * labels. The banner is drawn on demand by the static PaintBanner, which needs no form state.
 */
#include "main/Jraf.h"

namespace kq {

// "\x99" is the trademark sign in the ANSI code page the window uses.
const char* const AboutProductLine = "Kestrum\x99 4.0";

namespace {

// Shared by the product label, the closing line and the OK button, each of which copies it with
// Assign.
TFont DialogFont() {
    TFont font;
    font.SetName("MS Sans Serif");
    font.SetHeight(-13);
    return font;
}

}  // namespace

TAboutForm::TAboutForm(TComponent* owner) : TForm(owner, 592, 379) {
    Name = "AboutForm";
    SetCaption("About Kestrum");
    BorderResizable = false;
    Position = TPosition::poDesigned;
    const TFont font = DialogFont();

    Gob = Make<TImage>(this, 8, 8, 417, 121);
    // PaintBanner is static, so the lambda captures nothing and works only from the canvas and
    // rectangle it is given.
    Gob->OnPaint = [](TCanvas& canvas, const RECT& r) { PaintBanner(canvas, r); };
    ProductLabel = Make<TLabel>(this, "", 8, 136, 417, 49, TAlignment::taCenter);
    ProductLabel->Font().Assign(font);
    SecondLabel = Make<TLabel>(this, "", 8, 320, 417, 49, TAlignment::taCenter);
    SecondLabel->Font().Assign(font);
    JRtm1 = Make<TJRtm>(this, 472, 304, 73, 49);
    ABitBtn = Make<TButton>(this, "OK", 448, 16, 129, 27);
    ABitBtn->Font().Assign(font);
    // mrOk as ModalResult, plus being both default and cancel button, lets Enter and Escape close
    // the window through this one button.
    ABitBtn->ModalResult = mrOk;
    ABitBtn->SetDefault(true);
    DefaultButton = ABitBtn;
    CancelButton = ABitBtn;
    // Runs last, once both labels exist, since it writes straight into them.
    FormCreate(this);
}

void TAboutForm::FormCreate(TObject*) {
    ProductLabel->SetCaption(std::string(AboutProductLine) +
                             "\nDesktop archive tool for Windows\nZIP, tar and gzip archives built in");
    SecondLabel->SetCaption("\nThank you for using Kestrum.");
}

// The banner: a band shading from the highlight colour to the window colour
// with the product's name across it.
void TAboutForm::PaintBanner(TCanvas& canvas, const RECT& r) {
    const COLORREF from = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF to = GetSysColor(COLOR_WINDOW);
    const int height = r.bottom - r.top;
    for (int y = 0; y < height; ++y) {
        // Divides by height - 1 so the last row gets exactly the window colour; for a 121-pixel
        // banner, row 60 is the halfway mix. The guard keeps a 1-pixel banner from dividing by
        // zero.
        auto mix = [&](int a, int b) { return a + (b - a) * y / (height > 1 ? height - 1 : 1); };
        canvas.Brush.Color = static_cast<TColor>(RGB(mix(GetRValue(from), GetRValue(to)),
                                                     mix(GetGValue(from), GetGValue(to)),
                                                     mix(GetBValue(from), GetBValue(to))));
        canvas.FillRect(RECT{r.left, r.top + y, r.right, r.top + y + 1});
    }
    TFont title;
    title.SetName("Times New Roman");
    title.SetHeight(-56);
    title.SetStyle(fsBold);
    HDC dc = canvas.Handle();
    HGDIOBJ oldFont = SelectObject(dc, title.Handle());
    const std::string name = "Kestrum";
    SIZE extent{};
    // The measured size centres the name: text 300 wide in a 417-wide banner starts 58 pixels in.
    GetTextExtentPoint32A(dc, name.c_str(), static_cast<int>(name.size()), &extent);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    TextOutA(dc, r.left + (r.right - r.left - extent.cx) / 2, r.top + (height - extent.cy) / 2, name.c_str(),
             static_cast<int>(name.size()));
    // Putting the previous font back before `title` goes out of scope keeps the device context
    // from holding a font that is about to be destroyed.
    SelectObject(dc, oldFont);
}

}  // namespace kq
