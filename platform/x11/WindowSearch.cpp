#include <X11/Xatom.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Connection.h"
#include "IdentifyingWindow.h"
#include "SaverHost.h"
#include "System.h"
#include "WindowManager.h"
#include "wayland/Native.h"

namespace {

bool SameText(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char l, char r) {
        return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
    });
}

bool HasProperty(Window window, Atom property)
{
    Atom type = None;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(x11::X().Dpy(), window, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                       &data);
    if (data)
        XFree(data);
    return type != None;
}

std::vector<Window> Children(Window window)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> list;
    if (XQueryTree(x11::X().Dpy(), window, &root, &parent, &children, &count) && children) {
        list.assign(children, children + count);
        XFree(children);
    }
    return list;
}

// The client window a window manager's frame holds: the descendant that carries WM_STATE.
Window ClientOf(Window frame, int depth)
{
    for (Window child : Children(frame)) {
        if (HasProperty(child, x11::X().A().WM_STATE))
            return child;
        if (depth > 0)
            if (Window found = ClientOf(child, depth - 1))
                return found;
    }
    return 0;
}

} // namespace

HWND FindWindow(const char*, const char* windowName)
{
    auto& x = x11::X();
    // Where the program is not the one copy there is no copy to find; and a window without a name
    // names nothing, so an empty name finds none.
    std::string wanted = windowName ? windowName : "";
    if (!SaverHost().SingleCopy || wanted.empty())
        return 0;
    if (wayland::Chosen())
        return wayland::FindRunningCopy(wanted);
    // Topmost first, as the stacking order goes; the program's own windows are never a match.
    std::vector<Window> topLevels = Children(x.Root());
    for (auto it = topLevels.rbegin(); it != topLevels.rend(); ++it) {
        if (!x.Own().Is(*it, x11::TopLevels::Unsought) && SameText(x.GetText(*it), wanted))
            return *it;
        Window client = ClientOf(*it, 2);
        if (client && !x.Own().Is(client, x11::TopLevels::Unsought) && SameText(x.GetText(client), wanted))
            return client;
    }
    return 0;
}

bool ShowWindow(HWND window, int command)
{
    if (command != SW_RESTORE || !window)
        return false;
    if (wayland::Chosen())
        return wayland::AskToRestore(window);
    // A running copy of the program brings its own main window back; any other window is restored
    // here.
    if (x11::IsIdentifyingWindow(static_cast<Window>(window)))
        x11::AskToRestore(static_cast<Window>(window));
    else
        x11::Restore(static_cast<Window>(window), true);
    return true;
}
