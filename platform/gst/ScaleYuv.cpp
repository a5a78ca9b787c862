// YUV 4:2:0 to BGRx at another size (see ScaleYuv.h). Each source row is stretched across once
// (the rows of an enlarged picture serve several panel rows), each panel row is blended from two
// stretched rows, and the colours are worked out as YuvToRgb.cpp does, sixteen pixels of two rows
// a step. SSE2 where the processor has it (every x86-64 one); the same integer steps one value at
// a time for the rest, so both ways give the same pixels.
#include "ScaleYuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moviegst {
namespace {

constexpr int kOne = 128; // a weight of the whole second sample

int RoundUp(int n, int step)
{
    return (n + step - 1) / step * step;
}

// `count` output samples, padded to `padded` with copies of the last, over `size` source samples;
// output sample k is centred at (k + 0.5) * ratio - 0.5 source samples, held inside the source.
YuvScaler::Taps MakeTaps(int count, int padded, int size, double ratio)
{
    YuvScaler::Taps taps;
    taps.first.resize(std::size_t(padded));
    taps.weights.resize(std::size_t(padded));
    for (int k = 0; k < padded; ++k) {
        const int at = std::min(k, count - 1);
        int first = 0, weight = 0;
        if (size > 1) {
            const long position = std::clamp(std::lround(((at + 0.5) * ratio - 0.5) * kOne), 0L, long(size - 1) * kOne);
            first = int(position / kOne);
            weight = int(position % kOne);
            if (first == size - 1) { // the last sample, as all of the second of a pair within the source
                first = size - 2;
                weight = kOne;
            }
        }
        taps.first[std::size_t(k)] = first;
        taps.weights[std::size_t(k)] = std::int32_t((weight << 16) | (kOne - weight));
    }
    return taps;
}

int WeightOf(const YuvScaler::Taps& taps, int k)
{
    return taps.weights[std::size_t(k)] >> 16;
}

// One source row across: 8.7 fixed point at each output sample.
void StretchRow(const std::uint8_t* from, int size, const YuvScaler::Taps& taps, std::int16_t* to)
{
    const int count = int(taps.first.size());
    int x = 0;
#if defined(__SSE2__)
    if (size > 1) {
        const __m128i zero = _mm_setzero_si128();
        auto pair = [&](int k) {
            std::uint16_t both;
            std::memcpy(&both, from + taps.first[std::size_t(k)], 2);
            return int(both);
        };
        for (; x + 8 <= count; x += 8) {
            __m128i pairs = _mm_cvtsi32_si128(pair(x));
            pairs = _mm_insert_epi16(pairs, pair(x + 1), 1);
            pairs = _mm_insert_epi16(pairs, pair(x + 2), 2);
            pairs = _mm_insert_epi16(pairs, pair(x + 3), 3);
            pairs = _mm_insert_epi16(pairs, pair(x + 4), 4);
            pairs = _mm_insert_epi16(pairs, pair(x + 5), 5);
            pairs = _mm_insert_epi16(pairs, pair(x + 6), 6);
            pairs = _mm_insert_epi16(pairs, pair(x + 7), 7);
            const auto* weights = reinterpret_cast<const __m128i*>(taps.weights.data() + x);
            const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(weights));
            const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(weights + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_packs_epi32(low, high));
        }
    }
#endif
    for (; x < count; ++x) {
        const int first = taps.first[std::size_t(x)];
        const int weights = taps.weights[std::size_t(x)];
        to[x] = std::int16_t(from[first] * (weights & 0xFFFF) + from[std::min(first + 1, size - 1)] * (weights >> 16));
    }
}

// Two stretched rows blended, `weight` 128ths of the second: 8.8 fixed point less 128 levels, so
// that it fits a signed 16-bit lane.
void Blend(const std::int16_t* a, const std::int16_t* b, int weight, int count, std::int16_t* to)
{
    constexpr int kCentre = 32768 << 6; // 128 levels before the shift to 8.8
    int x = 0;
#if defined(__SSE2__)
    const __m128i weights = _mm_set1_epi32((weight << 16) | (kOne - weight));
    const __m128i rounding = _mm_set1_epi32(32 - kCentre);
    for (; x + 8 <= count; x += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(first, second), weights);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(first, second), weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x),
                         _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, rounding), 6),
                                         _mm_srai_epi32(_mm_add_epi32(high, rounding), 6)));
    }
