// The product's brand mark, TJRtm: three polygons on a 69 by 69 design grid,
// stretched to the control's size in both directions.  The control paints
// only the polygons, with the canvas's default black pen and white brush.
#pragma once

#include <array>
#include <vector>

#include "ui/Controls.h"
#include "ui/Graphics.h"

namespace kq {

// The design grid: x from the left edge, y stored with an offset of 135 (a
// stored y of 135 is the top edge).
constexpr int BrandGridSize = 69;
constexpr int BrandYOffset = 135;

struct TBrandVertex {
    int x, y;
};
// The three polygons: two letters, then the second letter's inner counter,
// which is drawn over it.
const std::array<std::vector<TBrandVertex>, 3>& BrandPolygons();

// The polygons scaled to r: X = Round(x * width / 69) + left, Y likewise
// from y - 135, rounding halves to even.
std::array<std::vector<POINT>, 3> BrandPolygonsIn(const RECT& r);
// Draws them with the canvas's current pen and brush.
void DrawBrandMark(TCanvas& canvas, const RECT& r);

class TJRtm : public TGraphicControl {
public:
    TJRtm(TWinControl* parent, int left, int top, int width = 69, int height = 69);

    TColor BackColor() const { return backColor_; }
    void SetBackColor(TColor value);
    TColor BarColor() const { return barColor_; }
    void SetBarColor(TColor value);

protected:
    void Paint(TCanvas& canvas) override;

private:
    // Stored and repainted on change; the picture does not use them.
    TColor backColor_ = clBtnFace;
    TColor barColor_ = clHighlight;
};

}  // namespace kq
