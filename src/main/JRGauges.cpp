/*
 * Draws and drives the progress gauge. Most setters store a property and invalidate for the next
 * paint cycle, but Percent repaints at once and counts that paint. SetPartsComplete clamps a part
 * count to the scale and derives Percent from it. Changing any of the three scale sizes resets
 * both to zero. Paint draws the sunken frame, an optional interior ring, then the four segments
 * that ComputeBar lays out, each labelled with the same centred text clipped to it.
 */
#include "main/JRGauges.h"

#include <cmath>
#include <cstdio>

namespace kq {

namespace {

// Round to the nearest integer, ties to even (the processor's default mode).
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

TJRGauge::TJRGauge(TWinControl* parent, int left, int top, int width, int height)
    : TGraphicControl(OwnerFor(parent), parent, left, top, width, height) {
    // The percentage text starts in the bar colour, and SetBarColor keeps the two in step.
    Font().SetColor(barColor_);
}

void TJRGauge::SetBackColor(TColor value) {
    if (value == backColor_) return;
    backColor_ = value;
    Invalidate();
}

void TJRGauge::SetBarColor(TColor value) {
    if (value == barColor_) return;
    barColor_ = value;
    Font().SetColor(value);
    Invalidate();
}

void TJRGauge::SetBorderWidth(int value) {
    if (value == borderWidth_) return;
    borderWidth_ = value;
    Invalidate();
}

void TJRGauge::SetInteriorOffset(uint8_t value) {
    if (value == interiorOffset_) return;
    interiorOffset_ = value;
    Invalidate();
}

void TJRGauge::SetShowPercent(bool value) {
    if (value == showPercent_) return;
    showPercent_ = value;
    Invalidate();
}

void TJRGauge::SetPartsComplete(int value) {
    if (value == partsComplete_) return;
    // The top is summed in 64 bits so TotalParts plus OverTotalParts cannot overflow. With the
    // defaults (100, 34 below, 34 over), 150 is stored as 134 and -50 as -34.
    const int64_t top = static_cast<int64_t>(totalParts_) + overTotalParts_;
    if (value > top) partsComplete_ = static_cast<int>(top);
    else if (value < -belowZeroParts_) partsComplete_ = -belowZeroParts_;
    else partsComplete_ = value;
    // With no total there is no percentage: the division is not made.
    if (totalParts_ == 0) return;
    // Parts outside the main range give a percentage outside 0..100; for example, 134 of 100 parts
    // gives 134 %.
    SetPercent(static_cast<float>(static_cast<double>(partsComplete_) / totalParts_ * 100.0));
}

void TJRGauge::SetPercent(float value) {
    if (value == percent_) return;
    percent_ = value;
    // Repaint paints now instead of waiting like Invalidate, so the bar keeps up with a running
    // job.
    ++immediatePaints_;
    Repaint();
}

void TJRGauge::ScaleChanged() {
    // Old parts and percentage mean nothing on a new scale, so both go back to zero; SetPercent
    // does nothing if the percentage was already zero.
    partsComplete_ = 0;
    SetPercent(0.0f);
}

void TJRGauge::SetTotalParts(int value) {
    if (value == totalParts_) return;
    totalParts_ = value;
    ScaleChanged();
}

void TJRGauge::SetBelowZeroParts(int value) {
    if (value == belowZeroParts_) return;
    belowZeroParts_ = value;
    ScaleChanged();
}

void TJRGauge::SetOverTotalParts(int value) {
    if (value == overTotalParts_) return;
    overTotalParts_ = value;
    ScaleChanged();
}

std::string TJRGauge::PercentText() const {
    if (!showPercent_) return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f%%", static_cast<double>(percent_));
    std::string text = buffer;
    // The user's decimal separator in place of the point.
    char separator[8] = ".";
    // If the lookup fails or gives an empty separator, the point stays. Only the first point is
    // replaced, so "45.00%" becomes "45,00%" with a comma.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) > 0 && separator[0]) {
        const auto point = text.find('.');
        if (point != std::string::npos) text.replace(point, 1, separator);
    }
    return text;
}

TGaugeBar TJRGauge::ComputeBar(const RECT& r, int inset) const {
    TGaugeBar bar;
    const int64_t parts = static_cast<int64_t>(belowZeroParts_) + totalParts_ + overTotalParts_;
    if (parts <= 0) return bar;  // no scale to draw on
    bar.Valid = true;
    const int width = r.right - 2 * inset - borderWidth_;
    // This is pixels per part. For example, width 168 with the default 34+100+34 parts gives s =
    // 1, so with x0 = 2, ZeroX is 36, EndX is 136 and RightX is 170.
    const double s = static_cast<double>(width) / static_cast<double>(parts);
    const int x0 = borderWidth_ + inset;
    bar.Top = borderWidth_ + inset;
    bar.Bottom = r.bottom - inset;
    bar.ZeroX = x0 + static_cast<int>(std::trunc(belowZeroParts_ * s));
    bar.EndX = x0 + static_cast<int>(std::trunc((static_cast<double>(belowZeroParts_) + totalParts_) * s));
    bar.RightX = x0 + static_cast<int>(std::trunc(static_cast<double>(parts) * s));
    const double percent = percent_;
    const TColor face = clBtnFace;
    auto& seg = bar.Segments;
    // Each segment starts where the previous one ended.
    if (percent < 0) {
        // Below zero the fill grows leftward from ZeroX: at -20 % in the example above, vX = 36 -
        // 20 = 16, and segment 1 (16..36) is drawn filled.
        const int vX = bar.ZeroX + RoundEven(totalParts_ * s * percent / 100.0);
        seg[0] = {x0, vX, barColor_, face};
        seg[1] = {vX, bar.ZeroX, face, barColor_};
        seg[2] = {bar.ZeroX, bar.EndX, barColor_, backColor_};
        seg[3] = {bar.EndX, bar.RightX, barColor_, face};
    } else if (percent <= 100) {
        // At 45 %, fillX = 36 + 45 = 81, so segment 1 is filled and segment 2 shows the
        // background. Ties round to even, so 2.5 pixels becomes 2.
        const int fillX = bar.ZeroX + RoundEven(totalParts_ * s * percent / 100.0);
        seg[0] = {x0, bar.ZeroX, barColor_, face};
        seg[1] = {bar.ZeroX, fillX, backColor_, barColor_};
        seg[2] = {fillX, bar.EndX, barColor_, backColor_};
        seg[3] = {bar.EndX, bar.RightX, barColor_, face};
    } else {
        // Over 100 % the main range is full and the excess runs on from EndX: 120 % gives overX =
        // 136 + 20 = 156.
        const int overX = bar.EndX + RoundEven(totalParts_ * s * (percent - 100.0) / 100.0);
        seg[0] = {x0, bar.ZeroX, barColor_, face};
        seg[1] = {bar.ZeroX, bar.EndX, backColor_, barColor_};
        seg[2] = {bar.EndX, overX, face, barColor_};
        seg[3] = {overX, bar.RightX, barColor_, face};
    }
    return bar;
}

void DrawSunkenFrame(TCanvas& canvas, const RECT& r) {
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    auto line = [&](TColor color, std::vector<POINT> points) {
        canvas.Pen.Color = color;
        canvas.Pen.Width = 1;
        canvas.Polyline(points);
    };
    line(clBtnShadow, {{L, B - 1}, {L, T}, {R, T}});
    line(clBtnHighlight, {{R - 1, T + 1}, {R - 1, B - 1}, {L, B - 1}});
    line(clBtnText, {{L + 1, B - 2}, {L + 1, T + 1}, {R - 1, T + 1}});
    line(clBtnFace, {{R - 2, T + 2}, {R - 2, B - 2}, {L + 1, B - 2}});
}

void TJRGauge::Paint(TCanvas& canvas) {
    canvas.Font = Font();
    const RECT client = ClientRect();
    const RECT r{borderWidth_, borderWidth_, client.right - borderWidth_, client.bottom - borderWidth_};
    DrawSunkenFrame(canvas, r);
    // The ring uses the control's colour and an inside-frame pen, so its width grows inward. A
    // clear brush leaves the interior alone.
    if (interiorOffset_ > 0) {
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Pen.Color = Color();
        canvas.Pen.Style = TPenStyle::psInsideFrame;
        canvas.Pen.Width = interiorOffset_;
        canvas.Rectangle(r.left + 2, r.top + 2, r.right - 2, r.bottom - 2);
        canvas.Pen.Width = 1;
        canvas.Pen.Style = TPenStyle::psSolid;
        canvas.Brush.Style = TBrushStyle::bsSolid;
    }
    DrawGaugeBar(canvas, r, interiorOffset_ + 2);
}

void TJRGauge::DrawGaugeBar(TCanvas& canvas, const RECT& r, int inset) {
    const TGaugeBar bar = ComputeBar(r, inset);
    if (!bar.Valid) return;
    const std::string text = PercentText();
    HDC dc = canvas.Handle();
    // Every segment shares one centre point, so the clipped pieces join into one string that
    // changes colour at each segment border.
    const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
    const int x = r.right / 2;
    const int y = (r.bottom - canvas.TextHeight("X")) / 2;
    for (const TGaugeSegment& s : bar.Segments) {
        // Empty segments are skipped, such as segment 1 at 0 %, or segment 0 when a deeply
        // negative percentage puts vX left of x0.
        if (s.Right <= s.Left) continue;
        canvas.Font.SetColor(s.TextColor);
        canvas.Brush.Color = s.BackColor;
        canvas.TextRect(RECT{s.Left, bar.Top, s.Right, bar.Bottom}, x, y, text);
    }
    SetTextAlign(dc, oldAlign);
}

}  // namespace kq
