/*
 * Answers pointer and coordinate questions by asking the X server, taking the root window as the
 * screen.
 */
#include "Connection.h"
#include "System.h"

bool GetCursorPos(TPoint& point)
{
    auto& x = x11::X();
    Window root, child;
    int rootX, rootY, winX, winY;
    unsigned mask;
    // False means the pointer is on another X screen; the caller's point then stays untouched.
    if (!XQueryPointer(x.Dpy(), x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    point = {rootX, rootY};
    return true;
}

TPoint ScreenToClient(HWND window, TPoint point)
{
    auto& x = x11::X();
    Window child;
    int clientX = point.x, clientY = point.y;
    XTranslateCoordinates(x.Dpy(), x.Root(), static_cast<Window>(window), point.x, point.y, &clientX, &clientY, &child);
    return {clientX, clientY};
}
