// One opened movie on GStreamer: playbin with the windowing system's picture sink (PictureSink.h),
// prerolled when built. The decoder's pictures go to the sink as they are, I420 at the movie's size,
// and the sink puts them over the display rectangle; the sound goes to the desktop's sound server
// or, when there is none, to a clocked silent sink so that the picture still runs in time. Every
// GStreamer call the device needs is made here.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Controls.h"
#include "GstHandles.h"
#include "PassJoin.h"
#include "Pipeline.h"
#include "SoundStart.h"
#include "System.h"

namespace moviegst {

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

// Built and prerolled by the constructor; torn down by the destructor, also when the constructor
// fails halfway.
class MoviePipeline final : public Pipeline {
public:
    // The movie is the file at uri, or, when memory is not empty, those bytes (uri is then
    // kMemoryUri). Raises EMCIDeviceError, or SoundRefused when the sound device refuses and
    // silent is false.
    MoviePipeline(const std::string& uri, TWinControl* display, const std::optional<PictureRect>& rect, bool silent,
                  std::span<const std::uint8_t> memory);
    ~MoviePipeline() override;
    MoviePipeline(const MoviePipeline&) = delete;
    MoviePipeline& operator=(const MoviePipeline&) = delete;

    void Play() override;
    void Pause() override;
    void Halt() override;
    SeekResult Seek(Time to, bool segment, const std::function<void(const PipelineMessage&)>& meanwhile) override;
    bool QueueNextPass(Time to) override;
    std::optional<Time> Position() override;
    std::optional<Time> Duration() override;
    std::optional<PipelineMessage> NextMessage() override;
    bool HasSound() const override { return sounds_; }
    bool HasPicture() const override { return videoSink_ != nullptr; }
    bool ShowsFrame() const override;
    Time FrameDuration() const override;
    bool SetDisplayRect(const PictureRect& rect) override;
    std::function<void()> ExposeHook() const override;

private:
    enum class Wait { Done, Failed, TimedOut };

    // Waits for the pipeline to complete an asynchronous change (preroll after open or seek).
    // Other messages go to `other`; an error ends the wait and is handed back.
    Wait WaitAsyncDone(GstClockTime timeout, MessagePtr& error, const std::function<void(GstMessage*)>& other);

    void Build(TWinControl* display, const std::optional<PictureRect>& rect);
    int NumberOfVideoStreams() const;
    PipelineMessage Translate(GstMessage* message) const;
    bool FromAudioSink(GstMessage* message) const;
    // When the frame on show is due, counted from the start of its segment; none without a picture.
    GstClockTime ShownFrameRunningTime() const;
    // The frame on show's own time; none without a picture.
    GstClockTime ShownFramePts() const;
    GstClockTime ShownFrameTime(bool running) const;
    void ShowPrerollFrame(bool show);
    SeekResult SeekTo(GstClockTime to, GstClockTime skipBefore, bool segment,
                      const std::function<void(const PipelineMessage&)>& meanwhile);

    // The decoder's description when the message says a video decoder is missing, else "".
    static std::string MissingVideoDecoder(GstMessage* message);

    ElementPtr BuildVideoBin(TWinControl* display, const std::optional<PictureRect>& rect);

    [[noreturn]] void Fail(GstMessage* error) const;
    std::string FileState() const;

    bool silent_;
    bool sounds_ = false; // a sound server took the stream
    std::string uri_;
    std::span<const std::uint8_t> memory_;
    GstClockTime firstFrame_ = GST_CLOCK_TIME_NONE;  // the first picture's own time, once prerolled
    GstClockTime openedFirst_ = GST_CLOCK_TIME_NONE; // the same at the opening
    bool steadyStart_ = true;                        // a return to the start finds the first picture at its time again
    // Declared first, destroyed last: the pipeline goes down before the elements we keep of it.
    StoppedElementPtr audioSink_;
    std::shared_ptr<GstElement> videoSink_;
    std::function<bool(const PictureRect&)> placed_; // the sink's, when it scales
    StoppedElementPtr pipeline_;
    BusPtr bus_;
    PassJoin join_;
    // The file as it was opened: one changed since (emptied, overwritten) is not queued again.
    std::string fileState_;
    // A flushing seek to the start has shown its first picture: the passes can follow each other.
    bool soughtStart_ = false;
    // Holds the picture after a start until the sound runs; with sound and a picture only.
    std::unique_ptr<SoundStart> soundStart_;
    bool started_ = false; // set playing once
};

} // namespace moviegst
