// The frame shared by the setup and removal windows.
#include "setup/YWSetupWindow.h"

namespace kq {

TYWSetupWindow::TYWSetupWindow(TComponent* owner, const std::string& caption, const std::string& first,
                               const std::string& second)
    : TForm(owner, 561, 440) {
    BorderResizable = false;
    Position = TPosition::poScreenCenter;
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-11);
    SetCaption(caption);
    Image1 = Make<TImage>(this, 16, 8, 529, 121);
    Image1->OnPaint = PaintBanner;
    BitBtn1 = Make<TButton>(this, first, 176, 408, 97, 25);
    BitBtn2 = Make<TButton>(this, second, 296, 408, 97, 25);
}

void TYWSetupWindow::PaintBanner(TCanvas& canvas, const RECT& r) {
    // A band from dark to light blue with the product's name on it.
    const int height = r.bottom - r.top;
    for (int y = 0; y < height; ++y) {
        // The shade runs from 40 on the top row to 190 on the bottom row. With height 121, row 60
        // gives 40 + 150*60/120 = 115. A band one row high divides by 1 instead of 0.
        const int shade = 40 + 150 * y / (height > 1 ? height - 1 : 1);
        canvas.Brush.Color = static_cast<TColor>(RGB(shade / 3, shade / 2 + 20, 90 + shade));
        canvas.FillRect(RECT{r.left, r.top + y, r.right, r.top + y + 1});
    }
    const HDC dc = canvas.Handle();
    // The negative height asks for a character height of 40 units rather than a cell height.
    const HFONT font = CreateFontA(-40, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
    const HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT text = r;
    DrawTextA(dc, "Kestrum", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The old font goes back into the context before the new one is deleted, because a font still
    // selected into a context must not be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
}

void TYWSetupWindow::RunAndClose(const std::function<void()>& work) {
    // The window is hidden first, so it is not left on screen while the work runs.
    Hide();
    App().Guard(work);
    Close();
}

// Returns true only for the Yes answer.
bool AskWarning(const std::string& text) { return App().MessageBox(text, "Warning", MB_YESNO) == IDYES; }

void TellWarning(const std::string& text) { App().MessageBox(text, "Warning", MB_OK); }

}  // namespace kq
