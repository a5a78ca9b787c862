/*
 * Asks the X server where the monitors are and derives from that the area the program lays itself
 * out on. Nothing found is cached: a call to Monitors() queries the server again, so callers see
 * the present state. The one thing remembered is the area of the last layout, which is compared
 * with the primary monitor to notice a change. WatchScreenChanges() has to run before the events
 * that IsScreenChange() recognises are sent to this program.
 */
#include "Screen.h"

#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "Connection.h"
#include "Saver.h"
#include "wayland/Native.h"

namespace x11 {

std::vector<TMonitor> Monitors()
{
    Display* dpy = X().Dpy();
    std::vector<TMonitor> found;
    int eventBase, errorBase;
    // RandR 1.5 knows the monitors and which is primary; a server without it may have Xinerama,
    // whose first screen counts as the primary one.
    if (XRRQueryExtension(dpy, &eventBase, &errorBase)) {
        int count = 0;
        // True leaves out inactive monitors.
        if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, X().Root(), True, &count)) {
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                found.push_back({Rect(m.x, m.y, m.x + m.width, m.y + m.height), m.primary != 0});
            }
            XRRFreeMonitors(monitors);
        }
    }
    // Also tried when RandR is present but reported no monitor.
    if (found.empty() && XineramaQueryExtension(dpy, &eventBase, &errorBase) && XineramaIsActive(dpy)) {
        int count = 0;
        if (XineramaScreenInfo* screens = XineramaQueryScreens(dpy, &count)) {
            for (int i = 0; i < count; ++i) {
                const XineramaScreenInfo& s = screens[i];
                found.push_back({Rect(s.x_org, s.y_org, s.x_org + s.width, s.y_org + s.height), i == 0});
            }
            XFree(screens);
        }
    }
    // Done before the primary is settled, so that an empty area marked primary gives the role to
    // the first usable monitor.
    std::erase_if(found, [](const TMonitor& m) { return m.Area.Width() <= 0 || m.Area.Height() <= 0; });
    // None marked primary: the first one is.
    if (!found.empty() && std::none_of(found.begin(), found.end(), [](const TMonitor& m) { return m.Primary; }))
        found.front().Primary = true;
    return found;
}

TRect PrimaryMonitor()
{
    Display* dpy = X().Dpy();
    for (const TMonitor& monitor : Monitors())
        if (monitor.Primary)
            return monitor.Area;
    return Rect(0, 0, DisplayWidth(dpy, X().Screen()), DisplayHeight(dpy, X().Screen()));
}

// A host window's area starts at 0, 0, while a monitor's keeps its place on the X screen: a second
// one may start at 1920, 0.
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
    // The server assigns the extension's event numbers, so they count from eventBase. CRTC and
    // output changes both arrive as RRNotify.
    if (event.type != eventBase + RRScreenChangeNotify && event.type != eventBase + RRNotify)
        return false;
    // Without this, DisplayWidth and DisplayHeight, the fallback in PrimaryMonitor(), would keep
    // the old size.
    XRRUpdateConfiguration(&event);
    return true;
}

void DropMotionSoFar()
{
    Display* dpy = X().Dpy();
    // The round trip brings in every motion the server has sent so far.
    XSync(dpy, False);
    XEvent motion;
    // Takes only motion events off the queue and does not wait for more; other events stay in
    // their order.
    while (XCheckMaskEvent(dpy, PointerMotionMask, &motion)) {
    }
}

namespace {
TRect laidOutFor;
} // namespace

void NoteLaidOutFor(const TRect& area)
{
    laidOutFor = area;
}

bool ScreenDiffersFromLayout()
{
    // Measured against the primary monitor even when a host's window is the layout area.
    return PrimaryMonitor() != laidOutFor;
}

} // namespace x11

int GetSystemMetrics(int index)
{
    // One monitor's size, not the desktop's: with 1920 and 1280 wide monitors side by side and the
    // first primary, full screen gives 1920.
    TRect monitor = wayland::Chosen() ? wayland::ScreenArea() : x11::ScreenArea();
    switch (index) {
    case SM_CXSCREEN:
        return monitor.Width();
    case SM_CYSCREEN:
        return monitor.Height();
    default:
        return 0;
    }
}
