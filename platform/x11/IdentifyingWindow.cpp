#include "IdentifyingWindow.h"

#include <X11/Xatom.h>

#include <cstring>

#include "Connection.h"

namespace x11 {
namespace {

constexpr char kWindowClass[] = "TApplication";

} // namespace

Window CreateIdentifyingWindow(const std::string& title)
{
    auto& x = X();
    // Never mapped; it exists to be found and to be written to.
    Window window = XCreateSimpleWindow(x.Dpy(), x.Root(), 0, 0, 1, 1, 0, 0, 0);
    x.Own().Add(window, TopLevels::Unsought);
    // No name yet: it is given once this copy has settled that it runs on (the title is set, or the
    // program runs), so that a copy started at the same moment does not find it first and end.
    std::string res = title + '\0' + kWindowClass;
    XChangeProperty(x.Dpy(), window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(res.c_str()), static_cast<int>(res.size() + 1));
    return window;
}

bool IsIdentifyingWindow(Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(X().Dpy(), window, &hint))
        return false;
    bool ours = hint.res_class && std::strcmp(hint.res_class, kWindowClass) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return ours;
}

void AskToRestore(Window window)
{
    auto& x = X();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.A()._MOVIESAVER_RESTORE;
    event.xclient.format = 32;
    // No event mask: delivered to the client that created the window.
    XSendEvent(x.Dpy(), window, False, NoEventMask, &event);
    XFlush(x.Dpy());
}

} // namespace x11
