#include "Sight.h"

#include <chrono>
#include <memory>

#include "Client.h"
#include "ExtCtrls.h"
#include "Surfaces.h"

namespace wayland {
namespace {

using Clock = std::chrono::steady_clock;

// How often a frame is asked for, and how long one may take before the surface counts as not drawn.
constexpr unsigned kLookMs = 250;
constexpr auto kFrameLate = std::chrono::milliseconds(750);

struct Watch {
    TForm* form = nullptr;
    bool drawn = true; // the last frame asked for came, or is not yet late
    Proxy<wl_callback> frame;
    Clock::time_point asked{};
    std::unique_ptr<TTimer> look;
};

Watch& W()
{
    static Watch watch;
    return watch;
}

// The main form's output is on; one not yet known, or whose power cannot be told, is.
bool Powered()
{
    const Output* output = MainOutput();
    return !output || output->powered;
}

void Tell()
{
    Watch& w = W();
    if (w.form)
        w.form->SetSeen(w.drawn && Powered());
}

const wl_callback_listener frameListener = {
    [](void*, wl_callback*, std::uint32_t) {
        Watch& w = W();
        w.frame.reset();
        if (!w.drawn) {
            w.drawn = true;
            Tell();
        }
    },
};

// Asks for the next frame of the form's surface; a commit with nothing new draws nothing, and the
// compositor answers it only when it draws the surface again.
void AskFrame()
{
    Watch& w = W();
    TPoint offset;
    wl_surface* surface = TopSurfaceOf(MainWindow(), offset);
    if (!surface)
        return;
    w.frame.reset(wl_surface_frame(surface));
    wl_callback_add_listener(w.frame.get(), &frameListener, nullptr);
    wl_surface_commit(surface);
    Client::Get().Flush();
    w.asked = Clock::now();
}

void Look()
{
    Watch& w = W();
    if (!w.frame) {
        AskFrame();
        return;
    }
    if (w.drawn && Clock::now() - w.asked >= kFrameLate) {
        w.drawn = false;
        Tell();
    }
}

} // namespace

void WatchSight(TForm& form)
{
    Watch& w = W();
    w.form = &form;
    Client::Get().OnPowerChanged = Tell;
    w.look = std::make_unique<TTimer>(nullptr);
    w.look->Interval = kLookMs;
    w.look->OnTimer = [](TObject&) { Look(); };
    w.look->SetEnabled(true);
    AskFrame();
    Tell();
}

void StopWatchingSight()
{
    Watch& w = W();
    w.look.reset();
    w.frame.reset();
    w.form = nullptr;
    Client::Get().OnPowerChanged = nullptr;
}

} // namespace wayland
