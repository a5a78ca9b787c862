// YUV 4:2:0 to BGRx at another size (see ScaleYuv.h). Each source row is stretched across once
// (the rows of an enlarged picture serve several panel rows), each panel row is blended from two
// stretched rows, and the colours are worked out as YuvToRgb.cpp does, sixteen pixels of two rows
// a step. SSE2 where the processor has it (every x86-64 one); the same integer steps one value at
// a time for the rest, so both ways give the same pixels.
#include "ScaleYuv.h"

#include "YuvSteps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define MOVIESAVER_AVX2 1 // built beside the SSE2 steps, taken where the processor has it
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
// Across, the second sample is always the first's neighbour within the source (the pair is read
// at once); down, the weight stays below a whole sample (the blend's factor is a signed 16-bit one).
YuvScaler::Taps MakeTaps(int count, int padded, int size, double ratio, bool across)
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
            if (across && first == size - 1) { // the last sample, as all of the second of a pair within the source
                first = size - 2;
                weight = kOne;
            }
        }
        taps.first[std::size_t(k)] = first;
        taps.weights[std::size_t(k)] = std::int32_t((weight << 16) | (kOne - weight));
    }
    if (across && size >= 16)
        for (int k = 0; k + 8 <= padded; k += 8) {
            // Read no further than the row's end: the last blocks read its last sixteen samples.
            const int from = std::min(taps.first[std::size_t(k)], size - 16);
            const bool near = taps.first[std::size_t(k + 7)] + 1 - from < 16;
            taps.blockFrom.push_back(near ? from : -1);
            for (int i = 0; i < 8; ++i) {
                const int at = near ? taps.first[std::size_t(k + i)] - from : 0;
                taps.blockPicks.push_back(std::uint8_t(at));
                taps.blockPicks.push_back(std::uint8_t(at + 1));
            }
        }
    return taps;
}

int WeightOf(const YuvScaler::Taps& taps, int k)
{
    return taps.weights[std::size_t(k)] >> 16;
}

#if defined(__SSE2__)
// Eight output samples from the pairs of source samples in `pairs`, 8.7 fixed point.
inline __m128i Weighed(__m128i pairs, const std::int32_t* weights)
{
    const __m128i zero = _mm_setzero_si128();
    const auto* w = reinterpret_cast<const __m128i*>(weights);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(w));
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(w + 1));
    return _mm_packs_epi32(low, high);
}
#endif

#if defined(MOVIESAVER_AVX2)
// Where the eight samples' pairs lie within sixteen source samples, one load and one shuffle
// pick them all; returns how many samples it did (a block that lies wider stops it).
__attribute__((target("ssse3"))) int StretchShuffled(const std::uint8_t* from, const YuvScaler::Taps& taps,
                                                     std::int16_t* to)
{
    const int count = int(taps.blockFrom.size()) * 8;
    int x = 0;
    for (; x < count; x += 8) {
        const int start = taps.blockFrom[std::size_t(x / 8)];
        if (start < 0)
            break;
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + start));
        const __m128i picks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.blockPicks.data() + 2 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x),
                         Weighed(_mm_shuffle_epi8(source, picks), &taps.weights[std::size_t(x)]));
    }
    return x;
}

bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// One source row across: 8.7 fixed point at each output sample.
void StretchRow(const std::uint8_t* from, int size, const YuvScaler::Taps& taps, std::int16_t* to)
{
    const int count = int(taps.first.size());
    int x = 0;
#if defined(MOVIESAVER_AVX2)
    if (HasSsse3())
        x = StretchShuffled(from, taps, to);
#endif
#if defined(__SSE2__)
    if (size > 1) {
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
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), Weighed(pairs, &taps.weights[std::size_t(x)]));
        }
    }
#endif
    for (; x < count; ++x) {
        const int first = taps.first[std::size_t(x)];
        const int weights = taps.weights[std::size_t(x)];
        to[x] = std::int16_t(from[first] * (weights & 0xFFFF) + from[std::min(first + 1, size - 1)] * (weights >> 16));
    }
}

