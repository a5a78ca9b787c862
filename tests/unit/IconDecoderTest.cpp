/*
 * Decodes the icon file named at build time and checks its size and opacity, then checks that
 * cut-off data yields no pixels.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "IconDecoder.h"

TEST(IconDecoderTest, DecodesTheProgramIcon)
{
    std::ifstream in(MOVIESAVER_ICON_PATH, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    TIconImage icon = DecodeIcon(bytes.data(), bytes.size());
    ASSERT_EQ(icon.Width, 32);
    ASSERT_EQ(icon.Height, 32);
    int opaque = 0;
    for (std::uint32_t pixel : icon.Pixels)
        opaque += (pixel >> 24) == 0xFF;
    // More than 256 of the 1024 pixels must have 0xFF in the top byte, so an all-transparent
    // result fails.
    EXPECT_GT(opaque, 32 * 32 / 4);
}

TEST(IconDecoderTest, RejectsTruncatedData)
{
    const std::uint8_t header[] = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 1, 0, 4, 0, 0, 1, 0, 0, 22, 0, 0, 0};
    EXPECT_TRUE(DecodeIcon(header, sizeof header).Pixels.empty());
}
