#include "SoundStart.h"

#include <algorithm>
#include <mutex>

namespace moviegst {

// The sound's intake, taken from the sink's streaming thread.
struct SoundStart::Intake {
    std::mutex guard;
    GstClockTime taken = GST_CLOCK_TIME_NONE; // the running time the sound taken so far reaches
    GstClockTime at = GST_CLOCK_TIME_NONE;    // the pipeline's running time when it was taken
};

namespace {

using Intake = SoundStart::Intake;
using Shared = std::shared_ptr<Intake>;

// A sink that plays takes a piece of sound every few tens of milliseconds; one that has taken nothing
// for this long while the clock ran does not play yet.
constexpr GstClockTime kStall = 80 * GST_MSECOND;
// A sink that has not stalled by then plays.
constexpr GstClockTime kWatch = 300 * GST_MSECOND;
// Sound taken after a stall, this much of it, means the sink now plays.
constexpr GstClockTime kFlowing = 40 * GST_MSECOND;
// The picture waits no longer for a sound that does not come.
constexpr GstClockTime kLongestHold = 3 * GST_SECOND;

GstClockTime RunningTimeOf(GstElement* element)
{
    ObjectPtr<GstClock> clock(gst_element_get_clock(element));
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(element);
    return now >= base ? now - base : 0;
}

// On the sound sink's streaming thread.
GstPadProbeReturn OnSound(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime end =
        GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    const GstClockTime taken = gst_segment_to_running_time(segment, GST_FORMAT_TIME, end);
    gst_event_unref(event);
    GstElement* sink = GST_ELEMENT(gst_pad_get_parent(pad));
    const GstClockTime at = sink && GST_STATE(sink) == GST_STATE_PLAYING ? RunningTimeOf(sink) : GST_CLOCK_TIME_NONE;
    if (sink)
        gst_object_unref(sink);
    Intake& intake = **static_cast<Shared*>(data);
    std::lock_guard lock(intake.guard);
    intake.taken = taken;
    intake.at = at;
    return GST_PAD_PROBE_OK;
}

void ForgetIntake(gpointer data)
{
    std::unique_ptr<Shared>(static_cast<Shared*>(data));
}

// Keeps the picture's next frame from its sink until the probe goes.
GstPadProbeReturn Block(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_OK;
}

GstClockTimeDiff Lead(GstClockTime taken, GstClockTime at)
{
    return GstClockTimeDiff(taken) - GstClockTimeDiff(at);
}

} // namespace

SoundStart::SoundStart(GstElement* pipeline, GstElement* soundSink, GstElement* pictureSink)
    : pipeline_(pipeline)
{
    if (!pipeline || !soundSink || !pictureSink)
        return;
    soundPad_.reset(gst_element_get_static_pad(soundSink, "sink"));
    picturePad_.reset(gst_element_get_static_pad(pictureSink, "sink"));
    if (!soundPad_ || !picturePad_)
        return;
    pictureSink_.reset(GST_ELEMENT(gst_object_ref(pictureSink)));
    intake_ = std::make_shared<Intake>();
    soundProbe_ = gst_pad_add_probe(soundPad_.get(), GST_PAD_PROBE_TYPE_BUFFER, OnSound,
                                    std::make_unique<Shared>(intake_).release(), ForgetIntake);
}

SoundStart::~SoundStart()
{
    End();
    if (soundProbe_)
        gst_pad_remove_probe(soundPad_.get(), soundProbe_);
}

void SoundStart::Begin()
{
    if (!intake_)
        return;
    End();
    {
        std::lock_guard lock(intake_->guard);
        intake_->taken = intake_->at = GST_CLOCK_TIME_NONE;
    }
    begun_ = RunningTime();
    phase_ = GST_CLOCK_TIME_IS_VALID(begun_) ? Phase::Watching : Phase::Idle;
}

void SoundStart::Look()
{
    if (phase_ == Phase::Idle)
        return;
    const GstClockTime now = RunningTime();
    if (!GST_CLOCK_TIME_IS_VALID(now))
        return;
    GstClockTime taken, at;
    {
        std::lock_guard lock(intake_->guard);
        taken = intake_->taken;
        at = intake_->at;
    }
    const bool some = GST_CLOCK_TIME_IS_VALID(taken) && GST_CLOCK_TIME_IS_VALID(at);
    if (phase_ == Phase::Watching) {
        const GstClockTime since = some ? at : begun_;
        if (now > since + kStall) {
            stallLead_ = some ? GstClockTime(std::max<GstClockTimeDiff>(Lead(taken, at), 0)) : 0;
            stallTaken_ = some ? taken : 0;
            heldSince_ = now;
            Hold();
        } else if (now > begun_ + kWatch) {
            phase_ = Phase::Idle;
        }
        return;
    }
    // Holding: the sound flows again once the sink has taken some more since the stall, as far ahead
    // of where it plays as before.
    if (some && at > heldSince_ && taken >= stallTaken_ + kFlowing) {
        Release(GstClockTime(std::max<GstClockTimeDiff>(GstClockTimeDiff(stallLead_) - Lead(taken, at), 0)));
    } else if (now > heldSince_ + kLongestHold) {
        Release(now - heldSince_);
    }
}

GstClockTime SoundStart::End()
{
    const GstClockTime behind = Behind();
    if (holdProbe_) {
        gst_pad_remove_probe(picturePad_.get(), holdProbe_);
        holdProbe_ = 0;
    }
    if (pictureSink_ && behind_)
        g_object_set(pictureSink_.get(), "ts-offset", gint64(0), nullptr);
    behind_ = 0;
    phase_ = Phase::Idle;
    return behind;
}

void SoundStart::Hold()
{
    holdProbe_ =
        gst_pad_add_probe(picturePad_.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                          Block, nullptr, nullptr);
    phase_ = Phase::Holding;
}

void SoundStart::Release(GstClockTime behind)
{
    behind_ = behind;
    g_object_set(pictureSink_.get(), "ts-offset", gint64(behind), nullptr);
    if (holdProbe_)
        gst_pad_remove_probe(picturePad_.get(), holdProbe_);
    holdProbe_ = 0;
    phase_ = Phase::Idle;
}

GstClockTime SoundStart::Behind() const
{
    if (phase_ != Phase::Holding)
        return behind_;
    const GstClockTime now = RunningTime();
    return GST_CLOCK_TIME_IS_VALID(now) && now > heldSince_ ? now - heldSince_ : 0;
}

GstClockTime SoundStart::RunningTime() const
{
    return RunningTimeOf(pipeline_);
}

} // namespace moviegst
