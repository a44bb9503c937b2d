// The brand mark's geometry and the About window as it shows on the screen:
// a capture of the window is saved as a bitmap (AboutForm.bmp in the
// scratch folder) and its banner, text and mark are looked for in it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "TestSupport.h"
#include "main/Jraf.h"
#include "ui/Forms.h"

using namespace kq;

namespace {

TEST(BrandMark, PolygonsStretchToTheRectangle) {
    const auto& polygons = BrandPolygons();
    EXPECT_EQ(polygons[0].size(), 37u);
    EXPECT_EQ(polygons[1].size(), 31u);
    EXPECT_EQ(polygons[2].size(), 19u);
    // 73 x 49, as in the About window: x by about 1.058, y by about 0.710.
    const auto scaled = BrandPolygonsIn(RECT{472, 304, 545, 353});
    for (size_t p = 0; p < 3; ++p)
        for (size_t i = 0; i < polygons[p].size(); ++i) {
            EXPECT_EQ(scaled[p][i].x, 472 + std::lround(std::nearbyint(polygons[p][i].x * 73.0 / 69)));
            EXPECT_GE(scaled[p][i].y, 304);
            EXPECT_LE(scaled[p][i].y, 353);
        }
    // Width 0: every vertex on the left edge.
    for (const auto& polygon : BrandPolygonsIn(RECT{10, 0, 10, 69}))
        for (const POINT& point : polygon) EXPECT_EQ(point.x, 10);
}

TEST(AboutForm, ShowsBannerTextAndMark) {
    App().Initialize();
    auto about = std::make_unique<TAboutForm>(nullptr);
    EXPECT_EQ(about->Caption(), "About Kestrum");
    EXPECT_EQ(about->ClientWidth(), 592);
    EXPECT_EQ(about->ClientHeight(), 379);
    EXPECT_EQ(about->ProductLabel->Caption().rfind(AboutProductLine, 0), 0u);
    EXPECT_EQ(about->ABitBtn->Caption(), "OK");
    EXPECT_EQ(about->ABitBtn->ModalResult, mrOk);
    EXPECT_EQ(about->JRtm1->Width(), 73);
    about->Show();
    // The capture reads the screen: the form goes above the windows that
    // test programs running beside this one have open on the same desktop.
    SetWindowPos(about->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The client area from the screen.
    const int w = 592, h = 379;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const auto* pixels = static_cast<const uint32_t*>(bits);
    auto at = [&](int x, int y) { return pixels[y * w + x] & 0xFFFFFF; };
    auto countIn = [&](RECT r, auto predicate) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += predicate(at(x, y));
        return n;
    };
    auto capture = [&] {
        POINT origin{0, 0};
        ClientToScreen(about->Handle(), &origin);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
        SelectObject(memory, old);
    };
    const uint32_t black = 0, white = 0xFFFFFF;
    const RECT mark{472, 304, 545, 353};
    // What is painted reaches the screen a while later, later still on a
    // busy machine, and a window that a test beside this one opens can pass
    // over the form: capture until the mark is there, a few seconds at most.
    for (int i = 0; i < 250; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(20);
        capture();
        if (i >= 25 && countIn(mark, [&](uint32_t c) { return c == black; }) > 100 &&
            countIn(mark, [&](uint32_t c) { return c == white; }) > 300)
            break;
    }
    // Keep the capture for a person to look at.
    {
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + w * h * 4;
        std::ofstream out(kqtest::TempPath("AboutForm.bmp"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(&file), sizeof file);
        out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
        out.write(static_cast<const char*>(bits), w * h * 4);
    }
    const uint32_t face = at(2, 2);
    // The banner differs from the window's face; the labels hold dark text;
    // the mark has black outlines and white fill.
    EXPECT_GT(countIn(RECT{8, 8, 425, 129}, [&](uint32_t c) { return c != face; }), 417 * 121 / 2);
    EXPECT_GT(countIn(RECT{8, 136, 425, 185}, [&](uint32_t c) { return c == black; }), 50);
    EXPECT_GT(countIn(RECT{8, 320, 425, 369}, [&](uint32_t c) { return c == black; }), 20);
    EXPECT_GT(countIn(mark, [&](uint32_t c) { return c == black; }), 100);
    EXPECT_GT(countIn(mark, [&](uint32_t c) { return c == white; }), 300);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

}  // namespace
