#include "CoverAreas.h"

#include <algorithm>

namespace x11 {
namespace {

// What of area lies outside shown: the bands above and below it, then those left and right of it
// between them.
void AddOutside(const TRect& area, const TRect& shown, std::vector<TRect>& parts)
{
    const TRect common = Rect(std::max(area.Left, shown.Left), std::max(area.Top, shown.Top),
                              std::min(area.Right, shown.Right), std::min(area.Bottom, shown.Bottom));
    if (common.Width() <= 0 || common.Height() <= 0) {
        parts.push_back(area);
        return;
    }
    const TRect bands[] = {
        Rect(area.Left, area.Top, area.Right, common.Top),
        Rect(area.Left, common.Bottom, area.Right, area.Bottom),
        Rect(area.Left, common.Top, common.Left, common.Bottom),
        Rect(common.Right, common.Top, area.Right, common.Bottom),
    };
    for (const TRect& band : bands)
        if (band.Width() > 0 && band.Height() > 0)
            parts.push_back(band);
}

} // namespace

std::vector<TRect> CoverAreas(const std::vector<TMonitor>& monitors)
{
    const auto primary = std::ranges::find_if(monitors, &TMonitor::Primary);
    std::vector<TRect> areas;
    for (const TMonitor& monitor : monitors) {
        if (monitor.Primary)
            continue;
        if (primary == monitors.end())
            areas.push_back(monitor.Area);
        else
            AddOutside(monitor.Area, primary->Area, areas);
    }
    return areas;
}

} // namespace x11
