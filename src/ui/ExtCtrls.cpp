/*
 * Implements panels, images, timers and flat speed buttons. TPanel, TImage and TSpeedButton draw
 * themselves in Paint, and any state change ends in Invalidate so the next paint shows it. TTimer
 * uses thread timers with no window: a static map links each system timer id to its object, and
 * the shared TimerProc looks the object up there. TSpeedButton keeps hot and pressed flags from
 * its own mouse messages, and Paint chooses the edge, glyph offset and caption colours from them.
 */
#include "ui/ExtCtrls.h"

#include <map>

#include "ui/Forms.h"

namespace kq {

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TWinControl* parent, int left, int top, int width, int height, TBevelCut bevel)
    : TWinControl(OwnerFor(parent)), BevelOuter(bevel) {
    CreateContainer(parent, 0, 0, left, top, width, height);
}

void TPanel::SetCaption(const std::string& text) {
    // The caption is drawn by Paint and not by the window, so a change needs a repaint.
    TControl::SetCaption(text);
    Invalidate();
}

void TPanel::Paint(TCanvas& canvas) {
    RECT r = ClientRect();
    if (BevelOuter != TBevelCut::bvNone)
        DrawEdge(canvas.Handle(), &r, BevelOuter == TBevelCut::bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    const std::string caption = Caption();
    if (caption.empty()) return;
    // The text is inset 4 pixels horizontally and 1 vertically. It is centred vertically on one
    // line, and a long caption is shortened with a path ellipsis.
    InflateRect(&r, -4, -1);
    SelectObject(canvas.Handle(), Font().Handle());
    SetBkMode(canvas.Handle(), TRANSPARENT);
    SetTextColor(canvas.Handle(), ColorToRGB(clBtnText));
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS;
    format |= CaptionAlignment == TAlignment::taCenter ? DT_CENTER
              : CaptionAlignment == TAlignment::taRightJustify ? DT_RIGHT : DT_LEFT;
    DrawTextA(canvas.Handle(), caption.c_str(), static_cast<int>(caption.size()), &r, format);
}

// ---------------------------------------------------------------- TImage

TImage::TImage(TWinControl* parent, int left, int top, int width, int height)
    : TGraphicControl(OwnerFor(parent), parent, left, top, width, height) {}

TImage::~TImage() = default;

void TImage::SetIcon(HICON icon) {
    icon_ = icon;
    Invalidate();
}

void TImage::Paint(TCanvas& canvas) {
    const RECT r = ClientRect();
    // OnPaint takes precedence. Only without it is the icon drawn at the top-left corner at its
    // own size.
    if (OnPaint) OnPaint(canvas, r);
    else if (icon_) DrawIconEx(canvas.Handle(), 0, 0, icon_, 0, 0, 0, nullptr, DI_NORMAL);
}

// ---------------------------------------------------------------- TTimer

namespace {
std::map<UINT_PTR, TTimer*>& Timers() {
    // Maps system timer ids to their TTimer objects. Update adds an entry and removes it when the
    // timer is killed.
    static std::map<UINT_PTR, TTimer*> timers;
    return timers;
}
}  // namespace

TTimer::TTimer(TComponent* owner, unsigned interval, bool enabled)
    : TComponent(owner), interval_(interval), enabled_(enabled) {
    // An enabled timer with a nonzero interval starts counting as soon as it is constructed.
    Update();
}

TTimer::~TTimer() {
    // Disabling before destruction makes Update kill the system timer and drop the map entry. A
    // WM_TIMER still queued for that id then finds nothing in the map.
    enabled_ = false;
    Update();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned interval) {
    if (interval == interval_) return;
    interval_ = interval;
    Update();
}

void TTimer::Update() {
    // Every change kills the old system timer and creates a new one, so a new interval or
    // re-enabling restarts the count from zero. An interval of 0 leaves no timer even while
    // enabled.
    if (id_) {
        KillTimer(nullptr, id_);
        Timers().erase(id_);
        id_ = 0;
    }
    if (enabled_ && interval_ > 0) {
        id_ = SetTimer(nullptr, 0, interval_, TimerProc);
        if (id_) Timers()[id_] = this;
    }
}

void CALLBACK TTimer::TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    auto it = Timers().find(id);
    if (it == Timers().end()) return;
    TTimer* timer = it->second;
    // enabled_ is checked again here, and OnTimer runs through App().Guard.
    if (timer->enabled_ && timer->OnTimer) App().Guard([&] { timer->OnTimer(timer); });
}

