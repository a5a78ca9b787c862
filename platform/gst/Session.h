// One opened movie on GStreamer: playbin with our own picture sink bin, prerolled when built. The
// picture is converted to RGB at the movie's size and stretched over the display rectangle by the X
// server, or, on a server that cannot, scaled here for ximagesink; the sound goes to the desktop's
// sound server or, when there is none, to a clocked silent sink so that the picture still runs in
// time.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Controls.h"
#include "GstHandles.h"
#include "System.h"

namespace gstplayer {

using gsthandles::BusPtr;
using gsthandles::ElementPtr;
using gsthandles::MessagePtr;

constexpr GstClockTime kSeekTimeout = 5 * GST_SECOND;
extern const char* const kUnknownError;

// The error in the user's terms.
std::string ErrorText(GstMessage* message, const std::string& uri);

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

// Places the picture at (Left, Top) of the sink's window, Right × Bottom pixels. The panel of a
// window a pixel or two wide is laid out empty; the sink refuses an empty rectangle (with a
// critical warning on standard error), and the panel's window is never smaller than a pixel.
void SetRenderRectangle(GstElement* sink, const TRect& rect);

// The sound device failed while opening: worth one more try without sound.
struct AudioFailure {};

// One opened movie: the pipeline and the elements we talk to afterwards. Built and prerolled by the
// constructor; torn down by the destructor, also when the constructor fails halfway.
class Session {
public:
    // The movie is the file at uri, or, when memory is not empty, those bytes (uri is then
    // gstmemory::kUri).
    Session(const std::string& uri, TWinControl* display, const std::optional<TRect>& rect, bool silent,
            std::span<const std::uint8_t> memory);

    GstElement* Pipeline() const { return pipeline_.get(); }
    GstBus* Bus() const { return bus_.get(); }
    bool Silent() const { return silent_; }
    const std::shared_ptr<GstElement>& VideoSink() const { return videoSink_; }

    bool FromAudioSink(GstMessage* message) const;

    // Returns whether the caps changed (the shown picture is then out of date).
    bool SetRect(const std::optional<TRect>& rect);

    // When the frame on show is due, counted from the start of its segment; none without a picture.
    GstClockTime ShownFrameRunningTime() const;

    // One frame's time, from the negotiated frame rate; 0 when unknown.
    GstClockTime FrameDuration() const;

    void Expose() const;

    // The sound is played but not heard (the sound server is told, so the stream shows muted there).
    void SetMuted(bool muted) const;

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
    void Build(TWinControl* display, const std::optional<TRect>& rect);
    int NumberOfVideoStreams() const;

    // The decoder's description when the message says a video decoder is missing, else "".
    static std::string MissingVideoDecoder(GstMessage* message);

    ElementPtr BuildVideoBin(TWinControl* display, const std::optional<TRect>& rect);

    // Without the server's help: scale the RGB picture here (scaling before converting would
    // touch every screen pixel twice) and put it through ximagesink. Returns the sink.
    ElementPtr AddScalingChain(GstElement* bin, GstElement* convert, const std::optional<TRect>& rect,
                               const std::string& displayName);

    [[noreturn]] void Fail(GstMessage* error) const;

    bool silent_;
    std::string uri_;
    std::span<const std::uint8_t> memory_;
    // Declared first, destroyed last: the pipeline goes down before the elements we keep of it.
    StoppedElementPtr audioSink_;
    ElementPtr filter_;
    std::shared_ptr<GstElement> videoSink_;
    StoppedElementPtr pipeline_;
    BusPtr bus_;
    // Copies that share one sound: mutes and unmutes this one as the sound moves. Goes first.
    std::shared_ptr<void> soundWatch_;
};

} // namespace gstplayer
