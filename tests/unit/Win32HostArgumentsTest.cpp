/*
 * Checks how ReadHostArguments turns a command line into a request and a window number. Each case
 * gives the argument list and both expected results, and the arguments themselves are spelled out
 * to name the case.
 */
#include <gtest/gtest.h>

#include "CaseName.h"
#include "win32/HostArguments.h"

using win32::HostRequest;

// A window of 0 is expected both when no number is given and when the number is 0, so the window
// alone does not tell the two apart.
struct HostCase {
    std::vector<std::string> arguments;
    HostRequest request;
    std::uintptr_t window;
};

class Win32HostArgumentsTest : public testing::TestWithParam<HostCase> {};

// "/p:123" lists as "slash_p_colon_123", no arguments as "none".
std::string Name(const testing::TestParamInfo<HostCase>& info)
{
    // The space before each argument keeps names distinct: {"/p", "1234"} reads "slash p 1234",
    // while {"/p1234"} reads "slash p1234".
    std::string words;
    for (const std::string& argument : info.param.arguments)
        for (char c : " " + argument)
            words += c == '/' ? std::string(" slash ") : c == '-' ? " dash " : c == ':' ? " colon " : std::string(1, c);
    std::string name = CaseName(words);
    // GoogleTest rejects an empty case name, which the empty argument list would otherwise
    // produce.
    return name.empty() ? "none" : name;
}

TEST_P(Win32HostArgumentsTest, ReadsWhatTheScreenSaverHostAsks)
{
    win32::HostArguments host = win32::ReadHostArguments(GetParam().arguments);
    EXPECT_EQ(host.request, GetParam().request);
    EXPECT_EQ(host.window, GetParam().window);
}

// The first argument decides, so "/p" after "movie.mpg" is still Show. Letters straight after the
// option, as in "/preview" or "/sx", make it Show too, but "/p:x1" stays a Preview with window 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Win32HostArgumentsTest,
    testing::Values(HostCase{{}, HostRequest::Show, 0}, HostCase{{"/s"}, HostRequest::Saver, 0},
                    HostCase{{"/S"}, HostRequest::Saver, 0}, HostCase{{"-s"}, HostRequest::Saver, 0},
                    HostCase{{"/p", "1234"}, HostRequest::Preview, 1234},
                    HostCase{{"/P", "0"}, HostRequest::Preview, 0}, HostCase{{"-p", "77"}, HostRequest::Preview, 77},
                    HostCase{{"/p:123"}, HostRequest::Preview, 123}, HostCase{{"/p"}, HostRequest::Preview, 0},
                    // The window's number right after the letter, as the system's own parser takes it.
                    HostCase{{"/p1234"}, HostRequest::Preview, 1234}, HostCase{{"-P56"}, HostRequest::Preview, 56},
                    HostCase{{"/c4567"}, HostRequest::Configure, 4567}, HostCase{{"/c"}, HostRequest::Configure, 0},
                    HostCase{{"/C:4567"}, HostRequest::Configure, 4567}, HostCase{{"-c"}, HostRequest::Configure, 0},
                    HostCase{{"/a"}, HostRequest::Password, 0}, HostCase{{"/A:99"}, HostRequest::Password, 99},
                    // Anything else is the ordinary show.
                    HostCase{{"/preview"}, HostRequest::Show, 0}, HostCase{{"p"}, HostRequest::Show, 0},
                    HostCase{{"/sx"}, HostRequest::Show, 0}, HostCase{{"movie.mpg", "/p"}, HostRequest::Show, 0},
                    HostCase{{"/p:x1"}, HostRequest::Preview, 0}),
    Name);
