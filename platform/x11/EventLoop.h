// The program's event loop on X11: timers, the X connection and the signals that ask it to end, served
// one at a time, for the main run and for the error dialog's modal run.
#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "ErrorDialog.h"
#include "Forms.h"

// One pass of the loop at a time: timers that are due, then one message, else a wait for the next
// message, signal or timer deadline.
class TEventLoop {
public:
    TEventLoop(TApplication& app, x11::ErrorDialog* modal)
        : app_(app),
          modal_(modal)
    {}

    void RunUntil(const std::function<bool()>& done);

private:
    void Process(XEvent& event);
    void HostWindowEvent(const XEvent& event);
    void ScreenChanged();
    void StandForMainForm(XEvent& event);

    TApplication& app_;
    x11::ErrorDialog* modal_;
};

namespace x11 {

// The end once the connection to the display is lost (Application.cpp).
[[noreturn]] void EndAfterLostDisplay();

} // namespace x11
