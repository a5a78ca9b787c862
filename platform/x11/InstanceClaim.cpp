// The claim to be the one copy running under a title: ownership of a selection named after the
// title, which the X server hands to one client at a time. Checking and taking it happen under a
// server grab, so of copies started together exactly one finds it free.
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "Connection.h"
#include "SaverHost.h"
#include "System.h"
#include "wayland/Native.h"

bool ClaimSingleInstance(const std::string& title)
{
    if (wayland::Chosen())
        return wayland::ClaimSingleInstance(title);
    x11::Connection& x = x11::X();
    Display* dpy = x.Dpy();
    if (!dpy || x.Lost() || !SaverHost().SingleCopy)
        return true;
    std::string name = "_MOVIESAVER_COPY_";
    std::transform(title.begin(), title.end(), std::back_inserter(name),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const Atom selection = XInternAtom(dpy, name.c_str(), False);

    // The selection is held by a window that lives as long as the connection: the claim ends with
    // the process, however it ends.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window holder =
        XCreateWindow(dpy, x.Root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    x.Own().Add(holder, x11::TopLevels::Unsought);
    x.AtClose([holder] { x11::X().Own().Forget(holder); });

    XGrabServer(dpy);
    const bool free = XGetSelectionOwner(dpy, selection) == None;
    if (free)
        XSetSelectionOwner(dpy, selection, holder, CurrentTime);
    XUngrabServer(dpy);
    XSync(dpy, False);
    return free && XGetSelectionOwner(dpy, selection) == holder;
}
