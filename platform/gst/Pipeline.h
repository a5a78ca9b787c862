// What the GStreamer device asks of the pipeline that plays its movie, in the device's own terms.
// MoviePipeline is the one on GStreamer; the unit tests put a fake in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "MediaDevice.h"

class TWinControl;

namespace moviegst {

using Time = std::chrono::nanoseconds;

// What the pipeline has to say, taken one at a time while the program looks.
struct PipelineMessage {
    enum class Kind {
        End,             // the movie has played to its end
        PassQueued,      // the whole pass is on its way to be shown: the next can be queued behind it
        PassJoined,      // a pass queued behind the last has reached the screen and the speaker
        Error,           // playback cannot go on; text says why, in the user's terms
        SoundError,      // the sound device failed; the picture could go on without it
        DurationChanged, // the movie's length is known now, or better
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;
};

struct SeekResult {
    enum class Outcome {
        Refused,  // the pipeline would not seek at all: nothing changed
        Done,     // the frame at the new place is ready
        Failed,   // error holds why
        TimedOut, // still under way
    };
    Outcome outcome = Outcome::Refused;
    PipelineMessage error;
    bool segmented = false; // the pass from there is to end in PassQueued
};

// The sound device failed while opening: worth one more try without sound.
struct SoundRefused {};

// One opened movie, prerolled: paused on its first frame.
class Pipeline {
public:
    virtual ~Pipeline() = default;

    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Stopped for good, holding nothing that runs: what is left of a movie that cannot play.
    virtual void Halt() = 0;
    // To the picture `to` after the first one, flushing and accurate: that picture is on show and
    // due at once. Messages that come while it waits go to `meanwhile`; an error ends the wait and
    // comes back in the result. With `segment`, a pass that plays to its end from there says
    // PassQueued rather than End, where the pipeline can.
    virtual SeekResult Seek(Time to, bool segment, const std::function<void(const PipelineMessage&)>& meanwhile) = 0;
    // After PassQueued: the next pass from `to` (the stream's own time) queued behind the one still
    // being shown, with nothing flushed, so that the picture and the sound run on without a gap.
    // False when the pipeline would not.
    virtual bool QueueNextPass(Time to) = 0;
    // The stream's own time, which need not start at zero; none when the pipeline cannot say.
    virtual std::optional<Time> Position() = 0;
    virtual std::optional<Time> Duration() = 0;
    // The next message, without waiting; none when there is none.
    virtual std::optional<PipelineMessage> NextMessage() = 0;

    // Whether its sound reaches a sound server (it was opened with sound and a server answered).
    virtual bool HasSound() const = 0;
    // Whether the movie is shown at all (there is a window and a picture output).
    virtual bool HasPicture() const = 0;
    // Whether a frame has reached the picture output since the last seek.
    virtual bool ShowsFrame() const = 0;
    // One frame's time, from the movie's frame rate; zero when unknown.
    virtual Time FrameDuration() const = 0;
    // Places the picture in the window; returns whether the frame on show is now out of date.
    virtual bool SetDisplayRect(const PictureRect& rect) = 0;
    // Draws the frame on show again after the window was repainted; empty without a picture. It may
    // outlive the pipeline, and then does nothing.
    virtual std::function<void()> ExposeHook() const = 0;
};

// A movie to open: a file's URI (resolved once, when the program opened it) or bytes in memory.
struct MovieSource {
    std::string uri;
    std::span<const std::uint8_t> memory;
};

// Opens pipelines. Every function raises EMCIDeviceError with the reason in the user's terms.
class PipelineMaker {
public:
    virtual ~PipelineMaker() = default;
    // The file at fileName, resolved against the directory current now.
    virtual MovieSource FromFile(const std::string& fileName) = 0;
    // Bytes that stay in place for as long as the pipeline lives.
    virtual MovieSource FromMemory(std::span<const std::uint8_t> movie) = 0;
    // The movie's name as the user knows it.
    virtual std::string NameOf(const MovieSource& movie) const = 0;
    // Raises SoundRefused when the sound device refuses and silent is false.
    virtual std::unique_ptr<Pipeline> Open(const MovieSource& movie, TWinControl* display,
                                           const std::optional<PictureRect>& rect, bool silent) = 0;
    // Whether a sound server answers again, after one went away: true once a look has found one.
    // Never waits; each call may start the next look.
    virtual bool SoundServerAnswers() = 0;
};

// The maker of MoviePipelines.
std::unique_ptr<PipelineMaker> MakeMoviePipelines();

} // namespace moviegst
