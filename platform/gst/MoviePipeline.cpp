#include "MoviePipeline.h"

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "DeviceOpening.h"
#include "MemorySource.h"
#include "MovieColours.h"
#include "PictureSink.h"
#include "SoundServerLook.h"
#include "SoundStart.h"
#include "SysUtils.h"
#include "WarmDecoder.h"
#include "Warmup.h"
#include "posix/Limits.h"

namespace moviegst {
namespace {

// playbin's GstPlayFlags; the enum lives in the plugin, not in a public header.
constexpr guint kPlayFlagVideo = 0x1;
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagNativeVideo = 0x40;

constexpr GstClockTime kOpenTimeout = 10 * GST_SECOND;
constexpr GstClockTime kSeekTimeout = 5 * GST_SECOND;
// A picture found this much after the one a seek asked for counts as found too late.
constexpr GstClockTime kLateSeek = 100 * GST_MSECOND;
// A first picture that comes back at the start this much off its time at the opening: the stream is
// stamped afresh at each return to its start.
constexpr GstClockTime kSteadyStart = 40 * GST_MSECOND;
const char* const kUnknownError = "Unknown error code";
// A sound server that has not answered by then counts as none.
constexpr std::chrono::milliseconds kSoundServerTimeout{2000};

// While it lives, the element's input drops every buffer that ends before `before` (when valid).
class SkipEarlier {
public:
    SkipEarlier(GstElement* element, GstClockTime before)
    {
        if (!element || !GST_CLOCK_TIME_IS_VALID(before))
            return;
        pad_.reset(gst_element_get_static_pad(element, "sink"));
        if (!pad_)
            return;
        auto* kept = g_new(GstClockTime, 1);
        *kept = before;
        probe_ = gst_pad_add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BUFFER, Drop, kept, g_free);
    }
    ~SkipEarlier()
    {
        if (probe_)
            gst_pad_remove_probe(pad_.get(), probe_);
    }
    SkipEarlier(const SkipEarlier&) = delete;
    SkipEarlier& operator=(const SkipEarlier&) = delete;

private:
    static GstPadProbeReturn Drop(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        const GstClockTime end =
            GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
        return end <= *static_cast<const GstClockTime*>(data) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }

    PadPtr pad_;
    gulong probe_ = 0;
};

StoppedElementPtr Stopped(ElementPtr element)
{
    return StoppedElementPtr(element.release());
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
        if (pulse && OpensWithin(pulse.get(), kSoundServerTimeout))
            return Stopped(std::move(pulse));
    }
    StoppedElementPtr fake = Stopped(RequireElement("fakesink"));
    g_object_set(fake.get(), "sync", TRUE, "silent", TRUE, nullptr);
    return fake;
}

// Places the picture at (x, y) of the sink's window, width × height pixels. The panel of a window a
// pixel or two wide is laid out empty; the sink refuses an empty rectangle (with a critical warning
// on standard error), and the panel's window is never smaller than a pixel.
void SetRenderRectangle(GstElement* sink, const PictureRect& rect)
{
    gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(sink), rect.x, rect.y, std::max(1, rect.width),
                                           std::max(1, rect.height));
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

std::optional<Time> Query(gboolean (*query)(GstElement*, GstFormat, gint64*), GstElement* pipeline)
{
    gint64 ns = 0;
    if (!query(pipeline, GST_FORMAT_TIME, &ns))
        return std::nullopt;
    return Time(ns);
}

void InitGStreamer()
{
    WaitForWarmup();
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

// Redraws the last frame after the control repainted its window. It holds only a weak reference:
// the control may keep the hook after the device is closed, and then it does nothing.
struct Expose {
    std::weak_ptr<GstElement> sink;
    void operator()() const
    {
        if (std::shared_ptr<GstElement> alive = sink.lock())
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(alive.get()));
    }
};

// GStreamer loads while the program starts up (Warmup.h), and is ready by the first opening.
class MoviePipelines final : public PipelineMaker {
public:
    MoviePipelines() { StartWarmup(); }
    ~MoviePipelines() override { WaitForWarmup(); }

    MovieSource FromFile(const std::string& fileName) override
    {
        InitGStreamer();
        return {FileUri(fileName), {}};
    }

    MovieSource FromMemory(std::span<const std::uint8_t> movie) override
    {
        InitGStreamer();
        return {kMemoryUri, movie};
    }

