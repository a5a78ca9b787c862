#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ExactColours.h"
#include "gst/ScaleYuv.h"

using moviegst::ScaleYuvToBgrx;
using moviegst::YuvMatrix;
using moviegst::YuvPlanes;

namespace {

constexpr std::uint8_t kUntouched = 0x5A;

// A 4:2:0 picture with rows padded beyond it, as decoders leave them.
struct Picture {
    int width, height, yStride, cStride;
    std::vector<std::uint8_t> y, u, v;

    Picture(int w, int h)
        : width(w),
          height(h),
          yStride(w + 7),
          cStride((w + 1) / 2 + 5),
          y(std::size_t(yStride) * h, 0),
          u(std::size_t(cStride) * ((h + 1) / 2), 128),
          v(std::size_t(cStride) * ((h + 1) / 2), 128)
    {}

    YuvPlanes Planes() const { return {y.data(), u.data(), v.data(), yStride, cStride, cStride}; }
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }

    // Seventy-five per cent colour bars over two thirds of the height, the bars in the other order
    // over a rising grey below: edges across and down, and the luma between steps.
    static Picture Bars(int w, int h)
    {
        struct {
            std::uint8_t y, u, v;
        } const bars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
        Picture p(w, h);
        auto bar = [&](int x, int row) { return row < h * 2 / 3 ? x * 8 / w : 7 - x * 8 / w; };
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                int luma = bars[bar(x, row)].y;
                if (row >= h * 2 / 3)
                    luma = std::min(235, luma / 2 + 16 + x * 100 / w);
                p.y[std::size_t(row * p.yStride + x)] = std::uint8_t(luma);
            }
        for (int row = 0; row < p.ChromaHeight(); ++row)
            for (int x = 0; x < p.ChromaWidth(); ++x) {
                const auto& b = bars[bar(2 * x, 2 * row)];
                p.u[std::size_t(row * p.cStride + x)] = b.u;
                p.v[std::size_t(row * p.cStride + x)] = b.v;
            }
        return p;
    }

    // Every column another luma and every chroma column another colour: a sample taken from the
    // wrong column anywhere shows.
    static Picture Stripes(int w, int h)
    {
        Picture p(w, h);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                p.y[std::size_t(row * p.yStride + x)] = std::uint8_t(x % 2 ? 16 + (x * 7 + row) % 220 : 235 - row % 50);
        for (int row = 0; row < p.ChromaHeight(); ++row)
            for (int x = 0; x < p.ChromaWidth(); ++x) {
                p.u[std::size_t(row * p.cStride + x)] = std::uint8_t(x % 2 ? 64 + x % 64 : 192 - row % 64);
                p.v[std::size_t(row * p.cStride + x)] = std::uint8_t(x % 3 ? 100 + row % 30 : 160 - x % 40);
            }
        return p;
    }

    // BGRx at the given size, with rows longer than the picture; the padding is left as it was.
    std::vector<std::uint8_t> Scale(int toWidth, int toHeight, int stride, const YuvMatrix& m) const
    {
        std::vector<std::uint8_t> out(std::size_t(stride) * toHeight, kUntouched);
        ScaleYuvToBgrx(Planes(), width, height, out.data(), stride, toWidth, toHeight, m);
        return out;
    }
};

