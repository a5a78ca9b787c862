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
#include "posix/LoopServices.h"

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
            // Goes back to the condition at once, since a served signal may have fulfilled it.
            if (TLoopServices::ServeEndSignals(app_))
                continue;
            TLoopServices::FireDueTimers(app_);
            // A timer may have met the condition; without this check the loop could go to sleep in
            // Wait().
            if (done())
                break;
            auto& messages = wayland::Messages();
            if (!messages.empty()) {
                // Copied and removed before it is processed, so that a nested RunModal started by
                // its handler does not serve it again.
                TMsg msg = messages.front();
                messages.pop_front();
                app_.ProcessMessage(msg, modal_);
                continue;
            }
            if (wl_display_dispatch_pending(display) < 0)
                wayland::EndAfterLostCompositor();
            // Dispatching may have posted messages; they are served before the loop sleeps.
            if (!messages.empty())
                continue;
            Wait(display);
        }
    }

private:
    void Wait(wl_display* display)
    {
        // Preparing fails while events are still queued, so they are dispatched first. Once it
        // succeeds, each path must either read or cancel.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                wayland::EndAfterLostCompositor();
        // EAGAIN only means that the socket is full: the unsent requests stay buffered and the
        // loop goes on.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            wayland::EndAfterLostCompositor();
        }
        std::vector<pollfd> fds = {{wl_display_get_fd(display), POLLIN, 0}, {EndSignals().Fd(), POLLIN, 0}};
        // The third entry exists only when a claim is held, which is why fds[2] is guarded by the
        // same test below.
        const int claim = wayland::ClaimFd();
        if (claim >= 0)
            fds.push_back({claim, POLLIN, 0});
        ::poll(fds.data(), fds.size(), TLoopServices::Timeout(app_));
        // When poll is interrupted by a signal or times out, revents is 0 and the prepared read is
        // cancelled.
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0)
                wayland::EndAfterLostCompositor();
        } else {
            wl_display_cancel_read(display);
            if (fds[0].revents & (POLLHUP | POLLERR))
                wayland::EndAfterLostCompositor();
        }
        // Reading only queues the events; their listeners run here.
        if (wl_display_dispatch_pending(display) < 0)
            wayland::EndAfterLostCompositor();
        // The request is taken before the main form is checked, so a connection is accepted even
        // when there is no form to restore.
        if (claim >= 0 && (fds[2].revents & POLLIN) && wayland::TakeRestoreRequest() && app_.MainForm()) {
            TForm* main = app_.MainForm();
            app_.Dispatch([main] { main->Restore(); });
        }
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
    // The first caller cleans up and leaves; another thread arriving meanwhile sleeps below until
    // _Exit ends the process.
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
