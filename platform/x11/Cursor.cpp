#include "Cursor.h"

#include "Connection.h"
#include "SaverHost.h"
#include "System.h"
#include "wayland/Native.h"

namespace x11 {
namespace {

int displayCount = 0;

Cursor InvisibleCursor()
{
    static Cursor cursor = [] {
        Display* dpy = X().Dpy();
        // The zero bit serves as shape and mask alike, and a zero mask bit draws nothing, so the
        // black never shows.
        char bits[1] = {0};
        Pixmap blank = XCreateBitmapFromData(dpy, X().Root(), bits, 1, 1);
        XColor black{};
        Cursor created = XCreatePixmapCursor(dpy, blank, blank, &black, &black, 0, 0);
        XFreePixmap(dpy, blank);
        X().AtClose([created] { XFreeCursor(X().Dpy(), created); });
        return created;
    }();
    return cursor;
}

} // namespace

void ApplyCursor(Window window)
{
    if (displayCount < 0)
        XDefineCursor(X().Dpy(), window, InvisibleCursor());
    else
        XUndefineCursor(X().Dpy(), window);
}

} // namespace x11

int ShowCursor(bool show)
{
    using namespace x11;
    bool wasHidden = displayCount < 0;
    displayCount += show ? 1 : -1;
    // Where a host owns the pointer the count is kept, and not applied.
    if (!SaverHost().HidesPointer)
        return displayCount;
    if (wayland::Chosen()) {
        if (wasHidden != (displayCount < 0))
            wayland::SetPointerHidden(displayCount < 0);
        return displayCount;
    }
    if (wasHidden != (displayCount < 0)) {
        for (Window window : X().Own().With(TopLevels::CarriesCursor))
            ApplyCursor(window);
        XFlush(X().Dpy());
    }
    return displayCount;
}
