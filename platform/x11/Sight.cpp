#include "Sight.h"

#include <X11/extensions/dpms.h>

#include <memory>

#include "Connection.h"
#include "Saver.h"

namespace x11 {
namespace {

// How often the monitor's power is looked at; DPMS tells no one when it changes.
constexpr unsigned kPowerLookMs = 1000;

struct Watch {
    TForm* form = nullptr;
    bool mapped = true;     // asked for as it was shown; the server says otherwise when it is not
    bool hostMapped = true; // the host's window, where there is one
    bool obscured = false;  // covered whole, or not yet told since it became viewable again
    bool powered = true;    // the monitor is on, or its power cannot be told
    std::unique_ptr<TTimer> powerLook;
};

Watch& W()
{
    static Watch watch;
    return watch;
}

void Tell()
{
    Watch& w = W();
    if (w.form)
        w.form->SetSeen(w.mapped && w.hostMapped && !w.obscured && w.powered);
}

// On only when DPMS is in use and the monitor is at any other level than On (standby, suspend,
// off). A server without DPMS (most virtual ones) has its monitor on.
bool MonitorPowered()
{
    Display* dpy = X().Dpy();
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(dpy, &level, &enabled))
        return true;
    return !enabled || level == DPMSModeOn;
}

// The window went out of view: whatever covered it is known again only from the server's next
// visibility notice, which it sends once the window is viewable again.
void Unviewable(bool& which)
{
    which = false;
    W().obscured = true;
}

bool Iconic(Window window)
{
    auto& x = X();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(x.Dpy(), window, x.A().WM_STATE, 0, 1, False, x.A().WM_STATE, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        iconic = format == 32 && items == 1 && *reinterpret_cast<long*>(data) == IconicState;
        XFree(data);
    }
    return iconic;
}

} // namespace

void WatchSight(TForm& form)
{
    Watch& w = W();
    w.form = &form;
    auto& x = X();
    int event = 0, error = 0;
    if (DPMSQueryExtension(x.Dpy(), &event, &error) && DPMSCapable(x.Dpy())) {
        w.powerLook = std::make_unique<TTimer>(nullptr);
        w.powerLook->Interval = kPowerLookMs;
        w.powerLook->OnTimer = [](TObject&) {
            Watch& w = W();
            if (const bool powered = MonitorPowered(); powered != w.powered) {
                w.powered = powered;
                Tell();
            }
        };
        w.powerLook->SetEnabled(true);
        w.powered = MonitorPowered();
        Tell();
    }
}

void NoteSight(const XEvent& event)
{
    Watch& w = W();
    if (!w.form)
        return;
    const Window window = static_cast<Window>(w.form->Handle());
    const Window host = HostWindow();
    switch (event.type) {
    case VisibilityNotify:
        if (event.xvisibility.window != window)
            return;
        w.obscured = event.xvisibility.state == VisibilityFullyObscured;
        break;
    case MapNotify:
        if (event.xmap.window == window)
            w.mapped = true;
        else if (host && event.xmap.window == host)
            w.hostMapped = true;
        else
            return;
        break;
    case UnmapNotify:
        if (event.xunmap.window == window)
            Unviewable(w.mapped);
        else if (host && event.xunmap.window == host)
            Unviewable(w.hostMapped);
        else
            return;
        break;
    case PropertyNotify:
        // A window manager that iconifies by unmapping only its frame still says so here.
        if (event.xproperty.window != window || event.xproperty.atom != X().A().WM_STATE)
            return;
        if (Iconic(window))
            Unviewable(w.mapped);
        else
            w.mapped = true; // seen again once the server says it is not covered
        break;
    default:
        return;
    }
    Tell();
}

} // namespace x11