#endif
    for (; x < count; ++x)
        to[x] = std::int16_t(((a[x] * (kOne - weight) + b[x] * weight + 32 - kCentre) >> 6));
}

// The colour steps of YuvToRgb.cpp, from 8.8 samples: the products taken as the vector code's
// 16-bit high halves are. Results are in 64ths of a level.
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

    // From the blend's luma, 128 levels down.
    int Luma(int centred) const { return ((centred + 32768) * y) >> 16; }
    static int Chroma(int centred, int factor) { return ((centred * factor) >> 16) * 2; }
};

std::uint8_t Level(int sixtyFourths)
{
    return std::uint8_t(std::clamp((std::min(sixtyFourths, 32767 - 32) + 32) >> 6, 0, 255));
}

void Pixels(const Scaled& s, const std::int16_t* y, const std::int16_t* u, const std::int16_t* v, std::uint8_t* to,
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
// The rows that share a row of chroma, sixteen pixels of each a step. Returns how many pixels of
// each row it did.
int Vector(const Scaled& s, const std::int16_t* const y[2], int rows, const std::int16_t* u, const std::int16_t* v,
           std::uint8_t* const to[2], int width)
{
    const __m128i flip = _mm_set1_epi16(short(0x8000));
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    const __m128i gain = _mm_set1_epi16(short(s.y));
    const __m128i offset = _mm_set1_epi16(short(s.gainOffset - 32)); // with the rounding
    const __m128i rv = _mm_set1_epi16(short(s.rv)), gu = _mm_set1_epi16(short(s.gu));
    const __m128i gv = _mm_set1_epi16(short(s.gv)), bu = _mm_set1_epi16(short(s.bu));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m128i bTerm = _mm_slli_epi16(_mm_mulhi_epi16(u16, bu), 1);
        const __m128i gTerm = _mm_slli_epi16(_mm_add_epi16(_mm_mulhi_epi16(u16, gu), _mm_mulhi_epi16(v16, gv)), 1);
        const __m128i rTerm = _mm_slli_epi16(_mm_mulhi_epi16(v16, rv), 1);
        // Each term twice, for the two pixels beside each other that share the sample.
        const __m128i terms[3][2] = {{_mm_unpacklo_epi16(bTerm, bTerm), _mm_unpackhi_epi16(bTerm, bTerm)},
                                     {_mm_unpacklo_epi16(gTerm, gTerm), _mm_unpackhi_epi16(gTerm, gTerm)},
                                     {_mm_unpacklo_epi16(rTerm, rTerm), _mm_unpackhi_epi16(rTerm, rTerm)}};
        for (int row = 0; row < rows; ++row) {
            __m128i channel[3][2];
            for (int half = 0; half < 2; ++half) {
                const __m128i y16 =
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y[row] + x + 8 * half)), flip);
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
int Vector(const Scaled&, const std::int16_t* const*, int, const std::int16_t*, const std::int16_t*,
           std::uint8_t* const*, int)
{
    return 0;
}
#endif

} // namespace

YuvScaler::YuvScaler(int fromWidth, int fromHeight, int toWidth, int toHeight)
    : fromWidth_(fromWidth),
      fromHeight_(fromHeight),
      toWidth_(toWidth),
      toHeight_(toHeight)
{
    // Whole steps of sixteen pixels (eight chroma samples) in every line, the last pixels repeated.
    const int lumaCount = RoundUp(toWidth, 16), chromaCount = lumaCount / 2;
    const double across = double(fromWidth) / toWidth, down = double(fromHeight) / toHeight;
    const int chromaWidth = (fromWidth + 1) / 2, chromaHeight = (fromHeight + 1) / 2;
    lumaColumns_ = MakeTaps(toWidth, lumaCount, fromWidth, across);
    lumaRows_ = MakeTaps(toHeight, toHeight, fromHeight, down);
    // A chroma sample covers two pixels each way, at the picture's size and at the panel's.
    chromaColumns_ = MakeTaps((toWidth + 1) / 2, chromaCount, chromaWidth, across);
    chromaRows_ = MakeTaps((toHeight + 1) / 2, (toHeight + 1) / 2, chromaHeight, down);
    for (auto& line : luma_.line)
        line.resize(std::size_t(lumaCount));
    for (Rows* rows : {&u_, &v_})
        for (auto& line : rows->line)
            line.resize(std::size_t(chromaCount));
    for (auto& line : lumaLines_)
        line.resize(std::size_t(lumaCount));
    uLine_.resize(std::size_t(chromaCount));
    vLine_.resize(std::size_t(chromaCount));
}