// ---------------------------------------------------------------- TSpeedButton

namespace {

// Small pictures drawn with lines and fills, 20 by 16 pixels at (x, y).
void DrawGlyph(HDC dc, TGlyph glyph, int x, int y, bool enabled) {
    // A disabled glyph draws every fill and outline in the grey-text colour.
    auto color = [&](COLORREF c) { return enabled ? c : GetSysColor(COLOR_GRAYTEXT); };
    auto fill = [&](COLORREF c, std::initializer_list<POINT> pts) {
        HBRUSH brush = CreateSolidBrush(color(c));
        HPEN pen = CreatePen(PS_SOLID, 1, color(RGB(64, 64, 64)));
        HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
        std::vector<POINT> p;
        for (POINT q : pts) p.push_back({x + q.x, y + q.y});
        Polygon(dc, p.data(), static_cast<int>(p.size()));
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(brush);
        DeleteObject(pen);
    };
    const COLORREF folder = RGB(240, 200, 80);
    switch (glyph) {
    case TGlyph::Open:
        fill(folder, {{1, 3}, {7, 3}, {9, 5}, {17, 5}, {17, 14}, {1, 14}});
        fill(RGB(255, 230, 140), {{4, 8}, {19, 8}, {17, 14}, {1, 14}});
        break;
    case TGlyph::Browse:
        fill(folder, {{1, 3}, {7, 3}, {9, 5}, {17, 5}, {17, 14}, {1, 14}});
        fill(RGB(60, 60, 60), {{5, 10}, {7, 10}, {7, 12}, {5, 12}});
        fill(RGB(60, 60, 60), {{9, 10}, {11, 10}, {11, 12}, {9, 12}});
        fill(RGB(60, 60, 60), {{13, 10}, {15, 10}, {15, 12}, {13, 12}});
        break;
    case TGlyph::UpOneLevel:
        fill(folder, {{1, 3}, {7, 3}, {9, 5}, {17, 5}, {17, 14}, {1, 14}});
        fill(RGB(40, 140, 40), {{9, 6}, {14, 10}, {11, 10}, {11, 13}, {7, 13}, {7, 10}, {4, 10}});
        break;
    case TGlyph::Save:
        fill(RGB(80, 110, 200), {{2, 1}, {16, 1}, {16, 15}, {2, 15}});
        fill(RGB(240, 240, 240), {{5, 1}, {13, 1}, {13, 6}, {5, 6}});
        fill(RGB(200, 200, 200), {{5, 9}, {13, 9}, {13, 15}, {5, 15}});
        break;
    case TGlyph::Start:
        fill(RGB(40, 170, 60), {{5, 1}, {16, 8}, {5, 15}});
        break;
    case TGlyph::Stop:
        fill(RGB(210, 40, 40), {{3, 2}, {15, 2}, {15, 14}, {3, 14}});
        break;
    case TGlyph::Mail:
        fill(RGB(250, 250, 230), {{1, 3}, {18, 3}, {18, 14}, {1, 14}});
        fill(RGB(220, 220, 190), {{1, 3}, {18, 3}, {9, 9}});
        break;
    case TGlyph::Test:
        fill(RGB(40, 150, 40), {{2, 8}, {5, 5}, {8, 9}, {15, 1}, {18, 4}, {8, 14}});
        break;
    case TGlyph::None:
        break;
    }
}

}  // namespace

