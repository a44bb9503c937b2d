// Panels, images, timers and flat picture buttons.
#pragma once

#include <string>

#include "ui/Controls.h"

namespace kq {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

// A container with an optional bevel and a caption in its middle.
class TPanel : public TWinControl {
public:
    TPanel(TWinControl* parent, int left, int top, int width, int height, TBevelCut bevel = TBevelCut::bvRaised);
    void SetCaption(const std::string& text) override;
    TBevelCut BevelOuter;
    TAlignment CaptionAlignment = TAlignment::taCenter;

protected:
    bool PaintsItself() const override { return true; }
    void Paint(TCanvas& canvas) override;
};

// A picture: a bitmap or icon drawn at the top left, or a painting routine.
class TImage : public TGraphicControl {
public:
    TImage(TWinControl* parent, int left, int top, int width, int height);
    ~TImage() override;
    void SetIcon(HICON icon);  // not owned
    std::function<void(TCanvas&, const RECT&)> OnPaint;

protected:
    void Paint(TCanvas& canvas) override;

private:
    HICON icon_ = nullptr;
};

// Runs OnTimer every Interval milliseconds while enabled.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner, unsigned interval = 1000, bool enabled = true);
    ~TTimer() override;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned interval);
    TSenderEvent OnTimer;

private:
    void Update();
    static void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD);
    unsigned interval_;
    bool enabled_;
    UINT_PTR id_ = 0;
};

// Pictures a flat button can show above its caption.
enum class TGlyph { None, Open, Save, Start, Stop, Mail, Test, Browse, UpOneLevel };

// A flat button with a picture above its caption (or a picture only).  It
// takes no focus.
class TSpeedButton : public TGraphicControl {
public:
    TSpeedButton(TWinControl* parent, const std::string& caption, TGlyph glyph, int left, int top, int width,
                 int height);
    void SetCaption(const std::string& text) override;
    void SetEnabled(bool enabled) override;
    TGlyph Glyph;
    void WndProc(TMessage& message) override;

protected:
    void Paint(TCanvas& canvas) override;

private:
    std::string caption_;
    bool hot_ = false, down_ = false;
};

}  // namespace kq
