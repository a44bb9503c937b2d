// The progress gauge: its value clamping, scale changes and the geometry of
// the four bar segments it paints.
#include <gtest/gtest.h>

#include <memory>

#include "main/JRGauges.h"
#include "ui/Forms.h"

using namespace kq;

namespace {

// Each test gets a fresh 300 by 100 form holding a 100 by 24 gauge at its origin.
class GaugeTest : public ::testing::Test {
protected:
    void SetUp() override {
        App().Initialize();
        form = std::make_unique<TForm>(nullptr, 300, 100);
        gauge = Make<TJRGauge>(form.get(), 0, 0, 100, 24);
    }
    // The bar as Paint lays it out on the gauge's own client area.
    TGaugeBar Bar() const {
        const RECT client = gauge->ClientRect();
        const int b = gauge->BorderWidth();
        // The bar area is the client area inset by the border width on each side, then by the
        // interior offset plus 2.
        return gauge->ComputeBar(RECT{b, b, client.right - b, client.bottom - b}, gauge->InteriorOffset() + 2);
    }
    std::unique_ptr<TForm> form;
    TJRGauge* gauge = nullptr;
};

}  // namespace

TEST_F(GaugeTest, ConstructedState) {
    EXPECT_EQ(gauge->Width(), 100);
    EXPECT_EQ(gauge->Height(), 24);
    EXPECT_EQ(gauge->BackColor(), clWhite);
    EXPECT_EQ(gauge->BarColor(), clHighlight);
    EXPECT_EQ(gauge->Font().Color(), clHighlight);
    EXPECT_EQ(gauge->TotalParts(), 100);
    // With 34 parts below zero and 34 over the 100-part total, the scale runs from -34 to 134.
    EXPECT_EQ(gauge->BelowZeroParts(), 34);
    EXPECT_EQ(gauge->OverTotalParts(), 34);
    EXPECT_EQ(gauge->PartsComplete(), 0);
    EXPECT_EQ(gauge->Percent(), 0.0f);
    EXPECT_TRUE(gauge->ShowPercent());
}

// The bar runs from 2 to 98, 96 pixels over 168 parts, about 0.571 per part. The below-zero range
// ends at 21, the main range ends at 21 + Round(57.14) = 78, and 50 % fills to 50.
TEST_F(GaugeTest, HalfWayOnAHundredPixels) {
    gauge->SetPercent(50);
    const TGaugeBar bar = Bar();
    ASSERT_TRUE(bar.Valid);
    EXPECT_EQ(bar.ZeroX, 21);
    EXPECT_EQ(bar.EndX, 78);
    EXPECT_EQ(bar.RightX, 98);
    const auto& s = bar.Segments;
    EXPECT_EQ(s[0].Left, 2);
    EXPECT_EQ(s[0].Right, 21);
    EXPECT_EQ(s[1].Left, 21);
    EXPECT_EQ(s[1].Right, 50);  // 21 + Round(28.57)
    // The filled part inverts the colours, bar colour behind text in the background colour.
    EXPECT_EQ(s[1].BackColor, gauge->BarColor());
    EXPECT_EQ(s[1].TextColor, gauge->BackColor());
    EXPECT_EQ(s[2].Left, 50);
    EXPECT_EQ(s[2].Right, 78);
    EXPECT_EQ(s[2].BackColor, clWhite);
    EXPECT_EQ(s[3].BackColor, clBtnFace);
    EXPECT_EQ(gauge->PercentText().substr(0, 2), "50");
    EXPECT_EQ(gauge->PercentText().back(), '%');
    EXPECT_EQ(gauge->PercentText().size(), std::string("50.00%").size());
}

struct TClampCase {
    int Written;
    int Stored;
    float Percent;
};

TEST_F(GaugeTest, PartsCompleteIsClampedToTheScale) {
    // Written values outside -34..134 are clamped to those ends; the repeated 1000 checks clamping
    // when already at the top. With a total of 100, Percent equals the stored parts.
    const TClampCase cases[] = {{1000, 134, 134.0f}, {-50, -34, -34.0f}, {1000, 134, 134.0f}, {40, 40, 40.0f},
                                {134, 134, 134.0f},  {-34, -34, -34.0f}};
    for (const auto& c : cases) {
        gauge->SetPartsComplete(c.Written);
        EXPECT_EQ(gauge->PartsComplete(), c.Stored) << c.Written;
        EXPECT_FLOAT_EQ(gauge->Percent(), c.Percent) << c.Written;
    }
}

