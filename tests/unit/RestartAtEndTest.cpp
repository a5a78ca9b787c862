/*
 * Checks when RestartAtEnd rewinds a player and starts it again. A fake player logs each call in
 * order, and every case compares the whole log, so the questions asked and their sequence are
 * pinned as well as the outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "Playback.h"

// A player that records what the poll asks of it.
struct FakePlayer {
    TMPModes mode;
    std::int64_t length;
    std::int64_t position;
    std::vector<std::string> calls;

    TMPModes Mode()
    {
        calls.push_back("mode");
        return mode;
    }
    std::int64_t Length()
    {
        calls.push_back("length");
        return length;
    }
    std::int64_t Position()
    {
        calls.push_back("position");
        return position;
    }
    void SetPosition(std::int64_t p)
    {
        // The target goes into the log, so a seek to anywhere but 0 fails the comparison.
        calls.push_back("seek " + std::to_string(p));
        position = p;
    }
    void Play()
    {
        calls.push_back("play");
        mode = TMPModes::mpPlaying;
    }
};

struct PollCase {
    const char* what;
    TMPModes mode;
    std::int64_t position;
    std::vector<std::string> calls;
};

class RestartAtEndTest : public testing::TestWithParam<PollCase> {};

TEST_P(RestartAtEndTest, RestartsOnlyAStopAtTheEnd)
{
    const PollCase& c = GetParam();
    // The length is 81120 in every case: a position of 81120 is therefore the end, and 40000 is
    // short of it.
    FakePlayer player{c.mode, 81120, c.position, {}};
    RestartAtEnd(player);
    EXPECT_EQ(player.calls, c.calls) << c.what;
}

// For a mode other than stopped the poll ends after its first question, even with the position at
// 81120.
const std::vector<std::string> modeOnly{"mode"};

INSTANTIATE_TEST_SUITE_P(
    Modes, RestartAtEndTest,
    testing::Values(
        PollCase{"stopped at the end", TMPModes::mpStopped, 81120, {"mode", "length", "position", "seek 0", "play"}},
        PollCase{"stopped short of the end", TMPModes::mpStopped, 40000, {"mode", "length", "position"}},
        PollCase{"playing", TMPModes::mpPlaying, 81120, modeOnly},
        PollCase{"seeking", TMPModes::mpSeeking, 81120, modeOnly},
        PollCase{"paused", TMPModes::mpPaused, 81120, modeOnly},
        PollCase{"not ready", TMPModes::mpNotReady, 81120, modeOnly},
        PollCase{"open", TMPModes::mpOpen, 81120, modeOnly}),
    [](const testing::TestParamInfo<PollCase>& info) { return CaseName(info.param.what); });
