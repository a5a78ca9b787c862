// YUV 4:2:0 to BGRx (see YuvToRgb.h): SSE2 for sixteen pixels of two rows at a time where the
// processor has it (every x86-64 one), the same integer steps one pixel at a time for the rest.
#include "YuvToRgb.h"

#include "YuvSteps.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moviegst {
namespace {

using steps::Scaled;

void Pixels(const Scaled& s, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* to,
            int from, int width)
{
    for (int x = from; x < width; ++x)
        steps::Pixel(s, y[x] << 8, (u[x / 2] - 128) * 256, (v[x / 2] - 128) * 256, to + 4 * x);
}

#if defined(__SSE2__)
// The rows that share a row of chroma samples, sixteen pixels of each a step: each chroma product
// is worked out once for the four pixels it serves. Returns how many pixels of each row it did.
int Vector(const Scaled& s, const std::uint8_t* const y[2], int rows, const std::uint8_t* u, const std::uint8_t* v,
           std::uint8_t* const to[2], int width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const steps::Sse2Colours colours(s);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Eight chroma samples, centred and in the high byte of each 16-bit lane.
        const __m128i u16 =
            _mm_unpacklo_epi8(zero, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), bias));
        const __m128i v16 =
            _mm_unpacklo_epi8(zero, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), bias));
        const steps::Sse2Colours::Terms terms = colours.Chroma(u16, v16);
        for (int row = 0; row < rows; ++row) {
            const __m128i luma8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y[row] + x));
            const __m128i luma16[2] = {_mm_unpacklo_epi8(zero, luma8), _mm_unpackhi_epi8(zero, luma8)};
            colours.Store(luma16, terms, to[row] + 4 * x);
        }
    }
    return x;
}
#else
int Vector(const Scaled&, const std::uint8_t* const*, int, const std::uint8_t*, const std::uint8_t*,
           std::uint8_t* const*, int)
{
    return 0;
}
#endif

} // namespace

YuvMatrix YuvMatrix::From(double kr, double kb, bool fullRange)
{
    const double kg = 1.0 - kr - kb;
    const double luma = fullRange ? 1.0 : 255.0 / 219.0;
    const double chroma = fullRange ? 1.0 : 255.0 / 224.0;
    auto fixed = [](double factor) { return int(std::lround(factor * 16384)); };
    YuvMatrix m;
    m.yOffset = fullRange ? 0 : 16;
    m.yGain = fixed(luma);
    m.rFromV = fixed(2 * (1 - kr) * chroma);
    m.gFromU = fixed(2 * kb * (1 - kb) / kg * chroma);
    m.gFromV = fixed(2 * kr * (1 - kr) / kg * chroma);
    m.bFromU = fixed(2 * (1 - kb) * chroma);
    return m;
}

void YuvToBgrx(const YuvPlanes& from, std::uint8_t* to, int toStride, int width, int height, const YuvMatrix& matrix)
{
    const Scaled scaled(matrix);
    for (int row = 0; row < height; row += 2) {
        const int rows = std::min(2, height - row);
        const std::uint8_t* const y[2] = {from.y + std::ptrdiff_t(row) * from.yStride,
                                          from.y + std::ptrdiff_t(row + rows - 1) * from.yStride};
        const std::uint8_t* u = from.u + std::ptrdiff_t(row / 2) * from.uStride;
        const std::uint8_t* v = from.v + std::ptrdiff_t(row / 2) * from.vStride;
        std::uint8_t* const out[2] = {to + std::ptrdiff_t(row) * toStride,
                                      to + std::ptrdiff_t(row + rows - 1) * toStride};
        const int done = Vector(scaled, y, rows, u, v, out, width);
        for (int i = 0; i < rows; ++i)
            Pixels(scaled, y[i], u, v, out[i], done, width);
    }
}

} // namespace moviegst
