#include "PipelineDevice.h"

#include <algorithm>
#include <utility>

#include "Controls.h"
#include "SaverHost.h"
#include "SoundShare.h"
#include "SysUtils.h"

namespace moviegst {
namespace {

using std::chrono::milliseconds;

// How long before the last frame's time is up the end counts as reached: about what a rewind takes.
constexpr Time kRestartLead = milliseconds(20);
// How long past a pass's length a queued one may take to reach the sinks.
constexpr Time kJoinGrace = milliseconds(1000);

std::string NoLongerPlayable(const std::string& name)
{
    // Built up rather than added together: GCC 12 warns wrongly about a literal + string.
    std::string text = "\"";
    text += name;
    text += "\" no longer holds a movie that can be played.";
    return text;
}

std::int64_t ToMs(Time t)
{
    return std::chrono::duration_cast<milliseconds>(t).count();
}

} // namespace

PipelineDevice::PipelineDevice(std::unique_ptr<PipelineMaker> maker)
    : maker_(std::move(maker))
{}

PipelineDevice::~PipelineDevice()
{
    Close();
}

void PipelineDevice::Open(const std::string& fileName, TWinControl* display)
{
    Close();
    OpenMovie(maker_->FromFile(fileName), display);
}

void PipelineDevice::OpenMemory(std::span<const std::uint8_t> movie, TWinControl* display)
{
    Close();
    OpenMovie(maker_->FromMemory(movie), display);
}

void PipelineDevice::Close() noexcept
{
    movie_ = {};
}

void PipelineDevice::Play(bool autoRewind)
{
    Drain();
    movie_.held = false;
    if (movie_.pipeline && autoRewind && (movie_.run == Run::AtEnd || CurrentPosition() == CurrentLength()))
        Seek(0);
    // A device that failed stays stopped until it is opened again, and one at the end (not
    // rewound) stays there, as MCI's does.
    if (!movie_.pipeline || movie_.run == Run::Failed || movie_.run == Run::AtEnd)
        return;
    movie_.pipeline->Play();
    movie_.run = Run::Playing;
    NowPlaying();
}

// The pipeline paused holds the frame on show and corks the sound stream: nothing is decoded and
// no sound is sent until it plays again.
void PipelineDevice::Pause()
{
    Drain();
    Movie& m = movie_;
    if (!m.pipeline || m.run == Run::Failed || m.held)
        return;
    if (Runs() || m.queued)
        m.pipeline->Pause();
    m.held = true;
}

void PipelineDevice::Resume()
{
    Drain();
    Movie& m = movie_;
    if (!m.pipeline || !m.held)
        return;
    m.held = false;
    m.nextEndCheck = {};
    // The wait for a queued pass stood still too.
    if (m.joinBy && m.duration)
        m.joinBy = std::chrono::steady_clock::now() + *m.duration + kJoinGrace;
    if (Runs() || m.queued)
        m.pipeline->Play();
}

void PipelineDevice::SetDisplayRect(const PictureRect& rect)
{
    rect_ = rect;
    Drain();
    if (!movie_.pipeline || !movie_.pipeline->HasPicture())
        return;
    // A still picture would keep its old size until playing resumes: preroll it again.
    if (movie_.pipeline->SetDisplayRect(rect) &&
        (movie_.run == Run::Paused || (movie_.held && movie_.run == Run::Playing)))
        Seek(CurrentPosition());
}

TMPModes PipelineDevice::Mode()
{
    Drain();
    CheckNearEnd();
    CheckJoined();
    LookForSound();
    if (!movie_.pipeline)
        return TMPModes::mpNotReady;
    if (!movie_.failure.empty()) {
        // Said once, at the program's next look; the device then stays stopped short of the end.
        const std::string failure = std::exchange(movie_.failure, {});
        throw EMCIDeviceError(failure);
    }
    if (movie_.held && movie_.run != Run::Failed)
        return TMPModes::mpPaused;
    return movie_.run == Run::Playing ? TMPModes::mpPlaying : TMPModes::mpStopped;
}

std::int64_t PipelineDevice::Length()
{
    Drain();
    return CurrentLength();
}

std::int64_t PipelineDevice::Position()
{
    Drain();
    return CurrentPosition();
}

void PipelineDevice::SetPosition(std::int64_t ms)
{
    Drain();
    if (!movie_.pipeline)
        return;
    const std::int64_t length = CurrentLength();
    Seek(length > 0 ? std::clamp<std::int64_t>(ms, 0, length) : std::max<std::int64_t>(ms, 0));
}

void PipelineDevice::OpenMovie(const MovieSource& source, TWinControl* display)
{
    // A copy that another copy's sound stands for opens without sound: not even a muted stream
    // reaches the sound server.
    bool silent = SaverHost().Mute || !HasTheSound();
    std::unique_ptr<Pipeline> pipeline;
    try {
        pipeline = maker_->Open(source, display, ShownRect(display), silent);
    } catch (const SoundRefused&) {
        // The sound server took the connection but refused the stream: play without sound.
        silent = true;
        pipeline = maker_->Open(source, display, ShownRect(display), true);
    }
    // Open closed the last movie: the rest of movie_ is as new.
    movie_.pipeline = std::move(pipeline);
    movie_.source = source;
    movie_.display = display;
    movie_.silent = silent;
    movie_.fromStart = true;
    if (!SaverHost().Mute)
        movie_.soundWatch = WatchTheSound([this](bool heard) {
            if (heard == movie_.silent)
                Reopen(!heard);
        });
    Hook();
    QueryDuration();
    QueryOrigin();
    // The first pass, too, in segments, so that its end leads into the next.
    Seek(0);
    movie_.fromStart = true;
}

// The helpers below take no messages, so that message handling never re-enters itself.

std::int64_t PipelineDevice::CurrentLength()
{
    if (movie_.lengthMs < 0)
        QueryDuration();
    return std::max<std::int64_t>(movie_.lengthMs, 0);
}

std::int64_t PipelineDevice::CurrentPosition()
{
    Movie& m = movie_;
    if (!m.pipeline)
        return 0;
    // GStreamer's own answer at the end is often a little off; the program tests for equality.
    if (m.run == Run::AtEnd)
        return CurrentLength();
    if (m.run != Run::Failed)
        if (const std::optional<Time> at = m.pipeline->Position(); at && *at >= Time::zero()) {
            // The rest of the last pass, still on the screen, is not where the new one stands.
            if (m.joinFrom && *at < *m.joinFrom)
                m.joinFrom.reset();
            if (!m.joinFrom)
                m.lastPositionMs = ToMs(std::max(*at - m.origin, Time::zero()));
        }
    if (m.lengthMs >= 0)
        m.lastPositionMs = std::min(m.lastPositionMs, m.lengthMs);
    return m.lastPositionMs;
}

void PipelineDevice::Seek(std::int64_t ms)
{
    Movie& m = movie_;
    m.nextEndCheck = {};
    m.joinFrom.reset();
    m.joinBy.reset();
    m.passOnItsWay = false;
    const bool queued = std::exchange(m.queued, false);
    if (queued && QueueNextPass(ms))
        return;
    // A queued pass that could not follow (late, or the file has changed) is sought afresh, in a
    // pass that ends the plain way: an end without a picture tells a spoiled file.
    const bool segment = !queued && !std::exchange(m.plainNext, false);
    // An end of stream still queued from before the seek must not count against the new pass.
    m.fromStart = false;
    const bool playing = Runs();
    if (playing || queued)
        m.pipeline->Pause();
    // Taken as moved before the pipeline settles, so that what it says meanwhile counts against
    // the new place; undone if it would not seek.
    const Run before = m.run;
    const std::int64_t positionBefore = std::exchange(m.lastPositionMs, ms);
    if (m.run == Run::AtEnd)
        m.run = Run::Paused;
    const SeekResult result =
        m.pipeline->Seek(milliseconds(ms), segment, [this](const PipelineMessage& message) { Handle(message); });
    switch (result.outcome) {
    case SeekResult::Outcome::Failed:
        Handle(result.error);
        return;
    case SeekResult::Outcome::Refused:
        m.run = before;
        m.lastPositionMs = positionBefore;
        break;
    case SeekResult::Outcome::Done:
    case SeekResult::Outcome::TimedOut:
        m.fromStart = ms == 0;
        m.segmented = result.segmented && m.endsBySegment;
        // A pass from the start watched for its end by position: the stream may be stamped afresh
        // at each return to its start, so its first frame's time is read again.
        if (ms == 0 && !m.segmented && result.outcome == SeekResult::Outcome::Done)
            QueryOrigin();
        break;
    }
    // Unless the seek found the end, or found nothing playable.
    if (playing && m.pipeline && Runs())
        m.pipeline->Play();
}

// The pass is over: at the end, with position equal to length. A pass from the start of a playable
// movie shows pictures; one that ends without any means the file has changed under us (emptied,
// overwritten), and rewinding again would only spin: false, and the device has failed.
bool PipelineDevice::PassOver()
{
    Movie& m = movie_;
    if (m.fromStart && m.pipeline->HasPicture() && !m.pipeline->ShowsFrame()) {
        Failed(NoLongerPlayable(maker_->NameOf(m.source)));
        return false;
    }
    if (m.lengthMs < 0)
        QueryDuration();
    if (m.lengthMs < 0)
        m.lengthMs = m.lastPositionMs;
    m.run = Run::AtEnd;
    return true;
}

void PipelineDevice::EndReached()
{
    // Really stopped at the end: the clock no longer runs and the last frame stays.
    if (PassOver())
        movie_.pipeline->Pause();
}

// The whole pass has left the demuxer; its last part is still on its way to the screen and the
// speaker, and the pipeline plays on through it. The program hears of the end now, and its restart
// (one poll later at the most) queues the next pass right behind this one.
void PipelineDevice::PassQueued()
{
    if (PassOver())
        movie_.queued = true;
}

// From the end of a queued pass. A restart that comes once that pass has been shown to its end
// finds the sinks run dry: what it queued would be late, and dropped; a flushing seek starts it
// afresh instead (the sound pauses, and goes on from the start).
bool PipelineDevice::QueueNextPass(std::int64_t ms)
{
    Movie& m = movie_;
    const std::optional<Time> at = m.pipeline->Position();
    const Time frame = m.pipeline->FrameDuration();
    if (!at || !m.duration || *at - m.origin >= *m.duration - frame)
        return false;
    if (!m.pipeline->QueueNextPass(milliseconds(ms)))
        return false;
    m.joinFrom = at;
    // Within the rest of the last pass, which the position does not tell exactly: a pass at most.
    m.joinBy = std::chrono::steady_clock::now() + *m.duration + kJoinGrace;
    m.lastPositionMs = ms;
    m.fromStart = ms == 0;
    m.run = Run::Playing; // the pipeline never stopped
    return true;
}

// The pass now playing may have been wholly queued while it stood still, just after a seek.
void PipelineDevice::NowPlaying()
{
    if (std::exchange(movie_.passOnItsWay, false) && movie_.run == Run::Playing)
        PassQueued();
}

// A queued pass that never reaches the sinks finds a file that has changed under the player (the
// demuxer has nothing left to read): the start is sought afresh, which then finds out what is wrong.
void PipelineDevice::CheckJoined()
{
    Movie& m = movie_;
    if (!m.pipeline || !m.joinBy || !Runs() || std::chrono::steady_clock::now() < *m.joinBy)
        return;
    m.joinBy.reset();
    m.plainNext = true;
    Seek(0);
    m.fromStart = true;
}

// The end is taken a little before the last frame's time is up, so that the rewind the program
// asks for next (one poll later at the most) has the first frame on the screen just as the last
// one's time runs out: no frame is shown twice as long at the loop.
void PipelineDevice::CheckNearEnd()
{
    Movie& m = movie_;
    // A segmented pass says when it ends; the program's ticks are then answered from what the
    // device holds, without a question through the pipeline.
    if (!m.pipeline || !Runs() || !m.duration || m.segmented)
        return;
    // The program asks every few milliseconds; the position is only looked at again when the
    // end may be near, since asking walks the whole pipeline.
    const auto now = std::chrono::steady_clock::now();
    if (now < m.nextEndCheck)
        return;
    const Time frame = m.pipeline->FrameDuration();
    if (frame <= Time::zero())
        return;
    const std::optional<Time> at = m.pipeline->Position();
    if (!at)
        return;
    const Time remaining = *m.duration + frame - kRestartLead - (*at - m.origin);
    if (remaining <= Time::zero())
        EndReached();
    else
        m.nextEndCheck = now + remaining / 2;
}

// Once the sound server went away, the device looks now and then whether it is back and then opens
// the movie again with sound, carrying on from the picture on show. The look runs on a thread of its
// own: the program never waits for it.
void PipelineDevice::LookForSound()
{
    const Movie& m = movie_;
    if (!m.pipeline || !m.soundLost || m.run == Run::Failed || SaverHost().Mute || !HasTheSound())
        return;
    if (maker_->SoundServerAnswers())
        Reopen(false);
}

void PipelineDevice::Drain()
{
    while (movie_.pipeline) {
        std::optional<PipelineMessage> message = movie_.pipeline->NextMessage();
        if (!message)
            break;
        Handle(*message);
    }
}

void PipelineDevice::Handle(const PipelineMessage& message)
{
    Movie& m = movie_;
    // A device that failed stays as it is until it is opened again.
    if (!m.pipeline || m.run == Run::Failed)
        return;
    switch (message.kind) {
    case PipelineMessage::Kind::End:
        // A pipeline that would not end a pass in segments is watched for the end from now on.
        if (m.segmented)
            m.endsBySegment = m.segmented = false;
        if (m.run != Run::AtEnd)
            EndReached();
        break;
    case PipelineMessage::Kind::PassQueued:
        if (m.run == Run::Playing)
            PassQueued();
        else if (m.run == Run::Paused)
            m.passOnItsWay = true;
        break;
    case PipelineMessage::Kind::PassJoined:
        m.joinBy.reset();
        break;
    case PipelineMessage::Kind::SoundError:
        // The sound server went away: a short hitch beats a frozen or vanished picture. A desktop
        // starts its server again (after a crash, an update): the sound comes back with it.
        m.soundLost = true;
        Reopen(true);
        break;
    case PipelineMessage::Kind::Error:
        if (m.fromStart)
            Failed(message.text);
        else if (m.run != Run::AtEnd)
            // A pass begun elsewhere (after a move to a new sound device, say) may find too
            // little left to decode: it ends there, and the rewind that follows decides.
            EndReached();
        break;
    case PipelineMessage::Kind::DurationChanged:
        if (m.run != Run::AtEnd)
            QueryDuration();
        break;
    case PipelineMessage::Kind::Other:
        break;
    }
}

// Playback cannot go on: the device stops short of the end, so that the program's poll does not
// rewind it again, and the reason waits for the program's next look. It is said once: nothing
// leaves the failed state but another opening.
void PipelineDevice::Failed(const std::string& reason)
{
    movie_.run = Run::Failed;
    movie_.failure = reason;
    movie_.pipeline->Halt();
}

// Until told otherwise the picture fills the control, which is what the program asks for next
// anyway: the first frame is then made at its final size, not twice.
std::optional<PictureRect> PipelineDevice::ShownRect(TWinControl* display) const
{
    if (rect_ || !display)
        return rect_;
    const TRect client = display->ClientRect();
    return PictureRect{client.Left, client.Top, client.Width(), client.Height()};
}

// Opens the movie again with or without sound and carries on from where it was: the sound went
// away, or it moved to or from this copy.
void PipelineDevice::Reopen(bool silent)
{
    Movie& m = movie_;
    if (m.run == Run::Failed)
        return;
    const std::int64_t position = CurrentPosition();
    const Run before = m.run;
    m.pipeline.reset();
    try {
        try {
            m.pipeline = maker_->Open(m.source, m.display, ShownRect(m.display), silent);
        } catch (const SoundRefused&) {
            // A server that refuses the stream is not waited for.
            m.soundLost = false;
            silent = true;
            m.pipeline = maker_->Open(m.source, m.display, ShownRect(m.display), true);
        }
    } catch (const std::exception&) {
        // Nothing left to show.
        Close();
        return;
    }
    // With sound asked for and no server answering (this copy took the sound over while the
    // server was away), the sound comes when the server does.
    if (!silent)
        m.soundLost = !m.pipeline->HasSound();
    m.silent = silent;
    m.fromStart = false;
    m.segmented = false;
    m.queued = false;
    m.joinFrom.reset();
    m.joinBy.reset();
    m.passOnItsWay = false;
    Hook();
    // At the end stay at the end: the program rewinds from there.
    if (before == Run::AtEnd)
        return;
    m.run = Run::Paused;
    Seek(position);
    if (m.pipeline && m.run == Run::Paused && before == Run::Playing) {
        m.run = Run::Playing;
        if (Runs())
            m.pipeline->Play();
        NowPlaying();
    }
}

void PipelineDevice::Hook()
{
    if (!movie_.display || !movie_.pipeline)
        return;
    if (std::function<void()> expose = movie_.pipeline->ExposeHook())
        movie_.display->AfterPaint = std::move(expose);
}

// MPEG system streams usually give their first frame a time above zero (the muxing delay, often
// half a second); the program counts positions from the first frame.
void PipelineDevice::QueryOrigin()
{
    movie_.origin = Time::zero();
    if (const std::optional<Time> at = movie_.pipeline->Position(); at && *at > Time::zero())
        movie_.origin = *at;
}

void PipelineDevice::QueryDuration()
{
    if (!movie_.pipeline)
        return;
    if (const std::optional<Time> duration = movie_.pipeline->Duration(); duration && *duration >= Time::zero()) {
        movie_.duration = duration;
        movie_.lengthMs = ToMs(*duration);
    }
}

} // namespace moviegst

bool TMediaPlayer::PlaysMemory()
{
    return true;
}

std::unique_ptr<TMediaPlayer::Device> TMediaPlayer::Device::Create()
{
    return std::make_unique<moviegst::PipelineDevice>(moviegst::MakeMoviePipelines());
}