TSpeedButton::TSpeedButton(TWinControl* parent, const std::string& caption, TGlyph glyph, int left, int top,
                           int width, int height)
    : TGraphicControl(OwnerFor(parent), parent, left, top, width, height), Glyph(glyph), caption_(caption) {}

void TSpeedButton::SetCaption(const std::string& text) {
    caption_ = text;
    Invalidate();
}

void TSpeedButton::SetEnabled(bool enabled) {
    TControl::SetEnabled(enabled);
    if (!enabled) hot_ = down_ = false;
    Invalidate();
}

void TSpeedButton::WndProc(TMessage& m) {
    switch (m.Msg) {
    case WM_MOUSEMOVE:
        // TrackMouseEvent is asked only on entry, to deliver the WM_MOUSELEAVE that clears hot_.
        if (!hot_ && Enabled()) {
            hot_ = true;
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Handle(), 0};
            TrackMouseEvent(&track);
            Invalidate();
        }
        break;
    case WM_MOUSELEAVE:
        hot_ = false;
        Invalidate();
        break;
    case WM_LBUTTONDOWN:
    // A double click counts as another press, so quick repeated clicks each produce a Click.
    case WM_LBUTTONDBLCLK:
        if (Enabled()) {
            down_ = true;
            // Capturing the mouse makes the button-up arrive here even when it happens outside the
            // button.
            SetCapture(Handle());
            Invalidate();
        }
        // Button messages return here without calling the inherited WndProc.
        m.Result = 0;
        return;
    case WM_LBUTTONUP:
        if (down_) {
            down_ = false;
            ReleaseCapture();
            Invalidate();
            // The coordinates are cast to signed short because, during capture, a release left of
            // or above the button has negative coordinates. Those fail PtInRect, so no Click
            // follows.
            POINT p{static_cast<short>(LOWORD(m.LParam)), static_cast<short>(HIWORD(m.LParam))};
            RECT r = ClientRect();
            if (PtInRect(&r, p) && Enabled()) Click();
        }
        m.Result = 0;
        return;
    default:
        break;
    }
    TGraphicControl::WndProc(m);
}

void TSpeedButton::Paint(TCanvas& canvas) {
    RECT r = ClientRect();
    if (down_) DrawEdge(canvas.Handle(), &r, BDR_SUNKENOUTER, BF_RECT);
    else if (hot_) DrawEdge(canvas.Handle(), &r, BDR_RAISEDINNER, BF_RECT);
    const int shift = down_ ? 1 : 0;
    const bool hasCaption = !caption_.empty();
    // The glyph is 20 by 16, centred horizontally and moved 1 pixel while pressed. Example: width
    // 60 gives x=20. With no caption and height 40, y=12. With a caption, y is 4 and the text
    // starts 17 pixels lower.
    const int glyphX = (r.right - 20) / 2 + shift;
    const int glyphY = hasCaption ? 4 + shift : (r.bottom - 16) / 2 + shift;
    DrawGlyph(canvas.Handle(), Glyph, glyphX, glyphY, Enabled());
    if (!hasCaption) return;
    RECT text{r.left + 1, glyphY + 17, r.right - 1, r.bottom - 1};
    SelectObject(canvas.Handle(), Font().Handle());
    SetBkMode(canvas.Handle(), TRANSPARENT);
    UINT format = DT_CENTER | DT_SINGLELINE | DT_TOP;
    if (!Enabled()) {
        // Disabled text is embossed: the highlight colour is drawn one pixel down and right, then
        // the grey text over it in the original place.
        OffsetRect(&text, 1, 1);
        SetTextColor(canvas.Handle(), GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextA(canvas.Handle(), caption_.c_str(), -1, &text, format);
        OffsetRect(&text, -1, -1);
        SetTextColor(canvas.Handle(), GetSysColor(COLOR_GRAYTEXT));
    } else {
        SetTextColor(canvas.Handle(), GetSysColor(COLOR_BTNTEXT));
    }
    DrawTextA(canvas.Handle(), caption_.c_str(), -1, &text, format);
}

}  // namespace kq
