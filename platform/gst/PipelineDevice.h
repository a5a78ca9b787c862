// The media device on GStreamer: the device contract (stopped at the end, position equal to length)
// kept over one opened movie at a time, played through a Pipeline. There is no GLib main loop: the
// pipeline's messages are taken whenever the program asks for the mode, which it does every few
// milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "MediaDevice.h"
#include "Pipeline.h"

namespace moviegst {

class PipelineDevice final : public TMediaPlayer::Device {
public:
    explicit PipelineDevice(std::unique_ptr<PipelineMaker> maker);
    ~PipelineDevice() override;

    bool IsOpen() const override { return movie_.pipeline != nullptr; }
    void Open(const std::string& fileName, TWinControl* display) override;
    void OpenMemory(std::span<const std::uint8_t> movie, TWinControl* display) override;
    void Close() noexcept override;
    void Play(bool autoRewind) override;
    void Pause() override;
    void Resume() override;
    void SetDisplayRect(const PictureRect& rect) override;
    TMPModes Mode() override;
    std::int64_t Length() override;
    std::int64_t Position() override;
    void SetPosition(std::int64_t ms) override;

private:
    // Where the pass under way stands.
    enum class Run {
        Paused,  // still, short of the end; also just opened
        Playing, //
        AtEnd,   // stopped at the end: the clock no longer runs and the last frame stays
        Failed,  // stopped short of the end until the movie is opened again
    };

    // The open movie and where its playback stands; closing makes it new again.
    struct Movie {
        std::unique_ptr<Pipeline> pipeline;
        MovieSource source;
        TWinControl* display = nullptr;
        Run run = Run::Paused;
        bool held = false;            // paused: the pass stays where it is, playing or at the end
        bool silent = false;          // opened without sound
        bool soundLost = false;       // the sound server went away: looking for it to come back
        bool fromStart = false;       // the pass under way began at the start
        bool segmented = false;       // the pass under way ends in PassQueued, not End
        bool endsBySegment = true;    // false once a segmented pass ended in End all the same
        bool queued = false;          // at the end by PassQueued: its last part is still being shown
        std::optional<Time> joinFrom; // the pipeline still shows the last pass, from this time on
        bool passOnItsWay = false;    // PassQueued came while the pass stood still, before it played
        bool plainNext = false;       // the next seek's pass ends in End, to find out what is wrong
        // A queued pass that has not reached the sinks by then never will (the file changed).
        std::optional<std::chrono::steady_clock::time_point> joinBy;
        std::string failure;          // why playback stopped, until the program has been told
        std::optional<Time> duration; // as the pipeline says it
        std::int64_t lengthMs = -1;   // the length the program is told; -1 while unknown
        std::int64_t lastPositionMs = 0;
        Time origin{0};                                       // stream time of the first frame
        std::chrono::steady_clock::time_point nextEndCheck{}; // the next look for the end
        std::shared_ptr<void> soundWatch;                     // while the sound may move between copies; goes first
    };

    void OpenMovie(const MovieSource& source, TWinControl* display);
    std::int64_t CurrentLength();
    std::int64_t CurrentPosition();
    void Seek(std::int64_t ms);
    bool PassOver();
    void EndReached();
    void PassQueued();
    void NowPlaying();
    void CheckJoined();
    bool QueueNextPass(std::int64_t ms);
    void CheckNearEnd();
    void LookForSound();
    void Drain();
    bool Runs() const { return movie_.run == Run::Playing && !movie_.held; }
    void Handle(const PipelineMessage& message);
    void Failed(const std::string& reason);
    std::optional<PictureRect> ShownRect(TWinControl* display) const;
    void Reopen(bool silent);
    void Hook();
    void QueryOrigin();
    void QueryDuration();

    // Declared first, destroyed last: the maker outlives every pipeline it made.
    std::unique_ptr<PipelineMaker> maker_;
    Movie movie_;
    std::optional<PictureRect> rect_; // where the picture goes, kept across openings
};

} // namespace moviegst
