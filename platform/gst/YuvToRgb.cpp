// YUV 4:2:0 to BGRx (see YuvToRgb.h): SSE2 for sixteen pixels of two rows at a time where the
// processor has it (every x86-64 one), the same integer steps one pixel at a time for the rest.
#include "YuvToRgb.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moviegst {
namespace {

// The steps of the vector code, one pixel at a time: the products are taken as its 16-bit high
// halves are, so that both ways give the same pixels. Results are in 64ths of a level.
struct Scaled {
    int y, gainOffset, rv, gu, gv, bu;

    explicit Scaled(const YuvMatrix& m)
        : y(m.yGain),
          gainOffset((m.yOffset * 256 * m.yGain) >> 16),
          rv(m.rFromV / 2),
          gu(m.gFromU / 2),
          gv(m.gFromV / 2),
          bu(m.bFromU / 2)
    {}

    int Luma(int y8) const { return ((y8 << 8) * y) >> 16; }
    static int Chroma(int c8, int factor) { return (((c8 - 128) * 256 * factor) >> 16) * 2; }
};

std::uint8_t Level(int sixtyFourths)
{
    return std::uint8_t(std::clamp((std::min(sixtyFourths, 32767 - 32) + 32) >> 6, 0, 255));
}

void Pixels(const Scaled& s, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* to,
            int from, int width)
{
    for (int x = from; x < width; ++x) {
        const int luma = s.Luma(y[x]) - s.gainOffset;
        const int cu = u[x / 2], cv = v[x / 2];
        to[4 * x + 0] = Level(luma + Scaled::Chroma(cu, s.bu));
        to[4 * x + 1] = Level(luma - Scaled::Chroma(cu, s.gu) - Scaled::Chroma(cv, s.gv));
        to[4 * x + 2] = Level(luma + Scaled::Chroma(cv, s.rv));
        to[4 * x + 3] = 0xFF;
    }
}

#if defined(__SSE2__)
// The rows that share a row of chroma samples, sixteen pixels of each a step: each chroma product
// is worked out once for the four pixels it serves. Returns how many pixels of each row it did.
int Vector(const Scaled& s, const std::uint8_t* const y[2], int rows, const std::uint8_t* u, const std::uint8_t* v,
           std::uint8_t* const to[2], int width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    const __m128i gain = _mm_set1_epi16(short(s.y));
    const __m128i offset = _mm_set1_epi16(short(s.gainOffset - 32)); // with the rounding
    const __m128i rv = _mm_set1_epi16(short(s.rv)), gu = _mm_set1_epi16(short(s.gu));
    const __m128i gv = _mm_set1_epi16(short(s.gv)), bu = _mm_set1_epi16(short(s.bu));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Eight chroma samples, centred and in the high byte of each 16-bit lane.
        const __m128i u16 =
            _mm_unpacklo_epi8(zero, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), bias));
        const __m128i v16 =
            _mm_unpacklo_epi8(zero, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), bias));
        const __m128i bTerm = _mm_slli_epi16(_mm_mulhi_epi16(u16, bu), 1);
        const __m128i gTerm = _mm_slli_epi16(_mm_add_epi16(_mm_mulhi_epi16(u16, gu), _mm_mulhi_epi16(v16, gv)), 1);
        const __m128i rTerm = _mm_slli_epi16(_mm_mulhi_epi16(v16, rv), 1);
        // Each term twice, for the two pixels beside each other that share the sample.
        const __m128i terms[3][2] = {{_mm_unpacklo_epi16(bTerm, bTerm), _mm_unpackhi_epi16(bTerm, bTerm)},
                                     {_mm_unpacklo_epi16(gTerm, gTerm), _mm_unpackhi_epi16(gTerm, gTerm)},
                                     {_mm_unpacklo_epi16(rTerm, rTerm), _mm_unpackhi_epi16(rTerm, rTerm)}};
        for (int row = 0; row < rows; ++row) {
            const __m128i luma8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y[row] + x));
            __m128i channel[3][2];
            for (int half = 0; half < 2; ++half) {
                const __m128i y16 = half ? _mm_unpackhi_epi8(zero, luma8) : _mm_unpacklo_epi8(zero, luma8);
                const __m128i luma = _mm_sub_epi16(_mm_mulhi_epu16(y16, gain), offset);
                channel[0][half] = _mm_srai_epi16(_mm_adds_epi16(luma, terms[0][half]), 6);
                channel[1][half] = _mm_srai_epi16(_mm_subs_epi16(luma, terms[1][half]), 6);
                channel[2][half] = _mm_srai_epi16(_mm_adds_epi16(luma, terms[2][half]), 6);
            }
            const __m128i b = _mm_packus_epi16(channel[0][0], channel[0][1]);
            const __m128i g = _mm_packus_epi16(channel[1][0], channel[1][1]);
            const __m128i r = _mm_packus_epi16(channel[2][0], channel[2][1]);
            const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
            const __m128i rxLow = _mm_unpacklo_epi8(r, opaque), rxHigh = _mm_unpackhi_epi8(r, opaque);
            auto* out = reinterpret_cast<__m128i*>(to[row] + 4 * x);
            _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(bgLow, rxLow));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bgLow, rxLow));
            _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bgHigh, rxHigh));
            _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bgHigh, rxHigh));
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
