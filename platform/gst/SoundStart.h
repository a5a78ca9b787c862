// The picture held until the sound runs. A sound server whose sink is asleep (a desktop's suspended
// sink, a server just started) takes the stream's first part at once and then plays nothing for up to
// a second or two; the picture, kept by the system clock, would run that far ahead of the sound for as
// long as the pass lasts (the passes that follow it join it without a break, so for good). So after
// the start the sound's intake is watched: where it stalls, the picture stops at the frame on show,
// and once the sound flows it goes on, put back by as much as the sound came late. Where the sink
// already runs nothing changes.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "GstHandles.h"

namespace moviegst {

class SoundStart {
public:
    // Nothing is watched without a sound sink and a picture sink.
    SoundStart(GstElement* pipeline, GstElement* soundSink, GstElement* pictureSink);
    ~SoundStart();
    SoundStart(const SoundStart&) = delete;
    SoundStart& operator=(const SoundStart&) = delete;

    // The pipeline has just been set playing.
    void Begin();
    // Looks how the sound is doing; called every few milliseconds while the pipeline plays.
    void Look();
    // The pipeline stops (paused, halted, closed): the picture is let go and put back in step with
    // the clock. Returns how far behind it was: playing on, the sound sink sets its stream against
    // the clock afresh, so the clock is to go back by as much for both to go on where they were.
    GstClockTime End();
    // How far the picture runs behind the pipeline's clock: as far as the sound once it follows it,
    // and by as long as it has stood still while it waits.
    GstClockTime Behind() const;

    struct Intake; // the latest sound taken by the sink, from its streaming thread

private:
    enum class Phase { Idle, Watching, Holding };

    void Hold();
    void Release(GstClockTime behind);
    GstClockTime RunningTime() const;

    GstElement* pipeline_ = nullptr;
    ElementPtr pictureSink_;
    PadPtr soundPad_;
    PadPtr picturePad_;
    std::shared_ptr<Intake> intake_;
    gulong soundProbe_ = 0;
    gulong holdProbe_ = 0;
    Phase phase_ = Phase::Idle;
    GstClockTime begun_ = GST_CLOCK_TIME_NONE;     // the running time at the start
    GstClockTime stallLead_ = 0;                   // how far ahead of the clock the sound was taken when it stalled
    GstClockTime stallTaken_ = 0;                  // how far it had been taken then
    GstClockTime heldSince_ = GST_CLOCK_TIME_NONE; // the running time the picture stopped at
    GstClockTime behind_ = 0;                      // how far the picture was put back when it went on
};

} // namespace moviegst
