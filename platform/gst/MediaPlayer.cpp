// The media player on GStreamer. playbin demuxes and decodes; the picture goes through our own sink
// bin into the Display control's window: converted to RGB at the movie's size and stretched over
// the display rectangle by the X server, or, on a server that cannot, scaled here for ximagesink;
// the sound to the desktop's sound server or, when there is none, to a clocked silent sink so that
// the picture still runs in time. There is no GLib main loop: the bus is drained whenever the
// program asks for the mode, which it does every few milliseconds.
#include "MPlayer.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "DeviceOpening.h"
#include "GstHandles.h"
#include "NativeDisplay.h"
#include "posix/Limits.h"
#include "StretchSink.h"
#include "SysUtils.h"
#include "Warmup.h"

using namespace gsthandles;

namespace {

// playbin's GstPlayFlags; the enum lives in the plugin, not in a public header.
constexpr guint kPlayFlagVideo = 0x1;
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagNativeVideo = 0x40;

constexpr GstClockTime kOpenTimeout = 10 * GST_SECOND;
constexpr GstClockTime kSeekTimeout = 5 * GST_SECOND;
// A sound server that has not answered by then counts as none.
constexpr std::chrono::milliseconds kSoundServerTimeout{2000};
// How long before the last frame's time is up the end counts as reached: about what a rewind takes.
constexpr gint64 kRestartLead = 20 * gint64(GST_MSECOND);

const char* const kNoDevice = "No MCI device open";
const char* const kUnknownError = "Unknown error code";

void InitGStreamer()
{
    gstwarmup::Wait();
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            ErrorPtr error(raw);
            failure = error && error->message && *error->message ? error->message : kUnknownError;
        }
    });
    if (!failure.empty())
        throw EMCIDeviceError(failure);
}

// The error in the user's terms. A missing file gets its name: GStreamer only says "Resource not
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