// Two stretched rows, and the weight of the second in 128ths (below 128).
struct Pair {
    const std::int16_t* a;
    const std::int16_t* b;
    int weight;
};

// The pair blended at x, in 8.8 fixed point: the weight in 32768ths, as the vector code's signed
// 16-bit factor, and the high half of the product doubled.
int Blended(const Pair& p, int x)
{
    return (p.a[x] + (((p.b[x] - p.a[x]) * (p.weight << 8)) >> 16) * 2) * 2;
}

using steps::Scaled;

void Pixels(const Scaled& s, const Pair& y, const Pair& u, const Pair& v, std::uint8_t* to, int from, int width)
{
    for (int x = from; x < width; ++x)
        steps::Pixel(s, Blended(y, x), Blended(u, x / 2) - 32768, Blended(v, x / 2) - 32768, to + 4 * x);
}

#if defined(__SSE2__)
// Eight samples of a pair blended, 8.8 fixed point.
__m128i Blend(const Pair& p, __m128i weight, int x)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.a + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.b + x));
    return _mm_slli_epi16(_mm_add_epi16(a, _mm_slli_epi16(_mm_mulhi_epi16(_mm_sub_epi16(b, a), weight), 1)), 1);
}

// The rows that share a row of chroma, sixteen pixels of each a step, blended from their stretched
// rows on the way. Returns how many pixels of each row it did.
int Vector(const Scaled& s, const Pair y[2], int rows, const Pair& u, const Pair& v, std::uint8_t* const to[2],
           int from, int width)
{
    const __m128i flip = _mm_set1_epi16(short(0x8000)); // 128 levels down
    const steps::Sse2Colours colours(s);
    const __m128i chromaWeight = _mm_set1_epi16(short(u.weight << 8));
    const __m128i lumaWeights[2] = {_mm_set1_epi16(short(y[0].weight << 8)), _mm_set1_epi16(short(y[1].weight << 8))};
    int x = from;
    for (; x + 16 <= width; x += 16) {
        const __m128i u16 = _mm_xor_si128(Blend(u, chromaWeight, x / 2), flip);
        const __m128i v16 = _mm_xor_si128(Blend(v, chromaWeight, x / 2), flip);
        const steps::Sse2Colours::Terms terms = colours.Chroma(u16, v16);
        for (int row = 0; row < rows; ++row) {
            const __m128i luma16[2] = {Blend(y[row], lumaWeights[row], x), Blend(y[row], lumaWeights[row], x + 8)};
            colours.Store(luma16, terms, to[row] + 4 * x);
        }
    }
    return x;
}
#else
int Vector(const Scaled&, const Pair*, int, const Pair&, const Pair&, std::uint8_t* const*, int from, int)
{
    return from;
}
#endif

#if defined(MOVIESAVER_AVX2)
__attribute__((target("avx2"))) __m256i Blend(const Pair& p, __m256i weight, int x)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.a + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.b + x));
    return _mm256_slli_epi16(
        _mm256_add_epi16(a, _mm256_slli_epi16(_mm256_mulhi_epi16(_mm256_sub_epi16(b, a), weight), 1)), 1);
}

