/*
 * Tells the window manager about a window in two ways: by properties set on the window, read when
 * it is mapped, and by client messages to the root window, which ask for changes afterwards.
 * SetTopLevelHints and SetInitialState therefore belong before mapping. Activate and Restore check
 * whether a window manager runs, as without one nobody would answer the messages.
 */
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Connection.h"
#include "Forms.h"

namespace x11 {
namespace {

void SendToRoot(Window window, Atom type, long d0, long d1 = 0, long d2 = 0)
{
    auto& x = X();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = 1; // sent by a normal application
    // The window manager is the client that selects substructure redirection on the root, so this
    // mask delivers the message to it.
    XSendEvent(x.Dpy(), x.Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

constexpr long NET_WM_STATE_REMOVE = 0;

void RemoveDecorations(Window window)
{
    // Motif hints: flags = decorations given, decorations = none.
    long hints[5] = {2, 0, 0, 0, 0};
    auto& x = X();
    XChangeProperty(x.Dpy(), window, x.A()._MOTIF_WM_HINTS, x.A()._MOTIF_WM_HINTS, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

} // namespace

void SetTopLevelHints(Window window, const TopLevelHints& hints)
{
    auto& x = X();
    // WM_CLASS is two strings in one property, each ending in a null. Title "Ab" and class "Cde"
    // make 6 characters here, and the size + 1 below takes in the last null, 7 bytes in all.
    const std::string res = Application.Title() + '\0' + hints.Class;
    XChangeProperty(x.Dpy(), window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(res.c_str()), static_cast<int>(res.size() + 1));
    // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so a plain
    // pid_t would be read past its end.
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(x.Dpy(), window, x.A()._NET_WM_PID, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = hints.TakesFocus ? True : False;
    wm.initial_state = NormalState;
    XSetWMHints(x.Dpy(), window, &wm);
    XSizeHints size{};
    // The US flags mark position and size as the user's choice, which window managers tend to
    // respect where they would place a program's own choice themselves.
    size.flags = USPosition | USSize;
    size.x = hints.Bounds.Left;
    size.y = hints.Bounds.Top;
    size.width = hints.Bounds.Width();
    size.height = hints.Bounds.Height();
    XSetWMNormalHints(x.Dpy(), window, &size);
    if (!hints.Decorated)
        RemoveDecorations(window);
}

void SetInitialState(Window window, std::initializer_list<Atom> states)
{
    // Copied because the list's elements are const and Xlib takes a non-const pointer.
    std::vector<Atom> list(states);
    auto& x = X();
    XChangeProperty(x.Dpy(), window, x.A()._NET_WM_STATE, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
}

void Activate(Window window)
{
    auto& x = X();
    // With no window manager the focus is set directly; X then requires the window to be viewable,
    // or the request fails.
    if (x.WindowManagerRunning())
        SendToRoot(window, x.A()._NET_ACTIVE_WINDOW, 1, CurrentTime);
    else
        XSetInputFocus(x.Dpy(), window, RevertToParent, CurrentTime);
}

void Restore(Window window, bool unmaximize)
{
    auto& x = X();
    XMapRaised(x.Dpy(), window);
    if (x.WindowManagerRunning()) {
        SendToRoot(window, x.A()._NET_WM_STATE, NET_WM_STATE_REMOVE, static_cast<long>(x.A()._NET_WM_STATE_HIDDEN));
        // Both directions go in one message, so the window does not pass through a half-maximised
        // state.
        if (unmaximize)
            SendToRoot(window, x.A()._NET_WM_STATE, NET_WM_STATE_REMOVE,
                       static_cast<long>(x.A()._NET_WM_STATE_MAXIMIZED_VERT),
                       static_cast<long>(x.A()._NET_WM_STATE_MAXIMIZED_HORZ));
        SendToRoot(window, x.A()._NET_ACTIVE_WINDOW, 1, CurrentTime);
    }
    // Requests wait in Xlib's buffer; flushing sends them now, without waiting for a reply.
    XFlush(x.Dpy());
}

} // namespace x11
