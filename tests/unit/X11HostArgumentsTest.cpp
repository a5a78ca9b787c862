/*
 * Pins how a host's command line becomes root, windowId, display and mute values, and how window
 * id text becomes a number. ReadHostArguments yields the id as text, so number checks sit apart in
 * the ReadWindowId test.
 */
#include <gtest/gtest.h>

#include "x11/HostArguments.h"

using x11::ReadHostArguments;
using x11::ReadWindowId;

TEST(X11HostArgumentsTest, NoArgumentsAndUnknownOnesLeaveTheFullScreenProgram)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"/s"}, {"--fps", "-x"}, {"root"}}) {
        const auto read = ReadHostArguments(arguments);
        EXPECT_FALSE(read.AsksForAWindow());
        EXPECT_FALSE(read.mute);
        EXPECT_FALSE(read.display);
    }
}

TEST(X11HostArgumentsTest, HostsSpellingsAreRead)
{
    struct Case {
        std::vector<std::string> arguments;
        bool root;
        std::optional<std::string> windowId, display;
        bool mute;
    };
    // One or two dashes are equivalent, and a value follows as the next argument or after "=". In
    // the last row the missing value gives an empty string, not nullopt, so AsksForAWindow still
    // holds although ReadWindowId rejects "".
    const std::vector<Case> cases = {
        {{"--root"}, true, {}, {}, false},
        {{"-root", "-mute"}, true, {}, {}, true},
        {{"--window-id", "0x1a00007"}, false, "0x1a00007", {}, false},
        {{"-window-id", "12345", "--mute"}, false, "12345", {}, true},
        {{"--window-id=77"}, false, "77", {}, false},
        {{"--display", ":3", "--root"}, true, {}, ":3", false},
        {{"-display=:4.0", "--fps", "--root"}, true, {}, ":4.0", false},
        {{"--window-id"}, false, "", {}, false},
    };
    for (const auto& c : cases) {
        const auto read = ReadHostArguments(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(read.root, c.root);
        EXPECT_EQ(read.windowId, c.windowId);
        EXPECT_EQ(read.display, c.display);
        EXPECT_EQ(read.mute, c.mute);
        EXPECT_TRUE(read.AsksForAWindow());
    }
}

TEST(X11HostArgumentsTest, WindowNumbersAreDecimalOrHex)
{
    EXPECT_EQ(ReadWindowId("12345"), 12345ul);
    EXPECT_EQ(ReadWindowId("0x1a00007"), 0x1a00007ul);
    EXPECT_EQ(ReadWindowId("0X1A"), 0x1aul);
    // The whole string must be a nonzero unsigned number: strtoul alone would wrap "-5" and stop
    // at the "a" in "12abc". The last entry, 23 digits, overflows even a 64-bit unsigned long.
    for (const char* bad : {"", "0", "0x", "-5", "+5", "12abc", "0xzz", "1 2", "preview", "99999999999999999999999"})
        EXPECT_FALSE(ReadWindowId(bad)) << bad;
}
