// The media player on GStreamer: the device contract (stopped at the end, position equal to length)
// kept over one opened movie at a time (Session.h). There is no GLib main loop: the bus is drained
// whenever the program asks for the mode, which it does every few milliseconds.
#include "MediaDevice.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "GstHandles.h"
#include "MemorySource.h"
#include "Session.h"
#include "SaverHost.h"
#include "SysUtils.h"
#include "Warmup.h"

using namespace gsthandles;
using namespace gstplayer;

namespace {

// How long before the last frame's time is up the end counts as reached: about what a rewind takes.
constexpr gint64 kRestartLead = 20 * gint64(GST_MSECOND);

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

std::int64_t ToMs(gint64 ns) { return ns / gint64(GST_MSECOND); }

} // namespace

bool TMediaPlayer::PlaysMemory() { return true; }

class PipelineDevice final : public TMediaPlayer::Device {
public:
    PipelineDevice() { gstwarmup::Start(); }

    bool IsOpen() const override { return session_ != nullptr; }

    void Open(const std::string& fileName, TWinControl* display) override
    {
        Close();
        InitGStreamer();
        OpenSession(FileUri(fileName), {}, display);
    }

    void OpenMemory(std::span<const std::uint8_t> movie, TWinControl* display) override
    {
        Close();
        InitGStreamer();
        OpenSession(gstmemory::kUri, movie, display);
    }

    void Close() noexcept override
    {
        session_.reset();
        uri_.clear();
        memory_ = {};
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

    void Play(bool autoRewind) override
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

    void SetDisplayRect(const TRect& rect) override
    {
        rect_ = rect;
        Drain();
        if (!session_ || !session_->VideoSink())
            return;
        SetRenderRectangle(session_->VideoSink().get(), rect);
        const bool changed = session_->SetRect(rect_);
        // The window may have been resized since it was handed over: expose makes the sink look.
        session_->Expose();
        // A still picture would keep its old size until playing resumes: preroll it again.
        if (changed && target_ == GST_STATE_PAUSED && !eos_ && !failed_)
            Seek(CurrentPosition());
    }

    TMPModes Mode() override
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

    std::int64_t Length() override
    {
        Drain();
        return CurrentLength();
    }

    std::int64_t Position() override
    {
        Drain();
        return CurrentPosition();
    }

    void SetPosition(std::int64_t ms) override
    {
        Drain();
        if (!session_)
            return;
        const std::int64_t length = CurrentLength();
        Seek(length > 0 ? std::clamp<std::int64_t>(ms, 0, length) : std::max<std::int64_t>(ms, 0));
    }

    ~PipelineDevice() override
    {
        Close();
        gstwarmup::Wait();
    }

private:
    // The file at uri, or the bytes in memory.
    void OpenSession(const std::string& uri, std::span<const std::uint8_t> memory, TWinControl* display)
    {
        try {
            session_ = std::make_unique<Session>(uri, display, ShownRect(display), SaverHost().Mute, memory);
        } catch (const AudioFailure&) {
            // The sound server took the connection but refused the stream: play without sound.
            session_ = std::make_unique<Session>(uri, display, ShownRect(display), true, memory);
        }
        uri_ = uri;
        memory_ = memory;
        display_ = display;
        target_ = GST_STATE_PAUSED;
        fromStart_ = true;
        Hook();
        QueryDuration();
        QueryOrigin();
    }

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
            session_ = std::make_unique<Session>(uri_, display_, ShownRect(display_), true, memory_);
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
    std::span<const std::uint8_t> memory_; // the movie's bytes, when it plays from memory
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

std::unique_ptr<TMediaPlayer::Device> TMediaPlayer::Device::Create() { return std::make_unique<PipelineDevice>(); }
