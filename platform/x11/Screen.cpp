#include "Screen.h"

#include <X11/extensions/Xrandr.h>

#include "Connection.h"
#include "Saver.h"

namespace x11 {

TRect PrimaryMonitor()
{
    Display* dpy = X().Dpy();
    TRect whole = Rect(0, 0, DisplayWidth(dpy, X().Screen()), DisplayHeight(dpy, X().Screen()));
    int eventBase, errorBase;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase))
        return whole;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, X().Root(), True, &count);
    if (!monitors)
        return whole;
    TRect found = whole;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // The primary one, or failing that the first one.
        if (m.primary || i == 0)
            found = Rect(m.x, m.y, m.x + m.width, m.y + m.height);
        if (m.primary)
            break;
    }
    XRRFreeMonitors(monitors);
    return found.Width() > 0 && found.Height() > 0 ? found : whole;
}

TRect ScreenArea()
{
    // The window the main form lives in is its screen.
    if (const Window parent = HostWindow())
        return WindowArea(parent);
    return PrimaryMonitor();
}

void WatchScreenChanges()
{
    Display* dpy = X().Dpy();
    int eventBase, errorBase;
    if (XRRQueryExtension(dpy, &eventBase, &errorBase))
        XRRSelectInput(dpy, X().Root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
}

bool IsScreenChange(XEvent& event)
{
    Display* dpy = X().Dpy();
    int eventBase, errorBase;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase))
        return false;
    if (event.type != eventBase + RRScreenChangeNotify && event.type != eventBase + RRNotify)
        return false;
    XRRUpdateConfiguration(&event);
    return true;
}

namespace {
TRect laidOutFor;
} // namespace

void NoteLaidOutFor(const TRect& area) { laidOutFor = area; }

bool ScreenDiffersFromLayout() { return PrimaryMonitor() != laidOutFor; }

} // namespace x11

int GetSystemMetrics(int index)
{
    TRect monitor = x11::ScreenArea();
    switch (index) {
    case SM_CXSCREEN: return monitor.Width();
    case SM_CYSCREEN: return monitor.Height();
    default: return 0;
    }
}
