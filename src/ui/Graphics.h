// Colours, fonts and a drawing surface over a Windows device context.
//
// A colour is either an RGB value (0x00BBGGRR) or a system colour: the high
// byte 0xFF with the COLOR_xxx index in the low byte, so a stored colour
// follows the user's scheme.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kq {

using TColor = int32_t;

constexpr TColor SystemColor(int index) { return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index)); }
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBlack = 0x00000000;
constexpr TColor clHighlight = SystemColor(COLOR_HIGHLIGHT);
constexpr TColor clBtnFace = SystemColor(COLOR_BTNFACE);
constexpr TColor clBtnShadow = SystemColor(COLOR_BTNSHADOW);
constexpr TColor clBtnHighlight = SystemColor(COLOR_BTNHIGHLIGHT);
constexpr TColor clBtnText = SystemColor(COLOR_BTNTEXT);
constexpr TColor clWindow = SystemColor(COLOR_WINDOW);
constexpr TColor clWindowText = SystemColor(COLOR_WINDOWTEXT);
constexpr TColor clInfoBk = SystemColor(COLOR_INFOBK);
constexpr TColor clInfoText = SystemColor(COLOR_INFOTEXT);

// The RGB value of a colour, system colours resolved.
COLORREF ColorToRGB(TColor color);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font description with a lazily made GDI font.  Height is in pixels as
// LOGFONT has it (negative: character height).
class TFont {
public:
    TFont();  // the system's dialog font
    TFont(const TFont& other);
    TFont& operator=(const TFont& other);
    ~TFont();

    void Assign(const TFont& other) { *this = other; Changed(); }

    std::string Name() const { return name_; }
    void SetName(const std::string& name);
    int Height() const { return height_; }
    void SetHeight(int height);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    unsigned Style() const { return style_; }
    void SetStyle(unsigned style);
    int Charset() const { return charset_; }
    void SetCharset(int charset);

    HFONT Handle() const;
    std::function<void()> OnChange;  // called after every change

private:
    void Changed();
    void Release();

    std::string name_;
    int height_ = -11;
    TColor color_ = clWindowText;
    unsigned style_ = 0;
    int charset_ = DEFAULT_CHARSET;
    mutable HFONT handle_ = nullptr;
};

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psInsideFrame };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
};

// A drawing surface on a device context it does not own.  Pen, brush and
// font are applied to the context when a drawing call needs them; the
// context's original objects are put back when the canvas ends.
class TCanvas {
public:
    explicit TCanvas(HDC dc);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    HDC Handle() const { return dc_; }
    TFont Font;
    TBrush Brush;
    TPen Pen;

    void MoveTo(int x, int y);
    void LineTo(int x, int y);  // the end point is not drawn
    void Polyline(const std::vector<POINT>& points);
    void Rectangle(int left, int top, int right, int bottom);
    void FillRect(const RECT& r);
    int TextHeight(const std::string& text);
    int TextWidth(const std::string& text);
    // The text at (x, y), clipped to r, r filled with the brush colour first.
    void TextRect(const RECT& r, int x, int y, const std::string& text);

private:
    void ApplyPen();
    void ApplyBrush();
    void ApplyFont();

    HDC dc_;
    HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr, oldFont_ = nullptr;
    HPEN pen_ = nullptr;
    HBRUSH brush_ = nullptr;
    HFONT font_ = nullptr;  // owned copy of Font's handle at selection time
};

}  // namespace kq
