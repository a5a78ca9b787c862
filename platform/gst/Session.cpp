#include "Session.h"

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "DeviceOpening.h"
#include "MemorySource.h"
#include "NativeDisplay.h"
#include "SoundShare.h"
#include "StretchSink.h"
#include "SysUtils.h"
#include "posix/Limits.h"

using namespace gsthandles;

namespace gstplayer {
namespace {

// playbin's GstPlayFlags; the enum lives in the plugin, not in a public header.
constexpr guint kPlayFlagVideo = 0x1;
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagNativeVideo = 0x40;

constexpr GstClockTime kOpenTimeout = 10 * GST_SECOND;
// A sound server that has not answered by then counts as none.
constexpr std::chrono::milliseconds kSoundServerTimeout{2000};

StoppedElementPtr Stopped(ElementPtr element) { return StoppedElementPtr(element.release()); }

ElementPtr RequireElement(const char* factory)
{
    ElementPtr element = MakeElement(factory);
    if (!element)
        throw EMCIDeviceError(std::string("Your GStreamer installation is missing a plug-in: ") + factory + ".");
    return element;
}

// The sound server when one answers, otherwise silence that still keeps time. Opening the device
// (READY) is what connects to the server, so a refusal shows here, before the movie is started; a
// server that takes the connection and then says nothing would hold the start for the sound
// library's own timeout, half a minute, so it gets a couple of seconds.
StoppedElementPtr ChooseAudioSink(bool silent)
{
    if (!silent) {
        ElementPtr pulse = MakeElement("pulsesink");
        // The sink follows the pipeline's clock by the time its stream is written at, and adjusts
        // only where the two drift apart by more than its alignment threshold. Its default, skew
        // slaving, reads the sound server's clock on every buffer; just after the stream restarts
        // (each rewind) the server has no timing yet, the reading is nonsense, and the sink moves
        // its idea of the clock by hours: every later sample counts as late and is dropped.
        if (pulse)
            gst_util_set_object_arg(G_OBJECT(pulse.get()), "slave-method", "none");
        if (pulse && gstdevice::OpensWithin(pulse.get(), kSoundServerTimeout))
            return Stopped(std::move(pulse));
    }
    StoppedElementPtr fake = Stopped(RequireElement("fakesink"));
    g_object_set(fake.get(), "sync", TRUE, "silent", TRUE, nullptr);
    return fake;
}

CapsPtr DisplayCaps(const std::optional<TRect>& rect)
{
    if (!rect || rect->Right <= 0 || rect->Bottom <= 0)
        return CapsPtr(gst_caps_new_any());
    // Exactly the rectangle, square display pixels: with add-borders off, videoscale stretches
    // instead of letterboxing.
    return CapsPtr(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, int(rect->Right), "height",
                                       G_TYPE_INT, int(rect->Bottom), "pixel-aspect-ratio",
                                       GST_TYPE_FRACTION, 1, 1, nullptr));
}

} // namespace

const char* const kUnknownError = "Unknown error code";

void SetRenderRectangle(GstElement* sink, const TRect& rect)
{
    gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink), rect.Left, rect.Top, std::max(1, rect.Right),
                                           std::max(1, rect.Bottom));
}

// A missing file gets its name: GStreamer only says "Resource not
// found.", which leaves the user guessing what was looked for.
std::string ErrorText(GstMessage* message, const std::string& uri)
{
    GError* raw = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &raw, &rawDebug);
    ErrorPtr error(raw);
    CharPtr debug(rawDebug);
    if (error && g_error_matches(error.get(), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND)) {
        CharPtr fileName(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (fileName)
            return std::string("File not found: ") + fileName.get();
    }
    if (error && error->message && *error->message)
        return error->message;
    return kUnknownError;
}

Session::Session(const std::string& uri, TWinControl* display, const std::optional<TRect>& rect, bool silent,
                 std::span<const std::uint8_t> memory)
    : silent_(silent), uri_(uri), memory_(memory)
{
    try {
        Build(display, rect);
    } catch (const EMCIDeviceError& error) {
        // Looked at while the pipeline still holds what it took: a descriptor, memory or a
        // thread that ran out surfaces as whatever the failing element says.
        if (const std::string limit = limits::Exhausted(); !limit.empty())
            throw EMCIDeviceError("The movie could not be opened: " + limit + ".");
        throw;
    }
}

