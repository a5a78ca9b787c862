// The colour steps that YuvToRgb.cpp and ScaleYuv.cpp share: from luma and centred chroma in 8.8
// fixed point (as the vector code holds them) to BGRx, one pixel at a time and sixteen pixels of a
// row a step with SSE2. The products are taken as the vector code's 16-bit high halves are, so
// that both ways give the same pixels. Results are in 64ths of a level until they are stored.
#pragma once

#include <algorithm>
#include <cstdint>

#include "YuvToRgb.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moviegst::steps {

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

    int Luma(int y16) const { return (y16 * y) >> 16; }
    // From 8.8 chroma, 128 levels down.
    static int Chroma(int centred, int factor) { return ((centred * factor) >> 16) * 2; }
};

inline std::uint8_t Level(int sixtyFourths)
{
    return std::uint8_t(std::clamp((std::min(sixtyFourths, 32767 - 32) + 32) >> 6, 0, 255));
}

// One pixel from 8.8 luma and centred 8.8 chroma.
inline void Pixel(const Scaled& s, int y16, int cu, int cv, std::uint8_t* to)
{
    const int luma = s.Luma(y16) - s.gainOffset;
    to[0] = Level(luma + Scaled::Chroma(cu, s.bu));
    to[1] = Level(luma - Scaled::Chroma(cu, s.gu) - Scaled::Chroma(cv, s.gv));
    to[2] = Level(luma + Scaled::Chroma(cv, s.rv));
    to[3] = 0xFF;
}

#if defined(__SSE2__)
class Sse2Colours {
public:
    explicit Sse2Colours(const Scaled& s)
        : gain_(_mm_set1_epi16(short(s.y))),
          offset_(_mm_set1_epi16(short(s.gainOffset - 32))), // with the rounding
          rv_(_mm_set1_epi16(short(s.rv))),
          gu_(_mm_set1_epi16(short(s.gu))),
          gv_(_mm_set1_epi16(short(s.gv))),
          bu_(_mm_set1_epi16(short(s.bu))),
          opaque_(_mm_set1_epi8(char(0xFF)))
    {}

    // Each chroma product of eight centred samples, twice, for the two pixels beside each other
    // that share a sample: blue, green and red, pixels 0-7 and 8-15.
    struct Terms {
        __m128i t[3][2];
    };
    Terms Chroma(__m128i u16, __m128i v16) const
    {
        const __m128i b = _mm_slli_epi16(_mm_mulhi_epi16(u16, bu_), 1);
        const __m128i g = _mm_slli_epi16(_mm_add_epi16(_mm_mulhi_epi16(u16, gu_), _mm_mulhi_epi16(v16, gv_)), 1);
        const __m128i r = _mm_slli_epi16(_mm_mulhi_epi16(v16, rv_), 1);
        return {{{_mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b)},
                 {_mm_unpacklo_epi16(g, g), _mm_unpackhi_epi16(g, g)},
                 {_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r)}}};
    }

    // Sixteen pixels from their 8.8 luma (pixels 0-7, then 8-15) and their chroma terms.
    void Store(const __m128i luma16[2], const Terms& terms, std::uint8_t* to) const
    {
        __m128i channel[3][2];
        for (int half = 0; half < 2; ++half) {
            const __m128i luma = _mm_sub_epi16(_mm_mulhi_epu16(luma16[half], gain_), offset_);
            channel[0][half] = _mm_srai_epi16(_mm_adds_epi16(luma, terms.t[0][half]), 6);
            channel[1][half] = _mm_srai_epi16(_mm_subs_epi16(luma, terms.t[1][half]), 6);
            channel[2][half] = _mm_srai_epi16(_mm_adds_epi16(luma, terms.t[2][half]), 6);
        }
        const __m128i b = _mm_packus_epi16(channel[0][0], channel[0][1]);
        const __m128i g = _mm_packus_epi16(channel[1][0], channel[1][1]);
        const __m128i r = _mm_packus_epi16(channel[2][0], channel[2][1]);
        const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i rxLow = _mm_unpacklo_epi8(r, opaque_), rxHigh = _mm_unpackhi_epi8(r, opaque_);
        auto* out = reinterpret_cast<__m128i*>(to);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(bgLow, rxLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bgLow, rxLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bgHigh, rxHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bgHigh, rxHigh));
    }

private:
    __m128i gain_, offset_, rv_, gu_, gv_, bu_, opaque_;
};
#endif

} // namespace moviegst::steps
