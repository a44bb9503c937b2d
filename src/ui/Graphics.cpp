/*
 * Converts layer colours to GDI colours and wraps GDI fonts and device contexts. TFont keeps a
 * description and creates its GDI font lazily in Handle, dropping it whenever a property that
 * shapes the glyphs changes. TCanvas selects pens, brushes and the font into a borrowed DC just
 * before each drawing call. It remembers the objects the DC held at first and puts them back in
 * its destructor before deleting the pen and brush it made.
 */
#include "ui/Graphics.h"

namespace kq {

COLORREF ColorToRGB(TColor color) {
    const uint32_t c = static_cast<uint32_t>(color);
    // A high byte of 0xFF marks a system colour whose index is the low byte, so 0xFF00000F becomes
    // GetSysColor(15); any other value's low 24 bits are already a COLORREF.
    if ((c & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(c & 0xFFu));
    return c & 0x00FFFFFFu;
}

// ---------------------------------------------------------------- TFont

TFont::TFont() {
    LOGFONTA lf{};
    // Starts from the stock GUI font's face, height and charset; a zero height there keeps the
    // member's default.
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    name_ = lf.lfFaceName;
    if (lf.lfHeight != 0) height_ = lf.lfHeight;
    charset_ = lf.lfCharSet;
}

// The HFONT is not copied: the copy creates its own on its first Handle, so the two never delete
// the same object.
TFont::TFont(const TFont& other)
    : name_(other.name_), height_(other.height_), color_(other.color_), style_(other.style_),
      charset_(other.charset_) {}

TFont& TFont::operator=(const TFont& other) {
    if (this != &other) {
        // Drops this font's own HFONT, so Handle rebuilds it from the copied description.
        Release();
        name_ = other.name_;
        height_ = other.height_;
        color_ = other.color_;
        style_ = other.style_;
        charset_ = other.charset_;
    }
    return *this;
}

TFont::~TFont() { Release(); }

void TFont::Release() {
    if (handle_) DeleteObject(handle_);
    handle_ = nullptr;
}

void TFont::Changed() {
    // Releasing before OnChange means a listener that calls Handle already gets a font made from
    // the new values.
    Release();
    if (OnChange) OnChange();
}

void TFont::SetName(const std::string& name) {
    if (name != name_) { name_ = name; Changed(); }
}
void TFont::SetHeight(int height) {
    if (height != height_) { height_ = height; Changed(); }
}
void TFont::SetColor(TColor color) {
    if (color != color_) {
        color_ = color;
        if (OnChange) OnChange();  // the colour is not part of the GDI font
    }
}
void TFont::SetStyle(unsigned style) {
    if (style != style_) { style_ = style; Changed(); }
}
void TFont::SetCharset(int charset) {
    if (charset != charset_) { charset_ = charset; Changed(); }
}

HFONT TFont::Handle() const {
    if (!handle_) {
        LOGFONTA lf{};
        lf.lfHeight = height_;
        lf.lfWeight = (style_ & fsBold) ? FW_BOLD : FW_NORMAL;
        lf.lfItalic = (style_ & fsItalic) ? 1 : 0;
        lf.lfUnderline = (style_ & fsUnderline) ? 1 : 0;
        lf.lfStrikeOut = (style_ & fsStrikeOut) ? 1 : 0;
        lf.lfCharSet = static_cast<BYTE>(charset_);
        lf.lfQuality = DEFAULT_QUALITY;
        // lstrcpynA cuts names longer than LF_FACESIZE - 1 characters and always ends the copy
        // with a null.
        lstrcpynA(lf.lfFaceName, name_.c_str(), LF_FACESIZE);
        handle_ = CreateFontIndirectA(&lf);
    }
    return handle_;
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas(HDC dc) : dc_(dc) {}

TCanvas::~TCanvas() {
    // The original objects go back before pen_ and brush_ are deleted, because GDI will not delete
    // an object still selected into a DC.
    if (oldPen_) SelectObject(dc_, oldPen_);
    if (oldBrush_) SelectObject(dc_, oldBrush_);
    if (oldFont_) SelectObject(dc_, oldFont_);
    if (pen_) DeleteObject(pen_);
    if (brush_) DeleteObject(brush_);
}

void TCanvas::ApplyPen() {
    // Every style other than psInsideFrame draws solid.
    const int style = Pen.Style == TPenStyle::psInsideFrame ? PS_INSIDEFRAME : PS_SOLID;
    HPEN pen = CreatePen(style, Pen.Width, ColorToRGB(Pen.Color));
    HGDIOBJ old = SelectObject(dc_, pen);
    // Only the first old object is kept, because later calls get back this canvas's own pen rather
    // than the DC's original.
    if (!oldPen_) oldPen_ = old;
    // The previous pen is deleted only after the new one has replaced it in the DC.
    if (pen_) DeleteObject(pen_);
    pen_ = pen;
}

void TCanvas::ApplyBrush() {
    HBRUSH brush = Brush.Style == TBrushStyle::bsClear ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                                       : CreateSolidBrush(ColorToRGB(Brush.Color));
    HGDIOBJ old = SelectObject(dc_, brush);
    if (!oldBrush_) oldBrush_ = old;
    if (brush_) DeleteObject(brush_);
    // The stock null brush is not stored, so it is never deleted.
    brush_ = Brush.Style == TBrushStyle::bsClear ? nullptr : brush;
}

void TCanvas::ApplyFont() {
    // The font is not deleted here, because TFont owns its HFONT.
    HGDIOBJ old = SelectObject(dc_, Font.Handle());
    if (!oldFont_) oldFont_ = old;
    SetTextColor(dc_, ColorToRGB(Font.Color()));
}

void TCanvas::MoveTo(int x, int y) { MoveToEx(dc_, x, y, nullptr); }

void TCanvas::LineTo(int x, int y) {
    ApplyPen();
    ::LineTo(dc_, x, y);
}

void TCanvas::Polyline(const std::vector<POINT>& points) {
    ApplyPen();
    ::Polyline(dc_, points.data(), static_cast<int>(points.size()));
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    ApplyPen();
    ApplyBrush();
    ::Rectangle(dc_, left, top, right, bottom);
}

void TCanvas::FillRect(const RECT& r) {
    // Fills with Brush.Color whatever Brush.Style is, using a temporary brush that leaves the
    // selected brush untouched.
    HBRUSH brush = CreateSolidBrush(ColorToRGB(Brush.Color));
    ::FillRect(dc_, &r, brush);
    DeleteObject(brush);
}

int TCanvas::TextHeight(const std::string& text) {
    ApplyFont();
    SIZE size{};
    GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cy;
}

int TCanvas::TextWidth(const std::string& text) {
    ApplyFont();
    SIZE size{};
    GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

void TCanvas::TextRect(const RECT& r, int x, int y, const std::string& text) {
    ApplyFont();
    SetBkColor(dc_, ColorToRGB(Brush.Color));
    SetBkMode(dc_, OPAQUE);
    // ETO_OPAQUE paints r in Brush.Color behind the text and ETO_CLIPPED keeps the glyphs inside
    // r; (x, y) is where the text starts, which need not be r's corner.
    ExtTextOutA(dc_, x, y, ETO_CLIPPED | ETO_OPAQUE, &r, text.c_str(), static_cast<UINT>(text.size()), nullptr);
}

}  // namespace kq