void Session::Build(TWinControl* display, const std::optional<TRect>& rect)
{
    pipeline_ = Stopped(RequireElement("playbin"));
    bus_ = BusPtr(gst_element_get_bus(pipeline_.get()));
    // Without native video playbin adds its own converter and scaler, which letterbox; ours
    // stretch, once.
    g_object_set(pipeline_.get(), "flags", kPlayFlagVideo | kPlayFlagAudio | kPlayFlagNativeVideo, nullptr);
    if (!memory_.empty())
        gstmemory::PlayFrom(pipeline_.get(), memory_);
    else
        g_object_set(pipeline_.get(), "uri", uri_.c_str(), nullptr);

    audioSink_ = ChooseAudioSink(silent_);
    g_object_set(pipeline_.get(), "audio-sink", audioSink_.get(), nullptr);
    if (!silent_) {
        SetMuted(!HasTheSound());
        soundWatch_ = WatchTheSound([this](bool heard) { SetMuted(!heard); });
    }
    // The picture keeps time by the system clock, the sound follows it. With the sound server's
    // clock a server that stalls (or a sink that has just woken up) freezes the picture; seen
    // here for seconds on the first pass and indefinitely after a few rewinds.
    ObjectPtr<GstClock> clock(gst_system_clock_obtain());
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_.get()), clock.get());

    if (display) {
        ElementPtr bin = BuildVideoBin(display, rect);
        g_object_set(pipeline_.get(), "video-sink", bin.get(), nullptr);
    } else {
        // No window to draw into: keep time, show nothing, open no window of our own.
        ElementPtr fake = RequireElement("fakesink");
        g_object_set(fake.get(), "sync", TRUE, "silent", TRUE, nullptr);
        g_object_set(pipeline_.get(), "video-sink", fake.get(), nullptr);
    }

    GstStateChangeReturn ret = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    if (ret == GST_STATE_CHANGE_FAILURE) {
        MessagePtr error(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
        Fail(error.get());
    }
    if (ret == GST_STATE_CHANGE_ASYNC) {
        MessagePtr error;
        std::string missingVideo;
        auto noteMissing = [&missingVideo](GstMessage* message) {
            if (const std::string name = MissingVideoDecoder(message); !name.empty())
                missingVideo = name;
        };
        switch (WaitAsyncDone(kOpenTimeout, error, noteMissing)) {
        case Wait::Done:
            // playbin goes on with the sound alone; for a movie without its picture that is
            // a failure to play it.
            if (!missingVideo.empty() && NumberOfVideoStreams() == 0)
                throw EMCIDeviceError("Your GStreamer installation is missing a plug-in: " +
                                      missingVideo + ".");
            break;
        case Wait::Failed:
            Fail(error.get());
            break;
        case Wait::TimedOut:
            throw EMCIDeviceError("The movie could not be opened: the device was not ready within " +
                                  std::to_string(kOpenTimeout / GST_SECOND) + " seconds.");
        }
    }
}

void Session::SetMuted(bool muted) const
{
    g_object_set(pipeline_.get(), "mute", muted ? TRUE : FALSE, nullptr);
}

bool Session::FromAudioSink(GstMessage* message) const
{
    GstObject* source = GST_MESSAGE_SRC(message);
    return source && audioSink_ &&
           (source == GST_OBJECT(audioSink_.get()) ||
            gst_object_has_as_ancestor(source, GST_OBJECT(audioSink_.get())));
}

bool Session::SetRect(const std::optional<TRect>& rect)
{
    if (!filter_)
        return false;
    CapsPtr wanted = DisplayCaps(rect);
    GstCaps* raw = nullptr;
    g_object_get(filter_.get(), "caps", &raw, nullptr);
    CapsPtr current(raw);
    if (current && gst_caps_is_equal(current.get(), wanted.get()))
        return false;
    g_object_set(filter_.get(), "caps", wanted.get(), nullptr);
    return true;
}

GstClockTime Session::ShownFrameRunningTime() const
{
    if (!videoSink_)
        return GST_CLOCK_TIME_NONE;
    GstSample* raw = nullptr;
    g_object_get(videoSink_.get(), "last-sample", &raw, nullptr);
    SamplePtr sample(raw);
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    const GstSegment* segment = sample ? gst_sample_get_segment(sample.get()) : nullptr;
    if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_CLOCK_TIME_NONE;
    return gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
}

