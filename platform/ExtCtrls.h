// The panel and the timer.
#pragma once

#include <chrono>
#include <functional>

#include "Controls.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
public:
    TPanel(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color);

    bool Ctl3D = true;
    bool Locked = false;
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    int BevelWidth = 1;
    TFont Font; // the caption's font and colour

protected:
    void Paint() override;
};

using TNotifyEvent = std::function<void(TObject& sender)>;

// Ticks every Interval milliseconds while enabled, driven by the event loop; never busy-waits.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval = 1000;
    TNotifyEvent OnTimer;

    // Called by the event loop.
    using Clock = std::chrono::steady_clock;
    Clock::time_point Due() const { return due_; }
    void Tick(Clock::time_point now);

private:
    bool enabled_ = false;
    Clock::time_point due_{};
};