    std::string NameOf(const MovieSource& movie) const override
    {
        CharPtr fileName(g_filename_from_uri(movie.uri.c_str(), nullptr, nullptr));
        return fileName ? fileName.get() : movie.uri;
    }

    std::unique_ptr<Pipeline> Open(const MovieSource& movie, TWinControl* display,
                                   const std::optional<PictureRect>& rect, bool silent) override
    {
        return std::make_unique<MoviePipeline>(movie.uri, display, rect, silent, movie.memory);
    }

    bool SoundServerAnswers() override { return soundLook_.Answers(); }

private:
    SoundServerLook soundLook_;
};

} // namespace

std::unique_ptr<PipelineMaker> MakeMoviePipelines()
{
    return std::make_unique<MoviePipelines>();
}

MoviePipeline::MoviePipeline(const std::string& uri, TWinControl* display, const std::optional<PictureRect>& rect,
                             bool silent, std::span<const std::uint8_t> memory)
    : silent_(silent),
      uri_(uri),
      memory_(memory)
{
    try {
        fileState_ = FileState();
        Build(display, rect);
    } catch (const EMCIDeviceError& error) {
        // Looked at while the pipeline still holds what it took: a descriptor, memory or a
        // thread that ran out surfaces as whatever the failing element says.
        if (const std::string limit = limits::Exhausted(); !limit.empty())
            throw EMCIDeviceError("The movie could not be opened: " + limit + ".");
        throw;
    }
}

void MoviePipeline::Build(TWinControl* display, const std::optional<PictureRect>& rect)
{
    pipeline_ = Stopped(RequireElement("playbin"));
    bus_ = BusPtr(gst_element_get_bus(pipeline_.get()));
    // Without native video playbin adds its own converter and scaler, which letterbox; ours
    // stretch, once.
    g_object_set(pipeline_.get(), "flags", kPlayFlagVideo | kPlayFlagAudio | kPlayFlagNativeVideo, nullptr);
    if (!memory_.empty())
        PlayFromMemory(pipeline_.get(), memory_);
    else
        g_object_set(pipeline_.get(), "uri", uri_.c_str(), nullptr);

    audioSink_ = ChooseAudioSink(silent_);
    GstElementFactory* chosen = gst_element_get_factory(audioSink_.get());
    sounds_ = chosen && std::string_view(GST_OBJECT_NAME(chosen)) == "pulsesink";
    join_.Watch(audioSink_.get());
    KeepSoundDecoderWarm(pipeline_.get());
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

    // The first picture is drawn once it plays (at once after an opening), not while it prerolls:
    // a movie opened again to go on elsewhere (the sound moved to or from this copy) then shows the
    // picture it goes on from, not a glimpse of the movie's start. Seeks show theirs as before.
    ShowPrerollFrame(false);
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
                throw EMCIDeviceError("Your GStreamer installation is missing a plug-in: " + missingVideo + ".");
            break;
        case Wait::Failed:
            Fail(error.get());
            break;
        case Wait::TimedOut:
            throw EMCIDeviceError("The movie could not be opened: the device was not ready within " +
                                  std::to_string(kOpenTimeout / GST_SECOND) + " seconds.");
        }
    }
    firstFrame_ = ShownFramePts();
    openedFirst_ = firstFrame_;
    ShowPrerollFrame(true);
    if (sounds_ && videoSink_)
        soundStart_ = std::make_unique<SoundStart>(pipeline_.get(), audioSink_.get(), videoSink_.get());
}

MoviePipeline::~MoviePipeline()
{
    // The picture let go before the pipeline goes down.
    soundStart_.reset();
}

void MoviePipeline::ShowPrerollFrame(bool show)
{
    if (videoSink_ && g_object_class_find_property(G_OBJECT_GET_CLASS(videoSink_.get()), "show-preroll-frame"))
        g_object_set(videoSink_.get(), "show-preroll-frame", gboolean(show), nullptr);
}

bool MoviePipeline::FromAudioSink(GstMessage* message) const
{
    GstObject* source = GST_MESSAGE_SRC(message);
    return source && audioSink_ &&
           (source == GST_OBJECT(audioSink_.get()) || gst_object_has_as_ancestor(source, GST_OBJECT(audioSink_.get())));
}

void MoviePipeline::Play()
{
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    // The movie's first start, from its first picture: a movie opened again to go on elsewhere, or
    // played on after a pause, goes on as before.
    if (soundStart_ && !std::exchange(started_, true) && soughtStart_)
        soundStart_->Begin();
}