GstClockTime Session::FrameDuration() const
{
    if (!videoSink_)
        return 0;
    PadPtr pad(gst_element_get_static_pad(videoSink_.get(), "sink"));
    CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    gint numerator = 0, denominator = 0;
    if (!caps || gst_caps_is_empty(caps.get()) ||
        !gst_structure_get_fraction(gst_caps_get_structure(caps.get(), 0), "framerate", &numerator,
                                    &denominator) ||
        numerator <= 0)
        return 0;
    return gst_util_uint64_scale_int(GST_SECOND, denominator, numerator);
}

void Session::Expose() const
{
    if (videoSink_)
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(videoSink_.get()));
}

int Session::NumberOfVideoStreams() const
{
    gint count = 0;
    g_object_get(pipeline_.get(), "n-video", &count, nullptr);
    return count;
}

std::string Session::MissingVideoDecoder(GstMessage* message)
{
    const GstStructure* s = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT
                                ? gst_message_get_structure(message)
                                : nullptr;
    if (!s || !gst_structure_has_name(s, "missing-plugin"))
        return {};
    const gchar* type = gst_structure_get_string(s, "type");
    const GValue* detail = gst_structure_get_value(s, "detail");
    if (!type || std::string_view(type) != "decoder" || !detail || !GST_VALUE_HOLDS_CAPS(detail))
        return {};
    const GstCaps* caps = gst_value_get_caps(detail);
    if (gst_caps_is_empty(caps) ||
        !g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/"))
        return {};
    const gchar* name = gst_structure_get_string(s, "name");
    return name && *name ? name : gst_structure_get_name(gst_caps_get_structure(caps, 0));
}

ElementPtr Session::BuildVideoBin(TWinControl* display, const std::optional<TRect>& rect)
{
    ElementPtr bin(gst_bin_new("video-out"));
    gst_object_ref_sink(bin.get());
    // RGB at the movie's size first, whichever way the picture then takes.
    ElementPtr convert = RequireElement("videoconvert");
    gst_bin_add(GST_BIN(bin.get()), convert.get());
    PadPtr target(gst_element_get_static_pad(convert.get(), "sink"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", target.get()));

    const std::string displayName = NativeDisplayName();
    // The X server stretches the picture when it can: only the movie's own pixels cross to it,
    // and on a desktop the stretch runs on the graphics card. Opening the sink now tells.
    ElementPtr sink = gststretch::MakeStretchSink(displayName);
    if (gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        sink = AddScalingChain(bin.get(), convert.get(), rect, displayName);
    } else {
        gst_bin_add(GST_BIN(bin.get()), sink.get());
        if (!gst_element_link(convert.get(), sink.get()))
            throw EMCIDeviceError("The video output could not be set up.");
    }

    GstVideoOverlay* overlay = GST_VIDEO_OVERLAY(sink.get());
    gst_video_overlay_handle_events(overlay, FALSE);
    gst_video_overlay_set_window_handle(overlay, display->Handle());
    if (rect)
        SetRenderRectangle(sink.get(), *rect);
    videoSink_ = ShareElement(sink.get());
    return bin;
}

ElementPtr Session::AddScalingChain(GstElement* bin, GstElement* convert, const std::optional<TRect>& rect,
                           const std::string& displayName)
{
    ElementPtr scale = RequireElement("videoscale");
    filter_ = RequireElement("capsfilter");
    ElementPtr sink = RequireElement("ximagesink");

    g_object_set(scale.get(), "add-borders", FALSE, nullptr);
    g_object_set(filter_.get(), "caps", DisplayCaps(rect).get(), nullptr);
    // Our window belongs to the program: the sink must not select input on it (a button
    // press can be selected by one client only, and keys would be taken away) nor run an
    // event thread; the control's repaint hook redraws instead.
    g_object_set(sink.get(), "pixel-aspect-ratio", "1/1", "handle-events", FALSE,
                 "handle-expose", FALSE, nullptr);
    if (!displayName.empty())
        g_object_set(sink.get(), "display", displayName.c_str(), nullptr);

    gst_bin_add_many(GST_BIN(bin), scale.get(), filter_.get(), sink.get(), nullptr);
    if (!gst_element_link_many(convert, scale.get(), filter_.get(), sink.get(), nullptr))
        throw EMCIDeviceError("The video output could not be set up.");
    return sink;
}

void Session::Fail(GstMessage* error) const
{
    if (!error)
        throw EMCIDeviceError(kUnknownError);
    if (!silent_ && FromAudioSink(error))
        throw AudioFailure{};
    throw EMCIDeviceError(ErrorText(error, uri_));
}

} // namespace gstplayer
