/*
 * Checks line wrapping with a measuring function that counts characters, so the expected breaks do
 * not depend on a font. A table gives exact results, and two further tests cover a zero width and
 * a long mixed text.
 */
#include <gtest/gtest.h>

#include "x11/TextWrap.h"

using x11::WrapText;
using Lines = std::vector<std::string>;

namespace {

// Every character one unit wide, a UTF-8 sequence counting as one character.
int Characters(const std::string& text)
{
    // UTF-8 continuation bytes have the top bits 10 and are skipped, so the two bytes C3 A9 count
    // as one character.
    int count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

struct WrapCase {
    const char* text;
    int width;
    Lines lines;
};

class WrapTest : public testing::TestWithParam<WrapCase> {};

} // namespace

TEST_P(WrapTest, BreaksIntoLinesThatFit)
{
    EXPECT_EQ(WrapText(GetParam().text, GetParam().width, Characters), GetParam().lines);
}

// With width 6, the 20-character path is cut into pieces of 6, 6, 6 and 2. The remaining "me" does
// not take "here" along, since the two with a space need 7.
INSTANTIATE_TEST_SUITE_P(
    Texts, WrapTest,
    testing::Values(WrapCase{"short text", 20, {"short text"}},
                    WrapCase{"one two three four", 9, {"one two", "three", "four"}},
                    WrapCase{"exactly nine", 7, {"exactly", "nine"}},
                    WrapCase{"spaced   out  words", 100, {"spaced out words"}},
                    WrapCase{"first line\nsecond", 100, {"first line", "second"}},
                    WrapCase{"a /very/long/path/name here", 6, {"a", "/very/", "long/p", "ath/na", "me", "here"}},
                    WrapCase{"abcdefgh", 3, {"abc", "def", "gh"}},
                    WrapCase{"\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9", 3, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
                    WrapCase{"", 10, {""}}));

TEST(WrapTest, PutsAtLeastOneCharacterOnALineNarrowerThanIt)
{
    EXPECT_EQ(WrapText("abc", 0, Characters), (Lines{"a", "b", "c"}));
}

TEST(WrapTest, NoLineIsWiderThanTheLimit)
{
    std::string text;
    // Every seventh word has 53 characters and must be cut to fit 40; the gaps vary from one to
    // three spaces.
    for (int i = 0; i < 200; ++i)
        text += (i % 7 == 0 ? std::string(53, 'x') : "word") + std::string(i % 3 + 1, ' ');
    for (const std::string& line : WrapText(text, 40, Characters))
        EXPECT_LE(Characters(line), 40) << line;
}
