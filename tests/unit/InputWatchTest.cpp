/*
 * Checks which window messages IsUserActivity takes as a sign of the user. Each table row becomes
 * one TMsg and an origin, and a single test body compares the answer with the row's expected one.
 * One table varies the kind of message, the other the distance of a mouse move from the origin.
 */
#include <gtest/gtest.h>

#include "CaseName.h"
#include "InputWatch.h"

struct InputCase {
    const char* what;
    UINT message;
    LPARAM lParam;
    // The point a mouse move is measured from, each axis on its own.
    std::int32_t originX, originY;
    bool ends;
};

class InputWatchTest : public testing::TestWithParam<InputCase> {};

// GoogleTest takes only letters, digits and underscores here, and no name twice within a table, so
// descriptions must still differ once CaseName has replaced their punctuation.
std::string Named(const testing::TestParamInfo<InputCase>& info)
{
    return CaseName(info.param.what);
}

TEST_P(InputWatchTest, DecidesByMessageAndDistance)
{
    const InputCase& c = GetParam();
    TMsg msg;
    msg.message = c.message;
    msg.lParam = c.lParam;
    EXPECT_EQ(IsUserActivity(msg, c.originX, c.originY), c.ends) << c.what;
}

// Keys count both pressed and released, but the left and right buttons only when pressed. The
// wheel row lies 900 from its origin on both axes and still expects false: distance matters for
// moves alone.
INSTANTIATE_TEST_SUITE_P(Messages, InputWatchTest,
                         testing::Values(InputCase{"key down", WM_KEYDOWN, 0, 0, 0, true},
                                         InputCase{"key up", WM_KEYUP, 0, 0, 0, true},
                                         InputCase{"Alt with a key", WM_SYSKEYDOWN, 0, 0, 0, true},
                                         InputCase{"system key up", WM_SYSKEYUP, 0, 0, 0, true},
                                         InputCase{"left button", WM_LBUTTONDOWN, 0, 0, 0, true},
                                         InputCase{"right button", WM_RBUTTONDOWN, 0, 0, 0, true},
                                         InputCase{"middle button", WM_MBUTTONDOWN, 0, 0, 0, true},
                                         InputCase{"button release", WM_LBUTTONUP, 0, 0, 0, false},
                                         InputCase{"right release", WM_RBUTTONUP, 0, 0, 0, false},
                                         InputCase{"wheel", WM_MOUSEWHEEL, MAKELPARAM(900, 900), 0, 0, false},
                                         InputCase{"side button", WM_XBUTTONDOWN, 0, 0, 0, false},
                                         InputCase{"character", WM_CHAR, 0, 0, 0, false},
                                         InputCase{"paint", WM_PAINT, 0, 0, 0, false}),
                         Named);

// The limit is inclusive and works in both directions: from 600, x = 100 is 500 away and does not
// count, while 99 is 501 away and does. For the negative y, -3 reads as 65533, which is 65523 from
// the origin's 10 although the pointer moved only 13.
INSTANTIATE_TEST_SUITE_P(
    Movement, InputWatchTest,
    testing::Values(InputCase{"500 on both axes", WM_MOUSEMOVE, MAKELPARAM(500, 500), 0, 0, false},
                    InputCase{"501 across", WM_MOUSEMOVE, MAKELPARAM(501, 0), 0, 0, true},
                    InputCase{"501 down", WM_MOUSEMOVE, MAKELPARAM(0, 501), 0, 0, true},
                    InputCase{"500 back from the origin", WM_MOUSEMOVE, MAKELPARAM(100, 100), 600, 600, false},
                    InputCase{"501 back from the origin", WM_MOUSEMOVE, MAKELPARAM(99, 100), 600, 600, true},
                    InputCase{"501 up from the origin", WM_MOUSEMOVE, MAKELPARAM(600, 99), 600, 600, true},
                    // A negative coordinate reads as 65535 once taken as unsigned 16-bit.
                    InputCase{"negative x", WM_MOUSEMOVE, MAKELPARAM(-1, 0), 0, 0, true},
                    InputCase{"negative y near origin", WM_MOUSEMOVE, MAKELPARAM(10, -3), 10, 10, true},
                    InputCase{"still", WM_MOUSEMOVE, MAKELPARAM(683, 384), 683, 384, false}),
    Named);