std::string FileNameOf(const std::string& uri)
{
    CharPtr fileName(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    return fileName ? fileName.get() : uri;
}

std::string NoLongerPlayable(const std::string& uri)
{
    std::string text = "\"";
    text += FileNameOf(uri);
    text += "\" no longer holds a movie that can be played.";
    return text;
}

std::string FileUri(const std::string& fileName)
{
    // Resolved now, against the directory current at this moment.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(fileName, ec);
    if (ec)
        path = fileName;
    // Reading a pipe or a device could block the opening thread for good, out of reach of any
    // timeout; directories and missing files are left to GStreamer, which words those well.
    const auto type = std::filesystem::status(path, ec).type();
    if (!ec && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
        throw EMCIDeviceError("\"" + path.string() + "\" is not a regular file.");
    GError* raw = nullptr;
    CharPtr uri(gst_filename_to_uri(path.c_str(), &raw));
    ErrorPtr error(raw);
    if (!uri)
        throw EMCIDeviceError(error && error->message ? error->message : kUnknownError);
    return uri.get();
}

// Elements whose state must be brought down before the last reference goes, or GStreamer
// complains and threads linger.
struct StopAndUnref {
    void operator()(GstElement* element) const noexcept
    {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};
using StoppedElementPtr = std::unique_ptr<GstElement, StopAndUnref>;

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

// Redraws the last frame after the control repainted its window. It holds only a weak reference:
// the control may keep the hook after the device is closed, and then it does nothing.
struct ExposeHook {
    std::weak_ptr<GstElement> sink;
    void operator()() const
    {
        if (std::shared_ptr<GstElement> alive = sink.lock())
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(alive.get()));
    }
};

// The sound device failed while opening: worth one more try without sound.
struct AudioFailure {};

// One opened movie: the pipeline and the elements we talk to afterwards. Built and prerolled by the
// constructor; torn down by the destructor, also when the constructor fails halfway.
class Session {
public:
    Session(const std::string& uri, TWinControl* display, const std::optional<TRect>& rect, bool silent)
        : silent_(silent), uri_(uri)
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

private:
    void Build(TWinControl* display, const std::optional<TRect>& rect)
    {
        pipeline_ = Stopped(RequireElement("playbin"));
        bus_ = BusPtr(gst_element_get_bus(pipeline_.get()));
        // Without native video playbin adds its own converter and scaler, which letterbox; ours
        // stretch, once.
        g_object_set(pipeline_.get(), "uri", uri_.c_str(), "flags",
                     kPlayFlagVideo | kPlayFlagAudio | kPlayFlagNativeVideo, nullptr);

        audioSink_ = ChooseAudioSink(silent_);
        g_object_set(pipeline_.get(), "audio-sink", audioSink_.get(), nullptr);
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

public:
    GstElement* Pipeline() const { return pipeline_.get(); }
    GstBus* Bus() const { return bus_.get(); }
    bool Silent() const { return silent_; }
    const std::shared_ptr<GstElement>& VideoSink() const { return videoSink_; }

    bool FromAudioSink(GstMessage* message) const
    {
        GstObject* source = GST_MESSAGE_SRC(message);
        return source && audioSink_ &&
               (source == GST_OBJECT(audioSink_.get()) ||
                gst_object_has_as_ancestor(source, GST_OBJECT(audioSink_.get())));
    }

    // Returns whether the caps changed (the shown picture is then out of date).
    bool SetRect(const std::optional<TRect>& rect)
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

    // When the frame on show is due, counted from the start of its segment; none without a picture.
    GstClockTime ShownFrameRunningTime() const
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

    // One frame's time, from the negotiated frame rate; 0 when unknown.
    GstClockTime FrameDuration() const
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

    void Expose() const
    {
        if (videoSink_)
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(videoSink_.get()));
    }

    enum class Wait { Done, Failed, TimedOut };

    // Waits for the pipeline to complete an asynchronous change (preroll after open or seek).
    // Other messages go to `other`; an error ends the wait and is handed back.
    template <class Other>
    Wait WaitAsyncDone(GstClockTime timeout, MessagePtr& error, Other&& other)
    {
        const GstClockTime deadline = gst_util_get_timestamp() + timeout;
        for (;;) {
            GstClockTime now = gst_util_get_timestamp();
            if (now >= deadline)
                return Wait::TimedOut;
            MessagePtr message(gst_bus_timed_pop(bus_.get(), deadline - now));
            if (!message)
                return Wait::TimedOut;
            switch (GST_MESSAGE_TYPE(message.get())) {
            case GST_MESSAGE_ASYNC_DONE:
                return Wait::Done;
            case GST_MESSAGE_ERROR:
                error = std::move(message);
                return Wait::Failed;
            default:
                other(message.get());
            }
        }
    }

private:
    int NumberOfVideoStreams() const
    {
        gint count = 0;
        g_object_get(pipeline_.get(), "n-video", &count, nullptr);
        return count;
    }

    // The decoder's description when the message says a video decoder is missing, else "".
    static std::string MissingVideoDecoder(GstMessage* message)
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

    ElementPtr BuildVideoBin(TWinControl* display, const std::optional<TRect>& rect)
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
            gst_video_overlay_set_render_rectangle(overlay, rect->Left, rect->Top, rect->Right, rect->Bottom);
        videoSink_ = ShareElement(sink.get());
        return bin;
    }

    // Without the server's help: scale the RGB picture here (scaling before converting would
    // touch every screen pixel twice) and put it through ximagesink. Returns the sink.
    ElementPtr AddScalingChain(GstElement* bin, GstElement* convert, const std::optional<TRect>& rect,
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

    [[noreturn]] void Fail(GstMessage* error) const
    {
        if (!error)
            throw EMCIDeviceError(kUnknownError);
        if (!silent_ && FromAudioSink(error))
            throw AudioFailure{};
        throw EMCIDeviceError(ErrorText(error, uri_));
    }

    bool silent_;
    std::string uri_;
    // Declared first, destroyed last: the pipeline goes down before the elements we keep of it.
    StoppedElementPtr audioSink_;
    ElementPtr filter_;
    std::shared_ptr<GstElement> videoSink_;
    StoppedElementPtr pipeline_;
    BusPtr bus_;
};

std::int64_t ToMs(gint64 ns) { return ns / gint64(GST_MSECOND); }

} // namespace

class TMediaPlayer::Device {
public:
    bool IsOpen() const { return session_ != nullptr; }

    void Open(const std::string& fileName, TWinControl* display)
    {
        Close();
        InitGStreamer();
        const std::string uri = FileUri(fileName);
        try {
            session_ = std::make_unique<Session>(uri, display, ShownRect(display), false);
        } catch (const AudioFailure&) {
            // The sound server took the connection but refused the stream: play without sound.
            session_ = std::make_unique<Session>(uri, display, ShownRect(display), true);
        }
        uri_ = uri;
        display_ = display;
        target_ = GST_STATE_PAUSED;
        fromStart_ = true;
        Hook();
        QueryDuration();
        QueryOrigin();
    }

    void Close() noexcept
    {
        session_.reset();
        uri_.clear();
        display_ = nullptr;
        target_ = GST_STATE_NULL;
        eos_ = false;
        failed_ = false;
        failureSaid_ = false;
        fromStart_ = false;
        failure_.clear();
        durationMs_ = -1;
        durationNs_ = -1;
        nextEndCheck_ = 0;
        lastPositionMs_ = 0;
        originNs_ = 0;
    }

    void Play(bool autoRewind)
    {
        Drain();
        if (session_ && autoRewind && (eos_ || CurrentPosition() == CurrentLength()))
            Seek(0);
        // A device that failed stays stopped until it is opened again.
        if (!session_ || failed_)
            return;
        gst_element_set_state(session_->Pipeline(), GST_STATE_PLAYING);
        target_ = GST_STATE_PLAYING;
    }

    void SetDisplayRect(const TRect& rect)
    {
        rect_ = rect;
        Drain();
        if (!session_ || !session_->VideoSink())
            return;
        gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(session_->VideoSink().get()), rect.Left,
                                               rect.Top, rect.Right, rect.Bottom);
        const bool changed = session_->SetRect(rect_);
        // The window may have been resized since it was handed over: expose makes the sink look.
        session_->Expose();
        // A still picture would keep its old size until playing resumes: preroll it again.
        if (changed && target_ == GST_STATE_PAUSED && !eos_ && !failed_)
            Seek(CurrentPosition());
    }

    TMPModes Mode()
    {
        Drain();
        CheckNearEnd();
        if (!session_)
            return TMPModes::mpNotReady;
        if (!failure_.empty()) {
            // Said once, at the program's next look; the device then stays stopped short of the end.
            const std::string failure = std::move(failure_);
            failure_.clear();
            throw EMCIDeviceError(failure);
        }
        if (failed_)
            return TMPModes::mpStopped;
        return target_ == GST_STATE_PLAYING ? TMPModes::mpPlaying : TMPModes::mpStopped;
    }

    std::int64_t Length()
    {
        Drain();
        return CurrentLength();
    }

    std::int64_t Position()
    {
        Drain();
        return CurrentPosition();
    }

    void SetPosition(std::int64_t ms)
    {
        Drain();
        if (!session_)
            return;
        const std::int64_t length = CurrentLength();
        Seek(length > 0 ? std::clamp<std::int64_t>(ms, 0, length) : std::max<std::int64_t>(ms, 0));
    }

    ~Device() { Close(); }

private:
    // The helpers below leave the bus alone, so that message handling never re-enters itself.

    std::int64_t CurrentLength()
    {
        if (durationMs_ < 0)
            QueryDuration();
        return std::max<std::int64_t>(durationMs_, 0);
    }

    std::int64_t CurrentPosition()
    {
        if (!session_)
            return 0;
        // GStreamer's own answer at the end is often a little off; the program tests for equality.
        if (eos_)
            return CurrentLength();
        gint64 ns = 0;
        if (!failed_ && gst_element_query_position(session_->Pipeline(), GST_FORMAT_TIME, &ns) && ns >= 0)
            lastPositionMs_ = ToMs(std::max<gint64>(ns - originNs_, 0));
        if (durationMs_ >= 0)
            lastPositionMs_ = std::min(lastPositionMs_, durationMs_);
        return lastPositionMs_;
    }

    // Flushing and accurate. MPEG system stream demuxers seek by the stream's clock, which runs
    // ahead of the pictures' times by the muxing delay (often half a second): a seek to "ms" lands on
    // the frame the program calls ms, but the new segment starts that delay earlier. Starting the
    // clock at the first frame's running time skips that dead time, so a rewind shows the first
    // frame and goes on at once instead of freezing on it.
    void Seek(std::int64_t ms)
    {
        nextEndCheck_ = 0;
        // An end of stream still queued from before the seek must not count against the new pass.
        fromStart_ = false;
        GstElement* pipeline = session_->Pipeline();
        const bool playing = target_ == GST_STATE_PLAYING;
        if (playing)
            gst_element_set_state(pipeline, GST_STATE_PAUSED);
        const gint64 target = ms * gint64(GST_MSECOND);
        const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        if (gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags, target)) {
            eos_ = false;
            lastPositionMs_ = ms;
            MessagePtr error;
            auto other = [this](GstMessage* message) { Handle(message); };
            const auto wait = session_->WaitAsyncDone(kSeekTimeout, error, other);
            if (wait == Session::Wait::Failed) {
                Handle(error.get());
                return;
            }
            fromStart_ = ms == 0;
            const GstClockTime dead = session_->ShownFrameRunningTime();
            if (wait == Session::Wait::Done && GST_CLOCK_TIME_IS_VALID(dead) && dead < kSeekTimeout)
                gst_element_set_start_time(pipeline, dead);
        }
        // Unless the seek found the end, or found nothing playable.
        if (playing && session_ && !eos_ && !failed_)
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }

    void EndReached()
    {
        // A pass from the start of a playable movie shows pictures. One that ends without any means
        // the file has changed under us (emptied, overwritten): rewinding again would only spin.
        if (fromStart_ && session_->VideoSink() && !GST_CLOCK_TIME_IS_VALID(session_->ShownFrameRunningTime())) {
            Failed(NoLongerPlayable(uri_));
            return;
        }
        if (durationMs_ < 0)
            QueryDuration();
        if (durationMs_ < 0)
            durationMs_ = lastPositionMs_;
        eos_ = true;
        // Really stopped at the end: the clock no longer runs and the last frame stays.
        gst_element_set_state(session_->Pipeline(), GST_STATE_PAUSED);
        target_ = GST_STATE_PAUSED;
    }

    // The end is taken a little before the last frame's time is up, so that the rewind the program
    // asks for next (one poll later at the most) has the first frame on the screen just as the last
    // one's time runs out: no frame is shown twice as long at the loop.
    void CheckNearEnd()
    {
        if (!session_ || eos_ || failed_ || target_ != GST_STATE_PLAYING || durationNs_ < 0)
            return;
        // The program asks every few milliseconds; the position is only looked at again when the
        // end may be near, since a query walks the whole pipeline.
        const gint64 now = gint64(gst_util_get_timestamp());
        if (now < nextEndCheck_)
            return;
        const gint64 frame = gint64(session_->FrameDuration());
        gint64 ns = 0;
        if (frame <= 0 || !gst_element_query_position(session_->Pipeline(), GST_FORMAT_TIME, &ns))
            return;
        const gint64 remaining = durationNs_ + frame - kRestartLead - (ns - originNs_);
        if (remaining <= 0)
            EndReached();
        else
            nextEndCheck_ = now + remaining / 2;
    }

    void Drain()
    {
        while (session_) {
            MessagePtr message(gst_bus_pop(session_->Bus()));
            if (!message)
                break;
            Handle(message.get());
        }
    }

    void Handle(GstMessage* message)
    {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            if (!eos_)
                EndReached();
            break;
        case GST_MESSAGE_ERROR:
            if (!session_->Silent() && session_->FromAudioSink(message)) {
                ContinueWithoutSound();
            } else if (fromStart_) {
                Failed(ErrorText(message, uri_));
            } else if (!eos_) {
                // A pass begun elsewhere (after a move to a new sound device, say) may find too
                // little left to decode: it ends there, and the rewind that follows decides.
                EndReached();
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            if (!eos_)
                QueryDuration();
            break;
        default:
            break;
        }
    }

    // Playback cannot go on: the device stops short of the end, so that the program's poll does not
    // rewind it again, and the reason waits for the program's next look.
    void Failed(const std::string& reason)
    {
        failed_ = true;
        eos_ = false;
        if (!failureSaid_) {
            failure_ = reason;
            failureSaid_ = true;
        }
        // Ready, not paused: a demuxer that keeps searching a spoiled file for a way in would go on
        // using the processor.
        gst_element_set_state(session_->Pipeline(), GST_STATE_READY);
        target_ = GST_STATE_PAUSED;
    }

    // Until told otherwise the picture fills the control, which is what the program asks for next
    // anyway: the first frame is then made at its final size, not twice.
    std::optional<TRect> ShownRect(TWinControl* display) const
    {
        if (rect_ || !display)
            return rect_;
        return display->ClientRect();
    }

    // The sound server went away: rebuild the pipeline with the silent sink and carry on from where
    // we were. A short hitch beats a frozen or vanished picture.
    void ContinueWithoutSound()
    {
        const std::int64_t position = CurrentPosition();
        const bool atEnd = eos_;
        const GstState target = target_;
        session_.reset();
        try {
            session_ = std::make_unique<Session>(uri_, display_, ShownRect(display_), true);
        } catch (const std::exception&) {
            // Nothing left to show.
            Close();
            return;
        }
        target_ = GST_STATE_PAUSED;
        fromStart_ = false;
        Hook();
        // At the end stay at the end: the program rewinds from there.
        eos_ = atEnd;
        if (atEnd)
            return;
        if (position > 0)
            Seek(position);
        if (session_ && !eos_ && !failed_ && target == GST_STATE_PLAYING) {
            gst_element_set_state(session_->Pipeline(), GST_STATE_PLAYING);
            target_ = GST_STATE_PLAYING;
        }
    }

    void Hook()
    {
        if (display_ && session_ && session_->VideoSink())
            display_->AfterPaint = ExposeHook{session_->VideoSink()};
    }

    // MPEG system streams usually give their first frame a time above zero (the muxing delay, often
    // half a second); the program counts positions from the first frame.
    void QueryOrigin()
    {
        gint64 ns = 0;
        originNs_ = 0;
        if (session_ && gst_element_query_position(session_->Pipeline(), GST_FORMAT_TIME, &ns) && ns > 0)
            originNs_ = ns;
    }

    void QueryDuration()
    {
        gint64 ns = 0;
        if (session_ && gst_element_query_duration(session_->Pipeline(), GST_FORMAT_TIME, &ns) && ns >= 0) {
            durationNs_ = ns;
            durationMs_ = ToMs(ns);
        }
    }

    std::unique_ptr<Session> session_;
    std::string uri_;
    TWinControl* display_ = nullptr;
    std::optional<TRect> rect_;
    GstState target_ = GST_STATE_NULL;
    bool eos_ = false;
    bool failed_ = false;
    bool failureSaid_ = false;
    bool fromStart_ = false; // the pass under way began with a rewind to the start
    std::string failure_; // why playback stopped, until the program has been told
    std::int64_t durationMs_ = -1;
    gint64 durationNs_ = -1;
    gint64 nextEndCheck_ = 0; // monotonic time of the next look for the end
    std::int64_t lastPositionMs_ = 0;
    gint64 originNs_ = 0; // stream time of the first frame
};

TMediaPlayer::TMediaPlayer(TComponent* owner) : TComponent(owner), device_(std::make_unique<Device>())
{
    gstwarmup::Start();
}

TMediaPlayer::~TMediaPlayer()
{
    device_.reset();
    gstwarmup::Wait();
}

TMediaPlayer::Device& TMediaPlayer::Opened() const
{
    if (!device_ || !device_->IsOpen())
        throw EMCIDeviceError(kNoDevice);
    return *device_;
}

void TMediaPlayer::Open() { device_->Open(FileName, Display); }

void TMediaPlayer::Play() { Opened().Play(AutoRewind); }

void TMediaPlayer::SetDisplayRect(const TRect& rect) { device_->SetDisplayRect(rect); }

TMPModes TMediaPlayer::Mode() const { return device_->Mode(); }

std::int64_t TMediaPlayer::Length() const { return Opened().Length(); }

std::int64_t TMediaPlayer::Position() const { return device_->Position(); }

void TMediaPlayer::SetPosition(std::int64_t position) { Opened().SetPosition(position); }

void TMediaPlayer::Close() { device_->Close(); }