// The SSE2 steps thirty-two pixels at a time. The 256-bit unpacks work in each 128-bit half, so
// the luma goes in as pixels 0-7 with 16-23 and 8-15 with 24-31, matching the chroma terms as
// they come out doubled, and the finished pixels are put back in order on the way out.
__attribute__((target("avx2"))) int Vector256(const Scaled& s, const Pair y[2], int rows, const Pair& u, const Pair& v,
                                              std::uint8_t* const to[2], int width)
{
    const __m256i flip = _mm256_set1_epi16(short(0x8000));
    const __m256i opaque = _mm256_set1_epi8(char(0xFF));
    const __m256i gain = _mm256_set1_epi16(short(s.y));
    const __m256i offset = _mm256_set1_epi16(short(s.gainOffset - 32));
    const __m256i rv = _mm256_set1_epi16(short(s.rv)), gu = _mm256_set1_epi16(short(s.gu));
    const __m256i gv = _mm256_set1_epi16(short(s.gv)), bu = _mm256_set1_epi16(short(s.bu));
    const __m256i chromaWeight = _mm256_set1_epi16(short(u.weight << 8));
    const __m256i lumaWeights[2] = {_mm256_set1_epi16(short(y[0].weight << 8)),
                                    _mm256_set1_epi16(short(y[1].weight << 8))};
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i u16 = _mm256_xor_si256(Blend(u, chromaWeight, x / 2), flip);
        const __m256i v16 = _mm256_xor_si256(Blend(v, chromaWeight, x / 2), flip);
        const __m256i bTerm = _mm256_slli_epi16(_mm256_mulhi_epi16(u16, bu), 1);
        const __m256i gTerm =
            _mm256_slli_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(u16, gu), _mm256_mulhi_epi16(v16, gv)), 1);
        const __m256i rTerm = _mm256_slli_epi16(_mm256_mulhi_epi16(v16, rv), 1);
        const __m256i terms[3][2] = {{_mm256_unpacklo_epi16(bTerm, bTerm), _mm256_unpackhi_epi16(bTerm, bTerm)},
                                     {_mm256_unpacklo_epi16(gTerm, gTerm), _mm256_unpackhi_epi16(gTerm, gTerm)},
                                     {_mm256_unpacklo_epi16(rTerm, rTerm), _mm256_unpackhi_epi16(rTerm, rTerm)}};
        for (int row = 0; row < rows; ++row) {
            const __m256i first = Blend(y[row], lumaWeights[row], x);
            const __m256i second = Blend(y[row], lumaWeights[row], x + 16);
            const __m256i halves[2] = {_mm256_permute2x128_si256(first, second, 0x20),
                                       _mm256_permute2x128_si256(first, second, 0x31)};
            __m256i channel[3][2];
            for (int half = 0; half < 2; ++half) {
                const __m256i luma = _mm256_sub_epi16(_mm256_mulhi_epu16(halves[half], gain), offset);
                channel[0][half] = _mm256_srai_epi16(_mm256_adds_epi16(luma, terms[0][half]), 6);
                channel[1][half] = _mm256_srai_epi16(_mm256_subs_epi16(luma, terms[1][half]), 6);
                channel[2][half] = _mm256_srai_epi16(_mm256_adds_epi16(luma, terms[2][half]), 6);
            }
            // Pixels 0-15 in the low half, 16-31 in the high one.
            const __m256i b = _mm256_packus_epi16(channel[0][0], channel[0][1]);
            const __m256i g = _mm256_packus_epi16(channel[1][0], channel[1][1]);
            const __m256i r = _mm256_packus_epi16(channel[2][0], channel[2][1]);
            const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
            const __m256i rxLow = _mm256_unpacklo_epi8(r, opaque), rxHigh = _mm256_unpackhi_epi8(r, opaque);
            const __m256i p0 = _mm256_unpacklo_epi16(bgLow, rxLow), p1 = _mm256_unpackhi_epi16(bgLow, rxLow);
            const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, rxHigh), p3 = _mm256_unpackhi_epi16(bgHigh, rxHigh);
            auto* out = reinterpret_cast<__m256i*>(to[row] + 4 * x);
            _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
            _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
            _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
            _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
        }
    }
    return x;
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// As many pixels of each row as the widest steps the processor has take; returns how many.
int Steps(const Scaled& s, const Pair y[2], int rows, const Pair& u, const Pair& v, std::uint8_t* const to[2],
          int width)
{
    int done = 0;
#if defined(MOVIESAVER_AVX2)
    if (HasAvx2())
        done = Vector256(s, y, rows, u, v, to, width);
#endif
    return Vector(s, y, rows, u, v, to, done, width);
}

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
    lumaColumns_ = MakeTaps(toWidth, lumaCount, fromWidth, across, true);
    lumaRows_ = MakeTaps(toHeight, toHeight, fromHeight, down, false);
    // A chroma sample covers two pixels each way, at the picture's size and at the panel's.
    chromaColumns_ = MakeTaps((toWidth + 1) / 2, chromaCount, chromaWidth, across, true);
    chromaRows_ = MakeTaps((toHeight + 1) / 2, (toHeight + 1) / 2, chromaHeight, down, false);
    for (auto& line : luma_.line)
        line.resize(std::size_t(lumaCount));
    for (Rows* rows : {&u_, &v_})
        for (auto& line : rows->line)
            line.resize(std::size_t(chromaCount));
}

