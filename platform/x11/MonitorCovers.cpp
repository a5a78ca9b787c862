// Full screen, the program covers every monitor: the main form lies on the primary one, and plain
// black windows of the program lie over what of the others it does not show (CoverAreas), with the
// same window-manager hints as the main form, so that they too lie above docks and panels.
#include <algorithm>
#include <memory>
#include <vector>

#include "Connection.h"
#include "CoverAreas.h"
#include "Saver.h"
#include "Screen.h"
#include "WindowManager.h"

namespace {

// One cover: a top-level window of the program, gone with the object.
class Cover {
public:
    explicit Cover(const TRect& area)
        : area_(area)
    {
        auto& x = x11::X();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = x.Pixel(clBlack);
        attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                                ButtonReleaseMask | PointerMotionMask;
        window_ = XCreateWindow(x.Dpy(), x.Root(), area.Left, area.Top, static_cast<unsigned>(area.Width()),
                                static_cast<unsigned>(area.Height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &attributes);
        x.Own().Add(window_, x11::TopLevels::Unsought | x11::TopLevels::CarriesCursor);
        // The keyboard focus stays with the main form, which holds the keyboard anyway.
        x11::SetTopLevelHints(window_,
                              {.Class = "TMonitorCover", .Bounds = area, .TakesFocus = false, .Decorated = false});
        x11::SetInitialState(window_, {x.A()._NET_WM_STATE_FULLSCREEN});
        XMapRaised(x.Dpy(), window_);
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;
    ~Cover()
    {
        auto& x = x11::X();
        x.Own().Forget(window_);
        if (!x.Lost())
            XDestroyWindow(x.Dpy(), window_);
    }

    Window Handle() const { return window_; }
    const TRect& Area() const { return area_; }

private:
    TRect area_;
    Window window_ = None;
};

std::vector<std::unique_ptr<Cover>>& Covers()
{
    static std::vector<std::unique_ptr<Cover>> covers;
    return covers;
}

} // namespace

namespace x11 {

void CoverOtherMonitors()
{
    const std::vector<TRect> areas = CoverAreas(Monitors());
    // One change of the monitors comes as several events: the covers stay while they fit.
    if (std::ranges::equal(areas, Covers(), {}, {}, [](const auto& cover) { return cover->Area(); }))
        return;
    UncoverOtherMonitors();
    for (const TRect& area : areas)
        Covers().push_back(std::make_unique<Cover>(area));
    XFlush(X().Dpy());
}

void UncoverOtherMonitors()
{
    Covers().clear();
}

bool IsCover(Window window)
{
    for (const auto& cover : Covers())
        if (cover->Handle() == window)
            return true;
    return false;
}

} // namespace x11
