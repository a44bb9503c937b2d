// The progress meters of the ZIP pages and the link through which an
// archive kit drives one.
//
// A TAbMeter shows a percentage as a bar inside a sunken frame.  A
// TAbVCLMeterLink is what a kit reports to: it passes each percentage to its
// meter, which repaints at once, and lets the window messages waiting in the
// queue run whenever the shown value changes, so the window stays alive
// while the engine works on the user-interface thread.
#pragma once

#include <cstdint>

#include "archive/AbBrowse.h"
#include "ui/Controls.h"

namespace kq {

class TAbMeter : public TGraphicControl {
public:
    TAbMeter(TWinControl* parent, int left, int top, int width = 150, int height = 16);

    // 0 to 100; larger values show as 100.
    uint8_t Progress() const { return progress_; }
    void SetProgress(uint8_t percent);
    void Reset() { SetProgress(0); }

protected:
    void Paint(TCanvas& canvas) override;

private:
    uint8_t progress_ = 0;
};

class TAbVCLMeterLink : public TAbCallbackMeterLink {
public:
    explicit TAbVCLMeterLink(TAbMeter* meter = nullptr) { SetMeter(meter); }
    TAbMeter* Meter() const { return meter_; }
    void SetMeter(TAbMeter* meter);

private:
    TAbMeter* meter_ = nullptr;
};

}  // namespace kq
