#include "LoopServices.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "ExtCtrls.h"

namespace {

// Nobody sees the main form, so nothing it plays needs a timer on time: the polls wait for one
// another and are served together, ten wake-ups a second at the most rather than a hundred.
constexpr std::chrono::milliseconds kUnseenWake{100};

} // namespace

SignalPipe& EndSignals()
{
    static SignalPipe pipe;
    return pipe;
}

bool TLoopServices::ServeEndSignals(TApplication& app)
{
    if (!EndSignals().Take())
        return false;
    if (TForm* main = app.MainForm())
        app.Dispatch([main] { main->Close(); });
    else
        app.Terminate();
    return true;
}

void TLoopServices::FireDueTimers(TApplication& app)
{
    auto now = TTimer::Clock::now();
    // A copy: a tick may enable or disable timers.
    std::vector<TTimer*> timers = app.timers_;
    for (TTimer* timer : timers) {
        bool stillEnabled = std::find(app.timers_.begin(), app.timers_.end(), timer) != app.timers_.end();
        if (stillEnabled && timer->Due() <= now)
            timer->Tick(now);
    }
}

int TLoopServices::Timeout(const TApplication& app)
{
    if (app.timers_.empty())
        return -1;
    auto next = app.timers_.front()->Due();
    for (TTimer* timer : app.timers_)
        next = std::min(next, timer->Due());
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - TTimer::Clock::now()).count();
    if (const TForm* main = app.MainForm(); main && !main->Seen())
        wait = std::max(wait, kUnseenWake.count());
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}
