#include "ExtCtrls.h"
#include "Forms.h"

TTimer::TTimer(TComponent* owner)
    : TComponent(owner)
{}

TTimer::~TTimer()
{
    SetEnabled(false);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled) {
        due_ = Clock::now() + std::chrono::milliseconds(Interval);
        Application.AddTimer(this);
    } else {
        Application.RemoveTimer(this);
    }
}

void TTimer::Tick(Clock::time_point now)
{
    // A late tick is not repeated to catch up: the next one is a full interval away.
    due_ = now + std::chrono::milliseconds(Interval);
    if (OnTimer)
        Application.Dispatch([this] { OnTimer(*this); });
}
