/*
 * Pins the texts shown to the user: the title derived from the executable's path and the wording
 * of an error dialog.
 */
#include <gtest/gtest.h>

#include "AppTitle.h"
#include "CaseName.h"
#include "SysUtils.h"

struct TitleCase {
    const char* path;
    const char* title;
};

class TitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(TitleTest, FollowsTheExecutableName)
{
    EXPECT_EQ(DefaultApplicationTitle(GetParam().path), GetParam().title);
}

// Both slashes separate directories, and dots in directory names do not count. The name ends at
// its first dot, so "MovieSaver.old.bin" gives "Moviesaver"; with nothing before that dot, as in
// ".hidden.scr", the title falls back to "moviesaver".
INSTANTIATE_TEST_SUITE_P(
    Paths, TitleTest,
    testing::Values(TitleCase{"/usr/local/bin/moviesaver", "moviesaver"},
                    TitleCase{"/opt/v1.2/build.d/moviesaver", "moviesaver"}, TitleCase{"/home/u/MOVIE.EXE", "Movie"},
                    TitleCase{"/tmp/MovieSaver.old.bin", "Moviesaver"},
                    TitleCase{"/x/moviesaver-clip", "moviesaver-clip"}, TitleCase{"/x/.hidden", "moviesaver"},
                    TitleCase{"C:\\Savers\\.scr", "moviesaver"}, TitleCase{"/x/.hidden.scr", "moviesaver"},
                    TitleCase{"relative", "relative"}, TitleCase{"C:\\Program Files\\Saver\\MOVIE.EXE", "Movie"},
                    TitleCase{"D:\\v1.2\\moviesaver.scr", "moviesaver"}),
    [](const testing::TestParamInfo<TitleCase>& info) { return CaseName(info.param.path); });

TEST(TitleTest, IsAtMost255Bytes)
{
    // 300 letters go in and 1 + 254 = 255 come out, the first one still a capital.
    EXPECT_EQ(DefaultApplicationTitle("/d/" + std::string(300, 'A')), "A" + std::string(254, 'a'));
}

TEST(ErrorDialogTextTest, AddsAFullStopOnlyWhenMissing)
{
    EXPECT_EQ(ErrorDialogText("Resource SRC1 not found"), "Resource SRC1 not found.");
    EXPECT_EQ(ErrorDialogText("Stream write error."), "Stream write error.");
    // Only a final full stop counts as an ending; other punctuation still gets one, and so does an
    // empty message.
    EXPECT_EQ(ErrorDialogText("Really?"), "Really?.");
    EXPECT_EQ(ErrorDialogText(""), ".");
}