// Row `want` stretched, in the line that does not hold row `keep` where one must go.
const std::int16_t* YuvScaler::Stretched(Rows& rows, const std::uint8_t* plane, int stride, int size, const Taps& taps,
                                         int want, int keep)
{
    for (int i = 0; i < 2; ++i)
        if (rows.row[i] == want)
            return rows.line[i].data();
    const int slot = rows.row[0] == keep ? 1 : 0;
    StretchRow(plane + std::ptrdiff_t(want) * stride, size, taps, rows.line[slot].data());
    rows.row[slot] = want;
    return rows.line[slot].data();
}

void YuvScaler::Scale(const YuvPlanes& from, std::uint8_t* to, int toStride, const YuvMatrix& matrix)
{
    const Scaled scaled(matrix);
    for (Rows* rows : {&luma_, &u_, &v_})
        rows->row[0] = rows->row[1] = -1; // a new picture
    const int chromaWidth = (fromWidth_ + 1) / 2, chromaHeight = (fromHeight_ + 1) / 2;
    const int lumaCount = int(lumaLines_[0].size()), chromaCount = int(uLine_.size());
    for (int row = 0; row < toHeight_; row += 2) {
        const int rows = std::min(2, toHeight_ - row);
        const int chromaFirst = chromaRows_.first[std::size_t(row / 2)];
        const int chromaSecond = std::min(chromaFirst + 1, chromaHeight - 1);
        const int chromaWeight = WeightOf(chromaRows_, row / 2);
        for (auto [plane, stride, cache, line] :
             {std::tuple{from.u, from.uStride, &u_, &uLine_}, std::tuple{from.v, from.vStride, &v_, &vLine_}}) {
            const std::int16_t* a =
                Stretched(*cache, plane, stride, chromaWidth, chromaColumns_, chromaFirst, chromaSecond);
            const std::int16_t* b =
                Stretched(*cache, plane, stride, chromaWidth, chromaColumns_, chromaSecond, chromaFirst);
            Blend(a, b, chromaWeight, chromaCount, line->data());
        }
        std::int16_t* lumaLines[2];
        for (int i = 0; i < rows; ++i) {
            const int first = lumaRows_.first[std::size_t(row + i)];
            const int second = std::min(first + 1, fromHeight_ - 1);
            const std::int16_t* a = Stretched(luma_, from.y, from.yStride, fromWidth_, lumaColumns_, first, second);
            const std::int16_t* b = Stretched(luma_, from.y, from.yStride, fromWidth_, lumaColumns_, second, first);
            lumaLines[i] = lumaLines_[i].data();
            Blend(a, b, WeightOf(lumaRows_, row + i), lumaCount, lumaLines[i]);
        }
        lumaLines[1] = lumaLines[rows - 1];
        std::uint8_t* const out[2] = {to + std::ptrdiff_t(row) * toStride,
                                      to + std::ptrdiff_t(row + rows - 1) * toStride};
        const std::int16_t* const luma[2] = {lumaLines[0], lumaLines[1]};
        const int done = Vector(scaled, luma, rows, uLine_.data(), vLine_.data(), out, toWidth_);
        for (int i = 0; i < rows; ++i)
            Pixels(scaled, luma[i], uLine_.data(), vLine_.data(), out[i], done, toWidth_);
    }
}

void ScaleYuvToBgrx(const YuvPlanes& from, int fromWidth, int fromHeight, std::uint8_t* to, int toStride, int toWidth,
                    int toHeight, const YuvMatrix& matrix)
{
    YuvScaler(fromWidth, fromHeight, toWidth, toHeight).Scale(from, to, toStride, matrix);
}

} // namespace moviegst
