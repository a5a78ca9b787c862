/*
 * Checks the panel's left, top, width and height for a range of screen sizes, one test for each
 * row, named after its size.
 */
#include <gtest/gtest.h>

#include <string>

#include "PanelLayout.h"

struct LayoutCase {
    int screenWidth, screenHeight;
    PanelBounds expected;
};

class PanelLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PanelLayoutTest, TruncatesEachEdgeTowardZero)
{
    const LayoutCase& c = GetParam();
    EXPECT_EQ(PanelLayout(c.screenWidth, c.screenHeight), c.expected);
}

// Margins are an eighth of the screen and sizes three quarters, each truncated on its own: 1366
// gives 170.75, so 170, and 1024.5, so 1024.
INSTANTIATE_TEST_SUITE_P(
    Screens, PanelLayoutTest,
    testing::Values(LayoutCase{640, 480, {80, 60, 480, 360}}, LayoutCase{800, 600, {100, 75, 600, 450}},
                    LayoutCase{1024, 768, {128, 96, 768, 576}}, LayoutCase{1366, 768, {170, 96, 1024, 576}},
                    LayoutCase{1440, 900, {180, 112, 1080, 675}}, LayoutCase{1920, 1080, {240, 135, 1440, 810}},
                    // Not a multiple of 8: the right margin (129) is wider.
                    LayoutCase{1023, 768, {127, 96, 767, 576}}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
        return std::to_string(info.param.screenWidth) + "x" + std::to_string(info.param.screenHeight);
    });
