#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "CaseName.h"
#include "SysUtils.h"
#include "gst/PipelineDevice.h"

using namespace moviegst;
using std::chrono::milliseconds;

namespace {

// What the fake pipelines are like and what the device asked of them, shared by every pipeline the
// device opens in one test.
struct World {
    std::deque<PipelineMessage> messages; // what the pipeline says next
    Time position{0};                     // the stream's time
    std::optional<Time> duration = milliseconds(4000);
    bool showsFrame = true;
    bool refusesSound = false;
    bool soundServer = true; // a sound server answers
    bool segments = true;    // passes end in PassQueued
    int positionQueries = 0;
    std::vector<std::string> calls;

    void Say(PipelineMessage::Kind kind, const std::string& text = {}) { messages.push_back({kind, text}); }
};

class FakePipeline final : public Pipeline {
public:
    FakePipeline(World& world, bool sounds)
        : world_(world),
          sounds_(sounds)
    {}

    void Play() override { world_.calls.push_back("play"); }
    void Pause() override { world_.calls.push_back("pause"); }
    void Halt() override { world_.calls.push_back("halt"); }
    SeekResult Seek(Time to, bool segment, const std::function<void(const PipelineMessage&)>&) override
    {
        world_.calls.push_back("seek " + std::to_string(std::chrono::duration_cast<milliseconds>(to).count()));
        world_.position = to;
        return {SeekResult::Outcome::Done, {}, segment && world_.segments};
    }
    bool QueueNextPass(Time to) override
    {
        world_.calls.push_back("queue " + std::to_string(std::chrono::duration_cast<milliseconds>(to).count()));
        return true;
    }
    std::optional<Time> Position() override
    {
        ++world_.positionQueries;
        return world_.position;
    }
    std::optional<Time> Duration() override { return world_.duration; }
    std::optional<PipelineMessage> NextMessage() override
    {
        if (world_.messages.empty())
            return std::nullopt;
        PipelineMessage message = world_.messages.front();
        world_.messages.pop_front();
        return message;
    }
    bool HasSound() const override { return sounds_; }
    bool HasPicture() const override { return true; }
    bool ShowsFrame() const override { return world_.showsFrame; }
    Time FrameDuration() const override { return milliseconds(40); }
    bool SetDisplayRect(const PictureRect&) override { return false; }
    std::function<void()> ExposeHook() const override { return {}; }

private:
    World& world_;
    bool sounds_;
};

class FakeMaker final : public PipelineMaker {
public:
    explicit FakeMaker(World& world)
        : world_(world)
    {}

    MovieSource FromFile(const std::string& fileName) override { return {fileName, {}}; }
    MovieSource FromMemory(std::span<const std::uint8_t> movie) override { return {"memory", movie}; }
    std::string NameOf(const MovieSource& movie) const override { return movie.uri; }
    std::unique_ptr<Pipeline> Open(const MovieSource&, TWinControl*, const std::optional<PictureRect>&,
                                   bool silent) override
    {
        if (!silent && world_.refusesSound) {
            world_.calls.push_back("sound refused");
            throw SoundRefused{};
        }
        world_.calls.push_back(silent ? "open silent" : "open");
        return std::make_unique<FakePipeline>(world_, !silent && world_.soundServer);
    }
    bool SoundServerAnswers() override { return world_.soundServer; }

private:
    World& world_;
};

// A device playing movie.mpg from its start, as the program has it after opening.
struct Playing {
    World world;
    PipelineDevice device{std::make_unique<FakeMaker>(world)};

    Playing()
    {
        device.Open("movie.mpg", nullptr);
        device.Play(true);
        world.calls.clear();
    }
};

using Kind = PipelineMessage::Kind;

} // namespace

// The device contract the program's poll relies on: stopped at the end, position equal to length,
// however the end was found; the rewind that follows plays again.
struct EndCase {
    const char* what;
    bool endMessage;
    Time position;
    bool segments = true;
};

class EndOfAPassTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndOfAPassTest, StopsAtTheEndAndRewindsOnPlay)
{
    const EndCase& c = GetParam();
    World world;
    world.segments = c.segments;
    PipelineDevice device(std::make_unique<FakeMaker>(world));
    struct {
        World& world;
        PipelineDevice& device;
    } p{world, device};
    device.Open("movie.mpg", nullptr);
    device.Play(true);
    world.calls.clear();
    p.world.position = c.position;
    if (c.endMessage)
        p.world.Say(Kind::End);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped) << c.what;
    EXPECT_EQ(p.device.Position(), 4000) << c.what;
    EXPECT_EQ(p.device.Length(), 4000) << c.what;
    EXPECT_EQ(p.world.calls, std::vector<std::string>{"pause"}) << c.what;

    p.device.Play(true);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying) << c.what;
    EXPECT_EQ(p.device.Position(), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Ends, EndOfAPassTest,
                         testing::Values(EndCase{"end of stream a little short of the length", true,
                                                 milliseconds(3990)},
                                         // The last frame's time (40 ms) less the lead taken for the rewind (20 ms).
                                         EndCase{"the last frame about to run out where passes do not end in "
                                                 "segments",
                                                 false, milliseconds(4020), false}),
                         [](const testing::TestParamInfo<EndCase>& info) { return CaseName(info.param.what); });

TEST(PipelineDeviceTest, AFailureIsReportedOnceAndTheDeviceStaysStoppedShortOfTheEnd)
{
    Playing p;
    p.world.position = milliseconds(1000);
    p.world.Say(Kind::Error, "Could not demultiplex stream.");
    EXPECT_THROW(
        {
            try {
                p.device.Mode();
            } catch (const EMCIDeviceError& error) {
                EXPECT_EQ(error.Message(), "Could not demultiplex stream.");
                throw;
            }
        },
        EMCIDeviceError);
    EXPECT_EQ(p.world.calls, std::vector<std::string>{"halt"});

    // The stream goes on complaining; the program has been told.
    p.world.Say(Kind::Error, "Could not demultiplex stream.");
    p.world.Say(Kind::End);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    // Short of the end, so the program's poll does not rewind it; told to play, it stays stopped.
    EXPECT_LT(p.device.Position(), p.device.Length());
    p.device.Play(true);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(p.world.calls, std::vector<std::string>{"halt"});
}

TEST(PipelineDeviceTest, ASoundDeviceThatRefusesAtOpeningLeavesTheMovieSilent)
{
    World world;
    world.refusesSound = true;
    PipelineDevice device(std::make_unique<FakeMaker>(world));
    device.Open("movie.mpg", nullptr);
    device.Play(true);
    EXPECT_EQ(device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(world.calls, (std::vector<std::string>{"sound refused", "open silent", "seek 0", "play"}));
}

TEST(PipelineDeviceTest, ASoundDeviceThatFailsWhilePlayingIsLeftAndThePictureGoesOnFromWhereItWas)
{
    Playing p;
    p.world.position = milliseconds(1500);
    p.world.soundServer = false;
    p.world.Say(Kind::SoundError, "Connection refused");
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"open silent", "seek 1500", "play"}));
    EXPECT_EQ(p.device.Position(), 1500);
}

TEST(PipelineDeviceTest, ASoundServerThatComesBackIsHeardAgainFromWhereThePictureIs)
{
    Playing p;
    p.world.position = milliseconds(1500);
    p.world.soundServer = false;
    p.world.Say(Kind::SoundError, "Connection terminated");
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"open silent", "seek 1500", "play"}));

    p.world.calls.clear();
    p.world.position = milliseconds(2500);
    p.world.soundServer = true;
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"open", "seek 2500", "play"}));
    // Heard again: no more looking.
    p.world.calls.clear();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.world.calls, std::vector<std::string>{});
}

