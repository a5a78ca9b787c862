#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ExactColours.h"
#include "gst/YuvToRgb.h"

using moviegst::YuvMatrix;
using moviegst::YuvPlanes;
using moviegst::YuvToBgrx;

namespace {

struct Picture {
    int width, height;
    std::vector<std::uint8_t> y, u, v;
    int yStride, cStride;

    // Random samples, with rows padded beyond the picture as decoders leave them.
    Picture(int w, int h, unsigned seed)
        : width(w),
          height(h),
          yStride(w + 7),
          cStride((w + 1) / 2 + 5)
    {
        std::mt19937 random(seed);
        auto fill = [&](std::vector<std::uint8_t>& plane, std::size_t size) {
            plane.resize(size);
            for (auto& sample : plane)
                sample = std::uint8_t(random());
        };
        fill(y, std::size_t(yStride) * h);
        fill(u, std::size_t(cStride) * ((h + 1) / 2));
        fill(v, std::size_t(cStride) * ((h + 1) / 2));
    }

    YuvPlanes Planes() const { return {y.data(), u.data(), v.data(), yStride, cStride, cStride}; }

    // BGRx pixels, with rows longer than the picture; the padding is left as it was.
    std::vector<std::uint8_t> Convert(const YuvMatrix& m, int stride) const
    {
        std::vector<std::uint8_t> out(std::size_t(stride) * height, 0x5A);
        YuvToBgrx(Planes(), out.data(), stride, width, height, m);
        return out;
    }
};

struct Standard {
    const char* name;
    double kr, kb;
    bool full;
};

// The textbook conversion in floating point, for one pixel.
void Expected(const Standard& s, int y, int u, int v, int rgb[3])
{
    const double kg = 1 - s.kr - s.kb;
    const double luma = s.full ? y : (y - 16) * 255.0 / 219.0;
    const double scale = s.full ? 1.0 : 255.0 / 224.0;
    const double cb = (u - 128) * scale, cr = (v - 128) * scale;
    const double r = luma + 2 * (1 - s.kr) * cr;
    const double g = luma - 2 * s.kb * (1 - s.kb) / kg * cb - 2 * s.kr * (1 - s.kr) / kg * cr;
    const double b = luma + 2 * (1 - s.kb) * cb;
    const double channels[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        rgb[i] = int(std::lround(std::fmin(255, std::fmax(0, channels[i]))));
}

class YuvToRgbTest : public testing::TestWithParam<Standard> {};

// Sizes that take the sixteen-pixel steps and the pixel-by-pixel rest, odd ones included.
TEST_P(YuvToRgbTest, EveryPixelIsWithinALevelOfTheTextbookColour)
{
    const Standard& s = GetParam();
    const YuvMatrix m = YuvMatrix::From(s.kr, s.kb, s.full);
    for (auto [w, h] : {std::pair{64, 8}, {37, 5}, {15, 3}, {1, 1}, {1282, 2}}) {
        const Picture picture(w, h, unsigned(w * 31 + h));
        const int stride = w * 4 + 12;
        const std::vector<std::uint8_t> out = picture.Convert(m, stride);
        int worst = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                const int y = picture.y[std::size_t(row * picture.yStride + x)];
                const int u = picture.u[std::size_t(row / 2 * picture.cStride + x / 2)];
                const int v = picture.v[std::size_t(row / 2 * picture.cStride + x / 2)];
                int rgb[3];
                Expected(s, y, u, v, rgb);
                const std::uint8_t* pixel = &out[std::size_t(row * stride + x * 4)];
                ASSERT_EQ(pixel[3], 0xFF) << w << "x" << h << " at " << x << "," << row;
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(pixel[2 - c] - rgb[c]));
            }
        EXPECT_LE(worst, 1) << w << "x" << h;
        // Nothing is written past the picture's rows.
        for (int row = 0; row < h; ++row)
            for (int i = w * 4; i < stride; ++i)
                ASSERT_EQ(out[std::size_t(row * stride + i)], 0x5A) << w << "x" << h << " row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, YuvToRgbTest,
                         testing::Values(Standard{"BT601", 0.299, 0.114, false},
                                         Standard{"BT709", 0.2126, 0.0722, false},
                                         Standard{"BT601Full", 0.299, 0.114, true}),
                         [](const testing::TestParamInfo<Standard>& info) { return std::string(info.param.name); });

// The sixteen-pixel steps and the single pixels give the same colour for the same samples, so a
// picture shows no seam where one way hands over to the other.
TEST(YuvToRgb, TheStepsAndTheSinglePixelsAgree)
{
    const YuvMatrix m = YuvMatrix::From(0.299, 0.114, false);
    const Picture picture(48, 2, 7);
    const std::vector<std::uint8_t> whole = picture.Convert(m, 48 * 4);
    for (int x = 0; x < 48; x += 2) {
        // Two pixels at a time: too few for a step.
        const YuvPlanes at{picture.y.data() + x, picture.u.data() + x / 2, picture.v.data() + x / 2,
                           picture.yStride,      picture.cStride,          picture.cStride};
        std::uint8_t pair[2 * 2 * 4];
        YuvToBgrx(at, pair, 8, 2, 2, m);
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(pair[row * 8 + i], whole[std::size_t(row * 48 * 4 + x * 4 + i)]) << "x " << x;
    }
}

// Studio black and white, and out-of-range samples held at the ends.
TEST(YuvToRgb, BlackAndWhiteAreExactAndExcessIsClamped)
{
    const YuvMatrix m = YuvMatrix::From(0.299, 0.114, false);
    for (const ExactColour& c : kExactColours) {
        std::vector<std::uint8_t> y(32, c.y), u(16, c.u), v(16, c.v), out(32 * 4);
        YuvToBgrx({y.data(), u.data(), v.data(), 32, 16, 16}, out.data(), 32 * 4, 32, 1, m);
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(out[std::size_t(x * 4)], c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_EQ(out[std::size_t(x * 4 + 1)], c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_EQ(out[std::size_t(x * 4 + 2)], c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        }
    }
}

} // namespace