TEST_F(GaugeTest, OverAndBelowTheMainRange) {
    // Filling the over-total range paints its text in the button-face colour of the side ranges;
    // rounding may leave it one pixel short.
    gauge->SetPartsComplete(1000);  // 134 %: the whole over-total range
    TGaugeBar bar = Bar();
    EXPECT_EQ(bar.Segments[1].Left, bar.ZeroX);
    EXPECT_EQ(bar.Segments[1].Right, bar.EndX);
    EXPECT_EQ(bar.Segments[2].Left, bar.EndX);
    EXPECT_NEAR(bar.Segments[2].Right, bar.RightX, 1);
    EXPECT_EQ(bar.Segments[2].BackColor, gauge->BarColor());
    EXPECT_EQ(bar.Segments[2].TextColor, clBtnFace);

    // Below zero, the fill runs from inside the below-zero range up to ZeroX, and the main range
    // stays background.
    gauge->SetPartsComplete(-17);  // half the below-zero range, filled up to zero
    bar = Bar();
    EXPECT_EQ(bar.Segments[1].Right, bar.ZeroX);
    EXPECT_LT(bar.Segments[1].Left, bar.ZeroX);
    EXPECT_GT(bar.Segments[1].Left, bar.Segments[0].Left);
    EXPECT_EQ(bar.Segments[1].BackColor, gauge->BarColor());
    EXPECT_EQ(bar.Segments[2].BackColor, gauge->BackColor());
}

TEST_F(GaugeTest, PercentIsPaintedAtOnceAndNotClamped) {
    const int before = gauge->ImmediatePaints();
    // SetPercent keeps values above the scale and paints at once, but only when the value changes.
    gauge->SetPercent(250.0f);
    EXPECT_EQ(gauge->Percent(), 250.0f);
    EXPECT_EQ(gauge->ImmediatePaints(), before + 1);
    gauge->SetPercent(250.0f);  // unchanged: nothing
    EXPECT_EQ(gauge->ImmediatePaints(), before + 1);
}

TEST_F(GaugeTest, ScaleChangesResetTheValue) {
    gauge->SetPartsComplete(60);
    // Changing the total drops the value back to 0.
    gauge->SetTotalParts(1000);
    EXPECT_EQ(gauge->PartsComplete(), 0);
    EXPECT_EQ(gauge->Percent(), 0.0f);
    // At 0 % a scale change paints nothing at once; it shows next paint.
    const int before = gauge->ImmediatePaints();
    gauge->SetBelowZeroParts(0);
    gauge->SetOverTotalParts(0);
    EXPECT_EQ(gauge->ImmediatePaints(), before);
    gauge->SetPartsComplete(1000);
    const TGaugeBar bar = Bar();
    // No side ranges: segments 1 and 4 are empty, the main range fills the bar.
    EXPECT_EQ(bar.Segments[0].Right, bar.Segments[0].Left);
    EXPECT_EQ(bar.Segments[3].Right, bar.Segments[3].Left);
    // Without side ranges the main range spans the whole inner width, from 2 to 98.
    EXPECT_EQ(bar.ZeroX, 2);
    EXPECT_EQ(bar.EndX, 98);
}

TEST_F(GaugeTest, NoPercentTextStillFillsTheSegments) {
    gauge->SetShowPercent(false);
    gauge->SetPercent(30);
    EXPECT_EQ(gauge->PercentText(), "");
    // Hiding the text only empties the text; the filled segment still has width.
    EXPECT_GT(Bar().Segments[1].Right, Bar().Segments[1].Left);
}

TEST_F(GaugeTest, BarColorAlsoSetsTheTextColour) {
    gauge->SetBarColor(clWhite);  // may equal the background colour
    EXPECT_EQ(gauge->Font().Color(), clWhite);
    gauge->SetPercent(50);
    // With bar and background colours equal, filled and empty segments look the same.
    EXPECT_EQ(Bar().Segments[1].BackColor, Bar().Segments[2].BackColor);
}

TEST_F(GaugeTest, AnEmptyScaleDrawsOnlyTheFrame) {
    gauge->SetBelowZeroParts(0);
    gauge->SetOverTotalParts(0);
    gauge->SetTotalParts(0);
    EXPECT_FALSE(Bar().Valid);
    // With a zero total, Percent stays 0 instead of dividing by zero, and painting draws only the
    // frame.
    gauge->SetPartsComplete(5);  // no division by a zero total
    EXPECT_EQ(gauge->Percent(), 0.0f);
    gauge->Repaint();
}

TEST_F(GaugeTest, BorderAndInnerFrameShrinkTheBar) {
    gauge->SetBorderWidth(3);
    gauge->SetInteriorOffset(2);
    const TGaugeBar bar = Bar();
    // The inset is the border of 3 plus the interior offset of 2 plus 2, which gives 7.
    EXPECT_EQ(bar.Top, 3 + 4);
    EXPECT_EQ(bar.Segments[0].Left, 3 + 4);
    gauge->Repaint();
}