TEST(PipelineDeviceTest, AMovieOpenedWithoutASoundServerDoesNotLookForOne)
{
    World world;
    world.soundServer = false;
    PipelineDevice device(std::make_unique<FakeMaker>(world));
    device.Open("movie.mpg", nullptr);
    device.Play(true);
    world.soundServer = true;
    EXPECT_EQ(device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(world.calls, (std::vector<std::string>{"open", "seek 0", "play"}));
}

// A pass from the start of a playable movie shows pictures; one that ends without any means the
// file changed under the player, and rewinding again would only spin. A pass begun elsewhere may
// end before a frame is decoded, and ends as usual.
struct NoPictureCase {
    const char* what;
    std::int64_t from;
    bool fails;
};

class PassWithoutPictureTest : public testing::TestWithParam<NoPictureCase> {};

TEST_P(PassWithoutPictureTest, FailsOnlyFromTheStart)
{
    const NoPictureCase& c = GetParam();
    Playing p;
    p.device.SetPosition(c.from);
    p.world.showsFrame = false;
    p.world.Say(Kind::End);
    if (c.fails) {
        EXPECT_THROW(p.device.Mode(), EMCIDeviceError) << c.what;
        EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped) << c.what;
        EXPECT_LT(p.device.Position(), p.device.Length()) << c.what;
    } else {
        EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped) << c.what;
        EXPECT_EQ(p.device.Position(), p.device.Length()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, PassWithoutPictureTest,
                         testing::Values(NoPictureCase{"from the start", 0, true},
                                         NoPictureCase{"from the middle", 2000, false}),
                         [](const testing::TestParamInfo<NoPictureCase>& info) { return CaseName(info.param.what); });

TEST(PipelineDeviceTest, ThePassWithoutPictureIsNamedInTheFailure)
{
    Playing p;
    p.world.showsFrame = false;
    p.world.Say(Kind::End);
    try {
        p.device.Mode();
        FAIL() << "no failure";
    } catch (const EMCIDeviceError& error) {
        EXPECT_EQ(error.Message(), "\"movie.mpg\" no longer holds a movie that can be played.");
    }
}

// Paused, the device holds the pass where it is and reads paused, so the program's poll leaves it;
// resumed, it goes on from there.
TEST(PipelineDeviceTest, PausedItHoldsWhereItIsAndResumesFromThere)
{
    Playing p;
    p.world.position = milliseconds(1500);
    p.device.Pause();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused);
    EXPECT_EQ(p.device.Position(), 1500);
    p.device.Pause();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused);

    p.device.Resume();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.device.Position(), 1500);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"pause", "play"}));
}

// Paused is not stopped at the end: an end that comes (or came) while paused is told only once
// the device resumes, and then the rewind plays again from the start.
struct PausedEndCase {
    const char* what;
    bool endBeforePause;
};

class PausedAtTheEndTest : public testing::TestWithParam<PausedEndCase> {};

TEST_P(PausedAtTheEndTest, ReadsPausedUntilResumedThenStoppedAtTheEnd)
{
    const PausedEndCase& c = GetParam();
    Playing p;
    p.world.position = milliseconds(3990);
    if (c.endBeforePause) {
        p.world.Say(Kind::End);
        EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped) << c.what;
    }
    p.device.Pause();
    if (!c.endBeforePause)
        p.world.Say(Kind::End);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused) << c.what;
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused) << c.what;

    p.device.Resume();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped) << c.what;
    EXPECT_EQ(p.device.Position(), p.device.Length()) << c.what;
    p.device.Play(true);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying) << c.what;
    EXPECT_EQ(p.device.Position(), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Ends, PausedAtTheEndTest,
                         testing::Values(PausedEndCase{"paused when the end had come", true},
                                         PausedEndCase{"the end coming while paused", false}),
                         [](const testing::TestParamInfo<PausedEndCase>& info) { return CaseName(info.param.what); });

// While paused the clock stands still: the look for the near end finds nothing to do.
TEST(PipelineDeviceTest, PausedNearTheEndItIsNotTakenAsTheEnd)
{
    Playing p;
    p.world.position = milliseconds(3000);
    p.device.Pause();
    p.world.position = milliseconds(4020);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused);
    EXPECT_EQ(p.world.calls, std::vector<std::string>{"pause"});
}

