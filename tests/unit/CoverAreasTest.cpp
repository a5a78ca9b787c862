/*
 * Checks how CoverAreas turns a list of monitors, with a flag marking the primary, into the
 * rectangles that cover what the others show outside it. Rectangles are written as left, top,
 * right and bottom edges. Results are compared in order, except where one monitor leaves several
 * bands: there both sides pass through Sorted first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "x11/CoverAreas.h"

using x11::CoverAreas;
using x11::TMonitor;

namespace {

const TRect Primary = Rect(0, 0, 1920, 1080);

std::vector<TRect> Sorted(std::vector<TRect> rects)
{
    std::ranges::sort(rects, {}, [](const TRect& r) { return std::tuple(r.Left, r.Top, r.Right, r.Bottom); });
    return rects;
}

} // namespace

TEST(CoverAreasTest, AMonitorBesideThePrimaryIsCoveredWhole)
{
    const TRect second = Rect(1920, 0, 3286, 768);
    EXPECT_EQ(CoverAreas({{Primary, true}, {second, false}}), std::vector<TRect>{second});
}

TEST(CoverAreasTest, AMonitorThatShowsThePrimarysPictureGetsNoCover)
{
    for (const TRect& second : {Primary, Rect(0, 0, 1366, 768), Rect(100, 100, 1100, 900)}) {
        SCOPED_TRACE(testing::PrintToString(std::vector{second.Left, second.Top, second.Right, second.Bottom}));
        EXPECT_EQ(CoverAreas({{Primary, true}, {second, false}}), std::vector<TRect>{});
        // The same pair the other way round: the flag marks the primary, not its place in the
        // list.
        EXPECT_EQ(CoverAreas({{second, false}, {Primary, true}}), std::vector<TRect>{});
    }
}

TEST(CoverAreasTest, AnOverlappingMonitorIsCoveredOnlyOutsideThePrimary)
{
    // Out to the right: one band.
    EXPECT_EQ(CoverAreas({{Primary, true}, {Rect(1000, 300, 2366, 1068), false}}),
              std::vector<TRect>{Rect(1920, 300, 2366, 1068)});
    // Out to the right and below: the band below, and the one to the right above it.
    const TRect small = Rect(0, 0, 1024, 768);
    // The overlap runs from 800 to 1024 across and 300 to 768 down. The lower band takes the full
    // width, so the right one stops at 768 and the corner is not covered twice.
    EXPECT_EQ(Sorted(CoverAreas({{small, true}, {Rect(800, 300, 1824, 1068), false}})),
              Sorted({Rect(800, 768, 1824, 1068), Rect(1024, 300, 1824, 768)}));
    // Round the primary on every side: four bands that meet nowhere.
    EXPECT_EQ(Sorted(CoverAreas({{Rect(100, 100, 200, 200), true}, {Rect(0, 0, 300, 300), false}})),
              Sorted({Rect(0, 0, 300, 100), Rect(0, 200, 300, 300), Rect(0, 100, 100, 200), Rect(200, 100, 300, 200)}));
}

TEST(CoverAreasTest, EveryOtherMonitorIsCoveredOnItsOwn)
{
    const TRect left = Rect(-1366, 0, 0, 768), right = Rect(1920, 0, 3840, 1080);
    // The last entry repeats the primary's rectangle without its flag and must add nothing.
    // Unsorted, the comparison also fixes the order: left before right, as listed.
    EXPECT_EQ(CoverAreas({{left, false}, {Primary, true}, {right, false}, {Primary, false}}),
              (std::vector<TRect>{left, right}));
    EXPECT_EQ(CoverAreas({{Primary, true}}), std::vector<TRect>{});
    EXPECT_EQ(CoverAreas({}), std::vector<TRect>{});
}
