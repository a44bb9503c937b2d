// The progress meters of the ZIP pages (see AbMeter.h).
#include "main/AbMeter.h"

#include <algorithm>
#include <string>

#include "main/JRGauges.h"

namespace kq {

TAbMeter::TAbMeter(TWinControl* parent, int left, int top, int width, int height)
    : TGraphicControl(OwnerFor(parent), parent, left, top, width, height) {}

void TAbMeter::SetProgress(uint8_t percent) {
    // Larger values are clamped, so 250 shows as 100.
    percent = std::min<uint8_t>(percent, 100);
    // An unchanged percentage returns before Repaint, so repeated reports of one value cost no
    // painting.
    if (percent == progress_) return;
    progress_ = percent;
    Repaint();
}

void TAbMeter::Paint(TCanvas& canvas) {
    const RECT client = ClientRect();
    canvas.Brush.Color = clWhite;
    canvas.FillRect(client);
    DrawSunkenFrame(canvas, client);
    const RECT inside{client.left + 2, client.top + 2, client.right - 2, client.bottom - 2};
    // The bar's right edge scales the inner width by the percentage, rounding down. For example,
    // an inner width of 146 at 50% gives left + 73.
    const int fill = inside.left + (inside.right - inside.left) * progress_ / 100;
    // At 0% the fill rectangle would have no width, so the bar is skipped.
    if (fill > inside.left) {
        canvas.Brush.Color = clHighlight;
        canvas.FillRect(RECT{inside.left, inside.top, fill, inside.bottom});
    }
    canvas.Font = Font();
    const std::string text = std::to_string(progress_) + "%";
    HDC dc = canvas.Handle();
    // A transparent background keeps the percentage text from painting over the bar behind it.
    SetBkMode(dc, TRANSPARENT);
    RECT textRect = inside;
    DrawTextA(dc, text.c_str(), -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void TAbVCLMeterLink::SetMeter(TAbMeter* meter) {
    meter_ = meter;
    // A null meter clears both callbacks, so reports reach nothing.
    if (!meter) {
        OnShowProgress = nullptr;
        OnResetMeter = nullptr;
        return;
    }
    // The callbacks call the captured meter directly, so it has to stay alive while they are set.
    OnShowProgress = [meter](uint8_t progress) { meter->SetProgress(progress); };
    OnResetMeter = [meter] { meter->Reset(); };
}

}  // namespace kq
