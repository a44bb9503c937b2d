// The progress gauge of the Kestrum pages.
//
// One value as a bar inside a two-pixel sunken frame, with the percentage
// drawn across it.  The scale has three ranges side by side: below zero
// (BelowZeroParts), the main range 0..TotalParts (0 to 100 %) and over the
// total (OverTotalParts), so a compression figure that runs negative or
// beyond the source size still shows.  The text is drawn once per segment,
// clipped to it and in that segment's colour, so it changes colour exactly
// where the bar ends.
#pragma once

#include <array>
#include <string>

#include "ui/Controls.h"

namespace kq {

// One horizontal segment of the bar: [Left, Right), with its colours.
struct TGaugeSegment {
    int Left = 0, Right = 0;
    TColor TextColor = 0, BackColor = 0;
};

// The bar of a gauge for its current properties, given the rectangle inside
// the border and the inset of the bar from it.  Valid is false when the
// scale has no width (no parts), in which case nothing but the frame shows.
struct TGaugeBar {
    bool Valid = false;
    int Top = 0, Bottom = 0;
    int ZeroX = 0, EndX = 0, RightX = 0;
    std::array<TGaugeSegment, 4> Segments;
};

class TJRGauge : public TGraphicControl {
public:
    TJRGauge(TWinControl* parent, int left, int top, int width = 100, int height = 24);

    TColor BackColor() const { return backColor_; }
    void SetBackColor(TColor value);
    TColor BarColor() const { return barColor_; }
    void SetBarColor(TColor value);  // also sets Font().Color
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int value);
    uint8_t InteriorOffset() const { return interiorOffset_; }
    void SetInteriorOffset(uint8_t value);
    int PartsComplete() const { return partsComplete_; }
    void SetPartsComplete(int value);  // clamped to [-BelowZeroParts, TotalParts + OverTotalParts]
    float Percent() const { return percent_; }
    void SetPercent(float value);  // not clamped; paints at once
    bool ShowPercent() const { return showPercent_; }
    void SetShowPercent(bool value);
    int TotalParts() const { return totalParts_; }
    void SetTotalParts(int value);
    int BelowZeroParts() const { return belowZeroParts_; }
    void SetBelowZeroParts(int value);
    int OverTotalParts() const { return overTotalParts_; }
    void SetOverTotalParts(int value);

    // The percentage as the gauge writes it ("45.00%"), with the user's
    // decimal separator; empty when ShowPercent is off.
    std::string PercentText() const;
    // The bar's geometry for a rectangle R inside the border and an inset.
    TGaugeBar ComputeBar(const RECT& r, int inset) const;

    // How often the gauge painted itself at once (a Percent change) rather
    // than waiting for the next paint cycle; tests watch it.
    int ImmediatePaints() const { return immediatePaints_; }

protected:
    void Paint(TCanvas& canvas) override;

private:
    void ScaleChanged();
    void DrawGaugeBar(TCanvas& canvas, const RECT& r, int inset);

    TColor backColor_ = clWhite;
    TColor barColor_ = clHighlight;
    int borderWidth_ = 0;
    uint8_t interiorOffset_ = 0;
    int partsComplete_ = 0;
    float percent_ = 0.0f;
    bool showPercent_ = true;
    int totalParts_ = 100;
    int belowZeroParts_ = 34;
    int overTotalParts_ = 34;
    int immediatePaints_ = 0;
};

// The two-pixel sunken frame around a rectangle.
void DrawSunkenFrame(TCanvas& canvas, const RECT& r);

}  // namespace kq
