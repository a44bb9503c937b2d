/*
 * Builds the brand mark's three vertex lists once, scales them into a rectangle and paints them as
 * filled polygons. TJRtm is a graphic control whose Paint sends its client rectangle down that
 * path. BrandPolygons returns the same static array on every call, BrandPolygonsIn maps it into a
 * rectangle, and DrawBrandMark fills the polygons in order. The control's two colors only cause
 * repaints.
 */
#include "main/Jrtms.h"

#include <cmath>

namespace kq {

const std::array<std::vector<TBrandVertex>, 3>& BrandPolygons() {
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::array<std::vector<TBrandVertex>, 3> polygons = {{
    // Letter K: 37 vertices
    std::vector<TBrandVertex>{{7, 135}, {16, 135}, {16, 141}, {16, 148}, {16, 155}, {16, 162}, {18, 155}, {21, 148}, {24, 141}, {27, 135}, {32, 135}, {37, 135}, {33, 142}, {30, 150}, {27, 157}, {24, 165}, {27, 173}, {30, 182}, {33, 191}, {37, 200}, {32, 200}, {27, 200}, {25, 194}, {23, 188}, {21, 182}, {19, 176}, {16, 182}, {16, 191}, {16, 200}, {7, 200}, {7, 191}, {7, 183}, {7, 175}, {7, 167}, {7, 159}, {7, 151}, {7, 143}},
    // Letter Q: 31 vertices
    std::vector<TBrandVertex>{{51, 135}, {54, 136}, {56, 138}, {59, 141}, {61, 145}, {62, 150}, {63, 156}, {64, 163}, {64, 169}, {63, 176}, {62, 182}, {61, 187}, {65, 200}, {59, 191}, {56, 194}, {54, 196}, {51, 197}, {48, 196}, {46, 194}, {43, 191}, {41, 187}, {40, 182}, {39, 176}, {38, 169}, {38, 163}, {39, 156}, {40, 150}, {41, 145}, {43, 141}, {46, 138}, {48, 136}},
    // Counter: 19 vertices
    std::vector<TBrandVertex>{{51, 145}, {53, 146}, {55, 149}, {56, 155}, {57, 161}, {57, 168}, {56, 174}, {55, 180}, {54, 184}, {52, 187}, {50, 187}, {48, 184}, {47, 180}, {46, 174}, {45, 168}, {45, 161}, {46, 155}, {47, 149}, {49, 146}},
    }};
    return polygons;
}

std::array<std::vector<POINT>, 3> BrandPolygonsIn(const RECT& r) {
    // Each axis is scaled from the 69-unit grid. For r = {10, 20, 148, 158}, sx = sy = 2, so the
    // vertex (7, 135) maps to (7*2+10, 0*2+20) = (24, 20).
    const double sx = static_cast<double>(r.right - r.left) / BrandGridSize;
    const double sy = static_cast<double>(r.bottom - r.top) / BrandGridSize;
    std::array<std::vector<POINT>, 3> scaled;
    for (size_t p = 0; p < scaled.size(); ++p)
        for (const TBrandVertex& v : BrandPolygons()[p])
            // nearbyint rounds halves to even in the default rounding mode.
            scaled[p].push_back(POINT{static_cast<LONG>(std::nearbyint(v.x * sx)) + r.left,
                                      static_cast<LONG>(std::nearbyint((v.y - BrandYOffset) * sy)) + r.top});
    return scaled;
}

void DrawBrandMark(TCanvas& canvas, const RECT& r) {
    // The canvas's pen and brush as nothing here changes them: a one-pixel
    // black solid pen and a solid white brush.
    HDC dc = canvas.Handle();
    // The previous pen and brush are kept and selected back in reverse order at the end, so the
    // device context is left as it was found.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // The polygons are drawn in stored order, so the counter is filled last, over the second
    // letter.
    for (const std::vector<POINT>& polygon : BrandPolygonsIn(r))
        Polygon(dc, polygon.data(), static_cast<int>(polygon.size()));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

TJRtm::TJRtm(TWinControl* parent, int left, int top, int width, int height)
    : TGraphicControl(OwnerFor(parent), parent, left, top, width, height) {}

void TJRtm::SetBackColor(TColor value) {
    // An unchanged value returns early and causes no repaint.
    if (value == backColor_) return;
    backColor_ = value;
    Invalidate();
}

void TJRtm::SetBarColor(TColor value) {
    if (value == barColor_) return;
    barColor_ = value;
    Invalidate();
}

void TJRtm::Paint(TCanvas& canvas) { DrawBrandMark(canvas, ClientRect()); }

}  // namespace kq