void MoviePipeline::Pause()
{
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    // Picture and sound went on behind the clock: played on, they go on from where they stood.
    const GstClockTime behind = soundStart_ ? soundStart_->End() : 0;
    const GstClockTime stopped = gst_element_get_start_time(pipeline_.get());
    if (behind && GST_CLOCK_TIME_IS_VALID(stopped))
        gst_element_set_start_time(pipeline_.get(), stopped > behind ? stopped - behind : 0);
}

// Ready, not paused: a demuxer that keeps searching a spoiled file for a way in would go on using
// the processor.
void MoviePipeline::Halt()
{
    if (soundStart_)
        soundStart_->End();
    gst_element_set_state(pipeline_.get(), GST_STATE_READY);
}

// MPEG system stream demuxers seek by the stream's clock (the time each pack arrives), not by the
// pictures' own times. A muxer sends each picture as early as the decoder's buffer allows: about the
// muxing delay ahead (often half a second) for a detailed movie, but many seconds ahead for a flat one
// whose pictures are tiny, so the packs at a time carry pictures from well after it. A seek to the
// time of a picture therefore lands on a later one, or on none at all near the end. So the pictures
// and sound before the one wanted are dropped on their way to the sinks, and where the first picture
// left is still too late (its data was sent earlier) the seek goes back by as much and tries again.
SeekResult MoviePipeline::Seek(Time to, bool segment, const std::function<void(const PipelineMessage&)>& meanwhile)
{
    if (!videoSink_ || !GST_CLOCK_TIME_IS_VALID(firstFrame_))
        return SeekTo(to.count(), GST_CLOCK_TIME_NONE, segment && steadyStart_, meanwhile);
    // Back to the start (a restart) the demuxer reads from the first pack, so the first picture it
    // gives is the movie's first. It need not bear the opening's time: gone back to the start, an
    // MPEG demuxer stamps the stream afresh (a flat movie's first picture, 1.3 s at the opening,
    // came back at 0.2 s and then 0), and skipping up to the opening's time lost that much of every
    // pass. Nothing is skipped then, and later seeks count from the picture found.
    if (to <= Time::zero()) {
        SeekResult result = SeekTo(0, GST_CLOCK_TIME_NONE, segment && steadyStart_, meanwhile);
        GstClockTime shown = ShownFramePts();
        if (result.outcome != SeekResult::Outcome::Done || !GST_CLOCK_TIME_IS_VALID(shown))
            return result;
        // A stream stamped afresh at each return to its start (a flat movie's) gives each pass its
        // own times, and a pass queued behind another would join it at the wrong place: its passes
        // are sought one by one from the start, each ending at the stream's end.
        if (segment && steadyStart_ && GST_CLOCK_TIME_IS_VALID(openedFirst_) &&
            std::max(shown, openedFirst_) - std::min(shown, openedFirst_) > kSteadyStart) {
            steadyStart_ = false;
            result = SeekTo(0, GST_CLOCK_TIME_NONE, false, meanwhile);
            shown = ShownFramePts();
        }
        if (GST_CLOCK_TIME_IS_VALID(shown))
            firstFrame_ = shown;
        return result;
    }
    // The program counts times from the first picture.
    const GstClockTime wanted = firstFrame_ + GstClockTime(std::max<Time::rep>(to.count(), 0));
    GstClockTime from = GstClockTime(std::max<Time::rep>(to.count(), 0));
    GstClockTime back = GST_SECOND; // how far to go back when no picture is left after the place
    const GstClockTime deadline = gst_util_get_timestamp() + kSeekTimeout;
    std::vector<PipelineMessage> said;
    const auto keep = [&said](const PipelineMessage& message) { said.push_back(message); };
    for (;;) {
        said.clear();
        const SeekResult result = SeekTo(from, wanted, segment && steadyStart_, keep);
        const GstClockTime shown = ShownFramePts();
        const bool late = !GST_CLOCK_TIME_IS_VALID(shown) || shown > wanted + kLateSeek;
        if (result.outcome != SeekResult::Outcome::Done || !late || from == 0 || gst_util_get_timestamp() >= deadline) {
            for (const PipelineMessage& message : said)
                meanwhile(message);
            return result;
        }
        // Another try begins: an end of stream or of the segment on the way to this one is not the
        // movie's end, nor a pass gone from the demuxer (told so, the device would queue the next
        // pass at once, cutting this one short: its sound lost for the rest of the pass).
        const GstClockTime overshoot = GST_CLOCK_TIME_IS_VALID(shown) ? shown - wanted + kLateSeek : back;
        back *= 2;
        for (const PipelineMessage& message : said)
            if (message.kind != PipelineMessage::Kind::End && message.kind != PipelineMessage::Kind::PassQueued)
                meanwhile(message);
        from = from > overshoot ? from - overshoot : 0;
    }
}