// The sound moving to or from this copy while paused leaves it paused where it was.
TEST(PipelineDeviceTest, ReopenedWhilePausedItStaysPaused)
{
    Playing p;
    p.world.position = milliseconds(1500);
    p.device.Pause();
    p.world.soundServer = false; // gone for good: no look finds it again meanwhile
    p.world.Say(Kind::SoundError, "Connection refused");
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"pause", "open silent", "seek 1500"}));
    p.device.Resume();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.world.calls.back(), "play");
}

// A pass that ends in a segment is at its end once the whole of it is on its way to be shown: the
// device reads stopped at the end, the pipeline plays on through the rest, and the restart queues
// the next pass behind it, flushing nothing, so that the sound never runs dry.
TEST(PipelineDeviceTest, ARestartAtTheEndOfASegmentQueuesTheNextPassWithoutAFlush)
{
    Playing p;
    p.world.position = milliseconds(3700);
    p.world.Say(Kind::PassQueued);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(p.device.Length(), 4000);
    EXPECT_EQ(p.device.Position(), 4000);
    EXPECT_EQ(p.device.Position(), p.device.Length());
    EXPECT_TRUE(p.world.calls.empty());

    p.device.SetPosition(0);
    p.device.Play(true);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.device.Position(), 0);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"queue 0", "play"}));
}

// Asked late, once the last pass has been shown to its end, a queued pass would come too late and
// be dropped: the restart then seeks to the start, and plays from there.
TEST(PipelineDeviceTest, ARestartAskedLateStillPlaysFromTheStart)
{
    Playing p;
    p.world.position = milliseconds(3700);
    p.world.Say(Kind::PassQueued);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    p.world.position = milliseconds(4000);
    p.device.SetPosition(0);
    p.device.Play(true);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(p.device.Position(), 0);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"pause", "seek 0", "play"}));
}

// Until the restart it stays stopped at the end, however often the program looks, and a pause
// there holds the rest of the pass too.
TEST(PipelineDeviceTest, AtTheEndOfASegmentItStaysThereUntilTheRestart)
{
    Playing p;
    p.world.position = milliseconds(3700);
    p.world.Say(Kind::PassQueued);
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
        EXPECT_EQ(p.device.Position(), p.device.Length());
    }
    p.device.Pause();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpPaused);
    p.device.Resume();
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(p.world.calls, (std::vector<std::string>{"pause", "play"}));
}

// A segment's end that comes when the device was stopped short of it (it failed) leaves it so.
TEST(PipelineDeviceTest, AnEndOfASegmentAfterAFailureLeavesTheDeviceStoppedShortOfTheEnd)
{
    Playing p;
    p.world.position = milliseconds(1000);
    p.world.Say(Kind::Error, "Could not demultiplex stream.");
    EXPECT_THROW(p.device.Mode(), EMCIDeviceError);
    p.world.Say(Kind::PassQueued);
    EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
    EXPECT_LT(p.device.Position(), p.device.Length());
}

// The program's poll asks every 10 ms; while a pass plays, and at its end, the device answers from
// what it holds and what the pipeline said, without a question through the pipeline.
TEST(PipelineDeviceTest, ThePollIsAnsweredWithoutAskingThePipeline)
{
    Playing p;
    p.world.positionQueries = 0;
    for (int tick = 0; tick < 100; ++tick)
        EXPECT_EQ(p.device.Mode(), TMPModes::mpPlaying);
    p.world.Say(Kind::PassQueued);
    for (int tick = 0; tick < 100; ++tick) {
        EXPECT_EQ(p.device.Mode(), TMPModes::mpStopped);
        EXPECT_EQ(p.device.Length(), p.device.Position());
    }
    EXPECT_EQ(p.world.positionQueries, 0);
}

// A short pass may be wholly on its way before it starts to play (the demuxer reads it while the
// device stands still after a seek): its end is told once it plays, not lost.
TEST(PipelineDeviceTest, APassQueuedBeforeItPlaysIsToldOnceItPlays)
{
    World world;
    PipelineDevice device(std::make_unique<FakeMaker>(world));
    device.Open("movie.mpg", nullptr);
    world.Say(Kind::PassQueued);
    EXPECT_EQ(device.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(device.Position(), 0);
    device.Play(true);
    EXPECT_EQ(device.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(device.Position(), device.Length());
}
