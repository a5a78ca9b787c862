#include "KeyboardGrab.h"

#include <memory>

#include "Connection.h"
#include "ExtCtrls.h"

namespace x11 {
namespace {

constexpr unsigned kRetryInterval = 50; // ms
constexpr int kAttempts = 60;           // three seconds' worth

class KeyboardGrab {
public:
    explicit KeyboardGrab(Window window)
        : window_(window),
          retry_(nullptr)
    {
        retry_.Interval = kRetryInterval;
        retry_.OnTimer = [this](TObject&) { Try(); };
        Try();
    }

private:
    void Try()
    {
        auto& x = X();
        if (x.Lost())
            return;
        // owner_events: keys for the program's own windows still go to them.
        int result = XGrabKeyboard(x.Dpy(), window_, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        // Another client holds the keyboard (AlreadyGrabbed, GrabFrozen), or the window manager has
        // not put the window's frame on the screen yet (GrabNotViewable).
        retry_.SetEnabled(result != GrabSuccess && ++tries_ < kAttempts);
    }

    Window window_;
    TTimer retry_;
    int tries_ = 0;
};

std::unique_ptr<KeyboardGrab>& Current()
{
    static std::unique_ptr<KeyboardGrab> grab;
    return grab;
}

} // namespace

void GrabKeyboardFor(Window window)
{
    Current() = std::make_unique<KeyboardGrab>(window);
}

void ReleaseKeyboard()
{
    if (!Current())
        return;
    Current().reset();
    if (!X().Lost()) {
        XUngrabKeyboard(X().Dpy(), CurrentTime);
        XFlush(X().Dpy());
    }
}

} // namespace x11