// Bilinear in floating point at a position in samples, the edges padded.
double Sample(const std::vector<std::uint8_t>& plane, int stride, int width, int height, double x, double y)
{
    x = std::clamp(x, 0.0, double(width - 1));
    y = std::clamp(y, 0.0, double(height - 1));
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int col, int row) { return double(plane[std::size_t(row * stride + col)]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// The straightforward scaler: each pixel's luma bilinear at its centre, the chroma bilinear at
// the centre of its 2 x 2 block, then the textbook BT.601 studio-range conversion.
void Expected(const Picture& p, int toWidth, int toHeight, int x, int row, int rgb[3])
{
    const double across = double(p.width) / toWidth, down = double(p.height) / toHeight;
    const double luma = Sample(p.y, p.yStride, p.width, p.height, (x + 0.5) * across - 0.5, (row + 0.5) * down - 0.5);
    const double cx = (x / 2 + 0.5) * across - 0.5, cy = (row / 2 + 0.5) * down - 0.5;
    const double u = Sample(p.u, p.cStride, p.ChromaWidth(), p.ChromaHeight(), cx, cy);
    const double v = Sample(p.v, p.cStride, p.ChromaWidth(), p.ChromaHeight(), cx, cy);
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    const double l = (luma - 16) * 255.0 / 219.0, cb = (u - 128) * 255.0 / 224.0, cr = (v - 128) * 255.0 / 224.0;
    const double channels[3] = {l + 2 * (1 - kr) * cr, l - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
                                l + 2 * (1 - kb) * cb};
    for (int i = 0; i < 3; ++i)
        rgb[i] = int(std::lround(std::fmin(255, std::fmax(0, channels[i]))));
}

struct Sizes {
    int fromWidth, fromHeight, toWidth, toHeight;
};

std::string NameOf(const testing::TestParamInfo<Sizes>& info)
{
    const Sizes& s = info.param;
    return std::to_string(s.fromWidth) + "x" + std::to_string(s.fromHeight) + "To" + std::to_string(s.toWidth) + "x" +
           std::to_string(s.toHeight);
}

class ScaleYuvTest : public testing::TestWithParam<Sizes> {};

// Every pixel within two levels of the straightforward scaler's, and nothing written past the rows.
void ExpectCloseToStraightforward(const Picture& picture, const Sizes& s)
{
    const YuvMatrix m = YuvMatrix::From(0.299, 0.114, false);
    const int stride = s.toWidth * 4 + 12;
    const std::vector<std::uint8_t> out = picture.Scale(s.toWidth, s.toHeight, stride, m);
    int worst = 0, worstX = 0, worstRow = 0;
    for (int row = 0; row < s.toHeight; ++row) {
        for (int x = 0; x < s.toWidth; ++x) {
            int rgb[3];
            Expected(picture, s.toWidth, s.toHeight, x, row, rgb);
            const std::uint8_t* pixel = &out[std::size_t(row) * stride + std::size_t(x) * 4];
            ASSERT_EQ(pixel[3], 0xFF) << "at " << x << "," << row;
            for (int c = 0; c < 3; ++c)
                if (std::abs(pixel[2 - c] - rgb[c]) > worst) {
                    worst = std::abs(pixel[2 - c] - rgb[c]);
                    worstX = x;
                    worstRow = row;
                }
        }
        // Nothing is written past the picture's rows.
        for (int i = s.toWidth * 4; i < stride; ++i)
            ASSERT_EQ(out[std::size_t(row) * stride + std::size_t(i)], kUntouched) << "row " << row;
    }
    EXPECT_LE(worst, 2) << "at " << worstX << "," << worstRow;
}

// Up and down, by whole and odd factors, with widths that end between sixteen-pixel steps.
TEST_P(ScaleYuvTest, BarsAndStripesAreWithinTwoLevelsOfTheStraightforwardScaler)
{
    const Sizes& s = GetParam();
    {
        SCOPED_TRACE("colour bars");
        ExpectCloseToStraightforward(Picture::Bars(s.fromWidth, s.fromHeight), s);
    }
    SCOPED_TRACE("stripes");
    ExpectCloseToStraightforward(Picture::Stripes(s.fromWidth, s.fromHeight), s);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScaleYuvTest,
                         testing::Values(Sizes{352, 288, 1440, 810}, Sizes{1280, 720, 1440, 810},
                                         Sizes{1280, 720, 1920, 1080}, Sizes{1920, 1080, 1366, 768},
                                         Sizes{37, 5, 101, 13}, Sizes{64, 48, 15, 7}, Sizes{352, 288, 352, 288},
                                         Sizes{2, 2, 17, 3}, Sizes{1, 1, 3, 3}),
                         NameOf);

// Studio black and white stay exact at every size, and out-of-range samples are held at the ends.
TEST(ScaleYuv, FlatPicturesKeepTheirExactColour)
{
    const YuvMatrix m = YuvMatrix::From(0.299, 0.114, false);
    for (const ExactColour& c : kExactColours)
        for (const Sizes& s : {Sizes{352, 288, 1440, 810}, Sizes{1920, 1080, 1366, 768}, Sizes{37, 5, 3, 1}}) {
            Picture picture(s.fromWidth, s.fromHeight);
            std::fill(picture.y.begin(), picture.y.end(), c.y);
            std::fill(picture.u.begin(), picture.u.end(), c.u);
            std::fill(picture.v.begin(), picture.v.end(), c.v);
            const std::vector<std::uint8_t> out = picture.Scale(s.toWidth, s.toHeight, s.toWidth * 4, m);
            const std::string what = std::to_string(c.y) + " at " + NameOf({s, 0});
            for (std::size_t i = 0; i < out.size(); i += 4) {
                ASSERT_EQ(out[i], c.b) << what;
                ASSERT_EQ(out[i + 1], c.g) << what;
                ASSERT_EQ(out[i + 2], c.r) << what;
                ASSERT_EQ(out[i + 3], 0xFF) << what;
            }
        }
}

// At the picture's own size the pixels are those of the plain conversion.
TEST(ScaleYuv, AtItsOwnSizeThePictureIsThePlainConversion)
{
    const YuvMatrix m = YuvMatrix::From(0.299, 0.114, false);
    const Picture picture = Picture::Bars(50, 20);
    std::vector<std::uint8_t> plain(50 * 20 * 4);
    moviegst::YuvToBgrx(picture.Planes(), plain.data(), 50 * 4, 50, 20, m);
    EXPECT_EQ(picture.Scale(50, 20, 50 * 4, m), plain);
}

} // namespace