// Row `want` stretched, in a line that holds none of the rows `needed` where one must go.
const std::int16_t* YuvScaler::Stretched(Rows& rows, const std::uint8_t* plane, int stride, int size, const Taps& taps,
                                         int want, const int (&needed)[4])
{
    for (int i = 0; i < Rows::kLines; ++i)
        if (rows.row[i] == want)
            return rows.line[i].data();
    int slot = 0;
    while (std::find(std::begin(needed), std::end(needed), rows.row[slot]) != std::end(needed))
        ++slot;
    StretchRow(plane + std::ptrdiff_t(want) * stride, size, taps, rows.line[slot].data());
    rows.row[slot] = want;
    return rows.line[slot].data();
}

void YuvScaler::Scale(const YuvPlanes& from, std::uint8_t* to, int toStride, const YuvMatrix& matrix)
{
    const Scaled scaled(matrix);
    for (Rows* rows : {&luma_, &u_, &v_})
        std::fill(std::begin(rows->row), std::end(rows->row), -1); // a new picture
    const int chromaWidth = (fromWidth_ + 1) / 2, chromaHeight = (fromHeight_ + 1) / 2;
    for (int row = 0; row < toHeight_; row += 2) {
        const int rows = std::min(2, toHeight_ - row);
        // The source rows of the two panel rows and of their chroma row, all held at once.
        int lumaRows[4], chromaRows[4];
        for (int i = 0; i < 2; ++i) {
            lumaRows[2 * i] = lumaRows_.first[std::size_t(row + std::min(i, rows - 1))];
            lumaRows[2 * i + 1] = std::min(lumaRows[2 * i] + 1, fromHeight_ - 1);
        }
        chromaRows[0] = chromaRows[2] = chromaRows_.first[std::size_t(row / 2)];
        chromaRows[1] = chromaRows[3] = std::min(chromaRows[0] + 1, chromaHeight - 1);
        Pair chroma[2];
        for (auto [pair, plane, stride, cache] :
             {std::tuple{&chroma[0], from.u, from.uStride, &u_}, std::tuple{&chroma[1], from.v, from.vStride, &v_}}) {
            *pair = {Stretched(*cache, plane, stride, chromaWidth, chromaColumns_, chromaRows[0], chromaRows),
                     Stretched(*cache, plane, stride, chromaWidth, chromaColumns_, chromaRows[1], chromaRows),
                     WeightOf(chromaRows_, row / 2)};
        }
        Pair luma[2];
        for (int i = 0; i < 2; ++i)
            luma[i] = {Stretched(luma_, from.y, from.yStride, fromWidth_, lumaColumns_, lumaRows[2 * i], lumaRows),
                       Stretched(luma_, from.y, from.yStride, fromWidth_, lumaColumns_, lumaRows[2 * i + 1], lumaRows),
                       WeightOf(lumaRows_, row + std::min(i, rows - 1))};
        std::uint8_t* const out[2] = {to + std::ptrdiff_t(row) * toStride,
                                      to + std::ptrdiff_t(row + rows - 1) * toStride};
        const int done = Steps(scaled, luma, rows, chroma[0], chroma[1], out, toWidth_);
        for (int i = 0; i < rows; ++i)
            Pixels(scaled, luma[i], chroma[0], chroma[1], out[i], done, toWidth_);
    }
}

void ScaleYuvToBgrx(const YuvPlanes& from, int fromWidth, int fromHeight, std::uint8_t* to, int toStride, int toWidth,
                    int toHeight, const YuvMatrix& matrix)
{
    YuvScaler(fromWidth, fromHeight, toWidth, toHeight).Scale(from, to, toStride, matrix);
}

} // namespace moviegst
