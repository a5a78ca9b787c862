#include "Connection.h"
#include "System.h"
#include "wayland/Native.h"

bool GetCursorPos(TPoint& point)
{
    if (wayland::Chosen())
        return wayland::PointerPosition(point);
    auto& x = x11::X();
    Window root, child;
    int rootX, rootY, winX, winY;
    unsigned mask;
    if (!XQueryPointer(x.Dpy(), x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    point = {rootX, rootY};
    return true;
}

TPoint ScreenToClient(HWND window, TPoint point)
{
    // On Wayland the program's positions are its own, the same on the screen and in the form.
    if (wayland::Chosen())
        return point;
    auto& x = x11::X();
    Window child;
    int clientX = point.x, clientY = point.y;
    XTranslateCoordinates(x.Dpy(), x.Root(), static_cast<Window>(window), point.x, point.y, &clientX, &clientY, &child);
    return {clientX, clientY};
}
