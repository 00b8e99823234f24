#include "app/uWin32Layout.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace zam::win32 {
namespace {

// The DPIs of Windows' scale settings from 100 % to 500 %, in steps of 25 %.
constexpr int kDpis[] = {96, 120, 144, 168, 192, 216, 240, 288, 336, 384, 432, 480};
constexpr TDesignRect kControls[] = {kMemMsgRect, kEdtNumRect, kBtnWorkRect, kLblInfoRect};

TEST(uWin32LayoutTest, ScalesAsMulDivDoes) {
    for (const int dpi : kDpis) {
        for (int value = -600; value <= 600; ++value) {
            ASSERT_EQ(ScaleToDpi(value, dpi), MulDiv(value, dpi, kDesignDpi))
                << value << " at " << dpi << " DPI";
        }
    }
}

TEST(uWin32LayoutTest, DesignRectanglesAtScaleSettings) {
    struct TCase {
        int Dpi;
        TDesignRect Design;
        TDesignRect Scaled;
    };

    const TCase cases[] = {
        {96, kMemMsgRect, {16, 105, 297, 345}},  {120, kMemMsgRect, {20, 131, 371, 432}},
        {144, kBtnWorkRect, {357, 57, 113, 38}}, {120, kBtnWorkRect, {298, 48, 93, 31}},
        {168, kEdtNumRect, {56, 70, 212, 37}},   {192, kLblInfoRect, {60, 154, 36, 26}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ScaleToDpi(c.Design, c.Dpi), c.Scaled) << c.Dpi << " DPI";
    }
}

// Edges that meet or line up in the design still do at every DPI, and no control leaves the
// client area or shrinks to nothing.
TEST(uWin32LayoutTest, EdgesStayAlignedInsideTheClientArea) {
    for (const int dpi : kDpis) {
        const TDesignRect memo = ScaleToDpi(kMemMsgRect, dpi);
        const TDesignRect button = ScaleToDpi(kBtnWorkRect, dpi);
        EXPECT_EQ(memo.Left + memo.Width, button.Left + button.Width) << dpi << " DPI";
        for (const TDesignRect& design : kControls) {
            const TDesignRect rect = ScaleToDpi(design, dpi);
            EXPECT_GT(rect.Width, 0);
            EXPECT_GT(rect.Height, 0);
            EXPECT_LE(rect.Left + rect.Width, ScaleToDpi(kClientWidth, dpi)) << dpi << " DPI";
            EXPECT_LE(rect.Top + rect.Height, ScaleToDpi(kClientHeight, dpi)) << dpi << " DPI";
        }
    }
}

}  // namespace
}  // namespace zam::win32