// A flushing, accurate seek to `to`, a segment seek with `segment` (the pass then ends in
// SEGMENT_DONE, not EOS, so that the next can follow it); the sinks take nothing that ends before
// `skipBefore`, when valid. The picture found is then due at once: the time between the new segment's start and it is
// skipped (the muxing delay at least, during which the first picture would stand still).
SeekResult MoviePipeline::SeekTo(GstClockTime to, GstClockTime skipBefore, bool segment,
                                 const std::function<void(const PipelineMessage&)>& meanwhile)
{
    const SkipEarlier skipVideo(videoSink_.get(), skipBefore);
    const SkipEarlier skipSound(audioSink_.get(), skipBefore);
    const auto flags =
        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE | (segment ? GST_SEEK_FLAG_SEGMENT : 0));
    if (!gst_element_seek(pipeline_.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, gint64(to),
                          GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE))
        return {SeekResult::Outcome::Refused, {}};
    MessagePtr error;
    const auto other = [this, &meanwhile](GstMessage* message) { meanwhile(Translate(message)); };
    switch (WaitAsyncDone(kSeekTimeout, error, other)) {
    case Wait::Failed:
        return {SeekResult::Outcome::Failed, Translate(error.get())};
    case Wait::TimedOut:
        return {SeekResult::Outcome::TimedOut, {}};
    case Wait::Done:
        break;
    }
    if (const GstClockTime dead = ShownFrameRunningTime(); GST_CLOCK_TIME_IS_VALID(dead)) {
        gst_element_set_start_time(pipeline_.get(), dead);
        if (to == 0)
            soughtStart_ = true;
    }
    return {SeekResult::Outcome::Done, {}, segment};
}

