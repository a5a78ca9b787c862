// The program's event loop on Wayland: timers, the compositor's events, the signals that ask it to
// end and the other copies' requests, on one thread. The compositor's events are read whole, then
// their messages served one at a time, as on X11.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Client.h"
#include "Forms.h"
#include "InstanceClaim.h"
#include "Native.h"
#include "Surfaces.h"
#include "posix/EmergencyEnd.h"
#include "x11/EventLoop.h"

class TWaylandLoop {
public:
    TWaylandLoop(TApplication& app, bool modal)
        : app_(app),
          modal_(modal)
    {}

    void RunUntil(const std::function<bool()>& done)
    {
        wayland::Client& client = wayland::Client::Get();
        wl_display* display = client.Display();
        while (!done()) {
            if (x11::EndSignals().Take()) {
                // Asked to end: like a close of the main window, or before there is one, at once.
                if (TForm* main = app_.MainForm())
                    app_.Dispatch([main] { main->Close(); });
                else
                    app_.Terminate();
                continue;
            }
            FireDueTimers();
            if (done())
                break;
            auto& messages = wayland::Messages();
            if (!messages.empty()) {
                TMsg msg = messages.front();
                messages.pop_front();
                app_.ProcessMessage(msg, modal_);
                continue;
            }
            if (wl_display_dispatch_pending(display) < 0)
                wayland::EndAfterLostCompositor();
            if (!messages.empty())
                continue;
            Wait(display);
        }
    }

private:
    void Wait(wl_display* display)
    {
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                wayland::EndAfterLostCompositor();
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            wayland::EndAfterLostCompositor();
        }
        std::vector<pollfd> fds = {{wl_display_get_fd(display), POLLIN, 0}, {x11::EndSignals().Fd(), POLLIN, 0}};
        const int claim = wayland::ClaimFd();
        if (claim >= 0)
            fds.push_back({claim, POLLIN, 0});
        ::poll(fds.data(), fds.size(), Timeout());
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0)
                wayland::EndAfterLostCompositor();
        } else {
            wl_display_cancel_read(display);
            if (fds[0].revents & (POLLHUP | POLLERR))
                wayland::EndAfterLostCompositor();
        }
        if (wl_display_dispatch_pending(display) < 0)
            wayland::EndAfterLostCompositor();
        if (claim >= 0 && (fds[2].revents & POLLIN) && wayland::TakeRestoreRequest() && app_.MainForm()) {
            TForm* main = app_.MainForm();
            app_.Dispatch([main] { main->Restore(); });
        }
    }

    void FireDueTimers()
    {
        auto now = TTimer::Clock::now();
        // A copy: a tick may enable or disable timers.
        std::vector<TTimer*> timers = app_.timers_;
        for (TTimer* timer : timers) {
            bool stillEnabled = std::find(app_.timers_.begin(), app_.timers_.end(), timer) != app_.timers_.end();
            if (stillEnabled && timer->Due() <= now)
                timer->Tick(now);
        }
    }

    int Timeout() const
    {
        if (app_.timers_.empty())
            return -1;
        auto next = app_.timers_.front()->Due();
        for (TTimer* timer : app_.timers_)
            next = std::min(next, timer->Due());
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - TTimer::Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
    }

    TApplication& app_;
    bool modal_;
};

namespace wayland {

void RunUntil(TApplication& app, const std::function<bool()>& done)
{
    TWaylandLoop(app, false).RunUntil(done);
}

void RunModal(TApplication& app, const std::function<bool()>& done)
{
    TWaylandLoop(app, true).RunUntil(done);
}

// As after a lost X server: the same clean-up as a close, then out at once.
void EndAfterLostCompositor()
{
    static std::atomic<bool> ending = false;
    if (!ending.exchange(true)) {
        std::fprintf(stderr, "%s: lost the connection to the Wayland compositor \"%s\"\n", Application.Title().c_str(),
                     Client::Get().Name().c_str());
        std::fflush(stderr);
        emergency::RunCleanUp();
        std::_Exit(1);
    }
    for (;;)
        pause();
}

} // namespace wayland
