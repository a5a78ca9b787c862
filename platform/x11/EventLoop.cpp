#include "EventLoop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Connection.h"
#include "Saver.h"
#include "Screen.h"
#include "Sight.h"
#include "Translate.h"
#include "posix/LoopServices.h"

void TEventLoop::RunUntil(const std::function<bool()>& done)
{
    auto& x = x11::X();
    while (!done()) {
        if (TLoopServices::ServeEndSignals(app_))
            continue;
        TLoopServices::FireDueTimers(app_);
        if (done())
            break;
        bool pending = XPending(x.Dpy()) > 0;
        if (x.Lost())
            x11::EndAfterLostDisplay();
        if (pending) {
            XEvent event;
            XNextEvent(x.Dpy(), &event);
            if (x.Lost())
                x11::EndAfterLostDisplay();
            if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard)
                x.ReadKeyboardMap();
            Process(event);
            continue;
        }
        pollfd fds[2] = {{ConnectionNumber(x.Dpy()), POLLIN, 0}, {EndSignals().Fd(), POLLIN, 0}};
        ::poll(fds, 2, TLoopServices::Timeout(app_));
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            XNoOp(x.Dpy());
            XSync(x.Dpy(), False); // lets Xlib notice the loss
            if (x.Lost())
                x11::EndAfterLostDisplay();
        }
    }
}

// The host's window went away, or changed size: like the system closing the program, or
// changing the screen.
void TEventLoop::HostWindowEvent(const XEvent& event)
{
    TForm* main = app_.MainForm();
    if (!main)
        return;
    if (event.type == DestroyNotify && event.xdestroywindow.window == x11::HostWindow()) {
        app_.Dispatch([main] { main->Close(); });
    } else if (event.type == ConfigureNotify && event.xconfigure.window == x11::HostWindow()) {
        if (event.xconfigure.width != main->Width() || event.xconfigure.height != main->Height())
            ScreenChanged();
    }
}

// As the system tells a program's windows: the main form covers the new screen.
void TEventLoop::ScreenChanged()
{
    if (TForm* main = app_.MainForm()) {
        TMsg msg{};
        msg.hwnd = main->Handle();
        msg.message = WM_DISPLAYCHANGE;
        app_.ProcessMessage(msg, false);
        x11::DropMotionSoFar();
    }
}

void TEventLoop::Process(XEvent& event)
{
    x11::NoteSight(event);
    if (modal_ && event.xany.window == modal_->Handle()) {
        modal_->Handle(event);
        return;
    }
    if (x11::HostWindow() && event.xany.window == x11::HostWindow()) {
        HostWindowEvent(event);
        return;
    }
    const bool mainFormResized = event.type == ConfigureNotify && app_.MainForm() &&
                                 event.xconfigure.window == static_cast<Window>(app_.MainForm()->Handle()) &&
                                 !x11::HostWindow() &&
                                 app_.MainForm()->Design().WindowState == TWindowState::wsMaximized;
    if (x11::IsScreenChange(event) || (mainFormResized && x11::ScreenDiffersFromLayout())) {
        ScreenChanged();
        return;
    }
    if (x11::IsCover(event.xany.window))
        StandForMainForm(event);
    TMsg msg = x11::Translate(event);
    app_.ProcessMessage(msg, modal_ != nullptr);
}

// A cover over another monitor stands for the main form there: its input is the form's, at the
// form's coordinates of the same place on the screen, so that a move across a monitor's edge is as
// long as it looks.
void TEventLoop::StandForMainForm(XEvent& event)
{
    TForm* main = app_.MainForm();
    if (!main)
        return;
    const Window form = static_cast<Window>(main->Handle());
    auto into = [&](int& x, int& y) {
        Window child;
        XTranslateCoordinates(x11::X().Dpy(), event.xany.window, form, x, y, &x, &y, &child);
    };
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        into(event.xkey.x, event.xkey.y);
        break;
    case ButtonPress:
    case ButtonRelease:
        into(event.xbutton.x, event.xbutton.y);
        break;
    case MotionNotify:
        into(event.xmotion.x, event.xmotion.y);
        break;
    default:
        return;
    }
    event.xany.window = form;
}