// Not flushing: the demuxer starts the next pass right behind the last, whose end the decoders and
// sinks are still working through; its running time goes on from there.
bool MoviePipeline::QueueNextPass(Time to)
{
    // A file that changed under the player is sought afresh, which finds out what became of it;
    // queued, the demuxer could wait for it for good.
    if (to != Time::zero() || !steadyStart_ || !soughtStart_ || FileState() != fileState_)
        return false;
    join_.Expect();
    return gst_element_seek(pipeline_.get(), 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0,
                            GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

// Where the picture and the sound are: behind the clock while they follow a sink that came late.
std::optional<Time> MoviePipeline::Position()
{
    std::optional<Time> at = Query(gst_element_query_position, pipeline_.get());
    if (at && soundStart_ && soundStart_->Behind())
        at = std::max(*at - Time(soundStart_->Behind()), Time::zero());
    return at;
}

std::optional<Time> MoviePipeline::Duration()
{
    return Query(gst_element_query_duration, pipeline_.get());
}

std::optional<PipelineMessage> MoviePipeline::NextMessage()
{
    if (soundStart_)
        soundStart_->Look();
    MessagePtr message(gst_bus_pop(bus_.get()));
    if (!message)
        return std::nullopt;
    return Translate(message.get());
}

PipelineMessage MoviePipeline::Translate(GstMessage* message) const
{
    using Kind = PipelineMessage::Kind;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        return {Kind::End, {}};
    case GST_MESSAGE_SEGMENT_DONE:
        return {Kind::PassQueued, {}};
    case GST_MESSAGE_APPLICATION:
        if (gst_message_has_name(message, PassJoin::kJoined))
            return {Kind::PassJoined, {}};
        return {Kind::Other, {}};
    case GST_MESSAGE_ERROR:
        if (!silent_ && FromAudioSink(message))
            return {Kind::SoundError, ErrorText(message, uri_)};
        return {Kind::Error, ErrorText(message, uri_)};
    case GST_MESSAGE_DURATION_CHANGED:
        return {Kind::DurationChanged, {}};
    default:
        return {Kind::Other, {}};
    }
}

MoviePipeline::Wait MoviePipeline::WaitAsyncDone(GstClockTime timeout, MessagePtr& error,
                                                 const std::function<void(GstMessage*)>& other)
{
    const GstClockTime deadline = gst_util_get_timestamp() + timeout;
    for (;;) {
        const GstClockTime now = gst_util_get_timestamp();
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

bool MoviePipeline::SetDisplayRect(const PictureRect& rect)
{
    if (!videoSink_)
        return false;
    SetRenderRectangle(videoSink_.get(), rect);
    const bool changed = placed_ && placed_(rect);
    // The window may have been resized since it was handed over: expose makes the sink look.
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(videoSink_.get()));
    return changed;
}

std::function<void()> MoviePipeline::ExposeHook() const
{
    if (!videoSink_)
        return {};
    return Expose{videoSink_};
}

bool MoviePipeline::ShowsFrame() const
{
    return GST_CLOCK_TIME_IS_VALID(ShownFrameRunningTime());
}

GstClockTime MoviePipeline::ShownFrameRunningTime() const
{
    return ShownFrameTime(true);
}

GstClockTime MoviePipeline::ShownFramePts() const
{
    return ShownFrameTime(false);
}

GstClockTime MoviePipeline::ShownFrameTime(bool running) const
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
    if (!running)
        return GST_BUFFER_PTS(buffer);
    return gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
}

Time MoviePipeline::FrameDuration() const
{
    if (!videoSink_)
        return Time::zero();
    PadPtr pad(gst_element_get_static_pad(videoSink_.get(), "sink"));
    CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    gint numerator = 0, denominator = 0;
    if (!caps || gst_caps_is_empty(caps.get()) ||
        !gst_structure_get_fraction(gst_caps_get_structure(caps.get(), 0), "framerate", &numerator, &denominator) ||
        numerator <= 0)
        return Time::zero();
    return Time(gst_util_uint64_scale_int(GST_SECOND, denominator, numerator));
}

int MoviePipeline::NumberOfVideoStreams() const
{
    gint count = 0;
    g_object_get(pipeline_.get(), "n-video", &count, nullptr);
    return count;
}

std::string MoviePipeline::MissingVideoDecoder(GstMessage* message)
{
    const GstStructure* s =
        GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT ? gst_message_get_structure(message) : nullptr;
    if (!s || !gst_structure_has_name(s, "missing-plugin"))
        return {};
    const gchar* type = gst_structure_get_string(s, "type");
    const GValue* detail = gst_structure_get_value(s, "detail");
    if (!type || std::string_view(type) != "decoder" || !detail || !GST_VALUE_HOLDS_CAPS(detail))
        return {};
    const GstCaps* caps = gst_value_get_caps(detail);
    if (gst_caps_is_empty(caps) || !g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/"))
        return {};
    const gchar* name = gst_structure_get_string(s, "name");
    return name && *name ? name : gst_structure_get_name(gst_caps_get_structure(caps, 0));
}

// The windowing system's sink for the display's window; the device binds it to the window, and the
// window's input stays the program's.
ElementPtr MoviePipeline::BuildVideoBin(TWinControl* display, const std::optional<PictureRect>& rect)
{
    PictureSink sink = MakePictureSink(display->Handle(), rect);
    // Whichever way the picture then takes, a stream that names no colours reads as BT.601.
    PadPtr input(gst_element_get_static_pad(sink.element.get(), "sink"));
    if (input)
        ReadUnnamedColoursAsBt601(input.get());
    GstVideoOverlay* overlay = GST_VIDEO_OVERLAY(sink.shows);
    gst_video_overlay_handle_events(overlay, FALSE);
    gst_video_overlay_set_window_handle(overlay, display->Handle());
    if (rect)
        SetRenderRectangle(sink.shows, *rect);
    videoSink_ = ShareElement(sink.shows);
    join_.Watch(sink.element.get());
    placed_ = std::move(sink.placed);
    return std::move(sink.element);
}

// The file's size and time of change, empty for a movie in memory.
std::string MoviePipeline::FileState() const
{
    if (!memory_.empty())
        return {};
    CharPtr fileName(g_filename_from_uri(uri_.c_str(), nullptr, nullptr));
    std::error_code ec;
    const auto size = fileName ? std::filesystem::file_size(fileName.get(), ec) : 0;
    const auto changed = fileName ? std::filesystem::last_write_time(fileName.get(), ec).time_since_epoch().count() : 0;
    return ec ? std::string("?") : std::to_string(size) + " " + std::to_string(changed);
}

void MoviePipeline::Fail(GstMessage* error) const
{
    if (!error)
        throw EMCIDeviceError(kUnknownError);
    if (!silent_ && FromAudioSink(error))
        throw SoundRefused{};
    throw EMCIDeviceError(ErrorText(error, uri_));
}

} // namespace moviegst
